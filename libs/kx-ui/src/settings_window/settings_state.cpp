/*
 * Builds the state behind the settings window and supplies what its pages share: hit tests on
 * zones, colour roles, the program's own hotkey texts, a copy of the services and a mailbox.
 * `make_settings_state` reads what it needs from the config and services before moving them into
 * the state. Work from other threads is queued in the mailbox under a mutex as steps, and
 * `settings_take_mail` later runs those steps with the state as their argument.
 */
#include "kx/ui/settings_window/settings_state.h"

#include <algorithm>
#include <utility>

namespace kx::ui::settings {

// All four edges belong to the zone: with x = 10 and w = 20, both 10 and 30 are inside. Zones that
// touch therefore share an edge.
bool zone_contains(const HitZone& zone, PointF point) {
    const RectF& r = zone.rect;
    return r.x <= point.x && point.x <= r.x + r.w && r.y <= point.y && point.y <= r.y + r.h;
}

// The first match in list order wins where zones overlap or touch. The pointer refers to an
// element of `zones` and is valid only until that vector changes.
const HitZone* find_zone(const std::vector<HitZone>& zones, PointF point) {
    const auto it = std::ranges::find_if(zones, [point](const HitZone& zone) { return zone_contains(zone, point); });
    return it == zones.end() ? nullptr : &*it;
}

// Zones with another kind of action give an empty view, so callers can compare ids without
// checking the kind first.
std::string_view button_id(const HitZone& zone) {
    if (const auto* button = std::get_if<ButtonZone>(&zone.action)) {
        return button->id;
    }
    return {};
}

// The names cross over: `panel` becomes the background and `background` becomes the surface.
// Pairing members by equal names would change the window's colours.
SettingsColors settings_colors(const palette::ThemePalette& p) {
    // Load bearing: `ThemePalette` names its members for the overlay; the positions are the roles.
    return SettingsColors{
        .accent = p.accent,
        .accent_strong = p.accent_strong,
        .text = p.text,
        .text_secondary = p.text_secondary,
        .text_muted = p.text_muted,
        .background = p.panel,
        .surface = p.background,
        .border = p.border,
        .divider = p.border_strong,
        .shade = p.border_translucent,
        .surface_alt = p.hover,
        .success = p.success,
        .warning = p.warning,
    };
}

// Gives 13 fixed entries plus one per clipboard slot, so 3 slots make 16. Unset hotkeys stay in as
// empty strings. `auto_clicker.key_spec` is not listed, as it holds a key name and not a
// combination.
std::vector<std::string> program_hotkey_texts(const config::AppConfig& c) {
    std::vector<std::string> texts = {
        c.hotkeys.toggle,
        c.hotkeys.organize,
        c.hotkeys.new_note,
        c.hotkeys.new_box,
        c.hotkeys.search,
        c.screenshot.hotkey,
        c.screenshot.fullscreen_hotkey,
        c.screenshot.window_hotkey,
        c.auto_clicker.toggle_hotkey,
        c.auto_clicker.lock_hotkey,
        c.quick_actions.screen_off_hotkey,
        c.quick_actions.boss_key_hotkey,
        c.translate.hotkey,
    };
    texts.insert(texts.end(), c.clipboard.slot_hotkeys.begin(), c.clipboard.slot_hotkeys.end());
    return texts;
}

// `wake_` runs with the mutex held, so `set_wake` cannot replace it in the middle of a call. In
// return it must only signal: calling back into the mailbox from it would lock `mutex_` a second
// time.
void SettingsMailbox::deliver(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    if (wake_) {
        wake_();
    }
}

// Empties the queue in one exchange and releases the lock before the caller runs anything, so a
// running step may deliver further steps.
std::vector<SettingsMailbox::Step> SettingsMailbox::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(steps_, {});
}

// Steps already queued do not trigger the new function; they wait for the next `take`. An empty
// function turns waking off.
void SettingsMailbox::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

// A step may lead back into this function. The inner call returns at once, and the outer loop
// picks up whatever was queued meanwhile, so steps keep their order and do not nest.
void settings_take_mail(SettingsState& state) {
    if (state.taking_mail) {
        return;
    }
    state.taking_mail = true;
    // The destructor clears the flag even when a step throws. Left set, it would make every later
    // call return without running any mail.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{state.taking_mail};
    // Takes again after each batch until nothing is left. If step A delivers step B, the first
    // take yields A, the second B, and the third is empty and ends the loop.
    for (std::vector<SettingsMailbox::Step> steps = state.mailbox->take(); !steps.empty();
         steps = state.mailbox->take()) {
        for (const SettingsMailbox::Step& step : steps) {
            step(state);
        }
    }
}

// A hook left out of the list would open the window with it empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wmissing-field-initializers"
SettingsServices copy_settings_services(const SettingsServices& services) {
    // Designated initializers must follow the declaration order of `SettingsServices`, so a new
    // service belongs at the matching position here.
    return {
        .prompt_dialog = services.prompt_dialog.function(),
        .show_popup_menu = services.show_popup_menu.function(),
        .pick_folder = services.pick_folder.function(),
        .pick_files = services.pick_files.function(),
        .show_info_box = services.show_info_box.function(),
        .show_warning_box = services.show_warning_box.function(),
        .show_confirm_box = services.show_confirm_box.function(),
        .post_to_host = services.post_to_host.function(),
        .local_now_secs = services.local_now_secs.function(),
        .apply_proxy_settings = services.apply_proxy_settings.function(),
        .read_system_proxy = services.read_system_proxy.function(),
        .test_proxy_connection = services.test_proxy_connection.function(),
        .system_ui_language = services.system_ui_language.function(),
        .install_capture_hook = services.install_capture_hook.function(),
        .remove_capture_hook = services.remove_capture_hook.function(),
        .held_modifiers = services.held_modifiers.function(),
        .hotkey_is_free = services.hotkey_is_free.function(),
        .probe_hotkey_owner = services.probe_hotkey_owner.function(),
        .toggle_auto_clicker = services.toggle_auto_clicker.function(),
        .auto_clicker_snapshot = services.auto_clicker_snapshot.function(),
        .clear_target_window = services.clear_target_window.function(),
        .clipboard_entry_count = services.clipboard_entry_count.function(),
        .clear_clipboard_history = services.clear_clipboard_history.function(),
        .search_builtin_cities = services.search_builtin_cities.function(),
        .geocode_city = services.geocode_city.function(),
        .show_metrics_window = services.show_metrics_window.function(),
        .sensor_host_task_exists = services.sensor_host_task_exists.function(),
        .register_sensor_host_task = services.register_sensor_host_task.function(),
        .delete_scheduled_task = services.delete_scheduled_task.function(),
        .find_quicklook = services.find_quicklook.function(),
        .quicklook_running = services.quicklook_running.function(),
        .list_index_drives = services.list_index_drives.function(),
        .index_status_text = services.index_status_text.function(),
        .set_search_settings = services.set_search_settings.function(),
        .start_index_scan = services.start_index_scan.function(),
        .sync_daily_wallpapers = services.sync_daily_wallpapers.function(),
        .apply_wallpaper = services.apply_wallpaper.function(),
        .query_time_servers = services.query_time_servers.function(),
        .sync_time = services.sync_time.function(),
        .discover_lan_time_servers = services.discover_lan_time_servers.function(),
        .ntp_task_status = services.ntp_task_status.function(),
        .register_ntp_task = services.register_ntp_task.function(),
    };
}
#pragma GCC diagnostic pop

// The config and services are taken by value and end up owned by the state, so the caller's own
// copies are not touched by later edits.
std::unique_ptr<SettingsState> make_settings_state(config::AppConfig working,
                                                   std::size_t page,
                                                   SaveCallback on_save,
                                                   SettingsServices services) {
    auto state = std::make_unique<SettingsState>();
    state->palette = palette::resolve_theme_palette(working.appearance.theme);
    // A snapshot of the hotkeys at opening time, which the conflict checks use to recognise the
    // program's own registrations.
    state->active_hotkeys = program_hotkey_texts(working);
    state->city_query = working.weather.city;
    // Both lookups are optional; without the service the list keeps its initial value.
    if (services.search_builtin_cities) {
        state->city_results = services.search_builtin_cities(state->city_query);
    }
    if (services.list_index_drives) {
        state->index_drives = services.list_index_drives();
    }
    // The moves come after the last reads of `working` and `services`. Placed earlier, the
    // palette, hotkeys and lookups would work from moved-from objects.
    state->config = std::move(working);
    state->on_save = std::move(on_save);
    state->services = std::move(services);
    // Points at the shared note store; the state does not own it.
    state->note_store = &notes::note_store();
    // A page number past the end opens the last page.
    state->page = std::min(page, kLastSettingsPage);
    return state;
}

}  // namespace kx::ui::settings
