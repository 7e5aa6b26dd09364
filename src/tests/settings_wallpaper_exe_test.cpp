// The Wallpaper page of a running Velloran.exe: the resolution cycle and Save, Download against
// the loopback fakes of libs/kx-services/tests/wallpaper_fakes.py (KX_NET_SERVERS names their
// ports file), Set Today's in a dry run (the desktop seam only logs), and the page's pictures in
// both UI languages on the data folder the download filled.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <string>

#include <gtest/gtest.h>

#include "kx/core/config/app_config.h"
#include "kx/core/time_format.h"
#include "kx/testing/net_servers.h"
#include "settings_exe_fixture_win.h"

namespace {

using namespace kx::exe_testing;
using namespace kx::exe_testing::settings;
using namespace std::chrono_literals;

// The network services other than the wallpaper's are off; the daily worker is off too, so only
// the page's buttons download or apply.
constexpr std::string_view kWallpaperConfig =
    R"({"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN",)"
    R"("first_run_guide_shown":true},"appearance":{"font_scale":1.0},"search":{"enabled":false},)"
    R"("weather":{"enabled":false},"proxy":{"mode":"off","url":""},"wallpaper":{"enabled":false}})";

// A left click posted to the window at a client point: it reaches the window also where the
// overlay lies above it.
void post_click(HWND window, POINT at) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(window, WM_LBUTTONUP, 0, where);
}

// The user's desktop wallpaper setting as the registry holds it; empty when there is none.
std::wstring desktop_wallpaper_value() {
    wchar_t value[1024] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"Wallpaper", RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS) {
        return {};
    }
    return value;
}

// The file's size, 0 while it is missing.
std::uintmax_t file_bytes(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

std::string local_date(std::chrono::system_clock::time_point at, const char* pattern) {
    return kx::core::format_local_time(at, pattern);
}

class WallpaperPage {
public:
    WallpaperPage(SettingsExeTest& test, const std::filesystem::path& exe, const std::map<std::wstring, std::wstring>& env) {
        process_ = test.start_copy(exe, L"--settings --settings-page 壁纸", env);
        if (process_.valid()) {
            window_ = wait_for_window(process_.get(), L"QuorrelSettingsWnd", 20'000);
        }
        if (window_ != nullptr) {
            client_ = settled_client_size(window_);
        }
    }
    HWND window() const { return window_; }
    bool click(std::string_view id) {
        const std::optional<POINT> at = zone_centre(kWallpaperConfig, 3, client_, id);
        if (!at) {
            return false;
        }
        post_click(window_, *at);
        return true;
    }
    void save() { post_click(window_, {client_.cx - 190 + 41, client_.cy - 42 + 16}); }
    DWORD close() {
        const HWND host = wait_for_host_window(process_.get(), 5000);
        return host != nullptr ? close_and_wait(host, process_.get()) : 0xFFFFFFFF;
    }

private:
    UniqueKernelHandle process_;
    HWND window_ = nullptr;
    SIZE client_{};
};

TEST_F(SettingsExeTest, TheWallpaperPageSavesItsResolutionDownloadsTheLastDaysAndAppliesOnlyInADryRun) {
    const kx::testing::NetServers servers = kx::testing::read_net_servers();
    ASSERT_TRUE(servers.error.empty()) << servers.error;
    const auto url = [&](const char* service) {
        return kx::core::win::to_wide("https://localhost:" + std::to_string(servers.port(service)));
    };
    const std::filesystem::path file = data_ / "config.cobalt.json";
    kx::testing::write_text(file, kWallpaperConfig);
    std::map<std::wstring, std::wstring> env = kMulti;
    env[L"KX_WALLPAPER_ARCHIVE_URL"] = url("wallpaper_archive");
    env[L"KX_WALLPAPER_IMAGE_URL"] = url("wallpaper_images");
    const std::wstring wallpaper_before = desktop_wallpaper_value();

    // A real run (no dry-run flag): the download reaches the fakes.
    {
        env[L"KX_DRYRUN"] = std::wstring(kUnset);
        WallpaperPage page(*this, velloran_exe(), env);
        ASSERT_NE(page.window(), nullptr);
        const auto written_before = std::filesystem::last_write_time(file);
        const auto now = std::chrono::system_clock::now();
        ASSERT_TRUE(page.click("w_res_cycle"));
        ASSERT_TRUE(page.click("w_download"));
        for (int back = 0; back < 3; ++back) {
            const auto at = now - std::chrono::hours(24 * back);
            const std::filesystem::path day =
                data_ / "wallpapers" / local_date(at, "%Y-%m") / (local_date(at, "%Y-%m-%d") + ".jpg");
            ASSERT_TRUE(wait_until([&] { return file_bytes(day) > 20'480; }, 30s)) << day << "\n" << log();
        }
        // Save waits in the queue until the download has returned.
        page.save();
        ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); }, 30s))
            << log();
        const std::string saved = kx::core::read_file(file).value_or("");
        EXPECT_NE(saved.find("\"resolution\": \"1080p\""), std::string::npos) << saved;
        const std::expected<kx::config::AppConfig, std::string> parsed = kx::config::parse_app_config(saved);
        ASSERT_TRUE(parsed) << parsed.error();
        ASSERT_EQ(parsed->wallpaper.days.size(), 3u) << saved;
        EXPECT_EQ(parsed->wallpaper.days[0].date, local_date(now, "%Y-%m-%d"));
        EXPECT_EQ(parsed->wallpaper.days[0].file, local_date(now, "%Y-%m") + "/" + local_date(now, "%Y-%m-%d") + ".jpg");
        EXPECT_EQ(parsed->wallpaper.days[0].w, 1920);
        EXPECT_EQ(parsed->wallpaper.last_result, "成功 3 张，失败 0 张");
        EXPECT_TRUE(parsed->wallpaper.current.empty());
        EXPECT_EQ(page.close(), 0u);
    }
    EXPECT_EQ(desktop_wallpaper_value(), wallpaper_before);

    // A dry run: Set Today's goes through the desktop seam, which only logs; the day is recorded.
    {
        env[L"KX_DRYRUN"] = L"1";
        WallpaperPage page(*this, velloran_exe(), env);
        ASSERT_NE(page.window(), nullptr);
        const auto written_before = std::filesystem::last_write_time(file);
        ASSERT_TRUE(page.click("w_apply_today"));
        page.save();
        ASSERT_TRUE(wait_until([&] { return config_written_since(written_before); }, 30s)) << log();
        const std::expected<kx::config::AppConfig, std::string> parsed =
            kx::config::parse_app_config(kx::core::read_file(file).value_or(""));
        ASSERT_TRUE(parsed) << parsed.error();
        const std::string today = local_date(std::chrono::system_clock::now(), "%Y-%m-%d");
        EXPECT_EQ(parsed->wallpaper.current, today);
        EXPECT_NE(log().find("演练: 未更换桌面壁纸 "), std::string::npos) << log();
        EXPECT_NE(log().find("\\wallpapers\\" + today.substr(0, 7) + "\\" + today + ".jpg"), std::string::npos)
            << log();
        EXPECT_EQ(page.close(), 0u);
    }
    EXPECT_EQ(desktop_wallpaper_value(), wallpaper_before);

    // The page's pictures on that data folder, in Chinese and in English.
    const char* out = std::getenv("KX_WALLPAPER_PAGE_SHOT_DIR");
    const std::filesystem::path shots = out != nullptr && *out != '\0' ? std::filesystem::path(out) : dir_ / "shots";
    for (const char* language : {"zh-CN", "en-US"}) {
        SCOPED_TRACE(language);
        std::string config = kx::core::read_file(file).value_or("");
        constexpr std::string_view kChinese = "\"language\": \"zh-CN\"";
        const std::size_t at = config.find(kChinese);
        ASSERT_NE(at, std::string::npos) << config;
        config.replace(at, kChinese.size(), std::string("\"language\": \"") + language + "\"");
        kx::testing::write_text(file, config);
        const std::filesystem::path folder = shots / language;
        UniqueKernelHandle pictures =
            start(velloran_exe(), L"",
                  {{L"KX_ALLOW_MULTI", L"1"}, {L"KX_SHOT_SETTINGS", L"壁纸"}, {L"KX_SHOT_DIR", folder.wstring()}});
        ASSERT_TRUE(pictures.valid());
        ASSERT_EQ(WaitForSingleObject(pictures.get(), 60'000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(pictures.get(), &code);
        EXPECT_EQ(code, 0u) << log();
        EXPECT_TRUE(std::filesystem::exists(folder / "settings-03.png"));
        std::printf("screenshot: %s\n", kx::core::path_to_utf8(folder / "settings-03.png").c_str());
    }
}

}  // namespace
