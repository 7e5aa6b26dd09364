// The Translate and Quick Actions pages of a running Velloran.exe: each button reaches the host
// window, which opens the quick-translate dialog in the chosen direction, shows the blackout window
// for its moment and the boss-key window; a style choice is saved; and the two pages' pictures in
// both UI languages.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "settings_exe_fixture_win.h"

namespace {

using namespace kx::exe_testing;
using namespace kx::exe_testing::settings;
using namespace std::chrono_literals;

// A left click posted to the window at a client point: it reaches the window also where the
// overlay (or a shown preview window) lies above it.
void post_click(HWND window, POINT at) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(window, WM_LBUTTONUP, 0, where);
}

TEST_F(SettingsExeTest, TheTranslateAndQuickActionButtonsReachTheHostWindowAndTheStyleIsSaved) {
    kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 翻译", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    SIZE client = settled_client_size(window);
    const auto click = [&](std::size_t page, std::string_view id) {
        const std::optional<POINT> at = zone_centre(kSettingsConfig, page, client, id);
        EXPECT_TRUE(at.has_value()) << id;
        if (at) {
            post_click(window, *at);
        }
    };

    // Chinese to English, then open: the dialog opens with that direction's radio button checked.
    click(13, "tr_mode_zh2en");
    click(13, "tr_open_now");
    const HWND dialog = wait_for_window(p.get(), L"QuorrelTranslateDlg", 15'000, true);
    ASSERT_NE(dialog, nullptr) << log();
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, 602), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, 601), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([dialog] { return !IsWindowVisible(dialog); })) << log();

    click(13, "tab_14");
    client = settled_client_size(window);
    // The screen-off test: shown, and hidden again by itself after its 2.5 s.
    click(14, "qa_test_screen_off");
    const HWND blackout = wait_for_window(p.get(), L"VelloranBlackoutWnd", 15'000, true);
    ASSERT_NE(blackout, nullptr) << log();
    const auto shown_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_until([blackout] { return !IsWindowVisible(blackout); }, 15s));
    EXPECT_GE(std::chrono::steady_clock::now() - shown_at, 2s);

    // The wps look chosen, previewed before Save, then saved.
    click(14, "qa_boss_style_wps");
    click(14, "qa_preview_boss");
    const HWND boss = wait_for_window(p.get(), L"VelloranBossWnd", 15'000, true);
    ASSERT_NE(boss, nullptr) << log();
    EXPECT_TRUE(IsWindowVisible(boss));
    const std::filesystem::path file = data_ / "config.cobalt.json";
    const auto written_before = std::filesystem::last_write_time(file);
    post_click(window, {client.cx - 190 + 41, client.cy - 42 + 16});
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    const std::string saved = kx::core::read_file(file).value_or("");
    EXPECT_NE(saved.find("\"boss_style\": \"wps\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"mode\": \"zh2en\""), std::string::npos) << saved;
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

TEST_F(SettingsExeTest, TheTranslateAndQuickActionPagesArePicturedInBothLanguages) {
    const char* out = std::getenv("KX_QUICK_ACTION_PAGE_SHOT_DIR");
    const std::filesystem::path shots = out != nullptr && *out != '\0' ? std::filesystem::path(out) : dir_ / "shots";
    for (const std::string language : {"zh-CN", "en-US"}) {
        std::string config(kSettingsConfig);
        config.replace(config.find("zh-CN"), 5, language);
        kx::testing::write_text(data_ / "config.cobalt.json", config);
        for (const auto& [page, name] : {std::pair{L"翻译", "settings-13.png"}, {L"一键直达", "settings-14.png"}}) {
            SCOPED_TRACE(language + " " + name);
            const std::filesystem::path folder = shots / language;
            UniqueKernelHandle pictures =
                start(velloran_exe(), L"",
                      {{L"KX_ALLOW_MULTI", L"1"}, {L"KX_SHOT_SETTINGS", page}, {L"KX_SHOT_DIR", folder.wstring()}});
            ASSERT_TRUE(pictures.valid());
            ASSERT_EQ(WaitForSingleObject(pictures.get(), 60'000), WAIT_OBJECT_0);
            DWORD code = 1;
            GetExitCodeProcess(pictures.get(), &code);
            EXPECT_EQ(code, 0u) << log();
            EXPECT_TRUE(std::filesystem::exists(folder / name));
            std::printf("screenshot: %s\n", kx::core::path_to_utf8(folder / name).c_str());
        }
    }
}

}  // namespace
