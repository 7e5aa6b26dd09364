/*
 * Turns the virtual screen's bounds into the blackout window's bounds, keeping the corner and
 * raising a too small width or height to its minimum.
 */
#include "kx/ui/blackout_window/blackout_window.h"

#include <algorithm>

namespace kx::ui::blackout_window {

core::native::ScreenBounds blackout_bounds(core::native::ScreenBounds virtual_screen) {
    return {.x = virtual_screen.x,
            .y = virtual_screen.y,
            .width = std::max(virtual_screen.width, kMinBlackoutWidth),
            .height = std::max(virtual_screen.height, kMinBlackoutHeight)};
}

}  // namespace kx::ui::blackout_window
