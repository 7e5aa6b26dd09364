// The region screenshot's marks: crop and mosaic maths, the software stamper, the toolbar's
// layout and zones, and the tools driven through the session's press, drag and release.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/ui/recording_canvas.h"
#include "kx/ui/screenshot_window/annotation.h"
#include "kx/ui/screenshot_window/session.h"

namespace kx::ui::screenshot_window {
namespace {

using Pixels = std::vector<std::uint8_t>;

// A w x h capture whose pixel (x, y) is `at(x, y)` (B, G, R; alpha 255).
template <typename At>
core::screenshot::CapturedImage capture_of(std::uint32_t w, std::uint32_t h, At at) {
    core::screenshot::CapturedImage image;
    image.width = w;
    image.height = h;
    image.rect = {0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::array<std::uint8_t, 3> bgr = at(x, y);
            image.pixels.insert(image.pixels.end(), {bgr[0], bgr[1], bgr[2], 255});
        }
    }
    return image;
}

core::screenshot::CapturedImage gradient(std::uint32_t w, std::uint32_t h) {
    return capture_of(w, h, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
                                           static_cast<std::uint8_t>(x + y)};
    });
}

const std::uint8_t* pixel(const RenderedImage& image, std::uint32_t x, std::uint32_t y) {
    return image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
}

SessionModel model_over(core::screenshot::CapturedImage image, Selection selection) {
    config::ScreenshotCfg cfg;
    SessionModel model = make_session_model(cfg, std::move(image));
    model.selection.selection = selection;
    return model;
}

// Counts the surfaces asked for; each one "fails", so the marks are stamped.
struct CountingDrawer {
    int calls = 0;
    ShapeDrawer drawer() {
        return [this](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>, std::span<const Annotation>,
                      PointF) -> std::optional<Pixels> {
            ++calls;
            return std::nullopt;
        };
    }
};

TEST(AnnotatedCropTest, CropEdgesAndTooSmallSelections) {
    const core::screenshot::CapturedImage image = gradient(8, 6);
    // 1.4 x 100 rounds to 1 wide: nothing.
    EXPECT_FALSE(render_selection(model_over(image, {true, 2, 0, 1.4f, 100}), {}).has_value());
    // One past the left edge: the crop starts at column 0 and keeps the selection's width.
    const std::optional<RenderedImage> left = render_selection(model_over(image, {true, -1, 1, 4, 3}), {});
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->width, 4u);
    EXPECT_EQ(left->height, 3u);
    EXPECT_EQ(pixel(*left, 0, 0)[0], 0);  // column 0
    EXPECT_EQ(pixel(*left, 0, 0)[1], 5);  // row 1
    EXPECT_EQ(pixel(*left, 3, 2)[0], 9);  // column 3
}

TEST(MosaicTest, CellsAreCutAtTheEdgeAndHoldIntegerMeans) {
    const core::screenshot::CapturedImage image = gradient(25, 10);
    const std::optional<PixelBox> box = mosaic_box({0, 0, 25, 10, 12}, 0, 0, 25, 10);
    ASSERT_TRUE(box.has_value());
    const std::vector<MosaicCell> cells = mosaic_cells(image.pixels, 25, *box, 12);
    ASSERT_EQ(cells.size(), 3u);
    struct Expect {
        float x;
        float w;
        Color colour;
    };
    // B = 3x: means 16.5 -> 16, 52.5 -> 52, 72; G = 5y: 22.5 -> 22; R = x + y: 5.5 + 4.5 -> 10, 22, 28.5 -> 28.
    const Expect expect[] = {{0, 12, 0xFF10160A}, {12, 12, 0xFF341616}, {24, 1, 0xFF48161C}};
    for (std::size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(cells[i].rect.x, expect[i].x);
        EXPECT_FLOAT_EQ(cells[i].rect.w, expect[i].w);
        EXPECT_FLOAT_EQ(cells[i].rect.h, 10);
        EXPECT_EQ(cells[i].colour, expect[i].colour);
    }
    // The preview draws those cells, through the cache or without it, in the same place.
    RecordingCanvas direct;
    draw_annotation(direct, image, MosaicMark{0, 0, 25, 10, 12});
    MosaicCache cache;
    RecordingCanvas cached;
    draw_annotation(cached, image, MosaicMark{0, 0, 25, 10, 12}, &cache);
    draw_annotation(cached, image, MosaicMark{0, 0, 25, 10, 12}, &cache);
    ASSERT_EQ(direct.calls().size(), 3u);
    ASSERT_EQ(cached.calls().size(), 6u);
    EXPECT_EQ(cached.calls()[5].colour, 0xFF48161Cu);
    EXPECT_FLOAT_EQ(cached.calls()[5].rect.x, 24);
}

// A mosaic of more than 2^20 pixels is averaged in runs of bands on the pool: the runs must be
// whole bands, joined in order, as the two halves computed alone give them.
TEST(MosaicTest, LargeMosaicOnThePoolMatchesItsHalvesComputedAlone) {
    const core::screenshot::CapturedImage image = capture_of(1100, 1000, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y),
                                           static_cast<std::uint8_t>(y * 3)};
    });
    const PixelBox whole{0, 0, 1100, 1000};
    const PixelBox top{0, 0, 1100, 504};  // 42 bands of 12
    const PixelBox bottom{0, 504, 1100, 1000};
    std::vector<MosaicCell> halves = mosaic_cells(image.pixels, 1100, top, 12);
    const std::vector<MosaicCell> rest = mosaic_cells(image.pixels, 1100, bottom, 12);
    halves.insert(halves.end(), rest.begin(), rest.end());
    const std::vector<MosaicCell> pooled = mosaic_cells(image.pixels, 1100, whole, 12);
    ASSERT_EQ(pooled.size(), halves.size());
    ASSERT_EQ(pooled.size(), 92u * 84);
    for (std::size_t i = 0; i < pooled.size(); ++i) {
        ASSERT_EQ(pooled[i].colour, halves[i].colour) << i;
        ASSERT_FLOAT_EQ(pooled[i].rect.y, halves[i].rect.y) << i;
        ASSERT_FLOAT_EQ(pooled[i].rect.x, halves[i].rect.x) << i;
    }
    Pixels in_place = image.pixels;
    apply_mosaic(in_place, 1100, whole, 12);
    Pixels by_halves = image.pixels;
    apply_mosaic(by_halves, 1100, top, 12);
    apply_mosaic(by_halves, 1100, bottom, 12);
    EXPECT_EQ(in_place, by_halves);
}

TEST(MosaicTest, DirectionAndImageEdgeDoNotChangeTheBox) {
    const std::optional<PixelBox> forward = mosaic_box({3.7f, 1.2f, 20.9f, 9.5f, 12}, 0, 0, 16, 8);
    const std::optional<PixelBox> backward = mosaic_box({20.9f, 9.5f, 3.7f, 1.2f, 12}, 0, 0, 16, 8);
    ASSERT_TRUE(forward.has_value());
    EXPECT_EQ(*forward, (PixelBox{3, 1, 16, 8}));  // fractions dropped, cut at the image
    EXPECT_EQ(backward, forward);
    EXPECT_EQ(mosaic_box({-5, -5, 6, 4, 12}, 0, 0, 16, 8), (PixelBox{0, 0, 6, 4}));
    EXPECT_FALSE(mosaic_box({4, 3, 10, 3.9f, 12}, 0, 0, 16, 8).has_value());  // no whole row

    // The rendered crop is the same for both drags.
    SessionModel a = model_over(gradient(30, 20), {true, 0, 0, 30, 20});
    SessionModel b = a;
    a.annotations = {MosaicMark{2, 3, 27, 18, 5}};
    b.annotations = {MosaicMark{27, 18, 2, 3, 5}};
    EXPECT_EQ(render_selection(a, {})->pixels, render_selection(b, {})->pixels);
}

TEST(MosaicTest, LaterMosaicsAverageTheEarlierOnesOutputAndNeedNoSurface) {
    // B = x * x over 6 x 4: the 6-wide cell's mean is 9 of the capture but 8 of the 4 + 2 cells
    // (3 and 20) a block-4 mosaic leaves.
    const core::screenshot::CapturedImage image = capture_of(6, 4, [](std::uint32_t x, std::uint32_t) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * x), 0, 0};
    });
    CountingDrawer counting;
    SessionServices services;
    services.draw_shapes = counting.drawer();
    SessionModel model = model_over(image, {true, 0, 0, 6, 4});
    model.annotations = {MosaicMark{0, 0, 6, 4, 8}};
    EXPECT_EQ(pixel(*render_selection(model, services), 5, 3)[0], 9);
    model.annotations = {MosaicMark{0, 0, 6, 4, 4}, MosaicMark{0, 0, 6, 4, 8}};
    const std::optional<RenderedImage> both = render_selection(model, services);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(pixel(*both, 0, 0)[0], 8);
    EXPECT_EQ(pixel(*both, 0, 0)[3], 255);
    EXPECT_EQ(counting.calls, 0);

    // A mark beside the mosaics asks for the surface once; its failure stamps the mark instead.
    model.annotations.push_back(RectangleMark{{1, 1, 4, 2, 0xFF0000FF, 2}});
    const std::optional<RenderedImage> marked = render_selection(model, services);
    EXPECT_EQ(counting.calls, 1);
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(pixel(*marked, 1, 1)[2], 255);
}

// The expected marks of a stroke, one row per line: '#' changed, '.' untouched.
void expect_mask(const Pixels& px, std::uint32_t w, const std::vector<std::string>& mask, const Pixels& before) {
    for (std::uint32_t y = 0; y < mask.size(); ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t at = (std::size_t{y} * w + x) * 4;
            const bool changed = px[at] != before[at] || px[at + 1] != before[at + 1] || px[at + 2] != before[at + 2];
            EXPECT_EQ(changed, mask[y][x] == '#') << "at " << x << ", " << y;
            EXPECT_EQ(px[at + 3], before[at + 3]) << "alpha at " << x << ", " << y;
        }
    }
}

Pixels filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> bgra) {
    Pixels px;
    for (std::uint32_t i = 0; i < w * h; ++i) {
        px.insert(px.end(), bgra.begin(), bgra.end());
    }
    return px;
}

TEST(StampTest, OpaqueLineStampsDiscsAlongItsLengthAndLeavesAlpha) {
    const Pixels before = filled(16, 10, {10, 20, 30, 77});
    Pixels px = before;
    stamp_pen_stroke(16, 10, px, 2, 5, 12, 5, 0xFF0000FF, 4);
    // clang-format off
    expect_mask(px, 16,
                {"................",
                 "................",
                 "................",
                 "..###########...",
                 ".#############..",
                 "###############.",
                 ".#############..",
                 "..###########...",
                 "................",
                 "................"},
                before);
    // clang-format on
    EXPECT_EQ(px[(5 * 16 + 7) * 4 + 2], 255);
    EXPECT_EQ(px[(5 * 16 + 7) * 4 + 0], 0);
}

TEST(StampTest, TranslucentStampsBlendAgainWhereTheyOverlap) {
    Pixels px = filled(16, 10, {10, 20, 30, 255});
    stamp_pen_stroke(16, 10, px, 2, 5, 12, 5, 0x800000FF, 4);
    // R: one stamp 30 * (1 - a) + 255 * a = 142 (truncated), two stamps 198, a = 128 / 255.
    EXPECT_EQ(px[(5 * 16 + 0) * 4 + 2], 142);
    EXPECT_EQ(px[(5 * 16 + 1) * 4 + 2], 198);
    EXPECT_GT(px[(5 * 16 + 7) * 4 + 2], 198);  // five stamps
    EXPECT_EQ(px[(5 * 16 + 0) * 4 + 3], 255);
}

TEST(StampTest, SoftwarePathStampsEdgesShapesAndPensButNoText) {
    const Pixels before = filled(16, 12, {0, 0, 0, 255});
    Pixels px = before;
    // Window coordinates, shifted by (-10, -20) into the crop.
    const std::vector<Annotation> marks = {RectangleMark{{12, 22, 22, 28, 0xFF0000FF, 2}},
                                           TextMark{.x = 12, .y = 22, .colour = 0xFFFFFFFF, .size = 20, .text = "x"}};
    stamp_annotations(16, 12, px, marks, -10, -20);
    // clang-format off
    expect_mask(px, 16,
                {"................",
                 "..###########...",
                 ".#############..",
                 ".#############..",
                 ".###.......###..",
                 ".###.......###..",
                 ".###.......###..",
                 ".#############..",
                 ".#############..",
                 "..###########...",
                 "................",
                 "................"},
                before);
    // clang-format on

    Pixels text_only = before;
    stamp_annotations(16, 12, text_only, std::vector<Annotation>{marks[1]}, -10, -20);
    EXPECT_EQ(text_only, before);

    // An ellipse as 64 segments: its rightmost and topmost points are marked, its centre is not.
    Pixels ring = filled(40, 30, {0, 0, 0, 255});
    stamp_annotations(40, 30, ring, std::vector<Annotation>{EllipseMark{{5, 5, 35, 25, 0xFFFFFFFF, 2}}}, 0, 0);
    EXPECT_EQ(ring[(15 * 40 + 35) * 4], 255);
    EXPECT_EQ(ring[(5 * 40 + 20) * 4], 255);
    EXPECT_EQ(ring[(15 * 40 + 20) * 4], 0);
}

TEST(AnnotationGeometryTest, HeadsTextSizesAndHighlighter) {
    struct Head {
        float width;
        float length;
    };
    for (const Head& c : {Head{2, 17}, Head{12, 28}}) {
        SCOPED_TRACE(c.width);
        EXPECT_FLOAT_EQ(arrow_head_length(c.width), c.length);
        RecordingCanvas canvas;
        draw_annotation_shape(canvas, ArrowMark{{10, 50, 110, 50, 0xFF0000FF, c.width}}, 0, 0);
        ASSERT_EQ(canvas.calls().size(), 2u);
        const DrawCall& head = canvas.calls()[1];
        ASSERT_EQ(head.op, DrawOp::FillPolygon);
        ASSERT_EQ(head.points.size(), 3u);
        EXPECT_FLOAT_EQ(head.points[0].x, 110);
        EXPECT_NEAR(std::hypot(head.points[1].x - 110, head.points[1].y - 50), c.length, 1e-4);
        EXPECT_GT(head.points[1].y, 50);  // theta - 0.45 first: below a rightward shaft
        EXPECT_LT(head.points[2].y, 50);
    }
    EXPECT_FLOAT_EQ(text_size_for_width(2), 16.8f);
    EXPECT_FLOAT_EQ(text_size_for_width(12), 30.8f);

    // A width-7 highlighter stroke is 22.4 wide at alpha 0x56.
    SessionModel model = model_over(gradient(200, 100), {true, 10, 10, 150, 80});
    model.width = 7;
    model.tool = Tool::High;
    EXPECT_TRUE(press_session(model, {}, {20, 20}).capture);
    EXPECT_EQ(model.selection.drag_mode, DragMode::Drawing);
    EXPECT_TRUE(drag_session(model, {60, 40}));
    RecordingCanvas canvas;
    draw_annotation(canvas, model.image, model.drawing);
    ASSERT_EQ(canvas.calls().size(), 1u);
    EXPECT_EQ(canvas.calls()[0].op, DrawOp::Polyline);
    EXPECT_FLOAT_EQ(canvas.calls()[0].width, 22.4f);
    EXPECT_EQ(canvas.calls()[0].colour, 0x56000000u | (model.colour & 0x00FFFFFF));
}

ToolbarInputs toolbar_at(float scale, bool english) {
    return {.selection = {900, 100, 300, 200},
            .window_width = 1920,
            .window_height = 1080,
            .scale = scale,
            .english = english,
            .tool = Tool::Mosaic,
            .width = 4,
            .colour_name = "#E53935"};
}

const ToolbarButton* button(const ToolbarLayout& layout, std::string_view id) {
    for (const ToolbarButton& b : layout.buttons) {
        if (b.id == id) {
            return &b;
        }
    }
    return nullptr;
}

TEST(ToolbarLayoutTest, ButtonsRunFromTheBoxLeftEdgeAtEveryScale) {
    struct Case {
        float scale;
        bool english;
        float close_end;  // in m from the box's left edge
        float mosaic_width;
    };
    // Every English tool label has more than two characters, so each is 10m wider: 749m + 6 x 10m.
    for (const Case& c :
         {Case{1, false, 749, 52}, Case{1.5f, false, 749, 52}, Case{1, true, 809, 52}, Case{2, true, 809, 52}}) {
        SCOPED_TRACE(c.scale);
        const ToolbarLayout layout = toolbar_layout(toolbar_at(c.scale, c.english));
        EXPECT_FLOAT_EQ(layout.box.w, 796 * c.scale);
        const ToolbarButton* close = button(layout, "close");
        ASSERT_NE(close, nullptr);
        EXPECT_NEAR(close->rect.x + close->rect.w - layout.box.x, c.close_end * c.scale, 1e-3);
        EXPECT_FLOAT_EQ(button(layout, "mosaic")->rect.w, c.mosaic_width * c.scale);
        EXPECT_FLOAT_EQ(button(layout, "rect")->rect.w, (c.english ? 52 : 42) * c.scale);
        EXPECT_EQ(button(layout, "mosaic")->fill, 0xFFED802Fu);  // the chosen tool
        EXPECT_EQ(button(layout, "rect")->fill, 0u);
        EXPECT_EQ(button(layout, "finish")->fill, 0xFF629E1Eu);
    }
    const ToolbarLayout zh = toolbar_layout(toolbar_at(1, false));
    EXPECT_EQ(button(zh, "ocr")->label, "📝 识字");
    EXPECT_EQ(button(toolbar_layout(toolbar_at(1, true)), "high")->label, "Glow");
}

TEST(ToolbarLayoutTest, BoxIsRightAlignedAndBelowAboveOrOverTheSelection) {
    struct Case {
        RectF selection;
        float x;
        float y;
    };
    const Case cases[] = {
        {{900, 100, 300, 200}, 1200 - 796, 308},             // below, right-aligned
        {{10, 100, 300, 200}, 8, 308},                       // kept 8 inside on the left
        {{1500, 100, 420, 200}, 1920 - 796 - 8, 308},        // kept 8 inside on the right
        {{900, 900, 300, 150}, 1200 - 796, 900 - 66 - 8},    // no room below: above
        {{900, 20, 300, 1040}, 1200 - 796, 1080 - 66 - 12},  // room nowhere: near the bottom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection.x);
        ToolbarInputs in = toolbar_at(1, false);
        in.selection = c.selection;
        const ToolbarLayout layout = toolbar_layout(in);
        EXPECT_FLOAT_EQ(layout.box.x, c.x);
        EXPECT_FLOAT_EQ(layout.box.y, c.y);
        EXPECT_FLOAT_EQ(button(layout, "rect")->rect.y, c.y + 6);
        EXPECT_FLOAT_EQ(layout.widths[0].rect.y, c.y + 37);
    }
}

TEST(ToolbarPaintTest, SwatchAndWidthMarksFollowTheSession) {
    struct Case {
        std::string_view colour_name;
        std::int32_t width;
        int outlined_swatch;  // -1: none
        int filled_width;
    };
    for (const Case& c : {Case{"#e53935", 4, 0, 1}, Case{"#1E88E5", 7, 4, 2}, Case{"#123456", 5, -1, -1}}) {
        SCOPED_TRACE(c.colour_name);
        ToolbarInputs in = toolbar_at(1, false);
        in.colour_name = c.colour_name;
        in.width = c.width;
        RecordingCanvas canvas;
        const ToolbarZones zones = paint_annotation_toolbar(canvas, in);
        ASSERT_EQ(zones.swatches.size(), 8u);
        ASSERT_EQ(zones.widths.size(), 3u);
        EXPECT_EQ(zones.buttons.size(), 15u);
        int outlined = -1;
        int filled = -1;
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::StrokeRoundRect && call.colour == 0xFFFFFFFF) {
                for (std::size_t i = 0; i < zones.swatches.size(); ++i) {
                    if (std::abs(call.rect.x - (zones.swatches[i].rect.x - 1.5f)) < 1e-3) {
                        outlined = static_cast<int>(i);
                        EXPECT_FLOAT_EQ(call.rect.w, 21);
                    }
                }
            }
            if (call.op == DrawOp::FillRoundRect && call.colour == 0x5AF6823B) {
                for (std::size_t i = 0; i < zones.widths.size(); ++i) {
                    if (call.rect.x == zones.widths[i].rect.x) {
                        filled = static_cast<int>(i);
                    }
                }
            }
        }
        EXPECT_EQ(outlined, c.outlined_swatch);
        EXPECT_EQ(filled, c.filled_width);
    }
}

// Fakes for the text box's EDIT: its text is `typed`.
struct FakeEdit {
    std::string typed;
    int opened = 0;
    int closed = 0;
    SessionServices services() {
        SessionServices s;
        s.open_text_edit = [this](int, int) -> void* {
            ++opened;
            return this;
        };
        s.text_edit_text = [this](void*) { return typed; };
        s.close_text_edit = [this](void*) { ++closed; };
        return s;
    }
};

TEST(TextBoxTest, CommitAddsTrimmedTextInTheColourAndSizeAndBlankAddsNothing) {
    struct Case {
        std::string typed;
        std::optional<std::string> added;
    };
    for (const Case& c : {Case{"  注释 \t", "注释"}, Case{" \t \n ", std::nullopt}, Case{"", std::nullopt}}) {
        SCOPED_TRACE(c.typed);
        FakeEdit edit{.typed = c.typed};
        const SessionServices services = edit.services();
        SessionModel model = model_over(gradient(200, 100), {true, 10, 10, 150, 80});
        model.width = 2;
        model.tool = Tool::Text;
        EXPECT_FALSE(press_session(model, services, {40.6f, 30.2f}).capture);  // a text box, no drag
        ASSERT_TRUE(model.text_box.open);
        EXPECT_EQ(model.selection.drag_mode, DragMode::None);
        // The next press commits the box before anything else.
        (void)press_session(model, services, {41, 31});
        EXPECT_EQ(edit.closed, 1);
        ASSERT_EQ(model.annotations.size(), c.added ? 1u : 0u);
        if (c.added) {
            const auto* text = std::get_if<TextMark>(&model.annotations[0]);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text, *c.added);
            EXPECT_FLOAT_EQ(text->size, 16.8f);
            EXPECT_FLOAT_EQ(text->x, 40.6f);
            EXPECT_EQ(text->colour, model.colour);
        }
    }
    // Cancel drops the text.
    FakeEdit edit{.typed = "dropped"};
    SessionModel model = model_over(gradient(200, 100), {true, 10, 10, 150, 80});
    open_text_box(model, edit.services(), {20, 20});
    cancel_text_box(model, edit.services());
    EXPECT_FALSE(model.text_box.open);
    EXPECT_TRUE(model.annotations.empty());
    EXPECT_EQ(edit.closed, 1);
}

// Paints the session as its window does, registering the toolbar's zones.
void paint(SessionModel& model, RecordingCanvas& canvas) {
    canvas.clear();
    paint_session(canvas, {.model = &model, .capture = model.image.rect, .age_seconds = 10});
}

PointF centre_of(const SessionModel& model, std::string_view id) {
    for (const ToolbarButtonZone& z : model.zones.buttons) {
        if (z.id == id) {
            return {z.rect.x + z.rect.w / 2, z.rect.y + z.rect.h / 2};
        }
    }
    ADD_FAILURE() << "no zone " << id;
    return {};
}

TEST(SessionToolsTest, ToolbarToolsDrawInsideTheSelectionAndANewSelectionDropsThem) {
    SessionModel model = model_over(gradient(1280, 800), {});
    RecordingCanvas canvas;
    // Drag a selection: no toolbar while selecting, then one under it.
    EXPECT_TRUE(press_session(model, {}, {100, 100}).capture);
    (void)drag_session(model, {500, 400});
    paint(model, canvas);
    EXPECT_TRUE(model.zones.buttons.empty());
    EXPECT_TRUE(release_session(model));
    paint(model, canvas);
    ASSERT_EQ(model.zones.buttons.size(), 15u);
    EXPECT_GT(centre_of(model, "rect").y, 400);

    // "rect", then a drag inside draws a rectangle in the colour and width.
    EXPECT_FALSE(press_session(model, {}, centre_of(model, "rect")).capture);
    EXPECT_EQ(model.tool, Tool::Rect);
    EXPECT_TRUE(press_session(model, {}, {150, 150}).capture);
    EXPECT_EQ(model.selection.drag_mode, DragMode::Drawing);
    (void)drag_session(model, {250, 220});
    EXPECT_TRUE(release_session(model));
    ASSERT_EQ(model.annotations.size(), 1u);
    const auto* rect = std::get_if<RectangleMark>(&model.annotations[0]);
    ASSERT_NE(rect, nullptr);
    EXPECT_FLOAT_EQ(rect->x1, 250);
    EXPECT_EQ(rect->colour, model.colour);
    EXPECT_FLOAT_EQ(rect->width, 7);
    EXPECT_EQ(model.selection.selection, (Selection{true, 100, 100, 400, 300}));  // not moved

    // A click without a move adds nothing; a swatch and a width change the next mark.
    (void)press_session(model, {}, {300, 300});
    EXPECT_TRUE(release_session(model));
    EXPECT_EQ(model.annotations.size(), 1u);
    paint(model, canvas);
    const SwatchZone blue = model.zones.swatches[4];
    (void)press_session(model, {}, {blue.rect.x, blue.rect.y});  // on the edge
    EXPECT_EQ(model.colour_name, "#1E88E5");
    EXPECT_EQ(model.colour, 0xFFE5881Eu);
    const WidthZone thin = model.zones.widths[0];
    (void)press_session(model, {}, {thin.rect.x + 2, thin.rect.y + 2});
    EXPECT_EQ(model.width, 2);

    // A handle still resizes with a tool chosen.
    EXPECT_TRUE(press_session(model, {}, {500, 400}).capture);
    EXPECT_EQ(model.selection.drag_mode, DragMode::Resizing);
    (void)release_session(model);

    // The marks are painted before the dimming.
    paint(model, canvas);
    ASSERT_FALSE(canvas.calls().empty());
    EXPECT_EQ(canvas.calls()[0].op, DrawOp::StrokeRoundRect);

    // A press outside drops the marks and the tool.
    (void)press_session(model, {}, {900, 700});
    EXPECT_TRUE(model.annotations.empty());
    EXPECT_EQ(model.tool, Tool::None);
    EXPECT_EQ(model.selection.drag_mode, DragMode::Selecting);
}

TEST(SessionToolsTest, UndoClearAndCloseLeaveTheDrawingSlotAlone) {
    SessionModel model = model_over(gradient(200, 100), {true, 10, 10, 150, 80});
    model.annotations = {RectangleMark{{1, 1, 5, 5, 0xFF0000FF, 2}}, EllipseMark{{1, 1, 5, 5, 0xFF0000FF, 2}}};
    model.drawing = ArrowMark{{2, 2, 9, 9, 0xFF0000FF, 2}};
    EXPECT_EQ(press_toolbar_button(model, "undo"), SessionCommand::None);
    ASSERT_EQ(model.annotations.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<RectangleMark>(model.annotations[0]));
    EXPECT_TRUE(std::holds_alternative<ArrowMark>(model.drawing));
    EXPECT_EQ(press_toolbar_button(model, "clear"), SessionCommand::None);
    EXPECT_TRUE(model.annotations.empty());
    EXPECT_TRUE(std::holds_alternative<ArrowMark>(model.drawing));
    EXPECT_FALSE(undo_annotation(model));
    EXPECT_EQ(press_toolbar_button(model, "copy"), SessionCommand::Copy);
    EXPECT_EQ(press_toolbar_button(model, "finish"), SessionCommand::Finish);
    EXPECT_FALSE(model.done);
    EXPECT_EQ(press_toolbar_button(model, "close"), SessionCommand::None);
    EXPECT_TRUE(model.done);
}

TEST(SessionToolsTest, LostCaptureEndsADrawingDragAndKeepsItsMark) {
    SessionModel model = model_over(gradient(200, 100), {true, 10, 10, 150, 80});
    model.tool = Tool::Mosaic;
    model.settings.mosaic_block = 60;
    (void)press_session(model, {}, {20, 20});
    (void)drag_session(model, {80, 60});
    EXPECT_TRUE(release_session(model));
    EXPECT_EQ(model.selection.drag_mode, DragMode::None);
    ASSERT_EQ(model.annotations.size(), 1u);
    EXPECT_EQ(std::get<MosaicMark>(model.annotations[0]).block, 40);  // clamped to 4..40
    EXPECT_TRUE(is_empty_mark(model.drawing));
    // Later plain moves draw nothing.
    EXPECT_FALSE(drag_session(model, {120, 90}));
    EXPECT_FALSE(release_session(model));
    EXPECT_EQ(model.annotations.size(), 1u);
}

TEST(SessionToolsTest, CommandsCommitTheTextBoxAndTakeTheAnnotatedCrop) {
    FakeEdit edit{.typed = "note"};
    SessionServices services = edit.services();
    std::vector<std::string> drawn;
    services.draw_shapes = [&drawn](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> px,
                                    std::span<const Annotation> marks, PointF offset) -> std::optional<Pixels> {
        drawn.push_back(std::to_string(w) + "x" + std::to_string(h) + " marks " + std::to_string(marks.size()) +
                        " at " + std::to_string(static_cast<int>(offset.x)) + "," +
                        std::to_string(static_cast<int>(offset.y)));
        return Pixels(px.begin(), px.end());
    };
    Pixels copied;
    services.copy_image = [&copied](std::uint32_t, std::uint32_t,
                                    std::span<const std::uint8_t> px) -> std::expected<void, std::string> {
        copied.assign(px.begin(), px.end());
        return {};
    };
    SessionModel model = model_over(gradient(200, 100), {true, 10, 20, 150, 60});
    open_text_box(model, services, {30, 30});
    copy_selection(model, services);
    EXPECT_TRUE(model.done);
    EXPECT_FALSE(model.text_box.open);
    ASSERT_EQ(model.annotations.size(), 1u);
    EXPECT_EQ(drawn, std::vector<std::string>{"150x60 marks 1 at -10,-20"});
    EXPECT_EQ(copied.size(), 150u * 60 * 4);
}

}  // namespace
}  // namespace kx::ui::screenshot_window
