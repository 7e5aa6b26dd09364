#pragma once

// The settings window's record for one opening and the hooks it calls in the program around
// it. Platform-neutral: the window (kx/ui/settings_window/settings_window_win.h) owns one
// record, the painters and the command handler read and change it on the UI thread only.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/hook.h"
#include "kx/core/hotkeys/probe.h"
#include "kx/core/note_store.h"
#include "kx/core/palette.h"
#include "kx/search/index_build.h"
#include "kx/services/autoclicker/autoclicker.h"
#include "kx/services/wallpaper/wallpaper_sync.h"
#include "kx/services/ntp/sntp.h"
#include "kx/services/tasks/tasks.h"
#include "kx/services/weather/city_search.h"
#include "kx/ui/canvas.h"
#include "kx/ui/menu.h"

namespace kx::ui::settings {

using WindowHandle = void*;  // HWND on Windows; never owned through this alias

inline constexpr std::size_t kSettingsPageCount = 16;
inline constexpr std::size_t kLastSettingsPage = kSettingsPageCount - 1;

// A click on it calls the command handler with `id`.
struct ButtonZone {
    std::string id;
    friend bool operator==(const ButtonZone&, const ButtonZone&) = default;
};

// A click or drag sets the slider's setting from the pointer's place on `track`; `minimum` and
// `maximum` are the slider's range in display units.
struct SliderZone {
    std::string id;
    RectF track;
    double minimum = 0;
    double maximum = 0;
};

// One clickable region of the last paint, in logical units with the page's scroll applied.
struct HitZone {
    std::variant<ButtonZone, SliderZone> action;
    RectF rect;
};

// Edges included.
[[nodiscard]] bool zone_contains(const HitZone& zone, PointF point);
// The first zone in `zones` that contains `point`, or null.
[[nodiscard]] const HitZone* find_zone(const std::vector<HitZone>& zones, PointF point);
// The Button zone's id, or empty for a slider.
[[nodiscard]] std::string_view button_id(const HitZone& zone);

struct SliderDrag {
    std::string id;
    RectF track;
    double minimum = 0;
    double maximum = 0;
    // Client pixels per logical unit when the drag began; fixed for the drag, because the font
    // scale slider changes the window's own scale as it moves.
    double pixels_per_unit = 1;
    // The Monitor page's task query, answered at the drag's first paint and kept for the drag.
    std::optional<bool> sensor_task_exists;
};

// A drag of the window by its title strip: where cursor and window were when it began (screen
// pixels).
struct WindowDrag {
    bool active = false;
    std::int32_t cursor_x = 0;
    std::int32_t cursor_y = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
};

// One row of the last hotkey conflict check.
struct ConflictRow {
    std::string label;
    std::string result;
    friend bool operator==(const ConflictRow&, const ConflictRow&) = default;
};

// One row of the last time-server speed test.
struct NtpSpeedRow {
    std::string server;
    std::string result;
    friend bool operator==(const NtpSpeedRow&, const NtpSpeedRow&) = default;
};

// The colour roles of the settings window, in the palette's order.
struct SettingsColors {
    Color accent = 0;
    Color accent_strong = 0;
    Color text = 0;
    Color text_secondary = 0;
    Color text_muted = 0;
    Color background = 0;
    Color surface = 0;
    Color border = 0;
    Color divider = 0;
    Color shade = 0;
    Color surface_alt = 0;
    Color success = 0;
    Color warning = 0;
};
inline constexpr Color kWhite = 0xFFFFFFFF;

// The roles by position in `ThemePalette`.
[[nodiscard]] SettingsColors settings_colors(const palette::ThemePalette& palette);

enum class PromptKind : std::uint8_t { PlainText, Password };

using ProxyTestResult = std::expected<std::string, std::string>;

struct SettingsState;

// Hands work from other threads to the window's thread: a worker delivers a step, the window runs
// it after its wake-up. Shared by the window and its workers, so a late result still finds it.
class SettingsMailbox {
public:
    using Step = std::function<void(SettingsState&)>;
    // Any thread: queues `step`, then calls the wake-up if one is set.
    void deliver(Step step);
    // UI thread: what was delivered, oldest first.
    [[nodiscard]] std::vector<Step> take();
    // UI thread: the window's wake-up (it posts a message); an empty one once the window goes.
    void set_wake(std::function<void()> wake);

private:
    std::mutex mutex_;
    std::vector<Step> steps_;     // guarded by `mutex_`
    std::function<void()> wake_;  // guarded by `mutex_`
};

// What the window calls outside itself, one small hook each. Filled by the start-up road from
// the subsystems that exist; an empty hook means its subsystem is not there: the action that
// needs it changes nothing and says so (kx/ui/settings_window/settings_flows.h).
struct SettingsServices {
    // The modal text prompt: the text as typed (untrimmed, maybe empty), or none when cancelled.
    KX_HOOK_IN("settings.",
               prompt_dialog,
               std::optional<std::string>(std::string_view title,
                                          std::string_view message,
                                          std::string_view default_text,
                                          PromptKind kind));
    // Shows `items` at the cursor, owned by `owner`; the chosen id, or none when dismissed.
    KX_HOOK_IN("settings.",
               show_popup_menu,
               std::optional<std::uint32_t>(WindowHandle owner, std::span<const MenuItem> items));
    // The chosen folder, or none when cancelled.
    KX_HOOK_IN("settings.", pick_folder, std::optional<std::string>(WindowHandle owner, std::string_view title));
    // The chosen files; empty when cancelled.
    KX_HOOK_IN("settings.", pick_files, std::vector<std::string>(std::string_view title));
    KX_HOOK_IN("settings.", show_info_box, void(std::string_view title, std::string_view text));
    KX_HOOK_IN("settings.", show_warning_box, void(std::string_view title, std::string_view text));
    // True only for Yes.
    KX_HOOK_IN("settings.", show_confirm_box, bool(std::string_view title, std::string_view text));
    // Posts `message` with lParam 0 to the host window, found by its class; false when there is
    // none or the post failed.
    KX_HOOK_IN("settings.", post_to_host, bool(std::uint32_t message, std::uint64_t wparam));
    // The clock of the timed power action (local wall-clock seconds).
    KX_HOOK_IN("settings.", local_now_secs, std::int64_t());
    // Replaces the process-wide proxy settings later web requests use.
    KX_HOOK_IN("settings.", apply_proxy_settings, void(const config::ProxyCfg&));
    // The proxy Windows' Internet settings enable for the user, as a URL; none without one.
    KX_HOOK_IN("settings.", read_system_proxy, std::optional<std::string>());
    // Starts one request through the given proxy settings on another thread and returns; `done`
    // gets the success text or the failure's there (neither ever shows a proxy password). False
    // when nothing could be started: `done` is then never called.
    KX_HOOK_IN("settings.",
               test_proxy_connection,
               bool(const config::ProxyCfg&, std::function<void(ProxyTestResult)> done));
    // The user's default UI language (a LANGID).
    KX_HOOK_IN("settings.", system_ui_language, std::uint16_t());
    // Installs the Win-chord capture hook on this thread, posting a captured chord to `window`
    // (WM_USER+77: modifier flags, virtual key); false when it could not be installed.
    KX_HOOK_IN("settings.", install_capture_hook, bool(WindowHandle window));
    // Removes the Win-chord capture hook installed for a recording; errors are ignored.
    KX_HOOK_IN("settings.", remove_capture_hook, void());
    // The modifier flags held now (Ctrl 2, Alt 1, Shift 4, either Windows key 8), read from the
    // asynchronous key state.
    KX_HOOK_IN("settings.", held_modifiers, std::uint32_t());
    // A temporary system-wide registration of the combination succeeds.
    KX_HOOK_IN("settings.", hotkey_is_free, bool(std::uint32_t modifiers, std::uint32_t vk));
    // Presses the combination on another thread and watches who reacts; `done` gets the report
    // there. False when nothing could be started: `done` is then never called.
    KX_HOOK_IN("settings.",
               probe_hotkey_owner,
               bool(std::uint32_t modifiers, std::uint32_t vk, std::function<void(hotkeys::HotkeyProbe)> done));
    // The auto-clicker: stops a run (false) or starts one with the section (true), or the error text.
    KX_HOOK_IN("settings.",
               toggle_auto_clicker,
               std::expected<bool, std::string>(const config::AutoClickerCfg& section));
    // A copy of its shared state.
    KX_HOOK_IN("settings.", auto_clicker_snapshot, ::kx::services::autoclicker::AutoClickerStatus());
    // Stops it and forgets the locked window.
    KX_HOOK_IN("settings.", clear_target_window, void());
    // The live clipboard history's entry count, read under the history's lock.
    KX_HOOK_IN("settings.", clipboard_entry_count, std::size_t());
    // Empties the live clipboard history at once: every entry, the saved list and its image files.
    KX_HOOK_IN("settings.", clear_clipboard_history, void());
    // The built-in city rows matching `query`, as candidates (region: the province).
    KX_HOOK_IN("settings.", search_builtin_cities, std::vector<weather::CityCandidate>(std::string_view query));
    // Built-in and online candidates for `query`; never fails (a failed online search only leaves
    // its hits out). Blocks the caller for the online request, bounded by the agent's time-outs.
    KX_HOOK_IN("settings.", geocode_city, std::vector<weather::CityCandidate>(std::string_view query));
    // The modal metrics customisation window over `owner`: the edited section, or none when cancelled.
    KX_HOOK_IN("settings.",
               show_metrics_window,
               std::optional<config::MonitorCfg>(WindowHandle owner,
                                                 const config::MonitorCfg& current,
                                                 const palette::ThemePalette& palette));
    // Whether the scheduled task that starts the elevated sensor host at logon exists; asks the system.
    KX_HOOK_IN("settings.", sensor_host_task_exists, bool());
    // Registers that task for the data folder (the caller is elevated), or the error text.
    KX_HOOK_IN("settings.",
               register_sensor_host_task,
               std::expected<void, std::string>(const std::filesystem::path& data_dir));
    // Deletes the scheduled task of that name (the caller is elevated), or the error text.
    KX_HOOK_IN("settings.", delete_scheduled_task, std::expected<void, std::string>(std::string_view name));
    // The QuickLook executable for the configured folder text (an empty one searches the usual
    // places), or none when there is none.
    KX_HOOK_IN("settings.", find_quicklook, std::optional<std::string>(std::string_view quicklook_dir));
    // QuickLook runs now (its pipe or its process is there).
    KX_HOOK_IN("settings.", quicklook_running, bool());
    // The machine's fixed and removable drives in letter order.
    KX_HOOK_IN("settings.", list_index_drives, std::vector<search::IndexDrive>());
    // A copy of the search engine's status line (Chinese).
    KX_HOOK_IN("settings.", index_status_text, std::string());
    // Replaces the search engine's settings snapshot; later scans and searches use it.
    KX_HOOK_IN("settings.", set_search_settings, void(const config::SearchCfg& search));
    // Starts a full index scan in the background and returns; false when one runs already.
    KX_HOOK_IN("settings.", start_index_scan, bool());
    // The daily wallpaper download into the section's folder (it updates the section's records);
    // (0, 0) while another run is in progress. Blocks the caller.
    KX_HOOK_IN("settings.",
               sync_daily_wallpapers,
               ::kx::wallpaper::SyncCounts(config::WallpaperCfg& section, std::int32_t days, bool quick));
    // Shows the picture as the desktop background through the system-changes seam; the error text.
    KX_HOOK_IN("settings.", apply_wallpaper, std::expected<void, std::string>(const std::filesystem::path& file));
    // Asks every server at once, each within `timeout_ms`; the results ranked. Blocks until all ended.
    KX_HOOK_IN("settings.",
               query_time_servers,
               std::vector<ntp::NtpQueryResult>(std::span<const std::string> servers, std::uint64_t timeout_ms));
    // One synchronisation over `ntp`, setting the clock (through the clock seam) only with `apply`;
    // the outcome is recorded into `ntp`. Blocks for the queries.
    KX_HOOK_IN("settings.", sync_time, ntp::NtpQueryResult(config::NtpCfg& ntp, bool apply));
    // The time servers of the local network that answered, fastest first. Blocks for the discovery.
    KX_HOOK_IN("settings.", discover_lan_time_servers, std::vector<ntp::NtpQueryResult>());
    // The background time-sync task as the scheduler holds it, else the configured values.
    KX_HOOK_IN("settings.",
               ntp_task_status,
               tasks::ScheduledTaskInfo(bool configured_registered,
                                        std::int32_t configured_hours,
                                        std::string_view configured_exe));
    // Registers or updates the background time-sync task for the data folder (this process has
    // the rights); the error text of a failure.
    KX_HOOK_IN("settings.", register_ntp_task, std::expected<void, std::string>(std::int32_t hours));
};

// The same hooks, each empty one still empty (a hook itself is not copied); one opening of the
// window takes such a copy of the program's record.
[[nodiscard]] SettingsServices copy_settings_services(const SettingsServices& services);

// Saves a configuration the window hands over (it takes the copy), makes it the program's and
// has it applied; the error of the configuration write, if any.
using SaveCallback = std::function<std::expected<void, std::string>(config::AppConfig copy)>;

// Takes a copy of the working copy that a page action has just written to the configuration file
// itself (undo, layout reset, backup, restore): the program makes it its own and has it applied,
// without writing it again.
using WrittenCallback = std::function<void(config::AppConfig copy)>;

// One opening of the settings window. Owned by the window while it runs; UI thread only.
struct SettingsState {
    // The working copy every page edits; nothing of it takes effect before Save.
    config::AppConfig config;
    // The copy the last Save handed over; the opener takes it when the window closes.
    std::optional<config::AppConfig> saved_config;
    SaveCallback on_save;
    WrittenCallback on_written;
    SettingsServices services;
    // The note store the Notes page acts on at once; not owned. `notes::note_store()` from
    // `make_settings_state`; tests give their own.
    notes::NoteStore* note_store = nullptr;
    WindowHandle hwnd = nullptr;
    palette::ThemePalette palette;
    std::size_t page = 0;  // 0..15
    float scroll = 0;      // 0..900
    // The lowest content bottom a page asks for beyond its zones; 360 at every paint.
    float content_min = 0;
    std::vector<HitZone> zones;  // of the last paint, in paint order
    std::string status;          // the footer's status line; empty: none
    std::optional<std::string> pending_capture;  // the hotkey id being recorded
    bool capture_hook = false;                   // the Win-chord hook is installed for it
    std::optional<SliderDrag> slider_drag;
    WindowDrag window_drag;
    // The hotkey texts the program holds registered: as the window opened, rebuilt by Save.
    std::vector<std::string> active_hotkeys;
    std::vector<ConflictRow> conflict_results;
    bool close_requested = false;
    std::shared_ptr<SettingsMailbox> mailbox = std::make_shared<SettingsMailbox>();
    bool taking_mail = false;         // steps of the mailbox run now
    bool proxy_test_running = false;  // its result has not come back yet
    bool owner_probe_running = false;
    bool notes_flow_running = false;  // a Notes page command waits in its prompt
    // The Categories and Boxes pages' selections: 0 at opening, kept across page switches.
    std::uint64_t selected_category = 0;  // into the category boxes
    std::uint64_t selected_box = 0;       // into the folder boxes
    std::uint64_t selected_pin = 0;       // into the selected folder box's pins
    // The weather city picker: the last search text and its candidates; never saved.
    std::string city_query;
    std::vector<weather::CityCandidate> city_results;
    // The Search page's first visible line of extension tags; each paint clamps it.
    std::uint64_t ext_scroll = 0;
    // The Search page: the drives offered (listed at opening and by its refresh), the refresh's
    // line, the first visible row of each folder list and which folder list is shown (0: extra
    // folders, 1: portable folders). Never saved.
    std::vector<search::IndexDrive> index_drives;
    std::string drive_note;
    std::uint64_t excl_scroll = 0;
    std::uint64_t folder_tab = 0;
    std::uint64_t folder_scroll = 0;
    // The NTP page's last speed test and the LAN servers it found; empty at opening, never saved.
    std::vector<NtpSpeedRow> ntp_speed_rows;
    std::vector<std::string> ntp_lan_found;
};

// Runs the steps the mailbox holds, also those delivered meanwhile. Does nothing while an earlier
// call still runs (a step's message box is open): that call takes them when it returns.
void settings_take_mail(SettingsState& state);

// How one opening of the window runs.
struct SettingsRunOptions {
    // When set: once the window has painted and fitted itself, it is painted once more into an
    // off-screen surface, written to this file as PNG and closed without saving.
    std::optional<std::filesystem::path> shot_file;
};

// How one opening ended.
struct SettingsRunResult {
    bool created = false;                     // false: the window could not be made
    std::optional<config::AppConfig> saved;   // the copy of the last Save, if any
    std::optional<std::int32_t> quit_code;    // a quit message the window's loop took, to post again
    std::optional<std::expected<void, std::string>> shot;  // the PNG write, for a shot run
};

// The thirteen hotkey texts in the order the host registers them, then every clipboard slot.
[[nodiscard]] std::vector<std::string> program_hotkey_texts(const config::AppConfig& config);

// The record at opening: `working` as the working copy, the palette of its theme, its hotkeys
// as `active_hotkeys`, `page` (capped at 15), the process's note store, `weather.city` as
// `city_query` and the built-in rows matching it as `city_results` (none without the hook), and
// the drives `list_index_drives` gives as `index_drives` (none without the hook).
[[nodiscard]] std::unique_ptr<SettingsState> make_settings_state(config::AppConfig working,
                                                                 std::size_t page,
                                                                 SaveCallback on_save,
                                                                 SettingsServices services);

}  // namespace kx::ui::settings
