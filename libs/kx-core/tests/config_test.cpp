/*
 * Checks, without touching any file, how an AppConfig is read from JSON text and written back. The
 * tests feed literal texts to the parser, or pass a configuration through `written` and parse the
 * result, then compare whole objects, error prefixes or exact bytes. Expectations for parsed
 * objects leave out two members that live only in memory, save_path and reflow_pending. A fuzz
 * loop with a fixed seed repeats the round trip on damaged texts, and a last test covers the
 * Base64 helpers on their own.
 */
#include "kx/core/config/app_config.h"

#include <gtest/gtest.h>

#include "kx/core/config/base64.h"

#include <random>
#include <string>
#include <string_view>

namespace {

using kx::config::AppConfig;
using kx::config::parse_app_config;
using kx::config::write_config_json;

std::string written(const AppConfig& config) {
    std::string out;
    write_config_json(config, out);
    return out;
}

// A fresh configuration as the reader hands it back: nothing of the never-stored members.
AppConfig fresh_as_read() {
    AppConfig config = AppConfig::make_default();
    config.save_path.clear();
    config.reflow_pending = false;
    return config;
}

// One bad value anywhere rejects the whole text; there is no partial result. Wrong types are not
// coerced: 30.0 and "30" both fail for an i32, and 2147483648 is one past its largest value. An
// explicit null also fails for the sections, map and list tried here, although leaving a key out
// is accepted.
TEST(ConfigTest, UnreadableTextsFailTheWholeRead) {
    struct Case {
        std::string_view text;
        // Compared as a prefix, so a case may leave out the position that follows the message.
        std::string_view error_begins;
    };
    // The last case is a positional array: its first 27 elements fill the root members in
    // declaration order, and the 28th, the final 1, is what fails.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"general": {}, "general": {}})", "duplicate field `general`"},
        {R"({"ntp":null})", "invalid type: null, expected struct NtpCfg"},
        {"null", "invalid type: null, expected struct AppConfig"},
        {R"({"version": 30.0})", "invalid type: floating point `30.0`, expected i32"},
        {R"({"version": "30"})", "invalid type: string \"30\", expected i32"},
        {R"({"version": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"pinned": null})", "invalid type: null, expected a map"},
        {R"({"boxes": null})", "invalid type: null, expected a sequence"},
        {R"({"first_run": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"notes": {"default_color": 5}})", "invalid type: integer `5`, expected a string"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n\n}", "trailing characters at line 3 column 1"},
        {"[30, false, true, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, [], "
         "{}, {}, 1]",
         "trailing characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = parse_app_config(c.text);
        // Stops the test here, because error() may not be called on a result that holds a value.
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with(c.error_begins)) << result.error();
    }
}

TEST(ConfigTest, MissingKeysTakeTheirAbsentValues) {
    struct Case {
        std::string_view text;
        int32_t version;
        bool first_run;
        bool overlay_enabled;
    };
    const Case cases[] = {
        {"{}", 11, true, true},
        {" \t\r\n{ }\n", 11, true, true},
        {"[30,false,true]", 30, false, true},
        {"[]", 11, true, true},
        {R"({"Version": 30})", 11, true, true},
        {R"({"vers\u0069on": 12})", 12, true, true},
        {R"({"overlay_enabled": false, "version": 12})", 12, true, false},
        {R"({"theme": "dark", "first_run": false})", 11, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = parse_app_config(c.text);
        ASSERT_TRUE(result.has_value()) << result.error();
        // Starting from the defaults means that every member not overwritten below must read as
        // its default when absent.
        AppConfig expected = fresh_as_read();
        expected.version = c.version;
        expected.first_run = c.first_run;
        expected.overlay_enabled = c.overlay_enabled;
        EXPECT_EQ(*result, expected);
    }
}

TEST(ConfigTest, UnknownRootKeyIsGoneAfterTheNextWrite) {
    const auto result = parse_app_config(R"({"theme": "dark", "version": 30, "extra": [1, {"a": null}]})");
    ASSERT_TRUE(result.has_value()) << result.error();
    const std::string text = written(*result);
    // The line break and two spaces tie the search to a root key; a deeper "theme" would be
    // indented further and not match.
    EXPECT_EQ(text.find("\n  \"theme\""), std::string::npos);
    EXPECT_EQ(text.find("\"extra\""), std::string::npos);
}

TEST(ConfigTest, NestingLimitHoldsInsideSkippedKeys) {
    // The root is level 1, so an unknown key may hold 126 more levels.
    auto with_depth = [](int levels) {
        // The root object supplies one level and the brackets the other levels - 1, so 127 gives
        // 126 brackets and passes, while 128 gives 127 and fails. levels must be at least 1, or
        // the cast would wrap to a huge count.
        return "{\"x\": " + std::string(static_cast<size_t>(levels - 1), '[') +
               std::string(static_cast<size_t>(levels - 1), ']') + "}";
    };
    EXPECT_TRUE(parse_app_config(with_depth(127)).has_value());
    const auto too_deep = parse_app_config(with_depth(128));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_TRUE(too_deep.error().starts_with("recursion limit exceeded")) << too_deep.error();
}

TEST(ConfigTest, FreshConfigurationWritesThePrettyForm) {
    const AppConfig fresh = AppConfig::make_default();
    EXPECT_EQ(fresh.version, 30);
    EXPECT_FALSE(fresh.first_run);
    EXPECT_TRUE(fresh.overlay_enabled);
    EXPECT_FALSE(fresh.reflow_pending);
    EXPECT_EQ(fresh.notes.default_color, "#FFF3B0");

    const std::string text = written(fresh);
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 30,\n  \"first_run\": false,")) << text;
    EXPECT_TRUE(text.ends_with("\"layout_profiles\": {}\n}")) << text;
    EXPECT_NE(text.find("\n  \"pinned\": {},\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"notes\": {\n    \"visible\": true,\n    \"default_color\": \"#FFF3B0\""),
              std::string::npos)
        << text;
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));

    // Root keys come in declaration order.
    const std::string_view keys[] = {
        "version", "first_run", "overlay_enabled", "general",   "appearance",   "rules",          "search",
        "ntp",     "wallpaper", "weather",         "datetime",  "todos",        "monitor",        "notes",
        "webdav",  "hotkeys",   "screenshot",      "clipboard", "auto_clicker", "quick_actions",  "translate",
        "proxy",   "shutdown",  "merged",          "boxes",     "pinned",       "layout_profiles"};
    // Each search resumes just after the previous match, so a key written out of order is not
    // found even though it is in the text.
    size_t at = 0;
    for (const std::string_view key : keys) {
        SCOPED_TRACE(key);
        const size_t found = text.find("\n  \"" + std::string(key) + "\": ", at);
        ASSERT_NE(found, std::string::npos);
        at = found + 1;
    }
    EXPECT_EQ(text.find("save_path"), std::string::npos);
    EXPECT_EQ(text.find("reflow_pending"), std::string::npos);
}

TEST(ConfigTest, NotesSectionWithoutTheKeyTakesTheDefaultColour) {
    const auto result = parse_app_config(R"({"notes": {}})");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->notes.default_color, "#FFF3B0");
    // A section can also be an array: the first element is visible, the second default_color, and
    // the members after them may be missing.
    EXPECT_EQ(parse_app_config(R"({"notes": [true, "#000000"]})").value().notes.default_color, "#000000");
}

TEST(ConfigTest, WriteReadWriteIsByteIdentical) {
    AppConfig config = AppConfig::make_default();
    config.version = 29;
    config.first_run = true;
    config.overlay_enabled = false;
    // Non-ASCII text, quotes, a backslash and a tab put the string escaping through both
    // directions.
    config.notes.default_color = "中文 \"quoted\" \\ \t";
    config.pinned = {{"C:\\Users\\me\\Desktop\\a.lnk", "programs"}, {"D:\\x", "other"}};
    config.layout_profiles["1920x1080@96"] = {};
    // Given values that differ from what the reader returns, so the comparison below shows that
    // neither member travels through the text.
    config.save_path = "somewhere.json";
    config.reflow_pending = true;

    const std::string first = written(config);
    const auto back = parse_app_config(first);
    ASSERT_TRUE(back.has_value()) << back.error();
    AppConfig expected = config;
    expected.save_path.clear();
    expected.reflow_pending = false;
    EXPECT_EQ(*back, expected);
    EXPECT_EQ(written(*back), first);
}

TEST(ConfigTest, CloneCopiesEveryMemberIncludingTheUnstoredOnes) {
    AppConfig config = AppConfig::make_default();
    config.save_path = "a/b.json";
    config.reflow_pending = true;
    config.pinned["x"] = "y";
    AppConfig copy = config.clone();
    EXPECT_EQ(copy, config);
    // Changing the source after the clone shows that the copy has its own map: it still holds "y".
    config.pinned["x"] = "z";
    EXPECT_EQ(copy.pinned.at("x"), "y");
}

// Mutated variants of a real configuration must neither crash nor hang, and whatever reads
// must write a text that reads back to the same bytes.
TEST(ConfigTest, MutatedConfigurationsNeverCrashAndRoundTripWhenTheyRead) {
    AppConfig config = AppConfig::make_default();
    config.pinned = {{"C:\\Users\\me\\Desktop\\a.lnk", "programs"}};
    config.layout_profiles["key"] = {};
    const std::string seed = written(config);
    // Fragments chosen to upset a parser: stray structure, a number too large for a double, one
    // past the i32 range, a byte that is invalid in UTF-8, a cut-off escape and a lone surrogate.
    const std::string_view alphabet[] = {"{",   "}",       "[",     "]",  ",",    ":",          "\"",
                                         "\\",  "null",    "1e400", "-0", "1.5",  "2147483648", "\xff",
                                         "\\u", "\\ud800", " ",     "\n", "true", "[[[["};
    // The fixed seed, with plain remainders instead of library distributions, gives the same
    // mutations on each run, so a failure can be repeated.
    std::mt19937 random(3);
    int readable = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(random() % 4);
        // An erase or a cut at 0 can empty the text, and the remainder by its size below would
        // then divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            switch (random() % 4) {
                case 0:
                    text[at] = static_cast<char>(random() % 256);
                    break;
                case 1:
                    // Removes one to eight bytes; erase stops at the end of the text when fewer
                    // are left.
                    text.erase(at, 1 + random() % 8);
                    break;
                case 2:
                    text.insert(at, alphabet[random() % std::size(alphabet)]);
                    break;
                default:
                    text.resize(at);
                    break;
            }
        }
        const auto result = parse_app_config(text);
        if (!result) {
            // Every rejection has to name a position, whatever the damage was.
            EXPECT_NE(result.error().find(" at line "), std::string::npos) << result.error();
            continue;
        }
        ++readable;
        const std::string again = written(*result);
        const auto reread = parse_app_config(again);
        ASSERT_TRUE(reread.has_value()) << reread.error() << "\n" << again;
        // Compared with the first rewrite and not with the mutated text, which may have other
        // spacing or unknown keys that writing drops.
        ASSERT_EQ(written(*reread), again);
    }
    // Without this the test would pass even if the parser rejected every mutation.
    EXPECT_GT(readable, 0);
}

// The test vectors of RFC 4648, section 10, both ways.
TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
    // Lengths 0 to 6 cover each padding case twice: one leftover byte gives "==", two give "=",
    // none gives no padding. For "f", 0x66 splits into 011001 and 100000, that is 25 and 32, hence
    // "Zg==".
    const struct {
        std::string_view bytes;
        std::string_view text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(kx::config::base64_encode(c.bytes), c.text);
        // Empty text must decode to a present, empty string, not to an empty optional.
        EXPECT_EQ(kx::config::base64_decode(c.text), std::optional<std::string>(c.bytes));
    }
}

}  // namespace
