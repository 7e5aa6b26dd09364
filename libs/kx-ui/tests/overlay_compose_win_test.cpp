/*
 * Tests the Windows overlay by composing real frames into the window's surface and reading the
 * pixels back. The fixture creates one overlay with five made-up items in the first visible
 * category, and each test then works on the window's record: its state, its surface and its
 * counters. Some tests write marker bytes into the surface and see which ones survive a partial
 * frame, while others replace the end of a frame, rescale the window or hide it. Apart from the
 * hidden case, the tests call show_overlay before they compose or reflow, since a frame composed
 * while the state is not shown ends as Hidden.
 */
#include "kx/ui/overlay/compose_win.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/palette.h"
#include "kx/core/paths.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/overlay/compose.h"

#include <gtest/gtest.h>

#include <wincodec.h>
#include <windows.h>
#include <wrl/client.h>

namespace kx::ui::overlay::win {
namespace {

using Microsoft::WRL::ComPtr;

// Fills only the struct: no file is created, so the path under C:/Users/u does not have to exist.
desktop_model::DesktopItem item(std::string name, bool is_dir = false) {
    desktop_model::DesktopItem it;
    it.path = "C:/Users/u/Desktop/" + name;
    it.name = name;
    it.display_name = name;
    it.is_dir = is_dir;
    return it;
}

class OverlayComposeWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        // COM has to be initialised on this thread before create_overlay runs, and the
        // single-threaded apartment suits a thread that owns windows.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        config::AppConfig config = config::AppConfig::make_default();
        config.first_run = false;
        const auto tabs = desktop_model::visible_category_boxes(config.boxes);
        ASSERT_FALSE(tabs.empty());
        // Copies the id out, because tabs refers to boxes inside config, and config is moved away
        // when the overlay is created.
        tab_ = tabs.front().get().id;
        config.merged.active_tab = tab_;
        config.merged.x_ratio = 0.1;
        config.merged.y_ratio = 0.1;
        auto overlay = create_overlay(config::make_shared_config(std::move(config)),
                                      palette::resolve_theme_palette("dark"), OverlayOptions{});
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests can
        // dereference overlay_.record() without a check.
        ASSERT_TRUE(overlay.has_value()) << overlay.error();
        overlay_ = std::move(*overlay);
        OverlayState& state = overlay_.record()->state;
        // Installed after creation, so saves_ counts only the saves requested from here on. The
        // empty return value reports success to the caller.
        state.services.save_config = [this](const config::AppConfig&) -> std::expected<void, std::string> {
            ++saves_;
            return {};
        };
        // The active tab gets exactly five items, and the first test expects the same number of
        // item_hits after a frame.
        state.category_items[tab_] = {item("report.docx"), item("notes.txt"), item("photos", true), item("budget.xlsx"),
                                      item("slides.pptx")};
    }
    void TearDown() override { CoUninitialize(); }

    // Scales a logical point to a pixel, truncating, and returns the fourth of its four bytes.
    // With a width of 1920 and scale 1, point (10, 2) gives (2 * 1920 + 10) * 4 + 3 = 15403.
    // Nothing is range-checked, so callers must pass points that lie on the surface.
    [[nodiscard]] std::uint8_t alpha_at(float logical_x, float logical_y) const {
        const OverlayWindowState& record = *overlay_.record();
        const int x = static_cast<int>(logical_x * record.state.scale);
        const int y = static_cast<int>(logical_y * record.state.scale);
        const std::span<std::uint8_t> pixels = record.surface.pixels();
        return pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(record.surface.width()) +
                       static_cast<std::size_t>(x)) *
                          4 +
                      3];
    }

    OverlayWindow overlay_;
    std::string tab_;
    int saves_ = 0;
};

TEST_F(OverlayComposeWinTest, AFrameIsPresentedWithTheMergedBoxWhereTheLayoutPutIt) {
    OverlayWindowState& record = *overlay_.record();
    show_overlay(record);
    ASSERT_EQ(compose_overlay_for_testing(record), FrameOutcome::Presented);

    const RectF box = record.state.runtime_boxes.at(std::string(kMergedBoxKey)).rect;
    ASSERT_GT(box.w, 0);
    ASSERT_GT(box.h, 0);
    EXPECT_GT(alpha_at(box.x + box.w / 2, box.y + box.h / 2), 0);
    EXPECT_GT(alpha_at(box.x + 4, box.y + box.h / 2), 0);
    // Undrawn parts stay transparent, so clicks there reach the desktop.
    EXPECT_EQ(alpha_at(box.x + box.w + 40, box.y + box.h / 2), 0);
    // The clamp keeps x from going negative, since a negative x would be converted to a huge
    // unsigned index.
    EXPECT_EQ(alpha_at(std::max(box.x - 20, 0.0f), box.y + box.h + 40), 0);
    ASSERT_EQ(record.state.runtime_boxes.at(std::string(kMergedBoxKey)).item_hits.size(), 5u);
    // The first frame on this display stored its profile and saved once.
    EXPECT_EQ(saves_, 1);

    // PNG stores straight alpha, so the premultiplied surface is converted before it is saved.
    auto pixels = record.surface.unpremultiplied_pixels();
    ASSERT_TRUE(pixels.has_value()) << pixels.error();
    const kx::testing::TempDir shots("compose-shot");
    const std::filesystem::path png = shots / "overlay_compose.png";
    EXPECT_EQ(kx::testing::save_png(*pixels, record.surface.width(), record.surface.height(), png), "");
    std::printf("overlay frame: %s\n", core::path_to_utf8(png).c_str());

    // Reported, not asserted: what a real frame costs here.
    LARGE_INTEGER frequency{}, start{}, end{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i) {
        compose_overlay(record);
    }
    QueryPerformanceCounter(&end);
    // Ticks become milliseconds per frame: 1,600,000 ticks at 10,000,000 per second are 160 ms, or
    // 8 ms for each of the 20 frames.
    std::printf("real frame, %d x %d pixels: %.2f ms\n", record.surface.width(), record.surface.height(),
                static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart) /
                    kFrames);
}

// Fault: each second's readings painted and presented the whole overlay.
TEST_F(OverlayComposeWinTest, ARegionFrameRepaintsOnlyItsRegionAndTheFirstFrameIsWhole) {
    OverlayWindowState& record = *overlay_.record();
    show_overlay(record);
    const RectF box = record.state.runtime_boxes.at(std::string(kMergedBoxKey)).rect;
    ASSERT_GT(box.w, 20);
    // Before any whole frame there is nothing to build on: a whole frame instead.
    record.presented_pixels = nullptr;
    ASSERT_EQ(compose_overlay_region_for_testing(record, {box.x + box.w / 2, box.y + box.h / 2, 4, 4}),
              FrameOutcome::Presented);
    EXPECT_GT(alpha_at(box.x + 4, box.y + box.h / 2), 0);

    // Mark a pixel inside the region and one outside it; only the first is painted again.
    const auto pixel_at = [&](float logical_x, float logical_y) -> std::uint8_t* {
        const int x = static_cast<int>(logical_x * record.state.scale);
        const int y = static_cast<int>(logical_y * record.state.scale);
        return record.surface.pixels().data() +
               (static_cast<std::size_t>(y) * static_cast<std::size_t>(record.surface.width()) +
                static_cast<std::size_t>(x)) *
                   4;
    };
    const PointF inside{box.x + box.w / 2, box.y + box.h / 2};
    const PointF outside{box.x + 4, box.y + box.h / 2};
    const std::uint8_t painted_inside = pixel_at(inside.x, inside.y)[3];
    ASSERT_GT(painted_inside, 0);
    // Zero differs from the alpha asserted above, so finding the old value again proves that this
    // pixel was repainted.
    std::memset(pixel_at(inside.x, inside.y), 0, 4);
    std::memset(pixel_at(outside.x, outside.y), 0x5A, 4);
    ASSERT_EQ(compose_overlay_region_for_testing(record, {inside.x - 10, inside.y - 10, 20, 20}),
              FrameOutcome::Presented);
    EXPECT_EQ(pixel_at(inside.x, inside.y)[3], painted_inside);
    EXPECT_EQ(pixel_at(outside.x, outside.y)[3], 0x5A);
}

// Two distant changes: each region is painted again, what lies between them is not.
TEST_F(OverlayComposeWinTest, RegionFramesRepaintEachRegionAndNothingBetweenThem) {
    OverlayWindowState& record = *overlay_.record();
    show_overlay(record);
    const RectF box = record.state.runtime_boxes.at(std::string(kMergedBoxKey)).rect;
    // The height keeps the middle clear of both regions. At 62, the top region ends 17 below the
    // box's top, the middle lies at 31 and the bottom region starts at 45.
    ASSERT_GT(box.h, 60);
    ASSERT_EQ(compose_overlay_for_testing(record), FrameOutcome::Presented);
    const auto pixel_at = [&](PointF logical) -> std::uint8_t* {
        const int x = static_cast<int>(logical.x * record.state.scale);
        const int y = static_cast<int>(logical.y * record.state.scale);
        return record.surface.pixels().data() +
               (static_cast<std::size_t>(y) * static_cast<std::size_t>(record.surface.width()) +
                static_cast<std::size_t>(x)) *
                   4;
    };
    const PointF top{box.x + box.w / 2, box.y + 12};
    const PointF bottom{box.x + box.w / 2, box.y + box.h - 12};
    const PointF between{box.x + box.w / 2, box.y + box.h / 2};
    const std::uint8_t top_alpha = pixel_at(top)[3];
    const std::uint8_t bottom_alpha = pixel_at(bottom)[3];
    ASSERT_GT(top_alpha, 0);
    ASSERT_GT(bottom_alpha, 0);
    std::memset(pixel_at(top), 0, 4);
    std::memset(pixel_at(bottom), 0, 4);
    // This marker would be painted over if the two regions were merged into one bounding
    // rectangle, which would run from 7 below the top to 7 above the bottom.
    std::memset(pixel_at(between), 0x5A, 4);
    const RectF regions[] = {{top.x - 5, top.y - 5, 10, 10}, {bottom.x - 5, bottom.y - 5, 10, 10}};
    ASSERT_EQ(compose_overlay_regions_for_testing(record, regions), FrameOutcome::Presented);
    EXPECT_EQ(pixel_at(top)[3], top_alpha);
    EXPECT_EQ(pixel_at(bottom)[3], bottom_alpha);
    EXPECT_EQ(pixel_at(between)[3], 0x5A);
}

// A device that stayed lost reposted the frame at once, every time: a busy loop on the UI thread.
TEST_F(OverlayComposeWinTest, ALostDeviceIsTriedAgainLessAndLessOften) {
    OverlayWindowState& record = *overlay_.record();
    show_overlay(record);
    int ends = 0;
    // The hook replaces the end of each frame and reports a lost device every time. It holds a
    // reference to the local counter, so it must be cleared before the test returns; the checks up
    // to that point are EXPECTs, which do not leave the function early.
    set_frame_end_for_testing([&ends]() -> std::expected<ui::win::FrameResult, std::string> {
        ++ends;
        return ui::win::FrameResult::Repaint;
    });
    EXPECT_EQ(compose_overlay_for_testing(record), FrameOutcome::Abandoned);
    const ULONGLONG end = GetTickCount64() + 700;
    MSG msg{};
    while (GetTickCount64() < end) {
        // The test composes only once itself, so further tries happen only if this thread's
        // messages are dispatched.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
    // 16, 32, 64, 128 and 256 ms of pauses fit into the 700 ms: a handful of tries, not thousands.
    EXPECT_GE(ends, 4);
    EXPECT_LE(ends, 8);
    EXPECT_GE(record.lost_device_frames, 4u);

    set_frame_end_for_testing({});
    // A frame that gets through also resets the count of lost frames.
    EXPECT_EQ(compose_overlay_for_testing(record), FrameOutcome::Presented);
    EXPECT_EQ(record.lost_device_frames, 0u);
}

TEST_F(OverlayComposeWinTest, ApplyingTheScaleKeepsTheWindowAndReflowFitsItToTheScreen) {
    OverlayWindowState& record = *overlay_.record();
    const core::native::ScreenBounds bounds = core::native::virtual_screen_bounds();
    // A size unlike the screen's makes it visible whether applying the config resizes the window.
    ASSERT_TRUE(SetWindowPos(record.hwnd, nullptr, 40, 30, 300, 200, SWP_NOACTIVATE | SWP_NOZORDER));
    const palette::ThemePalette light = palette::resolve_theme_palette("light");

    apply_overlay_config(record, 1.5f, light);
    EXPECT_FLOAT_EQ(record.state.scale, 1.5f);  // the test display has 96 DPI
    // The state's width is in logical units: a screen 1920 pixels wide at scale 1.5 gives 1280.
    EXPECT_FLOAT_EQ(record.state.width, static_cast<float>(bounds.width) / 1.5f);
    EXPECT_EQ(record.state.palette.panel, light.panel);
    RECT rect{};
    GetWindowRect(record.hwnd, &rect);
    EXPECT_EQ(rect.right - rect.left, 300);

    // A key that matches no real layout shows that the reflow replaces it with the current one.
    record.state.display_key = "stale";
    show_overlay(record);
    reflow_overlay_to_screen(record, 1.0f);
    GetWindowRect(record.hwnd, &rect);
    EXPECT_EQ(rect.left, bounds.x);
    EXPECT_EQ(rect.top, bounds.y);
    EXPECT_EQ(rect.right - rect.left, bounds.width);
    EXPECT_EQ(rect.bottom - rect.top, bounds.height);
    EXPECT_EQ(record.surface.width(), bounds.width);
    EXPECT_FLOAT_EQ(record.state.scale, 1.0f);
    EXPECT_EQ(record.state.display_key, core::native::screen_layout_key());
    // The reflow saved its layout under the key.
    EXPECT_GE(saves_, 1);
}

TEST_F(OverlayComposeWinTest, NothingIsDrawnOrPresentedWhileHidden) {
    OverlayWindowState& record = *overlay_.record();
    record.state.shown = false;
    // The span is read again after the calls below, so the check relies on the surface keeping the
    // same buffer while hidden.
    const std::span<std::uint8_t> pixels = record.surface.pixels();
    std::memset(pixels.data(), 0x5A, pixels.size());
    EXPECT_EQ(compose_overlay_for_testing(record), FrameOutcome::Hidden);
    compose_overlay(record);
    // A data update must not cause a paint either while the overlay is hidden.
    set_weather_snapshot(record, nullptr);
    EXPECT_EQ(pixels[0], 0x5A);
    EXPECT_EQ(pixels[pixels.size() / 2 + 3], 0x5A);
    // Either the merged box was never laid out or it has no item hits; both mean that no frame
    // filled it.
    const auto merged = record.state.runtime_boxes.find(kMergedBoxKey);
    EXPECT_TRUE(merged == record.state.runtime_boxes.end() || merged->second.item_hits.empty());
    EXPECT_EQ(saves_, 0);
}

}  // namespace
}  // namespace kx::ui::overlay::win
