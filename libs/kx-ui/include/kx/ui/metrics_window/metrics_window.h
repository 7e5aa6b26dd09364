#pragma once

// The metrics customisation window's state, its commands, its input arithmetic and its painter.
// Platform-neutral: the painter draws through `Canvas`; the window itself is in
// metrics_window_win.h.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/monitor.h"
#include "kx/core/palette.h"
#include "kx/services/monitor/sampler.h"
#include "kx/services/monitor/snapshot.h"
#include "kx/ui/canvas.h"

namespace kx::ui::metrics_window {

// A clickable rectangle of the last paint, in logical units.
struct MetricsZone {
    std::string id;
    RectF rect;
};

// A window drag: the cursor and the window's top-left corner (screen pixels) at its start.
struct MetricsDrag {
    bool active = false;
    std::int32_t cursor_x = 0;
    std::int32_t cursor_y = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
};

struct MetricsWindowState {
    config::MonitorCfg working;  // the copy being edited; the caller's section is never touched
    monitor::MonitorHandle sampler;
    monitor::MonitorSnapshot snapshot;
    std::vector<MetricsZone> zones;  // in registration order; rebuilt by every paint
    std::string status;
    float scroll = 0;
    float max_scroll = 0;
    MetricsDrag drag;
    palette::ThemePalette palette;
    bool accepted = false;
    bool done = false;
};

// The state over a normalised clone of `current`; no sampler yet.
[[nodiscard]] MetricsWindowState make_metrics_window_state(const config::MonitorCfg& current,
                                                           const palette::ThemePalette& palette);

// The groups the window's own sampler measures: all seven, in the default order.
[[nodiscard]] std::vector<std::string> metrics_sampler_groups();

// The group's heading name and a style's chip label, in the language of `EnglishUi` now.
[[nodiscard]] std::string_view monitor_group_display_name(config::MonitorGroup group);
[[nodiscard]] std::string_view metric_style_label(config::MetricStyle style);

// Carries out the command of a zone id; an id that names no command, group, metric or style
// changes nothing.
void run_metrics_command(MetricsWindowState& state, std::string_view id);

// The first zone, in registration order, whose rectangle holds `point` (edges included); null
// when none does.
[[nodiscard]] const MetricsZone* metrics_zone_at(std::span<const MetricsZone> zones, PointF point);

enum class PressOutcome : std::uint8_t {
    Command,  // a zone's command ran
    Drag,     // the title strip: the caller starts a window drag
    None,
};
// A left press at a logical point.
PressOutcome metrics_left_press(MetricsWindowState& state, PointF point);

// The scroll after a wheel message's signed delta: 56 units a notch, within 0 and the max scroll.
void metrics_wheel(MetricsWindowState& state, int wheel_delta);

// Pixels per logical unit: the DPI / 96 times clamp(`ui_scale`, 0.8, 2.0).
[[nodiscard]] double metrics_window_scale(std::uint32_t dpi, double ui_scale);

struct MetricsPlacement {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
// 900 x 680 units at `scale`, within the primary screen less 32 x 48 pixels (a screen below
// 800 x 600 counts as that), centred on the screen.
[[nodiscard]] MetricsPlacement metrics_window_placement(double scale,
                                                        std::int32_t screen_width,
                                                        std::int32_t screen_height);

// Draws the whole window of `width` x `height` logical units on a frame already cleared to the
// palette's panel colour; rebuilds `zones`, sets `max_scroll` and clamps `scroll` to it.
void paint_metrics_window(Canvas& canvas, MetricsWindowState& state, float width, float height);

}  // namespace kx::ui::metrics_window
