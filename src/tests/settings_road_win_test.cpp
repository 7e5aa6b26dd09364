// The settings window as the start-up road wires it: a real host window with its controller in
// this process, the settings window opened through the controller's hook, and commands queued
// meanwhile served by the window's nested loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/apply_config.h"
#include "controller/controller.h"
#include "controller/host_window_win.h"
#include "controller/hotkey_registration.h"
#include "controller/settings_opener.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/config/store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/search/search_state.h"
#include "kx/core/paths.h"
#include "kx/services/autoclicker/autoclicker.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/sntp_server_win.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/page_ntp.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_window_win.h"
#include "kx/ui/ui_scale.h"
#include "main/settings_wiring_win.h"

#include <windows.h>

namespace kx::app {
namespace {

std::vector<std::function<void()>>* g_steps = nullptr;

void CALLBACK next_step(HWND, UINT, UINT_PTR, DWORD) {
    if (g_steps == nullptr || g_steps->empty()) {
        return;
    }
    const std::function<void()> step = std::move(g_steps->front());
    g_steps->erase(g_steps->begin());
    step();
}

int settings_windows() {
    int count = 0;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM lp) -> BOOL {
            wchar_t name[64] = {};
            if (GetClassNameW(hwnd, name, 64) > 0 && std::wstring_view(name) == ui::settings::win::kSettingsWindowClass) {
                ++*reinterpret_cast<int*>(lp);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

HWND settings_window() {
    return FindWindowW(ui::settings::win::kSettingsWindowClass, nullptr);
}

class SettingsRoadTest : public ::testing::Test {
protected:
    SettingsRoadTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        ui::UiScale.store(1.0);
        auto created = create_host_window(GetModuleHandleW(nullptr));
        EXPECT_TRUE(created.has_value());
        host_ = created.value_or(nullptr);
        config::AppConfig config = config::AppConfig::make_default();
        config.save_path = dir_ / "config.cobalt.json";
        config.appearance.font_scale = 1.1;
        c_ = make_controller(make_win32_host_platform(host_), config::make_shared_config(std::move(config)),
                             std::make_shared<CommandQueue>());
        c_->hwnd = host_;
        install_shell_services(*c_);
        wire_settings_window(*c_, host_);
        attach_controller(host_, c_.get());
        sender_ = make_ui_command_sender(c_->commands, host_);
    }
    ~SettingsRoadTest() override {
        g_steps = nullptr;
        if (host_ != nullptr) {
            detach_controller(host_);
            DestroyWindow(host_);
        }
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        ui::UiScale.store(1.0);
        core::set_diag_log_path(std::nullopt);
    }

    // Opens the window as the controller does and runs `steps` from its loop, one per tick.
    void open_with(std::vector<std::function<void()>> steps) {
        steps.emplace_back([] { PostMessageW(settings_window(), WM_CLOSE, 0, 0); });  // never hang
        g_steps = &steps;
        const UINT_PTR timer = SetTimer(nullptr, 0, 200, next_step);
        open_settings(*c_, std::string("快捷键"));
        KillTimer(nullptr, timer);
        g_steps = nullptr;
    }

    kx::testing::TempDir dir_{"settings-road"};
    HWND host_ = nullptr;
    std::unique_ptr<Controller> c_;
    UiCommandSender sender_;
};

// The road's wiring leaves none of the settings window's hooks empty.
TEST_F(SettingsRoadTest, WiringFillsEverySettingsHook) {
    const ControllerServices& s = c_->services;
    EXPECT_TRUE(static_cast<bool>(s.run_settings_window));
    EXPECT_TRUE(static_cast<bool>(s.raise_settings_window));
    EXPECT_TRUE(static_cast<bool>(s.set_search_settings));
    EXPECT_TRUE(static_cast<bool>(s.wake_host));
    EXPECT_TRUE(static_cast<bool>(s.trim_working_set));
    EXPECT_TRUE(static_cast<bool>(s.autostart_enabled));
    EXPECT_TRUE(static_cast<bool>(s.set_autostart));
    const ui::settings::SettingsServices& w = s.settings;
    EXPECT_TRUE(static_cast<bool>(w.prompt_dialog));
    EXPECT_TRUE(static_cast<bool>(w.show_popup_menu));
    EXPECT_TRUE(static_cast<bool>(w.pick_folder));
    EXPECT_TRUE(static_cast<bool>(w.pick_files));
    EXPECT_TRUE(static_cast<bool>(w.show_info_box));
    EXPECT_TRUE(static_cast<bool>(w.show_warning_box));
    EXPECT_TRUE(static_cast<bool>(w.show_confirm_box));
    EXPECT_TRUE(static_cast<bool>(w.post_to_host));
    EXPECT_TRUE(static_cast<bool>(w.local_now_secs));
    EXPECT_TRUE(static_cast<bool>(w.apply_proxy_settings));
    EXPECT_TRUE(static_cast<bool>(w.read_system_proxy));
    EXPECT_TRUE(static_cast<bool>(w.test_proxy_connection));
    EXPECT_TRUE(static_cast<bool>(w.system_ui_language));
    EXPECT_TRUE(static_cast<bool>(w.install_capture_hook));
    EXPECT_TRUE(static_cast<bool>(w.remove_capture_hook));
    EXPECT_TRUE(static_cast<bool>(w.held_modifiers));
    EXPECT_TRUE(static_cast<bool>(w.hotkey_is_free));
    EXPECT_TRUE(static_cast<bool>(w.probe_hotkey_owner));
    EXPECT_TRUE(static_cast<bool>(w.toggle_auto_clicker));
    EXPECT_TRUE(static_cast<bool>(w.auto_clicker_snapshot));
    EXPECT_TRUE(static_cast<bool>(w.clear_target_window));
    EXPECT_TRUE(static_cast<bool>(w.clipboard_entry_count));
    EXPECT_TRUE(static_cast<bool>(w.clear_clipboard_history));
    EXPECT_TRUE(static_cast<bool>(w.geocode_city));
    EXPECT_TRUE(static_cast<bool>(w.show_metrics_window));
    EXPECT_TRUE(static_cast<bool>(w.sensor_host_task_exists));
    EXPECT_TRUE(static_cast<bool>(w.register_sensor_host_task));
    EXPECT_TRUE(static_cast<bool>(w.delete_scheduled_task));
    EXPECT_TRUE(static_cast<bool>(w.list_index_drives));
    EXPECT_TRUE(static_cast<bool>(w.index_status_text));
    EXPECT_TRUE(static_cast<bool>(w.set_search_settings));
    EXPECT_TRUE(static_cast<bool>(w.start_index_scan));
    EXPECT_TRUE(static_cast<bool>(w.sync_daily_wallpapers));
    EXPECT_TRUE(static_cast<bool>(w.apply_wallpaper));
    EXPECT_TRUE(static_cast<bool>(w.query_time_servers));
    EXPECT_TRUE(static_cast<bool>(w.sync_time));
    EXPECT_TRUE(static_cast<bool>(w.discover_lan_time_servers));
    EXPECT_TRUE(static_cast<bool>(w.ntp_task_status));
    EXPECT_TRUE(static_cast<bool>(w.register_ntp_task));
    // The city picker's built-in rows come from the weather's table, the province as the region.
    ASSERT_TRUE(static_cast<bool>(w.search_builtin_cities));
    const std::vector<weather::CityCandidate> rows = w.search_builtin_cities("深圳");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (weather::CityCandidate{"101280601", "深圳", "广东"}));
}

// The Search page's status and hand-over reach the program's one search engine. The drive list
// and the scan are not called: they would reach this machine's drives.
TEST_F(SettingsRoadTest, TheSearchHooksReachTheProgramsSearchEngine) {
    const ui::settings::SettingsServices& w = c_->services.settings;
    ASSERT_TRUE(w.index_status_text && w.set_search_settings);
    search::SearchState& engine = search::search_state();
    const config::SearchCfg before = engine.search_settings();
    const std::string status_before = engine.status_text();
    config::SearchCfg handed = config::SearchCfg::make_default();
    handed.index_drives = false;
    handed.extra_dirs = {"C:\\kx-road-fixture"};
    w.set_search_settings(handed);
    EXPECT_EQ(engine.search_settings(), handed);
    engine.set_status_text("已索引 7 项");
    EXPECT_EQ(w.index_status_text(), "已索引 7 项");
    engine.set_search_settings(before);
    engine.set_status_text(status_before);
}

// The Search page's QuickLook hooks: a folder holding QuickLook.exe is found through the search
// popup's own lookup; no QuickLook runs here.
TEST_F(SettingsRoadTest, TheQuickLookHooksFindTheChosenFolderAndSeeNoneRunning) {
    const ui::settings::SettingsServices& w = c_->services.settings;
    ASSERT_TRUE(static_cast<bool>(w.find_quicklook));
    ASSERT_TRUE(static_cast<bool>(w.quicklook_running));
    kx::testing::write_text(dir_ / "QL" / "QuickLook.exe", "MZ");
    const std::string folder = core::path_to_utf8(dir_ / "QL");
    EXPECT_EQ(w.find_quicklook(folder), std::optional(folder + "\\QuickLook.exe"));
    EXPECT_EQ(w.find_quicklook(folder + "\\QuickLook.exe"), std::optional(folder + "\\QuickLook.exe"));
    EXPECT_FALSE(w.quicklook_running());
}

class SizedHistory final : public LockedClipboardHistory {
public:
    std::size_t entries = 0;
    [[nodiscard]] std::size_t size() const override { return entries; }
    void erase_at(std::size_t) override {}
    void set_limit(std::size_t) override {}
    void save() override {}
    void remove_orphan_images() override {}
};

// The clipboard page's hooks reach the controller's history hooks as they are when called, also
// when those were filled after the settings window was wired.
TEST_F(SettingsRoadTest, TheClipboardHooksReachTheHistoryAtCallTime) {
    const ui::settings::SettingsServices& w = c_->services.settings;
    c_->services.with_clipboard_history = {};
    c_->services.clear_clipboard_history = {};
    EXPECT_EQ(w.clipboard_entry_count(), 0u);
    w.clear_clipboard_history();

    SizedHistory history;
    history.entries = 3;
    int locked = 0;
    int cleared = 0;
    c_->services.with_clipboard_history = [&](const std::function<void(LockedClipboardHistory&)>& edit) {
        ++locked;
        edit(history);
    };
    c_->services.clear_clipboard_history = [&] {
        ++cleared;
        history.entries = 0;
    };
    EXPECT_EQ(w.clipboard_entry_count(), 3u);
    EXPECT_EQ(locked, 1);
    w.clear_clipboard_history();
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(w.clipboard_entry_count(), 0u);
}

// The page's clear and snapshot reach the program's one auto-clicker (no run is started).
TEST_F(SettingsRoadTest, TheAutoClickerHooksReachTheProgramsAutoClicker) {
    const ui::settings::SettingsServices& w = c_->services.settings;
    ASSERT_TRUE(w.clear_target_window && w.auto_clicker_snapshot);
    w.clear_target_window();
    const services::autoclicker::AutoClickerStatus seen = w.auto_clicker_snapshot();
    EXPECT_EQ(seen, services::autoclicker::auto_clicker_snapshot());
    EXPECT_FALSE(seen.running);
    EXPECT_EQ(seen.target_window, 0u);
    EXPECT_TRUE(seen.status_text == "已清除锁定窗口" || seen.status_text == "Cleared locked window")
        << seen.status_text;
}

// The host is found by its class; with none the post reports false and nothing else happens.
TEST_F(SettingsRoadTest, HostMessagesReachTheHostWindowByItsClass) {
    const auto& post = c_->services.settings.post_to_host;
    EXPECT_TRUE(post(WM_NULL, 0));
    detach_controller(host_);
    DestroyWindow(host_);
    host_ = nullptr;
    EXPECT_FALSE(post(WM_NULL, 0));
}

TEST_F(SettingsRoadTest, QueuedOpenRequestsLeaveOneWindowAndClosingRestoresTheScale) {
    int during = 0;
    open_with({
        [this] {
            // The tray's request while the window is open: the host drains it inside the window's loop.
            send_ui_command(sender_, cmd::OpenSettings{std::string("常规")});
            send_ui_command(sender_, cmd::OpenSettings{std::nullopt});
        },
        [&] {
            during = settings_windows();
            ui::UiScale.store(1.9);  // as the font-scale slider does
            PostMessageW(settings_window(), WM_KEYDOWN, VK_ESCAPE, 0);
        },
    });
    EXPECT_EQ(during, 1);
    EXPECT_EQ(settings_windows(), 0);
    EXPECT_EQ(c_->commands->size(), 0u);
    EXPECT_DOUBLE_EQ(ui::UiScale.load(), 1.1);
}

// Tray Exit with the window open left the program running: the window's loop took the quit.
TEST_F(SettingsRoadTest, ExitWhileTheWindowIsOpenReachesTheMainLoop) {
    open_with({[this] { send_ui_command(sender_, cmd::Exit{}); }});
    EXPECT_EQ(settings_windows(), 0);
    MSG msg{};
    bool quit = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        quit = quit || msg.message == WM_QUIT;
    }
    EXPECT_TRUE(quit);
}

// Records the ids `register_hotkeys` registers.
class RecordingHotkeyTarget : public HotkeyTarget {
public:
    std::vector<std::int32_t> registered;
    bool register_hotkey(std::int32_t id, std::uint32_t, std::uint32_t) override {
        registered.push_back(id);
        return true;
    }
    void unregister_hotkey(std::int32_t) override {}
};

std::vector<std::int32_t> planned_ids(const config::AppConfig& config) {
    std::vector<std::int32_t> ids;
    for (const PlannedHotkey& key : plan_hotkeys(config)) {
        ids.push_back(key.id);
    }
    return ids;
}

// A hotkey recording may have unregistered the program's keys: closing without a Save
// registers the configured ones again.
TEST_F(SettingsRoadTest, ClosingWithoutSaveRegistersTheConfiguredHotkeysAgain) {
    auto target = std::make_shared<RecordingHotkeyTarget>();
    c_->services.shell.hotkeys = target;
    std::size_t registered_while_open = 99;
    open_with({[&] {
        registered_while_open = target->registered.size();
        PostMessageW(settings_window(), WM_KEYDOWN, VK_ESCAPE, 0);
    }});
    EXPECT_EQ(registered_while_open, 0u);
    const std::vector<std::int32_t> planned = planned_ids(c_->config->config);
    ASSERT_FALSE(planned.empty());
    EXPECT_EQ(target->registered, planned);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "config.cobalt.json"));
}

// The window's Save (what its Save button runs) writes the file with one history copy; the host
// applies it from the queue while the window stays open, and once more when it closes.
TEST_F(SettingsRoadTest, ASaveIsWrittenWithOneHistoryCopyAndApplied) {
    const std::filesystem::path file = dir_ / "config.cobalt.json";
    ASSERT_TRUE(config::save_config(c_->config->config, config::HistoryCopy::Skip));
    c_->services.shell.hotkeys = std::make_shared<RecordingHotkeyTarget>();
    int applied = 0;
    // Applying starts with the proxy settings.
    c_->services.shell.apply_proxy_settings = [&applied](const config::ProxyCfg&) { ++applied; };
    ui::settings::SettingsState* open = nullptr;
    const auto run_window = c_->services.run_settings_window.function();
    c_->services.run_settings_window = [&open, run_window](std::unique_ptr<ui::settings::SettingsState> state,
                                                           const ui::settings::SettingsRunOptions& options) {
        open = state.get();
        return run_window(std::move(state), options);
    };
    int applied_while_open = -1;
    std::size_t history_while_open = 99;
    open_with({
        [&] {
            ASSERT_NE(open, nullptr);
            open->config.hotkeys.toggle = "Ctrl+Alt+Q";
            ui::settings::settings_on_command(*open, "save");
        },
        [&] {
            applied_while_open = applied;
            history_while_open = config::list_config_history(file).size();
            PostMessageW(settings_window(), WM_CLOSE, 0, 0);
        },
    });
    EXPECT_EQ(applied_while_open, 1);
    EXPECT_EQ(history_while_open, 1u);
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(config::list_config_history(file).size(), 1u);
    EXPECT_NE(core::read_file(file).value_or("").find("Ctrl+Alt+Q"), std::string::npos);
    EXPECT_EQ(c_->config->config.hotkeys.toggle, "Ctrl+Alt+Q");
    EXPECT_EQ(settings_windows(), 0);
}

// The NTP page's speed test over the wired query, against loopback SNTP fakes as the built-in
// list and a custom server; the LAN step is off, so nothing else is asked.
TEST_F(SettingsRoadTest, TheSpeedTestMeasuresTheBuiltInAndCustomServersOverTheNetwork) {
    kx::testing::FakeSntpServer secondary;
    kx::testing::FakeSntpServer primary(kx::testing::SntpReplyPlan{.stratum = 1});
    kx::testing::FakeSntpServer silent(kx::testing::SntpReplyPlan{.answer = false});
    kx::testing::ScopedEnv builtin("KX_NTP_BUILTIN_SERVERS", secondary.address() + "," + silent.address());
    kx::testing::UiLanguageScope chinese(false);
    config::AppConfig config = config::AppConfig::make_default();
    config.ntp.lan_detect = false;
    config.ntp.servers = {primary.address()};
    auto state = ui::settings::make_settings_state(std::move(config), 11, {},
                                                   ui::settings::copy_settings_services(c_->services.settings));
    ui::settings::settings_on_command(*state, "ntp_speed");
    ASSERT_EQ(state->ntp_speed_rows.size(), 3u);
    const auto result_of = [&state](const std::string& server) {
        for (const ui::settings::NtpSpeedRow& row : state->ntp_speed_rows) {
            if (row.server == server) {
                return row.result;
            }
        }
        return std::string("(no row)");
    };
    const auto measured = [](const std::string& text, std::string_view tail) {
        const std::size_t blank = text.find(' ');
        return blank != std::string::npos && blank > 0 && text.substr(blank) == tail &&
               text.substr(0, blank).find_first_not_of("0123456789") == std::string::npos;
    };
    EXPECT_TRUE(measured(result_of(secondary.address()), " ms · S2 (二级)")) << result_of(secondary.address());
    EXPECT_TRUE(measured(result_of(primary.address()), " ms · S1 (一级主时钟)")) << result_of(primary.address());
    EXPECT_EQ(result_of(silent.address()), "超时");
    EXPECT_EQ(secondary.requests(), 1);
    EXPECT_EQ(primary.requests(), 1);
    EXPECT_EQ(state->status, "NTP 服务器测速与层级检测完成");
    EXPECT_TRUE(state->ntp_lan_found.empty());
}

}  // namespace
}  // namespace kx::app
