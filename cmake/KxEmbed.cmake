# kx_embed_file(<target> <input> <symbol>): compiles the bytes of <input> into <target> as
#   namespace kx::embedded { extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size; }
# The array is regenerated at build time whenever <input> changes; a NUL byte follows the data
# (not counted in the size).
# The same file is the generator: it runs with `cmake -P` and the KX_EMBED_* variables.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${KX_EMBED_INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # 32 bytes per line keeps the generated source readable.
  set(bytes "")
  set(offset 0)
  while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} 64 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," chunk "${chunk}")
    string(APPEND bytes "${chunk}\n")
    math(EXPR offset "${offset} + 64")
  endwhile()
  get_filename_component(input_name "${KX_EMBED_INPUT}" NAME)
  set(text "// Generated from ${input_name} at build time; edit that file instead.\n")
  string(APPEND text "#include <cstddef>\n\nnamespace kx::embedded {\n\n")
  string(APPEND text "extern const unsigned char ${KX_EMBED_SYMBOL}[] = {\n${bytes}0x00};\n")
  string(APPEND text "extern const std::size_t ${KX_EMBED_SYMBOL}_size = ${size};\n\n}  // namespace kx::embedded\n")
  file(WRITE "${KX_EMBED_OUTPUT}" "${text}")
  return()
endif()

include_guard(GLOBAL)

function(kx_embed_file target input symbol)
  get_filename_component(input_abs "${input}" ABSOLUTE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DKX_EMBED_INPUT=${input_abs} -DKX_EMBED_OUTPUT=${output}
            -DKX_EMBED_SYMBOL=${symbol} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${input_abs} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
