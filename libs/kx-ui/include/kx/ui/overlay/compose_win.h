#pragma once

// Windows-only: composing and presenting the overlay's frames, and the controller's entry points
// that end in a frame.
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "kx/core/native/screen.h"
#include "kx/core/palette.h"
#include "kx/ui/overlay/overlay_services.h"
#include "kx/ui/overlay/overlay_win.h"

namespace kx::ui::overlay::win {

// Draws one frame into the surface and presents it with UpdateLayeredWindow (per-pixel alpha).
// Nothing at all while `shown` is false. Every failure is silent: the window keeps its last
// frame. Takes the configuration lock briefly: never call it with the lock held.
void compose_overlay(OverlayWindowState& overlay);

// The same for `region` (overlay units) alone: what reaches it is painted again there and only
// those pixels are presented. A whole frame instead before the first one was presented or after
// a lost device.
void compose_overlay_region(OverlayWindowState& overlay, RectF region);
// The same for each of `regions`, one frame each, presented together once.
void compose_overlay_regions(OverlayWindowState& overlay, std::span<const RectF> regions);

enum class FrameOutcome : std::uint8_t {
    Hidden,         // `shown` was false: nothing drawn
    Abandoned,      // the surface could not begin or end the frame
    PresentFailed,  // UpdateLayeredWindow failed
    Presented,
};
[[nodiscard]] FrameOutcome compose_overlay_for_testing(OverlayWindowState& overlay);
[[nodiscard]] FrameOutcome compose_overlay_region_for_testing(OverlayWindowState& overlay, RectF region);
[[nodiscard]] FrameOutcome compose_overlay_regions_for_testing(OverlayWindowState& overlay,
                                                               std::span<const RectF> regions);
// Replaces what ending a frame reports (after the real end); empty restores it. A lost device
// (`Repaint`) schedules the next try on timer 15 after `lost_device_retry_delay_ms`.
using FrameEndOverride = std::function<std::expected<ui::win::FrameResult, std::string>()>;
void set_frame_end_for_testing(FrameEndOverride end);

// Replaces the weather snapshot and composes a frame while shown.
void set_weather_snapshot(OverlayWindowState& overlay, WeatherSnapshotPtr snapshot);

// Re-scans the Desktop, then composes a frame while shown.
void organize_overlay(OverlayWindowState& overlay);

// Applying the configuration: geometry and scale from the virtual screen and the window's DPI, the
// render target's DPI, and the palette. The window and its surface keep their size. No frame.
void apply_overlay_config(OverlayWindowState& overlay, float ui_scale, const palette::ThemePalette& palette);

// "Reflow Boxes to Screen": geometry and display key from the screen now, the surface and the
// window fitted to the virtual screen (failures ignored), `smart_reflow`, then a frame while
// shown. Takes the configuration lock: never call it with the lock held.
void reflow_overlay_to_screen(OverlayWindowState& overlay, float ui_scale);

// WM_DISPLAYCHANGE and the display-key watch: the geometry of `bounds` (the virtual screen) at the
// overlay's DPI and `ui_scale`, the surface and the window fitted to it (failures ignored), the
// key's layout profile applied in memory with its notes moved (`adopt_display`), then a frame.
// Takes the configuration lock: never call it with the lock held.
void relayout_for_display(OverlayWindowState& overlay,
                          const std::string& key,
                          core::native::ScreenBounds bounds,
                          float ui_scale);

}  // namespace kx::ui::overlay::win
