#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace kx::regex {

// The memory one compiled pattern may take, its search caches included. A pattern that needs
// more does not compile; a search whose cache fills up goes on, slower, still in linear time.
inline constexpr std::int64_t kMaxMemoryBytes = std::int64_t{8} << 20;
// The smaller budget of a pattern in a user's classification rule, which every Desktop change runs.
inline constexpr std::int64_t kUserRuleMemoryBytes = std::int64_t{1} << 20;

// Where a match lies in the subject, in bytes: [begin, end).
struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const Match&) const = default;
};

// One match with its capture groups: `groups[0]` is group 1; a group that took no part is none.
struct Captures {
    Match whole;
    std::vector<std::optional<Match>> groups;

    bool operator==(const Captures&) const = default;
};

// A compiled regular expression for patterns users supply: RE2 syntax over UTF-8, searched in
// time linear in the subject's length, whatever the pattern. Case-sensitive unless the pattern
// says otherwise ("(?i)" in front, or anywhere for what follows); "." does not match a line feed
// unless "(?s)" says so; searches are unanchored (a match anywhere counts) and leftmost-first,
// as in Perl. A subject byte that is not valid UTF-8 matches no character (not even "."); the
// text around it is searched as usual. Back-references and look-around do not exist in RE2.
// A compiled pattern is immutable: its const functions may be called from several threads at once.
// A moved-from pattern may only be assigned to or destroyed.
class Pattern {
public:
    // The error text names the fault and the part of the pattern at fault (cut to a short excerpt).
    // A pattern needing more than `max_memory_bytes` fails with "...: pattern too large".
    [[nodiscard]] static std::expected<Pattern, std::string> compile(std::string_view pattern,
                                                                     std::int64_t max_memory_bytes = kMaxMemoryBytes);

    Pattern(Pattern&& other) noexcept;
    Pattern& operator=(Pattern&& other) noexcept;
    ~Pattern();

    // Whether the pattern matches anywhere in `subject`.
    [[nodiscard]] bool search(std::string_view subject) const;
    // The leftmost match in `subject`, or none.
    [[nodiscard]] std::optional<Match> first_match(std::string_view subject) const;
    // The leftmost match with its groups, or none.
    [[nodiscard]] std::optional<Captures> first_captures(std::string_view subject) const;
    // Every match from left to right, none overlapping; after an empty match the search goes on
    // one character (not byte) further. At most `max_matches`.
    [[nodiscard]] std::vector<Captures> all_captures(std::string_view subject,
                                                     std::size_t max_matches = SIZE_MAX) const;
    // The number of capture groups, the whole match not counted.
    [[nodiscard]] std::size_t group_count() const;

    // True when the pattern has no operator, class or group: it matches one fixed text (letters
    // in either case under "(?i)"), so a plain substring search can stand in for it.
    [[nodiscard]] bool is_literal() const { return literal_; }
    [[nodiscard]] const std::string& pattern() const;

private:
    Pattern(std::unique_ptr<re2::RE2> compiled, bool literal);

    std::unique_ptr<re2::RE2> compiled_;
    bool literal_ = false;
};

}  // namespace kx::regex
