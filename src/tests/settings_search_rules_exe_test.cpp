// The Search page's window and filter rules in a running Velloran.exe: clicks posted to the window
// (the overlay may cover it), then Save. The index is limited to a fixture folder, which also holds
// the configured QuickLook folder with a dummy QuickLook.exe that is never started.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "settings_exe_fixture_win.h"

namespace {

using namespace kx::exe_testing;
using namespace kx::exe_testing::settings;

constexpr std::size_t kSearchPage = 10;

std::string json_path(const std::filesystem::path& path) {
    std::string out;
    for (const char c : kx::core::path_to_utf8(path)) {
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return out;
}

// No drive is indexed, only the fixture folder, and no scan starts. The version keeps the load
// from migrating `index_drives` back to true.
std::string search_rules_config(const std::filesystem::path& fixture) {
    return R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN",)"
           R"("first_run_guide_shown":true},"appearance":{"font_scale":1.0},)"
           R"("search":{"enabled":false,"index_drives":false,"extra_dirs":[")" +
           json_path(fixture) + R"("],"quicklook_dir":")" + json_path(fixture / "QuickLook") + R"("}})";
}

// The centre of a zone of the Search page as laid out with a QuickLook found (the configured
// folder holds one), at scale 1 for `client`.
std::optional<POINT> search_zone_centre(std::string_view config_json, SIZE client, std::string_view id) {
    std::expected<kx::config::AppConfig, std::string> config = kx::config::parse_app_config(config_json);
    if (!config) {
        return std::nullopt;
    }
    kx::ui::UiScale.store(1.0);
    kx::ui::settings::SettingsServices services;
    services.find_quicklook = [](std::string_view dir) { return std::optional(std::string(dir) + "\\QuickLook.exe"); };
    auto state = kx::ui::settings::make_settings_state(std::move(*config), kSearchPage, {}, std::move(services));
    kx::ui::RecordingCanvas canvas;
    (void)kx::ui::settings::paint_settings(canvas, *state, static_cast<float>(client.cx),
                                           static_cast<float>(client.cy));
    for (const kx::ui::settings::HitZone& zone : state->zones) {
        if (kx::ui::settings::button_id(zone) == id) {
            return POINT{static_cast<LONG>(zone.rect.x + zone.rect.w / 2),
                         static_cast<LONG>(zone.rect.y + zone.rect.h / 2)};
        }
    }
    return std::nullopt;
}

void post_click_at(HWND window, POINT at) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(window, WM_LBUTTONUP, 0, where);
}

TEST_F(SettingsExeTest, ANoiseNameAndTheOutsideClickSwitchOfTheSearchPageAreSaved) {
    const std::filesystem::path fixture = dir_ / "search-fixture";
    kx::testing::write_text(fixture / "QuickLook" / "QuickLook.exe", "MZ");
    kx::testing::write_text(fixture / "readme.txt", "fixture");
    const std::string config = search_rules_config(fixture);
    const std::filesystem::path file = data_ / "config.cobalt.json";
    kx::testing::write_text(file, config);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 搜索", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    const SIZE client = settled_client_size(window);
    const std::optional<POINT> thumbs = search_zone_centre(config, client, "sr_namep_1");
    const std::optional<POINT> outside = search_zone_centre(config, client, "sr_outside");
    ASSERT_TRUE(thumbs && outside);
    // Both lie inside the page's visible area.
    ASSERT_LT(thumbs->y, client.cy - 52);
    post_click_at(window, *thumbs);
    post_click_at(window, *outside);
    const auto written_before = std::filesystem::last_write_time(file);
    post_click_at(window, {client.cx - 190 + 41, client.cy - 42 + 16});
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    const std::string text = kx::core::read_file(file).value_or("");
    EXPECT_NE(text.find("\"close_on_outside_click\": false"), std::string::npos) << text;
    const std::expected<kx::config::AppConfig, std::string> saved = kx::config::parse_app_config(text);
    ASSERT_TRUE(saved.has_value()) << text;
    EXPECT_EQ(saved->search.skip_names, (std::vector<std::string>{"~$*", "Thumbs.db"}));
    EXPECT_EQ(saved->search.quicklook_dir, kx::core::path_to_utf8(fixture / "QuickLook"));
    EXPECT_FALSE(saved->search.index_drives);
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
