#include "main/settings_wiring_win.h"

#include "controller/settings_opener.h"
#include "controller/host_window_win.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/env.h"
#include "kx/core/native/autostart.h"
#include "kx/core/native/memory_win.h"
#include "kx/core/native/quicklook_win.h"
#include "kx/services/autoclicker/autoclicker.h"
#include "kx/services/ntp/lan_sources.h"
#include "kx/services/ntp/ntp_sync.h"
#include "kx/services/power_action/power_action.h"
#include "kx/services/tasks/tasks.h"
#include "kx/services/wallpaper/wallpaper_apply.h"
#include "kx/services/wallpaper/wallpaper_sync.h"
#include "kx/services/weather/city_search.h"
#include "kx/search/index_build.h"
#include "kx/search/search_state.h"
#include "kx/ui/metrics_window/metrics_window_win.h"
#include "kx/ui/search_window/search_window.h"
#include "kx/ui/search_window/search_window_win.h"
#include "kx/ui/settings_window/settings_window_win.h"

namespace kx::app {

namespace {

ui::settings::SettingsServices settings_services() {
    ui::settings::SettingsServices s = ui::settings::win::win32_settings_services();
    s.post_to_host = [](std::uint32_t message, std::uint64_t wparam) {
        const HWND host = FindWindowW(kHostWindowClass, nullptr);
        return host != nullptr && PostMessageW(host, message, static_cast<WPARAM>(wparam), 0) != FALSE;
    };
    // The same auto-clicker the controller's hotkeys drive.
    s.toggle_auto_clicker = [](const config::AutoClickerCfg& section) {
        return services::autoclicker::toggle_auto_clicker(section);
    };
    s.auto_clicker_snapshot = [] { return services::autoclicker::auto_clicker_snapshot(); };
    s.clear_target_window = [] { services::autoclicker::clear_target_window(); };
    // The weather's city picker.
    s.search_builtin_cities = [](std::string_view query) {
        std::vector<weather::CityCandidate> rows;
        for (const weather::BuiltinCity* row : weather::search_builtin_cities(query)) {
            rows.push_back({std::string(row->code), std::string(row->name), std::string(row->province)});
        }
        return rows;
    };
    s.geocode_city = [](std::string_view query) { return weather::geocode_city(query); };
    // The Monitor page: the metrics window over the settings window, the sensor host's task.
    s.show_metrics_window = [](ui::settings::WindowHandle owner, const config::MonitorCfg& current,
                               const palette::ThemePalette& palette) {
        return ui::metrics_window::win::show_monitor_metrics_window(static_cast<HWND>(owner), current, palette);
    };
    s.sensor_host_task_exists = [] { return tasks::sensor_host_task_exists(); };
    s.register_sensor_host_task = [](const std::filesystem::path& data_dir) -> std::expected<void, std::string> {
        if (auto done = tasks::register_sensor_host_task(data_dir); !done) {
            return std::unexpected(std::move(done.error()));
        }
        return {};
    };
    s.delete_scheduled_task = [](std::string_view name) { return tasks::delete_scheduled_task(name); };
    // The search popup's own QuickLook lookup, so both find the same executable.
    s.find_quicklook = [](std::string_view quicklook_dir) {
        return ui::search_window::find_quicklook(quicklook_dir, ui::search_window::win::system_quicklook_lookup(),
                                                 ui::search_window::quicklook_memory());
    };
    s.quicklook_running = [] { return core::native::is_quicklook_available(); };
    // The Search page's drives, status line and rebuild, on the engine's process-wide state.
    s.list_index_drives = [] { return search::list_index_drives(); };
    s.index_status_text = [] { return search::index_status_text(); };
    s.set_search_settings = [](const config::SearchCfg& search) {
        search::search_state().set_search_settings(search);
    };
    s.start_index_scan = [] { return search::start_index_scan(config::resolve_data_dir()); };
    // The daily wallpaper's download and its desktop change (through the system-changes seam).
    s.sync_daily_wallpapers = [](config::WallpaperCfg& section, std::int32_t days, bool quick) {
        return wallpaper::sync_daily_wallpapers(section, days, quick);
    };
    s.apply_wallpaper = [](const std::filesystem::path& file) { return wallpaper::apply_wallpaper(file); };
    // The NTP page: the time-sync library (the clock only through its setter, which refuses in
    // dry runs) and the tasks.
    s.query_time_servers = [](std::span<const std::string> servers, std::uint64_t timeout_ms) {
        return ntp::ntp_query_all(servers, timeout_ms);
    };
    s.sync_time = [](config::NtpCfg& ntp, bool apply) { return ntp::ntp_sync(ntp, apply); };
    s.discover_lan_time_servers = [] { return ntp::discover_lan_time_servers(); };
    s.ntp_task_status = [](bool registered, std::int32_t hours, std::string_view exe) {
        return tasks::ntp_task_status(registered, hours, exe);
    };
    s.register_ntp_task = [](std::int32_t hours) -> std::expected<void, std::string> {
        const std::expected<tasks::TaskRegistration, std::string> done =
            tasks::register_ntp_task(hours, config::resolve_data_dir());
        if (!done) {
            return std::unexpected(done.error());
        }
        return {};
    };
    return s;
}

}  // namespace

void wire_settings_window(Controller& c, HWND host) {
    ControllerServices& s = c.services;
    s.run_settings_window = [](std::unique_ptr<ui::settings::SettingsState> state,
                               const ui::settings::SettingsRunOptions& options) {
        return ui::settings::win::run_settings_window(std::move(state), options);
    };
    s.raise_settings_window = [](std::optional<std::size_t> page) {
        return ui::settings::win::raise_settings_window(page);
    };
    s.settings = settings_services();
    // Both reach the history's hooks at call time, under the history's own lock.
    s.settings.clipboard_entry_count = [&c] {
        std::size_t count = 0;
        if (c.services.with_clipboard_history) {
            c.services.with_clipboard_history([&count](LockedClipboardHistory& history) { count = history.size(); });
        }
        return count;
    };
    s.settings.clear_clipboard_history = [&c] {
        if (c.services.clear_clipboard_history) {
            c.services.clear_clipboard_history();
        }
    };
    s.set_search_settings = [](const config::SearchCfg& search) { search::search_state().set_search_settings(search); };
    s.wake_host = make_ui_command_sender(c.commands, host).wake;
    s.autostart_enabled = [] { return core::native::autostart_enabled(); };
    s.set_autostart = [](bool on) { core::native::set_autostart(on); };
    s.trim_working_set = [] { core::native::trim_working_set(); };
}

std::optional<int> run_settings_shots_when_asked(Controller& c) {
    const std::optional<SettingsShotRequest> request = settings_shot_request(core::get_env);
    if (!request) {
        return std::nullopt;
    }
    return run_settings_shots(c, *request);
}

}  // namespace kx::app
