// The settings window's Search page in a running Velloran.exe: the rebuild indexes the page's
// unsaved folder list into the data folder's cache, and a switch of the page is saved. The
// configuration indexes no drive, only a fixture folder of the test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/search/index_file.h"
#include "kx/search/search_files.h"
#include "settings_exe_fixture_win.h"

namespace {

using namespace kx::exe_testing;
using namespace kx::exe_testing::settings;
namespace fs = std::filesystem;

constexpr std::size_t kSearchPage = 10;

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Search off at start-up (no scan of its own), no drive indexed, the fixture as the one extra
// folder. The version keeps the file from being migrated from the oldest, which indexes drives.
std::string search_config(const fs::path& fixture) {
    return R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN",)"
           R"("first_run_guide_shown":true},"appearance":{"font_scale":1.0},)"
           R"("search":{"enabled":false,"index_drives":false,"exclude_dirs":[],"extra_dirs":[)" +
           json_string(kx::core::path_to_utf8(fixture)) + "]}}";
}

// The centre of a zone of the Search page as the window lays it out for `client`. The drives are
// the page's own: two stand in for what the prefix offers; one to three drives fill one row, so
// the rows below lie the same.
std::optional<POINT> search_zone_centre(std::string_view config_json, SIZE client, std::string_view id) {
    std::expected<kx::config::AppConfig, std::string> config = kx::config::parse_app_config(config_json);
    if (!config) {
        return std::nullopt;
    }
    kx::ui::UiScale.store(1.0);
    kx::ui::settings::SettingsServices services;
    services.list_index_drives = [] {
        return std::vector<kx::search::IndexDrive>{
            {.root = "C:\\", .letter = "C:", .label = kx::search::drive_label("C:", false), .removable = false},
            {.root = "Z:\\", .letter = "Z:", .label = kx::search::drive_label("Z:", false), .removable = false}};
    };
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

// Posted, so it reaches the window also where the overlay lies above it.
void post_click(HWND window, POINT at) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(window, WM_LBUTTONUP, 0, where);
}

std::vector<std::string> hit_names(const kx::search::SearchIndex& index, std::string_view text) {
    kx::search::SearchQuery query;
    query.text = std::string(text);
    query.limit = 0;
    std::vector<std::string> names;
    for (const kx::search::SearchHit& hit : kx::search::search_files(index, kx::search::FilterSettings{}, query, 0)) {
        names.push_back(hit.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SettingsExeTest, RebuildIndexesTheFixtureFolderAndTheDoubleCtrlSwitchIsSaved) {
    const fs::path fixture = dir_ / "search-fixture";
    for (const char* name : {"kxfixture-alpha.txt", "sub\\kxfixture-beta.md"}) {
        const fs::path file = fixture / name;
        fs::create_directories(file.parent_path());
        kx::testing::write_text(file, "x");
    }
    const std::string config = search_config(fixture);
    kx::testing::write_text(data_ / "config.cobalt.json", config);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 搜索", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    const SIZE client = settled_client_size(window);
    const std::optional<POINT> rebuild = search_zone_centre(config, client, "sr_rebuild");
    const std::optional<POINT> double_ctrl = search_zone_centre(config, client, "sr_dctrl");
    ASSERT_TRUE(rebuild && double_ctrl);

    const fs::path cache = kx::search::search_index_path(data_);
    ASSERT_FALSE(fs::exists(cache));
    post_click(window, *rebuild);
    post_click(window, *rebuild);  // a second press while the first scan may still run
    ASSERT_TRUE(wait_until([&] { return fs::exists(cache); })) << log();
    // The window with the status line after both presses, for whoever looks.
    const char* out = std::getenv("KX_SEARCH_PAGE_SHOT_DIR");
    const fs::path shot =
        (out != nullptr && *out != '\0' ? fs::path(out) : dir_.path()) / "settings-search-rebuild.png";
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    RECT area{};
    GetWindowRect(window, &area);
    const kx::testing::Capture capture = kx::testing::capture_screen_when(
        area, [](const kx::testing::Capture& c) { return c.width > 0; }, std::chrono::seconds(5));
    if (kx::testing::save_png(capture, shot).empty()) {
        std::printf("screenshot: %s\n", kx::core::path_to_utf8(shot).c_str());
    }
    std::optional<kx::search::SearchIndex> index;
    ASSERT_TRUE(wait_until([&] {
        auto loaded = kx::search::load_search_index(cache, 1);
        if (loaded && !hit_names(*loaded, "kxfixture").empty()) {
            index = std::move(*loaded);
        }
        return index.has_value();
    })) << log();
    EXPECT_EQ(hit_names(*index, "kxfixture"), (std::vector<std::string>{"kxfixture-alpha.txt", "kxfixture-beta.md"}));

    post_click(window, *double_ctrl);
    const fs::path file = data_ / "config.cobalt.json";
    const auto written_before = fs::last_write_time(file);
    post_click(window, {client.cx - 190 + 41, client.cy - 42 + 16});
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    const std::string text = kx::core::read_file(file).value_or("");
    EXPECT_NE(text.find("\"double_ctrl\": false"), std::string::npos) << text;
    EXPECT_NE(text.find("\"index_drives\": false"), std::string::npos) << text;
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
