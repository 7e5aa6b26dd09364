// The Monitor page of a running Velloran.exe: the arrangement button, then Save, reach the file.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "settings_exe_fixture_win.h"

namespace {

using namespace kx::exe_testing;
using namespace kx::exe_testing::settings;

// Posted, so the click reaches the window also where the overlay lies above it.
void post_click(HWND window, POINT at) {
    // Both messages carry the client point the same way, x in the low word and y in the high word.
    // Posting returns before the window has handled anything.
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(window, WM_LBUTTONUP, 0, where);
}

TEST_F(SettingsExeTest, TheMonitorArrangementCycleIsSavedAsTwoColumns) {
    kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 资源监控", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    const SIZE client = settled_client_size(window);
    const std::optional<POINT> cycle = zone_centre(kSettingsConfig, 8, client, "m_col_cycle");
    // Page index 8 is the page named on the command line, laid out from the same configuration
    // text the program was started with.
    const std::optional<POINT> save = zone_centre(kSettingsConfig, 8, client, "save");
    ASSERT_TRUE(cycle && save);
    const std::filesystem::path file = data_ / "config.cobalt.json";
    // Taken after the test's own write and before the clicks, so only a later write by the program
    // counts.
    const auto written_before = std::filesystem::last_write_time(file);

    post_click(window, *cycle);
    post_click(window, *save);
    // The clicks are handled in another process, so the file is read only once the history copy
    // and the newer write time are both there.
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    const std::string saved = kx::core::read_file(file).value_or("");
    EXPECT_NE(saved.find("\"columns\": 2"), std::string::npos) << saved;
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    // Closing the host window must end the process with exit code 0.
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
