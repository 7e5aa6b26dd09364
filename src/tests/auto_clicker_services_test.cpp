#include "controller/auto_clicker_services.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "autoclicker_fakes.h"
#include "controller/controller.h"
#include "controller/host_dispatch.h"
#include "controller/ports/ports.h"
#include "controller/shutdown.h"
#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/testing/temp_dir.h"
#include "null_host_platform.h"

namespace kx::app {
namespace {

namespace clicker = services::autoclicker;
using Log = std::vector<std::string>;

constexpr clicker::WindowId kTarget = 0xBEEF;

// The controller over the program's auto-clicker part, whose platform is the recording double.
class AutoClickerServicesTest : public ::testing::Test {
protected:
    AutoClickerServicesTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        core::forget_logged_once_for_testing();
        language::EnglishUi = false;
        fake_->add_window(kTarget, {.root = kTarget, .title = "Target", .origin = {100, 100}});
        fake_->cursor = clicker::Point{140, 130};
        fake_->under_cursor = kTarget;
        clicker::set_auto_clicker_platform_for_testing(fake_);
        c_->config->config.save_path = dir_ / "config.cobalt.json";
        c_->services.show_toast = [this](std::string title, std::string text, std::uint32_t duration_ms, bool) {
            toasts_.push_back(title + " | " + text + " | " + std::to_string(duration_ms));
        };
    }
    ~AutoClickerServicesTest() override {
        clicker::set_auto_clicker_platform_for_testing(nullptr);
        core::set_diag_log_path(std::nullopt);
    }
    Log take_toasts() { return std::exchange(toasts_, {}); }

    kx::testing::TempDir dir_{"auto-clicker-services"};
    std::shared_ptr<clicker::RecordingPlatform> fake_ = std::make_shared<clicker::RecordingPlatform>();
    std::unique_ptr<Controller> c_ = make_controller(std::make_unique<NullHostPlatform>(),
                                                     nullptr,
                                                     nullptr,
                                                     {.quick_actions = make_auto_clicker_quick_actions()});
    Log toasts_;
};

TEST_F(AutoClickerServicesTest, ThePartOwnsTheFiveOperationsAndHandsOnTheRest) {
    for (const std::string_view operation : {"toggle_auto_clicker", "auto_clicker_status_text", "lock_target_window",
                                             "take_auto_clicker_notice", "stop_auto_clicker"}) {
        EXPECT_TRUE(provides(c_->ports.quick_actions, operation)) << operation;
    }
    EXPECT_FALSE(provides(c_->ports.quick_actions, "create_boss_window"));
    const std::string line = not_built_ports_line(c_->ports);
    EXPECT_NE(line.find("QuickActions [create_boss_window, "), std::string::npos) << line;
    EXPECT_EQ(line.find("auto_clicker"), std::string::npos) << line;
    EXPECT_EQ(line.find("lock_target_window"), std::string::npos) << line;
}

TEST_F(AutoClickerServicesTest, HotkeysLockStartAndStopAndTheTimerShowsTheNoticeOnce) {
    // Nothing locked yet.
    on_hotkey(*c_, 9);
    EXPECT_EQ(take_toasts(), (Log{"无法开始连点 | 请先将鼠标移到目标窗口并按快捷键锁定窗口 (Ctrl+F8) | 4000"}));

    on_hotkey(*c_, 10);
    EXPECT_EQ(take_toasts(), (Log{"✓ 已锁定目标窗口 | Target (HWND 0xBEEF · 40, 30) | 3800"}));

    on_hotkey(*c_, 9);
    EXPECT_EQ(take_toasts(), (Log{"✓ 开始连点 | 后台连点中：Target | 3500"}));
    // Two clicks, then the second hotkey press stops the run.
    fake_->on_sleep = [this, until = fake_->completed + 2] {
        if (fake_->completed >= until && c_->ports.quick_actions->auto_clicker_status_text().starts_with("后台")) {
            on_hotkey(*c_, 9);
        }
    };
    fake_->run_held();
    EXPECT_EQ(take_toasts(), (Log{"已停止连点 | 已停止连点（共触发 2 次） | 3500"}));

    // The target closes during the next run: timer 201 shows the notice once. (The timer skipped
    // a quick-actions port built only in part, so the notice never showed.)
    on_hotkey(*c_, 9);
    (void)take_toasts();
    fake_->on_sleep = [this] { fake_->set_alive(kTarget, false); };
    fake_->run_held();
    on_timer(*c_, kTimerMonitorTick);
    on_timer(*c_, kTimerMonitorTick);
    EXPECT_EQ(take_toasts(), (Log{"连点已自动停止 | 目标窗口已关闭或消失，连点已自动停止 | 4000"}));
}

TEST_F(AutoClickerServicesTest, ShutdownStopsTheRun) {
    on_hotkey(*c_, 10);
    on_hotkey(*c_, 9);
    ASSERT_TRUE(clicker::auto_clicker_snapshot().running);
    controller_shutdown(*c_, c_->shutdown);
    EXPECT_FALSE(clicker::auto_clicker_snapshot().running);
    fake_->run_held();
    EXPECT_TRUE(fake_->posts.empty());
}

}  // namespace
}  // namespace kx::app
