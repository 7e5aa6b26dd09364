// The Windows-only suites run in this process under the system's hotkeys, screen and shell.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/file_io.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/screenshot/ocr_win.h"
#include "kx/services/monitor/sensor_pipe.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/start_gate.h"
#include "kx/testing/temp_dir.h"
#include "selftest/runner.h"
#include "selftest_support.h"

#include <windows.h>

namespace kx::selftest {
namespace {

namespace fs = std::filesystem;
using core::path_to_utf8;

class SelftestWinTest : public ::testing::Test {
protected:
    SelftestWinTest() { fs::create_directories(temp_); }

    int run(std::string_view switch_text) {
        return run_selftest(switch_text, [this](std::string_view text) { out_ += text; });
    }
    fs::path report_file(std::string_view suite) const {
        return temp_ / ("quorrel-" + std::string(suite) + "-selftest.json");
    }
    std::string report(std::string_view suite) const {
        return core::read_file(report_file(suite)).value_or("(missing)");
    }
    // A case's name, ok and detail as the report file writes them.
    static std::string case_text(std::string_view name, bool ok, std::string_view detail_start) {
        return "\"name\": \"" + std::string(name) + "\",\n      \"ok\": " + (ok ? "true" : "false") +
               ",\n      \"detail\": \"" + std::string(detail_start);
    }

    kx::testing::TempDir dir_{"selftest-win"};
    fs::path temp_ = dir_ / "tmp";
    kx::testing::ScopedEnv tmp_{"TMP", path_to_utf8(temp_)};
    kx::testing::ScopedEnv temp_env_{"TEMP", path_to_utf8(temp_)};
    kx::testing::ScopedEnv log_{"KX_LOG", path_to_utf8(dir_ / "diag.log")};
    std::string out_;
};

// Holds Alt+F4 and Win+L on a thread of its own while it lives, as another program would.
class HeldHotkeys {
public:
    HeldHotkeys() {
        thread_ = std::thread([this] {
            held_ = RegisterHotKey(nullptr, 1, MOD_ALT, VK_F4) && RegisterHotKey(nullptr, 2, MOD_WIN, 'L');
            registered_.arrive_and_wait();
            release_.arrive_and_wait();
            UnregisterHotKey(nullptr, 1);
            UnregisterHotKey(nullptr, 2);
        });
        registered_.arrive_and_wait();
    }
    HeldHotkeys(const HeldHotkeys&) = delete;
    HeldHotkeys& operator=(const HeldHotkeys&) = delete;
    ~HeldHotkeys() {
        release_.arrive_and_wait();
        thread_.join();
    }
    [[nodiscard]] bool held() const { return held_; }

private:
    kx::testing::StartGate registered_{2};
    kx::testing::StartGate release_{2};
    bool held_ = false;
    std::thread thread_;
};

// With both combinations taken the probe reaches its guard, which refuses to press them.
TEST_F(SelftestWinTest, HotkeySuiteRefusesToPressAltF4AndWinLWhenTheyAreTaken) {
    {
        const HeldHotkeys held;
        ASSERT_TRUE(held.held());
        EXPECT_EQ(run("--selftest-hotkey"), 0) << out_;
    }
    EXPECT_EQ(out_, "[selftest:hotkey] 22/22 passed (0 failed) -> " + path_to_utf8(report_file("hotkey")) + "\n");
    const std::string text = report("hotkey");
    EXPECT_NE(text.find(case_text("risk guard Alt+F4", true, "Alt+F4 会关闭当前前台窗口，不自动模拟按键探测。")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(case_text("risk guard Win+L", true, "Win+L 会直接锁屏，不自动模拟按键探测。")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(case_text("try_claim unregisters cleanly", true, "c1=true c2=true\"")), std::string::npos)
        << text;
}

// Records what the shell was asked.
class RecordingLauncher final : public core::native::ShellLauncher {
public:
    std::expected<std::unique_ptr<core::native::LaunchedProcess>, std::uint32_t> launch(
        const core::native::ShellLaunch& request) override {
        files.push_back(path_to_utf8(request.file));
        return nullptr;
    }
    std::vector<std::string> files;
};

TEST_F(SelftestWinTest, ScreenshotSuiteReportsTheScreenAndTheEngineAndPutsBackTheShell) {
    RecordingLauncher mine;
    core::native::ShellLauncher* const system = core::native::set_shell_launcher_for_testing(&mine);
    const int code = run("--selftest-screenshot");
    EXPECT_EQ(core::native::set_shell_launcher_for_testing(system), &mine);
    EXPECT_TRUE(mine.files.empty());
    EXPECT_EQ(code, 0) << out_;

    const std::string path = path_to_utf8(report_file("screenshot"));
    if (core::screenshot::ocr_language_available()) {
        EXPECT_EQ(out_, "[selftest:screenshot] 16/16 passed (0 failed) -> " + path + "\n");
    } else {
        EXPECT_EQ(out_, "[selftest:screenshot] 15/16 passed (0 failed, 1 unavailable) -> " + path +
                            "\n  UNAVAILABLE WinRT OCR engine check: \navailable=false\n");
    }
    const std::string screen = std::to_string(GetSystemMetrics(SM_CXVIRTUALSCREEN)) + "x" +
                               std::to_string(GetSystemMetrics(SM_CYVIRTUALSCREEN));
    const std::string text = report("screenshot");
    EXPECT_NE(text.find(case_text("virtual_bounds positive", true, screen + "\"")), std::string::npos) << text;
    EXPECT_NE(text.find(case_text("OCR language settings URI", true, "\"")), std::string::npos) << text;
    EXPECT_TRUE(selftest_testing::test_folders_in(temp_).empty());
}

// The suite's pipe name is its run's alone: afterwards the client looks for the usual host again.
TEST_F(SelftestWinTest, SensorSuiteGetsAPacketOverItsOwnPipeAndClearsTheName) {
    const kx::testing::ScopedEnv no_pipe{"KX_SENSOR_PIPE", std::nullopt};
    monitor::set_sensor_pipe_override("Selftest.Earlier");
    EXPECT_EQ(run("--selftest-sensor"), 0) << out_;
    EXPECT_EQ(monitor::sensor_pipe_name(), "\\\\.\\pipe\\Quorrel.Sensors.v1");
    EXPECT_EQ(out_, "[selftest:sensor] 1/1 passed (0 failed) -> " + path_to_utf8(report_file("sensor")) + "\n");
    const std::string text = report("sensor");
    EXPECT_NE(text.find(case_text("SensorHost -> SensorClient pipe round-trip", true, "Some(SensorPacket { v: 1, ")),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace kx::selftest
