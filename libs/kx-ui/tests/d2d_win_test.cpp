/*
 * Runs the Direct2D drawing layer against real DirectWrite, GDI and window objects, checking
 * pixels, sizes and handles instead of mocks. The first tests cover the shared context, the text
 * format cache, text measuring and GDI fonts. The surface tests draw into a 64 x 64 DibSurface and
 * read its bytes back once the frame has ended, while the window tests draw into a live target and
 * read either the screen or the target's state. Later tests open frames in many ways and use a
 * second thread to see whether the process-wide drawing lock is held and then given back. The last
 * ones drive a D2dWindow through creation, resize, DPI change, a throwing handler and destruction.
 * They need a desktop session that allows windows to be shown.
 */
#include <algorithm>
#include <array>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kx/core/paths.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/d2d.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/d2d_context.h"
#include "kx/ui/win/d2d_window.h"
#include "kx/ui/win/dib_surface.h"
#include "kx/ui/win/render_target.h"

#include <gtest/gtest.h>

#include "dpi_change_test_support.h"

#include <wincodec.h>

#include <windows.h>
#include <wrl/client.h>

namespace kx::ui::win {
namespace {

using kx::testing::Capture;
using kx::testing::capture_screen;
using kx::testing::save_png;

using Microsoft::WRL::ComPtr;

// Comparing addresses shows that repeated calls hand out one shared object. The two stroke styles
// are plain expectations, but the factories are asserted because the lines below call through
// them.
TEST(D2dContextTest, IsMadeOnceWithBothFactoriesAndAnInstalledFamily) {
    const D2dContext& ctx = d2d_context();
    EXPECT_EQ(&ctx, &d2d_context());
    ASSERT_TRUE(ctx.factory);
    ASSERT_TRUE(ctx.dwrite);
    EXPECT_TRUE(ctx.round_stroke);
    EXPECT_TRUE(ctx.dashed_stroke);
    ComPtr<IDWriteFontCollection> fonts;
    ASSERT_TRUE(SUCCEEDED(ctx.dwrite->GetSystemFontCollection(&fonts, FALSE)));
    UINT32 index = 0;
    BOOL exists = FALSE;
    // FindFamilyName succeeds for an unknown family as well and reports the absence through
    // `exists`, so the HRESULT and the flag are checked separately.
    ASSERT_TRUE(SUCCEEDED(fonts->FindFamilyName(ctx.font_family.c_str(), &index, &exists)));
    EXPECT_TRUE(exists);
}

// The cache key holds the size in tenths, while the format holds the exact size of the first
// request. Weight is part of the key too, so bold text at the same size gets its own format.
TEST(TextFormatCacheTest, SizesRoundingToOneTenthShareOneFormat) {
    // A size no painter uses: the cache is process-wide, and a format made earlier in the run for
    // the same key would keep its own size.
    const ComPtr<IDWriteTextFormat> a = text_format(17.34f, FontWeight::Normal, TextAlign::Leading, false, false);
    // 17.34 and 17.31 both round to 17.3. A pair such as 17.34 and 17.36 would fall into different
    // tenths and get two formats.
    const ComPtr<IDWriteTextFormat> b = text_format(17.31f, FontWeight::Normal, TextAlign::Leading, false, false);
    EXPECT_EQ(a.Get(), b.Get());
    // The format is made with the size first asked for, not the rounded key.
    EXPECT_FLOAT_EQ(a->GetFontSize(), 17.34f);
    const ComPtr<IDWriteTextFormat> bold = text_format(17.34f, FontWeight::Bold, TextAlign::Leading, false, false);
    EXPECT_NE(a.Get(), bold.Get());
    EXPECT_EQ(bold->GetFontWeight(), DWRITE_FONT_WEIGHT_BOLD);
}

// Size 3 is asked for first on purpose. Had the size been raised to 6 only in the key, this format
// would report 3; reporting 6 shows that the raise comes before the format is made.
TEST(TextFormatCacheTest, SizeThreeIsSizeSix) {
    const ComPtr<IDWriteTextFormat> three = text_format(3, FontWeight::Semibold, TextAlign::Centre, true, true);
    const ComPtr<IDWriteTextFormat> six = text_format(6, FontWeight::Semibold, TextAlign::Centre, true, true);
    EXPECT_EQ(three.Get(), six.Get());
    EXPECT_FLOAT_EQ(three->GetFontSize(), 6.0f);
    EXPECT_EQ(three->GetTextAlignment(), DWRITE_TEXT_ALIGNMENT_CENTER);
    EXPECT_EQ(three->GetParagraphAlignment(), DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
    EXPECT_EQ(three->GetWordWrapping(), DWRITE_WORD_WRAPPING_WRAP);
}

// Looking up a key and adding its format must be one step for all threads. If two threads could
// both find the key absent, the count would grow by more than one or the addresses would differ.
TEST(TextFormatCacheTest, ThreadsAskingForOneKeyAtOnceMakeOneFormat) {
    (void)d2d_context();
    // The cache is shared by the whole process and already holds other tests' formats, so only the
    // growth is checked. The key used below must be new, or the count would not grow at all.
    const std::size_t before = text_format_count_for_testing();
    constexpr int kThreads = 8;
    std::array<IDWriteTextFormat*, kThreads> seen{};
    // Holds the threads until all eight have started. Without it the first could finish before the
    // last exists, and the race would hardly be tried.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes its own element, so the array needs no lock, and join() makes the
            // writes visible to the main thread. The raw pointers outlive their temporary ComPtr
            // and are only compared, not dereferenced.
            seen[i] = text_format(77.7f, FontWeight::Bold, TextAlign::Trailing, false, true).Get();
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(text_format_count_for_testing(), before + 1);
    for (IDWriteTextFormat* format : seen) {
        EXPECT_EQ(format, seen[0]);
    }
}

// A width of 10000 or more means one unbroken line; anything less is a real wrapping width. The
// two calls differ by 0.1 to pin that limit.
TEST(MeasureTextWinTest, WrapsBelowTenThousandOnly) {
    std::string text;
    // 800 times five characters makes 4000, far wider than 10000 units at size 14. The text
    // therefore has to break into several lines as soon as wrapping is on.
    for (int i = 0; i < 800; ++i) {
        text += "word ";
    }
    const TextSize one_line = measure_text(text, 14, FontWeight::Normal, 10000);
    const TextSize wrapped = measure_text(text, 14, FontWeight::Normal, 9999.9f);
    // Exact equality is intended: a single line has the same height whether it holds one word or
    // 800.
    EXPECT_EQ(one_line.height, measure_text("word", 14).height);
    EXPECT_GT(wrapped.height, 2 * one_line.height);
    const TextSize narrow = measure_text("alpha beta gamma delta", 14, FontWeight::Normal, 60);
    EXPECT_GT(narrow.height, measure_text("alpha", 14).height);
    // A real layout, not the estimate: bold Latin text is not 0.6 em per letter.
    EXPECT_NE(measure_text("iiii", 20).width, estimate_text_size("iiii", 20).width);
}

TEST(MeasureTextWinTest, ChineseTextHasAWidth) {
    EXPECT_GT(measure_text("桌面整理", 14).width, measure_text("桌", 14).width);
}

// A negative lfHeight asks GDI for a character height of 20 instead of a cell height, which would
// include internal leading. GetObjectW returns the font as it was requested, so the face name here
// does not prove that the family is installed.
TEST(UiFontTest, MakesAGdiFont) {
    const UniqueFont font = create_ui_font(20, FontWeight::Bold);
    ASSERT_TRUE(font);
    LOGFONTW info{};
    ASSERT_EQ(GetObjectW(font.get(), sizeof(info), &info), static_cast<int>(sizeof(info)));
    EXPECT_EQ(info.lfHeight, -20);
    EXPECT_EQ(info.lfWeight, 700);
    EXPECT_EQ(std::wstring(info.lfFaceName), L"Microsoft YaHei UI");
}

// ---- the off-screen surface

std::array<std::uint8_t, 4> pixel_at(const DibSurface& surface, int x, int y) {
    const std::span<std::uint8_t> p = surface.pixels();
    // Rows run from top to bottom without padding, four bytes per pixel in the order blue, green,
    // red, alpha. In a surface 64 wide, pixel (10, 10) starts at byte (10 * 64 + 10) * 4 = 2600.
    // There is no bounds check, so x and y must lie inside the surface.
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(surface.width()) + static_cast<std::size_t>(x)) * 4;
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
}

// An empty span also counts as all zero, so this says nothing about a surface that has lost its
// pixels after a failed resize.
bool all_zero(const DibSurface& surface) {
    const std::span<std::uint8_t> p = surface.pixels();
    return std::all_of(p.begin(), p.end(), [](std::uint8_t b) { return b == 0; });
}

// Gives each test a fresh 64 x 64 surface. It sits in an optional because it comes out of a create
// call that can fail, and a fatal failure in SetUp keeps the test body from running.
class DibSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = DibSurface::create(64, 64);
        ASSERT_TRUE(made) << made.error();
        surface_.emplace(std::move(*made));
    }

    // Draws one frame with `paint` and ends it.
    void draw(const std::function<void(Canvas&)>& paint) {
        // The assertions here return from draw() only. The calling test carries on after a
        // failure, so its later pixel checks may then fail as well.
        auto canvas = surface_->begin_draw();
        ASSERT_TRUE(canvas) << canvas.error();
        paint(*canvas);
        auto ended = surface_->end_draw();
        ASSERT_TRUE(ended) << ended.error();
        EXPECT_EQ(*ended, FrameResult::Drawn);
    }

    std::optional<DibSurface> surface_;
};

// Each side is raised to 1 by itself: -3 x 7 becomes 1 x 7, which is 28 bytes, and not 1 x 1. Even
// 0 x 0 yields a usable surface with a DC.
TEST_F(DibSurfaceTest, SidesBelowOneBecomeOne) {
    struct Case {
        int w, h, want_w, want_h;
    };
    for (const Case& c : {Case{0, 0, 1, 1}, Case{1, -5, 1, 1}, Case{-3, 7, 1, 7}, Case{3, 2, 3, 2}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        auto surface = DibSurface::create(c.w, c.h);
        ASSERT_TRUE(surface) << surface.error();
        EXPECT_EQ(surface->width(), c.want_w);
        EXPECT_EQ(surface->height(), c.want_h);
        EXPECT_EQ(surface->pixels().size(), static_cast<std::size_t>(c.want_w * c.want_h * 4));
        EXPECT_NE(surface->dc(), nullptr);
    }
}

TEST_F(DibSurfaceTest, BeginDrawLeavesEveryByteZero) {
    const std::span<std::uint8_t> p = surface_->pixels();
    // Garbage goes in first because a fresh section is already zero. Without it the test would
    // pass even if begin_draw() cleared nothing.
    std::fill(p.begin(), p.end(), std::uint8_t{0xAB});
    draw([](Canvas&) {});
    EXPECT_TRUE(all_zero(*surface_));
}

// A Color is laid out as alpha, blue, green, red from the top byte, so 0x800000FF is red at alpha
// 128. The surface stores colour times alpha: 255 * 128 / 255 = 128, giving bytes 0, 0, 128, 128.
// Dividing it out again gives 128 * 255 / 128 = 255.
TEST_F(DibSurfaceTest, HalfAlphaRedReadsBackPremultiplied) {
    draw([](Canvas& c) { c.fill_rect({0, 0, 64, 64}, 0x800000FF); });
    const std::array<std::uint8_t, 4> premultiplied{0, 0, 128, 128};
    EXPECT_EQ(pixel_at(*surface_, 10, 10), premultiplied);
    EXPECT_EQ(pixel_at(*surface_, 63, 63), premultiplied);
    // This frame is left open on purpose, so that the read below has an unfinished frame to deal
    // with.
    auto canvas = surface_->begin_draw();
    ASSERT_TRUE(canvas);
    canvas->fill_rect({0, 0, 64, 64}, 0x800000FF);
    // Ends the open frame itself.
    auto straight = surface_->unpremultiplied_pixels();
    ASSERT_TRUE(straight) << straight.error();
    ASSERT_EQ(straight->size(), 64u * 64u * 4u);
    EXPECT_EQ((std::array<std::uint8_t, 4>{(*straight)[0], (*straight)[1], (*straight)[2], (*straight)[3]}),
              (std::array<std::uint8_t, 4>{0, 0, 255, 128}));
}

// Every primitive draws nothing at alpha 0 and something at alpha 1.
TEST_F(DibSurfaceTest, AlphaZeroDrawsNothingAndAlphaOneDraws) {
    static const std::vector<std::uint8_t> kNoPixels;
    struct Case {
        const char* name;
        std::function<void(Canvas&, Color)> paint;
    };
    const PointF zigzag[] = {{4, 4}, {60, 30}, {4, 60}};
    const Case cases[] = {
        {"fill_rect",
         [](Canvas& c, Color k) {
             c.fill_rect({4, 4, 40, 40}, k);
         }},
        {"draw_line",
         [](Canvas& c, Color k) {
             c.draw_line({4, 30}, {60, 30}, k, 6);
         }},
        {"fill_round_rect",
         [](Canvas& c, Color k) {
             c.fill_round_rect({4, 4, 40, 40}, 8, k);
         }},
        {"stroke_round_rect",
         [](Canvas& c, Color k) {
             c.stroke_round_rect({4, 4, 40, 40}, 8, k, 6, StrokeDash::Solid);
         }},
        {"stroke_round_rect dashed",
         [](Canvas& c, Color k) {
             c.stroke_round_rect({4, 4, 40, 40}, 8, k, 6, StrokeDash::Dashed);
         }},
        {"draw_text",
         [](Canvas& c, Color k) {
             c.draw_text("WM", {0, 0, 64, 64}, {.size = 40, .weight = FontWeight::Bold}, k);
         }},
        {"stroke_polyline", [&](Canvas& c, Color k) { c.stroke_polyline(zigzag, k, 6); }},
        {"stroke_ellipse",
         [](Canvas& c, Color k) {
             c.stroke_ellipse({32, 32}, 20, 12, k, 6);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // White with alpha 0 would show up at once if the colour bytes were written without being
        // multiplied by alpha.
        draw([&](Canvas& canvas) { c.paint(canvas, 0x00FFFFFF); });
        EXPECT_TRUE(all_zero(*surface_));
        // Alpha 1 of 255 leaves premultiplied bytes of 1 where a pixel is fully covered. That is
        // why the strokes are 6 wide and the text is large and bold: on a partly covered edge, 1
        // times the coverage can round down to 0.
        draw([&](Canvas& canvas) { c.paint(canvas, 0x01FFFFFF); });
        EXPECT_FALSE(all_zero(*surface_));
    }
}

// Each call lacks one thing it needs: a positive side, some text, a positive radius or a second
// point. The colour is opaque white, so a stray pixel from a single call would be enough to fail
// the check.
TEST_F(DibSurfaceTest, EmptySizesDrawNothing) {
    draw([](Canvas& c) {
        c.fill_rect({4, 4, 0, 40}, 0xFFFFFFFF);
        c.fill_rect({4, 4, 40, -3}, 0xFFFFFFFF);
        c.fill_round_rect({4, 4, 0, 40}, 3, 0xFFFFFFFF);
        c.stroke_round_rect({4, 4, 40, 0}, 3, 0xFFFFFFFF, 2, StrokeDash::Solid);
        c.draw_text("abc", {4, 4, 0, 40}, {}, 0xFFFFFFFF);
        c.draw_text("", {4, 4, 40, 40}, {}, 0xFFFFFFFF);
        c.stroke_ellipse({32, 32}, 0, 10, 0xFFFFFFFF, 2);
        const PointF one[] = {{10, 10}};
        c.stroke_polyline(one, 0xFFFFFFFF, 4);
    });
    EXPECT_TRUE(all_zero(*surface_));
}

TEST_F(DibSurfaceTest, BitmapWithTooFewBytesDrawsNothing) {
    std::vector<std::uint8_t> opaque_blue(10 * 10 * 4);
    for (std::size_t i = 0; i < opaque_blue.size(); i += 4) {
        opaque_blue[i] = 255;
        opaque_blue[i + 3] = 255;
    }
    // A 10 x 10 bitmap needs 400 bytes. With 399 the whole bitmap is refused; drawing the complete
    // rows would already read as a failure here.
    const std::span<const std::uint8_t> short_by_one(opaque_blue.data(), 399);
    draw([&](Canvas& c) { c.draw_bgra_bitmap({0, 0, 64, 64}, 10, 10, short_by_one); });
    EXPECT_TRUE(all_zero(*surface_));
    // The same call with all 400 bytes draws, so the refusal above came from the length. Since the
    // source is one flat colour, stretching it to 64 x 64 cannot change the value in the middle.
    draw([&](Canvas& c) { c.draw_bgra_bitmap({0, 0, 64, 64}, 10, 10, opaque_blue); });
    EXPECT_EQ(pixel_at(*surface_, 32, 32), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

TEST_F(DibSurfaceTest, ThreePointPolylineHasNoClosingSegment) {
    // A closing segment would run from (56, 56) back to (8, 8), along the diagonal where x equals
    // y. Pixels (32, 32) and (20, 20) both lie on it. A stroke of width 3 around y = 8 covers 6.5
    // to 9.5, so row 8 is fully opaque.
    const PointF points[] = {{8, 8}, {56, 8}, {56, 56}};
    draw([&](Canvas& c) { c.stroke_polyline(points, 0xFFFFFFFF, 3); });
    EXPECT_EQ(pixel_at(*surface_, 32, 8)[3], 255);   // first segment
    EXPECT_EQ(pixel_at(*surface_, 56, 32)[3], 255);  // second segment
    EXPECT_EQ(pixel_at(*surface_, 32, 32)[3], 0);    // where a closing segment would run
    EXPECT_EQ(pixel_at(*surface_, 20, 20)[3], 0);
}

TEST_F(DibSurfaceTest, ResizeToTheSameSizeKeepsTheSection) {
    auto tall = DibSurface::create(1, 10);
    ASSERT_TRUE(tall);
    const std::uint8_t* before = tall->pixels().data();
    // Width 0 is raised to 1 before the comparison, so 0 x 10 counts as the present 1 x 10. The
    // address of the pixels shows that the section was not replaced.
    ASSERT_TRUE(tall->resize(0, 10));
    EXPECT_EQ(tall->pixels().data(), before);
    ASSERT_TRUE(tall->resize(1, 10));
    EXPECT_EQ(tall->pixels().data(), before);
    // A real change of size must also leave the surface ready to draw. The pixel checked below,
    // (4, 6), is the last of the 5 x 7 section, so a stale width or height would show there.
    ASSERT_TRUE(tall->resize(5, 7));
    EXPECT_EQ(tall->width(), 5);
    EXPECT_EQ(tall->height(), 7);
    EXPECT_EQ(tall->pixels().size(), 5u * 7u * 4u);
    auto canvas = tall->begin_draw();
    ASSERT_TRUE(canvas) << canvas.error();
    canvas->fill_rect({0, 0, 5, 7}, 0xFF00FF00);
    ASSERT_TRUE(tall->end_draw());
    EXPECT_EQ(pixel_at(*tall, 4, 6), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

TEST_F(DibSurfaceTest, FailedResizeRefusesToDrawUntilALaterResize) {
    // The byte count for these sides is far beyond what a section can hold, so creating it fails.
    // The old section is gone by then: the surface has no pixels, and begin_draw() must return an
    // error instead of a canvas.
    EXPECT_FALSE(surface_->resize(0x7FFFFFFF, 0x7FFFFFFF));
    EXPECT_TRUE(surface_->pixels().empty());
    EXPECT_FALSE(surface_->begin_draw());
    // The old size again must make a new section, not count as unchanged.
    ASSERT_TRUE(surface_->resize(64, 64));
    draw([](Canvas& c) { c.fill_rect({0, 0, 64, 64}, 0xFFFFFFFF); });
    EXPECT_EQ(pixel_at(*surface_, 0, 0)[3], 255);
}

// A failed DIB section must not leave the memory DC behind.
TEST(DibSurfaceCreateTest, FailureAndDestructionFreeTheMemoryDc) {
    auto failed = DibSurface::create(0x7FFFFFFF, 0x7FFFFFFF);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("CreateDIBSection"), std::string::npos) << failed.error();
    // A failed create returns no surface to ask, so the handle comes from a test hook that
    // remembers the last DC made.
    const HDC failed_dc = DibSurface::last_created_dc_for_testing();
    ASSERT_NE(failed_dc, nullptr);
    // GetObjectType returns 0 for a handle that no longer names a GDI object, which is how both
    // halves of this test detect that the DC was freed.
    EXPECT_EQ(GetObjectType(failed_dc), 0u);

    HDC dc = nullptr;
    {
        auto surface = DibSurface::create(4, 4);
        ASSERT_TRUE(surface) << surface.error();
        dc = surface->dc();
        EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
        // The move hands over the DC and leaves null behind, so just one of the two objects frees
        // it when the block ends.
        DibSurface moved = std::move(*surface);
        EXPECT_EQ(moved.dc(), dc);
        EXPECT_EQ(surface->dc(), nullptr);
    }
    EXPECT_EQ(GetObjectType(dc), 0u);
}

// At 192 DPI one unit is 192 / 96 = 2 pixels, so 16 units cover pixels 0 to 31. Pixel 31 is the
// last one inside and 33 is clear of the edge.
TEST_F(DibSurfaceTest, DpiScalesTheDrawingUnits) {
    surface_->set_dpi(192);
    draw([](Canvas& c) { c.fill_rect({0, 0, 16, 16}, 0xFFFFFFFF); });
    EXPECT_EQ(pixel_at(*surface_, 31, 31)[3], 255);
    EXPECT_EQ(pixel_at(*surface_, 33, 33)[3], 0);
}

// A text drawn through the surface's kept bitmaps leaves the pixels a direct draw leaves, at a
// whole or a fractional position, at 96 and 144 DPI, in a whole frame and a region frame; the
// second frame finds the bitmap the first made.
TEST_F(DibSurfaceTest, KeptTextBitmapsDrawTheSamePixelsAsDirectText) {
    struct Case {
        const char* name;
        RectF box;
        float dpi;
        bool region;
        Color colour;
    };
    // Each box must stay inside the surface, and in the region case inside the region. That box
    // spans 10.6 to 50.6 and 20.2 to 38.2, within 8 to 60 and 16 to 44. At 144 DPI the left edge
    // of 2.5 units lands on pixel 3.75, so whole and fractional offsets are both covered.
    const Case cases[] = {
        {"whole pixels", {4, 6, 50, 20}, 96, false, 0xFFFFFFFF},
        {"fractions", {3.3f, 5.7f, 48.4f, 19.6f}, 96, false, 0xC0205080},
        {"144 DPI", {2.5f, 3.25f, 30, 14}, 144, false, 0xFF40C0FF},
        {"region frame", {10.6f, 20.2f, 40, 18}, 96, true, 0xFFFFFFFF},
    };
    const TextStyle style{
        .size = 12, .weight = FontWeight::Semibold, .align = TextAlign::Leading, .vcentre = true, .wrap = false};
    // Draws one frame and returns a copy of its pixels, because the next frame overwrites them. An
    // ASSERT cannot be used in a function that returns a value, so a failed begin gives an empty
    // vector, which the caller catches by its size.
    const auto frame = [&](const Case& c, bool direct) {
        auto canvas = c.region ? surface_->begin_draw_region(RECT{.left = 8, .top = 16, .right = 60, .bottom = 44})
                               : surface_->begin_draw();
        EXPECT_TRUE(canvas) << canvas.error();
        if (!canvas) {
            return std::vector<std::uint8_t>{};
        }
        if (direct) {
            // Draws on the same open target, but the null second argument leaves out the store of
            // kept bitmaps. This gives the reference pixels without adding an entry.
            D2dCanvas plain(canvas->target(), nullptr);
            plain.draw_text("CPU 42% 中文", c.box, style, c.colour);
        } else {
            canvas->draw_text("CPU 42% 中文", c.box, style, c.colour);
        }
        auto ended = surface_->end_draw();
        EXPECT_TRUE(ended && *ended == FrameResult::Drawn);
        const std::span<std::uint8_t> p = surface_->pixels();
        return std::vector<std::uint8_t>(p.begin(), p.end());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        surface_->set_dpi(c.dpi);
        if (c.region) {
            draw([](Canvas&) {});  // a region frame keeps the rest: start from a clear surface
        }
        const std::vector<std::uint8_t> want = frame(c, true);
        ASSERT_FALSE(want.empty());
        ASSERT_TRUE(std::any_of(want.begin(), want.end(), [](std::uint8_t b) { return b != 0; }));
        // The counts are taken per case, after the reference frame. One miss and then one hit are
        // expected, so a case must not share its bitmap with an earlier one.
        const std::uint64_t misses = surface_->texts_for_testing().misses();
        const std::uint64_t hits = surface_->texts_for_testing().hits();
        for (int pass = 0; pass < 2; ++pass) {
            const std::vector<std::uint8_t> got = frame(c, false);
            ASSERT_EQ(got.size(), want.size());
            std::size_t off = 0;
            int worst = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                const int d = std::abs(static_cast<int>(got[i]) - static_cast<int>(want[i]));
                worst = std::max(worst, d);
                // A channel may be off by up to 2, which allows for rounding when a bitmap is
                // blended instead of the glyphs. `off` decides the result and `worst` only serves
                // the message.
                off += d > 2 ? 1 : 0;
            }
            EXPECT_EQ(off, 0u) << "pass " << pass << ": worst difference " << worst;
        }
        // The first pass made the bitmap, the second drew the one kept.
        EXPECT_EQ(surface_->texts_for_testing().misses(), misses + 1);
        EXPECT_EQ(surface_->texts_for_testing().hits(), hits + 1);
    }
}

// ---- a real window under the display

LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    // Claims that the background is erased, so that GDI does not paint over what Direct2D has
    // drawn.
    if (message == WM_ERASEBKGND) {
        return 1;
    }
    if (message == WM_PAINT) {
        // Without this the update region would stay dirty and Windows would go on producing
        // WM_PAINT, so the inner loop of pump_messages() would not run dry.
        ValidateRect(window, nullptr);  // the test paints by itself
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Handles this thread's messages for about `ms` milliseconds. The do loop empties the queue once
// even when `ms` is 0, and the short sleep avoids spinning.
void pump_messages(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    } while (GetTickCount64() < end);
}

// `got` is in the order blue, green, red, and a Color keeps blue in bits 16 to 23. For 0xFFF6823B
// the expected values are 246, 130 and 59. Alpha is ignored, and each channel may differ by up to
// 3.
bool close_to(std::array<std::uint8_t, 3> got, Color want) {
    const int expect[3] = {static_cast<int>((want >> 16) & 0xFF), static_cast<int>((want >> 8) & 0xFF),
                           static_cast<int>(want & 0xFF)};
    for (int i = 0; i < 3; ++i) {
        if (std::abs(static_cast<int>(got[i]) - expect[i]) > 3) {
            return false;
        }
    }
    return true;
}

// Owns a plain popup window that leaves its content to the test. Creation can fail and leave the
// handle null, so tests assert get() first. DestroyWindow works only on the creating thread, so
// the object must also be destroyed there.
class TestWindow {
public:
    TestWindow(int x, int y, int w, int h) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = test_window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"KxUiD2dTestWindow";
        // Registering again fails once the class exists, and the result is ignored because the
        // first registration stays valid for later windows.
        RegisterClassExW(&wc);
        // Topmost keeps other windows from covering the area that is captured. A popup has no
        // border, so the client area is the full w x h.
        window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"d2d test",
                                  WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr, wc.hInstance, nullptr);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    ~TestWindow() {
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
    }
    [[nodiscard]] HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

constexpr Color kBackground = 0xFFFCF8F6;
constexpr Color kAccent = 0xFFF6823B;
constexpr Color kPanel = 0xFFFFFFFF;
constexpr Color kText = 0xFF30241B;

// Logical layout at DPI 120 (scale 1.25): the window is 320 x 192 units.
void paint_sample(Canvas& c) {
    c.fill_rect({0, 0, 320, 36}, kAccent);
    c.draw_text("Velloran 桌面整理", {12, 0, 296, 36}, {.size = 16, .weight = FontWeight::Bold, .vcentre = true},
                0xFFFFFFFF);
    c.fill_round_rect({12, 48, 140, 80}, 8, kPanel);
    c.stroke_round_rect({12, 48, 140, 80}, 8, 0xFFEDE3DC, 1, StrokeDash::Solid);
    c.draw_text("Direct2D text wraps inside its box when asked to", {20, 54, 124, 68}, {.size = 12, .wrap = true},
                kText);
    c.stroke_round_rect({168, 48, 140, 80}, 8, 0xFF0953B4, 2, StrokeDash::Dashed);
    c.draw_text("centred", {168, 48, 140, 80}, {.size = 14, .align = TextAlign::Centre, .vcentre = true}, 0xFF0953B4);
    c.draw_line({12, 140}, {308, 140}, 0xFF88766B, 2);
    const PointF spark[] = {{12, 180}, {40, 160}, {70, 172}, {100, 150}, {130, 176}};
    c.stroke_polyline(spark, 0xFF629E1E, 3);
    c.stroke_ellipse({170, 166}, 18, 12, 0xFFE9A23B, 2);
    // Blue grows with the column and red with the row, at most 15 * 16 = 240, so the values fit a
    // byte. With alpha 255 the straight and premultiplied forms are the same.
    std::vector<std::uint8_t> gradient(16 * 16 * 4);
    for (std::size_t i = 0; i < 256; ++i) {
        gradient[i * 4] = static_cast<std::uint8_t>((i % 16) * 16);
        gradient[i * 4 + 1] = 64;
        gradient[i * 4 + 2] = static_cast<std::uint8_t>((i / 16) * 16);
        gradient[i * 4 + 3] = 255;
    }
    c.draw_bgra_bitmap({220, 148, 40, 40}, 16, 16, gradient);
    c.draw_text("right", {200, 150, 108, 20}, {.size = 12, .align = TextAlign::Trailing}, kText);
    // At scale 1.25 this covers pixels 337.5 to 387.5 across and 220 to 232.5 down. The screen
    // test reads (360, 228) inside it and expects the background.
    c.fill_rect({270, 176, 40, 10}, 0x00FFFFFF);  // invisible
}

TEST(WindowRenderTargetTest, PaintsTextAndShapesOnScreen) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int left = 60, top = 60, width = 400, height = 240;
    TestWindow window(left, top, width, height);
    ASSERT_NE(window.get(), nullptr);
    pump_messages(200);
    EXPECT_GT(get_window_dpi(window.get()), 0u);
    // Without a window the function must still give a usable DPI, since a zero would end up as a
    // divisor or a scale.
    EXPECT_GT(get_window_dpi(nullptr), 0u);

    auto target = create_render_target(window.get(), width, height, 120.0f);
    ASSERT_TRUE(target) << target.error();
    EXPECT_FLOAT_EQ(target->dpi(), 120.0f);
    resize_render_target(*target, width, height);
    EXPECT_EQ(target->pixel_width(), static_cast<std::uint32_t>(width));

    auto frame = begin_frame(*target, kBackground);
    ASSERT_TRUE(frame) << frame.error();
    paint_sample(frame->canvas());
    auto ended = frame->end();
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(*ended, FrameResult::Drawn);
    // The window reaches the screen some time after the present: wait for it, up to 10 s.
    const RECT area{.left = left, .top = top, .right = left + width, .bottom = top + height};
    Capture shot = capture_screen(area);
    // The width is tested first because a failed capture has no pixel to read. Coordinates are
    // relative to the captured area. Pixel (395, 5) is 316 units across, inside the header but to
    // the right of its text box, which ends at 308.
    for (int i = 0; i < 100 && !(shot.width > 0 && close_to(shot.bgr(395, 5), kAccent)); ++i) {
        pump_messages(100);
        shot = capture_screen(area);
    }
    // The size is asserted before the pixel checks because they index into the capture. Running
    // out of tries does not fail by itself; the first colour check below does.
    ASSERT_EQ(shot.bgra.size(), static_cast<std::size_t>(width * height * 4));
    const kx::testing::TempDir shots("d2d-shot");
    const std::filesystem::path png = shots / "d2d_window.png";
    EXPECT_EQ(save_png(shot, png), "");
    std::printf("window screenshot: %s\n", kx::core::path_to_utf8(png).c_str());

    // The header is 36 units = 45 pixels high at DPI 120.
    EXPECT_TRUE(close_to(shot.bgr(395, 5), kAccent));
    // Rows 43 and 48 lie on either side of the header's edge at 45, which shows that the target
    // applied its own DPI of 120 and not the monitor's.
    EXPECT_TRUE(close_to(shot.bgr(395, 43), kAccent));
    EXPECT_TRUE(close_to(shot.bgr(395, 48), kBackground));
    EXPECT_TRUE(close_to(shot.bgr(5, 100), kBackground));
    EXPECT_TRUE(close_to(shot.bgr(40, 150), kPanel));
    // The invisible rectangle leaves the background.
    EXPECT_TRUE(close_to(shot.bgr(360, 228), kBackground));
    // Text was drawn: the header holds pixels far from the accent colour.
    int text_pixels = 0;
    // The scan starts at x = 15, where the text box begins: 12 units * 1.25. It covers 185 x 35 =
    // 6475 pixels, and more than 100 must differ, which tells real glyphs from a few stray edge
    // pixels.
    for (int y = 5; y < 40; ++y) {
        for (int x = 15; x < 200; ++x) {
            text_pixels += close_to(shot.bgr(x, y), kAccent) ? 0 : 1;
        }
    }
    EXPECT_GT(text_pixels, 100);

    ASSERT_TRUE(move_window(window.get(), left + 20, top + 10));
    RECT moved{};
    GetWindowRect(window.get(), &moved);
    EXPECT_EQ(moved.left, left + 20);
    EXPECT_EQ(moved.top, top + 10);
    EXPECT_EQ(moved.right - moved.left, width);
    // S_FALSE also counts as success and needs a matching CoUninitialize. If the thread already
    // ran in another COM mode, the first call failed and there is nothing to undo.
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
}

// A brush made per primitive cost a Direct2D resource for every rectangle and glyph run.
TEST(D2dCanvasTest, EveryPrimitiveOfATargetUsesItsOneBrushSetToItsColour) {
    TestWindow window(60, 60, 120, 80);
    ASSERT_NE(window.get(), nullptr);
    auto target = create_render_target(window.get(), 120, 80, 96.0f);
    ASSERT_TRUE(target) << target.error();
    auto surface = DibSurface::create(32, 32);
    ASSERT_TRUE(surface) << surface.error();
    const auto colour_of = [](ID2D1SolidColorBrush* brush) {
        const D2D1_COLOR_F c = brush->GetColor();
        return ColorF{c.r, c.g, c.b, c.a};
    };
    // The tolerance is below 1 / 255, about 0.0039, so a channel that is off by a single step
    // still fails.
    const auto same = [](ColorF a, ColorF b) {
        return std::abs(a.r - b.r) < 1e-3f && std::abs(a.g - b.g) < 1e-3f && std::abs(a.b - b.b) < 1e-3f &&
               std::abs(a.a - b.a) < 1e-3f;
    };
    struct Step {
        const char* name;
        std::function<void(Canvas&, Color)> draw;
    };
    const Step steps[] = {
        {"fill_rect", [](Canvas& c, Color k) { c.fill_rect({1, 1, 10, 10}, k); }},
        {"draw_line", [](Canvas& c, Color k) { c.draw_line({1, 1}, {20, 20}, k, 2); }},
        {"draw_text", [](Canvas& c, Color k) { c.draw_text("Ab", {0, 0, 60, 20}, {.size = 12}, k); }},
        {"fill_ellipse", [](Canvas& c, Color k) { c.fill_ellipse({20, 20}, 5, 4, k); }},
        {"stroke_round_rect",
         [](Canvas& c, Color k) { c.stroke_round_rect({2, 2, 30, 20}, 4, k, 1, StrokeDash::Solid); }},
    };
    // Runs the same steps for two kinds of owner. `begin` returns a pointer into storage held
    // outside this lambda, valid until `end` is called.
    const auto check_frames = [&](const char* owner, const std::function<D2dCanvas*()>& begin,
                                  const std::function<void()>& end) {
        SCOPED_TRACE(owner);
        // Kept across both rounds, so the brush has to survive the end of a frame and belong to
        // the target, not to the canvas.
        ID2D1SolidColorBrush* first = nullptr;
        for (int round = 0; round < 2; ++round) {
            D2dCanvas* canvas = begin();
            ASSERT_NE(canvas, nullptr);
            if (first == nullptr) {
                first = canvas->brush_for_testing();
                ASSERT_NE(first, nullptr);
            }
            Color colour = 0xFF102030;
            for (const Step& step : steps) {
                SCOPED_TRACE(step.name);
                // Each step gets a new colour, so a brush still set to the previous one is
                // noticed. The first is 0xFF152A3F. After five steps red has grown from 48 to 123,
                // so no channel carries into the next.
                colour += 0x00050A0F;
                step.draw(*canvas, colour);
                EXPECT_EQ(canvas->brush_for_testing(), first) << "a primitive made a brush of its own";
                EXPECT_TRUE(same(colour_of(canvas->brush_for_testing()), color_to_floats(colour)));
            }
            end();
        }
    };
    std::optional<Frame> frame;
    check_frames(
        "window target",
        [&]() -> D2dCanvas* {
            auto begun = begin_frame(*target, kBackground);
            if (!begun) {
                return nullptr;
            }
            // The frame is moved into its final place before the address of its canvas is taken. A
            // pointer into `begun` would dangle after the return.
            frame.emplace(std::move(*begun));
            return &frame->canvas();
        },
        [&] {
            EXPECT_TRUE(frame->end());
            frame.reset();
        });
    std::optional<D2dCanvas> dib_canvas;
    check_frames(
        "DIB surface",
        [&]() -> D2dCanvas* {
            auto begun = surface->begin_draw();
            if (!begun) {
                return nullptr;
            }
            dib_canvas.emplace(std::move(*begun));
            return &*dib_canvas;
        },
        [&] {
            // The canvas goes before the frame ends, so that none is left over pointing at a
            // finished frame.
            dib_canvas.reset();
            EXPECT_TRUE(surface->end_draw());
        });
}

// ---- the drawing lock

// Takes the drawing lock on a thread of its own (drawing nothing there) and reports when it has it.
class LockWaiter {
public:
    LockWaiter()
        : thread_([this] {
              // The lock is held while the promise is set and released when the thread function
              // returns, so the waiter does not block later frames.
              const DrawingLock lock;
              got_.set_value();
          }) {}
    LockWaiter(const LockWaiter&) = delete;
    LockWaiter& operator=(const LockWaiter&) = delete;
    // Joining waits until the thread has had the lock. A test that still holds it when the waiter
    // is destroyed would hang here.
    ~LockWaiter() { thread_.join(); }

    // Waiting does not use up the future, so this can be called again after a timeout. It returns
    // as soon as the lock is taken.
    [[nodiscard]] bool got_it_within(std::chrono::milliseconds wait) {
        return got_future_.wait_for(wait) == std::future_status::ready;
    }

private:
    std::promise<void> got_;
    std::future<void> got_future_ = got_.get_future();
    // Must stay the last member. Members are initialised in the order of declaration, and the
    // thread starts at once and uses `got_`, which has to exist by then.
    std::thread thread_;
};

// Two threads between BeginDraw and EndDraw at once crashed Wine's shared device, and a way of
// ending a frame that kept the lock would stop every other drawing thread for good.
TEST(DrawingLockTest, AnOpenFrameKeepsOtherThreadsOutUntilItEndsHoweverItEnds) {
    TestWindow window(60, 60, 120, 80);
    ASSERT_NE(window.get(), nullptr);
    std::optional<DibSurface> surface;
    std::optional<WindowRenderTarget> target;
    // Declared after the target and the window so that it is destroyed first on an early return.
    std::optional<Frame> frame;
    const auto open_surface = [&] {
        auto made = DibSurface::create(32, 32);
        ASSERT_TRUE(made) << made.error();
        surface.emplace(std::move(*made));
        // The returned canvas is dropped, but the frame belongs to the surface and stays open, and
        // so does its hold on the lock.
        ASSERT_TRUE(surface->begin_draw());
    };
    const auto open_target = [&] {
        auto made = create_render_target(window.get(), 120, 80, 96.0f);
        ASSERT_TRUE(made) << made.error();
        target.emplace(std::move(*made));
        auto begun = begin_frame(*target, kBackground);
        ASSERT_TRUE(begun) << begun.error();
        frame.emplace(std::move(*begun));
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"surface: end_draw", open_surface, [&] { EXPECT_TRUE(surface->end_draw()); }},
        {"surface: resize", open_surface, [&] { EXPECT_TRUE(surface->resize(48, 40)); }},
        {"surface: unpremultiplied_pixels", open_surface, [&] { EXPECT_TRUE(surface->unpremultiplied_pixels()); }},
        {"surface: free_gdi", open_surface, [&] { surface->free_gdi(); }},
        {"surface: destroyed", open_surface, [&] { surface.reset(); }},
        {"surface: begun twice, ended once",
         [&] {
             // The second begin on the same thread must not block on its own lock. A single
             // end_draw() then has to release everything, or the waiter would never get in.
             open_surface();
             ASSERT_TRUE(surface->begin_draw());
         },
         [&] { EXPECT_TRUE(surface->end_draw()); }},
        {"surface: moved onto", open_surface,
         [&] {
             auto other = DibSurface::create(8, 8);
             ASSERT_TRUE(other) << other.error();
             *surface = std::move(*other);
         }},
        {"window: frame ended", open_target, [&] { EXPECT_TRUE(frame->end()); }},
        {"window: frame destroyed", open_target, [&] { frame.reset(); }},
        {"window: frame moved, then ended", open_target,
         [&] {
             // Only the new object may end the frame. The moved-from one reports closed and must
             // not release the lock a second time when it is destroyed.
             Frame moved = std::move(*frame);
             EXPECT_TRUE(moved.open());
             EXPECT_FALSE(frame->open());
             EXPECT_TRUE(moved.end());
         }},
        {"window: begun twice, ended once",
         [&] {
             open_target();
             auto second = begin_frame(*target, kBackground);
             ASSERT_TRUE(second) << second.error();
             EXPECT_FALSE(frame->open()) << "the second begin ends the first frame";
             frame = std::move(*second);
         },
         [&] { EXPECT_TRUE(frame->end()); }},
        {"window: destroyed",
         open_target,
         [&] {
             // The target goes while its frame object is still alive. The frame has to learn of
             // it, or its own destructor would later end a frame on a dead target.
             target.reset();
             EXPECT_FALSE(frame->open());
         }},
        {"window: moved onto", open_target, [&] { *target = WindowRenderTarget(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        // An ASSERT inside a lambda leaves just that lambda, so the failure has to be looked up
        // here before the case goes on.
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_TRUE(drawing_on_this_thread());
        {
            LockWaiter waiter;
            // This wait must time out, so each case takes at least 200 ms. After close() the wait
            // is up to 10 s but normally ends at once.
            EXPECT_FALSE(waiter.got_it_within(std::chrono::milliseconds(200))) << "the frame did not hold the lock";
            c.close();
            if (!waiter.got_it_within(std::chrono::seconds(10))) {
                ADD_FAILURE() << "the frame's end kept the lock";
                // Gives back what this thread kept, so that the waiter can finish.
                for (int kept = 0; kept < 8 && !waiter.got_it_within(std::chrono::seconds(1)); ++kept) {
                    // Runs at most eight times, waiting up to a second before each call, so a kept
                    // lock ends in a failed test instead of a join that hangs.
                    leave_drawing();
                }
            }
        }
        EXPECT_FALSE(drawing_on_this_thread());
        // The next case starts from nothing. The frame is cleared before the target it draws on.
        frame.reset();
        surface.reset();
        target.reset();
    }
    // Frames that could not begin hold nothing: no DIB section after a failed resize.
    auto made = DibSurface::create(16, 16);
    ASSERT_TRUE(made) << made.error();
    // A surface without a section cannot begin a frame, and that error path must not leave the
    // lock taken. The waiter proves it by getting in while `made` is still alive.
    ASSERT_FALSE(made->resize(0x7FFFFFFF, 0x7FFFFFFF));
    ASSERT_FALSE(made->begin_draw());
    LockWaiter waiter;
    EXPECT_TRUE(waiter.got_it_within(std::chrono::seconds(10)));
}

// ---- the Direct2D window base

// Records what reached it; throws for `kMsgThrow`.
class ProbeWindow final : public D2dWindow<ProbeWindow> {
public:
    static constexpr std::string_view kLogName = "probe window";
    static constexpr UINT kMsgThrow = WM_APP + 40;
    static constexpr wchar_t kClass[] = L"KxUiD2dProbeWindow";

    // Answers no message itself, and the tests rely on the base still following size and DPI
    // changes when nullopt comes back.
    std::optional<LRESULT> on_message(UINT message, WPARAM, LPARAM) {
        if (message == WM_CREATE) {
            // WM_CREATE arrives while the create call is still running, so this can be true only
            // if the handle and the record were linked before that call returned.
            created_attached = hwnd() != nullptr && from(hwnd()) == this;
        }
        if (message == kMsgThrow) {
            throw std::runtime_error("probe");
        }
        return std::nullopt;
    }
    // Keeps the window's width and the drawing DPI as they are at the moment of the call, which
    // lets the test tell in what order the base applies the two.
    void on_dpi_changed() {
        RECT r{};
        (void)GetWindowRect(hwnd(), &r);
        width_at_dpi_change = r.right - r.left;
        render_dpi_at_change = render_dpi();
    }

    bool created_attached = false;
    LONG width_at_dpi_change = 0;
    float render_dpi_at_change = 0;
};

// Registers the class on each call; a repeat fails harmlessly because the class is already there.
// Returns null if the window could not be made, which the callers assert.
HWND create_probe(ProbeWindow& window) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &ProbeWindow::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = ProbeWindow::kClass;
    (void)RegisterClassExW(&wc);
    return window.create_window({.ex_style = WS_EX_TOOLWINDOW,
                                 .class_name = ProbeWindow::kClass,
                                 .title = L"probe",
                                 .style = WS_POPUP | WS_VISIBLE,
                                 .x = 40,
                                 .y = 40,
                                 .width = 320,
                                 .height = 200,
                                 .parent = nullptr});
}

TEST(D2dWindowTest, AttachesAtCreationFollowsSizeAndDpiAndCatchesWhatAHandlerThrows) {
    ProbeWindow window;
    const HWND hwnd = create_probe(window);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(window.created_attached) << "the record was not attached before WM_CREATE";
    EXPECT_EQ(window.window_dpi(), get_window_dpi(hwnd));
    ASSERT_TRUE(window.make_target());
    // A popup has no frame, so its client width equals the 320 asked for.
    EXPECT_EQ(window.target()->pixel_width(), 320u);
    EXPECT_FLOAT_EQ(drawing_dpi_for_testing(hwnd), window.render_dpi());

    // The target follows a resize; a minimised window keeps its target's size.
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 360, 220, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    // No messages are pumped first: SetWindowPos on the thread's own window delivers WM_SIZE
    // before it returns.
    EXPECT_EQ(window.target()->pixel_width(), 360u);
    EXPECT_EQ(window.target()->pixel_height(), 220u);
    (void)SendMessageW(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    // The minimise message carries a size of 0 x 0. Taking it over would shrink the target to
    // nothing, so it has to be ignored.
    EXPECT_EQ(window.target()->pixel_width(), 360u);

    // The new DPI is in place before the window takes the rectangle, so its size handlers see
    // the new scale.
    kx::ui::testing::expect_follows_dpi_change(hwnd);
    const float changed = static_cast<float>(kx::ui::testing::kChangedDpi * clamp_ui_scale(UiScale.load()));
    // Still the old width of 360 while the drawing DPI is already the new one. The target reaches
    // 1000 only after the window has taken its new rectangle.
    EXPECT_EQ(window.width_at_dpi_change, 360);
    EXPECT_FLOAT_EQ(window.render_dpi_at_change, changed);
    EXPECT_EQ(window.target()->pixel_width(), 1000u);
    // Mouse coordinates are pixels, and units are pixels * 96 / DPI. At a drawing DPI of 144, for
    // instance, (150, 75) would become (100, 50).
    const PointF at = window.logical_point(MAKELPARAM(150, 75));
    EXPECT_FLOAT_EQ(at.x, 150 * 96 / changed);
    EXPECT_FLOAT_EQ(at.y, 75 * 96 / changed);

    // A handler that throws is answered 0 and the window goes on.
    EXPECT_EQ(SendMessageW(hwnd, ProbeWindow::kMsgThrow, 0, 0), 0);
    // An exception must not cross the window procedure into Windows. Once it is caught, the record
    // is still attached and still answers with its DPI.
    EXPECT_EQ(ProbeWindow::from(hwnd), &window);
    EXPECT_FLOAT_EQ(drawing_dpi_for_testing(hwnd), changed);

    window.destroy_window();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(window.hwnd(), nullptr);
    EXPECT_TRUE(window.target()) << "the target stays until the record goes";
}

// The handle is destroyed directly, not through the record. The record has to notice and drop its
// handle, or it would later act on a window that is gone.
TEST(D2dWindowTest, AWindowDestroyedElsewhereLeavesItsRecord) {
    ProbeWindow window;
    const HWND hwnd = create_probe(window);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(DestroyWindow(hwnd));
    EXPECT_EQ(window.hwnd(), nullptr);
    // Asking a window that is no D2dWindow: nothing answers.
    TestWindow plain(60, 60, 80, 60);
    EXPECT_FLOAT_EQ(drawing_dpi_for_testing(plain.get()), 0.0f);
}

}  // namespace
}  // namespace kx::ui::win
