#include "main/wiring_win.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "controller/apply_config.h"
#include "controller/auto_clicker_services.h"
#include "controller/hooks.h"
#include "controller/host_dispatch.h"
#include "controller/host_window_win.h"
#include "controller/hotkey_registration.h"
#include "controller/note_services.h"
#include "controller/power_action_dialog_win.h"
#include "controller/translate_dialog_win.h"
#include "controller/tray_win.h"
#include "controller/wallpaper_services.h"
#include "controller/weather_services.h"
#include "controller/sensor_start.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/diag_package.h"
#include "kx/core/diagnostics.h"
#include "kx/core/native/desktop_win.h"
#include "kx/core/threads.h"
#include "kx/core/watchdog.h"
#include "kx/services/net/proxy.h"
#include "kx/services/ntp/ntp_sync.h"
#include "kx/services/sensors/sensor_report.h"
#include "kx/ui/overlay/compose_win.h"
#include "kx/ui/overlay/overlay_state.h"
#include "kx/ui/overlay/pointer_input_win.h"
#include "kx/ui/overlay/rescan_win.h"
#include "kx/ui/overlay_widgets/date_panel.h"
#include "kx/ui/overlay_widgets/icon_loader_win.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/dialogs.h"
#include "kx/ui/win/note_dialogs.h"
#include "main/cleaner_wiring_win.h"
#include "main/clipboard_wiring_win.h"
#include "main/metrics_wiring_win.h"
#include "main/monitor_wiring_win.h"
#include "main/quick_actions_wiring_win.h"
#include "main/screenshot_wiring_win.h"
#include "main/settings_wiring_win.h"
#include "main/update_wiring_win.h"

#include <windows.h>

namespace kx::app {

namespace {

using ui::overlay::win::OverlayWindow;
using ui::overlay::win::OverlayWindowState;

// Runs `f` on the overlay's record while it lives; nothing after it was destroyed.
template <typename F>
void on_record(OverlayWindow& overlay, F&& f) {
    if (OverlayWindowState* record = overlay.record()) {
        std::forward<F>(f)(*record);
    }
}

float ui_scale_now() {
    return static_cast<float>(ui::UiScale.load());
}

void wire_dialogs(ControllerServices& s) {
    s.show_info_box = [](std::string title, std::string text) { ui::win::show_info_box(title, text); };
    s.show_warning_box = [](std::string title, std::string text) { ui::win::show_warning_box(title, text); };
    s.show_confirm_box = [](std::string title, std::string text) { return ui::win::show_confirm_box(title, text); };
}

void wire_desktop_model(ControllerServices& s) {
    s.shell_open = [](std::string target, std::string verb) { (void)desktop_model::shell_open(target, verb, ""); };
}

void wire_overlay(ControllerServices& s, OverlayWindow& overlay) {
    namespace ov = ui::overlay::win;
    s.overlay_shown = [&overlay] { return overlay.record() != nullptr && overlay.record()->state.shown; };
    s.show_overlay = [&overlay] { on_record(overlay, [](OverlayWindowState& o) { ov::show_overlay(o); }); };
    s.hide_overlay = [&overlay] { on_record(overlay, [](OverlayWindowState& o) { ov::hide_overlay(o); }); };
    s.compose_overlay = [&overlay] { on_record(overlay, [](OverlayWindowState& o) { o.handlers->compose(o); }); };
    s.organize_overlay = [&overlay] { on_record(overlay, [](OverlayWindowState& o) { ov::organize_overlay(o); }); };
    s.rescan_desktop = [&overlay] { on_record(overlay, [](OverlayWindowState& o) { (void)ov::rescan_desktop(o); }); };
    s.set_weather_snapshot = [&overlay](WeatherSnapshotPtr snapshot) {
        on_record(overlay, [&snapshot](OverlayWindowState& o) { ov::set_weather_snapshot(o, std::move(snapshot)); });
    };
    s.set_overlay_autostart = [&overlay](bool on) {
        on_record(overlay, [on](OverlayWindowState& o) { o.state.autostart = on; });
    };
    s.destroy_overlay_window = [&overlay] { ov::destroy_overlay_window(overlay); };
    s.shell.apply_overlay_config = [&overlay](double ui_scale, const palette::ThemePalette& theme) {
        on_record(overlay, [ui_scale, &theme](OverlayWindowState& o) {
            ov::apply_overlay_config(o, static_cast<float>(ui_scale), theme);
        });
    };
    s.shell.reflow_overlay_to_screen = [&overlay] {
        on_record(overlay, [](OverlayWindowState& o) { ov::reflow_overlay_to_screen(o, ui_scale_now()); });
    };
    on_record(overlay, [](OverlayWindowState& o) {
        o.handlers = ov::make_pointer_handlers();
        o.state.services.paint_date_panel =
            ui::overlay_widgets::make_date_panel_painter(ui::overlay_widgets::local_today);
        install_note_overlay_services(o.state.services);
        o.state.services.save_config = save_config_logging_failure;
    });
    // The icons the re-scans ask for are loaded on the shell-icon threads.
    ov::set_icon_loader([](ui::overlay::IconRequest request, HWND overlay_window) {
        ui::overlay_widgets::win::load_shell_icon(ui::overlay_widgets::win::IconJob{.path = std::move(request.path),
                                                                                    .key = std::move(request.key),
                                                                                    .hwnd = overlay_window,
                                                                                    .is_dir = request.is_dir});
    });
}

// The overlay's menus: the new-note action is the controller's, the clipboard submenus read the
// history the start-up loaded.
void wire_overlay_menus(StartupWiring& w) {
    Controller& c = w.controller;
    on_record(w.overlay, [&c, &w](OverlayWindowState& o) {
        o.state.services.new_note = [&c] { new_note(c); };
        o.state.clipboard = w.clipboard_history;
    });
}

// The note editor and the unlock prompt, for the controller's new note and the overlay's notes.
// The prompt's Hello dialog belongs to the overlay, which is never activated for it.
void wire_note_dialogs(Controller& c, OverlayWindow& overlay) {
    const auto unlock = [&overlay] { return ui::win::prompt_unlock_notes(overlay.hwnd()); };
    c.services.prompt_unlock_notes = unlock;
    c.services.edit_new_note = [&c](std::string id) { edit_note(c, id, ui::win::edit_note_dialog); };
    on_record(overlay, [&unlock, &c](OverlayWindowState& o) {
        o.state.services.prompt_unlock_notes = unlock;
        // The overlay repaints itself after a change.
        o.state.services.edit_note = [&c](std::string_view id) {
            return edit_and_store_note(c, id, ui::win::edit_note_dialog);
        };
    });
}

// Sync now: the offset measured (and with `apply` the clock set) against the configured servers.
void wire_time_sync(ControllerServices& s) {
    s.ntp_sync = [](config::NtpCfg ntp, bool apply) {
        // `ntp_sync` records every outcome into the section it is given: the last record is this one.
        (void)ntp::ntp_sync(ntp, apply);
        return ntp.records.back();
    };
}

// The overlay's hooks that ports serve; filled only from a port that is built, since an empty
// hook greys its menu entry or skips its sampling.
void wire_ports(StartupWiring& w) {
    const ControllerPorts& ports = w.controller.ports;
    on_record(w.overlay, [&ports](OverlayWindowState& o) {
        if (provides(ports.online, "wallpaper_brightness")) {
            o.state.services.wallpaper_brightness = [online = ports.online](double x, double y, double width,
                                                                            double height) {
                return online->wallpaper_brightness(x, y, width, height);
            };
        }
        if (provides(ports.sensors, "show_metrics_window")) {
            o.state.services.show_metrics_window = [sensors = ports.sensors](const config::MonitorCfg& current,
                                                                             const palette::ThemePalette& theme) {
                return sensors->show_metrics_window(current, theme);
            };
        }
        if (provides(ports.sensors, "write_sensor_diagnostics")) {
            o.state.services.write_sensor_diagnostics = [sensors = ports.sensors](const std::filesystem::path& data) {
                sensors->write_sensor_diagnostics(data);
            };
        }
    });
}

// The port each overlay hook above comes from, by the hook's census name.
bool served_by_missing_port(const ControllerPorts& ports, std::string_view hook) {
    using Overlay = ui::overlay::OverlayServices;
    if (hook == decltype(Overlay::wallpaper_brightness)::name()) {
        return !provides(ports.online, "wallpaper_brightness");
    }
    if (hook == decltype(Overlay::show_metrics_window)::name()) {
        return !provides(ports.sensors, "show_metrics_window");
    }
    if (hook == decltype(Overlay::write_sensor_diagnostics)::name()) {
        return !provides(ports.sensors, "write_sensor_diagnostics");
    }
    return false;
}

void wire_shutdown(StartupWiring& w) {
    Controller& c = w.controller;
    ShutdownHooks& h = c.shutdown;
    h.show_desktop_icons = [] { (void)core::native::set_desktop_icons_visible(true); };
    h.remove_clipboard_listener = [](WindowHandle host) {
        (void)RemoveClipboardFormatListener(static_cast<HWND>(host));
    };
    h.detach_controller = [](WindowHandle host) { (void)detach_controller(static_cast<HWND>(host)); };
    if (std::shared_ptr<core::native::DirectoryWatcher> watcher = w.watcher) {
        h.stop_folder_watcher = [watcher] { watcher->watch_folders({}); };
    }
    // The one target the hotkeys were registered on.
    if (std::shared_ptr<HotkeyTarget> hotkeys = c.services.shell.hotkeys) {
        h.unregister_hotkeys = [hotkeys](WindowHandle) { unregister_hotkeys(*hotkeys); };
    }
}

}  // namespace

namespace {

// The longest wait for one owned thread at shutdown; one that takes longer is logged and let go,
// so the process still ends within about two seconds of the close.
constexpr std::chrono::milliseconds kThreadStopWait{400};

// The jitter monitor and the memory sampler, then every other thread the program owns (the pool,
// the resident workers, the jobs in flight), the last started first.
class OwnedThreadWatchdogs final : public Watchdogs {
public:
    void stop_watchdog_threads() override {
        core::stop_watchdog_threads();
        (void)core::program_threads().stop_all(kThreadStopWait);
    }
};

// Of the sensor host's port the diagnostics package is built, whose sensor entry says the report
// is missing while the sensor operations give no text.
class DiagnosticsSensorHost final : public SensorHostPart {
public:
    explicit DiagnosticsSensorHost(std::shared_ptr<SensorHost> rest)
        : SensorHostPart(std::move(rest), {"export_diagnostics"}) {}

    std::optional<std::expected<std::filesystem::path, std::string>> export_diagnostics(
        std::string sensor_report) override {
        return core::export_diagnostics(sensor_report.empty() ? core::kNoSensorDiagnostics
                                                              : std::string_view(sensor_report));
    }
};

// The sensor report: its text, and both of its files written.
class ReportSensorHost final : public SensorHostPart {
public:
    explicit ReportSensorHost(std::shared_ptr<SensorHost> rest)
        : SensorHostPart(std::move(rest), {"sensor_diagnostics_text", "write_sensor_diagnostics"}) {}

    std::string sensor_diagnostics_text() override { return sensors::sensor_diagnostics_text(); }
    void write_sensor_diagnostics(const std::filesystem::path& data_dir) override {
        sensors::write_sensor_diagnostics(data_dir);
    }
};

}  // namespace

ControllerPorts program_ports() {
    return {
        .quick_actions = make_window_quick_actions(make_auto_clicker_quick_actions(make_not_built_quick_actions())),
        .online = make_not_built_online_services(),
        .sensors =
            std::make_shared<DiagnosticsSensorHost>(std::make_shared<ReportSensorHost>(make_not_built_sensor_host())),
        .tasks = make_not_built_scheduled_tasks(),
        .watchdogs = std::make_shared<OwnedThreadWatchdogs>(),
    };
}

void wire_services(StartupWiring& w) {
    Controller& c = w.controller;
    // Load bearing: the tray step makes the hotkey target the shutdown step unregisters.
    wire_dialogs(c.services);
    wire_desktop_model(c.services);
    wire_overlay(c.services, w.overlay);
    // A port the caller built stays; the program's own sensor host has the metrics window and the
    // elevated starts built.
    if (!provides(c.ports.sensors, "show_metrics_window")) {
        c.ports.sensors = make_metrics_window_sensor_host(c, c.ports.sensors);
    }
    if (!provides(c.ports.sensors, "start_sensor_host_elevated")) {
        c.ports.sensors = make_sensor_start_sensor_host(c, program_sensor_start_seams(), c.ports.sensors);
    }
    // A port the caller built stays; the program's own has the weather, the daily wallpaper and
    // the update check built. Load bearing: before the overlay hooks the port serves.
    if (is_not_built(c.ports.online)) {
        c.ports.online = make_weather_online_services(
            c, program_weather_seams([](WindowHandle host) {
                PostMessageW(static_cast<HWND>(host), kMsgWeatherReady, 0, 0);
            }),
            make_wallpaper_online_services(c, program_wallpaper_seams([](WindowHandle overlay) {
                PostMessageW(static_cast<HWND>(overlay), ui::overlay::kMsgCompose, 0, 0);
            }),
                                           make_update_online_services(c)));
    }
    wire_ports(w);
    wire_clipboard(c, w.clipboard_history);
    install_tray_services(c);
    install_shell_services(c);
    install_quick_translate(c, {.start_translation = [](TranslateDialogState& s) { start_translation(s); }});
    c.ports.tasks = make_power_action_tasks(c);
    install_note_services(c);
    wire_note_dialogs(c, w.overlay);
    wire_overlay_menus(w);
    wire_resource_monitor(c, w.overlay);
    install_screenshot_services(c);
    c.services.shell.apply_proxy_settings = [](const config::ProxyCfg& proxy) { net::apply_proxy_settings(proxy); };
    wire_time_sync(c.services);
    wire_settings_window(c, static_cast<HWND>(c.hwnd));
    wire_cleaner_window(c);
    wire_search_window(c, w.search_window);
    w.fullscreen_key_hook.emplace(wire_input_hooks(c, static_cast<HWND>(c.hwnd), w.overlay.hwnd(), c.shutdown));
    wire_shutdown(w);
}

std::vector<HookState> wired_hook_states(const StartupWiring& w) {
    static const ui::overlay::OverlayServices kNone;
    const OverlayWindowState* record = w.overlay.record();
    std::vector<HookState> states =
        hook_states(w.controller.services, record != nullptr ? record->state.services : kNone, w.controller.shutdown);
    std::erase_if(states,
                  [&w](const HookState& state) { return served_by_missing_port(w.controller.ports, state.name); });
    // The overlay's own pointer handlers (press, double click, wheel, drops, hover).
    states.push_back({"overlay.pointer_input", record != nullptr && ui::overlay::win::has_pointer_input(*record)});
    // The history the overlay's clipboard submenus read.
    states.push_back({"overlay.clipboard_history", record != nullptr && record->state.clipboard != nullptr});
    return states;
}

void log_empty_hooks(const StartupWiring& w) {
    if (const std::vector<std::string> empty = empty_hooks(wired_hook_states(w)); !empty.empty()) {
        std::string names;
        for (const std::string& name : empty) {
            names += names.empty() ? name : ", " + name;
        }
        core::diag_log("启动: 尚未接入的钩子 (" + std::to_string(empty.size()) + "): " + names);
    }
    if (const std::string ports = not_built_ports_line(w.controller.ports); !ports.empty()) {
        core::diag_log(ports);
    }
}

}  // namespace kx::app
