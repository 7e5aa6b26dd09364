#include "kx/ui/overlay/compose.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kx/core/config/boxes.h"
#include "kx/core/config/store.h"
#include "kx/ui/overlay_widgets/box_painter.h"
#include "kx/ui/overlay_widgets/todo_panel.h"
#include "kx/ui/overlay_widgets/widget_primitives.h"

namespace kx::ui::overlay {

namespace {

struct Column {
    double date_w = 0, date_h = 0;
    double todo_w = 0, todo_h = 0;
    double monitor_w = 0, monitor_h = 0;
    bool monitor_counts = false;
};

[[nodiscard]] double ratio(double value, double extent, double top) {
    return std::clamp(value / extent, 0.0, top);
}

// Heights above 0 with `gap` between consecutive ones.
[[nodiscard]] double stacked(const Column& c, double gap) {
    double total = 0;
    int count = 0;
    for (const double h : {c.date_h, c.todo_h, c.monitor_h}) {
        if (h > 0) {
            total += h;
            ++count;
        }
    }
    return count > 1 ? total + gap * (count - 1) : total;
}

void measure_date(const config::AppConfig& config, Column& c) {
    if (!config.datetime.enabled) {
        return;
    }
    const overlay_widgets::WidgetSize size = overlay_widgets::date_panel_size(config.datetime, config.weather);
    c.date_w = size.width;
    c.date_h = size.height;
}

void measure_monitor(const OverlayState& state, const config::AppConfig& config, Column& c) {
    if (!c.monitor_counts) {
        return;
    }
    const PanelSize size = state.services.monitor_panel_size(config.monitor, state.monitor);
    c.monitor_w = size.width;
    c.monitor_h = size.height;
}

[[nodiscard]] double stepped_scale(double scale, double k, double floor) {
    return std::round(std::clamp(scale * k, floor, 2.4) * 20) / 20;
}

struct Frame {
    double u = 0, v = 0, w = 0, d = 0;  // the work area
    double overlay_w = 0, overlay_h = 0;
    double gap = 12, margin = 14;
};

// Places the visible notes in the right column under the widgets, then in a second column.
// Returns the boxes' right limit after the notes.
double place_notes(const OverlayState& state,
                   const Frame& f,
                   double y,
                   double bottom_limit,
                   double column_left,
                   double limit) {
    if (!state.services.visible_notes || !state.services.move_note) {
        return limit;
    }
    bool second_column = false;
    double r = f.v + f.margin;
    for (const NoteGeometry& note : state.services.visible_notes()) {
        const double h = note.folded ? 34 : std::clamp(std::max(note.height, note.display_height), 74.0, 360.0);
        const double nw = std::clamp(note.width, 168.0, 420.0);
        double x = 0;
        double top = 0;
        if (!second_column && y + h + f.gap <= bottom_limit) {
            x = std::max(f.u, f.u + f.w - nw - f.margin);
            top = y;
            y += h + f.gap;
        } else {
            second_column = true;
            x = std::max(f.u + f.margin, column_left - f.gap - nw);
            limit = std::min(limit, x);
            if (f.v + f.d - f.margin >= r + h) {
                top = r;
                r += h + f.gap;
            } else {
                top = std::max(f.v + f.margin, f.v + f.d - h - f.margin);
            }
        }
        state.services.move_note(note.id, ratio(x, f.overlay_w, 0.96), ratio(top, f.overlay_h, 0.96));
    }
    return limit;
}

[[nodiscard]] double capped_width(double width, const Frame& f, double limit) {
    return std::min({width, std::max(f.w - 2 * f.margin, 260.0), std::max(limit - (f.u + f.margin) - f.gap, 260.0)});
}

[[nodiscard]] double runtime_height(const OverlayState& state, std::string_view id, double fallback) {
    const auto it = state.runtime_boxes.find(id);
    return it == state.runtime_boxes.end() ? fallback : it->second.rect.h;
}

void place_boxes(const OverlayState& state, config::AppConfig& config, const Frame& f, double limit) {
    config::BoxSpec& merged = config.merged;
    merged.width = capped_width(merged.width, f, limit);
    merged.x_ratio = ratio(f.u + f.margin, f.overlay_w, 0.9);
    merged.y_ratio = ratio(f.v + f.margin, f.overlay_h, 0.9);

    double y = std::max(runtime_height(state, kMergedBoxKey, 280), 120.0) + f.v + f.margin + f.gap;
    double x = f.u + f.margin;
    for (config::BoxSpec& box : config.boxes) {
        if (!config::is_folder_box(box) || uses_edge_collapse(box)) {
            continue;
        }
        box.width = capped_width(box.width, f, limit);
        const double hb = std::max(runtime_height(state, box.id, 200), 80.0);
        if (y + hb > f.v + f.d - f.margin) {
            y = f.v + f.margin;
            if (limit - f.gap >= box.width + x + merged.width + f.gap) {
                x += merged.width + f.gap;
            }
        }
        box.x_ratio = ratio(x, f.overlay_w, 0.95);
        box.y_ratio = ratio(y, f.overlay_h, 0.95);
        y += hb + f.gap;
    }
}

// ---- Keeping the widget panels apart ----

constexpr float kPanelGap = 12;
constexpr float kPanelMargin = 14;
constexpr float kSlack = 0.5f;  // rounding of stored margins and ratios
constexpr int kMostShrinkSteps = 12;

struct PanelSizes {
    std::optional<overlay_widgets::WidgetSize> date;
    std::optional<overlay_widgets::WidgetSize> todo;
    std::optional<overlay_widgets::WidgetSize> monitor;
};

PanelSizes panel_sizes(const OverlayState& state, const config::AppConfig& config) {
    PanelSizes sizes;
    if (config.datetime.enabled) {
        sizes.date = overlay_widgets::date_panel_size(config.datetime, config.weather);
    }
    if (config.todos.panel_visible) {
        const std::int32_t limit = overlay_widgets::todo_list_limit(config.todos.max_items);
        const std::size_t rows = state.services.listed_todo_count ? state.services.listed_todo_count(limit) : 0;
        sizes.todo = overlay_widgets::todo_panel_size(config.todos, std::min<std::size_t>(rows, limit), state.height);
    }
    if (config.monitor.enabled && !config.monitor.visible_groups().empty() && state.services.monitor_panel_size) {
        const PanelSize size = state.services.monitor_panel_size(config.monitor, state.monitor);
        sizes.monitor = overlay_widgets::WidgetSize{size.width, size.height};
    }
    return sizes;
}

template <typename Cfg>
RectF placed_rect(const Cfg& c, overlay_widgets::WidgetSize size, const OverlayState& state, RectF work) {
    const PointF at = overlay_widgets::anchored_widget_origin(c.anchor, c.margin_x, c.margin_y, c.x_ratio, c.y_ratio,
                                                              size.width, size.height, state.width, state.height,
                                                              {work.x, work.y, work.w, work.h});
    return {at.x, at.y, size.width, size.height};
}

[[nodiscard]] bool meets(const RectF& a, const RectF& b, float gap) {
    return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap && b.y < a.y + a.h + gap;
}

[[nodiscard]] bool inside(const RectF& r, const RectF& work) {
    return r.x >= work.x - kSlack && r.y >= work.y - kSlack && r.x + r.w <= work.x + work.w + kSlack &&
           r.y + r.h <= work.y + work.h + kSlack;
}

[[nodiscard]] bool is_free(const RectF& r, std::span<const RectF> placed, const RectF& work) {
    return inside(r, work) &&
           std::none_of(placed.begin(), placed.end(), [&r](const RectF& p) { return meets(r, p, kPanelGap - 1); });
}

[[nodiscard]] RectF clamped_into(RectF r, const RectF& work) {
    r.x = std::clamp(r.x, work.x, std::max(work.x, work.x + work.w - r.w));
    r.y = std::clamp(r.y, work.y, std::max(work.y, work.y + work.h - r.h));
    return r;
}

// The free spot nearest to `wanted`: itself (pulled into the work area), or beside a placed panel.
std::optional<RectF> free_spot(RectF wanted, std::span<const RectF> placed, const RectF& work) {
    wanted = clamped_into(wanted, work);
    if (is_free(wanted, placed, work)) {
        return wanted;
    }
    const float w = wanted.w;
    const float h = wanted.h;
    std::vector<PointF> tries;
    for (const RectF& p : placed) {
        const float left = p.x - kPanelGap - w;
        tries.insert(tries.end(),
                     {PointF{wanted.x, p.y + p.h + kPanelGap}, PointF{wanted.x, p.y - kPanelGap - h},
                      PointF{left, wanted.y}, PointF{left, work.y + kPanelMargin},
                      PointF{left, work.y + work.h - kPanelMargin - h}, PointF{p.x + p.w + kPanelGap, wanted.y}});
    }
    std::optional<RectF> best;
    float best_distance = 0;
    for (const PointF& at : tries) {
        const RectF r{at.x, at.y, w, h};
        const float distance = (at.x - wanted.x) * (at.x - wanted.x) + (at.y - wanted.y) * (at.y - wanted.y);
        if (is_free(r, placed, work) && (!best || distance < best_distance)) {
            best = r;
            best_distance = distance;
        }
    }
    return best;
}

// Anchors the panel at `r` to its nearest corner, so that the painter puts it exactly there.
template <typename Cfg>
void anchor_at(Cfg& c, const RectF& r, const OverlayState& state, const RectF& work) {
    const float left = r.x - work.x;
    const float right = work.x + work.w - (r.x + r.w);
    const float top = r.y - work.y;
    const float bottom = work.y + work.h - (r.y + r.h);
    c.anchor = std::string(bottom < top ? "b" : "t") + (right < left ? "r" : "l");
    c.margin_x = std::max(right < left ? right : left, 0.0f);
    c.margin_y = std::max(bottom < top ? bottom : top, 0.0f);
    c.x_ratio = ratio(r.x, std::max(state.width, 1.0f), 0.96);
    c.y_ratio = ratio(r.y, std::max(state.height, 1.0f), 0.96);
}

[[nodiscard]] bool moved(const RectF& a, const RectF& b) {
    return std::abs(a.x - b.x) > kSlack || std::abs(a.y - b.y) > kSlack;
}

// One step smaller for the date and monitor panels; false when both are at their floors.
bool shrink_panels(config::AppConfig& config, const PanelSizes& sizes) {
    bool shrunk = false;
    const auto step = [&shrunk](double& scale, double floor) {
        const double next = std::max(std::round((scale - 0.05) * 20) / 20, floor);
        if (next < scale - 1e-9) {
            scale = next;
            shrunk = true;
        }
    };
    if (sizes.date) {
        step(config.datetime.scale, 0.8);
    }
    if (sizes.monitor) {
        step(config.monitor.scale, 0.75);
    }
    return shrunk;
}

}  // namespace

WidgetPanelRects widget_panel_rects(const OverlayState& state, const config::AppConfig& config, RectF work) {
    const PanelSizes sizes = panel_sizes(state, config);
    WidgetPanelRects rects;
    if (sizes.date) {
        rects.date = placed_rect(config.datetime, *sizes.date, state, work);
    }
    if (sizes.todo) {
        rects.todo = placed_rect(config.todos, *sizes.todo, state, work);
    }
    if (sizes.monitor) {
        rects.monitor = placed_rect(config.monitor, *sizes.monitor, state, work);
    }
    return rects;
}

void keep_widget_panels_apart(const OverlayState& state, config::AppConfig& config, RectF work) {
    for (int round = 0;; ++round) {
        const PanelSizes sizes = panel_sizes(state, config);
        const WidgetPanelRects wanted = widget_panel_rects(state, config, work);
        std::vector<RectF> placed;
        bool all_free = true;
        const auto place = [&](const std::optional<RectF>& panel) -> std::optional<RectF> {
            if (!panel) {
                return std::nullopt;
            }
            std::optional<RectF> spot = free_spot(*panel, placed, work);
            if (!spot) {
                all_free = false;
                spot = clamped_into(*panel, work);
            }
            placed.push_back(*spot);
            return spot;
        };
        const std::optional<RectF> date = place(wanted.date);
        const std::optional<RectF> todo = place(wanted.todo);
        const std::optional<RectF> monitor = place(wanted.monitor);
        if (!all_free && round < kMostShrinkSteps && shrink_panels(config, sizes)) {
            continue;
        }
        if (date && moved(*date, *wanted.date)) {
            anchor_at(config.datetime, *date, state, work);
        }
        if (todo && moved(*todo, *wanted.todo)) {
            anchor_at(config.todos, *todo, state, work);
        }
        if (monitor && moved(*monitor, *wanted.monitor)) {
            anchor_at(config.monitor, *monitor, state, work);
        }
        return;
    }
}

RectF overlay_work_area(const OverlayState& state, core::native::ScreenRect primary_work) {
    const float s = std::max(state.scale, 0.5f);
    const float x = static_cast<float>(primary_work.left - state.origin_x) / s;
    const float y = static_cast<float>(primary_work.top - state.origin_y) / s;
    const float w = std::max(static_cast<float>(primary_work.right - state.origin_x) / s - x, 320.0f);
    const float h = std::max(static_cast<float>(primary_work.bottom - state.origin_y) / s - y, 240.0f);
    return {x, y, w, h};
}

void smart_reflow(OverlayState& state, core::native::ScreenRect primary_work) {
    const RectF area = overlay_work_area(state, primary_work);
    Frame f{.u = area.x,
            .v = area.y,
            .w = area.w,
            .d = area.h,
            .overlay_w = std::max(state.width, 400.0f),
            .overlay_h = std::max(state.height, 300.0f)};
    std::lock_guard lock(state.config->mutex);
    config::AppConfig& config = state.config->config;

    const std::size_t listed =
        state.services.listed_todo_count ? state.services.listed_todo_count(config.todos.max_items) : 0;
    const double n = static_cast<double>(std::max<std::size_t>(1, listed));

    Column c;
    measure_date(config, c);
    if (config.todos.panel_visible) {
        c.todo_w = std::clamp(config.todos.width, 220.0, 520.0);
        c.todo_h = config.todos.folded ? 52 : std::min(n * 27 + 58 + 18, 0.36 * f.d);
    }
    c.monitor_counts = config.monitor.enabled && !config.monitor.visible_groups().empty() &&
                       static_cast<bool>(state.services.monitor_panel_size);
    measure_monitor(state, config, c);

    if (f.d < 28 + stacked(c, 12)) {
        f.gap = 8;
        f.margin = 10;
    }
    if (f.d < 2 * f.margin + stacked(c, f.gap) && c.date_h + c.monitor_h > 1) {
        const double room = std::max(f.d - c.todo_h - 2 * f.gap - 2 * f.margin, 160.0);
        const double k = std::clamp(room / (c.date_h + c.monitor_h), 0.78, 1.0);
        if (config.datetime.enabled) {
            config.datetime.scale = stepped_scale(config.datetime.scale, k, 0.8);
            measure_date(config, c);
        }
        if (c.monitor_counts) {
            config.monitor.scale = stepped_scale(config.monitor.scale, k, 0.75);
            measure_monitor(state, config, c);
        }
    }

    const double right = f.u + f.w;
    double y = f.v + f.margin;
    if (config.datetime.enabled) {
        config.datetime.anchor = "tr";
        config.datetime.margin_x = config.datetime.margin_y = f.margin;
        config.datetime.x_ratio = ratio(std::max(right - c.date_w - f.margin, f.u), f.overlay_w, 0.96);
        config.datetime.y_ratio = ratio(y, f.overlay_h, 0.96);
        y = f.v + f.margin + c.date_h + f.gap;
    }
    if (config.todos.panel_visible) {
        config.todos.anchor = "tr";
        config.todos.margin_x = f.margin;
        config.todos.margin_y = std::max(f.margin, y - f.v);
        config.todos.x_ratio = ratio(std::max(right - c.todo_w - f.margin, f.u), f.overlay_w, 0.96);
        config.todos.y_ratio = ratio(y, f.overlay_h, 0.96);
        y += c.todo_h + f.gap;
    }
    double bottom_limit = f.v + f.d - f.margin;
    if (c.monitor_counts) {
        config.monitor.anchor = "br";
        config.monitor.margin_x = config.monitor.margin_y = f.margin;
        config.monitor.x_ratio = ratio(std::max(right - c.monitor_w - f.margin, f.u), f.overlay_w, 0.96);
        bottom_limit = std::max(f.v, f.v + f.d - c.monitor_h - f.margin);
        config.monitor.y_ratio = ratio(bottom_limit, f.overlay_h, 0.96);
    }

    double column_left = right - std::max({c.todo_w, c.date_w, c.monitor_w}) - f.margin;
    keep_widget_panels_apart(state, config, area);
    // The panels as they now lie: the notes and boxes keep left of them, the notes above the monitor.
    const WidgetPanelRects panels = widget_panel_rects(state, config, area);
    for (const std::optional<RectF>& panel : {panels.date, panels.todo, panels.monitor}) {
        if (panel) {
            column_left = std::min(column_left, static_cast<double>(panel->x));
        }
    }
    if (panels.monitor) {
        bottom_limit = std::max(f.v, static_cast<double>(panels.monitor->y) - f.gap);
    }
    if (panels.todo) {
        y = std::max(y, static_cast<double>(panels.todo->y + panels.todo->h) + f.gap);
    }
    double limit = std::max(f.u, column_left);
    if (config.notes.visible) {
        limit = place_notes(state, f, y, bottom_limit, column_left, limit);
    }
    place_boxes(state, config, f, limit);

    config.reflow_pending = false;
    config.first_run = false;
    config::save_layout_profile(config, state.display_key, note_positions(state));
    save_config_quietly(state, config);
}

}  // namespace kx::ui::overlay
