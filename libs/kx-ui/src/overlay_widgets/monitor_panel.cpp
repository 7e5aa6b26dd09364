/*
 * Measures and paints the monitor cards in one or two columns, works out which parts of the panel
 * a new snapshot changes, and handles the buttons that move a card. Cards are built once from the
 * config and a snapshot, and their heights then drive both the panel size and the painting, so the
 * two have to follow the same height rules. Painting leaves its hit rectangles in
 * MonitorPanelHits, whose layout_edit flag also selects the taller customise layout.
 * monitor_repaint paints the old and the new cards into recording canvases and compares the calls,
 * using the panel rectangle of the last real paint. The move buttons likewise depend on the cells
 * of an earlier paint to find a card's neighbour.
 */
#include "kx/ui/overlay_widgets/monitor_panel.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "kx/core/config/shared_config.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay_widgets/widget_primitives.h"
#include "kx/ui/recording_canvas.h"

namespace kx::ui::overlay_widgets {
namespace {

using config::MetricStyle;
using config::MonitorGroup;

// Unscaled lengths. Two columns need 14 + 2 * 270 + 2 * 15 = 584 at scale 1.
constexpr float kColumnWidth = 270;
constexpr float kColumnGap = 14;
constexpr float kCardGap = 9;
constexpr float kPadding = 15;
// Must match kHeaderAdvance in monitor_frame.cpp, by which the cards are moved down while
// customising.
constexpr float kEditHeader = 30;
// Height of an empty column while customising, and the least height of the two column areas when
// both are laid out.
constexpr float kDropSlotHeight = 72;

bool has_row(const MonitorCard& card, std::string_view id) {
    return std::any_of(card.rows.begin(), card.rows.end(), [&](const MetricRow& r) { return r.metric->id == id; });
}

// The row count is tested before the first row is read, so a card without rows gives false.
bool only_row_is(const MonitorCard& card, MonitorGroup group, std::string_view id, MetricStyle style) {
    return card.group == group && card.rows.size() == 1 && card.rows[0].metric->id == id &&
           card.rows[0].style == style;
}

bool is_bar_or_text(const MetricRow& row) {
    return row.style == MetricStyle::Bar || row.style == MetricStyle::Text;
}

// 20 + each run of consecutive rings in lines of three (62 each), each curve 58, each other row 17.
float general_height(const MonitorCard& card) {
    float h = 20;
    std::size_t run = 0;
    // Rounds up to whole lines: one to three rings take 62, four take 124. An empty run adds
    // nothing, so it may be called before every other kind of row. A ring, a bar and a ring give
    // 20 + 62 + 17 + 62 = 161, because the bar splits the rings into two runs.
    const auto close_run = [&] {
        h += static_cast<float>((run + 2) / 3) * 62;
        run = 0;
    };
    for (const MetricRow& row : card.rows) {
        if (row.style == MetricStyle::Ring) {
            ++run;
            continue;
        }
        close_run();
        h += row.style == MetricStyle::Curve ? 58.0f : 17.0f;
    }
    // Counts the rings at the end of the card, which no later row would close.
    close_run();
    return h;
}

float unscaled_height(const MonitorCard& card) {
    switch (card_layout(card)) {
        case CardLayout::Clock: return has_row(card, "clock_lunar") ? 54 : 44;
        case CardLayout::CompactMemory: return 54;
        case CardLayout::CompactNetwork: return 64;
        case CardLayout::RingWithList:
            // card_layout gives this layout only for two to five rows, so the subtraction cannot
            // wrap. The ring's 66 decides up to four rows (90 in all); with five, the four listed
            // rows need 68 (92 in all).
            return 24 + std::max(66.0f, 17.0f * static_cast<float>(card.rows.size() - 1));
        case CardLayout::General: return general_height(card);
    }
    return 0;
}

// Stacks `cards` from `top` at `x`, `width` wide, `gap` apart; returns the bottom.
float stack_cards(Canvas& canvas,
                  std::span<const MonitorCard> cards,
                  std::uint8_t column,
                  bool two_columns,
                  PointF top,
                  float width,
                  const MonitorPaintInputs& inputs,
                  overlay::MonitorPanelHits& hits) {
    float y = top.y;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        // The same height function as in monitor_column_height, so the painted stack fills exactly
        // the height that was measured.
        const float h = monitor_card_height(cards[i], inputs.s, hits.layout_edit);
        paint_monitor_card(canvas, cards[i], {top.x, y, width, h},
                           CardSlot{.column = column, .index = i, .count = cards.size(), .two_columns = two_columns},
                           inputs, hits);
        // The gap is added after the last card too, so the returned value lies one gap below a
        // non-empty stack. Use monitor_column_height where the exact height matters.
        y += h + kCardGap * inputs.s;
    }
    return y;
}

bool less_by_top(const overlay::MonitorGroupCell& a, const overlay::MonitorGroupCell& b) {
    return a.rect.y < b.rect.y;  // false whenever a NaN is involved
}

}  // namespace

// Everything that measures or paints the panel takes its scale from here. NaN and infinity become
// 1 before the clamp, which would let a NaN through; a finite 5 becomes 2.4.
float monitor_panel_scale(const config::MonitorCfg& monitor) {
    const double scale = std::isfinite(monitor.scale) ? monitor.scale : 1.0;
    return static_cast<float>(std::clamp(scale, 0.7, 2.4));
}

// Opacity and brightness affect only the text colours and what derives from them; the two accents
// come straight from the palette.
MonitorCardColours monitor_card_colours(const palette::ThemePalette& palette,
                                        std::int32_t opacity_percent,
                                        double brightness) {
    const overlay::PanelColours c = overlay::panel_text_colours(palette, opacity_percent, brightness);
    return {.text = c.text,
            .secondary = c.secondary,
            .halo = c.halo,
            .faint = with_alpha(c.text, 36),
            .accent = palette.accent,
            .accent_strong = palette.accent_strong};
}

// For the single column: one list in the configured group order, with no regard to the left and
// right assignment.
std::vector<MonitorCard> collect_monitor_cards(const config::MonitorCfg& monitor,
                                               const monitor::MonitorSnapshot& snapshot) {
    const std::vector<MonitorGroup> groups = config::ordered_monitor_groups(monitor.group_order);
    return monitor_cards_of(groups, monitor, snapshot);
}

MonitorCardColumns collect_monitor_card_columns(const config::MonitorCfg& monitor,
                                                const monitor::MonitorSnapshot& snapshot) {
    const std::vector<MonitorGroup> left = monitor.column_groups(false);
    const std::vector<MonitorGroup> right = monitor.column_groups(true);
    return {monitor_cards_of(left, monitor, snapshot), monitor_cards_of(right, monitor, snapshot)};
}

// The tests run from special to general and the first match wins. A clock card is a clock whatever
// its rows are. A ring followed by two bars is RingWithList, but two rings, a lone ring or six
// rows fall through to General.
CardLayout card_layout(const MonitorCard& card) {
    if (card.group == MonitorGroup::Clock) {
        return CardLayout::Clock;
    }
    if (only_row_is(card, MonitorGroup::Memory, "mem_phys", MetricStyle::Bar)) {
        return CardLayout::CompactMemory;
    }
    if (only_row_is(card, MonitorGroup::Net, "net_speed", MetricStyle::Curve)) {
        return CardLayout::CompactNetwork;
    }
    const std::size_t n = card.rows.size();
    // The lower bound also protects the access to the first row and the start of the range after
    // it.
    if (n >= 2 && n <= 5 && card.rows[0].style == MetricStyle::Ring &&
        std::all_of(card.rows.begin() + 1, card.rows.end(), is_bar_or_text)) {
        return CardLayout::RingWithList;
    }
    return CardLayout::General;
}

// The 24 extra units for customising are added before scaling: a compact memory card of 54 at
// scale 1.5 is (54 + 24) * 1.5 = 117 high.
float monitor_card_height(const MonitorCard& card, float s, bool edit) {
    return (unscaled_height(card) + (edit ? 24.0f : 0.0f)) * s;
}

// `gap` must already be scaled, whereas the card heights are scaled here by `s`. Cards of 54 and
// 64 at scale 1 with a gap of 9 give 127.
float monitor_column_height(std::span<const MonitorCard> cards, float s, float gap, bool edit) {
    // Returning here also keeps the size minus one below from wrapping around.
    if (cards.empty()) {
        return edit ? kDropSlotHeight * s : 0.0f;
    }
    float h = gap * static_cast<float>(cards.size() - 1);
    for (const MonitorCard& card : cards) {
        h += monitor_card_height(card, s, edit);
    }
    return h;
}

// Any column count other than 2 gives the single list. Only the side named by two_columns is
// filled, so readers must test that flag first.
MonitorPanelCards build_monitor_panel_cards(const config::MonitorCfg& monitor,
                                            const monitor::MonitorSnapshot& snapshot) {
    if (monitor.columns != 2) {
        return {.two_columns = false, .single = collect_monitor_cards(monitor, snapshot), .columns = {}};
    }
    return {.two_columns = true, .single = {}, .columns = collect_monitor_card_columns(monitor, snapshot)};
}

// Builds the cards for this one call. A caller that also paints should build them itself and use
// the other overload, so that size and painting see the same rows.
overlay::PanelSize monitor_panel_size(const config::MonitorCfg& monitor,
                                      const monitor::MonitorSnapshot& snapshot,
                                      bool edit) {
    return monitor_panel_size(monitor, build_monitor_panel_cards(monitor, snapshot), edit);
}

overlay::PanelSize monitor_panel_size(const config::MonitorCfg& monitor, const MonitorPanelCards& cards, bool edit) {
    const float s = monitor_panel_scale(monitor);
    const float pad = (2 * kPadding + (edit ? kEditHeader : 0.0f)) * s;
    const float gap = kCardGap * s;
    // Leaves 300 - 2 * 15 = 270 for the cards, the same as one column of the wide layout.
    const float single = 300 * s;
    if (!cards.two_columns) {
        // An empty single list is tested here because monitor_column_height would reserve a drop
        // slot for it while customising, and the painting draws none in this layout.
        return {single, pad + (cards.single.empty() ? 0.0f : monitor_column_height(cards.single, s, gap, edit))};
    }
    const MonitorCardColumns& cols = cards.columns;
    if (cols.left.empty() && cols.right.empty()) {
        return {single, pad};
    }
    // Outside customising a lone filled column shrinks the panel to single width. While
    // customising both columns stay, so that the empty one can take a card.
    if (!edit && (cols.left.empty() || cols.right.empty())) {
        const std::vector<MonitorCard>& only = cols.left.empty() ? cols.right : cols.left;
        return {single, pad + monitor_column_height(only, s, gap, edit)};
    }
    const float tallest =
        std::max(monitor_column_height(cols.left, s, gap, edit), monitor_column_height(cols.right, s, gap, edit));
    return {(kColumnGap + 2 * kColumnWidth + 2 * kPadding) * s, pad + tallest};
}

// Builds the cards from the snapshot in `inputs`, which is also the one whose values are painted.
float paint_monitor_columns(Canvas& canvas,
                            const config::MonitorCfg& monitor,
                            const MonitorPaintInputs& inputs,
                            PointF origin,
                            float width,
                            overlay::MonitorPanelHits& hits) {
    return paint_monitor_columns(canvas, monitor, build_monitor_panel_cards(monitor, inputs.snapshot), inputs, origin,
                                 width, hits);
}

float paint_monitor_columns(Canvas& canvas,
                            const config::MonitorCfg& monitor,
                            const MonitorPanelCards& panel,
                            const MonitorPaintInputs& inputs,
                            PointF origin,
                            float width,
                            overlay::MonitorPanelHits& hits) {
    (void)monitor;
    // Returns the height used and records the column areas in `hits`. `origin` and `width` are the
    // panel's inside, already free of padding and header.
    const float s = inputs.s;
    const bool edit = hits.layout_edit;
    const float gap = kCardGap * s;
    if (!panel.two_columns) {
        const std::vector<MonitorCard>& cards = panel.single;
        if (cards.empty()) {
            return 0;
        }
        const float h = monitor_column_height(cards, s, gap, edit);
        hits.left_column = {origin.x, origin.y, width, h};
        (void)stack_cards(canvas, cards, overlay::kColumnLeft, false, origin, width, inputs, hits);
        return h;
    }
    const MonitorCardColumns& cols = panel.columns;
    if (!edit && (cols.left.empty() || cols.right.empty())) {
        // The lone column takes the full width but keeps its own column number, so its cells still
        // say which side the cards belong to.
        const bool right = cols.left.empty();
        const std::vector<MonitorCard>& only = right ? cols.right : cols.left;
        (void)stack_cards(canvas, only, right ? overlay::kColumnRight : overlay::kColumnLeft, true, origin, width,
                          inputs, hits);
        return monitor_column_height(only, s, gap, edit);
    }
    const float column_w = kColumnWidth * s;
    const float right_x = origin.x + column_w + kColumnGap * s;
    // Both areas get the height of the taller column, so a drop below the last card of the shorter
    // one still falls inside its area.
    const float area_h = std::max({monitor_column_height(cols.left, s, gap, edit),
                                   monitor_column_height(cols.right, s, gap, edit), kDropSlotHeight * s});
    hits.left_column = {origin.x, origin.y, column_w, area_h};
    hits.right_column = RectF{right_x, origin.y, column_w, area_h};
    const struct {
        const std::vector<MonitorCard>& cards;
        std::uint8_t column;
        float x;
    } columns[] = {{cols.left, overlay::kColumnLeft, origin.x}, {cols.right, overlay::kColumnRight, right_x}};
    for (const auto& c : columns) {
        // Only customising gets here with an empty column; otherwise the branch above has already
        // returned.
        if (c.cards.empty() && edit) {
            draw_card_drop_slot(canvas, {c.x, origin.y, column_w, kDropSlotHeight * s}, s, inputs.colours);
            continue;
        }
        (void)stack_cards(canvas, c.cards, c.column, true, {c.x, origin.y}, column_w, inputs, hits);
    }
    if (area_h > 10 * s) {
        // The middle of the 14 wide gap: at scale 1 and origin 0 the columns meet it at 270 and
        // 284, and the line is at 277.
        const float divider_x = origin.x + column_w + 7 * s;
        canvas.draw_line({divider_x, origin.y}, {divider_x, origin.y + area_h}, with_alpha(inputs.colours.text, 0x1C),
                         1);
    }
    return area_h;
}

namespace {

// The box a recorded call draws in, with positive sides.
RectF call_bounds(const DrawCall& call) {
    // overlaps and united both assume positive sides. A box at x 50 with width -20 becomes one at
    // x 30 with width 20.
    RectF r = call.rect;
    if (r.w < 0) {
        r.x += r.w;
        r.w = -r.w;
    }
    if (r.h < 0) {
        r.y += r.h;
        r.h = -r.h;
    }
    return r;
}

// Compares exactly, with no tolerance; a NaN equals nothing, so such a call counts as changed. A
// field added to DrawCall that alters the picture must be added here, or its changes would not be
// repainted. The sizes are compared before the points because std::equal takes its length from the
// first range only.
bool same_call(const DrawCall& a, const DrawCall& b) {
    const auto same_point = [](PointF p, PointF q) { return p.x == q.x && p.y == q.y; };
    return a.op == b.op && a.rect.x == b.rect.x && a.rect.y == b.rect.y && a.rect.w == b.rect.w &&
           a.rect.h == b.rect.h && a.colour == b.colour && a.width == b.width && a.radius == b.radius &&
           a.text == b.text && a.start_degrees == b.start_degrees && a.sweep_degrees == b.sweep_degrees &&
           a.points.size() == b.points.size() && std::equal(a.points.begin(), a.points.end(), b.points.begin(), same_point);
}

// Boxes that merely touch count as overlapping, so neighbouring regions are merged as well.
bool overlaps(RectF a, RectF b) {
    return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}

RectF united(RectF a, RectF b) {
    const float left = std::min(a.x, b.x);
    const float top = std::min(a.y, b.y);
    return {left, top, std::max(a.x + a.w, b.x + b.w) - left, std::max(a.y + a.h, b.y + b.h) - top};
}

// Adds `rect` widened by `margin` (halos and anti-aliasing) and kept within `panel`, merged with
// the regions it overlaps.
void add_region(std::vector<RectF>& regions, RectF rect, float margin, RectF panel) {
    const float left = std::max(rect.x - margin, panel.x);
    const float top = std::max(rect.y - margin, panel.y);
    const float right = std::min(rect.x + rect.w + margin, panel.x + panel.w);
    const float bottom = std::min(rect.y + rect.h + margin, panel.y + panel.h);
    // A box wholly outside the panel would get negative sides, so they are raised to zero.
    RectF grown{left, top, std::max(right - left, 0.0f), std::max(bottom - top, 0.0f)};
    // Starts again after each merge, since the grown box may now reach a region already passed and
    // the erase has invalidated the iterator. With regions spanning 0 to 10 and 20 to 30 on one
    // line, a new 8 to 22 first becomes 0 to 22, then 0 to 30. Each merge removes a region, so the
    // loop ends, and the regions left do not overlap.
    for (bool merged = true; merged;) {
        merged = false;
        for (auto it = regions.begin(); it != regions.end(); ++it) {
            if (overlaps(*it, grown)) {
                grown = united(*it, grown);
                regions.erase(it);
                merged = true;
                break;
            }
        }
    }
    regions.push_back(grown);
}

// The panel's cards as they were last painted, recorded.
RecordingCanvas record_cards(const config::MonitorCfg& monitor,
                             const MonitorPanelCards& cards,
                             const monitor::MonitorSnapshot& snapshot,
                             RectF panel) {
    // Scale, padding and origin must be those of paint_monitor_panel, or the regions would miss
    // the cards on screen. No header offset is needed, as monitor_repaint asks for a full paint
    // while customising.
    const float s = monitor_panel_scale(monitor);
    const float pad = kPadding * s;
    RecordingCanvas canvas;
    // Painting writes hit rectangles, so it gets a throwaway set and the live ones stay as they
    // are. Both recordings use the same default colours, so a theme change is not something this
    // comparison can find.
    overlay::MonitorPanelHits scratch;
    const MonitorPaintInputs inputs{
        .snapshot = snapshot, .net_adapter = monitor.net_adapter, .colours = MonitorCardColours{}, .s = s};
    (void)paint_monitor_columns(canvas, monitor, cards, inputs, {panel.x + pad, panel.y + pad}, panel.w - 2 * pad,
                                scratch);
    return canvas;
}

}  // namespace

// Answers None when nothing visible changed, Region with the boxes to paint again, or Full when
// the old picture cannot be relied on. Both snapshots are judged under the same config, so a
// config change has to be handled by the caller.
MonitorRepaint monitor_repaint(const config::MonitorCfg& monitor,
                               const monitor::MonitorSnapshot& before,
                               const monitor::MonitorSnapshot& after,
                               const overlay::MonitorPanelHits& hits) {
    const MonitorRepaint full{.kind = MonitorRepaint::Kind::Full, .regions = {}};
    if (!monitor.enabled || monitor.visible_groups().empty()) {
        return {.kind = MonitorRepaint::Kind::None, .regions = {}};
    }
    const bool painted = hits.panel.w > 0 && hits.panel.h > 0;
    // The customise header, the insertion marker and the drag label are not part of the recording,
    // so changes in them would go unseen.
    if (!painted || hits.layout_edit || hits.card_drag.active != 0) {
        return full;
    }
    const MonitorPanelCards old_cards = build_monitor_panel_cards(monitor, before);
    const MonitorPanelCards new_cards = build_monitor_panel_cards(monitor, after);
    const overlay::PanelSize old_size = monitor_panel_size(monitor, old_cards, false);
    const overlay::PanelSize new_size = monitor_panel_size(monitor, new_cards, false);
    // The panel is placed by its size as well as its anchor, so a new size can move it and make
    // the stored rectangle out of date.
    if (old_size.width != new_size.width || old_size.height != new_size.height) {
        return full;
    }
    // What each paints, compared call by call: only what differs is painted again.
    const RecordingCanvas was = record_cards(monitor, old_cards, before, hits.panel);
    const RecordingCanvas now = record_cards(monitor, new_cards, after, hits.panel);
    // Calls are paired by index, which means nothing once one has been added or removed; the whole
    // panel is the region then.
    if (was.calls().size() != now.calls().size()) {
        return {.kind = MonitorRepaint::Kind::Region, .regions = {hits.panel}};
    }
    const float margin = 4 * monitor_panel_scale(monitor);
    std::vector<RectF> regions;
    for (std::size_t i = 0; i < now.calls().size(); ++i) {
        const DrawCall& a = was.calls()[i];
        const DrawCall& b = now.calls()[i];
        if (same_call(a, b)) {
            continue;
        }
        // A changed clip alters what later calls show even if those calls are equal, and two
        // different operations at one index mean the sequence has shifted. Neither can be narrowed
        // to a box.
        if (a.op == DrawOp::PushClip || a.op == DrawOp::PopClip || a.op != b.op) {
            return {.kind = MonitorRepaint::Kind::Region, .regions = {hits.panel}};
        }
        // Covers the old box as well as the new one, so that what a moved or shortened drawing
        // leaves behind is painted over.
        add_region(regions, united(call_bounds(a), call_bounds(b)), margin, hits.panel);
    }
    if (regions.empty()) {
        return {.kind = MonitorRepaint::Kind::None, .regions = {}};
    }
    return {.kind = MonitorRepaint::Kind::Region, .regions = std::move(regions)};
}

// Copies the cells of one column and sorts them from top to bottom, so the result follows the
// screen and not the order in which the cells were recorded.
std::vector<overlay::MonitorGroupCell> order_column_cells(std::span<const overlay::MonitorGroupCell> cells,
                                                          std::uint8_t column) {
    std::vector<overlay::MonitorGroupCell> out;
    for (const overlay::MonitorGroupCell& cell : cells) {
        if (cell.column == column) {
            out.push_back(cell);
        }
    }
    // Insertion sort: stable, and well defined for a comparison that a NaN makes partial.
    for (std::size_t i = 1; i < out.size(); ++i) {
        // Swaps only when strictly higher, so cells with equal tops keep their order.
        for (std::size_t j = i; j > 0 && less_by_top(out[j], out[j - 1]); --j) {
            std::swap(out[j], out[j - 1]);
        }
    }
    return out;
}

// Takes "up_" or "dn_" followed by a group name and swaps that group with its neighbour in the
// column. True means the config was changed and handed on for saving; every refusal returns false
// and changes nothing.
bool press_monitor_move_button(overlay::OverlayState& state, std::string_view zone_id) {
    const bool up = zone_id.starts_with("up_");
    if (!up && !zone_id.starts_with("dn_")) {
        return false;
    }
    const std::optional<MonitorGroup> group = config::parse_monitor_group(zone_id.substr(3));
    if (!group) {
        return false;
    }
    const std::vector<overlay::MonitorGroupCell>& cells = state.monitor_panel.cells;
    const auto own = std::find_if(cells.begin(), cells.end(), [&](const auto& c) { return c.group == *group; });
    if (own == cells.end()) {
        return false;
    }
    const std::vector<overlay::MonitorGroupCell> ordered = order_column_cells(cells, own->column);
    // Always found, because the list is filtered by the column of this very cell.
    const auto at = std::find_if(ordered.begin(), ordered.end(), [&](const auto& c) { return c.group == *group; });
    const std::ptrdiff_t index = at - ordered.begin();
    // Signed, so that moving the top card up gives -1 and is refused below; moving the last of
    // three down gives 3 and is refused too. The neighbour comes from the recorded cells, so a
    // group without a cell is passed over.
    const std::ptrdiff_t neighbour = up ? index - 1 : index + 1;
    if (neighbour < 0 || neighbour >= static_cast<std::ptrdiff_t>(ordered.size()) || !state.config) {
        return false;
    }
    config::AppConfig copy;
    {
        // The swap and the clone share one lock, so the copy holds exactly this change. The lock
        // is released before saving, so other users of the config do not wait for it.
        std::lock_guard lock(state.config->mutex);
        state.config->config.monitor.swap_groups(*group, ordered[static_cast<std::size_t>(neighbour)].group);
        copy = state.config->config.clone();
    }
    overlay::save_config_quietly(state, copy);
    return true;
}

}  // namespace kx::ui::overlay_widgets
