/*
 * Runs GoogleTest cases over text conversion, calendar arithmetic, date-time text, file
 * operations, environment variables, scope guards and hooks. Many tests walk a table of inputs and
 * expected results, with SCOPED_TRACE naming the row so that a failure inside the loop can be
 * traced. The file tests work in a temporary folder of their own, checking first the returned
 * result and then what is really on disk, including leftover entries. Where a result holds either
 * a value or an error text, an ASSERT on it comes before the unguarded reads of that value or
 * error. No test needs another to have run first.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/date_time_text.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/hook.h"
#include "kx/core/paths.h"
#include "kx/core/scope_exit.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"
#include "kx/testing/links.h"
#include "kx/testing/temp_dir.h"

namespace kx::core {
namespace {

TEST(TextTest, Utf8AndUtf16RoundTrip) {
    const std::vector<std::string> cases = {"", "abc", "中文路径", "é", "\xF0\x9F\x98\x80 emoji", "mix 测试 x"};
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
    }
    // A round trip alone would also pass if both directions shared the same mistake, so two
    // results are pinned. The four-byte sequence is U+1F600: less 0x10000 that leaves 0xF600,
    // whose upper ten bits give 0xD800 + 0x3D = 0xD83D and lower ten bits 0xDC00 + 0x200 = 0xDE00.
    EXPECT_EQ(utf8_to_utf16("中"), u"中");
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
}

// Valid exactly when decoding and encoding again gives the same bytes back.
TEST(TextTest, Utf8CheckAgreesWithDecoding) {
    // The fixed seed makes each run produce the same texts, so a failure can be repeated.
    std::mt19937 rng(7);
    // Mostly bytes at the edges of the UTF-8 ranges: the ends of the continuation range, the
    // limits E0, ED, F0 and F4 put on the second byte, and leads such as C0, F5 and FF that are
    // never valid. Picking from all 256 values would seldom form these near misses. EF, BF and BD
    // together can also form a genuine U+FFFD, which has to count as valid.
    const unsigned char kBytes[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                    0xE0, 0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xBD, 0xB8};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Gives 0 to 13 picked bytes, so the empty text is covered too.
        const std::size_t length = rng() % 14;
        for (std::size_t k = 0; k < length; ++k) {
            if (rng() % 8 == 0) {
                text += "plain text";  // reaches the eight-byte step
            }
            text.push_back(static_cast<char>(kBytes[rng() % std::size(kBytes)]));
        }
        SCOPED_TRACE(::testing::PrintToString(text));
        // A malformed part decodes to U+FFFD and is encoded as EF BF BD, so the result differs
        // from the input. That makes the round trip an independent check on the validator.
        EXPECT_EQ(is_valid_utf8(text), utf16_to_utf8(utf8_to_utf16(text)) == text);
    }
}

TEST(TextTest, BadInputBecomesReplacementCharacter) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    // The number of replacement characters is part of what is checked. A lead byte with a valid
    // but incomplete tail gives one (E4 B8), while bytes that can never start or continue a
    // sequence in that place give one each, so ED A0 80 gives three. The first literal is split
    // because "\xFFb" would be read as one longer hex escape.
    const std::vector<Case> cases = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xE4\xB8", u"\uFFFD"},                            // cut short at the end
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8_to_utf16(c.in), c.out);
        EXPECT_FALSE(is_valid_utf8(c.in));
        // Repaired text has to satisfy the same validator that refused the input.
        EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.in)));
    }
    // An unpaired surrogate, high or low, becomes U+FFFD, and the text after it is kept.
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
    EXPECT_EQ(utf16_to_utf8(std::u16string(u"\xDC00x")), "\xEF\xBF\xBDx");
    // A replacement character that was really in the text is valid input, so finding one does not
    // by itself prove an error.
    EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));
}

// Only the letters A to Z and a to z change case. Bytes of multi-byte characters pass through,
// which is why "é" and "É" compare as different. A text shorter than the prefix is simply no
// match.
TEST(TextTest, AsciiCaseLeavesOtherBytesAlone) {
    EXPECT_EQ(ascii_lower("ÄBC-中Z"), "Äbc-中z");
    EXPECT_EQ(ascii_upper("äbc"), "äBC");
    EXPECT_TRUE(iequals_ascii("Config.JSON", "config.json"));
    EXPECT_FALSE(iequals_ascii("é", "É"));
    EXPECT_FALSE(iequals_ascii("abc", "abcd"));
    EXPECT_TRUE(starts_with_ascii_ci("--Data", "--data"));
    EXPECT_FALSE(starts_with_ascii_ci("-d", "--data"));
    EXPECT_TRUE(ends_with_ascii_ci("a.EXE", ".exe"));
    EXPECT_EQ(trim_ascii(" \t x y \r\n"), "x y");
    EXPECT_EQ(trim_ascii("   "), "");
}

// Placeholders take the arguments in order. One without an argument stays as written, and surplus
// arguments are ignored. Doubled braces are not an escape: in "{{}}" the inner pair is the
// placeholder, which leaves "{x}". Inserted text is not scanned again, so an argument of "{}"
// comes out unchanged.
TEST(TextTest, FillTemplate) {
    struct Case {
        std::string_view pattern;
        std::vector<std::string_view> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"目录不可写：{}", {"C:\\x"}, "目录不可写：C:\\x"},
        {"{} of {}", {"1", "2"}, "1 of 2"},
        {"{} and {}", {"only"}, "only and {}"},
        {"none", {"extra"}, "none"},
        {"{{}}", {"x"}, "{x}"},
        {"{}", {"{}"}, "{}"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern));
        EXPECT_EQ(fill_template(c.pattern, c.args), c.out);
    }
}

// The flag decides only whether the apostrophe is escaped. Text that already holds an entity is
// escaped again, its ampersand being treated like any other, so callers must pass raw text and
// escape it once. Backslashes and non-ASCII characters stay as they are.
TEST(TextTest, EscapeMarkup) {
    struct Case {
        std::string_view text;
        bool apostrophe;
        std::string out;
    };
    const std::vector<Case> cases = {
        {R"(R&D <b> "x" 'y')", true, "R&amp;D &lt;b&gt; &quot;x&quot; &apos;y&apos;"},
        {R"(R&D <b> "x" 'y')", false, "R&amp;D &lt;b&gt; &quot;x&quot; 'y'"},
        {"D:\\数据 1", true, "D:\\数据 1"},
        {"&amp;", false, "&amp;amp;"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(escape_markup(c.text, c.apostrophe), c.out);
    }
}

TEST(TimeFormatTest, UtcPatterns) {
    using namespace std::chrono;
    // 2026-12-17 08:05:09.042 UTC
    const system_clock::time_point tp =
        sys_days{year{2026} / 12 / 17} + hours{8} + minutes{5} + seconds{9} + milliseconds{42};
    EXPECT_EQ(format_utc_time(tp, "%Y-%m-%d %H:%M:%S"), "2026-12-17 08:05:09");
    EXPECT_EQ(format_utc_time(tp, "%Y%m%d-%H%M%S"), "20261217-080509");
    // "%.3f" writes the point and three digits, "%3f" the digits alone. The value 42 also shows
    // that milliseconds are padded with zeros to 042.
    EXPECT_EQ(format_utc_time(tp, "%Y-%m-%d %H:%M:%S%.3f"), "2026-12-17 08:05:09.042");
    EXPECT_EQ(format_utc_time(tp, "%Y%m%d_%H%M%S_%3f"), "20261217_080509_042");
    // An incomplete or unknown specifier is copied as it stands instead of failing, while a
    // doubled percent sign gives one.
    EXPECT_EQ(format_utc_time(tp, "%3"), "%3");
    EXPECT_EQ(format_utc_time(tp, "100%% %q"), "100% %q");
    // 2026-12-17 is a Thursday; %a is the English abbreviation whatever the locale.
    EXPECT_EQ(format_utc_time(tp, "%m/%d %a"), "12/17 Thu");
    const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // Seven days in a row cover each name. Index 4 is Thursday, the day of tp, so three days later
    // (4 + 3) % 7 = 0 gives Sunday.
    for (int day = 0; day < 7; ++day) {
        EXPECT_EQ(format_utc_time(tp + std::chrono::days(day), "%a"), names[(4 + day) % 7]);
    }
    // This instant is -3599001 ms from the epoch. Splitting it has to round down, to -3600 s and
    // 999 ms; rounding toward zero would give -3599 s and a negative remainder.
    const system_clock::time_point before_epoch = sys_days{year{1969} / 12 / 31} + hours{23} + milliseconds{999};
    EXPECT_EQ(format_utc_time(before_epoch, "%Y-%m-%d %H:%M:%S%.3f"), "1969-12-31 23:00:00.999");
}

TEST(TimeFormatTest, CivilDaysRoundTrip) {
    // The values stand for 0000-03-01, the day before the epoch, the epoch, 2000-02-29, 2025-12-17
    // and 2100-01-01. They cover negative counts, a leap day and a century year that is not a leap
    // year.
    for (std::int64_t days : {-719468LL, -1LL, 0LL, 11016LL, 20439LL, 47482LL}) {
        SCOPED_TRACE(days);
        const CivilTime t = civil_from_days(days);
        EXPECT_EQ(days_from_civil(t.year, t.month, t.day), days);
    }
    EXPECT_EQ(civil_from_days(0).weekday, 4);  // 1970-01-01 was a Thursday
    // 2000 is divisible by 400, so it keeps its leap day and 1 March follows directly.
    EXPECT_EQ(days_from_civil(2000, 2, 29) + 1, days_from_civil(2000, 3, 1));
}

// Out-of-range months and days carry into the neighbouring year or month. Month 26 of 2023 lies 25
// months after January, two years and one month, hence February 2025; month -23 of 2024 lies 24
// months before January, hence January 2022. Day 0 is the last day of the month before. Both sides
// are compared as day counts, so the expected date goes through the same function, but with values
// in range.
TEST(TimeFormatTest, MonthsAndDaysRollOver) {
    // Months past a year away landed in the wrong year, and a month near INT_MAX overflowed.
    const struct {
        int year, month, day;
        int want_year, want_month, want_day;
    } cases[] = {
        {2023, 13, 1, 2024, 1, 1},  {2023, 26, 1, 2025, 2, 1}, {2024, 0, 1, 2023, 12, 1}, {2024, -1, 15, 2023, 11, 15},
        {2024, -23, 1, 2022, 1, 1}, {2024, 3, 0, 2024, 2, 29}, {2024, 1, 32, 2024, 2, 1}, {2000, 2400, 1, 2199, 12, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), days_from_civil(c.want_year, c.want_month, c.want_day));
    }
    // INT_MAX months after January of year 0 is July of year 178956970 = 170 + 447392 whole 400-year cycles
    // of 146097 days; INT_MIN months is April of year -178956971 = 229 - 447393 cycles.
    EXPECT_EQ(days_from_civil(0, std::numeric_limits<int>::max(), 1), days_from_civil(170, 7, 1) + 447392LL * 146097);
    EXPECT_EQ(days_from_civil(0, std::numeric_limits<int>::min(), 1), days_from_civil(229, 4, 1) - 447393LL * 146097);
}

TEST(TimeFormatTest, LocalTimeMatchesUtcPlusOffset) {
    // Whatever the zone, local and UTC agree on minutes within a whole number of quarter hours.
    const auto now = std::chrono::system_clock::now();
    // Both conversions take the same instant. Two separate clock readings could fall on either
    // side of a second and break the exact comparisons below.
    const CivilTime local = to_local_civil(now);
    const CivilTime utc = to_utc_civil(now);
    // Folds date and time into one count of minutes, so the difference stays right when local time
    // and UTC are on different dates: 00:30 against 16:30 the day before gives 480.
    const auto minutes_of = [](const CivilTime& t) {
        return days_from_civil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute;
    };
    const std::int64_t diff = minutes_of(local) - minutes_of(utc);
    EXPECT_EQ(diff % 15, 0);
    // UTC+14 is the largest offset in use, hence 840 minutes either way.
    EXPECT_LE(std::abs(diff), 14 * 60);
    EXPECT_EQ(local.second, utc.second);
    EXPECT_EQ(local.millisecond, utc.millisecond);
}

TEST(TextTest, TrimPrefixAndByteOrderMarks) {
    // Besides ASCII blanks, this trims U+3000 (E3 80 80) and U+00A0 (C2 A0). They must be removed
    // as whole characters, since cutting at single bytes could damage the text next to them.
    EXPECT_EQ(trim_white_space("\xE3\x80\x80 \t待办\xC2\xA0\n"), "待办");
    EXPECT_EQ(trim_white_space("\xE3\x80\x80 "), "");
    // Repeated marks at the start are all skipped, but one further inside is content and stays.
    EXPECT_EQ(skip_byte_order_marks("\xEF\xBB\xBF\xEF\xBB\xBF[]"), "[]");
    EXPECT_EQ(skip_byte_order_marks("[\xEF\xBB\xBF]"), "[\xEF\xBB\xBF]");
    struct Case {
        std::string_view text;
        std::size_t max_chars;
        std::string_view prefix;
    };
    // The limit counts code points, not bytes or UTF-16 units. The four-byte emoji counts as one,
    // so a limit of 2 keeps "a" and the whole emoji. A limit beyond the end returns the full text.
    const Case cases[] = {
        {"abc", 2, "ab"},       {"中文字", 2, "中文"}, {"a\xF0\x9F\x98\x80z", 2, "a\xF0\x9F\x98\x80"},
        {"short", 20, "short"}, {"x", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8_prefix(c.text, c.max_chars), c.prefix);
    }
}

TEST(DateTimeTextTest, LocalTextUsesShortestExactFraction) {
    struct Case {
        std::uint32_t nanosecond;
        std::string_view text;
    };
    // The fraction is written with 0, 3, 6 or 9 digits, whichever is the shortest that loses
    // nothing. 120'000 ns is 120 microseconds and needs six digits, .000120; 123'456'700 ns needs
    // all nine, although it ends in zeros.
    const Case cases[] = {
        {0, "2024-07-05T09:05:03"},
        {120'000'000, "2024-07-05T09:05:03.120"},
        {120'000, "2024-07-05T09:05:03.000120"},
        {123'456'700, "2024-07-05T09:05:03.123456700"},
        {1, "2024-07-05T09:05:03.000000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const LocalDateTime t{
            .year = 2024, .month = 7, .day = 5, .hour = 9, .minute = 5, .second = 3, .nanosecond = c.nanosecond};
        EXPECT_EQ(format_local_date_time(t), c.text);
        EXPECT_EQ(parse_local_date_time(c.text), t);
    }
}

TEST(DateTimeTextTest, LocalReaderIsStrict) {
    // The reader takes fraction lengths the writer never produces: a single digit 5 means
    // 500'000'000 ns. The parentheses around the expected value keep the macro from splitting it
    // at its commas.
    EXPECT_EQ(
        parse_local_date_time("2024-02-29T23:59:59.5"),
        (LocalDateTime{
            .year = 2024, .month = 2, .day = 29, .hour = 23, .minute = 59, .second = 59, .nanosecond = 500'000'000}));
    // Each entry breaks one rule: missing parts, a wrong separator, an unpadded field, a zone
    // suffix, an empty or ten-digit fraction, a date that does not exist, an hour or second out of
    // range, or surrounding space. Nothing is rolled over here, unlike in days_from_civil.
    for (const char* bad :
         {"", "2024-07-05", "2024-07-05 09:05:03", "2024-7-05T09:05:03", "2024-07-05T09:05:03Z",
          "2024-07-05T09:05:03+08:00", "2024-07-05T09:05:03.", "2024-07-05T09:05:03.1234567890", "2023-02-29T00:00:00",
          "2024-13-01T00:00:00", "2024-07-05T24:00:00", " 2024-07-05T09:05:03", "2024-07-05T09:05:60"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_local_date_time(bad).has_value());
    }
}

TEST(DateTimeTextTest, Rfc3339WritesUtcAndReadsAnyOffset) {
    using namespace std::chrono;
    const system_clock::time_point tp = sys_days{2024y / 7 / 5} + 1h + 5min + 3s + 250ms;
    EXPECT_EQ(format_rfc3339_utc(tp), "2024-07-05T01:05:03.250Z");
    EXPECT_EQ(format_rfc3339_utc(sys_days{2024y / 7 / 5}), "2024-07-05T00:00:00Z");
    struct Case {
        const char* text;
        std::optional<system_clock::time_point> at;
    };
    // The first four rows name the same instant: 09:05 less 8 h is 01:05, and 20:35 plus 4 h 30
    // min is 01:05 the next day. Lower-case letters and a space as separator are accepted; an
    // offset without its colon, a missing zone and trailing text are not. The year is limited as
    // written, before the offset is applied. The last two rows therefore end in 1677 and 2262 and
    // are still read, since signed 64-bit nanoseconds reach from September 1677 to April 2262.
    const Case cases[] = {
        {"2024-07-05T01:05:03.250Z", tp},
        {"2024-07-05T09:05:03.25+08:00", tp},
        {"2024-07-04t20:35:03.250-04:30", tp},
        {"2024-07-05 01:05:03.250z", tp},
        {"2024-07-05T01:05:03.250", std::nullopt},
        {"2024-07-05T01:05:03+0800", std::nullopt},
        {"2024-07-05T01:05:03Z ", std::nullopt},
        // Fault: years whose nanoseconds overflow 64 bits were read (undefined behaviour).
        {"1677-12-31T23:59:59Z", std::nullopt},
        {"2262-01-01T00:00:00Z", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"1678-01-01T00:00:00+23:59", sys_days{1677y / 12 / 31} + 1min},
        {"2261-12-31T23:59:59.999-23:59", sys_days{2262y / 1 / 1} + 23h + 58min + 59s + 999ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_rfc3339(c.text), c.at);
    }
}

TEST(DateTimeTextTest, LocalNowMatchesLocalCivilTime) {
    // One clock reading feeds both conversions, so the fields can be compared exactly. The
    // nanoseconds are cut to whole milliseconds, the finer of the two being reduced to the
    // coarser.
    const auto now = std::chrono::system_clock::now();
    const LocalDateTime t = to_local_date_time(now);
    const CivilTime c = to_local_civil(now);
    EXPECT_EQ((std::array{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::array{c.year, c.month, c.day, c.hour, c.minute, c.second}));
    EXPECT_EQ(t.nanosecond / 1'000'000, static_cast<std::uint32_t>(c.millisecond));
}

TEST(PathsTest, NonAsciiFolderCreatedWrittenListedAndReplaced) {
    kx::testing::TempDir dir("paths");
    const std::filesystem::path folder = dir / "中文目录";
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::create_directories(folder, ec)) << ec.message();
    const std::filesystem::path file = folder / path_from_utf8("配置文件.json");
    ASSERT_TRUE(write_file_atomic(file, "first").has_value());
    // The second write goes to the same name and has to replace the first content completely.
    ASSERT_TRUE(write_file_atomic(file, "第二").has_value());
    // A failed read turns into an empty text here, so it shows up as a plain mismatch instead of
    // an access to a missing value.
    EXPECT_EQ(read_file(file).value_or(""), "第二");

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(path_to_utf8(entry.path().filename()));
    }
    EXPECT_EQ(names, std::vector<std::string>{"配置文件.json"});  // no temporary file left behind
    EXPECT_EQ(path_to_utf8(file.parent_path().filename()), "中文目录");

    const std::filesystem::path copy = folder / path_from_utf8("副本.json");
    ASSERT_TRUE(copy_file_replace(file, copy).has_value());
    ASSERT_TRUE(write_file_atomic(file, "third").has_value());
    ASSERT_TRUE(copy_file_replace(file, copy).has_value());  // replaces an existing file
    EXPECT_EQ(read_file(copy).value_or(""), "third");
    // The suffix is added after the existing extension and does not replace it.
    EXPECT_EQ(path_to_utf8(path_with_suffix(file, ".tmp").filename()), "配置文件.json.tmp");
}

TEST(FileIoTest, FailuresReportAndLeaveNothing) {
    kx::testing::TempDir dir("fileio");
    // The target's folder does not exist: the write fails and names the file.
    const auto missing = write_file_atomic(dir / "no-such-dir/x.json", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("x.json"), std::string::npos);
    EXPECT_FALSE(read_file(dir / "absent.txt").has_value());
    EXPECT_FALSE(copy_file_replace(dir / "absent.txt", dir / "b.txt").has_value());

    // A target that is a folder cannot be replaced: the folder stays and no temporary file is left.
    std::error_code ec;
    std::filesystem::create_directories(dir / "target", ec);
    // The file inside makes the target a folder with content, which the failed write below must
    // leave in place.
    kx::testing::write_text(dir / "target" / "keep.txt", "k");
    EXPECT_FALSE(write_file_atomic(dir / "target", "data").has_value());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target"));
    // Reading a folder is an error, not a huge allocation.
    EXPECT_FALSE(read_file(dir / "target").has_value());
    EXPECT_FALSE(read_utf8_file(dir / "target").has_value());
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
        (void)entry;
        ++entries;
    }
    // The one entry is "target". A leftover temporary file, or a "b.txt" from the failed copy,
    // would raise the count.
    EXPECT_EQ(entries, 1u);
}

TEST(FileIoTest, Utf8ReadMakeDirsAndCorruptCopy) {
    kx::testing::TempDir dir("fileio-utf8");
    kx::testing::write_text(dir / "good.json", "中文");
    kx::testing::write_text(dir / "bad.json", "a\xFF");
    EXPECT_EQ(read_utf8_file(dir / "good.json").value_or(""), "中文");
    const auto bad = read_utf8_file(dir / "bad.json");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("UTF-8"), std::string::npos);

    // The folders x and y do not exist yet. This variant creates them, whereas plain
    // write_file_atomic fails when the folder is missing.
    ASSERT_TRUE(write_file_atomic_making_dirs(dir / "x/y/z.json", "z"));
    EXPECT_EQ(read_file(dir / "x/y/z.json").value_or(""), "z");

    const auto copy = copy_aside_corrupt(dir / "bad.json");
    ASSERT_TRUE(copy.has_value()) << copy.error();
    const std::string name = path_to_utf8(copy->filename());
    EXPECT_TRUE(name.starts_with("bad.json.corrupt-")) << name;
    // The time stamp in the name changes from run to run, so only the length is compared: 17
    // characters of fixed text plus 15 for date, hyphen and time, 32 in all.
    EXPECT_EQ(name.size(), std::string("bad.json.corrupt-20240101-080000").size());
    // The damaged bytes have to be in the copy and still in the original: the file is copied
    // aside, not moved.
    EXPECT_EQ(read_file(*copy).value_or(""), "a\xFF");
    EXPECT_EQ(read_file(dir / "bad.json").value_or(""), "a\xFF");
    EXPECT_FALSE(copy_aside_corrupt(dir / "absent.json").has_value());
}

TEST(FileIoTest, EmptyAndBinaryContent) {
    kx::testing::TempDir dir("fileio");
    // The explicit length is needed because the text holds a zero byte, where a plain C string
    // would end. The CR LF pair would expose any line-end translation on writing or reading.
    const std::string binary("a\0b\r\n\xFF", 6);
    ASSERT_TRUE(write_file_atomic(dir / "bin", binary).has_value());
    EXPECT_EQ(read_file(dir / "bin").value_or(""), binary);
    ASSERT_TRUE(write_file_atomic(dir / "bin", "").has_value());
    // The expected content is empty, so the fallback is "x"; with an empty fallback a failed read
    // would pass unnoticed.
    EXPECT_EQ(read_file(dir / "bin").value_or("x"), "");
}

// The result has three outcomes: true when the file was moved, false when the destination name is
// taken, and an error when the move could not be tried properly, as with a missing source. Callers
// must test for the error before reading the flag, because a taken name is not reported as an
// error.
TEST(FileIoTest, MoveWithoutReplaceNeverOverwrites) {
    kx::testing::TempDir dir("fileio");
    kx::testing::write_text(dir / "new", "new");
    kx::testing::write_text(dir / "taken", "old");
    std::error_code ec;
    std::filesystem::create_directories(dir / "folder", ec);

    for (const char* occupied : {"taken", "folder"}) {
        SCOPED_TRACE(occupied);
        const auto moved = move_file_no_replace(dir / "new", dir / occupied);
        ASSERT_TRUE(moved.has_value()) << moved.error();
        EXPECT_FALSE(*moved);
        EXPECT_EQ(read_file(dir / "new").value_or(""), "new");
    }
    EXPECT_EQ(read_file(dir / "taken").value_or(""), "old");

    const auto moved = move_file_no_replace(dir / "new", dir / "free");
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_TRUE(*moved);
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    EXPECT_EQ(read_file(dir / "free").value_or(""), "new");
    EXPECT_FALSE(move_file_no_replace(dir / "absent", dir / "other").has_value());
}

TEST(FileIoTest, ANewFileIsWrittenOnlyWhereNothingOfThatNameIs) {
    kx::testing::TempDir temp("write-new");
    const std::filesystem::path dir = temp.path();
    kx::testing::write_text(dir / "taken", "old");
    kx::testing::write_text(dir / "target", "target");
    std::filesystem::create_directories(dir / "folder");
    std::vector<std::string> occupied = {"taken", "folder"};
    // The link joins the list only where the platform lets the test create it. Its name counts as
    // taken like a file's, and the check on "target" below shows that nothing was written through
    // it.
    if (kx::testing::make_file_link(dir / "link", dir / "target")) {
        occupied.push_back("link");
    }
    for (const std::string& name : occupied) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(write_new_file(dir / name, "new").has_value());
    }
    EXPECT_EQ(read_file(dir / "taken").value_or(""), "old");
    EXPECT_EQ(read_file(dir / "target").value_or(""), "target");
    ASSERT_TRUE(write_new_file(dir / "free", "new").has_value());
    EXPECT_EQ(read_file(dir / "free").value_or(""), "new");
}

// Fault: a writer with rights the folder's owner lacks wrote through a link planted at the
// target's name, at a temporary name or at (or above) the folder itself.
TEST(FileIoTest, ReplacingNoFollowWritesThroughNoLink) {
    namespace fs = std::filesystem;
    kx::testing::TempDir temp("no-follow");
    // What is in place before the write: something at the target's name, a link at the folder or
    // above it, or no folder at all.
    enum class Plant { Nothing, OldFile, FileLinkAtName, FolderLinkAtName, FolderIsLink, ParentIsLink, NoFolder };
    struct Case {
        const char* name;
        Plant plant;
        std::optional<bool> written;  // none: either, by the platform
    };
    const Case cases[] = {
        {"a fresh name", Plant::Nothing, true},
        {"an earlier file, longer than the new one", Plant::OldFile, true},
        {"a file link at the name is replaced", Plant::FileLinkAtName, true},
        // Replaced as a link natively; refused under Windows, where a rename cannot replace one.
        {"a folder link at the name is replaced or refused", Plant::FolderLinkAtName, std::nullopt},
        {"a folder that is a link", Plant::FolderIsLink, false},
        {"a folder below a link", Plant::ParentIsLink, false},
        {"a missing folder is not made", Plant::NoFolder, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A numbered root for each row keeps what one layout leaves behind from affecting the
        // next.
        const fs::path root = temp.path() / std::to_string(n++);
        const fs::path outside = root / "outside";
        const fs::path victim = outside / "victim.txt";
        // Nothing has created the root or "outside" yet, so this step relies on write_text making
        // the parent folders. The later branches need both to exist.
        kx::testing::write_text(victim, "keep");
        fs::path folder = root / "data";
        if (c.plant == Plant::FolderIsLink) {
            ASSERT_TRUE(kx::testing::make_dir_link(folder, outside));
        } else if (c.plant == Plant::ParentIsLink) {
            fs::create_directories(outside / "inner");
            ASSERT_TRUE(kx::testing::make_dir_link(root / "up", outside));
            // "inner" itself is a real folder and only its parent is a link, so checking the last
            // path component alone would not notice it.
            folder = root / "up" / "inner";
        } else if (c.plant != Plant::NoFolder) {
            fs::create_directories(folder);
        }
        if (c.plant == Plant::OldFile) {
            // Writing over the old file in place without shortening it would leave its tail after
            // "{}", which the content check below would catch.
            kx::testing::write_text(folder / "result.json", "an earlier result, longer than the new one");
        } else if (c.plant == Plant::FileLinkAtName) {
            ASSERT_TRUE(kx::testing::make_file_link(folder / "result.json", victim));
        } else if (c.plant == Plant::FolderLinkAtName) {
            ASSERT_TRUE(kx::testing::make_dir_link(folder / "result.json", outside));
        }

        const std::expected<void, std::string> written = write_file_replacing_no_follow(folder, "result.json", "{}");
        if (c.written) {
            // The error text may be read only when the write failed, hence the condition in the
            // message.
            EXPECT_EQ(written.has_value(), *c.written) << (written ? "" : written.error());
        }
        // Outside the folder nothing changed.
        EXPECT_EQ(read_file(victim).value_or(""), "keep");
        std::vector<std::string> outside_names;
        for (const fs::directory_entry& entry : fs::directory_iterator(outside)) {
            outside_names.push_back(path_to_utf8(entry.path().filename()));
        }
        // Directory iteration has no fixed order, and the parent-link row has two names to
        // compare.
        std::sort(outside_names.begin(), outside_names.end());
        EXPECT_EQ(outside_names, (c.plant == Plant::ParentIsLink ? std::vector<std::string>{"inner", "victim.txt"}
                                                                 : std::vector<std::string>{"victim.txt"}));
        if (c.plant == Plant::ParentIsLink) {
            EXPECT_TRUE(fs::is_empty(outside / "inner"));
        }
        if (c.plant == Plant::FolderIsLink || c.plant == Plant::ParentIsLink) {
            // Stops the test before error() is read on a result that has none. The separate folder
            // check has to agree with the refusal.
            ASSERT_FALSE(written);
            EXPECT_NE(written.error().find("数据文件夹是链接或挂载点"), std::string::npos) << written.error();
            EXPECT_FALSE(check_folder_not_linked(folder));
            continue;
        }
        if (c.plant == Plant::NoFolder) {
            EXPECT_FALSE(fs::exists(folder));
            continue;
        }
        EXPECT_TRUE(check_folder_not_linked(folder));
        // Only the target is left in the folder: no temporary file.
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.push_back(path_to_utf8(entry.path().filename()));
        }
        EXPECT_EQ(names, std::vector<std::string>{"result.json"});
        if (written) {
            // symlink_status looks at the name itself. Following it would let a link that points
            // to a regular file pass as a replaced one.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "result.json")));
            EXPECT_EQ(read_file(folder / "result.json").value_or(""), "{}");
        } else {
            // Only the row with a folder link at the name can get here in a passing run, as the
            // others left after the early checks require a successful write. The refused target
            // must still be the link or show up as a folder.
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "result.json")) ||
                        fs::is_directory(fs::symlink_status(folder / "result.json")));
        }
    }
}

TEST(EnvTest, SetReadAndUnset) {
    set_env("KX_TEST_VALUE", "中文 value");
    EXPECT_EQ(get_env("KX_TEST_VALUE").value_or(""), "中文 value");
    // The check that follows accepts a missing variable and an empty one alike; only after
    // unset_env must the variable be truly absent.
    set_env("KX_TEST_VALUE", "");
    // Windows cannot hold an empty variable; either way it must not read as a value.
    EXPECT_EQ(get_env("KX_TEST_VALUE").value_or(""), "");
    unset_env("KX_TEST_VALUE");
    EXPECT_FALSE(get_env("KX_TEST_VALUE").has_value());
    EXPECT_FALSE(current_exe_path().empty());
    EXPECT_TRUE(std::filesystem::is_directory(temp_dir()));
}

TEST(ScopeExitTest, RunsUnlessReleased) {
    int runs = 0;
    {
        // The guard acts when its block closes, so the count is 1 after this block. The second
        // guard is released before its block ends and adds nothing.
        auto guard = scope_exit([&] { ++runs; });
    }
    {
        auto guard = scope_exit([&] { ++runs; });
        guard.release();
    }
    EXPECT_EQ(runs, 1);
}

// Holds two hooks with the same signature, to show that their types still differ, and one declared
// with a name prefix.
struct HookRecord {
    KX_HOOK(plain, int(int));
    KX_HOOK(other, int(int));
    KX_HOOK_IN("record.", nested, void());
};

// A hook whose call was kept as a copy of the hook itself would count as filled though empty.
static_assert(!std::is_copy_constructible_v<decltype(HookRecord::plain)>);
// Both hooks take and return int, yet one cannot be built from the other: the type depends on more
// than the call signature, so a hook cannot be moved into a differently named member by mistake.
static_assert(!std::is_constructible_v<decltype(HookRecord::plain), decltype(HookRecord::other)&&>);

TEST(HookTest, NamesComeFromTheDeclarationAndAKeptCallStaysEmptyWhenTheHookIs) {
    HookRecord r;
    EXPECT_EQ(r.plain.name(), "plain");
    EXPECT_EQ(r.plain.member(), "plain");
    // name() includes the prefix given in the declaration, while member() is the bare member name.
    EXPECT_EQ(r.nested.name(), "record.nested");
    EXPECT_EQ(r.nested.member(), "nested");
    EXPECT_FALSE(r.plain);
    EXPECT_FALSE(r.plain.function());
    r.plain = [](int x) { return x + 1; };
    // function() hands out a separate std::function, so clearing the hook afterwards does not
    // empty it. Taken from an empty hook it is empty too, as checked above, so a caller can test
    // the kept call itself.
    const std::function<int(int)> kept = r.plain.function();
    r.plain = nullptr;
    EXPECT_FALSE(r.plain);
    // Calling an empty std::function throws, so the test stops here if the kept call was lost.
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept(1), 2);
}

}  // namespace
}  // namespace kx::core
