/*
 * Checks how the hotkeys, screenshot and clipboard sections are written to JSON, read back and
 * turned into hotkey registrations. Reading goes through the parser of the whole config, so each
 * section is tested as part of an AppConfig, and one wrong value makes the whole read fail. Most
 * tests are tables whose rows hold a JSON text or a small change, compared with a default config
 * that got the same change. The last test works on configs in memory and looks at which
 * registrations come out, in what order and with which grammar.
 */
#include "kx/core/config/tools.h"

#include "config_section_support.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using kx::config::AppConfig;
using kx::config::ClipboardCfg;
using kx::config::HotkeyGrammar;
using kx::config::HotkeyRegistration;
using kx::config::HotkeysCfg;
using kx::config::ScreenshotCfg;
using kx::config::testing::compact;
using kx::config::testing::expect_read_error;
using kx::config::testing::expect_round_trip;
using kx::config::testing::parse_with;

TEST(ToolsCfgTest, FreshSectionsWriteEveryKeyInTableOrder) {
    // The key order matters beyond looks: a section may also be given as an array, whose values
    // fill the keys in this order. That is why `["Ctrl+Space"]` sets `search` in the next test.
    EXPECT_EQ(compact(HotkeysCfg::make_default()),
              R"({"search":"Ctrl+Alt+-","toggle":"Ctrl+Alt+H","organize":"Ctrl+Alt+R","new_box":"Ctrl+Alt+N",)"
              R"("new_note":"Ctrl+Alt+M"})");
    EXPECT_EQ(compact(ScreenshotCfg::make_default()),
              R"({"enabled":true,"hotkey":"Alt+Z","save_dir":"","file_name":"截图_{yyyy}{MM}{dd}_{HH}{mm}{ss}",)"
              R"("format":"png","jpg_quality":92,"auto_save":true,"copy_to_clipboard":true,"include_cursor":false,)"
              R"("annot_color":"#E53935","annot_width":7,"mosaic_block":12,"ocr_success_tip":true,)"
              R"("fullscreen_hotkey":"Ctrl+Alt+X","window_hotkey":"Ctrl+Alt+Z"})");
    EXPECT_EQ(compact(ClipboardCfg{}),
              R"({"enabled":true,"max_items":10,"hold_ctrl_paste":true,"slot_hotkeys":["Ctrl+1","Ctrl+2","Ctrl+3",)"
              R"("Ctrl+4","Ctrl+5","Ctrl+6","Ctrl+7","Ctrl+8","Ctrl+9","Ctrl+0"]})");
    // Counts the keys on their own, so adding or dropping a screenshot field means updating this
    // number as well as the text above.
    EXPECT_EQ(kx::config::testing::written_keys(ScreenshotCfg::make_default()).size(), 15u);
}

TEST(ToolsCfgTest, MissingKeysTakeTheirDefaults) {
    // The three texts cover an absent section, an empty object and an empty array. For these
    // sections all three give the same defaults, so an array may stop before its last value.
    for (const std::string_view text : {R"({})", R"({"hotkeys": {}, "screenshot": {}, "clipboard": {}})",
                                        R"({"hotkeys": [], "screenshot": [], "clipboard": []})"}) {
        SCOPED_TRACE(text);
        const auto config = kx::config::parse_app_config(text);
        ASSERT_TRUE(config.has_value()) << config.error();
        EXPECT_EQ(config->hotkeys, HotkeysCfg::make_default());
        EXPECT_EQ(config->screenshot, ScreenshotCfg::make_default());
        EXPECT_EQ(config->clipboard, ClipboardCfg{});
    }

    // A row names a section, its JSON and the edit that turns a default config into the expected
    // one. The lambdas capture nothing, which is what lets them convert to plain function
    // pointers.
    struct Case {
        std::string_view key;
        std::string_view text;
        void (*change)(AppConfig&);
    };
    // Keys match by exact case, so `Search` is an unknown key that is ignored and leaves `search`
    // at its default. Values are stored as given: 500 stays 500 and `WEBP` keeps its capitals. An
    // empty `slot_hotkeys` stays empty instead of getting the ten default slots, and twelve
    // entries are all kept, although registration uses at most ten.
    const Case cases[] = {
        {"hotkeys", R"(["Ctrl+Space"])", [](AppConfig& c) { c.hotkeys.search = "Ctrl+Space"; }},
        {"hotkeys", R"({"Search": "Ctrl+Q"})", [](AppConfig&) {}},
        {"screenshot", R"({"jpg_quality": 500, "format": "WEBP"})",
         [](AppConfig& c) {
             c.screenshot.jpg_quality = 500;
             c.screenshot.format = "WEBP";
         }},
        {"clipboard", R"({"slot_hotkeys": []})", [](AppConfig& c) { c.clipboard.slot_hotkeys.clear(); }},
        {"clipboard", R"({"enabled": false})", [](AppConfig& c) { c.clipboard.enabled = false; }},
        {"clipboard", R"({"slot_hotkeys": ["1","2","3","4","5","6","7","8","9","10","11","12"]})",
         [](AppConfig& c) {
             c.clipboard.slot_hotkeys = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto config = parse_with(c.key, c.text);
        ASSERT_TRUE(config.has_value()) << config.error();
        // Comparing whole configs also catches a section that disturbs another one. The
        // dereference relies on `{}` parsing, which the first loop has already asserted.
        AppConfig expected = *kx::config::parse_app_config("{}");
        c.change(expected);
        EXPECT_EQ(*config, expected);
    }
}

TEST(ToolsCfgTest, WrongValuesFailTheWholeFile) {
    struct Case {
        std::string_view key;
        std::string_view text;
        std::string_view error_begins;
    };
    // Type rules are strict: 92.0 is refused for an integer key although it has no fraction, and
    // null is not a string. The array rows hold one value too many, six for the five hotkeys and
    // five for the four clipboard keys. -2147483649 is one below the smallest 32-bit integer, so
    // it has the right type but fails as a value.
    const Case cases[] = {
        {"screenshot", "null", "invalid type: null, expected struct ScreenshotCfg"},
        {"hotkeys", "true", "invalid type: boolean `true`, expected struct HotkeysCfg"},
        {"clipboard", "null", "invalid type: null, expected struct ClipboardCfg"},
        {"screenshot", R"({"jpg_quality": 92.0})", "invalid type: floating point `92.0`, expected i32"},
        {"screenshot", R"({"annot_width": 1e1})", "invalid type: floating point"},
        {"hotkeys", R"({"search": null})", "invalid type: null, expected a string"},
        {"hotkeys", R"(["a","b","c","d","e","f"])", "trailing characters"},
        {"hotkeys", R"({"toggle": "x", "toggle": "y"})", "duplicate field `toggle`"},
        {"clipboard", R"({"slot_hotkeys": ["Ctrl+1", null]})", "invalid type: null, expected a string"},
        {"clipboard", R"({"max_items": -2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {"clipboard", R"([true, 10, true, [], 0])", "trailing characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_read_error(parse_with(c.key, c.text), c.error_begins);
    }
}

TEST(ToolsCfgTest, ChangedSectionsReadBackEqual) {
    ScreenshotCfg screenshot;
    // The value holds one backslash and non-ASCII characters, so the round trip also covers JSON
    // escaping and UTF-8 text.
    screenshot.save_dir = "D:\\截图";
    screenshot.format = "jpg";
    screenshot.jpg_quality = 1;
    expect_round_trip(screenshot);

    ClipboardCfg clipboard;
    clipboard.slot_hotkeys.push_back("Alt+1");  // an eleventh entry is written too
    expect_round_trip(clipboard);
}

// Reduces registrations to their ids in the order given, so that one comparison checks both which
// hotkeys are present and how they are sorted.
std::vector<int32_t> ids(const std::vector<HotkeyRegistration>& registrations) {
    std::vector<int32_t> out;
    for (const HotkeyRegistration& r : registrations) {
        out.push_back(r.id);
    }
    return out;
}

TEST(ToolsCfgTest, HotkeysRegisterInTheirOrderWhileTheirSwitchIsOn) {
    const AppConfig fresh = AppConfig::make_default();
    const std::vector<HotkeyRegistration> all = kx::config::hotkey_registrations(fresh);
    // The order is not numeric: 5 comes before 4, and 9 and 10 follow the clipboard slots. Slot n,
    // counted from 0, has id 100 + n. That makes 11 fixed ids, 10 slots and 2 more, 23 in all.
    EXPECT_EQ(ids(all), (std::vector<int32_t>{1,   2,   3,   5,   4,   6,   7,   8,   11,  12, 13, 100,
                                              101, 102, 103, 104, 105, 106, 107, 108, 109, 9,  10}));
    // Stops the test here on a wrong size, because the lines below index up to 22 without a check.
    ASSERT_EQ(all.size(), 23u);
    EXPECT_EQ(all[0].text, "Ctrl+Alt+H");
    EXPECT_EQ(all[3].text, "Ctrl+Alt+N");
    EXPECT_EQ(all[4].text, "Ctrl+Alt+-");
    EXPECT_EQ(all[5].text, "Alt+Z");
    EXPECT_EQ(all[8].text, "Ctrl+Alt+F12");
    EXPECT_EQ(all[10].text, "Alt+T");
    // Index 11 is the first slot, id 100, and index 20 is the tenth, id 109. The two function key
    // entries come right after them.
    EXPECT_EQ(all[11].text, "Ctrl+1");
    EXPECT_EQ(all[20].text, "Ctrl+0");
    EXPECT_EQ(all[21].text, "F8");
    EXPECT_EQ(all[22].text, "Ctrl+F8");
    for (const HotkeyRegistration& r : all) {
        SCOPED_TRACE(r.id);
        // The grammar goes with the id and not with the text: id 11 is `Ctrl+Alt+F12` and still
        // uses the standard grammar, while `F8` and `Ctrl+F8` under ids 9 and 10 may be function
        // keys.
        const bool fkey = r.id == 9 || r.id == 10;
        EXPECT_EQ(r.grammar, fkey ? HotkeyGrammar::AllowFunctionKey : HotkeyGrammar::Standard);
    }

    struct Case {
        std::string_view name;
        void (*change)(AppConfig&);
        std::vector<int32_t> expected;
    };
    // Each switch removes its own ids and leaves the order of the rest alone: search owns 4, the
    // screenshot section 6 to 8, screen off 11, the boss key 12, translate 13 and the auto clicker
    // 9 and 10. Ids 1, 2, 3 and 5 have no switch here and stay even when everything is off. Twelve
    // slots that all read `x` still give ten registrations, so equal texts are not merged.
    const Case cases[] = {
        {"every switch off",
         [](AppConfig& c) {
             c.search.enabled = false;
             c.screenshot.enabled = false;
             c.clipboard.enabled = false;
             c.quick_actions.screen_off_enabled = false;
             c.quick_actions.boss_key_enabled = false;
             c.translate.enabled = false;
             c.auto_clicker.enabled = false;
         },
         {1, 2, 3, 5}},
        {"search off",
         [](AppConfig& c) { c.search.enabled = false; },
         {1, 2, 3, 5, 6, 7, 8, 11, 12, 13, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 9, 10}},
        {"only the boss key of the quick actions",
         [](AppConfig& c) {
             c.quick_actions.screen_off_enabled = false;
             c.translate.enabled = false;
             c.clipboard.slot_hotkeys = {"Ctrl+1", "Ctrl+2"};
         },
         {1, 2, 3, 5, 4, 6, 7, 8, 12, 100, 101, 9, 10}},
        {"at most ten slots",
         [](AppConfig& c) {
             c.screenshot.enabled = false;
             c.auto_clicker.enabled = false;
             c.clipboard.slot_hotkeys.assign(12, "x");
         },
         {1, 2, 3, 5, 4, 11, 12, 13, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109}},
        {"no slots",
         [](AppConfig& c) { c.clipboard.slot_hotkeys.clear(); },
         {1, 2, 3, 5, 4, 6, 7, 8, 11, 12, 13, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from a new default config, so a switch turned off by one row does not
        // carry over to the next.
        AppConfig config = AppConfig::make_default();
        c.change(config);
        EXPECT_EQ(ids(kx::config::hotkey_registrations(config)), c.expected);
    }

    // Texts are handed on as stored, unparsed.
    AppConfig config = AppConfig::make_default();
    config.hotkeys.toggle = "not a hotkey";
    // The first registration is id 1, whose text comes from `toggle`.
    EXPECT_EQ(kx::config::hotkey_registrations(config).front().text, "not a hotkey");
}

}  // namespace
