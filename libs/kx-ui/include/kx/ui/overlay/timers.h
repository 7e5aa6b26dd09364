#pragma once

// The overlay's own timers and the adoption of a new display configuration, without the window:
// timer 10 keeps the window visible and directly above the desktop, 11 fades the scroll
// indicators, switches a hovered tab and folds boxes into their edge strip, 12 samples the
// wallpaper brightness, 13 locks idle notes, 14 watches the display key. Platform-neutral; UI
// thread; every instant comes from the injected clock.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kx/ui/overlay/overlay_state.h"
#include "kx/ui/overlay/pointer_input.h"

namespace kx::ui::overlay {

// What the timers ask of the window and the system. An empty entry does nothing; a query
// answers "nothing" (not visible, not placed, the cursor at 0, 0, no idle time, no key).
struct TimerEnv {
    std::function<void()> compose;
    std::function<bool()> window_visible;
    // Shows the window without activating it.
    std::function<void()> show_window;
    // Moves the window to directly above the desktop; false when that failed.
    std::function<bool()> place_above_desktop;
    std::function<void()> clear_desktop_window_cache;
    std::function<ScreenPoint()> cursor_pos;
    // Empty: the steady clock.
    std::function<Instant()> now;
    // Time since the last input anywhere in the session.
    std::function<std::uint32_t()> idle_time_ms;
    // The `screen_layout_key` of the displays now.
    std::function<std::string()> screen_layout_key;
    // Adopts the display configuration of the key (the window's `relayout_for_display`).
    std::function<void(const std::string& key)> relayout_for_display;
};

// WM_TIMER of the overlay; ids other than 10 to 14 are ignored. Takes the configuration lock
// only around its own reads and writes.
void on_timer(OverlayState& state, const TimerEnv& env, std::uint32_t timer_id);

// The neutral half of adopting a display configuration: stores the key and the geometry, then,
// when `layout_profiles` holds a profile for the key, applies it to the configuration in memory
// (boxes, panels; not saved) and, with the lock released, moves the notes it lists. A key
// without a profile keeps every screen fraction. The next frame moves the widget panels apart
// (`keep_widget_panels_apart`). No frame.
void adopt_display(OverlayState& state, std::string key, const OverlayGeometry& geometry);

// Consecutive failed placements before the desktop windows are looked up afresh.
inline constexpr std::uint32_t kPlaceFailureLimit = 5;
inline constexpr float kScrollFadeStep = 0.14f;
inline constexpr auto kTabHoverDelay = std::chrono::milliseconds(90);
inline constexpr auto kEdgeCollapseDelay = std::chrono::milliseconds(450);

}  // namespace kx::ui::overlay
