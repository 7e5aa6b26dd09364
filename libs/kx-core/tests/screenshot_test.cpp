#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/screenshot/capture.h"
#include "kx/core/screenshot/files.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"

namespace kx::core::screenshot {
namespace {

namespace fs = std::filesystem;

TEST(CaptureRectTest, ReportedScreenOrTheFallbackSize) {
    struct Case {
        CaptureRect reported;
        std::int32_t primary_w, primary_h;
        CaptureRect expected;
    };
    const Case cases[] = {
        {{-1280, -200, 3200, 1280}, 1920, 1080, {-1280, -200, 3200, 1280}},
        {{0, 0, 0, 0}, 1280, 800, {0, 0, 1920, 1080}},
        {{5, 5, 1920, 0}, 2560, 1440, {0, 0, 2560, 1440}},
        {{0, 0, -4, 900}, 0, 0, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.reported.w << "x" << c.reported.h);
        EXPECT_EQ(capture_rect_from_metrics(c.reported, c.primary_w, c.primary_h), c.expected);
    }
}

TEST(CaptureRowsTest, PitchWiderThanARowIsSkippedAndAlphaBecomesOpaque) {
    // 3 x 2 pixels in rows 20 bytes apart: 12 pixel bytes, 8 padding bytes of 0xEE.
    std::vector<std::uint8_t> mapped(20 + 12, 0xEE);
    for (std::size_t row = 0; row < 2; ++row) {
        for (std::size_t i = 0; i < 12; ++i) {
            mapped[row * 20 + i] = static_cast<std::uint8_t>(row * 16 + i);
        }
        mapped[row * 20 + 3] = 0;  // a transparent first pixel
    }
    const std::vector<std::uint8_t> rows = copy_pitched_rows(mapped, 20, 3, 2);
    ASSERT_EQ(rows.size(), 24u);
    for (std::size_t row = 0; row < 2; ++row) {
        for (std::size_t i = 0; i < 12; ++i) {
            const std::uint8_t want = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(row * 16 + i);
            EXPECT_EQ(rows[row * 12 + i], want) << row << "/" << i;
        }
    }
    EXPECT_TRUE(copy_pitched_rows(std::span(mapped).first(31), 20, 3, 2).empty());  // last row cut short
    EXPECT_TRUE(copy_pitched_rows(mapped, 8, 3, 2).empty());                        // pitch below a row
    EXPECT_TRUE(copy_pitched_rows(mapped, 20, 0, 2).empty());
}

TEST(CaptureRowsTest, BlockIsCopiedRowByRow) {
    // 4 x 3 pixels; pixel (x, y) = (x, y, 0, 255).
    std::vector<std::uint8_t> image;
    for (std::uint8_t y = 0; y < 3; ++y) {
        for (std::uint8_t x = 0; x < 4; ++x) {
            image.insert(image.end(), {x, y, 0, 255});
        }
    }
    EXPECT_EQ(copy_block(image, 4, 1, 1, 2, 2),
              (std::vector<std::uint8_t>{1, 1, 0, 255, 2, 1, 0, 255, 1, 2, 0, 255, 2, 2, 0, 255}));
    EXPECT_EQ(copy_block(image, 4, 3, 2, 1, 1), (std::vector<std::uint8_t>{3, 2, 0, 255}));
    EXPECT_EQ(copy_block(image, 4, 0, 0, 4, 3), image);
}

TEST(CaptureCursorTest, PaintedOnlyWithin64PixelsOfTheCapture) {
    struct Case {
        std::int64_t x, y;
        bool painted;
    };
    const Case cases[] = {
        {0, 0, true},      {-50, 10, true},   {-64, -64, true}, {-65, 0, false},  {-70, 10, false},
        {1344, 864, true}, {1345, 10, false}, {10, 865, false}, {640, -64, true}, {640, -65, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(cursor_near_capture(c.x, c.y, 1280, 800), c.painted);
    }
}

const CivilTime kShotTime{.year = 2025, .month = 3, .day = 7, .hour = 9, .minute = 5, .second = 4, .millisecond = 12};

// Records the GDI road's steps; `fail_at` names the one that fails.
class FakeScreenCopy final : public GdiScreenCopy {
public:
    explicit FakeScreenCopy(std::string fail_at, std::int32_t rows_short = 0)
        : fail_at_(std::move(fail_at)), rows_short_(rows_short) {}
    bool get_screen_dc() override { return step("GetDC"); }
    bool create_memory_dc() override { return step("CreateCompatibleDC"); }
    bool create_bitmap(std::int32_t, std::int32_t) override { return step("CreateCompatibleBitmap"); }
    bool select_bitmap() override { return step("SelectObject"); }
    void copy_screen(const CaptureRect&) override { (void)step("BitBlt"); }
    void paint_cursor(const CaptureRect&) override { (void)step("DrawIconEx"); }
    void deselect_bitmap() override { (void)step("deselect"); }
    std::int32_t read_rows(std::span<std::uint8_t> out, std::int32_t, std::int32_t h) override {
        if (!step("GetDIBits")) {
            return 0;
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0 : 7);
        }
        return h - rows_short_;
    }
    std::vector<std::string> steps;

private:
    bool step(const char* name) {
        steps.emplace_back(name);
        return fail_at_ != name;
    }
    std::string fail_at_;
    std::int32_t rows_short_ = 0;
};

// Every failed GDI step used to be ignored, and the all-black buffer came back as a capture.
TEST(GdiCaptureTest, EachFailedStepIsAnErrorNamingIt) {
    struct Case {
        const char* fail_at;
        std::int32_t rows_short;
        const char* error;
        std::size_t steps;
    };
    const Case cases[] = {
        {"GetDC", 0, "GetDC 失败", 1},
        {"CreateCompatibleDC", 0, "CreateCompatibleDC 失败", 2},
        {"CreateCompatibleBitmap", 0, "CreateCompatibleBitmap 失败", 3},
        {"SelectObject", 0, "SelectObject 失败", 4},
        {"GetDIBits", 0, "GetDIBits 失败", 8},
        {"", 1, "GetDIBits 失败", 8},  // fewer rows than the image has
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fail_at) + " " + std::to_string(c.rows_short));
        FakeScreenCopy gdi(c.fail_at, c.rows_short);
        const std::expected<CapturedImage, std::string> image = copy_screen_with(gdi, {-10, 5, 3, 2}, true);
        ASSERT_FALSE(image.has_value());
        EXPECT_EQ(image.error(), c.error);
        EXPECT_EQ(gdi.steps.size(), c.steps);
    }
}

TEST(GdiCaptureTest, FailedBlitStillGivesTheOpaqueImageOfTheArea) {
    FakeScreenCopy gdi("BitBlt");
    const std::expected<CapturedImage, std::string> image = copy_screen_with(gdi, {-10, 5, 3, 2}, false);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(gdi.steps, (std::vector<std::string>{"GetDC", "CreateCompatibleDC", "CreateCompatibleBitmap",
                                                   "SelectObject", "BitBlt", "deselect", "GetDIBits"}));
    EXPECT_EQ(image->rect, (CaptureRect{-10, 5, 3, 2}));
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    ASSERT_EQ(image->pixels.size(), 24u);
    EXPECT_EQ(image->pixels[0], 7);
    EXPECT_EQ(image->pixels[3], 255);
    EXPECT_EQ(image->pixels[23], 255);
}

TEST(NameTemplateTest, TokensCharactersAndTrims) {
    struct Case {
        const char* tmpl;
        const char* stem;
    };
    const Case cases[] = {
        {"shot {date}-{time}.{fff}", "shot 20250307-090504.012"},
        {"截图_{yyyy}{MM}{dd}_{HH}{mm}{ss}", "截图_20250307_090504"},
        {"{yy}-{MM}-{dd} {HH}.{mm}.{ss}", "25-03-07 09.05.04"},
        {"", "截图_20250307_090504"},
        {"   ", "截图_20250307_090504"},
        {"...", "截图_20250307_090504"},
        {"a:b/c", "a_b_c"},
        {"a\tb", "a_b"},
        {"q\"*<>?\\|", "q_______"},
        {"name. . .", "name. . "},
        {"{YYYY}", "{YYYY}"},
        {"{mm}{MM}", "0503"},
        {"  x  ", "x"},
        {"\xE3\x80\x80x\xC2\xA0", "x"},
        {"{date}{date}", "2025030720250307"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(expand_name_template(c.tmpl, kShotTime), c.stem);
    }
}

TEST(NameTemplateTest, FormatExtensionAndQuality) {
    struct Case {
        const char* format;
        bool jpeg;
    };
    const Case cases[] = {{" JPEG ", true}, {"jpg", true},  {"Jpeg", true}, {"\tjpg\n", true},
                          {"bmp", false},   {"png", false}, {"", false},    {"jpgx", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(is_jpeg_format(c.format), c.jpeg);
        EXPECT_EQ(screenshot_extension(c.format), c.jpeg ? ".jpg" : ".png");
    }
    const std::pair<std::int32_t, std::int32_t> qualities[] = {{10, 30}, {-5, 30},   {0, 30},   {30, 30},
                                                               {92, 92}, {100, 100}, {150, 100}};
    for (const auto& [given, used] : qualities) {
        EXPECT_EQ(jpeg_quality(given), used) << given;
    }
}

TEST(ScreenshotFolderTest, ProfilePicturesQuotesAndBlanks) {
    {
        testing::ScopedEnv profile("USERPROFILE", "/home/tester");
        EXPECT_EQ(default_screenshot_dir(), path_from_utf8("/home/tester") / "Pictures");
        EXPECT_EQ(screenshot_folder("  "), path_from_utf8("/home/tester") / "Pictures");
        EXPECT_EQ(screenshot_folder(" \"\" "), path_from_utf8("/home/tester") / "Pictures");
    }
    for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>(" ")}) {
        testing::ScopedEnv profile("USERPROFILE", unset);
        EXPECT_EQ(default_screenshot_dir(), path_from_utf8("C:\\Users\\Default") / "Pictures");
    }
    EXPECT_EQ(screenshot_folder(" \"/tmp/my shots\" "), path_from_utf8("/tmp/my shots"));
    EXPECT_EQ(screenshot_folder("\" /tmp/x \""), path_from_utf8("/tmp/x"));
    EXPECT_EQ(screenshot_file_name({.file_name = "shot", .format = "JPEG"}), "shot.jpg");
}

std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        names.push_back(path_to_utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// 2 x 2 pixels, alpha 0 (a capture always brings 255; the file must not depend on it).
const std::vector<std::uint8_t> kPixels = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 9, 9, 9, 0};

config::ScreenshotCfg shot_config(const fs::path& folder) {
    config::ScreenshotCfg cfg;
    cfg.save_dir = path_to_utf8(folder);
    cfg.file_name = "shot";
    cfg.format = "png";
    return cfg;
}

TEST(SaveScreenshotTest, NextFreeNamesNeverOverwrite) {
    testing::TempDir dir("shots");
    testing::write_text(dir / "shot.png", "earlier");
    const config::ScreenshotCfg cfg = shot_config(dir.path());

    const auto second = save_screenshot(2, 2, kPixels, cfg);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->filename(), "shot_2.png");
    const auto third = save_screenshot(2, 2, kPixels, cfg);
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_EQ(third->filename(), "shot_3.png");

    EXPECT_EQ(read_file(dir / "shot.png").value_or(""), "earlier");
    const std::string png = read_file(*second).value_or("");
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_EQ(file_names(dir.path()), (std::vector<std::string>{"shot.png", "shot_2.png", "shot_3.png"}));
}

TEST(SaveScreenshotTest, QuotedFolderIsCreatedAndUsed) {
    testing::TempDir dir("shots");
    config::ScreenshotCfg cfg = shot_config(dir / "new folder");
    cfg.save_dir = " \"" + cfg.save_dir + "\" ";
    const auto saved = save_screenshot(2, 2, kPixels, cfg);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, dir / "new folder" / "shot.png");
}

TEST(SaveScreenshotTest, InvalidBufferFailsAfterTheFolderAndWritesNoFile) {
    testing::TempDir dir("shots");
    const config::ScreenshotCfg cfg = shot_config(dir / "out");
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
    };
    for (const Case& c : {Case{0, 0, 16}, Case{2, 0, 16}, Case{2, 2, 15}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.bytes);
        const auto saved = save_screenshot(c.w, c.h, std::span(kPixels).first(c.bytes), cfg);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), "图像缓冲区无效");
        EXPECT_TRUE(fs::is_directory(dir / "out"));
        EXPECT_TRUE(file_names(dir / "out").empty());
    }
}

// The mend: a write that fails half-way leaves neither the file nor its temporary copy.
TEST(SaveScreenshotTest, FailedWriteLeavesNoPartialOrTemporaryFile) {
    testing::TempDir dir("shots");
    const auto half_then_fail = [](const fs::path& path, std::string_view bytes) -> std::expected<void, std::string> {
        testing::write_text(path, bytes.substr(0, bytes.size() / 2));
        return std::unexpected(std::string("disk full"));
    };
    const auto saved = save_screenshot_with_writer_for_testing(2, 2, kPixels, shot_config(dir.path()), half_then_fail);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "disk full");
    EXPECT_TRUE(file_names(dir.path()).empty());
}

// The mend: a name taken between the choice and the write moves the shot on, the other file stays.
TEST(SaveScreenshotTest, NameTakenMeanwhileGoesToTheNextName) {
    testing::TempDir dir("shots");
    const fs::path folder = dir.path();
    const auto racing = [&folder](const fs::path& path, std::string_view bytes) {
        testing::write_text(folder / "shot.png", "someone else");
        return write_file_flushed(path, bytes);
    };
    const auto saved = save_screenshot_with_writer_for_testing(2, 2, kPixels, shot_config(folder), racing);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->filename(), "shot_2.png");
    EXPECT_EQ(read_file(folder / "shot.png").value_or(""), "someone else");
    EXPECT_EQ(file_names(folder), (std::vector<std::string>{"shot.png", "shot_2.png"}));
}

TEST(UniqueFilePathTest, FoldersCountAsTakenAndAFileBlocksTheFolder) {
    testing::TempDir dir("shots");
    std::error_code ec;
    fs::create_directories(dir / "a.png", ec);
    const auto path = unique_file_path(dir.path(), "a", ".png");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(path->filename(), "a_2.png");

    testing::write_text(dir / "plain", "x");
    EXPECT_FALSE(unique_file_path(dir / "plain" / "sub", "a", ".png").has_value());
}

TEST(EncodeImageTest, PngCarriesTheImageSize) {
    const auto png = encode_image(2, 2, kPixels, "bmp", 92);
    ASSERT_TRUE(png.has_value()) << png.error();
    ASSERT_GT(png->size(), 24u);
    // IHDR: width and height big-endian at offsets 16 and 20.
    EXPECT_EQ((*png)[19], 2);
    EXPECT_EQ((*png)[23], 2);
    EXPECT_EQ(encode_image(1, 1, {}, "png", 92).error(), "图像缓冲区无效");
}

}  // namespace
}  // namespace kx::core::screenshot
