#include "kx/core/regex.h"

#include "kx/core/env.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kx::regex {
namespace {

Pattern compiled(std::string_view pattern) {
    std::expected<Pattern, std::string> result = Pattern::compile(pattern);
    EXPECT_TRUE(result.has_value()) << pattern << ": " << result.error();
    return std::move(result).value();
}

std::string error_of(std::string_view pattern) {
    std::expected<Pattern, std::string> result = Pattern::compile(pattern);
    EXPECT_FALSE(result.has_value()) << pattern;
    return result ? std::string() : result.error();
}

TEST(RegexTest, FirstMatchGivesTheLeftmostMatchInBytes) {
    const struct {
        std::string_view pattern;
        std::string_view subject;
        std::optional<Match> match;
    } cases[] = {
        {"b+", "abbbc", Match{1, 4}},
        {"^REP", "report1", std::nullopt},
        {"(?i)^REP", "report1", Match{0, 3}},
        {"(?i)ÄRGER", "Café ärger", Match{6, 12}},
        {"报告", "年度报告.txt", Match{6, 12}},
        {"^报.$", "报告", Match{0, 6}},
        {"\\d+", "x42y7", Match{1, 3}},
        // Leftmost-first, as in Perl: the first alternative wins over a longer one.
        {"a|ab", "xab", Match{1, 2}},
        {"x*", "abc", Match{0, 0}},
        {"", "", Match{0, 0}},
        {"$", "abc", Match{3, 3}},
        {"a.b", "a\nb", std::nullopt},
        {"(?s)a.b", "a\nb", Match{0, 3}},
        {"(?m)^b", "a\nb", Match{2, 3}},
        {"\\bcat\\b", "concat cat", Match{7, 10}},
        // A byte that is not UTF-8 is no character, but the text around it is searched.
        {".", "\xff", std::nullopt},
        {"a", "\xff" "a", Match{1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + std::string(c.subject));
        const Pattern pattern = compiled(c.pattern);
        EXPECT_EQ(pattern.first_match(c.subject), c.match);
        EXPECT_EQ(pattern.search(c.subject), c.match.has_value());
        EXPECT_EQ(pattern.pattern(), c.pattern);
    }
}

// The text of each group of a match, "-" for a group that took no part.
std::vector<std::string> group_texts(std::string_view subject, const Captures& c) {
    std::vector<std::string> texts = {std::string(subject.substr(c.whole.begin, c.whole.end - c.whole.begin))};
    for (const std::optional<Match>& g : c.groups) {
        texts.push_back(g ? std::string(subject.substr(g->begin, g->end - g->begin)) : "-");
    }
    return texts;
}

TEST(RegexTest, CaptureGroupsOfTheFirstAndOfEveryMatch) {
    const struct {
        std::string_view pattern;
        std::string_view subject;
        std::size_t groups;
        std::vector<std::vector<std::string>> matches;  // whole match, then each group
    } cases[] = {
        {"<Interval>PT(\\d+)H</Interval>", "<Interval>PT6H</Interval> <Interval>PT24H</Interval>", 1,
         {{"<Interval>PT6H</Interval>", "6"}, {"<Interval>PT24H</Interval>", "24"}}},
        // Shortest text between the tags, on one line only.
        {"<Command>(.*?)</Command>", "<Command>a</Command><Command>\nb</Command><Command>c</Command>", 1,
         {{"<Command>a</Command>", "a"}, {"<Command>c</Command>", "c"}}},
        // A group that took no part is none; one that matched nothing is empty.
        {"(a)|(b)()", "ab", 3, {{"a", "a", "-", "-"}, {"b", "-", "b", ""}}},
        {"(?P<y>\\d{4})-(\\d\\d)", "on 2026-12 and 1999-01", 2, {{"2026-12", "2026", "12"}, {"1999-01", "1999", "01"}}},
        // Empty matches move on one character, not one byte of it.
        {"x*", "报x", 0, {{""}, {"x"}, {""}}},
        {"\\bw", "w ww", 0, {{"w"}, {"w"}}},
        {"q(\\d)", "abc", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + std::string(c.subject));
        const Pattern pattern = compiled(c.pattern);
        EXPECT_EQ(pattern.group_count(), c.groups);
        const std::vector<Captures> all = pattern.all_captures(c.subject);
        std::vector<std::vector<std::string>> texts;
        for (const Captures& m : all) {
            EXPECT_EQ(m.groups.size(), c.groups);
            texts.push_back(group_texts(c.subject, m));
        }
        EXPECT_EQ(texts, c.matches);
        const std::optional<Captures> first = pattern.first_captures(c.subject);
        ASSERT_EQ(first.has_value(), !c.matches.empty());
        if (first) {
            EXPECT_EQ(*first, all.front());
            EXPECT_EQ(std::optional(first->whole), pattern.first_match(c.subject));
        }
    }
    // The cap holds.
    EXPECT_EQ(compiled("a").all_captures("aaaa", 2).size(), 2U);
    EXPECT_TRUE(compiled("a").all_captures("aaaa", 0).empty());
}

TEST(RegexTest, PatternsThatDoNotCompileAreErrorsNamingTheFault) {
    const struct {
        std::string_view pattern;
        std::string_view error;
    } cases[] = {
        {"([", "invalid regular expression: missing closing ] at \"[\""},
        {"(a", "invalid regular expression: missing closing ) at \"(a\""},
        {"a)", "invalid regular expression: unexpected ) at \"a)\""},
        {"a{2,1}", "invalid regular expression: invalid repeat count at \"{2,1}\""},
        {"a{1001}", "invalid regular expression: invalid repeat count at \"{1001}\""},
        {"*a", "invalid regular expression: nothing to repeat at \"*\""},
        {"abc\\", "invalid regular expression: trailing \\"},
        // Back-references and look-around need backtracking: RE2 has none.
        {"(a)\\1", "invalid regular expression: invalid escape sequence at \"\\1\""},
        {"(?=a)", "invalid regular expression: invalid or unsupported group or flag at \"(?=\""},
        {"\xff", "invalid regular expression: invalid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(error_of(c.pattern), c.error);
    }
}

TEST(RegexTest, HugePatternsAreErrorsNotCrashes) {
    // 100,000 unclosed groups: the error quotes a short excerpt, not the whole pattern.
    std::string excerpt = "invalid regular expression: missing closing ) at \"";
    excerpt.append(64, '(').append("...\"");
    EXPECT_EQ(error_of(std::string(100'000, '(')), excerpt);
    // The program would need more than the memory budget.
    EXPECT_EQ(error_of("\\pL{1000}"), "invalid regular expression: pattern too large");
    // The excerpt is cut between characters, not inside one: 62 bytes fit, 68 are cut before the
    // character that straddles byte 64.
    // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on `"(" + std::string(...)`.
    std::string fits = "(";
    fits.append(31, 'a').append("报告报告报告报告报告");
    EXPECT_EQ(error_of(fits), "invalid regular expression: missing closing ) at \"" + fits + "\"");
    EXPECT_EQ(error_of(fits + "报告"), "invalid regular expression: missing closing ) at \"" + fits + "...\"");
}

// The results only: these take a backtracking engine longer than anyone waits; the benchmark
// (bench/regex_bench.cpp) reports the time.
TEST(RegexTest, PatternsThatMakeBacktrackingExplodeRunInLinearTime) {
    const std::string a_run = std::string(5000, 'a') + "!";
    EXPECT_EQ(compiled("(a+)+$").first_match(a_run), std::nullopt);
    const std::string long_run(100'000, 'a');
    EXPECT_EQ(compiled("(a|aa)*$").first_match(long_run), (Match{0, 100'000}));
    // The only match is the empty one at the end, after a failed attempt at every position.
    const std::string blocked = std::string(99'999, 'a') + "!";
    EXPECT_EQ(compiled("(a|aa)*$").first_match(blocked), (Match{100'000, 100'000}));
    EXPECT_FALSE(compiled("^(a|aa)*$").search(blocked));
}

// "a" and 20 more letters at the end: far more automaton states than the memory budget holds,
// so the search outgrows its cache and must still give the right match.
TEST(RegexTest, SearchOutgrowingItsCacheStillFindsTheMatch) {
    std::mt19937 rng(35);
    std::string subject(200'000, 'b');
    for (char& c : subject) {
        c = rng() % 2 == 0 ? 'a' : 'b';
    }
    const size_t last_a = subject.find_last_of('a', subject.size() - 21);
    ASSERT_NE(last_a, std::string::npos);
    EXPECT_EQ(compiled("[ab]*a[ab]{20}").first_match(subject), (Match{0, last_a + 21}));
}

TEST(RegexTest, LiteralPatternsAreTold) {
    const struct {
        std::string_view pattern;
        bool literal;
    } cases[] = {
        {"report", true},     {"(?i)report", true}, {"报告", true},    {"a\\.b", true}, {"\\Qa.b*\\E", true},
        {"(?:abc)", true},    {"", true},           {"a.b", false},    {"ab|cd", false}, {"(abc)", false},
        {"a+", false},        {"^abc", false},      {"[ab]", false},   {"\\d", false},   {"abc$", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(compiled(c.pattern).is_literal(), c.literal);
    }
}

TEST(RegexTest, OnePatternServesSeveralThreadsAtOnce) {
    const Pattern pattern = compiled("(?i)(报告|report)[ _-]?\\d{4}");
    std::vector<std::string> subjects;
    for (int i = 0; i < 200; ++i) {
        subjects.push_back(i % 3 == 0 ? "年度报告 " + std::to_string(2000 + i) + ".pdf" : "notes " + std::to_string(i));
    }
    const auto matches = [&] {
        int count = 0;
        for (const std::string& subject : subjects) {
            count += pattern.search(subject) ? 1 : 0;
        }
        return count;
    };
    const int expected = matches();
    EXPECT_EQ(expected, 67);
    std::vector<int> counts(4, -1);
    std::vector<std::thread> threads;
    for (int& count : counts) {
        threads.emplace_back([&count, &matches] {
            for (int round = 0; round < 20; ++round) {
                count = matches();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counts, std::vector<int>(4, expected));
}

// Random patterns, well-formed or not, from pieces that reach RE2's parser, compiler and three
// matchers; run under ASan and UBSan. Literal patterns are checked against a plain find.
// KX_FUZZ_ROUNDS sets a longer campaign by hand.
TEST(RegexTest, RandomPatternsNeverCrashAndLiteralsMatchLikeFind) {
    static constexpr std::string_view kPieces[] = {
        "a", "b", "报", "é", ".", "\\.", "\\d", "\\w", "\\s", "\\pL", "\\p{Han}", "\\b", "^", "$", "(", ")",
        "(?:", "(?i)", "(?s)", "(?P<n>", "|", "*", "+", "?", "*?", "{2}", "{1,3}", "{,", "}", "[", "]", "[^",
        "-", "\\", "\\Q", "\\E", "\\x{41}", "\\z", "\xff", "\n", "a{0}", "((a*)*)*",
    };
    static constexpr std::string_view kLetters[] = {"a", "b", "报", "é", ".", "*", "\n", "\xff"};
    std::mt19937 rng(20261221);
    const int rounds = std::max(3000, std::atoi(core::get_env("KX_FUZZ_ROUNDS").value_or("0").c_str()));
    const auto random_text = [&rng](std::span<const std::string_view> from, size_t max_pieces) {
        std::string text;
        const size_t count = rng() % (max_pieces + 1);
        for (size_t i = 0; i < count; ++i) {
            text += from[rng() % from.size()];
        }
        return text;
    };
    int compiled_count = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string pattern = random_text(kPieces, 12);
        SCOPED_TRACE(pattern);
        std::expected<Pattern, std::string> result = Pattern::compile(pattern);
        if (!result) {
            EXPECT_TRUE(result.error().starts_with("invalid regular expression: ")) << result.error();
            continue;
        }
        ++compiled_count;
        for (int s = 0; s < 4; ++s) {
            const std::string subject = random_text(kLetters, 40);
            const std::optional<Match> match = result->first_match(subject);
            EXPECT_EQ(result->search(subject), match.has_value());
            if (match) {
                EXPECT_LE(match->begin, match->end);
                EXPECT_LE(match->end, subject.size());
            }
        }
    }
    EXPECT_GT(compiled_count, rounds / 10) << "the pieces should make valid patterns too";

    // Literal text, its punctuation escaped: found where `find` finds it.
    for (int round = 0; round < 500; ++round) {
        const std::string text = random_text(std::span(kLetters).first(6), 4);
        std::string escaped;
        for (const char c : text) {
            if (c == '.' || c == '*') {
                escaped.push_back('\\');
            }
            escaped.push_back(c);
        }
        const Pattern pattern = compiled(escaped);
        EXPECT_TRUE(pattern.is_literal()) << escaped;
        const std::string subject = random_text(kLetters, 30);
        const size_t at = subject.find(text);
        const std::optional<Match> expected =
            at == std::string::npos ? std::nullopt : std::optional<Match>(Match{at, at + text.size()});
        EXPECT_EQ(pattern.first_match(subject), expected) << escaped << " in " << subject;
    }
}

}  // namespace
}  // namespace kx::regex
