#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kx::core {

// UTF-8 <-> UTF-16. Both directions are lossy on bad input: an invalid UTF-8 sequence or an
// unpaired surrogate becomes U+FFFD, so nothing read from outside can make them fail.
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view utf8);
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view utf16);
// Bytes in a Windows code page to UTF-8, malformed sequences replaced; never fails. The host
// build has no code pages and only replaces what is not valid UTF-8.
[[nodiscard]] std::string code_page_to_utf8(std::string_view bytes, std::uint32_t code_page);

// Appends the UTF-8 form of one code point (a valid scalar value).
void append_utf8(std::string& out, char32_t cp);

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);
// Replaces every invalid sequence by U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string sanitize_utf8(std::string_view text);

// ASCII-only case mapping: bytes outside A-Z / a-z (UTF-8 included) stay as they are.
[[nodiscard]] constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] constexpr char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// The value of one hex digit (0-9, a-f, A-F), or -1 for any other byte.
[[nodiscard]] constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b);
[[nodiscard]] bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);
[[nodiscard]] bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

// Trims ASCII white space (blank, tab, CR, LF, VT, FF) at both ends.
[[nodiscard]] std::string_view trim_ascii(std::string_view text);
// Trims Unicode White_Space at both ends (the ASCII ones, NEL, NBSP, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and the ideographic space U+3000).
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// `text` without its leading U+FEFF characters (any number of them).
[[nodiscard]] std::string_view skip_byte_order_marks(std::string_view text);

// The first `max_chars` code points of UTF-8 `text` (all of it when shorter). Counts lead
// bytes, so a cut never splits a sequence.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// Fills each "{}" of `pattern` with the next argument, left to right. A "{}" without an
// argument stays as it is; arguments beyond the last "{}" are ignored.
[[nodiscard]] std::string fill_template(std::string_view pattern, std::span<const std::string_view> args);
[[nodiscard]] inline std::string fill_template(std::string_view pattern, std::initializer_list<std::string_view> args) {
    return fill_template(pattern, std::span<const std::string_view>(args.begin(), args.size()));
}

// `text` with `&`, `<`, `>` and `"` (and, with `apostrophe`, `'`) written as markup entities, so it
// stands as an XML or HTML text or attribute value; the rest is copied.
[[nodiscard]] std::string escape_markup(std::string_view text, bool apostrophe);

}  // namespace kx::core
