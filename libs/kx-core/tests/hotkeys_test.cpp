/*
 * Checks how hotkey text becomes modifier bits and a key code, and how those turn back into text.
 * The parsing tests compare kind, code and message for valid and broken input, and the format
 * tests pin one canonical spelling. A round trip then joins both directions over every named key,
 * so a name added to only one side shows up there. The equality tests build on the same parsing
 * rules.
 */
#include "kx/core/hotkeys.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kx::hotkeys {
namespace {

// Shared by the empty cases: input that holds nothing but white space, the full-width space
// included, counts as not set.
constexpr std::string_view kNotSet = "未设置快捷键";
constexpr std::string_view kNeedsModifier = "全局快捷键至少需要一个修饰键（Ctrl / Alt / Shift / Win）";

TEST(HotkeyParseTest, ParsesTextsAndReportsTheFirstError) {
    // Texts are split at "+" or the full-width "＋", and white space inside a part is dropped, so
    // "hy per" is reported as "hyper". Repeated modifiers set the same bit: "windows", "meta" and
    // "Win" together give one kModWin. An empty part counts as a missing key, and so does a
    // modifier in the last place. Full-width letters are not converted, unlike the plus sign.
    const struct {
        std::string_view text;
        HotkeyKind kind;
        std::uint32_t modifiers;
        std::uint32_t vk;
        std::string_view message;
    } cases[] = {
        {" ctrl ＋ alt ＋ d ", HotkeyKind::Valid, kModControl | kModAlt, 68, ""},
        {"Ctrl+Alt+D", HotkeyKind::Valid, kModControl | kModAlt, 68, ""},
        {"CTL+SHIFT+f12", HotkeyKind::Valid, kModControl | kModShift, 123, ""},
        {"control+windows+meta+Win+x", HotkeyKind::Valid, kModControl | kModWin, 88, ""},
        {"Ctrl+Ctrl+1", HotkeyKind::Valid, kModControl, 49, ""},
        {"Alt+空格", HotkeyKind::Valid, kModAlt, 32, ""},
        {"Ctrl+回车", HotkeyKind::Valid, kModControl, 13, ""},
        {"Ctrl+-", HotkeyKind::Valid, kModControl, 189, ""},
        {"Ctrl+减号", HotkeyKind::Valid, kModControl, 189, ""},
        {"Ctrl\u3000+\u3000Q", HotkeyKind::Valid, kModControl, 81, ""},
        {"", HotkeyKind::Empty, 0, 0, kNotSet},
        {"\u3000", HotkeyKind::Empty, 0, 0, kNotSet},
        {"  \t ", HotkeyKind::Empty, 0, 0, kNotSet},
        {"Ctrl+", HotkeyKind::MissingKey, 0, 0, "快捷键「Ctrl+」缺少主键"},
        {"Ctrl+Shift", HotkeyKind::MissingKey, 0, 0, "快捷键「Ctrl+Shift」缺少主键"},
        {"Ctrl++", HotkeyKind::MissingKey, 0, 0, "快捷键「Ctrl++」缺少主键"},
        {"Ctrl++A", HotkeyKind::MissingKey, 0, 0, "快捷键「Ctrl++A」缺少主键"},
        {"+A", HotkeyKind::MissingKey, 0, 0, "快捷键「+A」缺少主键"},
        {"Win", HotkeyKind::MissingKey, 0, 0, "快捷键「Win」缺少主键"},
        {" Ctrl ＋ ", HotkeyKind::MissingKey, 0, 0, "快捷键「Ctrl ＋」缺少主键"},
        {"Hyper+A", HotkeyKind::UnknownModifier, 0, 0, "无法识别的修饰键「Hyper」"},
        {"ctrl+hy per+A", HotkeyKind::UnknownModifier, 0, 0, "无法识别的修饰键「hyper」"},
        // The first error wins: the unknown modifier comes before the empty part.
        {"Hyper++A", HotkeyKind::UnknownModifier, 0, 0, "无法识别的修饰键「Hyper」"},
        {"A+Ctrl", HotkeyKind::UnknownModifier, 0, 0, "无法识别的修饰键「A」"},
        {"Ctrl+Foo", HotkeyKind::MissingKey, 0, 0, "无法识别的按键「Foo」"},
        {"Ctrl+F25", HotkeyKind::MissingKey, 0, 0, "无法识别的按键「F25」"},
        {"Ctrl+F0", HotkeyKind::MissingKey, 0, 0, "无法识别的按键「F0」"},
        {"Ctrl+Fx", HotkeyKind::MissingKey, 0, 0, "无法识别的按键「Fx」"},
        {"Ctrl+VK_5B", HotkeyKind::MissingKey, 0, 0, "无法识别的按键「VK_5B」"},
        {"Ctrl+Ａ", HotkeyKind::MissingKey, 0, 0, "无法识别的按键「Ａ」"},
        {"F5", HotkeyKind::NoModifier, 0, 116, kNeedsModifier},
        {"A", HotkeyKind::NoModifier, 0, 65, kNeedsModifier},
        {"-", HotkeyKind::NoModifier, 0, 189, kNeedsModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const HotkeyCheck check = parse_hotkey(c.text);
        // An unknown main key such as "Foo" shares the kind MissingKey with an absent one, so only
        // the message tells the two apart.
        EXPECT_EQ(check.kind, c.kind);
        EXPECT_EQ(check.modifiers, c.modifiers);
        // Most errors leave the code at 0, but NoModifier keeps the key that was read: "F5" still
        // gives 116. That is what distinguishes a good key lacking a modifier from unreadable
        // text.
        EXPECT_EQ(check.vk, c.vk);
        EXPECT_EQ(check.message, c.message);
        EXPECT_EQ(check.valid(), c.kind == HotkeyKind::Valid);
    }
}

TEST(HotkeyParseTest, AllowsALoneFunctionKeyOnlyWhenAsked) {
    // Only F1 to F24 may stand alone. "A" and "Esc" are still refused for lack of a modifier,
    // "F25" is not a key at all, and a combination such as "Ctrl+F5" stays valid.
    const struct {
        std::string_view text;
        HotkeyKind kind;
        std::uint32_t vk;
    } cases[] = {
        {"F5", HotkeyKind::Valid, 116},      {"f1", HotkeyKind::Valid, 112},    {" F24 ", HotkeyKind::Valid, 135},
        {"Ctrl+F5", HotkeyKind::Valid, 116}, {"A", HotkeyKind::NoModifier, 65}, {"Esc", HotkeyKind::NoModifier, 27},
        {"F25", HotkeyKind::MissingKey, 0},  {"", HotkeyKind::Empty, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const HotkeyCheck check = parse_hotkey_allow_fkey(c.text);
        EXPECT_EQ(check.kind, c.kind);
        EXPECT_EQ(check.vk, c.vk);
        EXPECT_EQ(check.message.empty(), c.kind == HotkeyKind::Valid);
    }
    // A lone function key is valid with no modifier bits, so callers of this variant cannot take
    // zero modifiers as a sign of failure.
    EXPECT_EQ(parse_hotkey_allow_fkey("F5").modifiers, 0u);
    EXPECT_EQ(parse_hotkey_allow_fkey("A").message, kNeedsModifier);
}

TEST(HotkeyKeyNameTest, AcceptsEveryNameInAnyCase) {
    // A lone "f" is the letter (70), while "F" with a number from 1 to 24 is 111 plus that number,
    // so "f24" gives 135. "F+5" must fail even though a lenient number reader might take the sign.
    // "+" separates parts, so that key is reachable only as "Plus". The name is not trimmed here,
    // hence "Return " fails.
    const struct {
        std::string_view name;
        std::optional<std::uint32_t> vk;
    } cases[] = {
        {"a", 65},
        {"Z", 90},
        {"0", 48},
        {"9", 57},
        {"F1", 112},
        {"f24", 135},
        {"TAB", 9},
        {"esc", 27},
        {"Escape", 27},
        {"ins", 45},
        {"Insert", 45},
        {"del", 46},
        {"Delete", 46},
        {"End", 35},
        {"Home", 36},
        {"PgUp", 33},
        {"PageUp", 33},
        {"PgDn", 34},
        {"PageDown", 34},
        {"Space", 32},
        {"空格", 32},
        {"Enter", 13},
        {"Return", 13},
        {"回车", 13},
        {"Left", 37},
        {"Up", 38},
        {"Right", 39},
        {"Down", 40},
        {"BackSpace", 8},
        {"Semicolon", 186},
        {"Plus", 187},
        {"Comma", 188},
        {"-", 189},
        {"Minus", 189},
        {"OemMinus", 189},
        {"减号", 189},
        {"Period", 190},
        {"Slash", 191},
        {"Grave", 192},
        {"LeftBracket", 219},
        {"Backslash", 220},
        {"RightBracket", 221},
        {"Quote", 222},
        {"", std::nullopt},
        {"f", 70},
        {"F0", std::nullopt},
        {"F25", std::nullopt},
        {"F100", std::nullopt},
        {"Fx", std::nullopt},
        {"F+5", std::nullopt},
        {"+", std::nullopt},
        {";", std::nullopt},
        {"=", std::nullopt},
        {"Ctrl", std::nullopt},
        {"VK_41", std::nullopt},
        {"Return ", std::nullopt},
        {"ａ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(parse_key_name(c.name), c.vk);
    }
}

TEST(HotkeyFormatTest, FormatsModifiersInFixedOrder) {
    // Output order is Ctrl, Alt, Shift, Win, whatever the input text was. A code without a name
    // becomes "VK_" and at least two upper-case hex digits: 12 is "VK_0C", and 0x1A2 keeps all
    // three digits.
    const struct {
        std::uint32_t modifiers;
        std::uint32_t vk;
        std::string_view text;
    } cases[] = {
        {kModControl | kModAlt | kModShift | kModWin, 91, "Ctrl+Alt+Shift+Win+VK_5B"},
        {kModControl | kModAlt, 68, "Ctrl+Alt+D"},
        {kModWin | kModShift, 83, "Shift+Win+S"},
        {kModAlt, 116, "Alt+F5"},
        {0, 13, "Enter"},
        {0, 12, "VK_0C"},
        {0, 255, "VK_FF"},
        {0, 0, "VK_00"},
        {0, 0x1A2, "VK_1A2"},
        {kModControl, 189, "Ctrl+-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(format_hotkey(c.modifiers, c.vk), c.text);
    }
}

// Every key with a display name must read back to the same key, with every modifier set.
TEST(HotkeyFormatTest, EveryNamedKeyFormatsAndParsesBack) {
    // Named keys are found by elimination: whatever does not format as "VK_" has a name. A new
    // name therefore joins the round trip by itself, but the total of 86 below has to be raised
    // with it.
    std::vector<std::uint32_t> named;
    for (std::uint32_t vk = 0; vk < 256; ++vk) {
        if (!format_key_name(vk).starts_with("VK_")) {
            named.push_back(vk);
        }
    }
    // Letters, digits, F1-F24, and the 26 other names.
    EXPECT_EQ(named.size(), 26u + 10u + 24u + 26u);
    for (const std::uint32_t vk : named) {
        SCOPED_TRACE(format_key_name(vk));
        EXPECT_EQ(parse_key_name(format_key_name(vk)), vk);
        // The values 1 to 15 are all the non-empty sets of the four modifier bits. Zero is left
        // out because parse_hotkey refuses a key without a modifier.
        for (std::uint32_t modifiers = 1; modifiers < 16; ++modifiers) {
            const HotkeyCheck check = parse_hotkey(format_hotkey(modifiers, vk));
            ASSERT_TRUE(check.valid()) << format_hotkey(modifiers, vk) << ": " << check.message;
            EXPECT_EQ(check.modifiers, modifiers);
            EXPECT_EQ(check.vk, vk);
        }
    }
    // Key 91 has no name and formats as "Ctrl+VK_5B", which the parser rejects, so the fallback
    // spelling is for display and must not be stored as a setting.
    EXPECT_FALSE(parse_hotkey(format_hotkey(kModControl, 91)).valid());
}

TEST(HotkeyEqualTest, ComparesParsedCombinations) {
    // Two texts are equal when both parse as valid and give the same bits and key. Invalid text is
    // not even equal to itself, so two unset hotkeys do not count as a conflict; a bare "F5" falls
    // under this too, for want of a modifier.
    const struct {
        std::string_view a;
        std::string_view b;
        bool equal;
    } cases[] = {
        {"Win+Shift+S", "shift+win+s", true},
        {"Ctrl+Alt+D", " ctrl ＋ alt ＋ d ", true},
        {"Ctrl+Enter", "Control+回车", true},
        {"Ctrl+Ctrl+A", "Ctrl+A", true},
        {"Ctrl+A", "Alt+A", false},
        {"Ctrl+A", "Ctrl+B", false},
        {"F5", "F5", false},
        {"", "", false},
        {"Ctrl+Foo", "Ctrl+Foo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
        EXPECT_EQ(hotkeys_equal(c.a, c.b), c.equal);
        // Swapping the arguments must not change the answer.
        EXPECT_EQ(hotkeys_equal(c.b, c.a), c.equal);
    }
}

}  // namespace
}  // namespace kx::hotkeys
