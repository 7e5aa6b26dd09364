// What the tray menu's entries do.
#include <string>

#include "controller/apply_config.h"
#include "controller/controller.h"
#include "controller/hooks.h"
#include "controller/screenshot_commands.h"
#include "controller/settings_opener.h"
#include "controller/tray_menu.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/quick_actions.h"
#include "kx/core/native/elevation.h"
#include "kx/core/native/shell.h"
#include "kx/services/cleaner/clean_tasks.h"
#include "kx/services/power_action/power_action.h"

namespace kx::app {

using detail::ask;
using detail::call;
using detail::compose_when_shown;
using detail::pick;
using detail::with_config;

PowerActionTexts power_action_texts(const config::ShutdownCfg& shutdown) {
    // The target counts the local wall clock as if it were UTC, and so must now.
    const std::int64_t left = shutdown.target_unix_ts - config::local_now_secs();
    PowerActionTexts texts;
    texts.label = power_action::power_action_label(shutdown.action);
    texts.fire_time = power_action::format_power_action_time(shutdown.target_unix_ts);
    texts.time_left = power_action::format_remaining_time(static_cast<std::uint64_t>(left < 1 ? 0 : left));
    return texts;
}

namespace {

void organize_now(Controller& c) {
    detail::hide_native_icons_when_set(c);
    call(c.services.rescan_desktop);
    compose_when_shown(c);
}

void toggle_monitor(Controller& c) {
    with_config(c, [](config::AppConfig& cfg) {
        config::MonitorCfg& monitor = cfg.monitor;
        monitor.enabled = !monitor.enabled;
        if (monitor.enabled && monitor.visible_groups().empty()) {
            monitor.show_clock = true;
            monitor.show_cpu = true;
            monitor.show_gpu = true;
            monitor.show_memory = true;
            monitor.show_net = true;
        }
        detail::save_quietly(cfg);
    });
    const config::AppConfig copy = with_config(c, [](const config::AppConfig& cfg) { return cfg.clone(); });
    apply_monitor_config(c, copy);
    compose_when_shown(c);
}

void toggle_native_icons(Controller& c) {
    const bool hide = with_config(c, [](config::AppConfig& cfg) {
        cfg.general.hide_native_icons = !cfg.general.hide_native_icons;
        detail::save_quietly(cfg);
        return cfg.general.hide_native_icons;
    });
    call(c.services.shell.set_desktop_icons_visible, !hide);
}

void export_diagnostics(Controller& c) {
    SensorHost& sensors = *c.ports.sensors;
    const std::filesystem::path data_dir = config::resolve_data_dir();
    sensors.write_sensor_diagnostics(data_dir);
    const std::string report = sensors.sensor_diagnostics_text();
    std::optional<std::expected<std::filesystem::path, std::string>> exported = sensors.export_diagnostics(report);
    if (!exported) {
        return;
    }
    if (*exported) {
        core::native::reveal_in_explorer(**exported);
        return;
    }
    call(c.services.show_warning_box, std::string(pick("导出诊断包失败", "Failed to Export Diagnostics")),
         exported->error());
}

// The folder is opened itself rather than passed on Explorer's command line, where a comma in
// its name would split it.
void open_data_folder() {
    core::native::ShellLaunch request;
    request.verb = "open";
    request.file = config::resolve_data_dir();
    (void)core::native::shell_launcher().launch(request);
}

void cancel_power_action(Controller& c) {
    const bool yes =
        ask(c.services.show_confirm_box, std::string(pick("取消定时关机", "Cancel Scheduled Power Action")),
            std::string(pick("确定要取消当前已设定的定时电源任务吗？", "Cancel the active scheduled power action?")))
            .value_or(false);
    if (!yes) {
        return;
    }
    with_config(c, [](config::AppConfig& cfg) {
        cfg.shutdown.enabled = false;
        cfg.shutdown.target_unix_ts = 0;
        detail::save_quietly(cfg);
    });
}

void restore_hidden_note(Controller& c, std::size_t index, const HiddenNotesSnapshot& notes) {
    if (index >= notes.notes.size()) {
        return;
    }
    std::optional<bool> restored = ask(c.services.shell.set_note_hidden, notes.notes[index].id, false);
    if (!restored) {
        return;
    }
    if (*restored) {
        compose_when_shown(c);
        return;
    }
    const std::string notice = ask(c.services.shell.notes_last_error).value_or("");
    call(c.services.show_warning_box, std::string(pick("无法放回桌面", "Failed to Restore Note")), notice);
}

// The same as the cleaner command from the hotkey or the settings window.
void open_cleaner(Controller& c) {
    UiCommand command = cmd::OpenCleaner{};
    run_ui_command(c, command);
}

// The entries that only call one hook; false for the others.
bool run_simple_choice(Controller& c, std::uint32_t id) {
    ControllerServices& s = c.services;
    switch (id) {
        case tray_id::kToggleBoxes:
            toggle_boxes(c);
            return true;
        case tray_id::kReflow:
            call(s.shell.reflow_overlay_to_screen);
            return true;
        case tray_id::kRefreshWeather:
            c.ports.online->refresh_weather(true);
            return true;
        case tray_id::kRegionShot:
            region_screenshot(c);
            return true;
        case tray_id::kFullscreenShot:
            fullscreen_screenshot(c);
            return true;
        case tray_id::kWindowShot:
            window_screenshot(c);
            return true;
        case tray_id::kSensorHost:
            c.ports.sensors->start_sensor_host_elevated();
            return true;
        case tray_id::kSearch:
            call(s.toggle_search_window);
            return true;
        case tray_id::kQuickTranslate:
            call(s.open_quick_translate, std::string(), std::optional<std::string>());
            return true;
        case tray_id::kNewNote:
            call(s.new_note);
            return true;
        case tray_id::kSettings:
            open_settings(c, std::nullopt);
            return true;
        case tray_id::kNotesInSettings:
            open_settings(c, std::string(pick("便条", "Notes")));
            return true;
        case tray_id::kCheckUpdates:
            c.ports.online->check_for_updates_manual();
            return true;
        default:
            return false;
    }
}

}  // namespace

void run_tray_menu_choice(Controller& c, std::uint32_t id, const HiddenNotesSnapshot& notes) {
    if (run_simple_choice(c, id)) {
        return;
    }
    switch (id) {
        case tray_id::kOrganize:
            organize_now(c);
            return;
        case tray_id::kMonitor:
            toggle_monitor(c);
            return;
        case tray_id::kCleaner:
            open_cleaner(c);
            return;
        case tray_id::kHideNativeIcons:
            toggle_native_icons(c);
            return;
        case tray_id::kLockNotes:
            call(c.services.shell.lock_notes);
            compose_when_shown(c);
            return;
        case tray_id::kExportDiagnostics:
            export_diagnostics(c);
            return;
        case tray_id::kOpenDataFolder:
            open_data_folder();
            return;
        case tray_id::kCancelPowerAction:
            cancel_power_action(c);
            return;
        case tray_id::kExit:
            if (cleaner::cleaner_busy() &&
                !ask(c.services.show_confirm_box, std::string("任务进行中"),
                     std::string("清理或聊天数据迁移正在进行，现在退出会中断任务。确定要退出吗？"))
                     .value_or(false)) {
                return;
            }
            c.platform->post_quit();
            return;
        default:
            break;
    }
    if (id >= tray_id::kFirstHiddenNote && id <= tray_id::kLastHiddenNote) {
        restore_hidden_note(c, id - tray_id::kFirstHiddenNote, notes);
    }
}

void show_tray_menu(Controller& c) {
    const config::AppConfig copy = with_config(c, [](const config::AppConfig& cfg) { return cfg.clone(); });
    TrayMenuState state;
    state.notes = ask(c.services.shell.hidden_notes).value_or(HiddenNotesSnapshot{});
    state.elevated = core::native::is_elevated();
    state.sensor_reading = ask(c.services.shell.sensor_reading_present).value_or(false);
    if (copy.shutdown.enabled && copy.shutdown.target_unix_ts > 0) {
        state.power = power_action_texts(copy.shutdown);
    }
    const std::vector<ui::MenuItem> menu = build_tray_menu(copy, state);
    std::optional<std::optional<std::uint32_t>> chosen =
        ask(c.services.shell.popup_menu_at_cursor, std::span<const ui::MenuItem>(menu));
    if (!chosen || !*chosen) {
        return;
    }
    run_tray_menu_choice(c, **chosen, state.notes);
}

}  // namespace kx::app
