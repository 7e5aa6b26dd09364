/*
 * Checks the rules behind text formats, measuring, colours, bitmaps and canvases as plain values,
 * without comparing rendered pixels. The early groups feed inputs, often as tables of cases, to
 * free functions and compare the results. The canvas tests draw into a RecordingCanvas and read
 * its list of calls back; a RegionCanvas wraps such a recorder, so what it forwards can be
 * compared with what it was asked to draw. The cache tests build their keys through one helper and
 * store ints as bitmaps. No test depends on another, but inside the cache tests a successful find
 * changes later evictions, so the order of lines matters there.
 */
#include "kx/ui/d2d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kx/ui/canvas.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/region_canvas.h"
#include "kx/ui/text_bitmap_cache.h"

#include <gtest/gtest.h>

namespace kx::ui {
namespace {

// The size is kept as whole tenths, rounded to the nearest: 12.04 gives 120.4 and so 120, while
// 12.06 gives 120.6 and so 121. NaN lands on the floor and huge sizes saturate, because converting
// a float that is NaN or out of range to an unsigned integer is undefined in C++.
TEST(TextFormatKeyTest, SizesMapToTenthsWithAFloorOfSix) {
    struct Case {
        float size;
        std::uint32_t size10;
    };
    const Case cases[] = {
        {12.04f, 120},
        {12.01f, 120},
        {12.06f, 121},
        {13.96f, 140},
        {6.0f, 60},
        {3.0f, 60},
        {0.0f, 60},
        {-5.0f, 60},
        {std::numeric_limits<float>::quiet_NaN(), 60},
        {1e12f, std::numeric_limits<std::uint32_t>::max()},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<std::uint32_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(make_text_format_key(c.size, FontWeight::Normal, TextAlign::Leading, false, false).size10, c.size10);
    }
}

TEST(TextFormatKeyTest, EveryFieldTellsKeysApart) {
    const TextFormatKey base = make_text_format_key(14, FontWeight::Normal, TextAlign::Leading, false, false);
    const TextFormatKey others[] = {
        make_text_format_key(14.1f, FontWeight::Normal, TextAlign::Leading, false, false),
        make_text_format_key(14, FontWeight::Bold, TextAlign::Leading, false, false),
        make_text_format_key(14, FontWeight::Normal, TextAlign::Centre, false, false),
        make_text_format_key(14, FontWeight::Normal, TextAlign::Leading, true, false),
        make_text_format_key(14, FontWeight::Normal, TextAlign::Leading, false, true),
    };
    // Each key differs from the base in exactly one argument, so a field left out of the equality
    // or of the hash fails on its own entry.
    for (const TextFormatKey& other : others) {
        EXPECT_NE(base, other);
        EXPECT_NE(TextFormatKeyHash{}(base), TextFormatKeyHash{}(other));
    }
    // 14.04 rounds to 140 tenths just as 14 does, so both sizes share one key.
    EXPECT_EQ(base, make_text_format_key(14.04f, FontWeight::Normal, TextAlign::Leading, false, false));
}

TEST(TextFormatKeyTest, NeighbouringSizesDoNotCollide) {
    std::unordered_set<std::size_t> hashes;
    // Runs from 6.0 to 205.9 in steps of a tenth, which makes 2000 sizes. Starting below 60 would
    // repeat the hash of the floor. A tenth has no exact float form, so the key must round back to
    // the same step; cutting off instead could fold two neighbours into one and leave the set
    // short.
    for (int tenths = 60; tenths < 2060; ++tenths) {
        const float size = static_cast<float>(tenths) / 10.0f;
        hashes.insert(
            TextFormatKeyHash{}(make_text_format_key(size, FontWeight::Semibold, TextAlign::Trailing, true, true)));
    }
    EXPECT_EQ(hashes.size(), 2000u);
}

// These are the numbers DWRITE_FONT_WEIGHT uses, so they have to stay as they are whatever values
// the enum itself holds.
TEST(TextFormatKeyTest, WeightsAreTheDirectWriteValues) {
    EXPECT_EQ(font_weight_value(FontWeight::Normal), 400u);
    EXPECT_EQ(font_weight_value(FontWeight::Semibold), 600u);
    EXPECT_EQ(font_weight_value(FontWeight::Bold), 700u);
}

// These hold for the real text layout and for the host's estimate alike.
TEST(MeasureTextTest, EmptyTextIsZeroWideAndOnePointThreeSizesHigh) {
    // With no glyphs the width is nothing, but the height still follows the size: 14 × 1.3 = 18.2.
    // An empty label therefore keeps the height of a line.
    const TextSize size = measure_text("", 14);
    EXPECT_EQ(size.width, 0.0f);
    EXPECT_FLOAT_EQ(size.height, 18.2f);
}

TEST(MeasureTextTest, SizesBelowSixMeasureAsSix) {
    // The empty string covers the height that comes from the size alone, the other two cover Latin
    // and Chinese text. Raising the size has to happen before any measuring, or the width and
    // height would disagree with those at 6.
    for (const char* text : {"", "Velloran", "桌面整理"}) {
        SCOPED_TRACE(text);
        const TextSize small = measure_text(text, 3);
        const TextSize six = measure_text(text, 6);
        EXPECT_EQ(small.width, six.width);
        EXPECT_EQ(small.height, six.height);
    }
}

// DirectWrite reports one width without trailing whitespace and another that includes it. Only the
// second passes here.
TEST(MeasureTextTest, TrailingSpacesWidenTheMeasure) {
    for (const char* text : {"abc", "你好"}) {
        SCOPED_TRACE(text);
        const TextSize bare = measure_text(text, 14);
        const TextSize spaced = measure_text(std::string(text) + "   ", 14);
        EXPECT_GT(bare.width, 0.0f);
        EXPECT_GT(spaced.width, bare.width);
        EXPECT_EQ(spaced.height, bare.height);
    }
}

TEST(MeasureTextTest, LongerTextAndLargerSizesMeasureWider) {
    EXPECT_GT(measure_text("Velloran desktop", 14).width, measure_text("Velloran", 14).width);
    EXPECT_GT(measure_text("Velloran", 20).width, measure_text("Velloran", 14).width);
    EXPECT_GT(measure_text("Velloran", 20).height, measure_text("Velloran", 14).height);
}

// In UTF-8 each of the two Chinese characters takes three bytes and the emoji four, so a byte
// count would give 6 and 6 where 2 and 3 are expected.
TEST(MeasureTextTest, EstimateCountsScalarValuesNotBytes) {
    EXPECT_EQ(count_scalar_values("abc"), 3u);
    EXPECT_EQ(count_scalar_values("你好"), 2u);
    EXPECT_EQ(count_scalar_values("a😀b"), 3u);
    // The estimate takes 0.6 of the size per scalar value and 1.35 of it for the height: 2 × 10 ×
    // 0.6 = 12 and 10 × 1.35 = 13.5. The height factor differs from the 1.3 that measure_text
    // gives for empty text.
    const TextSize estimate = estimate_text_size("你好", 10);
    EXPECT_FLOAT_EQ(estimate.width, 12.0f);
    EXPECT_FLOAT_EQ(estimate.height, 13.5f);
    // Size 3 is raised to 6 first, so 2 × 6 × 0.6 = 7.2; without the floor it would be 3.6.
    EXPECT_FLOAT_EQ(estimate_text_size("ab", 3).width, 7.2f);
}

TEST(FontFamilyTest, PicksTheFirstInstalledFamilyInOrder) {
    struct Case {
        std::vector<std::string_view> installed;
        std::optional<std::string_view> picked;
    };
    const Case cases[] = {
        {{"DejaVu Sans", "Microsoft YaHei UI"}, "Microsoft YaHei UI"},
        {{"DejaVu Sans", "WenQuanYi Micro Hei"}, "WenQuanYi Micro Hei"},
        {{"Segoe UI", "Microsoft YaHei"}, "Microsoft YaHei"},
        {{"Comic Sans"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The order of kUiFontFamilies decides, not that of the installed list: "DejaVu Sans" and
        // "Segoe UI" stand first in their cases and are still passed over. With no match the
        // result is nullopt, which a caller has to handle.
        const auto picked = pick_font_family(kUiFontFamilies, [&](std::string_view family) {
            return std::find(c.installed.begin(), c.installed.end(), family) != c.installed.end();
        });
        EXPECT_EQ(picked, c.picked);
    }
}

TEST(ColorTest, OnlyAlphaZeroIsInvisible) {
    struct Case {
        Color colour;
        bool visible;
    };
    // White with alpha 0 is invisible while black with alpha 1 is visible, so the colour bytes
    // must play no part in the answer.
    const Case cases[] = {
        {0x00FFFFFF, false}, {0x00000000, false}, {0x01FFFFFF, true}, {0x01000000, true}, {0xFF000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        EXPECT_EQ(color_visible(c.colour), c.visible);
    }
}

TEST(ColorTest, RedIsTheLowByteAndAlphaTheHighByte) {
    // Read from the low byte up, the value is red 0x00, green 0x40, blue 0xFF and alpha 0x80.
    // Taken as ARGB, red and blue would change places, which is why those two differ here.
    const ColorF f = color_to_floats(0x80FF4000);
    EXPECT_FLOAT_EQ(f.r, 0.0f);
    EXPECT_FLOAT_EQ(f.g, 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(f.b, 1.0f);
    EXPECT_FLOAT_EQ(f.a, 128.0f / 255.0f);
}

TEST(DrawRulesTest, EmptyRectanglesHaveNoArea) {
    EXPECT_TRUE(rect_has_area({0, 0, 1, 1}));
    EXPECT_FALSE(rect_has_area({0, 0, 0, 10}));
    EXPECT_FALSE(rect_has_area({0, 0, 10, -1}));
    // Every comparison with NaN is false, so the check must ask whether a side is above zero;
    // asking whether it is zero or less would let NaN through.
    EXPECT_FALSE(rect_has_area({0, 0, std::nanf(""), 10}));
}

TEST(DrawRulesTest, BitmapNeedsFourBytesPerPixel) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::size_t bytes;
        bool ok;
    };
    // A 10 by 10 bitmap needs 400 bytes; more is accepted, one less is not. In the last two cases
    // 32-bit arithmetic would wrap to 0: 0x40000000 × 4 and 0x10000 × 0x10000 are both 2^32, so
    // even an empty buffer would seem large enough.
    const Case cases[] = {
        {10, 10, 399, false},
        {10, 10, 400, true},
        {10, 10, 4000, true},
        {0, 10, 400, false},
        {10, 0, 400, false},
        // Sizes whose byte count or row pitch overflow 32 bits.
        {0x40000000, 1, 0xFFFFFFFF, false},
        {0x10000, 0x10000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.bytes);
        EXPECT_EQ(bitmap_bytes_suffice(c.width, c.height, c.bytes), c.ok);
    }
}

TEST(RenderTargetSizeTest, ZeroSidesBecomeOne) {
    EXPECT_EQ(render_target_size(0, 0), (PixelSize{1, 1}));
    EXPECT_EQ(render_target_size(640, 0), (PixelSize{640, 1}));
    EXPECT_EQ(render_target_size(640, 480), (PixelSize{640, 480}));
}

TEST(RenderTargetSizeTest, ResizeToTheSameSizeAsksForNothing) {
    const PixelSize current{640, 480};
    EXPECT_EQ(render_target_resize(current, 640, 480), std::nullopt);
    // The request is raised to 640 by 1 before it is compared with the current size. Comparing the
    // raw 0 with 1 would ask for a resize each time.
    EXPECT_EQ(render_target_resize({640, 1}, 640, 0), std::nullopt);
    EXPECT_EQ(render_target_resize(current, 640, 0), (PixelSize{640, 1}));
    EXPECT_EQ(render_target_resize(current, 800, 480), (PixelSize{800, 480}));
}

// 96 is the Windows DPI at 100% scaling, so an unknown DPI of 0 leaves sizes unscaled instead of
// shrinking them to nothing.
TEST(DpiTest, ZeroMeansNinetySix) {
    EXPECT_EQ(dpi_or_default(0), 96u);
    EXPECT_EQ(dpi_or_default(144), 144u);
}

TEST(SurfaceExtentTest, SidesBelowOneBecomeOne) {
    EXPECT_EQ(clamp_surface_extent(0), 1);
    EXPECT_EQ(clamp_surface_extent(-5), 1);
    EXPECT_EQ(clamp_surface_extent(1), 1);
    EXPECT_EQ(clamp_surface_extent(10), 10);
}

TEST(UnpremultiplyTest, DividesColourByAlphaOnlyForPartialAlpha) {
    struct Case {
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
    };
    // Alpha is the fourth byte of a pixel, and each colour byte becomes colour × 255 / alpha, cut
    // off rather than rounded: 64 × 255 / 128 = 127.5 gives 127. For 200 over alpha 100 the result
    // is 510, which must be held at 255 or it would wrap in a byte. Alpha 0 is passed through
    // unchanged, which also avoids dividing by zero.
    const Case cases[] = {
        {{64, 32, 0, 128}, {127, 63, 0, 128}},
        {{128, 128, 128, 128}, {255, 255, 255, 128}},  // exact: no float rounding down to 254
        {{1, 1, 1, 1}, {255, 255, 255, 1}},
        {{200, 100, 50, 100}, {255, 255, 127, 100}},  // values beyond alpha saturate
        {{5, 6, 7, 0}, {5, 6, 7, 0}},
        {{10, 20, 30, 255}, {10, 20, 30, 255}},
        {{64, 32, 0, 128, 9, 9}, {127, 63, 0, 128}},  // an incomplete pixel is dropped
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(unpremultiply_bgra(c.in), c.out);
    }
}

TEST(RecordingCanvasTest, KeepsEveryCallInOrderWithItsRectangleColourAndText) {
    RecordingCanvas canvas;
    // Drawing goes through the base interface, as painting code would do it, while the results are
    // read from the recorder itself.
    Canvas& painter = canvas;
    std::string label = "桌面 box";
    painter.fill_rect({1, 2, 3, 4}, 0xFF112233);
    painter.draw_text(label, {5, 6, 70, 20}, {.size = 13, .weight = FontWeight::Bold, .vcentre = true}, 0x80FFFFFF);
    label = "changed";  // the recording holds its own copy
    painter.stroke_round_rect({0, 0, 10, 10}, 4, 0x01FFFFFF, 1.5f, StrokeDash::Dashed);
    painter.draw_line({10, 10}, {4, 20}, 0xFF000000, 2);
    painter.stroke_ellipse({50, 40}, 10, 5, 0xFF0000FF, 1);
    // Two by two pixels at four bytes each make 16 bytes.
    const std::vector<std::uint8_t> pixels(16);
    painter.draw_bgra_bitmap({0, 0, 8, 8}, 2, 2, pixels);
    painter.fill_round_rect({0, 0, 0, 5}, 3, 0x00FFFFFF);  // recorded as asked, even if it draws nothing

    const std::vector<DrawCall>& calls = canvas.calls();
    // An ASSERT, since the lines below index up to calls[6] and must not run on a shorter list.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].op, DrawOp::FillRect);
    EXPECT_EQ(calls[0].rect.h, 4.0f);
    EXPECT_EQ(calls[0].colour, 0xFF112233u);
    EXPECT_EQ(calls[1].op, DrawOp::Text);
    EXPECT_EQ(calls[1].text, "桌面 box");
    EXPECT_EQ(calls[1].style.weight, FontWeight::Bold);
    EXPECT_TRUE(calls[1].style.vcentre);
    EXPECT_EQ(calls[1].rect.w, 70.0f);
    EXPECT_EQ(calls[2].dash, StrokeDash::Dashed);
    EXPECT_EQ(calls[2].width, 1.5f);
    EXPECT_EQ(calls[2].radius, 4.0f);
    EXPECT_EQ(calls[3].op, DrawOp::Line);
    // A line is kept as its start plus a signed offset: from x 10 to x 4 is -6. Normalising the
    // rectangle would lose the direction.
    EXPECT_EQ(calls[3].rect.w, -6.0f);
    EXPECT_EQ(calls[3].rect.h, 10.0f);
    // An ellipse is kept as its bounding box: centre x 50 less radius 10 is 40, and the height is
    // twice the radius of 5.
    EXPECT_EQ(calls[4].rect.x, 40.0f);
    EXPECT_EQ(calls[4].rect.h, 10.0f);
    EXPECT_EQ(calls[5].byte_count, 16u);
    EXPECT_EQ(calls[5].pixel_width, 2u);
    EXPECT_EQ(calls[6].colour, 0x00FFFFFFu);
}

TEST(RecordingCanvasTest, PolylineKeepsItsPointsAndBounds) {
    RecordingCanvas canvas;
    const PointF points[] = {{10, 30}, {40, 5}, {25, 60}};
    canvas.stroke_polyline(points, 0xFF00FF00, 2);
    // A polyline without points is recorded too, so the recorder has to work out bounds without
    // reading a first point.
    canvas.stroke_polyline({}, 0xFF00FF00, 2);
    ASSERT_EQ(canvas.calls().size(), 2u);
    const DrawCall& call = canvas.calls()[0];
    ASSERT_EQ(call.points.size(), 3u);
    EXPECT_EQ(call.points[2].y, 60.0f);
    // The bounds span the smallest to the largest coordinate, not the first to the last point: x
    // from 10 to 40 and y from 5 to 60. The stroke width of 2 does not widen them.
    EXPECT_EQ(call.rect.x, 10.0f);
    EXPECT_EQ(call.rect.y, 5.0f);
    EXPECT_EQ(call.rect.w, 30.0f);
    EXPECT_EQ(call.rect.h, 55.0f);
    EXPECT_TRUE(canvas.calls()[1].points.empty());
    // Clearing comes last, because call refers to an element of the recording and must not be read
    // afterwards.
    canvas.clear();
    EXPECT_TRUE(canvas.calls().empty());
}

TEST(RecordingCanvasTest, FilledShapesAndClipsAreKept) {
    RecordingCanvas canvas;
    const PointF triangle[] = {{10, 30}, {40, 5}, {25, 60}};
    canvas.fill_polygon(triangle, 0xFF0000FF);
    canvas.fill_ellipse({50, 40}, 10, 5, 0x80FFFFFF);
    // Push and pop are kept as two calls of their own, so a recording also shows where a clip
    // ends.
    canvas.push_clip({1, 2, 3, 4});
    canvas.pop_clip();
    const auto& calls = canvas.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].op, DrawOp::FillPolygon);
    EXPECT_EQ(calls[0].points.size(), 3u);
    EXPECT_EQ(calls[0].rect.y, 5.0f);
    EXPECT_EQ(calls[0].rect.h, 55.0f);
    EXPECT_EQ(calls[1].op, DrawOp::FillEllipse);
    EXPECT_EQ(calls[1].rect.x, 40.0f);
    EXPECT_EQ(calls[1].rect.h, 10.0f);
    EXPECT_EQ(calls[1].colour, 0x80FFFFFFu);
    EXPECT_EQ(calls[2].op, DrawOp::PushClip);
    EXPECT_EQ(calls[2].rect.w, 3.0f);
    EXPECT_EQ(calls[3].op, DrawOp::PopClip);
}

// A region repaint draws only what can reach the region, and keeps every clip.
TEST(RegionCanvasTest, PassesOnOnlyWhatReachesTheRegion) {
    RecordingCanvas recorded;
    // The region covers 100 to 150 on both axes.
    RegionCanvas region(recorded, RectF{100, 100, 50, 50});
    const TextStyle style{.size = 12};
    region.draw_text("inside", {110, 110, 20, 10}, style, 0xFFFFFFFF);
    region.draw_text("far away", {400, 400, 50, 10}, style, 0xFFFFFFFF);
    // This box starts at 152, two units past the right edge. Text needs a margin around its box
    // for the halo, or a partial repaint would cut the halo off.
    region.draw_text("halo reaches", {152, 110, 20, 10}, style, 0xFFFFFFFF);
    region.fill_rect({0, 0, 90, 90}, 0xFF000000);
    region.fill_round_rect({0, 0, 1000, 1000}, 4, 0xFF000000);  // covers it
    // Both end points lie outside the region, yet the line crosses it at y 125. Testing the points
    // one by one would drop it wrongly; their bounds overlap. The second line stays below y 300
    // and is dropped.
    const PointF across[] = {{0, 125}, {300, 125}};
    const PointF below[] = {{0, 300}, {300, 320}};
    region.stroke_polyline(across, 0xFF00FF00, 1);
    region.stroke_polyline(below, 0xFF00FF00, 1);
    // With centre 90 and radius 15 the arc extends to 105, so it is kept although its centre lies
    // outside.
    region.stroke_arc({90, 90}, 15, 0, 90, 0xFF0000FF, 2);
    region.fill_ellipse({10, 10}, 5, 5, 0xFF0000FF);
    // Comparisons with NaN are false, so a call may be dropped only when it is shown to lie
    // outside, not whenever an overlap cannot be shown.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    region.fill_rect({nan, nan, 10, 10}, 0xFF000000);  // unknown bounds are drawn
    // This clip lies wholly outside the region and is still passed on. Dropping a push but not its
    // pop would unbalance the clips of the canvas beneath.
    region.push_clip({0, 0, 10, 10});
    region.pop_clip();

    std::vector<std::string> kept;
    for (const DrawCall& call : recorded.calls()) {
        // Text calls are named by their text and the others by the number of their op, so one
        // comparison checks both what was kept and its order.
        kept.push_back(call.text.empty() ? std::to_string(static_cast<int>(call.op)) : call.text);
    }
    const std::vector<std::string> expected = {"inside",
                                               "halo reaches",
                                               std::to_string(static_cast<int>(DrawOp::FillRoundRect)),
                                               std::to_string(static_cast<int>(DrawOp::Polyline)),
                                               std::to_string(static_cast<int>(DrawOp::Arc)),
                                               std::to_string(static_cast<int>(DrawOp::FillRect)),
                                               std::to_string(static_cast<int>(DrawOp::PushClip)),
                                               std::to_string(static_cast<int>(DrawOp::PopClip))};
    EXPECT_EQ(kept, expected);
    // The four are "far away", the first fill_rect, the lower polyline and the ellipse at 10, 10.
    EXPECT_EQ(region.dropped_for_testing(), 4U);
}

// ---- texts kept drawn

TextBitmapKey key_of(std::string_view text,
                     Color colour = 0xFFFFFFFF,
                     float dpi = 96,
                     std::uint64_t font = 1,
                     float x = 10,
                     float size = 12) {
    // The key takes the place in layout units and again in device pixels, scaled by dpi / 96: x 10
    // stays 10 at 96 DPI and becomes 15 at 144.
    return text_bitmap_key(text, {x, 20, 80, 18}, TextStyle{.size = size}, colour, x * dpi / 96, 20 * dpi / 96, dpi,
                           font);
}

TEST(TextBitmapCacheTest, TheSameTextDrawnTheSameWayHitsAndAnyChangeThatShowsMisses) {
    TextBitmapCache<int> cache(16, 1 << 20);
    cache.insert(key_of("CPU 42%"), 7, 100);
    // Stops the test on a miss, since the next line dereferences the pointer.
    ASSERT_NE(cache.find(key_of("CPU 42%")), nullptr);
    EXPECT_EQ(*cache.find(key_of("CPU 42%")), 7);
    struct Case {
        const char* name;
        TextBitmapKey key;
    };
    // The helper fixes the box size and leaves wrapping at its default, so these two keys are
    // changed by hand.
    TextBitmapKey wrapped = key_of("CPU 42%");
    wrapped.wrap = true;
    TextBitmapKey taller = key_of("CPU 42%");
    taller.box_h += 1;
    // Each entry changes one input. At 144 DPI the place becomes 15, 30, still whole pixels, so
    // that miss has to come from the DPI itself and not from a fraction of a pixel.
    const Case misses[] = {
        {"another text", key_of("CPU 43%")},
        {"another colour", key_of("CPU 42%", 0xFF00FFFF)},
        {"the halo's alpha", key_of("CPU 42%", 0x80FFFFFF)},
        {"another DPI", key_of("CPU 42%", 0xFFFFFFFF, 144)},
        {"another font", key_of("CPU 42%", 0xFFFFFFFF, 96, 2)},
        {"another size", key_of("CPU 42%", 0xFFFFFFFF, 96, 1, 10, 13)},
        {"half a pixel over", key_of("CPU 42%", 0xFFFFFFFF, 96, 1, 10.5f)},
        {"wrapping", wrapped},
        {"a taller box", taller},
    };
    for (const Case& c : misses) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cache.find(c.key), nullptr);
    }
    // A whole pixel over draws the same pixels one pixel over: the same bitmap serves.
    EXPECT_NE(cache.find(key_of("CPU 42%", 0xFFFFFFFF, 96, 1, 11)), nullptr);
    // Two finds before the table and the one just above make three hits. The counts are read
    // before clear, as the find after it would add a miss.
    EXPECT_EQ(cache.hits(), 3u);
    EXPECT_EQ(cache.misses(), std::size(misses));
    cache.clear();
    EXPECT_EQ(cache.find(key_of("CPU 42%")), nullptr);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(TextBitmapCacheTest, StaysWithinItsBoundsDroppingTheLeastRecentlyUsed) {
    TextBitmapCache<int> cache(3, 1000);
    cache.insert(key_of("a"), 1, 100);
    cache.insert(key_of("b"), 2, 100);
    cache.insert(key_of("c"), 3, 100);
    ASSERT_NE(cache.find(key_of("a")), nullptr);  // "b" is now the least recently used
    // A fourth entry exceeds the limit of three, though only 400 of the 1000 bytes are used.
    cache.insert(key_of("d"), 4, 100);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find(key_of("b")), nullptr);
    // These finds are uses as well and set the order for the next eviction: "a" is now the oldest,
    // then "c", then "d".
    EXPECT_NE(cache.find(key_of("a")), nullptr);
    EXPECT_NE(cache.find(key_of("c")), nullptr);
    EXPECT_NE(cache.find(key_of("d")), nullptr);

    // The byte bound: 900 more bytes push out all but the newest others.
    cache.insert(key_of("big"), 5, 900);
    // The total would be 1200 bytes. Dropping "a" leaves 1100 and dropping "c" leaves exactly
    // 1000, which the bound allows, so "d" and "big" remain.
    EXPECT_LE(cache.bytes(), 1000u);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_NE(cache.find(key_of("big")), nullptr);
    EXPECT_NE(cache.find(key_of("d")), nullptr);
    // Larger than the whole bound: drawn, not kept, and nothing else is dropped for it.
    cache.insert(key_of("huge"), 6, 1001);
    EXPECT_EQ(cache.find(key_of("huge")), nullptr);
    EXPECT_EQ(cache.size(), 2u);
    // The same key again replaces the entry and its bytes.
    cache.insert(key_of("d"), 7, 50);
    EXPECT_EQ(*cache.find(key_of("d")), 7);
    // 900 for "big" plus the new 50 for "d"; had the old 100 bytes not been taken off, the total
    // would be 1050.
    EXPECT_EQ(cache.bytes(), 950u);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(TextBitmapCacheTest, PlacesRoundToASixtyFourthOfAPixel) {
    struct Case {
        float device;
        std::int64_t pixel;
        int frac64;
    };
    // A place splits into a whole pixel, rounded down, and a fraction in 64ths from 0 to 63. For
    // -0.25 that is pixel -1 and 0.75 × 64 = 48. For 10.999 the fraction rounds to 64, which has
    // to carry into pixel 11 with fraction 0. NaN and infinity become 0, since converting them to
    // an integer is undefined.
    const Case cases[] = {
        {0, 0, 0},
        {10.5f, 10, 32},
        {10.999f, 11, 0},
        {-0.25f, -1, 48},
        {-3, -3, 0},
        {7.007f, 7, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
        {std::numeric_limits<float>::infinity(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const PixelPlace place = pixel_place(c.device);
        EXPECT_EQ(place.pixel, c.pixel);
        EXPECT_EQ(place.frac64, c.frac64);
    }
}

}  // namespace
}  // namespace kx::ui
