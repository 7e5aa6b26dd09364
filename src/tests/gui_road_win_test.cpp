// The start-up road in this process, with the host window and the warning box replaced.
#include "main/gui_road.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "controller/clipboard_services.h"
#include "controller/host_window_win.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/native/input_win.h"
#include "kx/core/palette.h"
#include "kx/core/paths.h"
#include "kx/core/scope_exit.h"
#include "kx/core/win/handle.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/overlay/overlay_win.h"
#include "kx/ui/overlay/rescan_win.h"
#include "main/search_wiring_win.h"
#include "main/wiring_win.h"
#include "port_fakes.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;

struct Box {
    std::string title;
    std::string text;
};

TEST(GuiRoadTest, HostWindowFailureShowsTheErrorBoxAndExitsZero) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        // The language comes from the configuration the road loads.
        const std::string language = english ? "en-US" : "zh-CN";
        ASSERT_TRUE(core::write_file_atomic(config::config_file_path(),
                                            R"({"boxes":[{"id":"programs"}],"general":{"language":")" + language +
                                                R"("},"search":{"enabled":false}})"));
        std::vector<Box> boxes;
        RoadDeps deps = default_road_deps();
        deps.create_host_window = [](HINSTANCE) -> std::expected<HWND, std::string> {
            return std::unexpected("CreateWindowExW 失败 (8)");
        };
        deps.show_warning_box = [&](std::string_view title, std::string_view text) {
            boxes.push_back({std::string(title), std::string(text)});
        };

        EXPECT_EQ(run_app_reporting(RoadOptions{}, deps), 0);

        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, english ? "Velloran Error" : "Velloran异常");
        EXPECT_EQ(boxes[0].text, english ? "Unexpected error: CreateWindowExW 失败 (8)"
                                         : "程序遇到意外错误：CreateWindowExW 失败 (8)");
        EXPECT_EQ(FindWindowW(L"QuorrelOverlayWnd", nullptr), nullptr);
    }
    language::EnglishUi.store(false);
}

// Fault: a configuration held open by another program during the load was replaced by the
// defaults at the road's first save. Now the save is refused and the user told once, with the
// file's path, from a thread of its own (the save may hold the configuration mutex).
TEST(GuiRoadTest, ConfigurationThatCannotBeReadIsLeftAloneAndTheUserTold) {
    const fs::path file = config::config_file_path();
    const std::string kept = R"({"boxes":[{"id":"programs"}],"overlay_enabled":false})";
    ASSERT_TRUE(core::write_file_atomic(file, kept));
    std::mutex mutex;
    std::condition_variable shown;
    std::vector<Box> boxes;
    RoadDeps deps = default_road_deps();
    deps.create_host_window = [](HINSTANCE) -> std::expected<HWND, std::string> {
        return std::unexpected("CreateWindowExW 失败 (8)");
    };
    deps.show_warning_box = [&](std::string_view title, std::string_view text) {
        const std::lock_guard lock(mutex);
        boxes.push_back({std::string(title), std::string(text)});
        shown.notify_all();
    };
    {
        // Held without read sharing, as a virus scanner may hold it.
        const core::win::UniqueKernelHandle holder(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        EXPECT_EQ(run_app_reporting(RoadOptions{}, deps), 0);
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(shown.wait_for(lock, std::chrono::seconds(10), [&] { return boxes.size() >= 2; }));
    const std::string path = core::path_to_utf8(file);
    const auto names_the_file = [&](const Box& b) { return b.text.find(path) != std::string::npos; };
    EXPECT_EQ(std::ranges::count_if(boxes, names_the_file), 1);
    EXPECT_EQ(core::read_file(file).value_or(""), kept);
}

TEST(GuiRoadTest, OptionsComeFromTheCommandLine) {
    const std::vector<std::string> args = {"Velloran.exe", "--settings", "--settings-page", "热键", "--reset-layout"};
    const RoadOptions o = road_options(args);
    EXPECT_TRUE(o.settings);
    EXPECT_TRUE(o.reset_layout);
    EXPECT_FALSE(o.new_note);
    EXPECT_EQ(o.settings_page, std::optional<std::string>("热键"));
}

// Every hook the start-up road fills today. A subsystem that lands adds the hooks its wiring
// fills; a hook that falls out of `wire_services` fails the test below.
const std::set<std::string> kWiredHooks = {
    // Controller commands, tray, applying the configuration, shutdown.
    "open_quick_translate",
    "paste_clipboard_slot",
    "show_tray_balloon",
    "remove_tray_icon",
    // Overlay and desktop model.
    "overlay_shown",
    "show_overlay",
    "hide_overlay",
    "compose_overlay",
    "organize_overlay",
    "rescan_desktop",
    "set_weather_snapshot",
    "set_overlay_autostart",
    "destroy_overlay_window",
    "shell_open",
    // Clipboard history and listener, message boxes.
    "read_clipboard_update",
    "activate_clipboard_entry",
    "with_clipboard_history",
    "clear_clipboard_history",
    "remove_clipboard_listener",
    "show_info_box",
    "show_warning_box",
    "show_confirm_box",
    // Tray icon, hotkeys, desktop window, scheduled tasks, scale, overlay geometry.
    "shell.sync_tray_icon",
    "shell.popup_menu_at_cursor",
    "shell.hotkeys",
    "shell.set_desktop_icons_visible",
    "shell.ensure_desktop_view_visible",
    "shell.run_schtasks",
    "shell.set_ui_scale",
    "shell.apply_overlay_config",
    "shell.reflow_overlay_to_screen",
    // Low-level hooks.
    "shell.set_desktop_right_click",
    "shell.set_double_ctrl",
    "shell.arm_fullscreen_key",
    "shutdown.stop_double_ctrl_hook",
    "shutdown.stop_right_click_hook",
    // Overlay widgets and input.
    "overlay.paint_date_panel",
    "overlay.save_config",
    "overlay.pointer_input",
    "overlay.new_note",
    "overlay.clipboard_history",
    // The text over the wallpaper follows its brightness.
    "overlay.wallpaper_brightness",
    // Notes and todos.
    "new_note",
    "prompt_unlock_notes",
    "edit_new_note",
    "shell.hidden_notes",
    "shell.lock_notes",
    "shell.set_note_hidden",
    "shell.notes_last_error",
    "shell.set_notes_max_count",
    "shell.set_notes_allow_hello",
    "overlay.visible_notes",
    "overlay.note_positions",
    "overlay.move_note",
    "overlay.move_note_unsaved",
    "overlay.save_notes",
    "overlay.resize_note",
    "overlay.listed_todo_count",
    "overlay.open_todo_count",
    "overlay.notes_locked",
    "overlay.notes_encrypted",
    "overlay.find_note",
    "overlay.update_note",
    "overlay.delete_note",
    "overlay.set_note_hidden",
    "overlay.set_note_pinned",
    "overlay.done_todo_count",
    "overlay.delete_todo",
    "overlay.clear_done_todos",
    "overlay.lock_notes",
    "overlay.prompt_unlock_notes",
    "overlay.edit_note",
    "overlay.flip_note_folded",
    "overlay.add_todo",
    "overlay.toggle_todo",
    "overlay.paint_todo_panel",
    "overlay.paint_notes",
    // Proxy settings.
    "shell.apply_proxy_settings",
    // Time sync.
    "ntp_sync",
    // Settings window.
    "run_settings_window",
    "raise_settings_window",
    "settings.prompt_dialog",
    "settings.show_popup_menu",
    "settings.pick_folder",
    "settings.pick_files",
    "settings.show_info_box",
    "settings.show_warning_box",
    "settings.show_confirm_box",
    "settings.post_to_host",
    "settings.local_now_secs",
    "settings.apply_proxy_settings",
    "settings.read_system_proxy",
    "settings.test_proxy_connection",
    "settings.system_ui_language",
    "settings.install_capture_hook",
    "settings.remove_capture_hook",
    "settings.held_modifiers",
    "settings.hotkey_is_free",
    "settings.probe_hotkey_owner",
    "settings.toggle_auto_clicker",
    "settings.auto_clicker_snapshot",
    "settings.clear_target_window",
    "settings.clipboard_entry_count",
    "settings.clear_clipboard_history",
    "settings.search_builtin_cities",
    "settings.geocode_city",
    // The Monitor page: the metrics window and the sensor host's scheduled task.
    "settings.show_metrics_window",
    "settings.sensor_host_task_exists",
    "settings.register_sensor_host_task",
    "settings.delete_scheduled_task",
    "settings.find_quicklook",
    "settings.quicklook_running",
    "settings.list_index_drives",
    "settings.index_status_text",
    "settings.set_search_settings",
    "settings.start_index_scan",
    "settings.sync_daily_wallpapers",
    "settings.apply_wallpaper",
    "settings.query_time_servers",
    "settings.sync_time",
    "settings.discover_lan_time_servers",
    "settings.ntp_task_status",
    "settings.register_ntp_task",
    "set_search_settings",
    "wake_host",
    "trim_working_set",
    "autostart_enabled",
    "set_autostart",
    // Resource monitor.
    "set_monitor_snapshot",
    "shell.spawn_monitor_host",
    "shell.sensor_reading_present",
    "overlay.monitor_panel_size",
    "overlay.paint_monitor_panel",
    "overlay.format_rate",
    "overlay.list_network_adapters",
    "overlay.show_metrics_window",
    // The sensor report behind the monitor menu's entry.
    "overlay.write_sensor_diagnostics",
    // Screenshots: the toast, the three commands and what they reach through.
    "show_toast",
    "shots.run_region_session",
    "shots.capture_screen",
    "shots.window_candidates",
    "shots.cursor_pos",
    "shots.pick_window",
    "shots.copy_image",
    "shots.save_screenshot",
    "shots.play_sound_file",
    "shots.play_builtin_sound",
    // Cleaner window.
    "open_cleaner_window",
    // Search window.
    "toggle_search_window",
    "destroy_search_window",
    "shell.apply_search_window_config",
    // Shutdown.
    "shutdown.show_desktop_icons",
    "shutdown.stop_folder_watcher",
    "shutdown.remove_clipboard_listener",
    "shutdown.unregister_hotkeys",
    "shutdown.detach_controller",
};

// The ports the running program does not build yet; a subsystem that lands takes its port off.
const std::set<std::string> kNotBuiltPorts = {};

// The road's own wiring over a real host window and overlay.
class WiringTest : public ::testing::Test {
protected:
    WiringTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        auto shared = std::make_shared<config::SharedConfig>();
        shared->config.save_path = dir_ / "config.cobalt.json";
        host_ = create_host_window(GetModuleHandleW(nullptr)).value_or(nullptr);
        auto made = ui::overlay::win::create_overlay(shared, {}, {});
        EXPECT_TRUE(made.has_value());
        if (made) {
            overlay_ = std::move(*made);
        }
        c_ = make_controller(make_win32_host_platform(host_), shared, nullptr, program_ports());
        c_->hwnd = host_;
        c_->overlay_hwnd = overlay_.hwnd();
        watcher_ = std::make_shared<core::native::DirectoryWatcher>([] {});
        wiring_ = std::make_unique<StartupWiring>(StartupWiring{.controller = *c_,
                                                                .overlay = overlay_,
                                                                .watcher = watcher_,
                                                                .fullscreen_key_hook = std::nullopt,
                                                                .clipboard_history = start_clipboard_history(10)});
    }
    ~WiringTest() override {
        ui::overlay::win::set_icon_loader({});
        // The hook threads end with the test.
        for (const auto& stop :
             {c_->shutdown.stop_double_ctrl_hook.function(), c_->shutdown.stop_right_click_hook.function()}) {
            if (stop) {
                stop();
            }
        }
        wiring_.reset();
        c_.reset();
        overlay_.destroy();
        if (host_ != nullptr) {
            DestroyWindow(host_);
        }
        core::set_diag_log_path(std::nullopt);
    }

    kx::testing::TempDir dir_{"wiring"};
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(dir_ / "data")};
    HWND host_ = nullptr;
    ui::overlay::win::OverlayWindow overlay_;
    std::unique_ptr<Controller> c_;
    std::shared_ptr<core::native::DirectoryWatcher> watcher_;
    std::unique_ptr<StartupWiring> wiring_;
};

TEST_F(WiringTest, FillsExactlyTheHooksOfTheLandedSubsystems) {
    ASSERT_NE(host_, nullptr);
    ASSERT_TRUE(overlay_);
    wire_services(*wiring_);
    const std::vector<std::string> filled = filled_hooks(wired_hook_states(*wiring_));
    const std::set<std::string> got(filled.begin(), filled.end());
    for (const std::string& name : kWiredHooks) {
        EXPECT_TRUE(got.contains(name)) << "left empty: " << name;
    }
    for (const std::string& name : got) {
        EXPECT_TRUE(kWiredHooks.contains(name)) << "filled but not listed: " << name;
    }

    for (const PortState& port : port_states(c_->ports)) {
        EXPECT_EQ(port.built, !kNotBuiltPorts.contains(port.name)) << port.name;
        EXPECT_EQ(port.operations.empty(), port.built) << port.name;
    }

    // Every hook is filled and every port built: the start-up names nothing missing.
    log_empty_hooks(*wiring_);
    std::string logged;
    for (const std::string& line : core::recent_log_lines(10)) {
        logged += line + "\n";
    }
    EXPECT_EQ(logged.find("尚未接入的钩子"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("尚未实现的端口"), std::string::npos) << logged;
    // The daily wallpaper is built: its workers, its choosing and the brightness.
    for (const char* operation : {"start_daily_wallpaper", "start_wallpaper_change", "pick_random_wallpaper",
                                  "wallpaper_dir", "wallpaper_brightness"}) {
        EXPECT_TRUE(provides(c_->ports.online, operation)) << operation;
        EXPECT_EQ(logged.find(operation), std::string::npos) << logged;
    }
    // The quick actions are built: the boss-key and blackout windows and the auto-clicker.
    for (const char* operation : {"create_boss_window", "toggle_boss_window", "destroy_boss_window",
                                  "create_blackout_window", "show_blackout", "toggle_blackout",
                                  "toggle_auto_clicker", "auto_clicker_status_text", "lock_target_window",
                                  "take_auto_clicker_notice", "stop_auto_clicker"}) {
        EXPECT_TRUE(provides(c_->ports.quick_actions, operation)) << operation;
        EXPECT_EQ(logged.find(operation), std::string::npos) << logged;
    }
    // The weather is built; the rest of its port is not.
    EXPECT_TRUE(provides(c_->ports.online, "refresh_weather"));
    EXPECT_TRUE(provides(c_->ports.online, "set_weather_cache_ttl"));
    EXPECT_EQ(logged.find("refresh_weather"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("set_weather_cache_ttl"), std::string::npos) << logged;
    // The scheduled-task port is built: the timed power action and the Task Scheduler.
    for (const char* operation : {"check_power_action", "read_task_definition", "delete_scheduled_task"}) {
        EXPECT_TRUE(provides(c_->ports.tasks, operation)) << operation;
        EXPECT_EQ(logged.find(operation), std::string::npos) << logged;
    }
    // The diagnostics package, the sensor report, the metrics window and the sensor host's starts
    // are built.
    for (const char* operation : {"export_diagnostics", "sensor_diagnostics_text", "write_sensor_diagnostics",
                                  "show_metrics_window", "start_sensor_host_elevated", "start_sensor_host_autostart"}) {
        EXPECT_TRUE(provides(c_->ports.sensors, operation)) << operation;
        EXPECT_EQ(logged.find(operation), std::string::npos) << logged;
    }
    EXPECT_EQ(logged.find("check_power_action"), std::string::npos) << logged;
    // The update check and download are built.
    for (const char* operation :
         {"update_prompt_text", "update_installer_url", "check_for_updates_manual", "spawn_update_download"}) {
        EXPECT_TRUE(provides(c_->ports.online, operation)) << operation;
        EXPECT_EQ(logged.find(operation), std::string::npos) << logged;
    }
    // The shutdown joins the owned threads through the watchdog port.
    EXPECT_EQ(logged.find("stop_watchdog_threads"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("toggle_boxes"), std::string::npos);
}

// The program's quick-actions port reaches the real windows: each operation acts on the window
// it names.
TEST(ProgramPortsTest, QuickActionsMakeAndSwitchTheBossAndBlackoutWindows) {
    const std::shared_ptr<QuickActions> quick = program_ports().quick_actions;
    const std::optional<WindowHandle> boss = quick->create_boss_window("wps");
    ASSERT_TRUE(boss.has_value());
    const auto boss_hwnd = static_cast<HWND>(*boss);
    wchar_t name[32] = {};
    ASSERT_GT(GetClassNameW(boss_hwnd, name, 32), 0);
    EXPECT_EQ(std::wstring_view(name), L"VelloranBossWnd");
    EXPECT_FALSE(IsWindowVisible(boss_hwnd));
    quick->toggle_boss_window(*boss, "office");
    EXPECT_TRUE(IsWindowVisible(boss_hwnd));
    quick->toggle_boss_window(*boss, "office");
    EXPECT_FALSE(IsWindowVisible(boss_hwnd));
    quick->destroy_boss_window(*boss);
    EXPECT_FALSE(IsWindow(boss_hwnd));

    const std::optional<WindowHandle> blackout = quick->create_blackout_window();
    ASSERT_TRUE(blackout.has_value());
    const auto blackout_hwnd = static_cast<HWND>(*blackout);
    ASSERT_GT(GetClassNameW(blackout_hwnd, name, 32), 0);
    EXPECT_EQ(std::wstring_view(name), L"VelloranBlackoutWnd");
    quick->show_blackout(*blackout);
    EXPECT_TRUE(IsWindowVisible(blackout_hwnd));
    quick->toggle_blackout(*blackout);
    EXPECT_FALSE(IsWindowVisible(blackout_hwnd));
    quick->toggle_blackout(*blackout);
    EXPECT_TRUE(IsWindowVisible(blackout_hwnd));
    DestroyWindow(blackout_hwnd);
}

// A built port keeps the overlay hooks it serves filled and leaves the start-up line.
TEST_F(WiringTest, ABuiltPortFillsTheOverlayHooksItServes) {
    ASSERT_TRUE(overlay_);
    PortLog calls;
    c_->ports.sensors = std::make_shared<FakeSensorHost>(calls);
    c_->ports.online = std::make_shared<FakeOnlineServices>(calls);
    wire_services(*wiring_);
    const ui::overlay::OverlayServices& o = overlay_.record()->state.services;
    ASSERT_TRUE(o.show_metrics_window);
    ASSERT_TRUE(o.write_sensor_diagnostics);
    ASSERT_TRUE(o.wallpaper_brightness);
    EXPECT_FALSE(o.show_metrics_window(config::MonitorCfg{}, palette::resolve_theme_palette("light")));
    o.write_sensor_diagnostics(dir_.path());
    EXPECT_DOUBLE_EQ(o.wallpaper_brightness(0, 0, 1, 1), 0.5);
    EXPECT_EQ(calls, (PortLog{"metrics window", "write diagnostics"}));

    const std::vector<std::string> filled = filled_hooks(wired_hook_states(*wiring_));
    for (const char* hook :
         {"overlay.show_metrics_window", "overlay.write_sensor_diagnostics", "overlay.wallpaper_brightness"}) {
        EXPECT_NE(std::find(filled.begin(), filled.end(), hook), filled.end()) << hook;
    }
    // With the sensor host built too, every port is: the start-up writes no line at all.
    log_empty_hooks(*wiring_);
    const std::vector<std::string> lines = core::recent_log_lines(10);
    EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines.front());
}

// What a thread timer saw of the metrics window the overlay's hook opened, before it closed it.
struct MetricsWindowSeen {
    HWND window = nullptr;
    HWND owner = nullptr;
    bool overlay_enabled = true;
};
MetricsWindowSeen* g_metrics_seen = nullptr;
HWND g_metrics_overlay = nullptr;

void CALLBACK close_metrics_window(HWND, UINT, UINT_PTR, DWORD) {
    HWND window = FindWindowW(L"QuorrelMonMetricsWnd", nullptr);
    if (window == nullptr || g_metrics_seen == nullptr || g_metrics_seen->window != nullptr) {
        return;
    }
    g_metrics_seen->window = window;
    g_metrics_seen->owner = GetWindow(window, GW_OWNER);
    g_metrics_seen->overlay_enabled = IsWindowEnabled(g_metrics_overlay) != FALSE;
    PostMessageW(window, WM_CLOSE, 0, 0);
}

// The monitor menu's customisation entry runs the metrics window modally over the overlay.
TEST_F(WiringTest, TheOverlaysMetricsHookRunsTheWindowOverTheOverlay) {
    ASSERT_TRUE(overlay_);
    wire_services(*wiring_);
    const ui::overlay::OverlayServices& o = overlay_.record()->state.services;
    ASSERT_TRUE(o.show_metrics_window);
    MetricsWindowSeen seen;
    g_metrics_seen = &seen;
    g_metrics_overlay = overlay_.hwnd();
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, close_metrics_window);
    const std::optional<config::MonitorCfg> result =
        o.show_metrics_window(config::MonitorCfg{}, palette::resolve_theme_palette("light"));
    KillTimer(nullptr, timer);
    g_metrics_seen = nullptr;
    EXPECT_FALSE(result.has_value());
    ASSERT_NE(seen.window, nullptr);
    EXPECT_EQ(seen.owner, overlay_.hwnd());
    EXPECT_FALSE(seen.overlay_enabled);
    EXPECT_TRUE(IsWindowEnabled(overlay_.hwnd()));
    EXPECT_FALSE(IsWindow(seen.window));
}

TEST_F(WiringTest, WiredToggleHidesAndShowsTheRealOverlay) {
    ASSERT_TRUE(overlay_);
    wire_services(*wiring_);
    c_->services.show_overlay();
    ASSERT_TRUE(IsWindowVisible(overlay_.hwnd()));
    toggle_boxes(*c_);
    EXPECT_FALSE(IsWindowVisible(overlay_.hwnd()));
    EXPECT_FALSE(c_->services.overlay_shown());
    toggle_boxes(*c_);
    EXPECT_TRUE(IsWindowVisible(overlay_.hwnd()));
    EXPECT_TRUE(overlay_.record()->state.shown);
    // Hooks that reach the overlay do nothing once it is gone.
    overlay_.destroy();
    toggle_boxes(*c_);
    c_->services.compose_overlay();
    EXPECT_FALSE(c_->services.overlay_shown());
}

// The window the road creates gets the program's seams, QuickLook's bridge among them, and its
// buttons reach the controller, and its preview pane gets its worker and painter.
TEST_F(WiringTest, TheProgramsSearchWindowGetsItsSeamsAndItsButtonsReachTheController) {
    wire_services(*wiring_);
    const palette::ThemePalette palette = palette::resolve_theme_palette("light");
    const std::expected<void, std::string> made = create_program_search_window(*c_, *wiring_->search_window, palette);
    ASSERT_TRUE(made) << made.error();
    const auto destroy = core::scope_exit([this] { c_->services.destroy_search_window(); });
    ui::search_window::SearchWindowState& state = *wiring_->search_window->state;
    const ui::search_window::SearchWindowServices& seams = state.services;
    EXPECT_TRUE(seams.host);
    EXPECT_TRUE(seams.shell);
    EXPECT_TRUE(seams.find_quicklook);
    EXPECT_TRUE(seams.index_status_text);
    EXPECT_TRUE(seams.open_cleaner);
    EXPECT_TRUE(state.on_limit_changed);
    ASSERT_TRUE(seams.quicklook);
    // The system's bridge: no QuickLook runs here, and a blank path is never handed on.
    EXPECT_FALSE(seams.quicklook->is_available());
    EXPECT_FALSE(seams.quicklook->toggle(" "));
    EXPECT_TRUE(seams.start_preview);
    EXPECT_TRUE(seams.paint_preview_pane);

    int cleaner_opened = 0;
    c_->services.open_cleaner_window = [&cleaner_opened](const palette::ThemePalette&) { ++cleaner_opened; };
    seams.open_cleaner(palette);
    EXPECT_EQ(cleaner_opened, 1);
    state.on_limit_changed(1000);
    EXPECT_EQ(c_->config->config.search.result_limit, 1000);
}

// The system clipboard's text now; empty when there is none.
std::wstring clipboard_text() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) {
        return text;
    }
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT); block != nullptr) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(block))) {
            text = chars;
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return text;
}

// The paste sends its keys through the recording sender, never to the desktop.
TEST_F(WiringTest, WiredPastePutsTheSlotOnTheClipboardAndSendsOneBatch) {
    std::vector<hotkeys::KeyInput> sent;
    int batches = 0;
    core::native::set_key_sender_for_testing([&](std::span<const hotkeys::KeyInput> keys) {
        sent.assign(keys.begin(), keys.end());
        ++batches;
        return static_cast<std::uint32_t>(keys.size());
    });
    const auto restore_sender = core::scope_exit([] { core::native::set_key_sender_for_testing({}); });
    ASSERT_TRUE(clipboard::add_clipboard_text(*wiring_->clipboard_history, "older 粘贴"));
    ASSERT_TRUE(clipboard::add_clipboard_text(*wiring_->clipboard_history, "newer"));
    wire_services(*wiring_);
    c_->clipboard_listener = {.present = true, .window = host_};

    c_->services.paste_clipboard_slot(2);
    EXPECT_EQ(clipboard_text(), L"older 粘贴");
    EXPECT_EQ(batches, 1);
    const std::vector<hotkeys::KeyInput> ctrl_v = {
        {VK_LMENU, true},     {VK_RMENU, true}, {VK_LSHIFT, true}, {VK_RSHIFT, true},
        {VK_LCONTROL, false}, {'V', false},     {'V', true},       {VK_LCONTROL, true},
    };
    EXPECT_EQ(sent, ctrl_v);

    // Beyond the history: nothing is put on the clipboard or sent.
    c_->services.paste_clipboard_slot(3);
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(clipboard_text(), L"older 粘贴");
}

}  // namespace
}  // namespace kx::app
