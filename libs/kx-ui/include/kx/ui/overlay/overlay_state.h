#pragma once

// The overlay's state record and the rules that need no window: logical units, the runtime
// entries of the boxes, header buttons and the record's starting values. The window itself is
// kx/ui/overlay/overlay_win.h.
//
// Coordinates are logical units: overlay client pixels divided by `scale`, origin at the
// virtual screen's top-left. A screen fraction is a logical coordinate divided by the logical
// screen width or height.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/clipboard_store.h"
#include "kx/core/config/app_config.h"
#include "kx/core/config/monitor.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/desktop_model/classify.h"
#include "kx/core/native/screen.h"
#include "kx/core/palette.h"
#include "kx/ui/canvas.h"
#include "kx/ui/overlay/drag_state.h"
#include "kx/ui/overlay/monitor_snapshot.h"
#include "kx/ui/overlay/overlay_services.h"
#include "kx/ui/ui_command.h"

namespace kx::ui::overlay {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Posted messages the overlay accepts (WM_APP + 150 and + 151).
inline constexpr std::uint32_t kMsgCompose = 0x8096;
// wParam = x, lParam = y, screen pixels.
inline constexpr std::uint32_t kMsgDesktopMenu = 0x8097;

struct OverlayTimer {
    std::uint32_t id = 0;
    std::uint32_t period_ms = 0;
};
inline constexpr std::uint32_t kTimerZOrder = 10;
inline constexpr std::uint32_t kTimerHover = 11;
inline constexpr std::uint32_t kTimerBrightness = 12;
inline constexpr std::uint32_t kTimerNotesLock = 13;
inline constexpr std::uint32_t kTimerDisplayKey = 14;
inline constexpr OverlayTimer kOverlayTimers[] = {
    {kTimerZOrder, 600}, {kTimerHover, 150}, {kTimerBrightness, 6000}, {kTimerNotesLock, 30000}, {kTimerDisplayKey, 2000},
};
[[nodiscard]] constexpr bool is_overlay_timer(std::uintptr_t id) {
    return id >= kTimerZOrder && id <= kTimerDisplayKey;
}
// One-shot: the frame after a lost device, tried again after a growing pause.
inline constexpr std::uint32_t kTimerRecompose = 15;

// The runtime key of the merged box (all category boxes as its tabs).
inline constexpr std::string_view kMergedBoxKey = "merged";

// Edges included: x <= px <= x + w and y <= py <= y + h.
[[nodiscard]] bool rect_contains(const RectF& rect, PointF point);

// Load bearing: the numbers are the kind bytes the composition and the box commands share.
enum class HeaderButtonKind : std::uint8_t {
    Collapse = 0,
    AutoHide = 1,
    Lock = 2,
    QuickSearch = 3,
    PinWallpaper = 4,
    RandomWallpaper = 5,
    NextWallpaper = 6,
    PreviousWallpaper = 7,
    None = 8,
};

// The tooltip of a header button, from the flags of the box's `BoxSpec` (null: every flag
// clear) or from `wallpaper.pinned`; empty for `None`.
[[nodiscard]] std::string_view header_button_tooltip(HeaderButtonKind kind,
                                                     const config::BoxSpec* box,
                                                     bool wallpaper_pinned);

struct HeaderButton {
    RectF rect;
    HeaderButtonKind kind = HeaderButtonKind::None;
    bool disabled = false;
};

struct TabHit {
    std::string tab_id;
    RectF rect;
};

struct ItemHit {
    std::size_t index = 0;  // into the box's current item list
    RectF rect;
};

inline constexpr RectF kDefaultBoxRect{16, 16, 336, 260};

// Per-box interaction state and hit geometry, keyed by the `BoxSpec` id ("merged" for the
// merged box). The composition refreshes the geometry every frame.
struct RuntimeBox {
    std::optional<std::size_t> hovered_item;
    std::optional<std::size_t> range_anchor;
    std::vector<TabHit> tab_hits;
    std::vector<HeaderButton> header_buttons;
    std::vector<ItemHit> item_hits;
    std::optional<Instant> left_at;
    std::set<std::string> selection;  // ASCII-lower-cased paths
    RectF rect = kDefaultBoxRect;
    double brightness = -1;  // -1: not known
    bool selecting = false;
    RectF selecting_rect;
    float scroll = 0;
    float max_scroll = 0;
    float scrollbar_alpha = 0;
    // Folded into its edge strip (edge auto-collapse); not the `BoxSpec` flag `collapsed`.
    bool edge_collapsed = false;
    bool drop_highlight = false;
    HeaderButtonKind hovered_button = HeaderButtonKind::None;
};

struct TodoHit {
    std::string todo_id;
    RectF rect;
};

struct TodoPanelHits {
    RectF panel;
    RectF add_button;
    RectF fold_button;
    RectF hide_button;
    std::vector<TodoHit> todos;
    float scroll = 0;
    float max_scroll = 0;
    double brightness = -1;
};

// A group byte of the monitor panel: a `MonitorGroup` value, or this for "none" / "at the end".
inline constexpr std::uint8_t kNoMonitorGroup = 7;
// Column bytes of the card drop target.
inline constexpr std::uint8_t kColumnLeft = 0;
inline constexpr std::uint8_t kColumnRight = 1;
inline constexpr std::uint8_t kColumnNone = 2;

struct MonitorZone {
    std::string zone_id;  // "swap_", "up_" or "dn_" followed by a group id
    RectF rect;
};

struct MonitorGroupCell {
    std::uint8_t column = kColumnLeft;
    config::MonitorGroup group = config::MonitorGroup::Clock;
    RectF rect;
};

struct PanelButton {
    bool shown = false;
    RectF rect;
};

struct MonitorCardDragHits {
    std::int32_t active = 0;
    PointF point;
    std::uint8_t drop_column = kColumnNone;
    std::uint8_t drop_before = kNoMonitorGroup;
    RectF marker;  // the insertion marker
};

struct MonitorPanelHits {
    std::vector<RectF> adapter_labels;
    std::vector<MonitorZone> zones;
    std::vector<MonitorGroupCell> cells;
    RectF panel;
    RectF left_column;
    std::optional<RectF> right_column;  // when two columns are shown
    double brightness = -1;
    PanelButton done_button;
    PanelButton columns_button;
    MonitorCardDragHits card_drag;
    bool layout_edit = false;
    std::uint8_t dragged_group = kNoMonitorGroup;
};

// One shown note; the list in `OverlayState::notes_hits` has the topmost note last.
struct NoteHit {
    std::string note_id;
    RectF rect;
    RectF fold_button;
    RectF resize_grip;
    double brightness = -1;
};

struct DatePanelHits {
    RectF panel;
    RectF weather_area;
    RectF view_button;
    RectF previous_month;
    RectF next_month;
    RectF today;
    double brightness = -1;
    std::int32_t month_offset = 0;  // months from the current month
};

// A merged-box tab under the pointer, waiting for the hover switch.
struct HoverTab {
    std::string tab_id;
    Instant since;
};

struct Tooltip {
    std::string text;
    RectF anchor;  // the hovered button's rectangle
};

// Where the overlay lies and how big a logical unit is.
struct OverlayGeometry {
    float scale = 1;
    std::int32_t origin_x = 0;  // the virtual screen's top-left, screen pixels
    std::int32_t origin_y = 0;
    float width = 0;  // logical units
    float height = 0;
    friend bool operator==(const OverlayGeometry&, const OverlayGeometry&) = default;
};

// clamp(ui_scale, 0.8, 2.0) x dpi / 96, a DPI of 0 counting as 96.
[[nodiscard]] float overlay_scale(float ui_scale, std::uint32_t dpi);
[[nodiscard]] OverlayGeometry overlay_geometry(core::native::ScreenBounds bounds, float ui_scale, std::uint32_t dpi);

// The overlay's state, apart from its window and drawing surface (kept beside it by the window
// record). Lives on the UI thread; workers never touch it. Plain fields.
struct OverlayState {
    MonitorSnapshot monitor;
    TodoPanelHits todo_panel;
    MonitorPanelHits monitor_panel;
    std::vector<NoteHit> notes_hits;
    std::string display_key;  // `screen_layout_key` the overlay is laid out for
    // Set at creation and by a display change: the next frame moves the widget panels apart
    // (in memory only). Later frames do so again whenever a panel's size or place changed.
    bool panels_relayout_pending = false;
    std::vector<RectF> panels_seen;  // the panels as the last check left them
    std::optional<HoverTab> hover_tab;
    std::optional<Tooltip> tooltip;
    DragState drag;
    // The pointer of the gesture in progress: its press, then every move.
    PointF last_pointer;
    std::shared_ptr<config::SharedConfig> config;
    // Queues a command for the controller; empty (no queue) in tests that do not need one.
    UiCommandSender send_command;
    // Box id -> items in display order, rebuilt whole by every re-scan: the classification of the
    // Desktop items (the merged box shows its active tab's list) and each folder box's pins.
    desktop_model::Classification category_items;
    desktop_model::Classification pin_box_items;
    std::map<std::string, RuntimeBox, std::less<>> runtime_boxes;
    DatePanelHits date_panel;
    float scale = 1;
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
    float width = 0;
    float height = 0;
    std::uint32_t place_failures = 0;  // consecutive failed z-order placements
    bool shown = true;                 // meant to be visible
    bool autostart = false;            // the Run value is set (the desktop menu's check mark)
    palette::ThemePalette palette;
    WeatherSnapshotPtr weather;  // the latest weather result, if any
    // The process's clipboard history (the clipboard submenus); null until one is handed over.
    std::shared_ptr<clipboard::ClipboardHistory> clipboard;
    OverlayServices services;
};

void apply_geometry(OverlayState& state, const OverlayGeometry& geometry);

// Edge auto-collapse acts on a box with `autohide` set and `locked` clear.
[[nodiscard]] bool uses_edge_collapse(const config::BoxSpec& box);

// The runtime map at creation: an entry, folded into its edge strip, for the merged box and for
// every pin box (kind "dir") that uses edge auto-collapse; no entry for any other box.
[[nodiscard]] std::map<std::string, RuntimeBox, std::less<>> initial_runtime_boxes(const config::AppConfig& config);

// The record at creation: takes the configuration lock only to build the runtime map.
[[nodiscard]] OverlayState make_overlay_state(std::shared_ptr<config::SharedConfig> config,
                                              const palette::ThemePalette& palette,
                                              const OverlayGeometry& geometry,
                                              std::string display_key);

// A mouse message's client point (signed 16-bit x and y) in logical units.
[[nodiscard]] PointF client_to_logical(const OverlayState& state, int client_x, int client_y);
// A screen point (e.g. the cursor position) in logical units.
[[nodiscard]] PointF screen_to_logical(const OverlayState& state, int screen_x, int screen_y);

}  // namespace kx::ui::overlay
