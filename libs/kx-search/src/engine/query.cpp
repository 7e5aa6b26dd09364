#include "kx/search/query.h"

#include "kx/core/text.h"
#include "kx/search/unicode.h"
#include "search_internal.h"

namespace kx::search {
namespace {

void append_ext_list(std::string_view list, std::vector<std::string>& exts) {
    std::size_t start = 0;
    while (start <= list.size() && exts.size() < kMaxQueryExts) {
        std::size_t end = list.find_first_of(";,|", start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        const std::string_view piece = trim_unicode_space(list.substr(start, end - start));
        if (!piece.empty()) {
            std::string ext = core::ascii_lower(piece);
            if (!ext.starts_with('.')) {
                ext = detail::with_leading_dot(ext);
            }
            exts.push_back(std::move(ext));
        }
        start = end + 1;
    }
}

bool has_ascii_letter(std::string_view text) {
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            return true;
        }
    }
    return false;
}

}  // namespace

ParsedQuery parse_query(std::string_view text) {
    ParsedQuery out;
    std::size_t start = 0;
    while (start <= text.size() && (out.terms.size() < kMaxQueryTerms || out.exts.size() < kMaxQueryExts)) {
        std::size_t end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view token = trim_unicode_space(text.substr(start, end - start));
        start = end + 1;
        if (token.empty()) {
            continue;
        }
        if (token.size() > 3 && (token.starts_with("ext:") || token.starts_with("EXT:"))) {
            append_ext_list(token.substr(4), out.exts);
            continue;
        }
        if (token.size() >= 3 && token.starts_with("*.") && token.find('?') == std::string_view::npos) {
            if (out.exts.size() < kMaxQueryExts) {
                out.exts.push_back(core::ascii_lower(token.substr(1)));
            }
            continue;
        }
        if (out.terms.size() < kMaxQueryTerms) {
            out.terms.emplace_back(token);
        }
    }
    return out;
}

bool contains_han(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar c = decode_utf8_at(text, pos);
        if (is_han_char(c.cp)) {
            return true;
        }
        pos += c.len;
    }
    return false;
}

bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    if (detail::is_ascii(needle) && (detail::is_ascii(haystack) || !detail::has_char_lowering_to_ascii(haystack))) {
        // Non-ASCII characters then stay non-ASCII when lowered and can never match an ASCII
        // needle byte, so lowering ASCII only gives the same answer as full lower-casing.
        return detail::ascii_contains(haystack, needle);
    }
    // A buffer of the call's own: a thread_local string (a destructor per thread) corrupted the
    // heap of the static Windows build when short-lived search threads used it at once.
    std::string lowered;
    fold_case_into(haystack, lowered);
    return lowered.find(needle) != std::string::npos;
}

CompiledTerm CompiledTerm::create(std::string_view term) {
    CompiledTerm t;
    t.raw = std::string(term);
    t.lower = fold_case(term);
    const std::vector<char32_t> lower_cps = to_code_points(t.lower);
    t.lower_chars.assign(lower_cps.begin(), lower_cps.end());
    if (contains_han(t.lower)) {
        t.simplified = to_simplified(t.lower);
        const std::vector<char32_t> simplified_cps = to_code_points(t.simplified);
        t.simplified_chars.assign(simplified_cps.begin(), simplified_cps.end());
        t.has_han = true;
        t.mixed = has_ascii_letter(t.lower);
        return t;
    }
    t.simplified = t.lower;
    t.simplified_chars = t.lower_chars;
    t.full_pattern = build_shift_and_pattern(t.lower, false);
    t.common_pattern = build_shift_and_pattern(t.lower, true);
    return t;
}

namespace detail {

bool han_term_matches(const CompiledTerm& term, std::string_view name, std::string_view simplified_name, bool pinyin) {
    if (contains_ignore_case(simplified_name, term.simplified)) {
        return true;
    }
    if (!pinyin || !term.mixed) {
        return false;
    }
    const std::vector<char32_t> chars = to_code_points(name);
    return match_mixed_term(chars, term.lower).has_value();
}

}  // namespace detail

bool CompiledTerm::matches(std::string_view name, bool name_has_han, bool pinyin) const {
    if (contains_ignore_case(name, lower)) {
        return true;
    }
    if (has_han) {
        return name_has_han && detail::han_term_matches(*this, name, to_simplified(name), pinyin);
    }
    return pinyin && name_has_han && full_pattern && pinyin_contains(*full_pattern, name);
}

}  // namespace kx::search
