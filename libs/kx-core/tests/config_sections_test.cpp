#include "kx/core/config/app_config.h"

#include "config_section_support.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using kx::config::AppConfig;
using kx::config::parse_app_config;
using kx::config::testing::expect_read_error;

std::string written_config(const AppConfig& config) {
    std::string out;
    kx::config::write_config_json(config, out);
    return out;
}

// The keys of the object written under the root key `section`, in written order.
std::vector<std::string> section_keys(const std::string& text, std::string_view section) {
    const std::string open = "\n  \"" + std::string(section) + "\": {\n";
    size_t at = text.find(open);
    if (at == std::string::npos) {
        return {};
    }
    at += open.size();
    const size_t end = text.find("\n  }", at);
    std::vector<std::string> keys;
    while (at < end) {
        // Only the section's own keys, not those of records nested in it.
        if (text.compare(at, 5, "    \"") == 0) {
            const size_t close = text.find('"', at + 5);
            keys.push_back(text.substr(at + 5, close - at - 5));
        }
        at = text.find('\n', at) + 1;
    }
    return keys;
}

TEST(ConfigSectionsTest, SectionsWriteEveryKeyInTableOrder) {
    const std::string text = written_config(AppConfig::make_default());
    struct Case {
        std::string_view section;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"general",
         {"auto_start", "auto_organize_on_start", "auto_collect_new", "show_tray_icon", "language", "check_update",
          "update_interval_days", "last_update_check_ts", "hide_native_icons", "takeover_desktop_right_click", "paused",
          "single_click_open", "backup_dir", "backup_keep_count", "first_run_guide_shown"}},
        {"appearance",
         {"theme", "opacity", "corner_radius", "auto_hide_title", "item_view", "icon_size", "snap_to_edge", "animation",
          "font_scale", "icon_scale", "icon_gap_x", "icon_gap_y"}},
        {"rules",
         {"takeover_system_icons", "include_public_desktop", "show_hidden", "unmatched_box", "batch_threshold",
          "custom"}},
        {"notes",
         {"visible", "default_color", "default_width", "default_height", "auto_lock_minutes", "allow_hello",
          "edit_on_create", "max_count", "opacity"}},
        {"webdav", {"enabled", "url", "username", "password", "remote_dir", "auto_sync", "last_sync"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(section_keys(text, c.section), c.keys) << text;
    }
    EXPECT_EQ(section_keys(text, "general").size(), 15u);
    EXPECT_EQ(section_keys(text, "appearance").size(), 12u);
    EXPECT_NE(text.find("\"font_scale\": 1.3,\n"), std::string::npos);
    EXPECT_NE(text.find("\"default_width\": 236.0,\n"), std::string::npos);
    EXPECT_NE(text.find("\"remote_dir\": \"Quorrel\",\n"), std::string::npos);

    // Writing the defaults and reading them back gives equal sections.
    const auto back = parse_app_config(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->general, kx::config::GeneralCfg::make_default());
    EXPECT_EQ(back->appearance, kx::config::AppearanceCfg::make_default());
    EXPECT_EQ(back->notes, kx::config::NotesCfg{});
    EXPECT_EQ(back->webdav, kx::config::WebDavCfg::make_default());
}

TEST(ConfigSectionsTest, FirstRunGuideDependsOnWhetherTheSectionIsPresent) {
    struct Case {
        std::string_view text;
        bool guide_shown;
    };
    const Case cases[] = {
        {"{}", false},
        {R"({"general": {}})", true},
        {R"({"general": []})", true},
        {R"({"general": {"first_run_guide_shown": false}})", false},
        {R"({"general": {"First_run_guide_shown": false}})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = parse_app_config(c.text);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->general.first_run_guide_shown, c.guide_shown);
    }
    EXPECT_FALSE(kx::config::GeneralCfg::make_default().first_run_guide_shown);
    EXPECT_FALSE(AppConfig::make_default().general.first_run_guide_shown);
}

TEST(ConfigSectionsTest, PresentSectionsFillMissingKeysWithTheirDefaults) {
    const auto only_language = parse_app_config(R"({"general": {"language": "en-US"}})");
    ASSERT_TRUE(only_language.has_value()) << only_language.error();
    kx::config::GeneralCfg general;
    general.language = "en-US";
    general.first_run_guide_shown = true;
    EXPECT_EQ(only_language->general, general);

    const auto array_form = parse_app_config(R"({"general": [false], "notes": [false], "appearance": ["dark"]})");
    ASSERT_TRUE(array_form.has_value()) << array_form.error();
    general = {};
    general.auto_start = false;
    general.first_run_guide_shown = true;
    EXPECT_EQ(array_form->general, general);
    kx::config::NotesCfg notes;
    notes.visible = false;
    EXPECT_EQ(array_form->notes, notes);
    kx::config::AppearanceCfg appearance;
    appearance.theme = "dark";
    EXPECT_EQ(array_form->appearance, appearance);

    const auto empty = parse_app_config(R"({"notes": {}, "webdav": {}, "appearance": {}})");
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_EQ(empty->notes, kx::config::NotesCfg{});
    EXPECT_EQ(empty->notes.default_color, "#FFF3B0");
    EXPECT_EQ(empty->notes.max_count, 3);
    EXPECT_EQ(empty->webdav, kx::config::WebDavCfg{});
    EXPECT_EQ(empty->webdav.remote_dir, "Quorrel");
    EXPECT_EQ(empty->appearance, kx::config::AppearanceCfg{});
}

TEST(ConfigSectionsTest, NumbersReadWithTheirTypeRules) {
    const auto result = parse_app_config(
        R"({"appearance": {"font_scale": 2, "opacity": 250, "icon_scale": -1}, "notes": {"default_width": 300},
            "general": {"last_update_check_ts": 9007199254740993, "update_interval_days": -4}})");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->appearance.font_scale, 2.0);
    EXPECT_EQ(result->appearance.opacity, 250);  // no range check while reading
    EXPECT_EQ(result->appearance.icon_scale, -1.0);
    EXPECT_EQ(result->notes.default_width, 300.0);
    EXPECT_EQ(result->general.last_update_check_ts, 9007199254740993);
    EXPECT_EQ(result->general.update_interval_days, -4);
    EXPECT_NE(written_config(*result).find("\"font_scale\": 2.0,"), std::string::npos);
}

TEST(ConfigSectionsTest, BadSectionValuesFailTheWholeRead) {
    struct Case {
        std::string_view text;
        std::string_view error_begins;
    };
    const Case cases[] = {
        {R"({"general": null})", "invalid type: null, expected struct GeneralCfg"},
        {R"({"appearance": "dark"})", "invalid type: string \"dark\", expected struct AppearanceCfg"},
        {R"({"notes": null})", "invalid type: null, expected struct NotesCfg"},
        {R"({"webdav": 1})", "invalid type: integer `1`, expected struct WebDavCfg"},
        {R"({"appearance": {"opacity": 26.0}})", "invalid type: floating point `26.0`, expected i32"},
        {R"({"appearance": {"opacity": null}})", "invalid type: null, expected i32"},
        {R"({"appearance": {"theme": "a", "theme": "b"}})", "duplicate field `theme`"},
        {R"({"general": {"last_update_check_ts": 9223372036854775808}})", "invalid value: integer"},
        {R"({"general": [true, true, true, true, "auto", true, 7, 0, true, true, false, false, "", 10, false, 1]})",
         "trailing characters"},
        {R"({"notes": {"max_count": 3.5}})", "invalid type: floating point `3.5`, expected i32"},
        {R"({"notes": [true, "#000000", 1, 1, 0, true, true, 3, 0, 0]})", "trailing characters"},
        {R"({"webdav": {"password": null}})", "invalid type: null, expected a string"},
        {R"({"webdav": [false, "", "", "", "", false, "", 1]})", "trailing characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_read_error(parse_app_config(c.text), c.error_begins);
    }
}

}  // namespace
