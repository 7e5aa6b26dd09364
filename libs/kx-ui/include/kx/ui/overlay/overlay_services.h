#pragma once

// What the overlay's frame and layout code asks of other subsystems (notes, todos, wallpaper,
// the widget painters, saving). Each entry may be empty: an empty painter draws nothing, an
// empty query answers "nothing known". Kept in the state so tests can put recorders in.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/hook.h"
#include "kx/core/note_store.h"
#include "kx/core/palette.h"
#include "kx/services/monitor/snapshot.h"
#include "kx/ui/canvas.h"
#include "kx/ui/overlay/monitor_snapshot.h"

namespace kx::weather {
struct WeatherSnapshot;
}

namespace kx::ui::overlay {

struct OverlayState;

using WeatherSnapshotPtr = std::shared_ptr<const weather::WeatherSnapshot>;

// A visible note's size, as the reflow reads it.
struct NoteGeometry {
    std::string id;
    double width = 0;
    double height = 0;
    double display_height = 0;
    bool folded = false;
};

struct PanelSize {
    float width = 0;
    float height = 0;
};

// What a panel painter gets besides the state whose hit records it fills.
struct FrameContext {
    const config::AppConfig& config;  // the frame's private copy
    const palette::ThemePalette& palette;
    const weather::WeatherSnapshot* weather = nullptr;
    std::size_t open_todos = 0;
    RectF work_area;  // logical units
    float width = 0;  // the overlay's logical size
    float height = 0;
};

using PanelPaint = void(Canvas&, const FrameContext&, OverlayState&);
using PanelPainter = std::function<PanelPaint>;

struct OverlayServices {
    // Mean luminance 0..1 of a region of the wallpaper given as fractions; -1 without one.
    KX_HOOK_IN("overlay.", wallpaper_brightness, double(double x, double y, double w, double h));
    // The visible notes in store order (takes the note store's lock).
    KX_HOOK_IN("overlay.", visible_notes, std::vector<NoteGeometry>());
    // Every note's position, hidden ones included (takes the note store's lock).
    KX_HOOK_IN("overlay.", note_positions, std::vector<config::NoteLayoutPos>());
    // Moves a note, its size and fold state unchanged (takes the note store's lock).
    KX_HOOK_IN("overlay.", move_note, void(std::string_view id, double x_ratio, double y_ratio));
    // The same without saving the note store, for the steps of a drag; `save_notes` saves at
    // its end. Empty: the drag moves with `move_note`.
    KX_HOOK_IN("overlay.", move_note_unsaved, void(std::string_view id, double x_ratio, double y_ratio));
    KX_HOOK_IN("overlay.", save_notes, void());
    // Resizes a note, its position and fold state kept; the height is also its shown height
    // (takes the note store's lock).
    KX_HOOK_IN("overlay.", resize_note, void(std::string_view id, double width, double height));
    // Todos listed with `max_items` (takes the todo store's lock).
    KX_HOOK_IN("overlay.", listed_todo_count, std::size_t(std::int32_t max_items));
    // Open todos of the whole store (takes the todo store's lock).
    KX_HOOK_IN("overlay.", open_todo_count, std::size_t());
    // The monitor panel's size outside customise mode, with the cards of the snapshot.
    KX_HOOK_IN("overlay.", monitor_panel_size, PanelSize(const config::MonitorCfg&, const monitor::MonitorSnapshot&));
    // Empty: `config::save_config` without a history copy.
    KX_HOOK_IN("overlay.", save_config, std::expected<void, std::string>(const config::AppConfig&));
    KX_HOOK_IN("overlay.", paint_date_panel, PanelPaint);
    KX_HOOK_IN("overlay.", paint_todo_panel, PanelPaint);
    KX_HOOK_IN("overlay.", paint_monitor_panel, PanelPaint);
    KX_HOOK_IN("overlay.", paint_notes, PanelPaint);

    // The note store as the pointer input reaches it; without `notes_locked` the notes take no
    // press. Each takes the note store's lock; none is called with the configuration locked.
    // Encrypted and not unlocked.
    KX_HOOK_IN("overlay.", notes_locked, bool());
    // The store keeps its notes encrypted (locked or not).
    KX_HOOK_IN("overlay.", notes_encrypted, bool());
    // Forgets the key of an encrypted store; nothing in plain mode.
    KX_HOOK_IN("overlay.", lock_notes, void());
    // Asks for the unlock (the overlay owns the prompt); true when the store is unlocked now.
    KX_HOOK_IN("overlay.", prompt_unlock_notes, bool());
    // Flips the note's folded flag and stores it; false for an id not in the store.
    KX_HOOK_IN("overlay.", flip_note_folded, bool(std::string_view id));
    // The note editor on the note: Save updates it, Delete deletes it; true when the store changed.
    KX_HOOK_IN("overlay.", edit_note, bool(std::string_view id));
    // The new-note action: asks for the unlock when locked, creates a note with the configured
    // colour and size, shows a refusal, opens the editor when configured, composes.
    KX_HOOK_IN("overlay.", new_note, void());
    // The todo store; without `toggle_todo` the todo panel takes no press. True when changed.
    KX_HOOK_IN("overlay.", add_todo, bool(std::string_view text));
    KX_HOOK_IN("overlay.", toggle_todo, bool(std::string_view id));
    // The resource monitor's rate text (bytes per second); empty: connected adapters read
    // "Connected" in the adapter menu.
    KX_HOOK_IN("overlay.", format_rate, std::string(double bytes_per_sec));
    // The network adapters now, for the adapter menu when the snapshot lists none.
    KX_HOOK_IN("overlay.", list_network_adapters, std::vector<NetAdapterInfo>());

    // The note and todo stores as the context menus reach them (each takes its store's lock).
    KX_HOOK_IN("overlay.", find_note, std::optional<notes::NoteItem>(std::string_view id));
    KX_HOOK_IN("overlay.", update_note, void(const notes::NoteItem& note));
    KX_HOOK_IN("overlay.", delete_note, bool(std::string_view id));
    KX_HOOK_IN("overlay.", set_note_hidden, bool(std::string_view id, bool hidden));
    KX_HOOK_IN("overlay.", set_note_pinned, bool(std::string_view id, bool pinned));
    KX_HOOK_IN("overlay.", done_todo_count, std::size_t());
    KX_HOOK_IN("overlay.", delete_todo, void(std::string_view id));
    KX_HOOK_IN("overlay.", clear_done_todos, void());
    // The resource monitor's metrics window on a copy of its settings: the new settings, or none
    // when cancelled. Empty: its menu entry is greyed.
    KX_HOOK_IN("overlay.",
               show_metrics_window,
               std::optional<config::MonitorCfg>(const config::MonitorCfg&, const palette::ThemePalette&));
    // Writes "sensors.txt" into the data folder. Empty: its menu entry is greyed.
    KX_HOOK_IN("overlay.", write_sensor_diagnostics, void(const std::filesystem::path& data_dir));
};

}  // namespace kx::ui::overlay
