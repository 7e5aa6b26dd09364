#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller.h"
#include "controller/hook_list.h"
#include "controller/hooks.h"
#include "controller/host_dispatch.h"
#include "controller/ui_command.h"
#include "kx/core/config/store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/native/elevation.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/testing/temp_dir.h"
#include "main/command_line.h"
#include "main/dispatch.h"
#include "port_fakes.h"

namespace kx::app {
namespace {

using Log = std::vector<std::string>;

class RecordingPlatform : public HostPlatform {
public:
    explicit RecordingPlatform(Log& log) : log_(log) {}
    bool fullscreen = false;
    bool icons_hide_ok = false;

    bool foreground_is_fullscreen() override { return fullscreen; }
    void post_quit() override { log_.push_back("quit"); }
    void set_timer(std::uint32_t id, std::uint32_t period_ms) override {
        log_.push_back("set_timer " + std::to_string(id) + " " + std::to_string(period_ms));
    }
    void kill_timer(std::uint32_t id) override { log_.push_back("kill_timer " + std::to_string(id)); }
    void hide_window(WindowHandle) override { log_.push_back("hide_window"); }
    void destroy_window(WindowHandle) override { log_.push_back("destroy_window"); }
    bool hide_desktop_icons() override {
        log_.push_back("hide_icons");
        return icons_hide_ok;
    }
    void clear_desktop_window_cache() override { log_.push_back("clear_cache"); }

private:
    Log& log_;
};

class FakeClipboardHistory : public LockedClipboardHistory {
public:
    explicit FakeClipboardHistory(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            std::string name = std::to_string(i);
            name.insert(0, 1, 'e');
            entries.push_back(std::move(name));
        }
    }
    std::vector<std::string> entries;  // oldest first
    int saves = 0;
    int orphan_sweeps = 0;
    std::size_t limit = 0;

    std::size_t size() const override { return entries.size(); }
    void erase_at(std::size_t index) override { entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index)); }
    void set_limit(std::size_t value) override { limit = value; }
    void save() override { ++saves; }
    void remove_orphan_images() override { ++orphan_sweeps; }
};

// A controller whose hooks record their calls, saving into a test folder.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        core::forget_logged_once_for_testing();
        auto platform = std::make_unique<RecordingPlatform>(log_);
        platform_ = platform.get();
        controller_ = make_controller(std::move(platform), nullptr, nullptr,
                                      {.quick_actions = quick_, .online = online_, .tasks = tasks_});
        quick_->blackout = &blackout_;
        quick_->boss = &boss_;
        controller_->config->config.save_path = dir_ / "config.cobalt.json";
        ControllerServices& s = controller_->services;
        s.hide_overlay = [this] {
            log_.push_back("hide_overlay");
            overlay_shown_ = false;
        };
        s.show_overlay = [this] {
            log_.push_back("show_overlay");
            overlay_shown_ = true;
        };
        s.new_note = [this] { log_.push_back("new_note"); };
        // The settings window is open: an opening raises it at the page.
        s.raise_settings_window = [this](std::optional<std::size_t> page) {
            log_.push_back("open_settings " + (page ? std::to_string(*page) : std::string("-")));
            return true;
        };
        s.open_quick_translate = [this](std::string text, std::optional<std::string> mode) {
            log_.push_back("translate '" + text + "' " + mode.value_or("-"));
        };
        s.paste_clipboard_slot = [this](std::uint64_t n) { log_.push_back("paste " + std::to_string(n)); };
        // The region session is cancelled, the window pick too; a full-screen shot is copied.
        s.shots.run_region_session = [this](const config::ScreenshotCfg&) {
            log_.push_back("region_shot");
            return std::optional<ui::screenshot_window::ScreenshotSessionOutcome>();
        };
        s.shots.capture_screen = [](bool) -> std::expected<core::screenshot::CapturedImage, std::string> {
            return core::screenshot::CapturedImage{
                .pixels = std::vector<std::uint8_t>(16), .rect = {}, .width = 2, .height = 2};
        };
        s.shots.window_candidates = [this](const core::screenshot::CaptureRect&) {
            log_.push_back("window_shot");
            return std::vector<ui::screenshot_window::WindowCandidate>();
        };
        s.shots.pick_window = [](const core::screenshot::CapturedImage&,
                                 std::vector<ui::screenshot_window::WindowCandidate>, std::optional<std::size_t>)
            -> std::expected<std::optional<ui::screenshot_window::WindowCandidate>, std::string> {
            return std::nullopt;
        };
        s.shots.copy_image = [this](std::uint32_t, std::uint32_t,
                                    std::span<const std::uint8_t>) -> std::expected<void, std::string> {
            log_.push_back("fullscreen_shot");
            return {};
        };
        s.organize_overlay = [this] { log_.push_back("organize"); };
        s.toggle_search_window = [this] { log_.push_back("toggle_search"); };
        s.shell.apply_proxy_settings = [this](const config::ProxyCfg&) { log_.push_back("apply (proxy)"); };
        s.rescan_desktop = [this] { log_.push_back("rescan"); };
        s.compose_overlay = [this] { log_.push_back("compose"); };
        s.overlay_shown = [this] { return overlay_shown_; };
        s.show_toast = [this](std::string title, std::string text, std::uint32_t ms, bool alert) {
            log_.push_back("toast " + title + " | " + text + " | " + std::to_string(ms) + (alert ? " alert" : ""));
        };
        s.show_info_box = [this](std::string title, std::string text) {
            log_.push_back("info " + title + " | " + text);
        };
        s.show_warning_box = [this](std::string title, std::string text) {
            log_.push_back("warning " + title + " | " + text);
        };
        s.show_tray_balloon = [this](std::string title, std::string text) {
            log_.push_back("balloon " + title + " | " + text);
        };
        s.with_clipboard_history = [this](const std::function<void(LockedClipboardHistory&)>& edit) { edit(history_); };
    }
    ~ControllerTest() override {
        language::EnglishUi = false;
        core::set_diag_log_path(std::nullopt);
    }

    void send(UiCommand command) { controller_->commands->push(std::move(command)); }
    Log take_log() { return std::exchange(log_, {}); }
    config::AppConfig& cfg() { return controller_->config->config; }

    kx::testing::TempDir dir_{"controller"};
    Log log_;
    std::shared_ptr<FakeQuickActions> quick_ = std::make_shared<FakeQuickActions>(log_);
    std::shared_ptr<FakeOnlineServices> online_ = std::make_shared<FakeOnlineServices>(log_);
    std::shared_ptr<FakeScheduledTasks> tasks_ = std::make_shared<FakeScheduledTasks>(log_);
    RecordingPlatform* platform_ = nullptr;
    std::unique_ptr<Controller> controller_;
    bool overlay_shown_ = true;
    FakeClipboardHistory history_{3};
    int blackout_ = 0;
    int boss_ = 0;
};

TEST(UiCommandTest, VariantNumbersAreTheCommandNumbers) {
    const std::vector<std::pair<UiCommand, std::size_t>> cases = {
        {cmd::OpenSettings{}, 0},
        {cmd::ToggleBoxes{}, 1},
        {cmd::Exit{}, 2},
        {cmd::RefreshWeather{}, 3},
        {cmd::NtpSyncNow{}, 4},
        {cmd::ToggleSearch{}, 5},
        {cmd::OpenCleaner{}, 6},
        {cmd::RegionShot{}, 7},
        {cmd::FullscreenShot{}, 8},
        {cmd::WindowShot{}, 9},
        {cmd::Wallpaper{}, 10},
        {cmd::ApplyMonitorConfig{}, 11},
        {cmd::StartSensorHost{}, 12},
        {cmd::ToggleAutostart{}, 13},
        {cmd::ClipboardSetActive{}, 14},
        {cmd::ClipboardPaste{}, 15},
        {cmd::ClipboardDelete{}, 16},
        {cmd::ClipboardClear{}, 17},
        {cmd::ApplyConfigAndRefresh{}, 18},
        // The program's own: the sync-now worker's outcome.
        {cmd::NtpSyncDone{}, 19},
    };
    ASSERT_EQ(std::variant_size_v<UiCommand>, cases.size());
    for (const auto& [command, number] : cases) {
        EXPECT_EQ(command.index(), number);
    }
}

TEST(UiCommandTest, SendersOnManyThreadsLoseNothing) {
    auto queue = std::make_shared<CommandQueue>();
    std::atomic<int> wakes = 0;
    const UiCommandSender sender{queue, [&wakes] {
                                     ++wakes;
                                     return std::uint32_t{0};
                                 }};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&sender, t] {
            for (std::uint64_t i = 0; i < 250; ++i) {
                send_ui_command(sender, cmd::ClipboardPaste{static_cast<std::uint64_t>(t) * 1000 + i});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<std::uint64_t> last(4, 0);
    std::size_t seen = drain_commands(*queue, [&last](UiCommand& command) {
        const std::uint64_t n = std::get<cmd::ClipboardPaste>(command).n;
        // Each thread's commands come out in its sending order.
        if (n % 1000 != 0) {
            EXPECT_EQ(last[n / 1000] + 1, n % 1000);
        }
        last[n / 1000] = n % 1000;
    });
    EXPECT_EQ(seen, 1000U);
    EXPECT_EQ(wakes.load(), 1000);
    EXPECT_EQ(queue->size(), 0U);
}

TEST_F(ControllerTest, OneDrainRunsEveryQueuedCommandInOrderAndTheNextFindsNone) {
    const UiCommandSender sender{controller_->commands, [] { return std::uint32_t{0}; }};
    send_ui_command(sender, cmd::OpenSettings{"粘贴板"});
    send_ui_command(sender, cmd::ToggleBoxes{});
    send_ui_command(sender, cmd::RefreshWeather{});
    EXPECT_EQ(drain_ui_commands(*controller_), 3U);
    EXPECT_EQ(take_log(), (Log{"open_settings 2", "hide_overlay", "weather force"}));
    // The two later wake-ups of the same commands.
    EXPECT_EQ(drain_ui_commands(*controller_), 0U);
    EXPECT_EQ(drain_ui_commands(*controller_), 0U);
    EXPECT_TRUE(take_log().empty());
}

TEST_F(ControllerTest, CommandSentByAHandlerRunsInTheSameDrainAfterTheCurrentOne) {
    const UiCommandSender sender{controller_->commands, [] { return std::uint32_t{0}; }};
    // Hiding the boxes sends the next command.
    controller_->services.hide_overlay = [this, sender] {
        log_.push_back("hide_overlay");
        send_ui_command(sender, cmd::ApplyConfigAndRefresh{});
    };
    send(cmd::ToggleBoxes{});
    send(cmd::WindowShot{});
    EXPECT_EQ(drain_ui_commands(*controller_), 3U);
    EXPECT_EQ(take_log(), (Log{"hide_overlay", "window_shot", "apply (proxy)", "compose", "weather ttl 10800",
                               "read task Quorrel-SensorHost", "read task Quorrel-NtpSync", "rescan", "compose"}));
    EXPECT_EQ(drain_ui_commands(*controller_), 0U);
}

TEST_F(ControllerTest, ClipboardDeleteRemovesOnlyAnExistingEntry) {
    struct Case {
        std::uint64_t n;
        std::vector<std::string> left;
        int saves;
    };
    const std::vector<Case> cases = {
        {0, {"e0", "e1", "e2"}, 0}, {4, {"e0", "e1", "e2"}, 0}, {UINT64_MAX, {"e0", "e1", "e2"}, 0},
        {1, {"e0", "e1"}, 1},  // the newest
        {3, {"e1", "e2"}, 1},  // the oldest
        {2, {"e0", "e2"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        history_ = FakeClipboardHistory(3);
        UiCommand command = cmd::ClipboardDelete{c.n};
        run_ui_command(*controller_, command);
        EXPECT_EQ(history_.entries, c.left);
        EXPECT_EQ(history_.saves, c.saves);
        EXPECT_EQ(history_.orphan_sweeps, c.saves);
    }
}

TEST_F(ControllerTest, UnderAFullScreenWindowOnlyHotkeySevenActs) {
    platform_->fullscreen = true;
    // Each press a minute after the last: none is a duplicate of another.
    auto pressed = std::chrono::steady_clock::now();
    controller_->shot_press_time = [&pressed] { return pressed += std::chrono::minutes(1); };
    for (std::int64_t id = 0; id <= 120; ++id) {
        on_hotkey(*controller_, id);
    }
    on_show_search(*controller_);
    EXPECT_EQ(take_log(), (Log{"fullscreen_shot"}));
    on_fullscreen_shot_key(*controller_);
    EXPECT_EQ(take_log(), (Log{"fullscreen_shot"}));
}

TEST_F(ControllerTest, HotkeysActByIdOtherwise) {
    struct Case {
        std::int64_t id;
        Log calls;
    };
    const std::vector<Case> cases = {
        {1, {"hide_overlay"}},
        {2, {"clear_cache", "hide_icons", "organize"}},
        {3, {"new_note"}},
        {4, {"toggle_search"}},
        {5, {"rescan"}},
        {6, {"region_shot"}},
        {7, {"fullscreen_shot", "toast ✓ Fullscreen Screenshot Saved | Copied to clipboard (Ctrl+V to paste) | 5000"}},
        {8, {"window_shot"}},
        {9, {"toggle_auto_clicker", "toast ✓ Auto Clicker Started |  | 3500"}},
        {10, {"lock_target", "toast ✓ Target Window Locked | Notepad (HWND 0x1A2B · 10, -4) | 3800"}},
        {13, {"translate '' -"}},
        {100, {"paste 1"}},
        {109, {"paste 10"}},
        {14, {}},
        {99, {}},
        {110, {}},
    };
    language::EnglishUi = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        on_hotkey(*controller_, c.id);
        EXPECT_EQ(take_log(), c.calls);
    }
}

TEST_F(ControllerTest, HotkeysThatTheirSwitchTurnsOffDoNothing) {
    cfg().search.enabled = false;
    cfg().translate.enabled = false;
    cfg().auto_clicker.enabled = false;
    cfg().general.hide_native_icons = false;
    for (const std::int64_t id : {4, 9, 10, 13}) {
        on_hotkey(*controller_, id);
    }
    on_show_search(*controller_);
    UiCommand toggle = cmd::ToggleSearch{};
    run_ui_command(*controller_, toggle);
    on_hotkey(*controller_, 2);
    EXPECT_EQ(take_log(), (Log{"organize"}));
}

TEST_F(ControllerTest, IconHidingTimerCountsFailuresOnlyWhileTheOverlayIsShown) {
    overlay_shown_ = false;
    on_timer(*controller_, kTimerIconHide);
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(controller_->icon_hide_failures, 0U);

    overlay_shown_ = true;
    on_timer(*controller_, kTimerIconHide);
    on_timer(*controller_, kTimerIconHide);
    EXPECT_EQ(controller_->icon_hide_failures, 2U);
    platform_->icons_hide_ok = true;  // a success in between restarts the count
    on_timer(*controller_, kTimerIconHide);
    EXPECT_EQ(controller_->icon_hide_failures, 0U);
    platform_->icons_hide_ok = false;
    take_log();
    for (int i = 0; i < 3; ++i) {
        on_timer(*controller_, kTimerIconHide);
    }
    EXPECT_EQ(take_log(), (Log{"hide_icons", "hide_icons", "hide_icons", "clear_cache"}));
    EXPECT_EQ(controller_->icon_hide_failures, 0U);
}

TEST_F(ControllerTest, BlackoutPreviewHidesAgainAndHotkeyElevenCancelsThePendingHide) {
    on_blackout_preview(*controller_);
    EXPECT_EQ(take_log(), (Log{"create_blackout", "show_blackout", "set_timer 99 2500"}));
    on_hotkey(*controller_, 11);
    EXPECT_EQ(take_log(), (Log{"kill_timer 99", "toggle_blackout"}));
    on_timer(*controller_, kTimerBlackoutHide);
    EXPECT_EQ(take_log(), (Log{"kill_timer 99", "hide_window"}));
}

TEST_F(ControllerTest, AWindowThatCannotBeMadeIsTriedAgainNextTime) {
    quick_->boss = std::nullopt;
    cfg().quick_actions.boss_style = "office";
    on_boss_preview(*controller_, 1);
    on_hotkey(*controller_, 12);
    EXPECT_FALSE(controller_->boss_window);
    EXPECT_EQ(take_log(), (Log{"create_boss wps", "create_boss office"}));
}

TEST_F(ControllerTest, BossAndTranslatePreviewsTakeTheirChoiceFromWparam) {
    on_boss_preview(*controller_, 1);
    on_boss_preview(*controller_, 0);
    on_translate_preview(*controller_, 2);
    on_translate_preview(*controller_, 7);
    EXPECT_EQ(take_log(), (Log{"create_boss wps", "toggle_boss wps", "toggle_boss office", "translate '' en2zh",
                               "translate '' -"}));
}

TEST_F(ControllerTest, TrayCallbackActsOnDoubleClickAndRightButtonOnly) {
    controller_->services.shell.popup_menu_at_cursor = [this](std::span<const ui::MenuItem>) {
        log_.push_back("tray_menu");
        return std::optional<std::uint32_t>();
    };
    for (const std::uint64_t lparam : {0x203ULL, 0x205ULL, 0x201ULL, 0x1230203ULL}) {
        on_tray_callback(*controller_, lparam);
    }
    EXPECT_EQ(take_log(), (Log{"hide_overlay", "tray_menu", "show_overlay"}));
}

TEST_F(ControllerTest, EndSessionShutsDownOnlyWhenTheSessionReallyEnds) {
    on_end_session(*controller_, 0);
    EXPECT_TRUE(take_log().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "config.cobalt.json"));
    on_end_session(*controller_, 1);
    EXPECT_EQ(take_log(), (Log{"stop_auto_clicker"}));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "config.cobalt.json"));
}

TEST_F(ControllerTest, UpdateResultsShowBoxesOnlyWhenTheCheckWasManual) {
    language::EnglishUi = true;
    on_update_check_result(*controller_, nullptr);
    on_update_download_result(*controller_, nullptr);
    on_update_check_result(
        *controller_, std::make_unique<UpdateCheckResult>(UpdateCheckResult{false, UpdateCheckResult::UpToDate{}}));
    on_update_check_result(
        *controller_, std::make_unique<UpdateCheckResult>(UpdateCheckResult{false, UpdateCheckResult::Failed{"x"}}));
    EXPECT_TRUE(take_log().empty());
    on_update_check_result(*controller_,
                           std::make_unique<UpdateCheckResult>(UpdateCheckResult{true, UpdateCheckResult::UpToDate{}}));
    on_update_check_result(*controller_, std::make_unique<UpdateCheckResult>(
                                             UpdateCheckResult{true, UpdateCheckResult::Failed{"timed out"}}));
    EXPECT_EQ(take_log(), (Log{"info Check for Updates | You are already on the latest version (v2.4.7).",
                               "warning Check for Updates | Update check failed: timed out"}));
    on_update_download_result(*controller_, std::make_unique<UpdateDownloadResult>(UpdateDownloadResult{true}));
    EXPECT_EQ(take_log(), (Log{"quit"}));
}

TEST_F(ControllerTest, NewerVersionOpensThePageOrDownloadsTheInstallerOnYes) {
    const std::string kSha(64, 'e');
    struct Case {
        bool yes;
        std::optional<std::string> installer;
        Log calls;
    };
    const std::vector<Case> cases = {
        {false, "https://x/setup.exe", {"confirm 2.5.0"}},
        {true, std::nullopt, {"confirm 2.5.0", "open https://x/page"}},
        {true, "https://x/setup.exe", {"confirm 2.5.0", "download https://x/setup.exe https://x/page " + kSha}},
    };
    ControllerServices& s = controller_->services;
    s.shell_open = [this](std::string target, std::string) { log_.push_back("open " + target); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls.size());
        s.show_confirm_box = [this, yes = c.yes](std::string, std::string text) {
            log_.push_back("confirm " + text);
            return yes;
        };
        online_->installer = c.installer;
        UpdateInfo info;
        info.version = "2.5.0";
        info.url = "https://x/page";
        info.sha256 = kSha;  // handed on for the download's check
        // Automatic checks ask too.
        on_update_check_result(*controller_, std::make_unique<UpdateCheckResult>(UpdateCheckResult{false, info}));
        EXPECT_EQ(take_log(), c.calls);
    }
}

TEST_F(ControllerTest, WallpaperStepsOnlyWhileEnabledAndNotPinnedButTwoAlwaysTogglesPin) {
    cfg().wallpaper.days = {{"2026-12-20", "a.jpg"}, {"2026-12-19", "b.jpg"}};
    cfg().wallpaper.current = "2026-12-20";
    online_->dir = dir_.path();
    online_->random_day = 0;
    cfg().wallpaper.pinned = true;
    for (const std::int32_t step : {-1, 1, 0}) {
        UiCommand command = cmd::Wallpaper{step};
        run_ui_command(*controller_, command);
    }
    EXPECT_TRUE(take_log().empty());
    UiCommand pin = cmd::Wallpaper{2};
    run_ui_command(*controller_, pin);
    EXPECT_FALSE(cfg().wallpaper.pinned);
    EXPECT_TRUE(core::read_file(dir_ / "config.cobalt.json").has_value());
    (void)take_log();
    UiCommand next = cmd::Wallpaper{1};
    run_ui_command(*controller_, next);
    EXPECT_EQ(take_log(), (Log{"wallpaper_change b.jpg 2026-12-19"}));
    UiCommand random = cmd::Wallpaper{0};
    run_ui_command(*controller_, random);
    EXPECT_EQ(take_log(), (Log{"random_wallpaper", "wallpaper_change a.jpg 2026-12-20"}));
}

TEST_F(ControllerTest, AMissingSubsystemIsLoggedOnceAndNothingElseHappens) {
    struct Case {
        UiCommand command;
        const char* line;
    };
    const std::vector<Case> cases = {
        {cmd::ToggleSearch{}, "controller: toggle_search_window not available"},
        {cmd::RefreshWeather{}, "controller: refresh_weather not available"},
        {cmd::StartSensorHost{}, "controller: start_sensor_host_elevated not available"},
    };
    cfg().search.enabled = true;
    controller_->services.toggle_search_window = nullptr;
    controller_->ports = with_not_built_ports({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        core::forget_logged_once_for_testing();
        core::set_diag_log_path(dir_ / (std::to_string(c.command.index()) + ".log"));
        for (int i = 0; i < 3; ++i) {
            UiCommand command = c.command;
            run_ui_command(*controller_, command);
        }
        const std::vector<std::string> lines = core::recent_log_lines(5);
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].find(c.line), std::string::npos);
        EXPECT_TRUE(take_log().empty());
    }
}

class RecordingHotkeys : public HotkeyTarget {
public:
    bool register_hotkey(std::int32_t, std::uint32_t, std::uint32_t) override { return true; }
    void unregister_hotkey(std::int32_t) override {}
};

// The name an empty hook logs was typed by hand at each call and could differ from its member.
TEST_F(ControllerTest, AnEmptyHookLogsTheNameItWasDeclaredWith) {
    ControllerServices& s = controller_->services;
    s.show_toast = nullptr;
    s.shots.capture_screen = nullptr;
    struct Case {
        std::function<void()> use;
        const char* line;
    };
    const std::vector<Case> cases = {
        {[&s] { (void)detail::call(s.show_toast, "t", "x", 1U, false); }, "controller: show_toast not available"},
        {[&s] { (void)detail::call(s.shell.sync_tray_icon, true, "tip"); },
         "controller: shell.sync_tray_icon not available"},
        {[&s] { (void)detail::ask(s.shots.capture_screen, false); }, "controller: shots.capture_screen not available"},
        {[this] { (void)detail::call(controller_->shutdown.stop_folder_watcher); },
         "controller: shutdown.stop_folder_watcher not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        core::set_diag_log_path(dir_ / (std::string(c.line).substr(12, 12) + ".log"));
        c.use();
        const std::vector<std::string> lines = core::recent_log_lines(5);
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    }
    EXPECT_EQ(s.shell.sync_tray_icon.name(), "shell.sync_tray_icon");
    EXPECT_EQ(s.wake_host.name(), "wake_host");
}

// Each operation of a port that is not built logs its own name once, answers none and is listed
// under its port on the start-up line.
TEST(NotBuiltPortTest, EachOperationLogsOnceAnswersNoneAndIsListed) {
    kx::testing::TempDir dir("not-built");
    const ControllerPorts ports = with_not_built_ports({});
    QuickActions& q = *ports.quick_actions;
    OnlineServices& o = *ports.online;
    SensorHost& h = *ports.sensors;
    ScheduledTasks& t = *ports.tasks;
    struct Case {
        const char* port;
        const char* operation;
        std::function<bool()> answers_none;
    };
    const auto done = [](auto&& f) {
        return [f] {
            f();
            return true;
        };
    };
    int window = 0;
    const std::vector<Case> cases = {
        {"QuickActions", "create_boss_window", [&] { return !q.create_boss_window("office"); }},
        {"QuickActions", "toggle_boss_window", done([&] { q.toggle_boss_window(&window, "office"); })},
        {"QuickActions", "destroy_boss_window", done([&] { q.destroy_boss_window(&window); })},
        {"QuickActions", "create_blackout_window", [&] { return !q.create_blackout_window(); }},
        {"QuickActions", "show_blackout", done([&] { q.show_blackout(&window); })},
        {"QuickActions", "toggle_blackout", done([&] { q.toggle_blackout(&window); })},
        {"QuickActions", "toggle_auto_clicker", [&] { return !q.toggle_auto_clicker({}); }},
        {"QuickActions", "auto_clicker_status_text", [&] { return q.auto_clicker_status_text().empty(); }},
        {"QuickActions", "lock_target_window", [&] { return !q.lock_target_window(); }},
        {"QuickActions", "take_auto_clicker_notice", [&] { return !q.take_auto_clicker_notice(); }},
        {"QuickActions", "stop_auto_clicker", done([&] { q.stop_auto_clicker(); })},
        {"OnlineServices", "refresh_weather", done([&] { o.refresh_weather(true); })},
        {"OnlineServices", "set_weather_cache_ttl", done([&] { o.set_weather_cache_ttl(60); })},
        {"OnlineServices", "start_daily_wallpaper", done([&] { o.start_daily_wallpaper(); })},
        {"OnlineServices", "start_wallpaper_change", done([&] { o.start_wallpaper_change("a.jpg", "2026-12-20"); })},
        {"OnlineServices", "pick_random_wallpaper", [&] { return !o.pick_random_wallpaper({}); }},
        {"OnlineServices", "wallpaper_dir", [&] { return !o.wallpaper_dir("x"); }},
        {"OnlineServices", "wallpaper_brightness", [&] { return o.wallpaper_brightness(0, 0, 1, 1) < 0; }},
        {"OnlineServices", "spawn_update_download", done([&] { o.spawn_update_download("i", "p", ""); })},
        {"OnlineServices", "update_prompt_text", [&] { return !o.update_prompt_text({}); }},
        {"OnlineServices", "update_installer_url", [&] { return !o.update_installer_url({}); }},
        {"OnlineServices", "check_for_updates_manual", done([&] { o.check_for_updates_manual(); })},
        {"SensorHost", "start_sensor_host_elevated", done([&] { h.start_sensor_host_elevated(); })},
        {"SensorHost", "start_sensor_host_autostart", done([&] { h.start_sensor_host_autostart(); })},
        {"SensorHost", "sensor_diagnostics_text", [&] { return h.sensor_diagnostics_text().empty(); }},
        {"SensorHost", "write_sensor_diagnostics", done([&] { h.write_sensor_diagnostics(dir.path()); })},
        {"SensorHost", "export_diagnostics", [&] { return !h.export_diagnostics("r"); }},
        {"SensorHost", "show_metrics_window",
         [&] { return !h.show_metrics_window({}, palette::resolve_theme_palette("light")); }},
        {"ScheduledTasks", "read_task_definition", [&] { return !t.read_task_definition(kSensorHostTask); }},
        {"ScheduledTasks", "delete_scheduled_task", [&] { return !t.delete_scheduled_task(kSensorHostTask); }},
        {"ScheduledTasks", "check_power_action", done([&] { t.check_power_action(); })},
        {"Watchdogs", "stop_watchdog_threads", done([&] { ports.watchdogs->stop_watchdog_threads(); })},
    };
    std::map<std::string, std::set<std::string>> exercised;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        core::forget_logged_once_for_testing();
        core::set_diag_log_path(dir / (std::string(c.operation) + ".log"));
        EXPECT_TRUE(c.answers_none());
        EXPECT_TRUE(c.answers_none());
        const std::vector<std::string> lines = core::recent_log_lines(5);
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].find("controller: " + std::string(c.operation) + " not available"), std::string::npos);
        exercised[c.port].insert(c.operation);
    }
    core::set_diag_log_path(std::nullopt);
    // The start-up line lists exactly these operations under their ports.
    for (const PortState& state : port_states(ports)) {
        SCOPED_TRACE(state.name);
        EXPECT_FALSE(state.built);
        EXPECT_EQ(std::set<std::string>(state.operations.begin(), state.operations.end()), exercised[state.name]);
    }
    const std::string line = not_built_ports_line(ports);
    EXPECT_EQ(line.find("启动: 尚未实现的端口 (5): QuickActions [create_boss_window, "), 0U) << line;
    EXPECT_NE(line.find("; Watchdogs [stop_watchdog_threads]"), std::string::npos) << line;
    // A built port leaves the line.
    PortLog unused;
    const std::string fewer =
        not_built_ports_line(with_not_built_ports({.quick_actions = std::make_shared<FakeQuickActions>(unused)}));
    EXPECT_EQ(fewer.find("QuickActions"), std::string::npos) << fewer;
    EXPECT_NE(fewer.find("(4)"), std::string::npos) << fewer;
}

// Parts chained over the port not built: each carries out its own operations, the rest go on.
class BossPart final : public QuickActionsPart {
public:
    explicit BossPart(std::shared_ptr<QuickActions> rest) : QuickActionsPart(std::move(rest), {"create_boss_window"}) {}
    std::optional<WindowHandle> create_boss_window(std::string) override { return WindowHandle{}; }
};
class ClickerPart final : public QuickActionsPart {
public:
    explicit ClickerPart(std::shared_ptr<QuickActions> rest)
        : QuickActionsPart(std::move(rest), {"auto_clicker_status_text"}) {}
    std::string auto_clicker_status_text() override { return "idle"; }
};
class ReportPart final : public SensorHostPart {
public:
    explicit ReportPart(std::shared_ptr<SensorHost> rest)
        : SensorHostPart(std::move(rest), {"sensor_diagnostics_text"}) {}
    std::string sensor_diagnostics_text() override { return "CPU: x"; }
};

TEST(PortPartTest, APartCarriesOutItsOwnOperationsAndHandsOnTheRest) {
    kx::testing::TempDir dir("port-part");
    core::forget_logged_once_for_testing();
    core::set_diag_log_path(dir / "diag.log");
    ControllerPorts ports = with_not_built_ports(
        {.quick_actions = std::make_shared<BossPart>(std::make_shared<ClickerPart>(nullptr)),
         .sensors = std::make_shared<ReportPart>(make_not_built_sensor_host())});
    EXPECT_TRUE(ports.quick_actions->create_boss_window("office").has_value());
    EXPECT_EQ(ports.quick_actions->auto_clicker_status_text(), "idle");
    EXPECT_EQ(ports.sensors->sensor_diagnostics_text(), "CPU: x");
    // Handed on to the port not built, which logs it.
    EXPECT_FALSE(ports.quick_actions->take_auto_clicker_notice().has_value());
    const std::vector<std::string> lines = core::recent_log_lines(5);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("controller: take_auto_clicker_notice not available"), std::string::npos);
    core::set_diag_log_path(std::nullopt);

    const struct {
        std::string_view operation;
        bool quick;
        bool provided;
    } cases[] = {
        {"create_boss_window", true, true},         {"auto_clicker_status_text", true, true},
        {"toggle_boss_window", true, false},        {"stop_auto_clicker", true, false},
        {"sensor_diagnostics_text", false, true},   {"show_metrics_window", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(c.quick ? provides(ports.quick_actions, c.operation) : provides(ports.sensors, c.operation),
                  c.provided);
    }
    const std::string line = not_built_ports_line(ports);
    EXPECT_NE(line.find("QuickActions [toggle_boss_window, destroy_boss_window, "), std::string::npos) << line;
    EXPECT_NE(line.find("SensorHost [start_sensor_host_elevated, start_sensor_host_autostart, "
                        "write_sensor_diagnostics, "),
              std::string::npos)
        << line;
    for (const std::string_view built : {"create_boss_window", "auto_clicker_status_text", "sensor_diagnostics_text"}) {
        EXPECT_EQ(line.find(built), std::string::npos) << built;
    
    }
    EXPECT_TRUE(is_not_built(ports.quick_actions));

    // Parts that together own every operation make a built port: off the line, not skipped.
    class RestPart final : public QuickActionsPart {
    public:
        explicit RestPart(std::shared_ptr<QuickActions> rest)
            : QuickActionsPart(std::move(rest),
                               {"toggle_boss_window", "destroy_boss_window", "create_blackout_window", "show_blackout",
                                "toggle_blackout", "toggle_auto_clicker", "lock_target_window",
                                "take_auto_clicker_notice", "stop_auto_clicker"}) {}
    };
    ports.quick_actions = std::make_shared<RestPart>(ports.quick_actions);
    EXPECT_FALSE(is_not_built(ports.quick_actions));
    EXPECT_TRUE(port_states(ports).front().built);
    const std::string fewer = not_built_ports_line(ports);
    EXPECT_EQ(fewer.find("QuickActions"), std::string::npos) << fewer;
    EXPECT_NE(fewer.find("(4)"), std::string::npos) << fewer;
}

TEST(HookListTest, NamesExactlyTheFilledHooksOfEachRecord) {
    ControllerServices services;
    ui::overlay::OverlayServices overlay;
    ShutdownHooks shutdown;
    const std::vector<HookState> none = hook_states(services, overlay, shutdown);
    EXPECT_TRUE(filled_hooks(none).empty());
    // Every declared hook once: a hook dropped from the census, or one listed in another's place.
    EXPECT_EQ(none.size(), declared_hook_count());
    std::set<std::string> names;
    for (const HookState& state : none) {
        EXPECT_TRUE(names.insert(state.name).second) << "listed twice: " << state.name;
    }

    services.new_note = [] {};
    services.show_toast = [](std::string, std::string, std::uint32_t, bool) {};
    services.settings.pick_files = [](std::string_view) { return std::vector<std::string>(); };
    services.shell.hotkeys = std::make_shared<RecordingHotkeys>();
    services.shell.sensor_reading_present = [] { return false; };
    services.shots.cursor_pos = [] { return std::optional<ScreenPoint>(); };
    overlay.visible_notes = [] { return std::vector<ui::overlay::NoteGeometry>(); };
    overlay.paint_notes = [](ui::Canvas&, const ui::overlay::FrameContext&, ui::overlay::OverlayState&) {};
    shutdown.detach_controller = [](WindowHandle) {};
    const std::vector<HookState> states = hook_states(services, overlay, shutdown);
    EXPECT_EQ(filled_hooks(states),
              (std::vector<std::string>{"new_note", "show_toast", "settings.pick_files", "shell.hotkeys",
                                        "shell.sensor_reading_present", "shots.cursor_pos", "overlay.visible_notes",
                                        "overlay.paint_notes", "shutdown.detach_controller"}));
    EXPECT_EQ(empty_hooks(states).size(), none.size() - 9);
}

class PauseRecordingMonitor : public MonitorHandle {
public:
    std::vector<bool> pauses;
    void stop() override {}
    std::vector<std::string> groups() const override { return {"cpu"}; }
    void set_net_adapter(std::string) override {}
    void set_paused(bool paused) override { pauses.push_back(paused); }
    monitor::MonitorSnapshot snapshot() const override { return {}; }
};

TEST_F(ControllerTest, ToggleBoxesHidesAndShowsTheOverlayTheSamplerAndTheNativeIcons) {
    ControllerServices& s = controller_->services;
    s.show_overlay = [this] {
        log_.push_back("show_overlay");
        overlay_shown_ = true;
    };
    s.hide_overlay = [this] {
        log_.push_back("hide_overlay");
        overlay_shown_ = false;
    };
    s.shell.set_desktop_icons_visible = [this](bool visible) {
        log_.push_back(visible ? "icons visible" : "icons hidden");
    };
    auto monitor = std::make_shared<PauseRecordingMonitor>();
    controller_->monitor = monitor;
    struct Case {
        bool shown;
        bool hide_native;
        Log log;
        bool paused;
    };
    const Case cases[] = {
        {true, true, {"hide_overlay", "icons visible"}, true},
        {false, true, {"show_overlay", "icons hidden"}, false},
        {false, false, {"show_overlay"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log.front());
        overlay_shown_ = c.shown;
        cfg().general.hide_native_icons = c.hide_native;
        monitor->pauses.clear();
        UiCommand command = cmd::ToggleBoxes{};
        run_ui_command(*controller_, command);
        EXPECT_EQ(take_log(), c.log);
        EXPECT_EQ(monitor->pauses, std::vector<bool>{c.paused});
        EXPECT_EQ(overlay_shown_, !c.shown);
    }
}

TEST_F(ControllerTest, NewBoxAddsAFolderBoxWithAFreshIdAndSavesWithoutAHistoryCopy) {
    const std::size_t before = cfg().boxes.size();
    // A first save so that a history copy, were one made, would have a file to copy.
    ASSERT_TRUE(config::save_config(cfg(), config::HistoryCopy::Skip));
    new_box(*controller_);
    overlay_shown_ = false;
    new_box(*controller_);
    EXPECT_EQ(take_log(), (Log{"rescan", "compose", "rescan"}));

    ASSERT_EQ(cfg().boxes.size(), before + 2);
    const config::BoxSpec& first = cfg().boxes[before];
    const config::BoxSpec& second = cfg().boxes[before + 1];
    config::BoxSpec expected = first;
    expected.id = second.id;
    // Two quick ones differ only in their ids.
    EXPECT_EQ(second, expected);
    EXPECT_NE(first.id, second.id);
    for (const config::BoxSpec* box : {&first, &second}) {
        ASSERT_EQ(box->id.size(), 10u);
        EXPECT_TRUE(box->id.starts_with("pin_")) << box->id;
        EXPECT_EQ(box->id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << box->id;
    }
    config::BoxSpec fresh = config::BoxSpec::make_default();
    fresh.id = first.id;
    fresh.name = "新格子";
    fresh.kind = "dir";
    fresh.x_ratio = 0.36;
    fresh.y_ratio = 0.08;
    fresh.width = 240.0;
    EXPECT_EQ(first, fresh);
    EXPECT_TRUE(first.patterns.empty());

    const std::expected<std::string, std::string> saved = core::read_file(dir_ / "config.cobalt.json");
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->find("\"" + first.id + "\""), std::string::npos);
    EXPECT_NE(saved->find("\"" + second.id + "\""), std::string::npos);
    EXPECT_TRUE(config::list_config_history(dir_ / "config.cobalt.json").empty());
}

// Timers 201, 203, 204 and 205 used to log their missing hooks on every tick (every second).
TEST_F(ControllerTest, TimersOfAbsentSubsystemsWriteNothing) {
    controller_->ports = with_not_built_ports({});
    controller_->services.set_monitor_snapshot = nullptr;
    cfg().wallpaper.enabled = true;
    for (int i = 0; i < 60; ++i) {
        for (const std::uint32_t id : {kTimerMonitorTick, kTimerWallpaper, kTimerWeather, kTimerPowerAction}) {
            on_timer(*controller_, id);
        }
    }
    EXPECT_TRUE(core::recent_log_lines(5).empty());
    EXPECT_TRUE(take_log().empty());
}

TEST_F(ControllerTest, TimersReachTheirPortsOnceBuilt) {
    struct Case {
        std::uint32_t timer;
        std::optional<std::string> notice;
        Log calls;
    };
    const std::vector<Case> cases = {
        {kTimerWeather, std::nullopt, {"weather"}},
        {kTimerPowerAction, std::nullopt, {"power check"}},
        {kTimerMonitorTick, std::nullopt, {}},
        {kTimerMonitorTick, "gone", {"toast 连点已自动停止 | gone | 4000 alert", "balloon 鼠标连点 | gone"}},
    };
    cfg().general.show_tray_icon = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timer);
        quick_->notice = c.notice;
        on_timer(*controller_, c.timer);
        EXPECT_EQ(take_log(), c.calls);
    }
}

// The overlay's saves went through an empty hook whose fallback dropped a failed write unlogged.
TEST_F(ControllerTest, TheProgramsSaveWritesTheFileOrLogsTheFailedWrite) {
    ASSERT_TRUE(core::write_file_atomic(dir_ / "blocker", "not a folder"));
    struct Case {
        std::filesystem::path file;
        bool saved;
    };
    const std::vector<Case> cases = {
        {dir_ / "config.cobalt.json", true},
        {dir_ / "blocker" / "config.cobalt.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::path_to_utf8(c.file));
        core::set_diag_log_path(dir_ / (c.saved ? "saved.log" : "failed.log"));
        cfg().save_path = c.file;
        const std::expected<void, std::string> saved = save_config_logging_failure(cfg());
        EXPECT_EQ(saved.has_value(), c.saved);
        EXPECT_EQ(std::filesystem::exists(c.file), c.saved);
        const std::vector<std::string> lines = core::recent_log_lines(5);
        if (c.saved) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].find("保存配置失败"), std::string::npos);
    }
}

TEST_F(ControllerTest, SearchResultLimitIsStoredAndSaved) {
    set_search_result_limit(*controller_->config, 200);
    EXPECT_EQ(cfg().search.result_limit, 200);
    const auto saved = core::read_file(dir_ / "config.cobalt.json");
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->find("\"result_limit\": 200"), std::string::npos);
}

// A launcher double that records the elevated copies it was asked for.
class RecordingLauncher : public core::native::ShellLauncher {
public:
    std::vector<core::native::ShellLaunch> launches;
    std::optional<std::uint32_t> fail_with;
    std::expected<std::unique_ptr<core::native::LaunchedProcess>, std::uint32_t> launch(
        const core::native::ShellLaunch& request) override {
        launches.push_back(request);
        if (fail_with) {
            return std::unexpected(*fail_with);
        }
        return std::unique_ptr<core::native::LaunchedProcess>();
    }
};

class NtpSyncTest : public ControllerTest {
protected:
    NtpSyncTest() {
        saved_data_dir_ = core::get_env("KX_DATA_DIR");
        previous_ = core::native::set_shell_launcher_for_testing(&launcher_);
        core::native::set_elevated_for_testing(false);
        add_headless_switch_for_testing("--ntp-sync");
        controller_->services.ntp_sync = [this](config::NtpCfg ntp, bool apply) {
            log_.push_back(apply ? "ntp apply" : "ntp measure");
            seen_servers_ = ntp.servers;
            return config::NtpRecord{.time = "t", .server = "s1", .offset_ms = 12, .rtt_ms = 3, .ok = true,
                                     .detail = "offset +12 ms"};
        };
        // The worker is kept until the test runs it.
        controller_->start_worker = [this](std::function<void()> body) {
            workers_.push_back(std::move(body));
            return true;
        };
    }
    ~NtpSyncTest() override {
        add_headless_switch_for_testing("");
        hide_headless_switch_for_testing("");
        core::native::set_elevated_for_testing(std::nullopt);
        core::native::set_shell_launcher_for_testing(previous_);
        if (saved_data_dir_) {
            core::set_env("KX_DATA_DIR", *saved_data_dir_);
        } else {
            core::unset_env("KX_DATA_DIR");
        }
    }
    // The command, then the worker it started and the outcome it queued.
    void sync_now() {
        UiCommand command = cmd::NtpSyncNow{};
        run_ui_command(*controller_, command);
        run_workers();
    }
    void run_workers() {
        for (std::function<void()>& body : std::exchange(workers_, {})) {
            body();
        }
        (void)drain_ui_commands(*controller_);
    }

    std::vector<std::function<void()>> workers_;
    std::vector<std::string> seen_servers_;

    RecordingLauncher launcher_;
    core::native::ShellLauncher* previous_ = nullptr;
    std::optional<std::string> saved_data_dir_;
};

// The folder used to reach the elevated copy inside one pair of quotes, so a trailing
// backslash swallowed the closing quote.
TEST_F(NtpSyncTest, ElevatedCopyGetsTheDataFolderIntact) {
    // Natively a backslash is part of a name: both folders stay inside the test folder.
    const std::string trailing = core::path_to_utf8(dir_ / "drive") + "\\";
    const std::string blanks = core::path_to_utf8(dir_ / "my data") + "\\";
    for (const std::string& folder : {trailing, blanks}) {
        SCOPED_TRACE(folder);
        core::set_env("KX_DATA_DIR", folder);
        launcher_.launches.clear();
        sync_now();
        ASSERT_EQ(launcher_.launches.size(), 1U);
        EXPECT_EQ(launcher_.launches[0].verb, "runas");
        const std::string line = "p " + launcher_.launches[0].parameters;
        EXPECT_EQ(split_command_line(core::utf8_to_utf16(line), "p"),
                  (std::vector<std::string>{"p", "--ntp-sync", "--data", folder}));
        EXPECT_FALSE(controller_->ntp_sync_running);
    }
    EXPECT_EQ(take_log(), (Log{"balloon NTP 对时 | 已启动提权子进程执行系统校时…",
                               "balloon NTP 对时 | 已启动提权子进程执行系统校时…"}));
}

TEST_F(NtpSyncTest, DeclinedElevationStillMeasuresAndSaysSo) {
    core::set_env("KX_DATA_DIR", core::path_to_utf8(dir_.path()));
    launcher_.fail_with = 1223;
    language::EnglishUi = true;
    cfg().general.show_tray_icon = false;
    sync_now();
    EXPECT_EQ(take_log(), (Log{"ntp measure",
                               "info NTP Time Sync | Not running as administrator; offset measured "
                               "only: offset +12 ms"}));
    EXPECT_EQ(cfg().ntp.last_result, "offset +12 ms");
    EXPECT_FALSE(controller_->ntp_sync_running);
}

// Fault: the queries ran on the UI thread inside the configuration lock, freezing the overlay.
TEST_F(NtpSyncTest, TheQueriesRunOnAWorkerWithoutTheLockAndTheOutcomeIsRecordedOnce) {
    core::native::set_elevated_for_testing(true);
    cfg().ntp.servers = {"a.example"};
    cfg().ntp.best_server = "old";
    std::promise<void> asked;
    controller_->services.ntp_sync = [&asked, inner = controller_->services.ntp_sync.function()](config::NtpCfg ntp,
                                                                                                 bool apply) {
        config::NtpRecord record = inner(std::move(ntp), apply);
        asked.set_value();
        return record;
    };
    UiCommand command = cmd::NtpSyncNow{};
    run_ui_command(*controller_, command);
    // Nothing asked, locked or reported yet; a second request meanwhile is ignored.
    EXPECT_TRUE(take_log().empty());
    EXPECT_TRUE(controller_->ntp_sync_running);
    ASSERT_EQ(workers_.size(), 1U);
    run_ui_command(*controller_, command);
    EXPECT_EQ(workers_.size(), 1U);

    // The worker runs while this thread holds the configuration lock elsewhere: it reads only its copy.
    cfg().ntp.servers = {"changed meanwhile"};
    std::function<void()> body = std::move(workers_[0]);
    workers_.clear();
    std::thread worker;
    {
        std::unique_lock lock(controller_->config->mutex);
        worker = std::thread(body);
        EXPECT_EQ(asked.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    worker.join();
    EXPECT_EQ(seen_servers_, (std::vector<std::string>{"a.example"}));
    EXPECT_TRUE(controller_->ntp_sync_running);
    ASSERT_EQ(cfg().ntp.records.size(), 1U);
    EXPECT_EQ(cfg().ntp.records[0].detail, "offset +12 ms");
    EXPECT_EQ(cfg().ntp.best_server, "s1");
    EXPECT_EQ(cfg().ntp.servers, (std::vector<std::string>{"changed meanwhile"}));

    (void)drain_ui_commands(*controller_);
    EXPECT_EQ(take_log(), (Log{"ntp apply", "balloon NTP 对时 | offset +12 ms"}));
    EXPECT_FALSE(controller_->ntp_sync_running);
}

TEST_F(NtpSyncTest, ElevatedRunAppliesTheTimeItself) {
    core::native::set_elevated_for_testing(true);
    sync_now();
    EXPECT_TRUE(launcher_.launches.empty());
    EXPECT_EQ(take_log(), (Log{"ntp apply", "balloon NTP 对时 | offset +12 ms"}));
}

// The copy was started although no "--ntp-sync" mode exists: it took the GUI road, said that
// Velloran is running, and the balloon reported the sync as started.
TEST_F(NtpSyncTest, NoElevatedCopyWithoutItsModeAndAnAbsentSyncSaysSo) {
    add_headless_switch_for_testing("");
    hide_headless_switch_for_testing("--ntp-sync");
    core::set_env("KX_DATA_DIR", core::path_to_utf8(dir_.path()));
    language::EnglishUi = true;
    sync_now();
    EXPECT_TRUE(launcher_.launches.empty());
    EXPECT_EQ(take_log(), (Log{"ntp measure",
                               "balloon NTP Time Sync | Not running as administrator; offset measured "
                               "only: offset +12 ms"}));

    controller_->services.ntp_sync = nullptr;
    sync_now();
    EXPECT_TRUE(launcher_.launches.empty());
    EXPECT_EQ(take_log(), (Log{"balloon NTP Time Sync | Time sync is not available in this version."}));
    EXPECT_FALSE(controller_->ntp_sync_running);
}

TEST_F(NtpSyncTest, ARequestWhileOneRunsIsIgnored) {
    controller_->ntp_sync_running = true;
    sync_now();
    EXPECT_TRUE(launcher_.launches.empty());
    EXPECT_TRUE(take_log().empty());
}

}  // namespace
}  // namespace kx::app
