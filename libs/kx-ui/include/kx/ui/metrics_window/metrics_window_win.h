#pragma once

// Windows-only: the metrics customisation window `QuorrelMonMetricsWnd`, modal over its owner on
// the calling (UI) thread. Its procedure translates messages into the neutral handlers of
// kx/ui/metrics_window/metrics_window.h and paints through Direct2D in logical units.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/monitor.h"
#include "kx/core/palette.h"
#include "kx/services/monitor/sampler.h"

#include <windows.h>

namespace kx::ui::metrics_window::win {

inline constexpr wchar_t kMetricsWindowClass[] = L"QuorrelMonMetricsWnd";
inline constexpr UINT_PTR kMetricsTimerId = 101;
inline constexpr UINT kMetricsTimerMs = 1000;

LRESULT CALLBACK metrics_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

struct MetricsWindowOptions {
    // Starts the window's sampler over the groups; empty: `spawn_monitor_host` with adapter
    // "auto". The handle is stopped on every way out.
    std::function<monitor::MonitorHandle(std::vector<std::string> groups)> start_sampler;
};

// Runs the window over `owner` (may be null; disabled while open) until it is confirmed,
// cancelled or a quit message arrives, serving every window of the thread meanwhile. The edited
// copy when confirmed; none when cancelled, closed by a quit (which is posted again for the
// caller's loop) or when the window cannot be made.
[[nodiscard]] std::optional<config::MonitorCfg> show_monitor_metrics_window(HWND owner,
                                                                            const config::MonitorCfg& current,
                                                                            const palette::ThemePalette& palette,
                                                                            const MetricsWindowOptions& options = {});

}  // namespace kx::ui::metrics_window::win
