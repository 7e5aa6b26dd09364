#pragma once

// The blackout window's size rule. Platform-neutral; the window is blackout_window_win.h.
#include "kx/core/native/screen.h"

namespace kx::ui::blackout_window {

inline constexpr int kMinBlackoutWidth = 1920;
inline constexpr int kMinBlackoutHeight = 1080;

// The virtual screen's origin with its size raised to at least 1920 x 1080.
[[nodiscard]] core::native::ScreenBounds blackout_bounds(core::native::ScreenBounds virtual_screen);

}  // namespace kx::ui::blackout_window
