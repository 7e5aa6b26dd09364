// The monitor panel's frame: its place and background, the customise header with its two
// buttons, the cards in their columns, the insertion marker and the label of a dragged card.
#include <algorithm>

#include "kx/core/language.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay_widgets/monitor_panel.h"
#include "kx/ui/overlay_widgets/widget_primitives.h"

namespace kx::ui::overlay_widgets {
namespace {

using language::ui_text;

// Unscaled, like the other lengths here; each use multiplies by the panel scale.
// monitor_panel_size reserves the same padding on both sides, so the two values must change
// together.
constexpr float kPadding = 15;
// Must equal kEditHeader in monitor_panel.cpp, which adds this height to the panel while
// customising. If they differ, the cards run past the panel's bottom or leave a gap there.
constexpr float kHeaderAdvance = 30;
constexpr Color kWhite = 0xFFFFFFFF;

// Drops only what the next paint records again, so a button or cell that is no longer drawn leaves
// no old rectangle behind. The customise flag, the drag state and the brightness are kept, because
// the paint that follows reads them.
void clear_hits(overlay::MonitorPanelHits& hits) {
    hits.adapter_labels.clear();
    hits.zones.clear();
    hits.cells.clear();
    hits.done_button = {};
    hits.columns_button = {};
    hits.left_column = {};
    hits.right_column.reset();
}

// Ends customise mode: the next enabling starts outside it.
void end_customising(overlay::MonitorPanelHits& hits) {
    hits.layout_edit = false;
    hits.dragged_group = overlay::kNoMonitorGroup;
    hits.card_drag = {};
    // With an empty rectangle monitor_repaint takes the panel as not yet painted and asks for a
    // full paint once it is enabled again.
    hits.panel = {};
}

[[nodiscard]] TextStyle centred(float size, FontWeight weight) {
    return TextStyle{.size = size, .weight = weight, .align = TextAlign::Centre, .vcentre = true};
}

// Holds references only, so it must not outlive the paint call that builds it. The rect is the
// whole panel, padding included.
struct Frame {
    Canvas& canvas;
    const config::MonitorCfg& monitor;
    const palette::ThemePalette& palette;
    const MonitorCardColours& colours;
    RectF rect;
    float s = 1;

    void header(overlay::MonitorPanelHits& hits, float y) const;
    void marker(const overlay::MonitorCardDragHits& drag) const;
    void drag_label(const overlay::MonitorCardDragHits& drag, config::MonitorGroup group) const;
};

// Laid out from the right edge inwards, as the title takes what is left. At scale 1 in a panel 300
// wide at x 0, Done starts at 300 - 15 - 54 = 231, the columns button at 231 - 6 - 58 = 167, and
// the title gets 167 - 6 - 15 = 146.
void Frame::header(overlay::MonitorPanelHits& hits, float y) const {
    const float pad = kPadding * s;
    const RectF done{rect.x + rect.w - pad - 54 * s, y, 54 * s, 22 * s};
    canvas.fill_round_rect(done, 5 * s, palette.accent);
    canvas.draw_text(ui_text("完成 ✓", "Done ✓"), done, centred(10 * s, FontWeight::Bold), kWhite);
    hits.done_button = {.shown = true, .rect = done};

    const RectF columns{done.x - 6 * s - 58 * s, y, 58 * s, 22 * s};
    canvas.fill_round_rect(columns, 5 * s, with_alpha(colours.text, 0x41));
    canvas.stroke_round_rect(columns, 5 * s, with_alpha(colours.text, 0x3C), 0.9f, StrokeDash::Solid);
    const std::string_view label = monitor.columns == 2 ? ui_text("2列 ⇄", "2 Cols") : ui_text("1列 ⇄", "1 Col");
    draw_text_shadowed(canvas, label, columns, centred(10 * s, FontWeight::Semibold), colours.text, colours.halo);
    hits.columns_button = {.shown = true, .rect = columns};

    const float text_x = rect.x + pad;
    // The floor of 40 keeps the width positive if the buttons ever leave no room.
    const RectF title{text_x, y, std::max(columns.x - 6 * s - text_x, 40 * s), 22 * s};
    draw_text_shadowed(canvas, ui_text("排版编辑 · 拖动卡片或点按钮移动", "Layout Edit · Drag or click buttons"), title,
                       TextStyle{.size = 10.5f * s, .weight = FontWeight::Semibold, .vcentre = true},
                       palette.accent_strong, colours.halo);
}

void Frame::marker(const overlay::MonitorCardDragHits& drag) const {
    const RectF m = drag.marker;
    canvas.fill_round_rect(m, 1.5f * s, palette.accent);
    const float cy = m.y + m.h / 2;
    canvas.fill_ellipse({m.x, cy}, 4 * s, 4 * s, palette.accent);
    canvas.fill_ellipse({m.x + m.w, cy}, 4 * s, 4 * s, palette.accent);
}

void Frame::drag_label(const overlay::MonitorCardDragHits& drag, config::MonitorGroup group) const {
    const std::string_view name = monitor_group_name(group);
    const float text_w = std::min(measure_text_cached(name, 11 * s, FontWeight::Bold, 160 * s).width, 160 * s);
    // The text is capped at 160 and the label is at least 76 wide: at scale 1, text of 100 gives
    // 122, while text of 30 gives 52 and is raised to 76.
    const float w = std::max(text_w + 22 * s, 76 * s);
    const float h = 24 * s;
    // Centred on the drag point, with its bottom edge 8 scaled units above it.
    const RectF label{drag.point.x - w / 2, drag.point.y - 8 * s - h, w, h};
    canvas.fill_round_rect(label, 6 * s, with_alpha(palette.accent, 0xE6));
    canvas.draw_text(name, label, centred(11 * s, FontWeight::Bold), kWhite);
}

}  // namespace

void paint_monitor_panel(Canvas& canvas, const overlay::FrameContext& frame, overlay::OverlayState& state) {
    const config::MonitorCfg& monitor = frame.config.monitor;
    overlay::MonitorPanelHits& hits = state.monitor_panel;
    clear_hits(hits);
    if (!monitor.enabled || monitor.visible_groups().empty()) {
        end_customising(hits);
        return;
    }
    // Read after the early return, which may have reset it. The column painting reads the same
    // flag from the hits, so it must not change during the paint.
    const bool customising = hits.layout_edit;
    const float s = monitor_panel_scale(monitor);
    // Built once: the size and the painting read the same cards.
    const MonitorPanelCards cards = build_monitor_panel_cards(monitor, state.monitor);
    const overlay::PanelSize size = monitor_panel_size(monitor, cards, customising);
    const PointF at =
        anchored_widget_origin(monitor.anchor, monitor.margin_x, monitor.margin_y, monitor.x_ratio, monitor.y_ratio,
                               size.width, size.height, frame.width, frame.height,
                               WorkRect{frame.work_area.x, frame.work_area.y, frame.work_area.w, frame.work_area.h});
    // Stored before any painting: the header measures from it, and monitor_repaint later replays
    // the cards inside this same rectangle.
    hits.panel = {at.x, at.y, size.width, size.height};
    paint_panel_background(canvas, hits.panel, static_cast<float>(frame.config.appearance.corner_radius),
                           monitor.opacity, frame.palette, customising);
    const MonitorCardColours colours = monitor_card_colours(frame.palette, monitor.opacity, hits.brightness);
    const Frame painter{
        .canvas = canvas, .monitor = monitor, .palette = frame.palette, .colours = colours, .rect = hits.panel, .s = s};
    const float pad = kPadding * s;
    float y = at.y + pad;
    if (customising) {
        painter.header(hits, y);
        y += kHeaderAdvance * s;
    }
    const MonitorPaintInputs inputs{
        .snapshot = state.monitor, .net_adapter = monitor.net_adapter, .colours = colours, .s = s};
    (void)paint_monitor_columns(canvas, monitor, cards, inputs, {at.x + pad, y}, size.width - 2 * pad, hits);
    if (!customising) {
        return;
    }
    // Marker and label come after the cards so that they lie on top of them.
    if (hits.card_drag.drop_column != overlay::kColumnNone) {
        painter.marker(hits.card_drag);
    }
    // kNoMonitorGroup serves as the upper bound as well as the empty value, so the cast below sees
    // only smaller numbers.
    if (hits.card_drag.active != 0 && hits.dragged_group < overlay::kNoMonitorGroup) {
        painter.drag_label(hits.card_drag, static_cast<config::MonitorGroup>(hits.dragged_group));
    }
}

overlay::PanelPainter make_monitor_panel_painter() {
    return paint_monitor_panel;
}

}  // namespace kx::ui::overlay_widgets
