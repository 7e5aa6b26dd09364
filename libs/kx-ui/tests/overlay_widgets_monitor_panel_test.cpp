// The monitor panel: card layouts and heights, the panel's size, card painting against the
// recording canvas, and the card order of the move buttons.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/config/shared_config.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/overlay_widgets/monitor_panel.h"
#include "kx/ui/overlay_widgets/widget_primitives.h"
#include "kx/ui/recording_canvas.h"
#include "monitor_snapshots.h"

namespace kx::ui::overlay_widgets {
namespace {

using config::MetricStyle;
using config::MonitorGroup;
using monitor::MonitorSnapshot;
using monitor::testing::desktop_snapshot;
using overlay::MonitorGroupCell;
using overlay::MonitorPanelHits;

// An id that is not in the catalogue records a failure through EXPECT_NE but does not stop the
// test, so the row carries on with a null metric. The text is built from the id, which lets a test
// find a row's drawn value, as "cpu_temp text"; short_text stays "42%" whatever the fraction.
MetricRow row(std::string_view id, MetricStyle style, float fraction = 0.5f) {
    MetricRow r;
    r.metric = config::find_metric(id);
    EXPECT_NE(r.metric, nullptr) << id;
    r.style = style;
    r.fraction = fraction;
    r.text = std::string(id) + " text";
    r.short_text = "42%";
    return r;
}

// The title is a fixed "T" and the subtitle is empty, so a test that finds another heading on the
// canvas knows that it did not come from the card.
MonitorCard card(MonitorGroup group, std::vector<MetricRow> rows) {
    return MonitorCard{.title = "T", .subtitle = "", .rows = std::move(rows), .group = group};
}

// The six values all differ, so a test can tell the role of a recorded call from its colour alone.
// The first byte is the alpha, which with_alpha replaces in the expectations below.
const MonitorCardColours kColours{.text = 0xFFFFFFFF,
                                  .secondary = 0xFFCCCCCC,
                                  .halo = 0x66000000,
                                  .faint = 0x24FFFFFF,
                                  .accent = 0xFFF6823B,
                                  .accent_strong = 0xFFEB6325};

// Every metric on in its default style, two columns with every group on the left.
config::MonitorCfg two_columns_all_left() {
    // The left column takes the whole default group order and the right one is emptied, so the
    // tests can tell a configured second column from one that has cards in it.
    config::MonitorCfg cfg;
    for (const config::MetricDef& def : config::METRIC_CATALOG) {
        cfg.set_metric(def.id, true, def.default_style);
    }
    cfg.columns = 2;
    cfg.col_left = config::default_group_order();
    cfg.col_right.clear();
    return cfg;
}

// One recording together with the hit areas that the painting filled in. Both gather across
// paints, so tests that count calls or cells start from a fresh Painted for each case.
struct Painted {
    RecordingCanvas canvas;
    MonitorPanelHits hits;
    MonitorSnapshot snapshot = desktop_snapshot();
    std::string adapter = "auto";

    // The default slot and scale suit cards painted outside edit mode. Edit mode is not an
    // argument: a test sets hits.layout_edit before it calls this, because the painter reads it
    // from the hits.
    void paint(const MonitorCard& c, RectF rect, CardSlot slot = {}, float s = 1) {
        const MonitorPaintInputs inputs{.snapshot = snapshot, .net_adapter = adapter, .colours = kColours, .s = s};
        paint_monitor_card(canvas, c, rect, slot, inputs, hits);
    }
    // Keeps the order of drawing, which tests rely on when they take the first stroke or expect
    // one line before another. The pointers lead into the canvas's own record, so use them before
    // painting again and while this object lives.
    std::vector<const DrawCall*> of(DrawOp op) const {
        std::vector<const DrawCall*> out;
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == op) {
                out.push_back(&call);
            }
        }
        return out;
    }
    // The texts drawn in the main colour or the secondary one (the halo copies left out).
    std::vector<const DrawCall*> texts() const {
        // A halo copy is recognised by its exact colour, the halo with alpha 0x49. If the painter
        // used another alpha, the copies would pass as real texts, and text() could return one of
        // them with a shifted rectangle.
        std::vector<const DrawCall*> out;
        for (const DrawCall* call : of(DrawOp::Text)) {
            if (call->colour != with_alpha(kColours.halo, 0x49)) {
                out.push_back(call);
            }
        }
        return out;
    }
    // Matches the whole string and returns the first hit, or null when nothing was drawn with that
    // text. Tests use the null to prove that something is absent, and must check it before reading
    // the rectangle.
    const DrawCall* text(std::string_view t) const {
        for (const DrawCall* call : texts()) {
            if (call->text == t) {
                return call;
            }
        }
        return nullptr;
    }
};

// Pins the layout choice and the height it leads to. A general card is a 20 unit heading plus its
// rows: 62 for a line of rings, 17 for a bar or text row, 58 for a curve. A ring, five list rows
// make 20 + 62 + 85 = 167.
TEST(MonitorPanelTest, CardLayoutsAndHeights) {
    // Takes at most five rings, the length of the id list. Four already need two lines of rings,
    // hence the 124 expected below.
    const auto rings = [](int n) {
        std::vector<MetricRow> rows;
        const char* ids[] = {"cpu_load", "cpu_temp", "cpu_clock", "cpu_fan", "cpu_power"};
        for (int i = 0; i < n; ++i) {
            rows.push_back(row(ids[i], MetricStyle::Ring));
        }
        return rows;
    };
    // The height is the one at scale 1 outside edit mode; the loop derives the other expectations
    // from it. The cases come in near pairs: memory is compact as a bar but general as a ring, and
    // a ring keeps its side list with three further rows but not with five. A bar between two
    // rings ends the first line, so each ring pays its own 62.
    struct Case {
        const char* name;
        MonitorCard card;
        CardLayout layout;
        float height;
    } cases[] = {
        {"clock with lunar",
         card(MonitorGroup::Clock, {row("clock_time", MetricStyle::Text), row("clock_lunar", MetricStyle::Text)}),
         CardLayout::Clock, 54},
        {"clock", card(MonitorGroup::Clock, {row("clock_time", MetricStyle::Text), row("clock_date", MetricStyle::Text)}),
         CardLayout::Clock, 44},
        {"compact memory", card(MonitorGroup::Memory, {row("mem_phys", MetricStyle::Bar)}), CardLayout::CompactMemory, 54},
        {"memory as a ring", card(MonitorGroup::Memory, {row("mem_phys", MetricStyle::Ring)}), CardLayout::General,
         20 + 62},
        {"compact network", card(MonitorGroup::Net, {row("net_speed", MetricStyle::Curve)}), CardLayout::CompactNetwork,
         64},
        {"ring with list of 4",
         card(MonitorGroup::Cpu, {row("cpu_load", MetricStyle::Ring), row("cpu_temp", MetricStyle::Bar),
                                  row("cpu_clock", MetricStyle::Bar), row("cpu_cores", MetricStyle::Text)}),
         CardLayout::RingWithList, 24 + 66},
        {"ring with list of 6 is general",
         card(MonitorGroup::Cpu, {row("cpu_load", MetricStyle::Ring), row("cpu_temp", MetricStyle::Bar),
                                  row("cpu_clock", MetricStyle::Bar), row("cpu_fan", MetricStyle::Bar),
                                  row("cpu_power", MetricStyle::Bar), row("cpu_cores", MetricStyle::Text)}),
         CardLayout::General, 20 + 62 + 5 * 17},
        {"four rings", card(MonitorGroup::Cpu, rings(4)), CardLayout::General, 20 + 124},
        {"rings split by a bar",
         card(MonitorGroup::Cpu, {row("cpu_load", MetricStyle::Ring), row("cpu_temp", MetricStyle::Bar),
                                  row("cpu_clock", MetricStyle::Ring), row("net_speed", MetricStyle::Curve)}),
         CardLayout::General, 20 + 62 + 17 + 62 + 58},
    };
    // Edit mode adds 24 units to a card of any layout, and the scale multiplies the sum, heading
    // strip included: a 54 unit card becomes 78 in edit mode and 156 at scale 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(card_layout(c.card), c.layout);
        EXPECT_FLOAT_EQ(monitor_card_height(c.card, 1, false), c.height);
        EXPECT_FLOAT_EQ(monitor_card_height(c.card, 1, true), c.height + 24);
        EXPECT_FLOAT_EQ(monitor_card_height(c.card, 2, true), 2 * (c.height + 24));
    }
}

TEST(MonitorPanelTest, ColumnHeights) {
    const std::vector<MonitorCard> cards = {card(MonitorGroup::Memory, {row("mem_phys", MetricStyle::Bar)}),
                                            card(MonitorGroup::Net, {row("net_speed", MetricStyle::Curve)})};
    // The gap stands between cards and not after the last one: 54 + 9 + 64 = 127. In edit mode
    // both cards grow by 24 while the gap stays, giving 78 + 9 + 88 = 175.
    EXPECT_FLOAT_EQ(monitor_column_height(cards, 1, 9, false), 54 + 9 + 64);
    EXPECT_FLOAT_EQ(monitor_column_height(cards, 1, 9, true), 78 + 9 + 88);
    // An empty column keeps the height of its drop slot in edit mode, 72 units times the scale, so
    // 108 at 1.5. Outside edit mode it has no height at all, and in neither case does the gap
    // count.
    EXPECT_FLOAT_EQ(monitor_column_height({}, 1, 9, true), 72);
    EXPECT_FLOAT_EQ(monitor_column_height({}, 1.5f, 9, true), 108);
    EXPECT_FLOAT_EQ(monitor_column_height({}, 1, 9, false), 0);
}

// Ties the panel's size to the column heights: a margin of 15 on each side, columns 270 wide, and
// 14 between two columns.
TEST(MonitorPanelTest, PanelSizes) {
    const MonitorSnapshot s = desktop_snapshot();
    config::MonitorCfg cfg = two_columns_all_left();
    const std::vector<MonitorCard> left = collect_monitor_card_columns(cfg, s).left;
    // Seven cards means that the snapshot has data for all the groups; with a group missing, the
    // sizes below would be checked on a shorter column.
    ASSERT_EQ(left.size(), 7u);
    const float left_h = monitor_column_height(left, 1, 9, false);
    // The right column is configured but empty, so outside edit mode the panel shrinks to one
    // column: 270 + 2 * 15 = 300.
    const overlay::PanelSize single = monitor_panel_size(cfg, s, false);
    EXPECT_FLOAT_EQ(single.width, 300);
    EXPECT_FLOAT_EQ(single.height, 30 + left_h);
    // Edit mode keeps both columns even when one is empty, since a card must have somewhere to be
    // dropped: 2 * 270 + 14 + 30 = 584. The height gains another 30 units above the cards, which
    // is why the edit painting below starts at y 45 instead of 15.
    const overlay::PanelSize edit = monitor_panel_size(cfg, s, true);
    EXPECT_FLOAT_EQ(edit.width, 584);
    EXPECT_FLOAT_EQ(edit.height, 60 + monitor_column_height(left, 1, 9, true));

    // Only the right column has cards: a single column of them.
    std::swap(cfg.col_left, cfg.col_right);
    EXPECT_FLOAT_EQ(monitor_panel_size(cfg, s, false).width, 300);
    EXPECT_FLOAT_EQ(monitor_panel_size(cfg, s, false).height, 30 + left_h);

    // With no cards at all the width stays at one column and the height falls to the two margins,
    // so the size does not reach zero.
    cfg.col_left.clear();
    cfg.col_right.clear();
    EXPECT_FLOAT_EQ(monitor_panel_size(cfg, s, false).width, 300);
    EXPECT_FLOAT_EQ(monitor_panel_size(cfg, s, false).height, 30);

    config::MonitorCfg one;
    one.scale = 3;  // drawn as 2.4
    // The gap has to be passed already scaled, 9 * 2.4 = 21.6; monitor_column_height applies its
    // scale to the cards and not to this argument.
    const float one_h = monitor_column_height(collect_monitor_cards(one, s), 2.4f, 9 * 2.4f, false);
    EXPECT_FLOAT_EQ(monitor_panel_size(one, s, false).width, 300 * 2.4f);
    EXPECT_FLOAT_EQ(monitor_panel_size(one, s, false).height, 30 * 2.4f + one_h);
    // The scale is limited at both ends: 0.5 is raised to 0.7, just as 3 was lowered to 2.4.
    one.scale = 0.5;
    EXPECT_FLOAT_EQ(monitor_panel_scale(one), 0.7f);
}

TEST(MonitorPanelTest, TwoColumnsInEditModeShowTheDropSlotOnTheRight) {
    Painted p;
    // Must be set before painting, as the painter decides from it whether to lay out an empty
    // second column.
    p.hits.layout_edit = true;
    const config::MonitorCfg cfg = two_columns_all_left();
    const MonitorPaintInputs inputs{.snapshot = p.snapshot, .net_adapter = "auto", .colours = kColours, .s = 1};
    // The width of 554 is that of the edit panel less its margins, 584 - 30, and splits into 270 +
    // 14 + 270. The right column therefore starts at 15 + 270 + 14 = 299, and the slot's text a
    // further 8 units in.
    const float h = paint_monitor_columns(p.canvas, cfg, inputs, {15, 45}, 554, p.hits);
    const DrawCall* slot_text = p.text("拖动监控卡片到此列");
    ASSERT_NE(slot_text, nullptr);
    EXPECT_FLOAT_EQ(slot_text->rect.x, 15 + 270 + 14 + 8);
    // Other rounded rectangles are filled as well, so the slot is picked out by its exact place
    // and size. Whole numbers at scale 1 make the exact float comparison dependable here.
    bool slot_fill = false;
    for (const DrawCall* fill : p.of(DrawOp::FillRoundRect)) {
        slot_fill = slot_fill || (fill->rect.x == 299 && fill->rect.w == 270 && fill->rect.h == 72);
    }
    EXPECT_TRUE(slot_fill);
    ASSERT_TRUE(p.hits.right_column.has_value());
    // The recorded drop area runs down the full height of the painted columns, far beyond the 72
    // units of the visible slot, so a card can be dropped anywhere beside the left column.
    EXPECT_FLOAT_EQ(p.hits.right_column->h, h);
    EXPECT_EQ(p.hits.cells.size(), 7u);
    // An empty right column adds no cell of its own: all seven cells belong to cards on the left,
    // with the width of one column.
    for (const MonitorGroupCell& cell : p.hits.cells) {
        EXPECT_EQ(cell.column, overlay::kColumnLeft);
        EXPECT_FLOAT_EQ(cell.rect.w, 270);
    }

    // Outside edit mode the same cards go full width, keeping their column.
    Painted q;
    (void)paint_monitor_columns(q.canvas, cfg, inputs, {15, 15}, 270, q.hits);
    EXPECT_EQ(q.text("拖动监控卡片到此列"), nullptr);
    EXPECT_FALSE(q.hits.right_column.has_value());
}

// Which buttons a card gets follows from its slot: its column, its index, the number of cards in
// that column and whether there are two columns. The expectations run in the painter's order, from
// the right edge inwards.
TEST(MonitorPanelTest, MoveButtonsByPlaceInTheColumn) {
    const MonitorCard cpu = card(MonitorGroup::Cpu, {row("cpu_load", MetricStyle::Ring), row("cpu_temp", MetricStyle::Bar)});
    // A glyph and the zone at the same position describe one button. The first card has no up, the
    // last no down, and a lone card neither; with two columns the swap button comes first, at the
    // right edge, its arrow pointing at the other column.
    struct Case {
        const char* name;
        CardSlot slot;
        std::vector<std::string> glyphs;  // right to left
        std::vector<std::string> zones;
    } cases[] = {
        {"first of three", {0, 0, 3, false}, {"↓"}, {"dn_cpu"}},
        {"middle of three", {0, 1, 3, false}, {"↓", "↑"}, {"dn_cpu", "up_cpu"}},
        {"last of three", {0, 2, 3, false}, {"↑"}, {"up_cpu"}},
        {"alone", {0, 0, 1, false}, {}, {}},
        {"left of two columns", {0, 1, 3, true}, {"→", "↓", "↑"}, {"swap_cpu", "dn_cpu", "up_cpu"}},
        {"right of two columns", {1, 0, 1, true}, {"←"}, {"swap_cpu"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Painted p;
        p.hits.layout_edit = true;
        p.paint(cpu, {100, 200, 270, monitor_card_height(cpu, 1, true)}, c.slot);
        std::vector<std::string> zones;
        // The first button's left edge is the card's right edge less the button's width, 370 - 20
        // = 350. The next ones follow 24 units further left, 326 and 302, which leaves 4 units
        // between buttons.
        float x = 100 + 270 - 20;
        for (const overlay::MonitorZone& zone : p.hits.zones) {
            zones.push_back(zone.zone_id);
            EXPECT_FLOAT_EQ(zone.rect.x, x);
            EXPECT_FLOAT_EQ(zone.rect.y, 201);
            EXPECT_FLOAT_EQ(zone.rect.w, 20);
            x -= 24;
        }
        EXPECT_EQ(zones, c.zones);
        // The card also draws headings and values, so the arrows are filtered out of the texts;
        // their order must match the order of the zones.
        std::vector<std::string> glyphs;
        for (const DrawCall* t : p.texts()) {
            if (t->text == "↓" || t->text == "↑" || t->text == "→" || t->text == "←") {
                glyphs.push_back(t->text);
            }
        }
        EXPECT_EQ(glyphs, c.glyphs);
        // In edit mode the heading is the drag handle with the group's own name, in place of the
        // card's title "T".
        EXPECT_NE(p.text("⋮⋮ 处理器 (CPU)"), nullptr);
        // Painting one card records one cell, which the ordering and the move buttons later read
        // to learn where the card stands on screen.
        ASSERT_EQ(p.hits.cells.size(), 1u);
        EXPECT_EQ(p.hits.cells[0].group, MonitorGroup::Cpu);
    }
}

TEST(MonitorPanelTest, TheDraggedCardIsFramedInTheAccent) {
    const MonitorCard cpu = card(MonitorGroup::Cpu, {row("cpu_load", MetricStyle::Ring), row("cpu_temp", MetricStyle::Bar)});
    for (const bool dragged : {false, true}) {
        Painted p;
        p.hits.layout_edit = true;
        // The dragged card is named by the number of its group, and 1 stands for the processor
        // card here. With the "no group" value the same card gets the plain dashed frame.
        p.hits.dragged_group = dragged ? 1 : overlay::kNoMonitorGroup;
        p.paint(cpu, {10, 10, 270, 100});
        // Takes the first rounded stroke on the canvas, so the frame has to be drawn before any
        // other. It sticks out of the card: 3 units on the left, 10 - 3 = 7, and 4 units more in
        // height, 100 + 4.
        const DrawCall* outline = p.of(DrawOp::StrokeRoundRect).front();
        EXPECT_EQ(outline->rect.x, 7);
        EXPECT_EQ(outline->rect.h, 104);
        EXPECT_EQ(outline->colour, dragged ? kColours.accent : with_alpha(kColours.text, 95));
        EXPECT_EQ(outline->dash, dragged ? StrokeDash::Solid : StrokeDash::Dashed);
    }
}

// Covers the edges of the ring's range. Up to 0.005 the track stands alone; from just above that
// an arc is drawn, 0.006 * 360 = 2.16 degrees; close to one, as at 0.996, the arc gives way to a
// second full circle.
TEST(MonitorPanelTest, RingArcsByFraction) {
    struct Case {
        float fraction;
        int arcs;
        int circles;  // the track and a full ring
        float sweep;
    } cases[] = {{0.003f, 0, 1, 0}, {0.005f, 0, 1, 0}, {0.006f, 1, 1, 2.16f}, {0.6f, 1, 1, 216},
                 {0.996f, 0, 2, 0}, {1.0f, 0, 2, 0},   {0.0f, 0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        Painted p;
        // The bar beside the ring selects the layout with a list, which fixes the ring's centre at
        // (26, 52) in a card at the origin.
        p.paint(card(MonitorGroup::Cpu, {row("cpu_load", MetricStyle::Ring, c.fraction), row("cpu_temp", MetricStyle::Bar)}),
                {0, 0, 270, 90});
        const std::vector<const DrawCall*> arcs = p.of(DrawOp::Arc);
        ASSERT_EQ(static_cast<int>(arcs.size()), c.arcs);
        EXPECT_EQ(static_cast<int>(p.of(DrawOp::Ellipse).size()), c.circles);
        // The track comes first in the faint colour, so the arc or the full ring is painted over
        // it.
        EXPECT_EQ(p.of(DrawOp::Ellipse).front()->colour, kColours.faint);
        if (!arcs.empty()) {
            // Minus 90 degrees is twelve o'clock, where the arc begins; the positive sweep then
            // grows with the fraction.
            EXPECT_FLOAT_EQ(arcs[0]->start_degrees, -90);
            EXPECT_NEAR(arcs[0]->sweep_degrees, c.sweep, 1e-3);
            EXPECT_FLOAT_EQ(arcs[0]->radius, 22);
            EXPECT_FLOAT_EQ(arcs[0]->rect.x + arcs[0]->radius, 26);  // centre x + 26
            EXPECT_FLOAT_EQ(arcs[0]->rect.y + arcs[0]->radius, 52);
            EXPECT_FLOAT_EQ(arcs[0]->width, 4.5f);
        }
    }
}

TEST(MonitorPanelTest, CurvesStandOnTheSixtySlotRule) {
    // The scale is fixed at 100, so the samples 0, 10 and so on up to 90 end at 0.9 of the usable
    // height.
    MetricRow curve = row("cpu_load", MetricStyle::Curve);
    curve.scale_max = 100;
    for (int i = 0; i < 10; ++i) {
        curve.history.push_back(i * 10.0);
    }
    Painted p;
    p.paint(card(MonitorGroup::Cpu, {curve}), {20, 0, 236, 78});
    const std::vector<const DrawCall*> lines = p.of(DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<PointF>& pts = lines[0]->points;
    ASSERT_EQ(pts.size(), 10u);
    // The curve box is (x, top + 18, w, 36) with top = y + 20.
    EXPECT_FLOAT_EQ(pts.front().x, 20 + 50 * 236.0f / 59);
    EXPECT_FLOAT_EQ(pts.back().x, 20 + 236);
    // The line keeps 2 units away from the top and bottom of its box, leaving 32 of 36. Zero lies
    // at 38 + 34 = 72, and 90 of 100 lies 28.8 higher, at 43.2.
    EXPECT_FLOAT_EQ(pts.front().y, 38 + 36 - 2);
    EXPECT_FLOAT_EQ(pts.back().y, 38 + 36 - 2 - 0.9f * 32);
    // Alone, the series fills the area under it.
    const std::vector<const DrawCall*> areas = p.of(DrawOp::FillPolygon);
    ASSERT_EQ(areas.size(), 1u);
    // The ten points of the line and two more that close the shape along the bottom.
    EXPECT_EQ(areas[0]->points.size(), 12u);
    EXPECT_EQ(areas[0]->colour, with_alpha(kColours.accent, 38));
}

TEST(MonitorPanelTest, ANetworkHistoryOfZerosDrawsOnAScaleOfOne) {
    MetricRow speed = row("net_speed", MetricStyle::Curve);
    // With zeros alone the largest sample is zero, and dividing by it would give NaN positions.
    // The scale falls back to one, so all the points land on the base line, 22 + 38 - 2 = 58.
    speed.history.assign(60, 0.0);
    speed.history2.assign(60, 0.0);
    Painted p;
    p.paint(card(MonitorGroup::Net, {speed}), {0, 0, 270, 64});
    const std::vector<const DrawCall*> lines = p.of(DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 2u);  // uploads first, then downloads
    EXPECT_EQ(lines[0]->colour, with_alpha(kColours.accent, 120));
    EXPECT_EQ(lines[1]->colour, kColours.accent);
    for (const DrawCall* line : lines) {
        for (const PointF& pt : line->points) {
            // Checked as a fatal assertion first, so a NaN is reported as such and not as a wrong
            // height.
            ASSERT_TRUE(std::isfinite(pt.y));
            EXPECT_FLOAT_EQ(pt.y, 22 + 38 - 2);
        }
    }
    EXPECT_TRUE(p.of(DrawOp::FillPolygon).empty());  // two series: no area

    // A short history stays inside the curve box, its newest sample on the right edge.
    MetricRow young = row("net_speed", MetricStyle::Curve);
    // Thirteen samples fill slots 47 to 59, so the line begins at 500 + 47 * 270 / 59, about 715.
    // Placing them from slot 0 would leave the newest sample short of the right edge.
    young.history.assign(13, 0.0);
    young.history2.assign(13, 0.0);
    Painted q;
    q.paint(card(MonitorGroup::Net, {young}), {500, 0, 270, 64});
    for (const DrawCall* line : q.of(DrawOp::Polyline)) {
        ASSERT_EQ(line->points.size(), 2u);  // a level run keeps its ends only
        EXPECT_FLOAT_EQ(line->points.front().x, 500 + 47 * 270.0f / 59);
        EXPECT_FLOAT_EQ(line->points.back().x, 500 + 270);
    }
}

// The choice decides about the prefix, the snapshot about the name. "auto" in any of the tried
// spellings, or blanks, gives the prefix; a choice such as "Wi-Fi" drops it but still shows the
// adapter that the snapshot reports, Ethernet.
TEST(MonitorPanelTest, TheAdapterChipNamesTheAutomaticChoice) {
    struct Case {
        const char* choice;
        bool english;
        const char* label;
    } cases[] = {
        {"auto", false, "智能 · Ethernet ▾"}, {"AUTO", false, "智能 · Ethernet ▾"}, {"  ", true, "Auto · Ethernet ▾"},
        {"Wi-Fi", false, "Ethernet ▾"},      {"all", true, "Ethernet ▾"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        // Has to exist before the card is painted, because the label's words are chosen during
        // painting. It ends with the loop pass, so the nameless case below is back in Chinese.
        const kx::testing::UiLanguageScope language(c.english);
        Painted p;
        p.adapter = c.choice;
        p.paint(card(MonitorGroup::Net, {row("net_speed", MetricStyle::Curve)}), {0, 0, 270, 64});
        const DrawCall* chip = p.text(c.label);
        ASSERT_NE(chip, nullptr);
        ASSERT_EQ(p.hits.adapter_labels.size(), 1u);
        EXPECT_FLOAT_EQ(p.hits.adapter_labels[0].x, 36);  // left-aligned after the title
    }
    Painted nameless;
    // Without a reported name the chip falls back to a general word for a network adapter and
    // keeps the automatic prefix.
    nameless.snapshot.net_label.clear();
    nameless.paint(card(MonitorGroup::Net, {row("net_speed", MetricStyle::Curve)}), {0, 0, 270, 64});
    EXPECT_NE(nameless.text("智能 · 网卡 ▾"), nullptr);
}

TEST(MonitorPanelTest, ClockTextsBesideTheTimeOrOverTheFullWidth) {
    const MonitorSnapshot s = desktop_snapshot();
    MetricRow date = row("clock_date", MetricStyle::Text);
    date.text = "12月19日 星期六";
    MetricRow lunar = row("clock_lunar", MetricStyle::Text);
    lunar.text = "冬月十一";

    Painted with_time;
    with_time.paint(card(MonitorGroup::Clock, {row("clock_time", MetricStyle::Text), date, lunar}), {10, 10, 270, 54});
    // The time is drawn from the snapshot and not from the row's text, which is "clock_time text"
    // here. Hours and minutes are one text and the seconds another, so a new second can change the
    // small part alone.
    ASSERT_NE(with_time.text("14:30"), nullptr);
    EXPECT_NE(with_time.text(":05"), nullptr);
    const DrawCall* d = with_time.text("12月19日 星期六");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->style.align, TextAlign::Trailing);
    // Beside the time the date starts 126 units into the card, 10 + 126, and is aligned to the
    // right edge. With a lunar row it sits 4 units below the card's top and the lunar text 26
    // below, so the two lines share the height.
    EXPECT_FLOAT_EQ(d->rect.x, 136);
    EXPECT_FLOAT_EQ(d->rect.y, 14);  // a lunar row follows
    EXPECT_FLOAT_EQ(with_time.text("冬月十一")->rect.y, 36);

    Painted date_only;
    // Without a time row there is nothing to make room for: the date takes the full 270 units from
    // the left edge, and with no lunar row it sits 10 units down instead of 4.
    date_only.paint(card(MonitorGroup::Clock, {date}), {10, 10, 270, 44});
    const DrawCall* alone = date_only.text("12月19日 星期六");
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->style.align, TextAlign::Leading);
    EXPECT_FLOAT_EQ(alone->rect.x, 10);
    EXPECT_FLOAT_EQ(alone->rect.w, 270);
    EXPECT_FLOAT_EQ(alone->rect.y, 20);
    EXPECT_EQ(date_only.text("14:30"), nullptr);
}

TEST(MonitorPanelTest, BarAndTextRows) {
    MetricRow bar = row("cpu_temp", MetricStyle::Bar, 0.5f);
    // Level 2 is the critical one and replaces the accent in the bar's fill.
    bar.level = 2;
    MetricRow faint_bar = row("cpu_clock", MetricStyle::Bar, 0.01f);
    MetricRow adapter = row("net_adapter", MetricStyle::Text);
    adapter.text = "Ethernet";
    Painted p;
    p.paint(card(MonitorGroup::Cpu, {row("cpu_load", MetricStyle::Ring), bar, faint_bar, adapter}), {0, 0, 270, 90});
    // Tracks at x + 62 + label width; the critical fill in red, none for a fraction of 0.01.
    std::vector<const DrawCall*> fills;
    for (const DrawCall* f : p.of(DrawOp::FillRoundRect)) {
        if (f->colour == kMonitorCritical || f->colour == kColours.accent) {
            fills.push_back(f);
        }
    }
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0]->colour, kMonitorCritical);
    EXPECT_FLOAT_EQ(fills[0]->rect.y, 20 + 5);
    const DrawCall* value = p.text("cpu_temp text");
    ASSERT_NE(value, nullptr);
    // The list starts at x 62 and is 270 - 62 = 208 wide; the value takes the last 72 units of it,
    // so its box begins at 198.
    EXPECT_FLOAT_EQ(value->rect.x, 62 + 208 - 72);
    EXPECT_EQ(value->style.align, TextAlign::Trailing);
    // As a list row the adapter shows the row's own text with the arrow and no automatic prefix,
    // although the choice is "auto" here too. Its hit area covers the whole width of the list.
    EXPECT_NE(p.text("Ethernet ▾"), nullptr);
    ASSERT_EQ(p.hits.adapter_labels.size(), 1u);
    EXPECT_FLOAT_EQ(p.hits.adapter_labels[0].y, 20 + 2 * 17);  // the third row of the list
    EXPECT_FLOAT_EQ(p.hits.adapter_labels[0].w, 208);
}

// --- ordering ---------------------------------------------------------------------------

MonitorGroupCell cell(MonitorGroup group, float y, std::uint8_t column = 0) {
    // Ordering looks at the top edge and the column, so the left edge and the size are fixed.
    return {.column = column, .group = group, .rect = {0, y, 270, 50}};
}

std::vector<MonitorGroup> groups_of(const std::vector<MonitorGroupCell>& cells) {
    std::vector<MonitorGroup> out;
    for (const MonitorGroupCell& c : cells) {
        out.push_back(c.group);
    }
    return out;
}

// Cards are filtered by column and then sorted by their tops. Cpu and Gpu share the top 100 and
// stay in the order they came in, which an unstable sort would not promise.
TEST(MonitorCardOrderTest, ByTopEdgeStableWithNanKeepingItsPlace) {
    const float nan = std::nanf("");
    const std::vector<MonitorGroupCell> cells = {
        cell(MonitorGroup::Disk, 300), cell(MonitorGroup::Cpu, 100), cell(MonitorGroup::Gpu, 100),
        cell(MonitorGroup::Net, 50, 1), cell(MonitorGroup::Clock, 0),
    };
    EXPECT_EQ(groups_of(order_column_cells(cells, 0)),
              (std::vector<MonitorGroup>{MonitorGroup::Clock, MonitorGroup::Cpu, MonitorGroup::Gpu, MonitorGroup::Disk}));
    EXPECT_EQ(groups_of(order_column_cells(cells, 1)), (std::vector<MonitorGroup>{MonitorGroup::Net}));

    // NaN compares false with any number, so it counts neither as above nor as below its
    // neighbours. The card must stay second instead of being moved or upsetting the order of the
    // others.
    const std::vector<MonitorGroupCell> with_nan = {cell(MonitorGroup::Clock, 10), cell(MonitorGroup::Cpu, nan),
                                                    cell(MonitorGroup::Gpu, 20)};
    EXPECT_EQ(groups_of(order_column_cells(with_nan, 0)),
              (std::vector<MonitorGroup>{MonitorGroup::Clock, MonitorGroup::Cpu, MonitorGroup::Gpu}));

    // 25 cards order as 5 do: by top edge, equal edges in painting order.
    std::vector<MonitorGroupCell> many;
    for (int i = 0; i < 25; ++i) {
        // The integer division gives pairs of cards one top, in falling order: i = 0 gives 120, i
        // = 1 and 2 give 110, and i = 23 and 24 give 0. The input is thus reversed and full of
        // ties, and the two cards of a tie belong to different groups, so a swap between them
        // shows.
        many.push_back(cell(static_cast<MonitorGroup>(i % 7), static_cast<float>((24 - i) / 2 * 10)));
    }
    const std::vector<MonitorGroupCell> ordered = order_column_cells(many, 0);
    ASSERT_EQ(ordered.size(), 25u);
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        EXPECT_LE(ordered[i - 1].rect.y, ordered[i].rect.y);
    }
    std::vector<MonitorGroupCell> expected = many;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const MonitorGroupCell& a, const MonitorGroupCell& b) { return a.rect.y < b.rect.y; });
    EXPECT_EQ(groups_of(ordered), groups_of(expected));
}

// Stands in for the overlay around a button press: a shared configuration, a save callback that
// keeps a copy of each saved order, and cells as if the cards had just been painted. The press
// reads the cells for the neighbours and changes the order in the configuration.
class MoveButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.config = config::make_shared_config(config::AppConfig{});
        state_.services.save_config = [this](const config::AppConfig& c) -> std::expected<void, std::string> {
            saved_.push_back(c.monitor.group_order);
            return {};
        };
        // Painted in the default order, top to bottom.
        float y = 15;
        // All the cards go into column 0 with tops 15, 75, 135 and so on, so the order on screen
        // first agrees with the order in the configuration. A test that wants them to differ moves
        // a cell afterwards.
        for (const MonitorGroup g : config::kMonitorGroups) {
            state_.monitor_panel.cells.push_back(cell(g, y));
            y += 60;
        }
    }
    std::vector<std::string> order() {
        // The configuration is shared, so it is read under its mutex, and the list is returned as
        // a copy that outlives the lock.
        std::lock_guard lock(state_.config->mutex);
        return state_.config->config.monitor.group_order;
    }

    overlay::OverlayState state_;
    std::vector<std::vector<std::string>> saved_;
};

TEST_F(MoveButtonTest, UpOnTheSecondCardSwapsItWithTheFirstAndSavesOnce) {
    ASSERT_TRUE(press_monitor_move_button(state_, "up_cpu"));
    const std::vector<std::string> expected = {"cpu", "clock", "gpu", "memory", "net", "disk", "system"};
    EXPECT_EQ(order(), expected);
    ASSERT_EQ(saved_.size(), 1u);
    // The saved order equals the new one, so the configuration must be changed before the save
    // callback runs.
    EXPECT_EQ(saved_[0], expected);
}

TEST_F(MoveButtonTest, NoNeighbourOrNoSuchZoneChangesNothing) {
    const std::vector<std::string> before = order();
    // The first card has nothing above it and the last nothing below. The rest fail on the name:
    // swap is not a move within the column, ids are case-sensitive, and an empty id or an unknown
    // direction matches no card. All return false without saving.
    for (const char* zone : {"up_clock", "dn_system", "swap_cpu", "up_CPU", "up_", "left_cpu"}) {
        SCOPED_TRACE(zone);
        EXPECT_FALSE(press_monitor_move_button(state_, zone));
    }
    EXPECT_EQ(order(), before);
    EXPECT_TRUE(saved_.empty());
}

TEST_F(MoveButtonTest, DownFollowsTheOnScreenOrderNotTheListOrder) {
    // The screen now reads clock, cpu, memory, net, disk, system, gpu, while the configured list
    // still has gpu third.
    state_.monitor_panel.cells[2].rect.y = 1000;  // gpu painted last
    // On screen memory follows cpu; in the list gpu does.
    ASSERT_TRUE(press_monitor_move_button(state_, "dn_cpu"));
    // The two neighbours on screen, cpu and memory, trade their places in the list, positions 1
    // and 3. Gpu between them keeps position 2; the list is not rewritten to the order on screen.
    EXPECT_EQ(order(), (std::vector<std::string>{"clock", "memory", "gpu", "cpu", "net", "disk", "system"}));
}

// ---- Repaint on new readings ----

// The panel's cards painted for `snapshot` as the overlay paints them outside edit mode.
struct PanelPaint {
    RecordingCanvas canvas;
    MonitorPanelHits hits;
};
PanelPaint paint_panel(const config::MonitorCfg& cfg, const MonitorSnapshot& snapshot) {
    PanelPaint p;
    // The panel's rectangle is filled in here from the computed size, since the cards are painted
    // directly. Taking 30 off the width leaves the margin of 15 on both sides that the origin
    // begins with.
    const overlay::PanelSize size = monitor_panel_size(cfg, snapshot, false);
    p.hits.panel = {0, 0, size.width, size.height};
    const MonitorPaintInputs inputs{.snapshot = snapshot, .net_adapter = "auto", .colours = kColours, .s = 1};
    (void)paint_monitor_columns(p.canvas, cfg, inputs, {15, 15}, size.width - 30, p.hits);
    return p;
}

bool same_call(const DrawCall& a, const DrawCall& b) {
    const auto same_point = [](PointF p, PointF q) { return p.x == q.x && p.y == q.y; };
    // Exact float comparison works because both paintings run the same arithmetic, so unchanged
    // readings give identical values. The point counts are compared before std::equal, which would
    // otherwise read past the end of a shorter second list.
    return a.op == b.op && a.rect.x == b.rect.x && a.rect.y == b.rect.y && a.rect.w == b.rect.w &&
           a.rect.h == b.rect.h && a.colour == b.colour && a.text == b.text && a.points.size() == b.points.size() &&
           std::equal(a.points.begin(), a.points.end(), b.points.begin(), same_point);
}

// Touching edges count as inside.
bool inside(RectF inner, RectF outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

// The rectangle must fit into a single region; one that is covered by two regions together does
// not count. With no regions the answer is false.
bool inside_any(RectF inner, const std::vector<RectF>& regions) {
    return std::any_of(regions.begin(), regions.end(), [&](RectF r) { return inside(inner, r); });
}

// Fault: every second's readings redrew the whole overlay, whatever they changed.
TEST(MonitorRepaintTest, OnlyCardsThatShowSomethingNewAreRepainted) {
    const config::MonitorCfg cfg = two_columns_all_left();
    const MonitorSnapshot before = desktop_snapshot();
    using Kind = MonitorRepaint::Kind;
    // An empty group list means that the test does not tie the regions to one card. The new load
    // also appends to all the history series, which can move curves in other cards as well.
    struct Case {
        const char* name;
        std::function<void(MonitorSnapshot&)> change;
        Kind kind;
        std::vector<MonitorGroup> groups;  // the one card whose cell holds the regions
    };
    // A changed snapshot is not yet a reason to paint: the extra received byte is not shown, so
    // nothing is repainted. Losing the graphics card removes a whole card, which moves what
    // follows it, so regions no longer help.
    const std::vector<Case> cases = {
        {"nothing new", [](MonitorSnapshot&) {}, Kind::None, {}},
        {"a reading nobody shows", [](MonitorSnapshot& s) { s.net_rx_bytes += 1; }, Kind::None, {}},
        {"the next second", [](MonitorSnapshot& s) { s.sample_time.utc += std::chrono::seconds(1); }, Kind::Region,
         {MonitorGroup::Clock}},
        {"a new processor load",
         [](MonitorSnapshot& s) {
             s.cpu_load = 91;
             for (monitor::HistorySeries& series : s.history) {
                 series.push_back(3);
             }
         },
         Kind::Region, {}},
        {"another adapter name", [](MonitorSnapshot& s) { s.net_label = "Wi-Fi"; }, Kind::Region, {MonitorGroup::Net}},
        {"the graphics card gone", [](MonitorSnapshot& s) { s.gpu_ok = false; }, Kind::Full, {}},
    };
    const PanelPaint old_paint = paint_panel(cfg, before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorSnapshot after = before;
        c.change(after);
        // Works from the hit areas of the last painting, because these say where the cards now on
        // screen are.
        const MonitorRepaint repaint = monitor_repaint(cfg, before, after, old_paint.hits);
        ASSERT_EQ(repaint.kind, c.kind);
        // After a full repaint the two paintings may have different numbers of calls, so they
        // cannot be compared pair by pair.
        if (c.kind == Kind::Full) {
            continue;
        }
        // A single card's news is repainted within that card (and the few units its halo spills).
        for (const MonitorGroup group : c.groups) {
            const auto cell = std::find_if(old_paint.hits.cells.begin(), old_paint.hits.cells.end(),
                                           [&](const MonitorGroupCell& x) { return x.group == group; });
            ASSERT_NE(cell, old_paint.hits.cells.end());
            const RectF spill{cell->rect.x - 5, cell->rect.y - 5, cell->rect.w + 10, cell->rect.h + 10};
            for (const RectF& region : repaint.regions) {
                EXPECT_TRUE(inside(region, spill));
            }
        }
        // What the new readings paint differs from the old paint only inside the region.
        const PanelPaint new_paint = paint_panel(cfg, after);
        // The calls are paired by index, so an added or missing call would shift the pairs and
        // make the comparison below meaningless.
        ASSERT_EQ(new_paint.canvas.calls().size(), old_paint.canvas.calls().size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < new_paint.canvas.calls().size(); ++i) {
            const DrawCall& was = old_paint.canvas.calls()[i];
            const DrawCall& now = new_paint.canvas.calls()[i];
            if (same_call(was, now)) {
                continue;
            }
            ++changed;
            if (c.kind == Kind::Region && was.op != DrawOp::PushClip && was.op != DrawOp::PopClip) {
                // An old drawing outside the regions would stay on screen after its value has
                // changed. Clips draw nothing and are left out, and a rectangle of zero width has
                // no area to test.
                EXPECT_TRUE(inside_any(was.rect, repaint.regions) || was.rect.w == 0) << was.text;
            }
        }
        // Holds in both directions: "none" must mean that no call changed, and a region must come
        // with at least one real change, so repainting without need fails as well.
        EXPECT_EQ(changed == 0, c.kind == Kind::None);
        // One card's news repaints a small part of the panel.
        if (c.groups.size() == 1) {
            // Overlapping regions are counted twice, so the sum can only overstate the area, and
            // the limit of a quarter of the panel still holds for the real one.
            float area = 0;
            for (const RectF& r : repaint.regions) {
                area += r.w * r.h;
            }
            EXPECT_LT(area, old_paint.hits.panel.w * old_paint.hits.panel.h / 4);
        }
    }
}

TEST(MonitorRepaintTest, AWholeFrameWhileCustomisingOrBeforeTheFirstPaintAndNothingWhenOff) {
    config::MonitorCfg cfg = two_columns_all_left();
    const MonitorSnapshot before = desktop_snapshot();
    MonitorSnapshot after = before;
    after.sample_time.utc += std::chrono::seconds(1);
    PanelPaint painted = paint_panel(cfg, before);
    // Empty hits mean that nothing has been painted yet, so there is no earlier picture to patch.
    EXPECT_EQ(monitor_repaint(cfg, before, after, MonitorPanelHits{}).kind, MonitorRepaint::Kind::Full);
    painted.hits.layout_edit = true;
    EXPECT_EQ(monitor_repaint(cfg, before, after, painted.hits).kind, MonitorRepaint::Kind::Full);
    painted.hits.layout_edit = false;
    // The next second repaints the seconds and nothing else of the clock card.
    const MonitorRepaint second = monitor_repaint(cfg, before, after, painted.hits);
    ASSERT_EQ(second.kind, MonitorRepaint::Kind::Region);
    ASSERT_EQ(second.regions.size(), 1U);
    // The limit is 1800 square units. Even the lower clock card, 270 by 44, has 11880, so
    // repainting the whole card would fail here.
    EXPECT_LT(second.regions[0].w * second.regions[0].h, 60 * 30);
    // A disabled panel asks for no repaint, even with changed readings and the hit areas of an
    // earlier painting still in place.
    cfg.enabled = false;
    EXPECT_EQ(monitor_repaint(cfg, before, after, painted.hits).kind, MonitorRepaint::Kind::None);
}

}  // namespace
}  // namespace kx::ui::overlay_widgets
