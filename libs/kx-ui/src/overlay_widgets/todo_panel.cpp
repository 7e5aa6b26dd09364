#include "kx/ui/overlay_widgets/todo_panel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/ui/overlay/compose.h"

namespace kx::ui::overlay_widgets {
namespace {

constexpr float kFoldedHeight = 52;
constexpr float kHeightShare = 0.68f;
constexpr float kButton = 18;

[[nodiscard]] std::chrono::sys_days day_of(const core::LocalDateTime& t) {
    return std::chrono::sys_days{std::chrono::year{t.year} / std::chrono::month{static_cast<unsigned>(t.month)} /
                                 std::chrono::day{static_cast<unsigned>(t.day)}};
}

[[nodiscard]] TextStyle style(float size,
                              FontWeight weight = FontWeight::Normal,
                              TextAlign align = TextAlign::Leading,
                              bool vcentre = false) {
    return TextStyle{.size = size, .weight = weight, .align = align, .vcentre = vcentre};
}

[[nodiscard]] std::string count_text(std::span<const todos::TodoItem> items) {
    if (items.empty()) {
        return language::tr("空");
    }
    const auto open = std::ranges::count(items, false, &todos::TodoItem::done);
    if (open == 0) {
        return language::tr("全部完成");
    }
    return core::fill_template(language::ui_text("{} 项未完成", "{} pending"), {std::to_string(open)});
}

struct Panel {
    Canvas& canvas;
    const TodoPanelInputs& in;
    overlay::PanelColours colours;
    RectF rect;
    float x0 = 0;
    float hy = 0;

    [[nodiscard]] float right() const { return rect.x + rect.w; }
    [[nodiscard]] float bottom() const { return rect.y + rect.h; }
    [[nodiscard]] float inner_width() const { return rect.w - 24; }

    void text(std::string_view t, RectF box, const TextStyle& s, Color colour) const {
        draw_text_shadowed(canvas, t, box, s, colour, colours.halo);
    }
    void header(overlay::TodoPanelHits& hits) const;
    void rows(overlay::TodoPanelHits& hits) const;
    void row(const todos::TodoItem& item, float y) const;
};

void Panel::header(overlay::TodoPanelHits& hits) const {
    text(language::tr("待办"), {x0, hy, 56, 28}, style(13.5f, FontWeight::Semibold, TextAlign::Leading, true),
         colours.text);
    text(count_text(in.items), {x0 + 52, hy, rect.w - 140, 28},
         style(11.5f, FontWeight::Normal, TextAlign::Leading, true), colours.secondary);
    hits.hide_button = {right() - 12 - kButton, hy + 4, kButton, kButton};
    hits.fold_button = {hits.hide_button.x - 22, hy + 4, kButton, kButton};
    hits.add_button = {hits.fold_button.x - 22, hy + 4, kButton, kButton};
    const TextStyle glyph = style(13, FontWeight::Bold, TextAlign::Centre, true);
    text("＋", hits.add_button, glyph, in.palette.accent_strong);
    text(in.todos.folded ? "▾" : "▴", hits.fold_button, glyph, colours.text);
    text("×", hits.hide_button, glyph, colours.text);
}

void Panel::row(const todos::TodoItem& item, float y) const {
    const RectF box{x0 + 2, y + 6, 14, 14};
    if (item.done) {
        canvas.fill_round_rect(box, 3, in.palette.success);
        canvas.draw_text("✓", box, style(10.5f, FontWeight::Bold, TextAlign::Centre, true), 0xFFFFFFFF);
    } else {
        canvas.stroke_round_rect(box, 3, with_alpha(colours.text, 0xAA), 1.2f, StrokeDash::Solid);
    }
    const float text_w = std::max(inner_width() - 94, 60.0f);
    const Color colour = item.done ? with_alpha(colours.secondary, 0xA0) : colours.text;
    text(item.text, {x0 + 22, y, text_w, kTodoRowHeight}, style(12, FontWeight::Normal, TextAlign::Leading, true),
         colour);
    if (item.done) {
        const float struck =
            std::min(measure_text_cached(item.text, 12, FontWeight::Normal, kNoWrapWidth).width, text_w);
        canvas.draw_line({x0 + 22, y + 13.5f}, {x0 + 22 + struck, y + 13.5f}, with_alpha(colours.secondary, 0xAA), 1);
    }
    text(todo_time_label(item, in.now), {right() - 12 - 68, y, 68, kTodoRowHeight},
         style(10, FontWeight::Normal, TextAlign::Trailing, true), colours.secondary);
}

void Panel::rows(overlay::TodoPanelHits& hits) const {
    const float top = hy + 28 + 4;
    const float visible = std::max(bottom() - 12 - 18 - top, kTodoRowHeight);
    const float content = static_cast<float>(std::max<std::size_t>(in.items.size(), 1)) * kTodoRowHeight;
    hits.max_scroll = std::max(0.0f, content - visible);
    hits.scroll = std::isnan(hits.scroll) ? 0.0f : std::clamp(hits.scroll, 0.0f, hits.max_scroll);
    canvas.push_clip({x0, top, inner_width(), visible});
    for (std::size_t i = 0; i < in.items.size(); ++i) {
        const float y = top + static_cast<float>(i) * kTodoRowHeight - hits.scroll;
        if (y + kTodoRowHeight <= top || y >= top + visible) {
            continue;
        }
        hits.todos.push_back({.todo_id = in.items[i].id, .rect = {x0, y, inner_width(), kTodoRowHeight}});
        row(in.items[i], y);
    }
    if (in.items.empty()) {
        text(language::tr("右键添加待办事项…"), {x0, top, inner_width(), kTodoRowHeight},
             style(12, FontWeight::Normal, TextAlign::Leading, true), colours.secondary);
    }
    canvas.pop_clip();
    const std::string footer = core::fill_template(
        language::ui_text("共 {} 条 · 单击勾选 · 右键管理", "{} items · Click to toggle · Right-click menu"),
        {std::to_string(in.items.size())});
    text(footer, {x0, bottom() - 6 - 18, inner_width(), 18}, style(10, FontWeight::Normal, TextAlign::Leading, true),
         colours.secondary);
}

}  // namespace

std::int32_t todo_list_limit(std::int32_t max_items) {
    return std::clamp(max_items, 1, static_cast<std::int32_t>(todos::kMaxListedTodos));
}

WidgetSize todo_panel_size(const config::TodosCfg& todos, std::size_t rows, float surface_h) {
    const auto width = static_cast<float>(std::clamp(std::isnan(todos.width) ? 320.0 : todos.width, 220.0, 520.0));
    if (todos.folded) {
        return {width, kFoldedHeight};
    }
    const auto listed = static_cast<float>(std::max<std::size_t>(rows, 1));
    return {width, std::min(listed * kTodoRowHeight + 58 + 18, kHeightShare * surface_h)};
}

std::string todo_time_label(const todos::TodoItem& item, const core::LocalDateTime& now) {
    const core::LocalDateTime& t = item.done && item.done_at ? *item.done_at : item.created_at;
    char text[32] = {};
    const std::chrono::sys_days day = day_of(t);
    const std::chrono::sys_days today = day_of(now);
    if (day == today) {
        std::snprintf(text, sizeof text, "今天 %02d:%02d", t.hour, t.minute);
    } else if (day == today - std::chrono::days{1}) {
        return "昨天";
    } else if (t.year != now.year) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    } else {
        std::snprintf(text, sizeof text, "%d月%d日", t.month, t.day);
    }
    return text;
}

void paint_todo_panel(Canvas& canvas, const TodoPanelInputs& in, overlay::TodoPanelHits& hits) {
    hits.todos.clear();
    if (!in.todos.panel_visible) {
        hits.panel = {};
        hits.add_button = {};
        hits.fold_button = {};
        hits.hide_button = {};
        return;
    }
    const auto [width, height] = todo_panel_size(in.todos, in.items.size(), in.surface_h);
    const PointF at = anchored_widget_origin(in.todos.anchor, in.todos.margin_x, in.todos.margin_y, in.todos.x_ratio,
                                             in.todos.y_ratio, width, height, in.surface_w, in.surface_h, in.work);
    hits.panel = {at.x, at.y, width, height};
    paint_panel_background(canvas, hits.panel, in.corner_radius, in.todos.opacity, in.palette, false);
    const Panel panel{.canvas = canvas,
                      .in = in,
                      .colours = overlay::panel_text_colours(in.palette, in.todos.opacity, hits.brightness),
                      .rect = hits.panel,
                      .x0 = at.x + 12,
                      .hy = at.y + 8.4f};
    panel.header(hits);
    if (in.todos.folded) {
        return;
    }
    panel.rows(hits);
}

overlay::PanelPainter make_todo_panel_painter(TodoSource list, LocalClock now) {
    return [list = std::move(list), now = std::move(now)](Canvas& canvas, const overlay::FrameContext& frame,
                                                          overlay::OverlayState& state) {
        const config::TodosCfg& todos = frame.config.todos;
        const std::vector<todos::TodoItem> items =
            todos.panel_visible && list ? list(todo_list_limit(todos.max_items)) : std::vector<todos::TodoItem>{};
        const TodoPanelInputs inputs{
            .todos = todos,
            .corner_radius = static_cast<float>(frame.config.appearance.corner_radius),
            .palette = frame.palette,
            .items = items,
            .now = now ? now() : core::local_now(),
            .surface_w = frame.width,
            .surface_h = frame.height,
            .work = {frame.work_area.x, frame.work_area.y, frame.work_area.w, frame.work_area.h},
        };
        paint_todo_panel(canvas, inputs, state.todo_panel);
    };
}

}  // namespace kx::ui::overlay_widgets
