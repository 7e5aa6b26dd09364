#include "kx/search/unicode.h"

#include <algorithm>
#include <iterator>

namespace kx::search {
namespace {

struct CodePointPair {
    char32_t from;
    char32_t to;
};

#include "unicode_tables.inc"

constexpr char32_t kReplacement = 0xFFFD;

template <std::size_t N>
bool in_ranges(const CodePointPair (&ranges)[N], char32_t cp) {
    const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                      [](char32_t v, const CodePointPair& r) { return v < r.from; });
    return it != std::begin(ranges) && cp <= std::prev(it)->to;
}

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

DecodedChar decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        return {b0, 1, true};
    }
    std::size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {kReplacement, 1, false};
    }
    if (pos + need >= text.size()) {
        return {kReplacement, 1, false};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(b)) {
            return {kReplacement, 1, false};
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {kReplacement, 1, false};
    }
    return {cp, static_cast<std::uint8_t>(need + 1), true};
}

std::vector<char32_t> to_code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar c = decode_utf8_at(text, pos);
        out.push_back(c.cp);
        pos += c.len;
    }
    return out;
}

std::string from_code_points(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) {
        append_utf8(out, cp);
    }
    return out;
}

char32_t lower_char(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    }
    if (cp == 0x0130) {
        return 'i';
    }
    if (cp == 0x03C2) {
        return 0x03C3;  // final sigma: the lower case of capital sigma is always the medial form
    }
    const auto* it = std::lower_bound(std::begin(kLowerMap), std::end(kLowerMap), cp,
                                      [](const CodePointPair& p, char32_t v) { return p.from < v; });
    return (it != std::end(kLowerMap) && it->from == cp) ? it->to : cp;
}

namespace {

enum class Fold { Full, FirstChar };

void lower_into(std::string_view text, std::string& out, Fold fold) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out.push_back(static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b));
            ++pos;
            continue;
        }
        const DecodedChar c = decode_utf8_at(text, pos);
        if (!c.valid) {
            out.push_back(text[pos]);
        } else if (c.cp == 0x0130 && fold == Fold::Full) {
            out.append("i\xCC\x87");  // U+0130 lower-cases to i + combining dot above
        } else {
            append_utf8(out, lower_char(c.cp));
        }
        pos += c.len;
    }
}

}  // namespace

void unicode_lower_into(std::string_view text, std::string& out) {
    lower_into(text, out, Fold::Full);
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    unicode_lower_into(text, out);
    return out;
}

void fold_case_into(std::string_view text, std::string& out) {
    lower_into(text, out, Fold::FirstChar);
}

std::string fold_case(std::string_view text) {
    std::string out;
    fold_case_into(text, out);
    return out;
}

bool is_alphabetic(char32_t cp) {
    return in_ranges(kAlphabeticRanges, cp);
}

bool is_lowercase(char32_t cp) {
    return in_ranges(kLowercaseRanges, cp);
}

bool is_uppercase(char32_t cp) {
    return in_ranges(kUppercaseRanges, cp);
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t first = 0;
    std::size_t last_end = 0;
    bool found = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar c = decode_utf8_at(text, pos);
        if (!c.valid || !is_unicode_space(c.cp)) {
            if (!found) {
                first = pos;
                found = true;
            }
            last_end = pos + c.len;
        }
        pos += c.len;
    }
    return found ? text.substr(first, last_end - first) : std::string_view{};
}

}  // namespace kx::search
