#include "kx/core/regex.h"

#include <re2/re2.h>
#include <re2/regexp.h>

#include <utility>

namespace kx::regex {
namespace {

// How much of the faulty part of a pattern an error text quotes.
constexpr std::size_t kMaxQuotedBytes = 64;

[[nodiscard]] std::string_view error_text(re2::RE2::ErrorCode code) {
    switch (code) {
        case re2::RE2::NoError:
            return "no error";
        case re2::RE2::ErrorInternal:
            return "internal error";
        case re2::RE2::ErrorBadEscape:
            return "invalid escape sequence";
        case re2::RE2::ErrorBadCharClass:
            return "invalid character class";
        case re2::RE2::ErrorBadCharRange:
            return "invalid character class range";
        case re2::RE2::ErrorMissingBracket:
            return "missing closing ]";
        case re2::RE2::ErrorMissingParen:
            return "missing closing )";
        case re2::RE2::ErrorUnexpectedParen:
            return "unexpected )";
        case re2::RE2::ErrorTrailingBackslash:
            return "trailing \\";
        case re2::RE2::ErrorRepeatArgument:
            return "nothing to repeat";
        case re2::RE2::ErrorRepeatSize:
            return "invalid repeat count";
        case re2::RE2::ErrorRepeatOp:
            return "invalid repetition";
        case re2::RE2::ErrorBadPerlOp:
            return "invalid or unsupported group or flag";
        case re2::RE2::ErrorBadUTF8:
            return "invalid UTF-8";
        case re2::RE2::ErrorBadNamedCapture:
            return "invalid named group";
        case re2::RE2::ErrorPatternTooLarge:
            return "pattern too large";
    }
    return "invalid pattern";
}

// At most `limit` bytes of `text`, cut at a UTF-8 character boundary.
[[nodiscard]] std::string_view excerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

[[nodiscard]] std::string describe_error(const re2::RE2& compiled) {
    std::string text = "invalid regular expression: ";
    text += error_text(compiled.error_code());
    const std::string_view arg = compiled.error_arg();
    if (!arg.empty()) {
        const std::string_view quoted = excerpt(arg, kMaxQuotedBytes);
        text += " at \"";
        text += quoted;
        text += quoted.size() < arg.size() ? "...\"" : "\"";
    }
    return text;
}

// `Regexp` has no const accessors.
[[nodiscard]] bool is_literal_regexp(re2::Regexp& parsed) {
    switch (parsed.op()) {
        case re2::kRegexpEmptyMatch:
        case re2::kRegexpLiteral:
        case re2::kRegexpLiteralString:
            return true;
        default:
            return false;
    }
}

[[nodiscard]] re2::StringPiece piece(std::string_view text) {
    return re2::StringPiece(text.data(), text.size());
}

}  // namespace

std::expected<Pattern, std::string> Pattern::compile(std::string_view pattern, std::int64_t max_memory_bytes) {
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingUTF8);
    options.set_max_mem(max_memory_bytes);
    // Errors are the caller's to report; RE2 would print them to stderr.
    options.set_log_errors(false);
    auto compiled = std::make_unique<re2::RE2>(piece(pattern), options);
    if (!compiled->ok()) {
        return std::unexpected(describe_error(*compiled));
    }
    const bool literal = is_literal_regexp(*compiled->Regexp());
    return Pattern(std::move(compiled), literal);
}

Pattern::Pattern(std::unique_ptr<re2::RE2> compiled, bool literal)
    : compiled_(std::move(compiled)), literal_(literal) {}

Pattern::Pattern(Pattern&& other) noexcept = default;
Pattern& Pattern::operator=(Pattern&& other) noexcept = default;
Pattern::~Pattern() = default;

bool Pattern::search(std::string_view subject) const {
    return compiled_->Match(piece(subject), 0, subject.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

std::optional<Match> Pattern::first_match(std::string_view subject) const {
    re2::StringPiece found;
    if (!compiled_->Match(piece(subject), 0, subject.size(), re2::RE2::UNANCHORED, &found, 1)) {
        return std::nullopt;
    }
    const auto begin = static_cast<std::size_t>(found.data() - subject.data());
    return Match{.begin = begin, .end = begin + found.size()};
}

namespace {

// The match of `compiled` at or after `from`, its groups too.
[[nodiscard]] std::optional<Captures> captures_from(const re2::RE2& compiled,
                                                    std::string_view subject,
                                                    std::size_t from) {
    const auto groups = static_cast<std::size_t>(compiled.NumberOfCapturingGroups());
    std::vector<re2::StringPiece> found(groups + 1);
    if (!compiled.Match(piece(subject), from, subject.size(), re2::RE2::UNANCHORED, found.data(),
                        static_cast<int>(found.size()))) {
        return std::nullopt;
    }
    const auto span_of = [&](const re2::StringPiece& p) {
        const auto begin = static_cast<std::size_t>(p.data() - subject.data());
        return Match{.begin = begin, .end = begin + p.size()};
    };
    Captures result{.whole = span_of(found[0]), .groups = {}};
    result.groups.reserve(groups);
    for (std::size_t i = 1; i <= groups; ++i) {
        result.groups.push_back(found[i].data() == nullptr ? std::nullopt : std::optional(span_of(found[i])));
    }
    return result;
}

// The byte after the UTF-8 character that starts at `at`.
[[nodiscard]] std::size_t next_character(std::string_view subject, std::size_t at) {
    ++at;
    while (at < subject.size() && (static_cast<unsigned char>(subject[at]) & 0xC0) == 0x80) {
        ++at;
    }
    return at;
}

}  // namespace

std::optional<Captures> Pattern::first_captures(std::string_view subject) const {
    return captures_from(*compiled_, subject, 0);
}

std::vector<Captures> Pattern::all_captures(std::string_view subject, std::size_t max_matches) const {
    std::vector<Captures> matches;
    std::size_t from = 0;
    while (matches.size() < max_matches && from <= subject.size()) {
        std::optional<Captures> next = captures_from(*compiled_, subject, from);
        if (!next) {
            break;
        }
        const Match whole = next->whole;
        matches.push_back(std::move(*next));
        from = whole.end > whole.begin ? whole.end : next_character(subject, whole.end);
    }
    return matches;
}

std::size_t Pattern::group_count() const {
    return static_cast<std::size_t>(compiled_->NumberOfCapturingGroups());
}

const std::string& Pattern::pattern() const {
    return compiled_->pattern();
}

}  // namespace kx::regex
