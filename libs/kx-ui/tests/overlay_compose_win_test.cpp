#include "kx/ui/overlay/compose_win.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/paths.h"
#include "kx/ui/overlay/compose.h"

#include <gtest/gtest.h>

#include <wincodec.h>
#include <windows.h>
#include <wrl/client.h>

namespace kx::ui::overlay::win {
namespace {

using Microsoft::WRL::ComPtr;

desktop_model::DesktopItem item(std::string name, bool is_dir = false) {
    desktop_model::DesktopItem it;
    it.path = "C:/Users/u/Desktop/" + name;
    it.name = name;
    it.display_name = name;
    it.is_dir = is_dir;
    return it;
}

// Straight-alpha BGRA rows, top first.
std::string save_png(const std::vector<std::uint8_t>& bgra, int width, int height, const std::filesystem::path& path) {
    ComPtr<IWICImagingFactory> wic;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    const UINT stride = static_cast<UINT>(width) * 4;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&wic))) ||
        FAILED(wic->CreateStream(&stream)) || FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) ||
        FAILED(wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(&frame, nullptr)) || FAILED(frame->Initialize(nullptr)) ||
        FAILED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) ||
        FAILED(frame->SetPixelFormat(&format)) ||
        FAILED(frame->WritePixels(static_cast<UINT>(height), stride, static_cast<UINT>(bgra.size()),
                                  const_cast<BYTE*>(bgra.data()))) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
        return "the PNG could not be written";
    }
    return {};
}

class OverlayComposeWinTest : public testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        config::AppConfig config = config::AppConfig::make_default();
        config.first_run = false;
        const auto tabs = desktop_model::visible_category_boxes(config.boxes);
        ASSERT_FALSE(tabs.empty());
        tab_ = tabs.front().get().id;
        config.merged.active_tab = tab_;
        config.merged.x_ratio = 0.1;
        config.merged.y_ratio = 0.1;
        auto overlay = create_overlay(config::make_shared_config(std::move(config)),
                                      palette::resolve_theme_palette("dark"), OverlayOptions{});
        ASSERT_TRUE(overlay.has_value()) << overlay.error();
        overlay_ = std::move(*overlay);
        OverlayState& state = overlay_.record()->state;
        state.services.save_config = [this](const config::AppConfig&) -> std::expected<void, std::string> {
            ++saves_;
            return {};
        };
        state.category_items[tab_] = {item("report.docx"), item("notes.txt"), item("photos", true), item("budget.xlsx"),
                                      item("slides.pptx")};
    }
    void TearDown() override { CoUninitialize(); }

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
    EXPECT_EQ(alpha_at(std::max(box.x - 20, 0.0f), box.y + box.h + 40), 0);
    ASSERT_EQ(record.state.runtime_boxes.at(std::string(kMergedBoxKey)).item_hits.size(), 5u);
    // The first frame on this display stored its profile and saved once.
    EXPECT_EQ(saves_, 1);

    auto pixels = record.surface.unpremultiplied_pixels();
    ASSERT_TRUE(pixels.has_value()) << pixels.error();
    const std::filesystem::path png = std::filesystem::current_path() / "overlay_compose.png";
    EXPECT_EQ(save_png(*pixels, record.surface.width(), record.surface.height(), png), "");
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
    std::printf("real frame, %d x %d pixels: %.2f ms\n", record.surface.width(), record.surface.height(),
                static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart) /
                    kFrames);
}

TEST_F(OverlayComposeWinTest, NothingIsDrawnOrPresentedWhileHidden) {
    OverlayWindowState& record = *overlay_.record();
    record.state.shown = false;
    const std::span<std::uint8_t> pixels = record.surface.pixels();
    std::memset(pixels.data(), 0x5A, pixels.size());
    EXPECT_EQ(compose_overlay_for_testing(record), FrameOutcome::Hidden);
    compose_overlay(record);
    set_weather_snapshot(record, nullptr);
    EXPECT_EQ(pixels[0], 0x5A);
    EXPECT_EQ(pixels[pixels.size() / 2 + 3], 0x5A);
    const auto merged = record.state.runtime_boxes.find(kMergedBoxKey);
    EXPECT_TRUE(merged == record.state.runtime_boxes.end() || merged->second.item_hits.empty());
    EXPECT_EQ(saves_, 0);
}

}  // namespace
}  // namespace kx::ui::overlay::win
