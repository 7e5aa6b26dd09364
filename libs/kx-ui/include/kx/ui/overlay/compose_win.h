#pragma once

// Windows-only: composing and presenting the overlay's frames, and the controller's entry points
// that end in a frame.
#include "kx/ui/overlay/overlay_services.h"
#include "kx/ui/overlay/overlay_win.h"

namespace kx::ui::overlay::win {

// Draws one frame into the surface and presents it with UpdateLayeredWindow (per-pixel alpha).
// Nothing at all while `shown` is false. Every failure is silent: the window keeps its last
// frame. Takes the configuration lock briefly: never call it with the lock held.
void compose_overlay(OverlayWindowState& overlay);

enum class FrameOutcome : std::uint8_t {
    Hidden,         // `shown` was false: nothing drawn
    Abandoned,      // the surface could not begin or end the frame
    PresentFailed,  // UpdateLayeredWindow failed
    Presented,
};
[[nodiscard]] FrameOutcome compose_overlay_for_testing(OverlayWindowState& overlay);

// Replaces the weather snapshot and composes a frame while shown.
void set_weather_snapshot(OverlayWindowState& overlay, WeatherSnapshotPtr snapshot);

// Re-scans the Desktop, then composes a frame while shown.
void organize_overlay(OverlayWindowState& overlay);

}  // namespace kx::ui::overlay::win
