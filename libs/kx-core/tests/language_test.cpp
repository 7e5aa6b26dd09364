/*
 * Checks the language choice, the text lookups and the translation table parser by running tables
 * of inputs and expected results. The lookups depend on the process-wide EnglishUi flag, so tests
 * that write it use the LanguageTest fixture. Their rows run once with the flag on and once with
 * it off, where the input must come back unchanged.
 */
#include "kx/core/language.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kx::language {
namespace {

// Sets the process-wide language for one test and puts the old value back.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = EnglishUi.load(); }
    // Runs even when an assertion fails in the test body, so a failed test does not pass its
    // language on to the next one.
    void TearDown() override { EnglishUi = saved_; }

private:
    bool saved_ = false;
};

// Blanks around the setting and letter case do not count. A blank setting acts like auto and
// follows the system language; an explicit one gives English unless it is a zh form, so "z" and
// "chinese" both give English.
TEST(IsEnglishUiTest, DecidesFromTheSettingAndTheSystemLanguage) {
    // The low 10 bits of a LANGID are its primary language: 0x0404 and 0x0804 both give 0x004,
    // Chinese, while 0x0407 gives 0x007, German.
    constexpr std::uint16_t kChineseTaiwan = 0x0404;
    constexpr std::uint16_t kChinaSimplified = 0x0804;
    constexpr std::uint16_t kEnglishUs = 0x0409;
    constexpr std::uint16_t kGerman = 0x0407;
    const struct {
        std::string_view setting;
        std::uint16_t system;
        bool english;
    } cases[] = {
        {" AUTO ", kChineseTaiwan, false},
        {" AUTO ", kEnglishUs, true},
        {"auto", kChinaSimplified, false},
        {"Auto", kGerman, true},
        {"", kChineseTaiwan, false},
        {"", kEnglishUs, true},
        {"  \t", kChineseTaiwan, false},
        // The system language is not asked for an explicit setting.
        {"ZH-cn", kEnglishUs, false},
        {"zh-CN", kEnglishUs, false},
        {"ZH", kEnglishUs, false},
        {" zh-TW ", kEnglishUs, false},
        {"en-US", kChineseTaiwan, true},
        {"english", kChineseTaiwan, true},
        {"fr", kChineseTaiwan, true},
        {"z", kChineseTaiwan, true},
        {"chinese", kChineseTaiwan, true},
        {"autox", kChineseTaiwan, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " / " + std::to_string(c.system));
        EXPECT_EQ(is_english_ui(c.setting, c.system), c.english);
    }
}

TEST_F(LanguageTest, TrLooksUpWholeTextsOnlyInEnglish) {
    const struct {
        std::string_view chinese;
        std::string_view english;
    } cases[] = {
        {"常规", "General"},
        {"截图设置", "Screenshot"},
        {"粘贴板", "Clipboard"},
        {"格子", "Boxes"},
        {"日期与天气", "Date & Weather"},
        {"NTP 对时", "NTP Sync"},
        {"数据与关于", "Data & About"},
        {"文档/PDF", "Documents / PDF"},
        {"代码/数据库/其他", "Code / Databases / Other"},
        {"全部磁盘（无排除全量扫描）", "All Drives (Unfiltered Full Scan)"},
        // Misses come back as they are: no trimming, no partial match.
        {"不在表中的文字", "不在表中的文字"},
        {" 常规", " 常规"},
        {"常规设置", "常规设置"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chinese));
        // Set again for each row, because the check below leaves the flag off.
        EnglishUi = true;
        EXPECT_EQ(tr(c.chinese), c.english);
        EnglishUi = false;
        EXPECT_EQ(tr(c.chinese), c.chinese);
    }
}

// The table is data edited by hand: a typo there would silently switch every translation off.
TEST(TranslationTableTest, EmbeddedTableParsesWithNoBlankRows) {
    const TranslationTable& table = builtin_translations();
    // Stops here on an empty table, since the loop below would then pass without checking
    // anything.
    ASSERT_FALSE(table.empty());
    for (const auto& [chinese, english] : table) {
        SCOPED_TRACE(chinese);
        EXPECT_FALSE(chinese.empty());
        EXPECT_FALSE(english.empty());
        // A text paired with itself would look the same as a miss, which tr also returns
        // unchanged.
        EXPECT_NE(chinese, english);
    }
}

TEST(TranslationTableTest, ParsesStringObjectsAndRejectsEverythingElse) {
    // The first key comes twice and the later value wins, so three pairs leave two entries. The
    // first value is overwritten, so its escapes are only shown to be accepted, not what they
    // decode to.
    const std::optional<TranslationTable> table = parse_translation_table(
        " {\n \"a\\\"b\" : \"\\u4e2d\\n\\/\" , \"\\ud83d\\ude00\": \"x\", \"a\\\"b\": \"last\" }\r\n");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->size(), 2u);
    EXPECT_EQ(table->at("a\"b"), "last");
    // The surrogate pair D83D DE00 joins into one code point, 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, which is these four bytes in UTF-8.
    EXPECT_EQ(table->at("\xF0\x9F\x98\x80"), "x");
    // The fallback has one entry, so a failed parse would give size 1 and cannot pass for a valid
    // empty object.
    EXPECT_EQ(parse_translation_table("{}").value_or(TranslationTable{{"x", "y"}}).size(), 0u);

    // One error rejects the whole text, with no partial table. Empty text fails too, unlike "{}",
    // and so do half a surrogate pair and a raw line break inside a string.
    const std::string_view bad[] = {
        "",
        "[]",
        "{",
        "{\"a\"}",
        "{\"a\": 1}",
        "{\"a\": \"b\",}",
        "{\"a\": \"b\"} x",
        "{\"a\": \"b\" \"c\": \"d\"}",
        "{\"a\": \"b",
        "{\"a\": \"\\x\"}",
        "{\"a\": \"\\u12\"}",
        "{\"a\": \"\\ud83d\"}",
        "{\"a\": \"\\ude00\"}",
        "{\"a\": \"line\nbreak\"}",
        "{'a': 'b'}",
    };
    for (const std::string_view text : bad) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(parse_translation_table(text).has_value());
    }
}

// Outer blanks are dropped before the name is matched, and stay dropped when nothing matches. A
// name that starts with 最近 and a blank and ends in 天 keeps its second word: "最近  14  天" becomes
// "Recent 14 Days". Without the blank, "最近7天" stays as it is.
TEST_F(LanguageTest, EnglishBoxNameRewritesBuiltInNames) {
    const struct {
        std::string_view name;
        std::string_view english;
    } cases[] = {
        // A box saved without a name showed the Chinese default in the English UI.
        {"格子", "Box"},
        {"常用文件", "Pinned Files"},
        {"文件夹", "Folders"},
        {"压缩包", "Archives"},
        {"桌面", "Desktop"},
        {"系统", "System"},
        {"程序", "Programs"},
        {" 文档 ", "Documents"},
        {"图片", "Images"},
        {"其他", "Other"},
        {"最近 7 天", "Recent 7 Days"},
        {"  最近 30 天\t", "Recent 30 Days"},
        {"最近  14  天", "Recent 14 Days"},
        {"最近 3 天 天", "Recent 3 Days"},
        {"最近 天", "Recent 天 Days"},
        {"最近7天", "最近7天"},
        {"最近 7 天以内", "最近 7 天以内"},
        {"  我的工作 ", "我的工作"},
        {"文档 ", "Documents"},
        {"文档备份", "文档备份"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EnglishUi = true;
        EXPECT_EQ(english_box_name(c.name), c.english);
        EnglishUi = false;
        // With English off not even the blanks are trimmed: " 文档 " comes back with both.
        EXPECT_EQ(english_box_name(c.name), c.name);
    }
}

// Unlike tr, this replaces known pieces inside a longer text and lets the rest through, such as
// counts, host names and drive letters: "已索引 5 项" becomes "Indexed 5 items".
TEST_F(LanguageTest, EnglishStatusTextReplacesInOrder) {
    const struct {
        std::string_view chinese;
        std::string_view english;
    } cases[] = {
        {"成功 3 张，失败 1 张", "OK 3, Failed 1"},
        {"已索引 120 项（缓存）", "Indexed 120 items (cached)"},
        {"已索引 5 项", "Indexed 5 items"},
        {"所有 NTP 服务器均无响应", "All NTP servers timed out"},
        {"已校准 ntp.example 延迟 12 ms 校准后残差 3 ms", "Synced ntp.example RTT 12 ms Residual 3 ms"},
        {"仅测偏差 +5 ms", "Offset +5 ms"},
        {"本地磁盘 (C:) · 可移动/外接磁盘 (E:)", "Local Disk (C:) · Removable Disk (E:)"},
        {"等待索引…", "Waiting to index…"},
        {"正在建立全盘快速索引…", "Building fast disk index…"},
        // Every occurrence, not just the first.
        {"延迟 延迟", "RTT RTT"},
        {"无关文字", "无关文字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chinese));
        EnglishUi = true;
        EXPECT_EQ(english_status_text(c.chinese), c.english);
        EnglishUi = false;
        EXPECT_EQ(english_status_text(c.chinese), c.chinese);
    }
}

}  // namespace
}  // namespace kx::language
