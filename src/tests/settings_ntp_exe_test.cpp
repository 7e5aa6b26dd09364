// The NTP Sync page in the running Velloran.exe: the built-in list at a loopback SNTP fake, the
// test main's KX_DRYRUN=1 in the copy (the clock is measured, never set) and no LAN discovery.
#include <filesystem>
#include <optional>
#include <string>

#include "kx/core/file_io.h"
#include "kx/testing/sntp_server_win.h"
#include "settings_exe_fixture_win.h"

namespace kx::exe_testing::settings {
namespace {

// A left click posted to the window at a client point: it reaches the window also where the
// overlay lies above it (Wine has no desktop window to sink the overlay to).
void post_click(HWND window, POINT at) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(window, WM_LBUTTONUP, 0, where);
}

// The settings configuration with the NTP section's interval at 6 and no LAN discovery.
std::string ntp_config() {
    std::string config(kSettingsConfig);
    config.insert(config.rfind('}'), R"(,"ntp":{"interval_hours":6,"lan_detect":false})");
    return config;
}

// Every process is elevated under Wine, so the page synchronises in the program itself.
TEST_F(SettingsExeTest, SyncNowAddsARecordAndTheIntervalStepIsSavedWithIt) {
    kx::testing::FakeSntpServer server(kx::testing::SntpReplyPlan{.ahead_s = 3.0});
    const std::string config = ntp_config();
    kx::testing::write_text(data_ / "config.cobalt.json", config);
    UniqueKernelHandle p =
        start(velloran_exe(), L"--settings --settings-page \"NTP 对时\"",
              {{L"KX_ALLOW_MULTI", L"1"}, {L"KX_NTP_BUILTIN_SERVERS", kx::core::win::to_wide(server.address())}});
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr) << log();
    const SIZE client = settled_client_size(window);
    const std::optional<POINT> sync = zone_centre(config, 11, client, "ntp_sync_now");
    const std::optional<POINT> interval = zone_centre(config, 11, client, "ntp_interval");
    ASSERT_TRUE(sync && interval);
    const std::filesystem::path file = data_ / "config.cobalt.json";
    const auto written_before = std::filesystem::last_write_time(file);

    post_click(window, *sync);
    ASSERT_TRUE(wait_until([&] { return server.requests() >= 1; })) << log();
    post_click(window, *interval);
    post_click(window, {client.cx - 190 + 41, client.cy - 42 + 16});
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    const std::string saved = kx::core::read_file(file).value_or("");
    EXPECT_NE(saved.find("\"interval_hours\": 12"), std::string::npos) << saved;
    // The record of the sync: the fake answered, and the dry run refused to set the clock.
    const std::size_t records = saved.find("\"records\": [");
    ASSERT_NE(records, std::string::npos) << saved;
    EXPECT_NE(saved.find("\"server\": \"" + server.address() + "\"", records), std::string::npos) << saved;
    EXPECT_NE(saved.find("试运行，未修改系统时间", records), std::string::npos) << saved;
    // Measured once: a clock that was not set is not checked again.
    EXPECT_EQ(server.requests(), 1);
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
}  // namespace kx::exe_testing::settings
