#include "controller/hook_list.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace kx::app {

// A hook added to a record must be added to its list below as well.
static_assert(sizeof(ControllerServices) == 38 * sizeof(std::function<void()>) +
                                                sizeof(ui::settings::SettingsServices) + sizeof(TrayApplyServices) +
                                                sizeof(ScreenshotServices));
static_assert(sizeof(ui::settings::SettingsServices) == 42 * sizeof(std::function<void()>));
static_assert(sizeof(ScreenshotServices) == 9 * sizeof(std::function<void()>));
static_assert(sizeof(TrayApplyServices) == 21 * sizeof(std::function<void()>) + sizeof(std::shared_ptr<HotkeyTarget>));
static_assert(sizeof(ui::overlay::OverlayServices) == 36 * sizeof(std::function<void()>));
static_assert(sizeof(ShutdownHooks) == 7 * sizeof(std::function<void()>));

std::size_t declared_hook_count() {
    // Each member of the records is one hook, but the tray's `hotkeys` target (asserted above).
    constexpr std::size_t kHook = sizeof(std::function<void()>);
    return (sizeof(ControllerServices) - sizeof(std::shared_ptr<HotkeyTarget>)) / kHook + 1 +
           sizeof(ui::overlay::OverlayServices) / kHook + sizeof(ShutdownHooks) / kHook;
}

namespace {

template <typename H>
HookState state_of(const H& hook) {
    return {std::string(hook.name()), static_cast<bool>(hook)};
}

}  // namespace

std::vector<HookState> hook_states(const ControllerServices& services,
                                   const ui::overlay::OverlayServices& overlay,
                                   const ShutdownHooks& shutdown) {
    const TrayApplyServices& shell = services.shell;
    const ui::settings::SettingsServices& settings = services.settings;
    const ScreenshotServices& shots = services.shots;
    return {
        state_of(services.new_note),
        state_of(services.prompt_unlock_notes),
        state_of(services.edit_new_note),
        state_of(services.open_quick_translate),
        state_of(services.paste_clipboard_slot),
        state_of(services.show_tray_balloon),
        state_of(services.remove_tray_icon),
        state_of(services.overlay_shown),
        state_of(services.show_overlay),
        state_of(services.hide_overlay),
        state_of(services.compose_overlay),
        state_of(services.organize_overlay),
        state_of(services.rescan_desktop),
        state_of(services.set_weather_snapshot),
        state_of(services.set_monitor_snapshot),
        state_of(services.set_overlay_autostart),
        state_of(services.destroy_overlay_window),
        state_of(services.shell_open),
        state_of(services.toggle_search_window),
        state_of(services.destroy_search_window),
        state_of(services.read_clipboard_update),
        state_of(services.activate_clipboard_entry),
        state_of(services.with_clipboard_history),
        state_of(services.clear_clipboard_history),
        state_of(services.remove_clipboard_listener),
        state_of(services.show_toast),
        state_of(services.show_info_box),
        state_of(services.show_warning_box),
        state_of(services.show_confirm_box),
        state_of(services.open_cleaner_window),
        state_of(services.autostart_enabled),
        state_of(services.set_autostart),
        state_of(services.ntp_sync),
        state_of(services.run_settings_window),
        state_of(services.raise_settings_window),
        state_of(settings.prompt_dialog),
        state_of(settings.show_popup_menu),
        state_of(settings.pick_folder),
        state_of(settings.pick_files),
        state_of(settings.show_info_box),
        state_of(settings.show_warning_box),
        state_of(settings.show_confirm_box),
        state_of(settings.post_to_host),
        state_of(settings.local_now_secs),
        state_of(settings.apply_proxy_settings),
        state_of(settings.read_system_proxy),
        state_of(settings.test_proxy_connection),
        state_of(settings.system_ui_language),
        state_of(settings.install_capture_hook),
        state_of(settings.remove_capture_hook),
        state_of(settings.held_modifiers),
        state_of(settings.hotkey_is_free),
        state_of(settings.probe_hotkey_owner),
        state_of(settings.toggle_auto_clicker),
        state_of(settings.auto_clicker_snapshot),
        state_of(settings.clear_target_window),
        state_of(settings.clipboard_entry_count),
        state_of(settings.clear_clipboard_history),
        state_of(settings.search_builtin_cities),
        state_of(settings.geocode_city),
        state_of(settings.show_metrics_window),
        state_of(settings.sensor_host_task_exists),
        state_of(settings.register_sensor_host_task),
        state_of(settings.delete_scheduled_task),
        state_of(settings.find_quicklook),
        state_of(settings.quicklook_running),
        state_of(settings.list_index_drives),
        state_of(settings.index_status_text),
        state_of(settings.set_search_settings),
        state_of(settings.start_index_scan),
        state_of(settings.sync_daily_wallpapers),
        state_of(settings.apply_wallpaper),
        state_of(settings.query_time_servers),
        state_of(settings.sync_time),
        state_of(settings.discover_lan_time_servers),
        state_of(settings.ntp_task_status),
        state_of(settings.register_ntp_task),
        state_of(services.set_search_settings),
        state_of(services.wake_host),
        state_of(services.trim_working_set),
        state_of(shell.sync_tray_icon),
        state_of(shell.popup_menu_at_cursor),
        {"shell.hotkeys", static_cast<bool>(shell.hotkeys)},
        state_of(shell.set_desktop_icons_visible),
        state_of(shell.ensure_desktop_view_visible),
        state_of(shell.run_schtasks),
        state_of(shell.apply_proxy_settings),
        state_of(shell.set_ui_scale),
        state_of(shell.set_desktop_right_click),
        state_of(shell.set_double_ctrl),
        state_of(shell.arm_fullscreen_key),
        state_of(shell.apply_overlay_config),
        state_of(shell.apply_search_window_config),
        state_of(shell.reflow_overlay_to_screen),
        state_of(shell.hidden_notes),
        state_of(shell.lock_notes),
        state_of(shell.set_note_hidden),
        state_of(shell.notes_last_error),
        state_of(shell.set_notes_max_count),
        state_of(shell.set_notes_allow_hello),
        state_of(shell.spawn_monitor_host),
        state_of(shell.sensor_reading_present),
        state_of(shots.run_region_session),
        state_of(shots.capture_screen),
        state_of(shots.window_candidates),
        state_of(shots.cursor_pos),
        state_of(shots.pick_window),
        state_of(shots.copy_image),
        state_of(shots.save_screenshot),
        state_of(shots.play_sound_file),
        state_of(shots.play_builtin_sound),
        state_of(overlay.wallpaper_brightness),
        state_of(overlay.visible_notes),
        state_of(overlay.note_positions),
        state_of(overlay.move_note),
        state_of(overlay.move_note_unsaved),
        state_of(overlay.save_notes),
        state_of(overlay.resize_note),
        state_of(overlay.listed_todo_count),
        state_of(overlay.open_todo_count),
        state_of(overlay.monitor_panel_size),
        state_of(overlay.save_config),
        state_of(overlay.paint_date_panel),
        state_of(overlay.paint_todo_panel),
        state_of(overlay.paint_monitor_panel),
        state_of(overlay.paint_notes),
        state_of(overlay.notes_locked),
        state_of(overlay.notes_encrypted),
        state_of(overlay.lock_notes),
        state_of(overlay.prompt_unlock_notes),
        state_of(overlay.flip_note_folded),
        state_of(overlay.edit_note),
        state_of(overlay.new_note),
        state_of(overlay.add_todo),
        state_of(overlay.toggle_todo),
        state_of(overlay.format_rate),
        state_of(overlay.list_network_adapters),
        state_of(overlay.find_note),
        state_of(overlay.update_note),
        state_of(overlay.delete_note),
        state_of(overlay.set_note_hidden),
        state_of(overlay.set_note_pinned),
        state_of(overlay.done_todo_count),
        state_of(overlay.delete_todo),
        state_of(overlay.clear_done_todos),
        state_of(overlay.show_metrics_window),
        state_of(overlay.write_sensor_diagnostics),
        state_of(shutdown.show_desktop_icons),
        state_of(shutdown.stop_double_ctrl_hook),
        state_of(shutdown.stop_right_click_hook),
        state_of(shutdown.stop_folder_watcher),
        state_of(shutdown.remove_clipboard_listener),
        state_of(shutdown.unregister_hotkeys),
        state_of(shutdown.detach_controller),
    };
}

std::vector<std::string> filled_hooks(const std::vector<HookState>& states) {
    std::vector<std::string> names;
    for (const HookState& state : states) {
        if (state.filled) {
            names.push_back(state.name);
        }
    }
    return names;
}

std::vector<std::string> empty_hooks(const std::vector<HookState>& states) {
    std::vector<std::string> names;
    for (const HookState& state : states) {
        if (!state.filled) {
            names.push_back(state.name);
        }
    }
    return names;
}

}  // namespace kx::app
