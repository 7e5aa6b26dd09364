#pragma once

// The process-wide UI scale every window lays out with.
#include <algorithm>
#include <atomic>

namespace kx::ui {

inline constexpr double kMinUiScale = 0.8;
inline constexpr double kMaxUiScale = 2.0;

// clamp(`appearance.font_scale`, 0.8, 2.0): written by the UI thread at start-up and whenever
// the configuration is applied; read by any thread that lays out a window. 1.0 until then.
inline std::atomic<double> UiScale{1.0};

[[nodiscard]] constexpr double clamp_ui_scale(double scale) {
    return std::clamp(scale, kMinUiScale, kMaxUiScale);
}

}  // namespace kx::ui
