// The timed power action's warning dialog under Wine, started by the check on a thread of its
// own and driven with posted messages. The action goes to the recording system changes: no real
// power action ever runs.
#include "controller/power_action_dialog_win.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller.h"
#include "kx/core/config/store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/native/input_win.h"
#include "kx/core/native/system_changes.h"
#include "kx/core/win/wide.h"
#include "kx/services/power_action/power_warn_win.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/wait.h"
#include "null_host_platform.h"

#include <windows.h>

namespace kx::app {
namespace {

using kx::testing::wait_until;

constexpr std::int64_t kDay = 20'807LL * 86'400;
constexpr std::int64_t kNow = kDay + 19 * 3600 + 10 * 60;  // 19:10:00, local wall seconds

HWND warning_window() {
    return FindWindowW(power_action::kPowerWarnDialogClass, nullptr);
}

std::string text_of(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return core::win::from_wide(text);
}

class PowerWarningWinTest : public ::testing::Test {
protected:
    PowerWarningWinTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        core::native::set_key_sender_for_testing(
            [](std::span<const hotkeys::KeyInput> keys) { return static_cast<std::uint32_t>(keys.size()); });
        core::native::set_system_changes_for_testing(&changes_);
        c_->config->config.save_path = dir_ / "config.cobalt.json";
        c_->services.show_warning_box = [this](std::string title, std::string text) {
            boxes_.push_back(title + "|" + text);
        };
        seams_.now = [] { return kNow; };
    }
    ~PowerWarningWinTest() override {
        // A dialog a failed test left open is closed; the thread is waited for before the
        // recorder it reaches goes.
        if (HWND open = warning_window()) {
            PostMessageW(open, WM_CLOSE, 0, 0);
        }
        EXPECT_TRUE(wait_until([this] { return !c_->power_warning_open->load(); }, std::chrono::seconds(130)));
        core::native::set_system_changes_for_testing(nullptr);
        core::native::set_key_sender_for_testing({});
        core::set_diag_log_path(std::nullopt);
    }

    config::ShutdownCfg& shutdown() { return c_->config->config.shutdown; }
    bool thread_ended() {
        return wait_until([this] { return !c_->power_warning_open->load(); });
    }
    // Arms the action `left` seconds ahead with the warning and waits for the shown dialog.
    HWND open_warning(std::int64_t left) {
        shutdown().enabled = true;
        shutdown().warn_before = true;
        shutdown().target_unix_ts = kNow + left;
        check_power_action(*c_, seams_);
        EXPECT_TRUE(c_->power_warning_open->load());
        HWND dialog = nullptr;
        EXPECT_TRUE(wait_until([&dialog] {
            dialog = warning_window();
            return dialog != nullptr && IsWindowVisible(dialog);
        }));
        return dialog;
    }
    config::ShutdownCfg saved() {
        const auto parsed = config::parse_config_file_text(core::read_file(dir_ / "config.cobalt.json").value_or(""));
        EXPECT_TRUE(parsed.has_value());
        return parsed ? parsed->shutdown : config::ShutdownCfg{};
    }

    kx::testing::TempDir dir_{"power-warning"};
    core::native::RecordingSystemChanges changes_;
    std::unique_ptr<Controller> c_ = make_controller(std::make_unique<NullHostPlatform>(), nullptr, nullptr);
    std::vector<std::string> boxes_;
    PowerActionSeams seams_ = power_action_seams();
};

TEST_F(PowerWarningWinTest, TheTopmostDialogCountsDownEachSecondAndSnoozeStoresFifteenMinutes) {
    HWND dialog = open_warning(45);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(text_of(dialog), "Velloran · 定时关机提醒");
    const std::vector<std::pair<int, std::string>> controls = {
        {700, "系统将在 45 秒后执行「关机」操作。\n请及时保存未保存的文件，或点击下方取消 / 延后。"},
        {701, "取消定时"},
        {702, "延后 15 分钟"},
        {703, "立即执行"},
    };
    for (const auto& [id, text] : controls) {
        SCOPED_TRACE(id);
        HWND control = GetDlgItem(dialog, id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(text_of(control), text);
    }
    // The label's own timer moves it on.
    HWND label = GetDlgItem(dialog, 700);
    EXPECT_TRUE(wait_until([label] { return text_of(label).starts_with("系统将在 44 秒后"); }));
    EXPECT_TRUE(wait_until([label] { return text_of(label).starts_with("系统将在 43 秒后"); }));

    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(702, BN_CLICKED), 0);
    ASSERT_TRUE(thread_ended());
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(shutdown().enabled);
    EXPECT_EQ(shutdown().target_unix_ts, kNow + 900);
    EXPECT_EQ(saved(), shutdown());
    EXPECT_TRUE(changes_.calls.empty());
}

TEST_F(PowerWarningWinTest, TheCloseBoxMovesADailyTimeToTheNextDay) {
    shutdown().mode = "at_time";
    shutdown().time_hm = "19:11";
    shutdown().repeat_daily = true;
    HWND dialog = open_warning(60);
    ASSERT_NE(dialog, nullptr);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    ASSERT_TRUE(thread_ended());
    EXPECT_TRUE(shutdown().enabled);
    EXPECT_EQ(shutdown().target_unix_ts, kDay + 86'400 + 19 * 3600 + 11 * 60);
    EXPECT_EQ(saved().target_unix_ts, shutdown().target_unix_ts);
    EXPECT_TRUE(changes_.calls.empty());
}

// A quit message before any choice leaves the result cancel: the action does not run.
TEST_F(PowerWarningWinTest, AQuitMessageEndsTheDialogAsACancel) {
    HWND dialog = open_warning(30);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(PostThreadMessageW(GetWindowThreadProcessId(dialog, nullptr), WM_QUIT, 0, 0));
    ASSERT_TRUE(thread_ended());
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(changes_.calls.empty());
    EXPECT_FALSE(saved().enabled);
}

TEST_F(PowerWarningWinTest, FortyFiveTicksRunTheActionAndDisableTheSection) {
    HWND dialog = open_warning(45);
    ASSERT_NE(dialog, nullptr);
    for (int tick = 0; tick < 45; ++tick) {
        PostMessageW(dialog, WM_TIMER, power_action::kPowerWarnTimerId, 0);
    }
    ASSERT_TRUE(thread_ended());
    EXPECT_EQ(changes_.calls, (std::vector<std::string>{"power shutdown"}));
    EXPECT_FALSE(shutdown().enabled);
    EXPECT_EQ(shutdown().target_unix_ts, 0);
    EXPECT_FALSE(saved().enabled);
    EXPECT_EQ(saved().target_unix_ts, 0);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(PowerWarningWinTest, AFailedSleepGivesTheBoxAndTheLogLine) {
    changes_.power_failure = "进入睡眠失败";
    shutdown().enabled = true;
    shutdown().warn_before = false;
    shutdown().action = "sleep";
    shutdown().target_unix_ts = kNow - 2;
    check_power_action(*c_, seams_);
    ASSERT_TRUE(thread_ended());
    EXPECT_EQ(warning_window(), nullptr);
    EXPECT_EQ(changes_.calls, (std::vector<std::string>{"power sleep"}));
    EXPECT_EQ(boxes_, (std::vector<std::string>{"定时关机执行失败|进入睡眠失败"}));
    EXPECT_NE(core::read_file(dir_ / "diag.log").value_or("").find("定时电源操作执行失败: 进入睡眠失败"),
              std::string::npos);
    EXPECT_FALSE(saved().enabled);
}

}  // namespace
}  // namespace kx::app
