#pragma once

// Unicode helpers of the search engine: code-point decoding, full lower-casing and the
// character properties the matchers need. Tables come from Debian's unicode-data package.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/text.h"

namespace kx::search {

struct DecodedChar {
    char32_t cp = 0;       // U+FFFD for an invalid sequence
    std::uint8_t len = 0;  // bytes consumed (1 for an invalid byte)
    bool valid = false;
};

// Decodes the code point at `pos` (which must be < text.size()).
[[nodiscard]] DecodedChar decode_utf8_at(std::string_view text, std::size_t pos);
using core::append_utf8;

// The code points of `text`; an invalid byte becomes U+FFFD.
[[nodiscard]] std::vector<char32_t> to_code_points(std::string_view text);
[[nodiscard]] std::string from_code_points(std::u32string_view cps);

// Simple lower case of one code point (U+0130 gives 'i', the first of its two characters; final
// sigma gives sigma).
[[nodiscard]] char32_t lower_char(char32_t cp);
// Full lower-casing; bytes that are not valid UTF-8 are copied unchanged.
[[nodiscard]] std::string unicode_lower(std::string_view text);
// Same, into `out` (cleared first), so a caller can reuse one buffer.
void unicode_lower_into(std::string_view text, std::string& out);

// The case fold every matcher and the scorer share: each character replaced by `lower_char`, so
// a text keeps its character count and U+0130 folds to 'i' on both sides of a comparison.
// Bytes that are not valid UTF-8 are copied unchanged.
[[nodiscard]] std::string fold_case(std::string_view text);
void fold_case_into(std::string_view text, std::string& out);

[[nodiscard]] bool is_alphabetic(char32_t cp);
[[nodiscard]] bool is_lowercase(char32_t cp);
[[nodiscard]] bool is_uppercase(char32_t cp);

// Unicode white space: code points 9 to 13, 32, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool is_unicode_space(char32_t cp);
// `text` without Unicode white space at either end; invalid bytes count as text.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

}  // namespace kx::search
