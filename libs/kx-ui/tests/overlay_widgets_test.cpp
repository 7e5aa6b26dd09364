/*
 * Exercises the overlay widgets by running layout and paint code against a canvas that records
 * draw calls, then comparing the recorded rectangles, colours and order with expected numbers.
 * Most tests are tables of rows run through one loop, with a trace label naming the row that
 * failed. The box tests share a fixture whose paint step clears the canvas but keeps the runtime
 * state, so scroll, hover and hit zones carry over from one paint to the next. The icon tests
 * replace the image sources with a fake that logs requests, and they empty the global icon cache
 * around their work.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/native/icon_pixels.h"
#include "kx/core/palette.h"
#include "kx/ui/overlay_widgets/box_painter.h"
#include "kx/ui/overlay_widgets/icon_loader.h"
#include "kx/ui/overlay_widgets/widget_primitives.h"
#include "kx/ui/recording_canvas.h"

#include <gtest/gtest.h>

namespace kx::ui::overlay_widgets {
namespace {

using overlay::HeaderButtonKind;

// Gives the tests one fixed theme, so expected colours can be derived from palette fields rather
// than written out as literals.
palette::ThemePalette light() {
    return palette::resolve_theme_palette("light", palette::AppMode::Light);
}

// Filters the recording by operation and keeps drawing order, which is why callers may use indices
// or back() to mean "drawn first" or "drawn last". The calls are copied, so the result stays valid
// after the canvas is cleared or painted again.
std::vector<DrawCall> calls_of(const RecordingCanvas& canvas, DrawOp op) {
    std::vector<DrawCall> out;
    std::copy_if(canvas.calls().begin(), canvas.calls().end(), std::back_inserter(out),
                 [op](const DrawCall& call) { return call.op == op; });
    return out;
}

// ---- placement ----

TEST(WidgetOriginTest, CornersUseMarginsAndFreeUsesRatios) {
    // The work area is 40 shorter than the 1080 surface passed below. Corner anchors measure from
    // the work area and the ratio rows from the full surface, so the two heights show which one
    // was used: "bl" gives 1040 - 100 - 10 = 930, while a ratio of 0.5 gives 540.
    const WorkRect work{0, 0, 1920, 1040};
    struct Case {
        const char* anchor;
        double mx, my, xr, yr;
        float w, h;
        PointF want;
    };
    // For "tr" the left edge is 1920 - 340 - 14 = 1566; negative margins count as 0, giving 1580.
    // Anchor names are matched by case, so "TR" falls through to the ratios: 0.1 * 1920 = 192 and
    // 0.1 * 1080 = 108. In the row with 0.99 the raw top of 1069.2 is pulled back to 1080 - 100 =
    // 980, and a widget larger than the surface ends at 0, not at a negative origin.
    const Case cases[] = {
        {"tr", 14, 14, 0, 0, 340, 250, {1566, 14}},
        {"tr", -5, -1, 0, 0, 340, 250, {1580, 0}},
        {"tl", 20, 30, 0, 0, 100, 100, {20, 30}},
        {"bl", 10, 10, 0, 0, 100, 100, {10, 930}},
        {"br", 10, 10, 0, 0, 100, 100, {1810, 930}},
        {"xy", 14, 14, 0.78, 0.5, 10, 10, {1497.6f, 540}},
        {"free", 14, 14, 0.78, 0.5, 10, 10, {1497.6f, 540}},
        {"TR", 14, 14, 0.1, 0.1, 10, 10, {192, 108}},
        {"free", 0, 0, 0.78, 0.99, 400, 100, {1497.6f, 980}},  // kept on the surface
        {"free", 0, 0, 0.5, 0.5, 2000, 1200, {0, 0}},         // larger than the surface
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor);
        const PointF got = anchored_widget_origin(c.anchor, c.mx, c.my, c.xr, c.yr, c.w, c.h, 1920, 1080, work);
        EXPECT_FLOAT_EQ(got.x, c.want.x);
        EXPECT_FLOAT_EQ(got.y, c.want.y);
    }
}

TEST(WidgetSnapTest, NearestCornerWithinReachElseFree) {
    // Snapping measures gaps to this work area, so a bottom gap is taken from 1040.
    const WorkRect work{0, 0, 1920, 1040};
    struct Case {
        const char* label;
        RectF widget;
        SnapResult want;
    };
    // The nearer side wins on each axis, and one gap within reach is enough: in the first row the
    // right gap is 1920 - 1820 = 100, so the top gap of 300 is accepted too. In the second row the
    // centre lies at x = 1970, past the right edge, which rules out snapping. In the rounded row
    // the bottom gap is 1040 - 1019.6 = 20.4, stored as 20.
    const Case cases[] = {
        {"right 100, top 300, bottom 500", {1480, 300, 340, 240}, {"tr", 100, 300}},
        {"centre outside", {1800, 300, 340, 240}, {"free", 0, 0}},
        {"every gap above 120", {500, 300, 200, 200}, {"free", 0, 0}},
        {"equal sides go left and top", {100, 100, 1720, 840}, {"tl", 100, 100}},
        {"bottom left, rounded", {10.4f, 900, 200, 119.6f}, {"bl", 10, 20}},
        {"bottom right flush", {1720, 840, 200, 200}, {"br", 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(widget_snap_anchor(c.widget, work), c.want);
    }
}

// Every part of the key matters: a cached width must never answer for another size or width.
TEST(MeasureTextCachedTest, AnswersAsMeasureTextForEachKey) {
    struct Case {
        const char* text;
        float size;
        FontWeight weight;
        float max_width;
    };
    // The second to fifth rows differ from the first in exactly one part: size, weight, maximum
    // width, then text. Leaving a part out of the cache key would make two of these rows share an
    // entry. The empty string checks that the cached path agrees with the plain one there as well.
    const Case cases[] = {
        {"Documents", 12, FontWeight::Normal, 200}, {"Documents", 14, FontWeight::Normal, 200},
        {"Documents", 12, FontWeight::Bold, 200},   {"Documents", 12, FontWeight::Normal, 30},
        {"Docs", 12, FontWeight::Normal, 200},      {"", 12, FontWeight::Normal, 200},
    };
    // Two rounds are needed because the first may only fill the cache; the second asks for the
    // same keys again, after the other rows have been stored, and must still get its own answer.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.size) + " " + std::to_string(c.max_width));
            const TextSize want = measure_text(c.text, c.size, c.weight, c.max_width);
            const TextSize got = measure_text_cached(c.text, c.size, c.weight, c.max_width);
            EXPECT_FLOAT_EQ(got.width, want.width);
            EXPECT_FLOAT_EQ(got.height, want.height);
        }
    }
}

TEST(DatePanelSizeTest, FollowsModeScaleAndWeather) {
    struct Case {
        const char* mode;
        double scale;
        bool weather_on;
        bool show_weather;
        WidgetSize want;
    };
    // The scale is held between 0.8 and 2.4 and multiplies both sides. A scale of 3.0 gives 340 *
    // 2.4 = 816 and 252 * 2.4 = 604.8; a scale of 0.5 gives 340 * 0.8 = 272 and 132 * 0.8 = 105.6.
    // An unknown mode is not an error: it gets a height of its own, 250.
    const Case cases[] = {
        {"week", 1.0, true, true, {340, 252}},
        {"day", 1.0, true, false, {340, 132}},
        {"month", 1.0, false, true, {340, 244}},
        {"other", 1.0, true, true, {340, 250}},
        {"week", 3.0, true, true, {816, 604.8f}},
        {"day", 0.5, false, false, {272, 105.6f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.scale);
        // Fresh configs are built for each row, so fields the row does not set keep their defaults
        // and nothing leaks from the row before.
        config::DatetimeCfg datetime;
        datetime.mode = c.mode;
        datetime.scale = c.scale;
        datetime.show_weather = c.show_weather;
        config::WeatherCfg weather;
        weather.enabled = c.weather_on;
        const WidgetSize got = date_panel_size(datetime, weather);
        EXPECT_NEAR(got.width, c.want.width, 1e-3);
        EXPECT_NEAR(got.height, c.want.height, 1e-3);
    }
}

// ---- panel background and shadowed text ----

TEST(PanelBackgroundTest, OpacitySetsFillAlphaHighlightAndOutline) {
    const palette::ThemePalette pal = light();
    struct Case {
        int opacity;
        std::uint32_t fill_alpha;
        bool highlight;
    };
    // Fill alpha is the clamped opacity times 2.45, rounded, and at least 1: 14 gives 34.3 and so
    // 34, 15 gives 36.75 and so 37, 100 gives 245. At opacity 0 the fill is therefore still drawn,
    // with alpha 1. The pair 14 and 15 pins the point where the inner highlight starts.
    const Case cases[] = {{0, 1, false}, {-20, 1, false}, {14, 34, false}, {15, 37, true},
                          {100, 245, true}, {150, 245, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        RecordingCanvas canvas;
        paint_panel_background(canvas, {10, 20, 200, 100}, 8, c.opacity, pal, false);
        const auto& calls = canvas.calls();
        // The optional highlight sits between fill and outline, so the outline is read with back()
        // and the highlight with index 1. The count is asserted first because the indexing below
        // relies on it.
        ASSERT_EQ(calls.size(), c.highlight ? 3u : 2u);
        EXPECT_EQ(calls[0].op, DrawOp::FillRoundRect);
        EXPECT_EQ(calls[0].colour, with_alpha(pal.panel, c.fill_alpha));
        const DrawCall& outline = calls.back();
        // The outline is 1 wide and inset by half of that on each side, so its outer edge meets
        // the panel: x is 10 + 0.5 and the width is 200 - 1 = 199.
        EXPECT_EQ(outline.rect.x, 10.5f);
        EXPECT_EQ(outline.rect.w, 199.0f);
        EXPECT_EQ(outline.width, 1.0f);
        // The border blends from its translucent colour to its solid one as opacity rises. The
        // clamp mirrors the painter, so 150 expects the same colour as 100 and -20 the same as 0.
        const double t = std::clamp(c.opacity, 0, 100) / 100.0;
        const Color want = c.opacity > 0 ? palette::lerp_color(pal.border_translucent, pal.border, t)
                                         : pal.border_translucent;
        EXPECT_EQ(outline.colour, want);
        if (c.highlight) {
            EXPECT_EQ(calls[1].colour, 0x78FFFFFFu);
            // The highlight runs one unit inside the panel, so its corner radius shrinks by one as
            // well, from 8 to 7, and the two curves stay parallel.
            EXPECT_EQ(calls[1].rect.x, 11.0f);
            EXPECT_EQ(calls[1].radius, 7.0f);
        }
    }
}

TEST(PanelBackgroundTest, SelectedPanelGetsTheAccentOutlineAndDarkHighlight) {
    const palette::ThemePalette dark = palette::resolve_theme_palette("dark", palette::AppMode::Dark);
    RecordingCanvas canvas;
    // A 1 by 1 panel is the smallest useful input: insetting the highlight by one on both sides
    // would give a width of -1. Opacity 50 is above the highlight threshold, so the three calls
    // are fill, highlight and outline.
    paint_panel_background(canvas, {0, 0, 1, 1}, 0, 50, dark, true);
    ASSERT_EQ(canvas.calls().size(), 3u);
    EXPECT_EQ(canvas.calls()[1].colour, 0x1CFFFFFFu);
    EXPECT_EQ(canvas.calls()[1].rect.w, 1.0f);  // never below 1
    EXPECT_EQ(canvas.calls()[2].colour, dark.accent);
    EXPECT_EQ(canvas.calls()[2].width, 2.0f);
}

TEST(TextShadowTest, HaloOnlyFromAlphaNine) {
    struct Case {
        Color shadow;
        std::size_t calls;
        std::uint32_t shadow_alpha;
    };
    // The halo's alpha is the shadow's alpha times 0.72, rounded: 9 gives 6.48 and so 6, 128 gives
    // 92.16 and so 92, 255 gives 183.6 and so 184. A shadow alpha of 8 or less drops the halo call
    // entirely; 0 in that row is a filler that is never compared.
    const Case cases[] = {{0x08000000, 1, 0}, {0x09000000, 2, 6}, {0xFF000000, 2, 184}, {0x80102030, 2, 92}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shadow);
        RecordingCanvas canvas;
        const TextStyle style{.size = 13, .weight = FontWeight::Semibold, .vcentre = true};
        draw_text_shadowed(canvas, "hello", {10, 20, 100, 28}, style, 0xFF112233, c.shadow);
        ASSERT_EQ(canvas.calls().size(), c.calls);
        // The real text comes last so that it covers the halo. Tests further down depend on this
        // order when they search recorded texts from the back to find the label instead of its
        // halo.
        const DrawCall& last = canvas.calls().back();
        EXPECT_EQ(last.colour, 0xFF112233u);
        EXPECT_EQ(last.rect.x, 10.0f);
        if (c.calls == 2) {
            const DrawCall& halo = canvas.calls()[0];
            EXPECT_EQ(halo.colour, with_alpha(c.shadow, c.shadow_alpha));
            // The halo is the same string in the same style, moved right by 0.5 and down by 0.85;
            // the box keeps its width, so alignment and eliding work out the same for both.
            EXPECT_FLOAT_EQ(halo.rect.x, 10.5f);
            EXPECT_FLOAT_EQ(halo.rect.y, 20.85f);
            EXPECT_EQ(halo.rect.w, 100.0f);
            EXPECT_EQ(halo.text, "hello");
            EXPECT_EQ(halo.style.weight, FontWeight::Semibold);
        }
    }
}

// ---- header buttons ----

struct ButtonFixture {
    // The context built below holds pointers to these members, so it may be used only while the
    // fixture lives. Changing the box between draws is seen by the next draw, and zones pile up
    // over several draws because nothing here clears them.
    RecordingCanvas canvas;
    palette::ThemePalette pal = light();
    config::BoxSpec box;
    std::vector<overlay::HeaderButton> zones;
    // Only the hovered kind varies. The fixed top of 50 and size of 22 are the base of the
    // coordinates expected in the tests, and the two text colours are opaque so that a changed
    // alpha in a glyph colour must come from the button code.
    HeaderButtonContext context(HeaderButtonKind hovered) {
        return {.canvas = &canvas,
                .top = 50,
                .size = 22,
                .hovered = hovered,
                .palette = &pal,
                .text = 0xFF101010,
                .secondary = 0xFF808080,
                .box = &box,
                .zones = &zones};
    }
};

TEST(HeaderButtonTest, StateChoosesFillAndGlyphColour) {
    struct Case {
        const char* label;
        bool active, disabled, hovered;
        std::optional<Color> fill;
        Color glyph;
    };
    const palette::ThemePalette pal = light();
    // Disabled outranks the other states for the glyph, which takes the secondary colour at alpha
    // 0x55, and it also suppresses the hover fill. An active button keeps its accent background
    // while disabled, but at 0x30, not the hovered 0x4C. Without active or hover there is no fill
    // at all.
    const Case cases[] = {
        {"active hovered", true, false, true, with_alpha(pal.accent, 0x4C), pal.accent_strong},
        {"active", true, false, false, with_alpha(pal.accent, 0x30), pal.accent_strong},
        {"active disabled hovered", true, true, true, with_alpha(pal.accent, 0x30), 0x55808080},
        {"disabled hovered", false, true, true, std::nullopt, 0x55808080},
        {"hovered", false, false, true, with_alpha(pal.hover, 0x96), 0xFF101010},
        {"plain", false, false, false, std::nullopt, 0xD2101010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ButtonFixture f;
        // Passed by reference as the left edge of the button and moved left by the draw, so
        // successive buttons run from right to left. The step is the size plus a gap of 3: 300 -
        // (22 + 3) = 275.
        float x = 300;
        const HeaderButtonKind kind = HeaderButtonKind::NextWallpaper;
        // Hover is a match between the context's kind and the button's own. The rows without hover
        // name a different button, Lock, to prove that hovering a neighbour does not light this
        // one.
        const float advance =
            draw_header_button(f.context(c.hovered ? kind : HeaderButtonKind::Lock), x, kind,
                               c.active ? ButtonState::Active : ButtonState::Normal,
                               c.disabled ? ButtonAvailability::Disabled : ButtonAvailability::Enabled);
        EXPECT_EQ(advance, 25.0f);
        EXPECT_EQ(x, 275.0f);
        const auto& calls = f.canvas.calls();
        ASSERT_EQ(calls.size(), c.fill ? 2u : 1u);
        if (c.fill) {
            EXPECT_EQ(calls[0].op, DrawOp::FillRoundRect);
            EXPECT_EQ(calls[0].colour, *c.fill);
            // The corner radius is a quarter of the size, 22 / 4 = 5.5, and the button starts 2
            // below the header's top, 50 + 2 = 52. The same offset puts the glyph's centre at 52 +
            // 11 = 63.
            EXPECT_EQ(calls[0].radius, 5.5f);
            EXPECT_EQ(calls[0].rect.y, 52.0f);
        }
        const DrawCall& glyph = calls.back();
        EXPECT_EQ(glyph.op, DrawOp::Polyline);
        EXPECT_EQ(glyph.colour, c.glyph);
        EXPECT_EQ(glyph.width, 1.65f);
        // A right chevron around the centre (311, 63).
        ASSERT_EQ(glyph.points.size(), 3u);
        EXPECT_FLOAT_EQ(glyph.points[1].x, 313.4f);
        EXPECT_FLOAT_EQ(glyph.points[1].y, 63.0f);
        // The hit zone is recorded for disabled buttons too, carrying the flag, so a caller can
        // tell a press on a disabled button from a press on empty header.
        ASSERT_EQ(f.zones.size(), 1u);
        EXPECT_EQ(f.zones[0].kind, kind);
        EXPECT_EQ(f.zones[0].disabled, c.disabled);
        EXPECT_EQ(f.zones[0].rect.x, 300.0f);
        EXPECT_EQ(f.zones[0].rect.w, 22.0f);
    }
}

TEST(HeaderButtonTest, GlyphsFollowTheBoxFlags) {
    ButtonFixture f;
    float x = 100;
    draw_header_button(f.context(HeaderButtonKind::None), x, HeaderButtonKind::Collapse, ButtonState::Normal,
                       ButtonAvailability::Enabled);
    // Both flags change after the first draw, so the recording holds the expanded chevron first,
    // then the collapsed one, then the closed lock. The indices below rely on that sequence.
    f.box.collapsed = true;
    f.box.locked = true;
    draw_header_button(f.context(HeaderButtonKind::None), x, HeaderButtonKind::Collapse, ButtonState::Active,
                       ButtonAvailability::Enabled);
    draw_header_button(f.context(HeaderButtonKind::None), x, HeaderButtonKind::Lock, ButtonState::Active,
                       ButtonAvailability::Enabled);
    const auto polylines = calls_of(f.canvas, DrawOp::Polyline);
    ASSERT_EQ(polylines.size(), 3u);
    // Vertical coordinates grow downwards, so a middle point with a smaller y than the ends means
    // the chevron points up.
    EXPECT_LT(polylines[0].points[1].y, polylines[0].points[0].y);  // points up
    EXPECT_GT(polylines[1].points[1].y, polylines[1].points[0].y);  // points down while collapsed
    // Closed shackle: both legs end on the body's top.
    EXPECT_FLOAT_EQ(polylines[2].points.front().y, polylines[2].points.back().y);
    const auto fills = calls_of(f.canvas, DrawOp::FillRoundRect);
    ASSERT_EQ(fills.size(), 3u);  // two active backgrounds and the locked body
    EXPECT_EQ(fills[2].colour >> 24, 0x37u);
    EXPECT_EQ(fills[2].rect.w, 8.0f);
    EXPECT_EQ(f.zones.size(), 3u);
    // Three draws move the position by 3 * 25, from 100 to 25, even though the buttons were drawn
    // in different states.
    EXPECT_EQ(x, 25.0f);
}

TEST(HeaderButtonTest, PinIsFilledOnlyWhenActive) {
    ButtonFixture f;
    float x = 100;
    draw_header_button(f.context(HeaderButtonKind::None), x, HeaderButtonKind::PinWallpaper, ButtonState::Normal,
                       ButtonAvailability::Enabled);
    EXPECT_EQ(calls_of(f.canvas, DrawOp::FillRect).size(), 0u);
    EXPECT_EQ(calls_of(f.canvas, DrawOp::StrokeRoundRect).size(), 1u);
    // Without this the outline recorded by the inactive draw would still be counted below, where
    // the active pin must be filled and have no outline.
    f.canvas.clear();
    draw_header_button(f.context(HeaderButtonKind::None), x, HeaderButtonKind::PinWallpaper, ButtonState::Active,
                       ButtonAvailability::Enabled);
    EXPECT_EQ(calls_of(f.canvas, DrawOp::FillRect).size(), 1u);
    EXPECT_EQ(calls_of(f.canvas, DrawOp::StrokeRoundRect).size(), 0u);
    EXPECT_EQ(calls_of(f.canvas, DrawOp::Line).size(), 2u);  // base and needle
}

// ---- box painter ----

class BoxPainterTest : public ::testing::Test {
protected:
    // The icon cache outlives a single test. An icon left by another test would turn an expected
    // placeholder into a bitmap, so it is emptied before and after.
    void SetUp() override { core::native::clear_icon_cache(); }
    void TearDown() override { core::native::clear_icon_cache(); }

    config::BoxSpec tab(std::string id, std::string name) {
        config::BoxSpec spec;
        spec.id = std::move(id);
        spec.name = std::move(name);
        return spec;
    }

    // Runs one paint with the fixture's current config, items and runtime. The canvas is cleared
    // first, so a test sees only the latest paint, while the runtime is deliberately kept: a
    // scroll position or hover set beforehand reaches the painter, and the hit zones it writes can
    // be read afterwards.
    void paint(const config::BoxSpec& box, BoxMode mode, std::vector<config::BoxSpec> tab_specs = {}) {
        // The references built next point into this member, so it has to be replaced before they
        // are made and not touched until painting is done.
        tabs_ = std::move(tab_specs);
        std::vector<std::reference_wrapper<const config::BoxSpec>> refs(tabs_.begin(), tabs_.end());
        std::vector<desktop_model::DesktopItem> views;
        for (const auto& item : items) {
            desktop_model::DesktopItem view;
            view.path = item.path;
            view.display_name = item.name;
            view.is_dir = item.is_dir;
            view.missing = item.missing;
            views.push_back(std::move(view));
        }
        canvas.clear();
        paint_box_contents(canvas, config, pal, box, mode, refs, views, runtime, W, H);
    }

    // Returns the left edge of a button's recorded zone, or -1 when the last paint did not place
    // that button.
    [[nodiscard]] float header_button_x(HeaderButtonKind kind) const {
        for (const auto& zone : runtime.header_buttons) {
            if (zone.kind == kind) {
                return zone.rect.x;
            }
        }
        return -1;
    }

    struct Item {
        std::string path;
        std::string name;
        bool is_dir = false;
        bool missing = false;
    };

    // Appends without clearing, and numbering starts again at 0, so a test that wants an exact
    // total after an earlier call empties the list first.
    void add_items(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            items.push_back({"C:\\Desk\\file" + std::to_string(i) + ".txt", "file" + std::to_string(i)});
        }
    }

    config::AppConfig config = config::AppConfig::make_default();
    palette::ThemePalette pal = light();
    overlay::RuntimeBox runtime;
    RecordingCanvas canvas;
    std::vector<Item> items;
    float W = 1920;
    float H = 1080;

private:
    // Owns the tab specs that the reference list in paint() points to.
    std::vector<config::BoxSpec> tabs_;
};

TEST_F(BoxPainterTest, TabStripOnlyWithTwoTabs) {
    config::BoxSpec merged = config::default_merged_box();
    merged.active_tab = "b";
    add_items(3);
    paint(merged, BoxMode::Merged, {tab("a", "Apps")});
    EXPECT_TRUE(runtime.tab_hits.empty());
    // Read once and used again after the second paint, so the later checks also require that
    // gaining a tab strip leaves the box's top edge where it was.
    const float y = runtime.rect.y;
    // The divider under a plain header.
    auto lines = calls_of(canvas, DrawOp::Line);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const DrawCall& l) {
        return l.rect.y == y + 38.4f && l.rect.h == 0 && l.rect.x == runtime.rect.x + 12;
    }));
    EXPECT_EQ(runtime.item_hits.at(0).rect.y, y + 38.4f + 5);

    paint(merged, BoxMode::Merged, {tab("a", "Apps"), tab("b", "Docs")});
    ASSERT_EQ(runtime.tab_hits.size(), 2u);
    EXPECT_EQ(runtime.tab_hits[0].tab_id, "a");
    EXPECT_EQ(runtime.tab_hits[0].rect.x, runtime.rect.x + 12);
    EXPECT_EQ(runtime.tab_hits[0].rect.y, y + 38.4f);
    EXPECT_EQ(runtime.tab_hits[0].rect.h, 24.0f);
    EXPECT_FLOAT_EQ(runtime.tab_hits[1].rect.x, runtime.tab_hits[0].rect.x + runtime.tab_hits[0].rect.w + 4);
    // The strip pushes the items down by 30: tabs of height 24 plus the space below them. The 5
    // between the header area and the first item is the same with and without a strip.
    EXPECT_FLOAT_EQ(runtime.item_hits.at(0).rect.y, y + 38.4f + 30 + 5);
    // The active tab "b" is filled and underlined in the accent, its label semibold.
    const auto texts = calls_of(canvas, DrawOp::Text);
    // Searching from the back finds the label itself; if a halo with the same text was drawn, it
    // comes earlier and has the shadow's colour.
    const auto docs = std::find_if(texts.rbegin(), texts.rend(), [](const DrawCall& t) { return t.text == "Docs"; });
    ASSERT_NE(docs, texts.rend());
    EXPECT_EQ(docs->colour, pal.accent_strong);
    EXPECT_EQ(docs->style.weight, FontWeight::Semibold);
    const auto fills = calls_of(canvas, DrawOp::FillRoundRect);
    EXPECT_TRUE(std::any_of(fills.begin(), fills.end(), [&](const DrawCall& f) {
        return f.colour == with_alpha(pal.accent, 52) && f.rect.x == runtime.tab_hits[1].rect.x;
    }));

    // Calling the layout directly with no tabs checks the header height that the automatic heights
    // in the tests below add up from.
    const BoxLayout one = layout_box(config, merged, BoxMode::Merged, {}, 3, runtime, W, H);
    EXPECT_EQ(one.header, 46.0f);
}

TEST_F(BoxPainterTest, AutoSizeNeverDropsBelowTwoColumns) {
    config.appearance.icon_size = 96;
    config.appearance.icon_scale = 1.0;  // P 96, cell 122 wide
    config::BoxSpec merged = config::default_merged_box();
    merged.auto_size = true;
    merged.max_rows = 12;
    add_items(2);
    paint(merged, BoxMode::Merged, {tab("a", "A")});
    // Two items at up to 12 rows would fit in one column, yet two are laid out: 2 * 122 + 4 + 38 =
    // 286. The 4 is the gap between columns and the 38 is fixed side space.
    EXPECT_FLOAT_EQ(runtime.rect.w, 2 * 122 + 4 + 38);
    items.clear();
    add_items(40);  // ceil(40 / 12) = 4 columns
    paint(merged, BoxMode::Merged, {tab("a", "A")});
    // Four columns have three gaps: 488 + 12 + 38 = 538, well under half of the default surface.
    // On the 800 wide surface the same content would exceed the cap of 400.
    EXPECT_FLOAT_EQ(runtime.rect.w, 4 * 122 + 3 * 4 + 38);
    W = 800;  // capped at half the surface
    paint(merged, BoxMode::Merged, {tab("a", "A")});
    EXPECT_FLOAT_EQ(runtime.rect.w, 400);
}

TEST_F(BoxPainterTest, HeightBelowEightyIsAutomatic) {
    config::BoxSpec folder;
    folder.kind = "dir";
    add_items(2);
    // A stored height below 80 means "size to the content", so 79 gives header 46, one row of
    // cells and a bottom margin of 12. At 80 the stored value is taken as it is, and a huge value
    // stops 24 short of the surface height.
    folder.height = 79;
    paint(folder, BoxMode::Folder);
    const CellMetrics cell = box_cell_metrics(config.appearance.icon_size, config.appearance.icon_scale);
    EXPECT_FLOAT_EQ(runtime.rect.h, 46 + cell.height + 12);  // one row of two items
    folder.height = 80;
    paint(folder, BoxMode::Folder);
    EXPECT_FLOAT_EQ(runtime.rect.h, 80);
    folder.height = 5000;
    paint(folder, BoxMode::Folder);
    EXPECT_FLOAT_EQ(runtime.rect.h, H - 24);
}

TEST_F(BoxPainterTest, TallContentShowsWholeRowsAndScrolls) {
    config::BoxSpec folder;
    folder.kind = "dir";
    folder.width = 240;  // 2 columns of 70
    add_items(60);       // 30 rows
    // A scroll far past the end stands for a position saved while the content was longer; the
    // paint has to write back a valid value, not just draw as if it were valid.
    runtime.scroll = 1e6f;
    runtime.scrollbar_alpha = 1;
    paint(folder, BoxMode::Folder);
    const CellMetrics cell = box_cell_metrics(config.appearance.icon_size, config.appearance.icon_scale);
    const float gy = 4;
    // Automatic height may use up to 0.66 of the surface and is then cut to whole rows. The gap is
    // added once because n rows have only n - 1 gaps. If a cell were 66.4 high, (712.8 - 58 + 4) /
    // 70.4 = 9.36 would give 9 rows and a box of 58 + 597.6 + 32 = 687.6.
    const float k = std::floor((0.66f * H - 46 - 12 + gy) / (cell.height + gy));
    EXPECT_FLOAT_EQ(runtime.rect.h, 46 + 12 + k * cell.height + (k - 1) * gy);
    const float content = 30 * cell.height + 29 * gy;
    // The scroll range is the content's height minus the visible height, where 46 is the header
    // and 12 the bottom margin. At the maximum, the last row ends exactly at the bottom of the
    // view.
    EXPECT_FLOAT_EQ(runtime.max_scroll, content - (runtime.rect.h - 46 - 12));
    EXPECT_FLOAT_EQ(runtime.scroll, runtime.max_scroll);  // pulled back to the maximum
    // Only the visible rows are recorded: the last item is shown, the first is not.
    ASSERT_FALSE(runtime.item_hits.empty());
    EXPECT_EQ(runtime.item_hits.back().index, 59u);
    EXPECT_GT(runtime.item_hits.front().index, 0u);
    // Rows outside the view get no hit zone, which keeps clicks from landing on hidden items. One
    // row beyond the whole ones is allowed, since a row may be partly visible at an edge.
    EXPECT_LE(runtime.item_hits.size(), static_cast<std::size_t>(2 * (k + 1)));
    // The clip brackets the cells; the scroll-bar thumb sits at the bottom after it.
    const auto& calls = canvas.calls();
    const auto push = std::find_if(calls.begin(), calls.end(), [](const DrawCall& c) { return c.op == DrawOp::PushClip; });
    const auto pop = std::find_if(calls.begin(), calls.end(), [](const DrawCall& c) { return c.op == DrawOp::PopClip; });
    ASSERT_NE(push, calls.end());
    ASSERT_NE(pop, calls.end());
    // Cells start 12 from the box's left side. The clip begins 2 earlier and is 4 wider than the
    // cells' area, leaving 2 on either side.
    EXPECT_EQ(push->rect.x, runtime.rect.x + 10);
    EXPECT_EQ(push->rect.w, (runtime.rect.w - 32) + 4);
    // The search starts at the end of the clip, so it also proves that the thumb is drawn outside
    // it; a thumb recorded inside would not be found.
    const auto thumb = std::find_if(pop, calls.end(), [&](const DrawCall& c) {
        return c.op == DrawOp::FillRoundRect && c.rect.w == 4;
    });
    ASSERT_NE(thumb, calls.end());
    EXPECT_EQ(thumb->rect.x, runtime.rect.x + runtime.rect.w - 8);
    EXPECT_FLOAT_EQ(thumb->rect.y + thumb->rect.h, runtime.rect.y + runtime.rect.h - 12);
    const float vh = runtime.rect.h - 38.4f - 5 - 12;
    const float s = runtime.max_scroll;
    // The thumb takes the same share of the track as the view takes of the whole content, but is
    // at least 24 so that it stays easy to grab, and no longer than the track. With a track of 600
    // and a scroll range of 600 it would be 600 / 1200 * 600 = 300.
    EXPECT_FLOAT_EQ(thumb->rect.h, std::min(vh, std::max(24.0f, vh / (vh + s) * vh)));
    EXPECT_EQ(thumb->colour, with_alpha(pal.accent, 180));
}

TEST_F(BoxPainterTest, CollapsedBoxShowsFrameTitleAndButtonsOnly) {
    config::BoxSpec folder;
    folder.kind = "dir";
    folder.collapsed = true;
    folder.name = "Work";
    add_items(5);
    paint(folder, BoxMode::Folder);
    // Collapsing replaces the computed height by a fixed 52 and sets the scroll range to 0. The
    // item count still shows in the title, so the items are counted even though none is laid out.
    EXPECT_EQ(runtime.rect.h, 52.0f);
    EXPECT_TRUE(runtime.item_hits.empty());
    EXPECT_EQ(runtime.max_scroll, 0.0f);
    EXPECT_EQ(runtime.header_buttons.size(), 3u);
    const auto lines = calls_of(canvas, DrawOp::Line);  // the glyphs' lines only: no divider, no grip
    // The divider would lie 38.4 below the top and the grip's lines would start 2 above the
    // bottom, so those two heights tell them apart from the lines belonging to button glyphs.
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [&](const DrawCall& l) {
        return l.rect.y == runtime.rect.y + 38.4f || l.rect.y == runtime.rect.y + runtime.rect.h - 2;
    }));
    EXPECT_TRUE(calls_of(canvas, DrawOp::PushClip).empty());
    EXPECT_TRUE(calls_of(canvas, DrawOp::Bitmap).empty());
    const auto texts = calls_of(canvas, DrawOp::Text);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().text, "Work · 5");
}

TEST_F(BoxPainterTest, HiddenAutoHideBoxIsAnAccentStrip) {
    config::BoxSpec merged = config::default_merged_box();
    merged.autohide = true;
    merged.y_ratio = 0.5;
    runtime.edge_collapsed = true;
    // Planted to show that the hidden state empties old hit zones; a leftover tab zone would keep
    // answering clicks where nothing is visible any more.
    runtime.tab_hits.push_back({"stale", {}});
    add_items(3);
    paint(merged, BoxMode::Merged, {tab("a", "A"), tab("b", "B")});
    ASSERT_EQ(canvas.calls().size(), 1u);
    const DrawCall& strip = canvas.calls()[0];
    EXPECT_EQ(strip.op, DrawOp::FillRoundRect);
    // The strip sits at the top edge although the ratio asks for the middle of the surface:
    // auto-hide overrides the vertical position. The runtime rectangle shrinks to the strip as
    // well, so it matches what is on screen.
    EXPECT_EQ(strip.rect.y, 0.0f);
    EXPECT_EQ(strip.rect.h, 7.0f);
    EXPECT_EQ(strip.radius, 3.5f);
    EXPECT_EQ(strip.colour, with_alpha(pal.accent, 210));
    EXPECT_EQ(runtime.rect.h, 7.0f);
    EXPECT_TRUE(runtime.tab_hits.empty());
    EXPECT_TRUE(runtime.header_buttons.empty());
    EXPECT_TRUE(runtime.item_hits.empty());

    // Shown again it still hangs from the top edge; locked it goes back to its ratio.
    runtime.edge_collapsed = false;
    paint(merged, BoxMode::Merged, {tab("a", "A"), tab("b", "B")});
    EXPECT_EQ(runtime.rect.y, 0.0f);
    EXPECT_FALSE(runtime.item_hits.empty());
    merged.locked = true;
    // Locking switches auto-hide off in effect: even with the collapsed flag set again, the box is
    // painted in full at its own ratio.
    runtime.edge_collapsed = true;
    paint(merged, BoxMode::Merged, {tab("a", "A"), tab("b", "B")});
    EXPECT_GT(runtime.rect.y, 0.0f);
    EXPECT_GT(runtime.rect.h, 7.0f);
}

TEST_F(BoxPainterTest, SearchButtonAndSeparatorTakeTwentyNine) {
    config::BoxSpec merged = config::default_merged_box();
    // A fixed width keeps the right edge in place between the two paints, so any shift of a button
    // comes from the missing search button alone.
    merged.auto_size = false;
    merged.width = 600;
    paint(merged, BoxMode::Merged);
    const float pin_with_search = header_button_x(HeaderButtonKind::PinWallpaper);
    const float previous_with_search = header_button_x(HeaderButtonKind::PreviousWallpaper);
    ASSERT_EQ(runtime.header_buttons.size(), 8u);
    // The first button's left edge is its size of 22 plus a margin of 12 from the right side.
    // Three buttons at 25 each bring the search button 75 further left, and the separator adds 4.
    EXPECT_FLOAT_EQ(header_button_x(HeaderButtonKind::Collapse), runtime.rect.x + runtime.rect.w - 34);
    EXPECT_FLOAT_EQ(header_button_x(HeaderButtonKind::QuickSearch), runtime.rect.x + runtime.rect.w - 34 - 75 - 4);
    config.search.enabled = false;
    paint(merged, BoxMode::Merged);
    ASSERT_EQ(runtime.header_buttons.size(), 7u);
    EXPECT_EQ(header_button_x(HeaderButtonKind::QuickSearch), -1.0f);
    // Removing search frees one button step and the separator, 25 + 4 = 29. The buttons to its
    // left move right by that amount; the ones to its right are placed before it and are not
    // affected.
    EXPECT_FLOAT_EQ(header_button_x(HeaderButtonKind::PinWallpaper), pin_with_search + 29);
    EXPECT_FLOAT_EQ(header_button_x(HeaderButtonKind::PreviousWallpaper), previous_with_search + 29);
    // The title stops 3 before the leftmost button.
    const auto title = [&] {
        const auto texts = calls_of(canvas, DrawOp::Text);
        const auto it = std::find_if(texts.rbegin(), texts.rend(),
                                     [](const DrawCall& t) { return t.text.ends_with(" (0)"); });
        return it == texts.rend() ? DrawCall{} : *it;
    };
    EXPECT_FLOAT_EQ(title().rect.x + title().rect.w, header_button_x(HeaderButtonKind::PreviousWallpaper) - 3);
    EXPECT_FLOAT_EQ(title().rect.x, runtime.rect.x + 12);
    merged.width = 200;  // no room: the title keeps 40
    paint(merged, BoxMode::Merged);
    EXPECT_EQ(title().rect.w, 40.0f);
}

TEST_F(BoxPainterTest, ButtonFlagsFollowBoxAndWallpaper) {
    config::BoxSpec merged = config::default_merged_box();
    merged.locked = true;
    config.wallpaper.pinned = true;
    paint(merged, BoxMode::Merged);
    struct Want {
        HeaderButtonKind kind;
        bool disabled;
    };
    // Listed in the order the zones are recorded, from the right edge leftwards. Locking disables
    // auto-hide, and pinning disables the three buttons that would change the wallpaper, while the
    // pin itself stays usable so the wallpaper can be unpinned.
    const Want wants[] = {{HeaderButtonKind::Collapse, false},       {HeaderButtonKind::AutoHide, true},
                          {HeaderButtonKind::Lock, false},           {HeaderButtonKind::QuickSearch, false},
                          {HeaderButtonKind::PinWallpaper, false},   {HeaderButtonKind::RandomWallpaper, true},
                          {HeaderButtonKind::NextWallpaper, true},   {HeaderButtonKind::PreviousWallpaper, true}};
    ASSERT_EQ(runtime.header_buttons.size(), std::size(wants));
    for (std::size_t i = 0; i < std::size(wants); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runtime.header_buttons[i].kind, wants[i].kind);
        EXPECT_EQ(runtime.header_buttons[i].disabled, wants[i].disabled);
    }
    // Locked: no resize grip.
    const auto lines = calls_of(canvas, DrawOp::Line);
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [&](const DrawCall& l) {
        return l.rect.y == runtime.rect.y + runtime.rect.h - 2;
    }));
    config.wallpaper.enabled = false;
    paint(merged, BoxMode::Merged);
    // Index 4 is the pin button, following the order of the table above; it becomes disabled once
    // the wallpaper feature is off, even though pinned is still set.
    EXPECT_TRUE(runtime.header_buttons[4].disabled);
}

TEST_F(BoxPainterTest, ItemsShowIconsPlaceholdersSelectionAndHover) {
    config::BoxSpec folder;
    folder.kind = "dir";
    folder.width = 400;
    // One item for each way of drawing an icon: a file and a folder without a cached image, a
    // missing item, and a file whose image is stored in the cache.
    items = {{"C:\\Desk\\A.txt", "A"},
             {"C:\\Desk\\Sub", "Sub", true},
             {"C:\\Desk\\gone.lnk", "gone", false, true},
             {"C:\\Desk\\cached.exe", "cached"}};
    auto pixels = std::make_shared<core::native::IconPixels>();
    pixels->width = 2;
    pixels->height = 2;
    pixels->pixels.assign(16, 0xFF);
    // Stored under a path that differs in case from the item's, so finding the bitmap below also
    // proves that cache lookups ignore case. The image is 2 by 2 with four bytes per pixel, hence
    // 16 bytes.
    core::native::store_cached_icon("c:\\desk\\CACHED.exe", core::native::ItemKind::File, pixels);
    // Selection holds lower-case paths while the item is "C:\\Desk\\A.txt"; the highlight appears
    // only if the painter compares without regard to case.
    runtime.selection = {"c:\\desk\\a.txt"};
    runtime.hovered_item = 1;
    paint(folder, BoxMode::Folder);

    ASSERT_EQ(runtime.item_hits.size(), 4u);
    const float p = box_icon_size(config.appearance.icon_size, config.appearance.icon_scale);
    const float vw = 400 - 32;
    const float k = 5;  // floor((400 - 34 + 4) / 74)
    // Columns are stretched to use up the row: with 368 usable and four gaps of 4, each of the
    // five cells is 352 / 5 = 70.4 wide instead of the minimum 70.
    const float cw = (vw - (k - 1) * 4) / k;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(runtime.item_hits[i].index, i);
        EXPECT_FLOAT_EQ(runtime.item_hits[i].rect.x, runtime.rect.x + 12 + static_cast<float>(i) * (cw + 4));
        EXPECT_FLOAT_EQ(runtime.item_hits[i].rect.w, cw);
    }
    const auto fills = calls_of(canvas, DrawOp::FillRoundRect);
    const auto filled = [&](Color colour, float x) {
        return std::any_of(fills.begin(), fills.end(),
                           [&](const DrawCall& f) { return f.colour == colour && std::abs(f.rect.x - x) < 1e-3; });
    };
    const RectF a = runtime.item_hits[0].rect;
    const RectF sub = runtime.item_hits[1].rect;
    EXPECT_TRUE(filled(with_alpha(pal.accent, 58), a.x));                      // selected
    EXPECT_TRUE(filled(with_alpha(pal.hover, 110), sub.x));                    // hovered
    // The icon is centred in its cell and the placeholder is inset by another 2, so its left edge
    // is distinct from the cell's own highlight, which starts at the cell's edge.
    EXPECT_TRUE(filled(with_alpha(pal.accent, 180), a.x + (cw - p) / 2 + 2));  // file placeholder
    EXPECT_TRUE(filled(0xB40B9EF5, sub.x + (cw - p) / 2 + 2));                 // folder placeholder
    const auto strokes = calls_of(canvas, DrawOp::StrokeRoundRect);
    EXPECT_TRUE(std::any_of(strokes.begin(), strokes.end(), [](const DrawCall& s) {
        return s.dash == StrokeDash::Dashed && s.radius == 4;
    }));
    const auto bitmaps = calls_of(canvas, DrawOp::Bitmap);
    // Exactly one bitmap means the other three items fell back to drawn shapes.
    ASSERT_EQ(bitmaps.size(), 1u);
    EXPECT_FLOAT_EQ(bitmaps[0].rect.w, p);
    EXPECT_FLOAT_EQ(bitmaps[0].rect.y, a.y + 4);
    EXPECT_EQ(bitmaps[0].pixel_width, 2u);
    const auto texts = calls_of(canvas, DrawOp::Text);
    const auto gone = std::find_if(texts.rbegin(), texts.rend(), [](const DrawCall& t) { return t.text == "gone"; });
    ASSERT_NE(gone, texts.rend());
    EXPECT_EQ(gone->colour >> 24, 120u);
    EXPECT_TRUE(gone->style.wrap);
    EXPECT_EQ(gone->style.align, TextAlign::Centre);
    // Stacks the cell from the top: 4 of padding, the icon, then 2 before the label. The label of
    // a missing item is dimmed to alpha 120, not left out.
    EXPECT_FLOAT_EQ(gone->rect.y, a.y + 4 + p + 2);
    // The grip: three short diagonals in the corner.
    const auto lines = calls_of(canvas, DrawOp::Line);
    const auto grip = std::count_if(lines.begin(), lines.end(), [&](const DrawCall& l) {
        // A line call keeps its start in x and y and its extent in w and h, so this picks lines
        // that start on the bottom inset and end on the right inset, which the divider and glyph
        // lines do not.
        return l.rect.y == runtime.rect.y + runtime.rect.h - 2 && l.rect.x + l.rect.w == runtime.rect.x + runtime.rect.w - 2;
    });
    EXPECT_EQ(grip, 3);
}

TEST_F(BoxPainterTest, EmptyBoxesShowTheirHint) {
    config::BoxSpec folder;
    // Upper case on purpose: the kind must still be recognised as a folder. Folder titles show the
    // count after a dot, merged titles in brackets.
    folder.kind = "DIR";
    folder.name = "Inbox";
    paint(folder, BoxMode::Folder);
    EXPECT_TRUE(runtime.item_hits.empty());
    auto texts = calls_of(canvas, DrawOp::Text);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const DrawCall& t) { return t.text == "Inbox · 0"; }));
    // The hint is drawn last and asks the user to drop files here or add them by right-click; the
    // merged box's hint further down only says the category is empty. With no items there is
    // nothing to clip, so no clip is pushed.
    EXPECT_EQ(texts.back().text, "把文件或文件夹拖到这里，或右键添加");
    EXPECT_TRUE(texts.back().style.wrap);
    EXPECT_TRUE(calls_of(canvas, DrawOp::PushClip).empty());

    config::BoxSpec merged = config::default_merged_box();
    merged.name = "Desk";
    paint(merged, BoxMode::Merged);
    texts = calls_of(canvas, DrawOp::Text);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const DrawCall& t) { return t.text == "Desk (0)"; }));
    EXPECT_EQ(texts.back().text, "这个分类里目前是空的");
}

TEST_F(BoxPainterTest, SeeThroughPanelUsesBackdropColours) {
    config::BoxSpec folder;
    folder.kind = "dir";
    folder.name = "T";
    runtime.brightness = 0.9;  // a bright wallpaper: dark text
    // With a fully see-through panel the text lies on the wallpaper, so its colours are picked
    // from the wallpaper's brightness and a halo is added for contrast. The halo is therefore the
    // first text call and the title the second.
    config.appearance.opacity = 0;
    paint(folder, BoxMode::Folder);
    const palette::BackdropTextColors backdrop = palette::pick_backdrop_text_colors(0.9, false);
    auto texts = calls_of(canvas, DrawOp::Text);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0].colour, with_alpha(backdrop.halo, 101));  // the title's halo, 140 * 0.72
    EXPECT_EQ(texts[1].text, "T · 0");
    EXPECT_EQ(texts[1].colour, backdrop.text);
    config.appearance.opacity = 65;  // opaque enough: the palette, no halo
    paint(folder, BoxMode::Folder);
    texts = calls_of(canvas, DrawOp::Text);
    const auto title = std::find_if(texts.begin(), texts.end(), [](const DrawCall& t) { return t.text == "T · 0"; });
    ASSERT_NE(title, texts.end());
    EXPECT_EQ(title->colour, pal.text);
    // A single title call proves the halo is gone, as it would repeat the same string.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const DrawCall& t) { return t.text == "T · 0"; }), 1);
}

TEST(BoxCellMetricsTest, ClampsIconSizeAndScale) {
    struct Case {
        int size;
        double scale;
        CellMetrics want;
    };
    // The icon's size is size times scale after clamping, and the cell adds 26 across and 34 down,
    // with a width of at least 70. For 24 at 1.35 the icon is 32.4, so the cell is 66.4 high but
    // 70 wide, not 58.4. The extremes give icons of 24 and 160: 24 + 34 = 58 and 160 + 34 = 194.
    const Case cases[] = {
        {24, 1.35, {70, 66.4f}}, {8, 0.1, {70, 58}}, {96, 2.5, {186, 194}}, {200, 9, {186, 194}}, {48, 1, {74, 82}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const CellMetrics got = box_cell_metrics(c.size, c.scale);
        EXPECT_NEAR(got.width, c.want.width, 1e-4);
        EXPECT_NEAR(got.height, c.want.height, 1e-4);
    }
}

// A kind has to match as a whole word without trimming, ignoring case. A selection stores
// lower-case paths and the query is folded to match, with non-ASCII characters in the path left
// intact.
TEST(BoxKindTest, DirKindAndSelection) {
    EXPECT_TRUE(is_dir_kind("dir"));
    EXPECT_TRUE(is_dir_kind("DiR"));
    EXPECT_FALSE(is_dir_kind("dirs"));
    EXPECT_FALSE(is_dir_kind(" dir"));
    const std::set<std::string> selection = {"c:\\users\\文档\\a.txt"};
    EXPECT_TRUE(selection_contains(selection, "C:\\Users\\文档\\A.TXT"));
    EXPECT_FALSE(selection_contains(selection, "C:\\Users\\文档\\b.txt"));
}

// ---- icon loader ----

TEST(PseudoPathTest, SystemItemsTakeTheirShellFolder) {
    struct Case {
        const char* path;
        std::optional<SystemFolder> want;
    };
    // The prefix must open the path and the name must match completely, both ignoring case: a
    // trailing slash, an empty name or the prefix text inside an ordinary path gives no folder.
    // Two names lead to the same control panel folder.
    const Case cases[] = {
        {"qv-sys://this-pc", SystemFolder::Computer},
        {"QV-SYS://THIS-PC", SystemFolder::Computer},
        {"qv-sys://Network", SystemFolder::Network},
        {"qv-sys://recycle-bin", SystemFolder::RecycleBin},
        {"qv-sys://control-panel", SystemFolder::ControlPanel},
        {"qv-sys://god-mode", SystemFolder::ControlPanel},
        {"qv-sys://this-pc/", std::nullopt},
        {"qv-sys://", std::nullopt},
        {"C:\\qv-sys\\this-pc", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pseudo_path_folder(c.path), c.want);
    }
}

// Builds a 2 by 2 image, four bytes per pixel, in which only the second pixel is set. Byte 7 is
// its alpha, so a single pixel is enough to decide whether the image counts as visible.
core::native::IconPixels image_with_alpha(std::uint8_t alpha) {
    core::native::IconPixels pixels;
    pixels.width = 2;
    pixels.height = 2;
    pixels.pixels.assign(16, 0);
    pixels.pixels[7] = alpha;
    // Byte 4 belongs to the same pixel and repeats the value, letting a test read back which of
    // several images it received.
    pixels.pixels[4] = alpha;  // marks where it came from
    return pixels;
}

// Hands out the images it was given and notes what was asked.
class FakeSources final : public IconSources {
public:
    std::optional<core::native::IconPixels> folder;
    std::optional<core::native::IconPixels> item;
    std::optional<core::native::IconPixels> small;
    std::optional<core::native::IconPixels> large;
    std::vector<std::string> asked;

    std::optional<core::native::IconPixels> folder_image(SystemFolder which) override {
        asked.push_back("folder" + std::to_string(static_cast<int>(which)));
        return folder;
    }
    std::optional<core::native::IconPixels> item_image(std::string_view path) override {
        asked.push_back("item " + std::string(path));
        return item;
    }
    std::optional<core::native::IconPixels> attribute_icon(std::string_view,
                                                           core::native::ItemKind kind,
                                                           AttributeIconSize size) override {
        // Logs size and kind but not the path, as the tests need only the sequence and whether the
        // right kind was passed on.
        asked.push_back(std::string(size == AttributeIconSize::Small ? "small" : "large") +
                        (kind == core::native::ItemKind::Folder ? " dir" : " file"));
        return size == AttributeIconSize::Small ? small : large;
    }
};

TEST(ResolveItemIconTest, TriesSourcesInOrderAndRejectsTransparentImages) {
    {
        // A pseudo path asks for its shell folder first, and a usable image ends the search there:
        // the log has one entry.
        FakeSources sources;
        sources.folder = image_with_alpha(200);
        const auto got = resolve_item_icon("QV-SYS://THIS-PC", core::native::ItemKind::Folder, sources);
        ASSERT_TRUE(got);
        EXPECT_EQ(sources.asked, (std::vector<std::string>{"folder0"}));
    }
    {
        FakeSources sources;  // the folder image fails: the parsing name is tried with the pseudo path
        sources.item = image_with_alpha(9);
        const auto got = resolve_item_icon("qv-sys://god-mode", core::native::ItemKind::Folder, sources);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->pixels[4], 9);
        EXPECT_EQ(sources.asked, (std::vector<std::string>{"folder3", "item qv-sys://god-mode"}));
    }
    {
        FakeSources sources;
        // Walks the whole chain for an ordinary path: the item image with alpha 8 and the small
        // icon with alpha 0 are both rejected, and the large icon is taken. With alpha 9, as in
        // the block above, the item image would have been accepted.
        sources.item = image_with_alpha(8);  // 8 or less counts as transparent
        sources.small = image_with_alpha(0);
        sources.large = image_with_alpha(255);
        const auto got = resolve_item_icon("C:\\a.txt", core::native::ItemKind::File, sources);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->pixels[4], 255);
        EXPECT_EQ(sources.asked, (std::vector<std::string>{"item C:\\a.txt", "small file", "large file"}));
    }
    {
        FakeSources sources;
        EXPECT_FALSE(resolve_item_icon("C:\\d", core::native::ItemKind::Folder, sources));
        // An ordinary path skips the shell folder step, so a complete failure costs three requests
        // and yields no image.
        EXPECT_EQ(sources.asked.size(), 3u);
    }
    // An image without pixels has no visible one, so it is refused like a transparent image.
    EXPECT_FALSE(icon_pixels_acceptable({}));
}

TEST(IconJobFinishTest, PendingKeyLeavesAndOnlySuccessIsCached) {
    // There is no fixture here to empty the cache, so it is done by hand at both ends.
    core::native::clear_icon_cache();
    const std::string path = "C:\\Desk\\Tool.exe";
    const std::string key = core::native::icon_cache_key(path, core::native::ItemKind::File);
    // The pending set prevents duplicate work: the first mark succeeds and a second one for the
    // same key is refused until the job has finished.
    ASSERT_TRUE(mark_icon_pending(key));
    EXPECT_FALSE(mark_icon_pending(key));
    EXPECT_TRUE(icon_pending(key));

    // A failed load must still release the key, otherwise the icon could never be requested again.
    // The result says whether an image was stored, and a failure leaves no entry behind.
    EXPECT_FALSE(finish_icon_job(key, path, core::native::ItemKind::File, std::nullopt));
    EXPECT_FALSE(icon_pending(key));
    EXPECT_EQ(core::native::get_cached_icon(path, core::native::ItemKind::File), nullptr);

    // Queued again after the failure: a fresh attempt, and its success is stored.
    ASSERT_TRUE(mark_icon_pending(key));
    EXPECT_TRUE(finish_icon_job(key, path, core::native::ItemKind::File, image_with_alpha(99)));
    EXPECT_FALSE(icon_pending(key));
    const auto cached = core::native::get_cached_icon("c:\\desk\\tool.EXE", core::native::ItemKind::File);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->pixels[4], 99);
    // A later job replaces the entry.
    EXPECT_TRUE(finish_icon_job(key, path, core::native::ItemKind::File, image_with_alpha(42)));
    EXPECT_EQ(core::native::get_cached_icon(path, core::native::ItemKind::File)->pixels[4], 42);
    core::native::clear_icon_cache();
}

}  // namespace
}  // namespace kx::ui::overlay_widgets
