/*
 * Runs make_preview with the link of program_preview_launcher, so the system's picture decoder and
 * the fitting work on real files in a temporary folder. One file is a freshly encoded PNG, the
 * other has a picture's extension but plain text inside.
 */
#include "kx/ui/search_window/search_preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx/core/native/png_writer.h"
#include "kx/testing/temp_dir.h"

namespace kx::ui::search_window {
namespace {

// The program's worker link over WIC: a wide picture is fitted and premultiplied, a file that
// is no picture gets the decoding message.
TEST(SearchPreviewWinTest, TheSystemDecoderFitsAndPremultipliesPictures) {
    kx::testing::TempDir dir("preview-wic");
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 1200 * 10; ++i) {
        rgba.insert(rgba.end(), {200, 100, 50, 128});
    }
    const std::expected<std::vector<std::uint8_t>, std::string> png = core::native::encode_png_rgba(1200, 10, rgba);
    ASSERT_TRUE(png.has_value());
    kx::testing::write_text(dir / "wide.png", std::string(png->begin(), png->end()));
    kx::testing::write_text(dir / "fake.jpg", "not a picture at all");
    const PreviewLauncher launcher = program_preview_launcher();

    const PreviewContent content = make_preview(dir / "wide.png", 0, *launcher.link);
    ASSERT_TRUE(std::holds_alternative<PreviewImage>(content));
    const PreviewImage& image = std::get<PreviewImage>(content);
    EXPECT_EQ(image.width, 1000u);
    // 10 x 1000 / 1200 is 8.33, which becomes 8.
    EXPECT_EQ(image.height, 8u);
    EXPECT_EQ(image.source_width, 1200u);
    EXPECT_EQ(image.source_height, 10u);
    ASSERT_EQ(image.pixels.size(), 1000u * 8 * 4);
    // B, G, R of (200, 100, 50) at alpha 128, premultiplied: 25, 50, 100.
    EXPECT_NEAR(image.pixels[0], 25, 1);
    EXPECT_NEAR(image.pixels[1], 50, 1);
    EXPECT_NEAR(image.pixels[2], 100, 1);
    EXPECT_NEAR(image.pixels[3], 128, 1);

    const PreviewContent junk = make_preview(dir / "fake.jpg", 0, *launcher.link);
    ASSERT_TRUE(std::holds_alternative<PreviewMessage>(junk));
    EXPECT_EQ(std::get<PreviewMessage>(junk).text, "图片解码失败");
}

}  // namespace
}  // namespace kx::ui::search_window
