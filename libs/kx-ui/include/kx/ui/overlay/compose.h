#pragma once

// The overlay's frame without its window: the layout bookkeeping before a frame, the painting of
// one frame onto any canvas, the smart reflow, the tooltip and the wallpaper-brightness sampling.
// Platform-neutral; presenting the frame is kx/ui/overlay/compose_win.h.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/native/screen.h"
#include "kx/core/palette.h"
#include "kx/ui/canvas.h"
#include "kx/ui/overlay/overlay_state.h"

namespace kx::ui::overlay {

// The primary work area (screen pixels) in the overlay's logical units; at least 320 x 240.
[[nodiscard]] RectF overlay_work_area(const OverlayState& state, core::native::ScreenRect primary_work);

// The entry for `box_id`, created with the defaults when missing.
RuntimeBox& get_runtime_box(OverlayState& state, std::string_view box_id);

// Every note's id and position, hidden ones included; empty without a note store.
[[nodiscard]] std::vector<config::NoteLayoutPos> note_positions(const OverlayState& state);

struct PanelColours {
    Color text = 0;
    Color halo = 0;
    Color secondary = 0;
    friend bool operator==(const PanelColours&, const PanelColours&) = default;
};

// The backdrop colours for the wallpaper brightness, blended towards the theme by
// t = clamp(opacity / 65, 0, 1); the halo fades with 1 - t.
[[nodiscard]] PanelColours panel_text_colours(const palette::ThemePalette& palette,
                                              std::int32_t opacity_percent,
                                              double brightness);

inline constexpr float kTooltipTextSize = 11.5f;

// Where a tooltip of `text_width` goes for its anchor: centred on it, 6 from the overlay's
// edges, above it unless the anchor is within 34 of the top.
[[nodiscard]] RectF tooltip_rect(RectF anchor, float text_width, float overlay_width);
void paint_tooltip(Canvas& canvas, const Tooltip& tooltip, float overlay_width);

// Before a frame: the pending reflow, or the first profile of a new display key (saved once).
// Takes the configuration lock itself: never call it with the lock held.
void prepare_frame(OverlayState& state, core::native::ScreenRect primary_work);

// Draws one frame (boxes, panels, notes, tooltip) from a private copy of the configuration and
// refreshes the hit geometry. Takes the configuration lock only for the copy.
void paint_frame(OverlayState& state, Canvas& canvas, core::native::ScreenRect primary_work);

// Places the widgets, the notes and the boxes for the work area, clears the pending-reflow and
// first-run flags, stores the layout as the display key's profile and saves (errors dropped).
// Holds the configuration lock for its whole run: never call it with the lock held. Calls the
// note and todo stores inside it (they come later in the lock order).
void smart_reflow(OverlayState& state, core::native::ScreenRect primary_work);

// The date, todo and monitor panels as their painters place them on the work area (logical
// units); a hidden panel is none. The todo panel is measured with the todos listed now (takes
// the todo store's lock: the caller may hold the configuration lock).
struct WidgetPanelRects {
    std::optional<RectF> date;
    std::optional<RectF> todo;
    std::optional<RectF> monitor;
};
[[nodiscard]] WidgetPanelRects widget_panel_rects(const OverlayState& state,
                                                  const config::AppConfig& config,
                                                  RectF work);

// Moves the todo, then the monitor panel (the date panel keeps its place) to the free spot
// nearest to where it lies when it meets an earlier one or leaves the work area: under, above,
// beside the others, 12 apart; where none is free, the date and monitor panels shrink a step at
// a time (to 0.8 and 0.75). A moved panel is anchored to its nearest corner. The caller holds
// the configuration lock; nothing is saved.
void keep_widget_panels_apart(const OverlayState& state, config::AppConfig& config, RectF work);

// The boxes the frames for `regions` repaint, one frame each: two are joined into their bounding
// box while it exceeds their own areas by at most `slack_area` (a frame's fixed cost in area),
// so distant changes are not repainted with everything between them.
[[nodiscard]] std::vector<RectF> group_repaint_regions(std::span<const RectF> regions, float slack_area);
// About what one frame costs besides its pixels, as an area in overlay units.
inline constexpr float kRepaintFrameSlackArea = 100.0f * 100.0f;

// Every drawn rectangle's wallpaper brightness, for the next frames' text colours; true when a
// value changed (only then do the colours).
bool sample_backdrop_brightness(OverlayState& state);

// The pause before the next try after `lost_frames` frames in a row ended with a lost device:
// 16 ms for the first, doubling, at most 4 s, so a device that stays lost costs no busy loop.
[[nodiscard]] std::uint32_t lost_device_retry_delay_ms(std::uint32_t lost_frames);

// Saves through `services.save_config`, else without a history copy; errors are dropped.
void save_config_quietly(const OverlayState& state, const config::AppConfig& config);

}  // namespace kx::ui::overlay
