#include "kx/core/native/image_decode_win.h"

#include <cstdint>
#include <filesystem>
#include <expected>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/file_io.h"
#include "kx/core/native/png_writer.h"

#include <windows.h>

namespace kx::core::native {
namespace {

TEST(ImageDecodeWinTest, OurPngDecodesToStraightBgra) {
    // RGBA, one half-transparent pixel: straight alpha must come back unchanged, not premultiplied.
    const std::vector<std::uint8_t> rgba = {200, 100, 50,  128, 0, 0, 0, 0, 10, 20, 30, 255,
                                            255, 255, 255, 255, 1, 2, 3, 4, 90, 80, 70, 60};
    const std::expected<std::vector<std::uint8_t>, std::string> png = encode_png_rgba(2, 3, rgba);
    ASSERT_TRUE(png.has_value());
    const std::expected<BgraImage, std::string> image = decode_image_bgra(*png);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 3u);
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        expected.insert(expected.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
    }
    EXPECT_EQ(image->pixels, expected);
}

TEST(ImageDecodeWinTest, BytesOfNoImageGiveTheFailedCall) {
    const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    const std::expected<BgraImage, std::string> image = decode_image_bgra(junk);
    ASSERT_FALSE(image.has_value());
    EXPECT_NE(image.error().find("CreateDecoderFromStream"), std::string::npos) << image.error();
    EXPECT_FALSE(decode_image_bgra({}).has_value());
}

std::vector<std::uint8_t> fixture(const char* name) {
    const std::expected<std::string, std::string> bytes =
        read_file(std::filesystem::path(KX_CORE_FIXTURES) / "images" / name);
    EXPECT_TRUE(bytes.has_value()) << name;
    const std::string& b = bytes ? *bytes : std::string();
    return {b.begin(), b.end()};
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Each format the search preview shows: its declared size, its pixels at that size (one known
// colour each) and a decode scaled straight to another size.
TEST(ImageDecodeWinTest, FixturesOfEachFormatDecodeToTheirSizeAndScale) {
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        std::uint8_t b, g, r;  // the colour of the last pixel
    };
    const Case cases[] = {
        {"gradient_7x5.png", 7, 5, 255, 0, 0},  // red at the top, blue at the bottom
        {"green_9x4.jpg", 9, 4, 0x40, 0xa0, 0x20},
        {"red_6x3.gif", 6, 3, 0, 0, 255},
        {"blue_5x8.bmp", 5, 8, 255, 0, 0},
        {"green_16x16.ico", 16, 16, 0, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = fixture(c.name);
        const std::expected<ImageExtent, std::string> extent = read_image_extent(bytes);
        ASSERT_TRUE(extent.has_value()) << extent.error();
        EXPECT_EQ(extent->width, c.width);
        EXPECT_EQ(extent->height, c.height);
        const std::expected<BgraImage, std::string> image = decode_image_bgra(bytes);
        ASSERT_TRUE(image.has_value()) << image.error();
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        ASSERT_EQ(image->pixels.size(), std::size_t{c.width} * c.height * 4);
        const std::uint8_t* last = image->pixels.data() + image->pixels.size() - 4;
        EXPECT_NEAR(last[0], c.b, 12);
        EXPECT_NEAR(last[1], c.g, 12);
        EXPECT_NEAR(last[2], c.r, 12);
        EXPECT_EQ(last[3], 255);
        const std::expected<BgraImage, std::string> scaled = decode_image_bgra_scaled(bytes, 3, 2);
        ASSERT_TRUE(scaled.has_value()) << scaled.error();
        EXPECT_EQ(scaled->width, 3u);
        EXPECT_EQ(scaled->height, 2u);
        EXPECT_EQ(scaled->pixels.size(), 3u * 2 * 4);
    }
}

TEST(ImageDecodeWinTest, WebpDecodesWhereTheSystemHasItsDecoder) {
    const std::vector<std::uint8_t> bytes = fixture("white_4x4.webp");
    const std::expected<ImageExtent, std::string> extent = read_image_extent(bytes);
    if (under_wine()) {
        // Wine 8 has no WebP decoder (WINCODEC_ERR_COMPONENTNOTFOUND).
        EXPECT_FALSE(extent.has_value());
        EXPECT_FALSE(decode_image_bgra(bytes).has_value());
        return;
    }
    ASSERT_TRUE(extent.has_value()) << extent.error();
    EXPECT_EQ(extent->width, 4u);
}

TEST(ImageDecodeWinTest, TheSizeReadRefusesBytesOfNoImage) {
    const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    const std::expected<ImageExtent, std::string> extent = read_image_extent(junk);
    ASSERT_FALSE(extent.has_value());
    EXPECT_NE(extent.error().find("CreateDecoderFromStream"), std::string::npos) << extent.error();
    EXPECT_FALSE(read_image_extent({}).has_value());
    EXPECT_FALSE(decode_image_bgra_scaled(junk, 2, 2).has_value());
}

}  // namespace
}  // namespace kx::core::native
