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

using PanelPainter = std::function<void(Canvas&, const FrameContext&, OverlayState&)>;

struct OverlayServices {
    // Mean luminance 0..1 of a region of the wallpaper given as fractions; -1 without one.
    std::function<double(double x, double y, double w, double h)> wallpaper_brightness;
    // The visible notes in store order (takes the note store's lock).
    std::function<std::vector<NoteGeometry>()> visible_notes;
    // Every note's position, hidden ones included (takes the note store's lock).
    std::function<std::vector<config::NoteLayoutPos>()> note_positions;
    // Moves a note, its size and fold state unchanged (takes the note store's lock).
    std::function<void(std::string_view id, double x_ratio, double y_ratio)> move_note;
    // The same without saving the note store, for the steps of a drag; `save_notes` saves at
    // its end. Empty: the drag moves with `move_note`.
    std::function<void(std::string_view id, double x_ratio, double y_ratio)> move_note_unsaved;
    std::function<void()> save_notes;
    // Resizes a note, its position and fold state kept; the height is also its shown height
    // (takes the note store's lock).
    std::function<void(std::string_view id, double width, double height)> resize_note;
    // Todos listed with `max_items` (takes the todo store's lock).
    std::function<std::size_t(std::int32_t max_items)> listed_todo_count;
    // Open todos of the whole store (takes the todo store's lock).
    std::function<std::size_t()> open_todo_count;
    // The monitor panel's size outside customise mode, with the cards of the snapshot.
    std::function<PanelSize(const config::MonitorCfg&, const monitor::MonitorSnapshot&)> monitor_panel_size;
    // Empty: `config::save_config` without a history copy.
    std::function<std::expected<void, std::string>(const config::AppConfig&)> save_config;
    PanelPainter paint_date_panel;
    PanelPainter paint_todo_panel;
    PanelPainter paint_monitor_panel;
    PanelPainter paint_notes;

    // The note store as the pointer input reaches it; without `notes_locked` the notes take no
    // press. Each takes the note store's lock; none is called with the configuration locked.
    // Encrypted and not unlocked.
    std::function<bool()> notes_locked;
    // The store keeps its notes encrypted (locked or not).
    std::function<bool()> notes_encrypted;
    // Forgets the key of an encrypted store; nothing in plain mode.
    std::function<void()> lock_notes;
    // Asks for the unlock (the overlay owns the prompt); true when the store is unlocked now.
    std::function<bool()> prompt_unlock_notes;
    // Flips the note's folded flag and stores it; false for an id not in the store.
    std::function<bool(std::string_view id)> flip_note_folded;
    // The note editor on the note: Save updates it, Delete deletes it; true when the store changed.
    std::function<bool(std::string_view id)> edit_note;
    // The new-note action: asks for the unlock when locked, creates a note with the configured
    // colour and size, shows a refusal, opens the editor when configured, composes.
    std::function<void()> new_note;
    // The todo store; without `toggle_todo` the todo panel takes no press. True when changed.
    std::function<bool(std::string_view text)> add_todo;
    std::function<bool(std::string_view id)> toggle_todo;
    // The resource monitor's rate text (bytes per second); empty: connected adapters read
    // "Connected" in the adapter menu.
    std::function<std::string(double bytes_per_sec)> format_rate;
    // The network adapters now, for the adapter menu when the snapshot lists none.
    std::function<std::vector<NetAdapterInfo>()> list_network_adapters;

    // The note and todo stores as the context menus reach them (each takes its store's lock).
    std::function<std::optional<notes::NoteItem>(std::string_view id)> find_note;
    std::function<void(const notes::NoteItem& note)> update_note;
    std::function<bool(std::string_view id)> delete_note;
    std::function<bool(std::string_view id, bool hidden)> set_note_hidden;
    std::function<bool(std::string_view id, bool pinned)> set_note_pinned;
    std::function<std::size_t()> done_todo_count;
    std::function<void(std::string_view id)> delete_todo;
    std::function<void()> clear_done_todos;
    // The resource monitor's metrics window on a copy of its settings: the new settings, or none
    // when cancelled. Empty: its menu entry is greyed.
    std::function<std::optional<config::MonitorCfg>(const config::MonitorCfg&, const palette::ThemePalette&)>
        show_metrics_window;
    // Writes "sensors.txt" into the data folder. Empty: its menu entry is greyed.
    std::function<void(const std::filesystem::path& data_dir)> write_sensor_diagnostics;
};

}  // namespace kx::ui::overlay
