// The daily pictures under Wine, through WinHTTP, against the loopback fakes of
// tests/wallpaper_fakes.py (started with the network tests' servers; KX_NET_SERVERS names their
// ports file): a sync's files and requests, bad answers that leave the stored file alone, applying
// through the recording seam with the shown picture read from a fake reader, and the brightness
// of pictures decoded by WIC.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/file_io.h"
#include "kx/core/native/png_writer.h"
#include "kx/core/native/system_changes.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/services/net/http_agent.h"
#include "kx/services/wallpaper/wallpaper_apply.h"
#include "kx/services/wallpaper/wallpaper_sync.h"
#include "kx/testing/net_servers.h"
#include "kx/testing/temp_dir.h"

namespace kx::wallpaper {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::year_month_day;

// The date given to the sync as today; the expected file names, page addresses and picture ids
// below are all built from it, so they change together.
constexpr year_month_day kDec19{std::chrono::year(2026), std::chrono::December, std::chrono::day(19)};

class WallpaperWinTest : public ::testing::Test {
protected:
    // Reading both fakes' records here empties them, so a test counts requests made by its own
    // syncs and none left by an earlier test. The fatal assertion comes first: without the ports
    // file no address can be built, and a fatal failure in SetUp keeps the test body from running.
    void SetUp() override {
        servers_ = kx::testing::read_net_servers();
        ASSERT_TRUE(servers_.error.empty()) << servers_.error;
        (void)requests("wallpaper_archive");
        (void)requests("wallpaper_images");
        cfg_.dir = core::path_to_utf8(dir_.path());
    }

    // The fakes listen on loopback, each on its own port, which is looked up by the server's name
    // in the ports file.
    std::string url(const char* name) { return "https://localhost:" + std::to_string(servers_.port(name)); }

    // The fake's record since the last call, as it sends it (a JSON list).
    std::string requests(const char* name) {
        // A separate agent with the proxy off and its own timeouts, so reading the record does not
        // depend on the timeout a test chose for its sync.
        net::HttpAgent agent =
            net::build_http_agent(config::ProxyCfg{.mode = "off", .url = ""}, seconds(5), seconds(20));
        const net::HttpResult r = agent.send({.url = url(name) + "/requests"});
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On a failed request the text falls back to the error and the caller
        // gets an empty string, which also fails a comparison with "[]".
        EXPECT_TRUE(r && r->status == 200) << name << ": " << (r ? std::to_string(r->status) : r.error().text);
        return r ? r->body : std::string();
    }

    // Runs one sync against the fakes and returns how many days succeeded and failed. Results also
    // land in cfg_, so a second call in the same test starts from what the first one left there.
    SyncCounts sync(year_month_day today, std::int32_t days, seconds request_timeout = seconds(45)) {
        // The date and screen size are fixed, which makes addresses and stored sizes predictable,
        // and sleep returns at once, so waits asked for through it cost no test time.
        const WallpaperSyncDeps deps{
            .build_agent =
                [request_timeout](seconds connect, seconds) {
                    // The sync's connect timeout is kept, but its second timeout is ignored in
                    // favour of request_timeout, so a test can shorten the wait for a silent
                    // server.
                    return net::build_http_agent(config::ProxyCfg{.mode = "off", .url = ""}, connect, request_timeout,
                                                 std::string(kWallpaperUserAgent));
                },
            .archive_url = url("wallpaper_archive"),
            .image_url = url("wallpaper_images"),
            .today = [today] { return today; },
            .now_text = {},
            .sleep = [](std::chrono::milliseconds) {},
            .primary_screen = [] { return PixelSize{1920, 1080}; },
        };
        return sync_daily_wallpapers(cfg_, days, true, deps);
    }

    // Accepts either slash in the relative part, since Windows paths treat both as separators.
    fs::path file(std::string_view relative) const { return dir_.path() / core::path_from_utf8(relative); }

    kx::testing::NetServers servers_;
    kx::testing::TempDir dir_{"wallpaper"};
    config::WallpaperCfg cfg_;
};

TEST_F(WallpaperWinTest, AThreeDaySyncStoresTheDayAndTheTwoBefore) {
    EXPECT_EQ(sync(kDec19, 3), (SyncCounts{3, 0}));
    for (const char* name : {"2026-12\\2026-12-19.jpg", "2026-12\\2026-12-18.jpg", "2026-12\\2026-12-17.jpg"}) {
        // A missing file becomes an empty string, so it fails the size and signature checks below
        // instead of ending the test with an exception.
        const std::string bytes = core::read_file(file(name)).value_or("");
        EXPECT_GT(bytes.size(), 20'480u) << name;
        // FF D8 FF are the opening bytes of a JPEG, so an error page saved under a .jpg name would
        // fail here.
        EXPECT_TRUE(bytes.starts_with("\xFF\xD8\xFF")) << name;
    }
    EXPECT_EQ(cfg_.last_result, "成功 3 张，失败 0 张");
    // Fatal, because the next check indexes days[0].
    ASSERT_EQ(cfg_.days.size(), 3u);
    // The newest day comes first, and the recorded file is relative to the wallpaper folder with
    // "/", although the test opens the same file with "\".
    EXPECT_EQ(cfg_.days[0], (config::WallpaperDay{.date = "2026-12-19",
                                                  .file = "2026-12/2026-12-19.jpg",
                                                  .w = 1920,
                                                  .h = 1080,
                                                  .title = "2026-12-19 的风景"}));
    // Kept in a variable because reading the record empties it: a second read for the next day
    // would find nothing.
    const std::string pages = requests("wallpaper_archive");
    for (const char* day : {"/zh-cn/day/202612/19.html", "/zh-cn/day/202612/18.html", "/zh-cn/day/202612/17.html"}) {
        EXPECT_NE(pages.find(day), std::string::npos) << pages;
    }
    EXPECT_NE(pages.find("Chrome/126.0.0.0 Safari/537.36"), std::string::npos) << pages;
    EXPECT_NE(requests("wallpaper_images").find("/th?id=OHR.Day20261219_ZH-CN&pid=hp&w=1920"), std::string::npos);

    // A second run finds the files and asks nothing.
    EXPECT_EQ(sync(kDec19, 3), (SyncCounts{3, 0}));
    // Files already on disk count as successes, hence 3 and 0 again, yet the record stays empty.
    // The title must therefore survive from the first run, as no page was read to supply it.
    EXPECT_EQ(requests("wallpaper_archive"), "[]");
    EXPECT_EQ(cfg_.days[0].title, "2026-12-19 的风景");
}

TEST_F(WallpaperWinTest, AnHtmlHugeOrSilentAnswerFailsAndLeavesTheOldFile) {
    struct Case {
        int day;
        const char* target;
    };
    // One day per kind of bad answer; the fake picks the answer by the picture id that the day's
    // page names.
    for (const Case c : {Case{1, "/th?id=OHR.Html01&pid=hp&w=1920"}, Case{2, "/th?id=OHR.Huge02&pid=hp&w=1920"},
                         Case{3, "/th?id=OHR.Silent03&pid=hp&w=1920"}}) {
        SCOPED_TRACE(c.day);
        const std::string name = "2026-11\\2026-11-0" + std::to_string(c.day) + ".jpg";
        const std::string old = "the old picture of day " + std::to_string(c.day);
        // The old file is a short text, not a usable picture, so the sync does not take the day as
        // done and still asks for a new one.
        kx::testing::write_text(file(name), old);
        const year_month_day today{std::chrono::year(2026), std::chrono::November,
                                   std::chrono::day(static_cast<unsigned>(c.day))};
        const auto start = std::chrono::steady_clock::now();
        // Four seconds bounds the silent answer. With the default of 45 the silent case could not
        // finish inside the 30 second limit checked next.
        EXPECT_EQ(sync(today, 1, seconds(4)), (SyncCounts{0, 1}));
        EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
        EXPECT_EQ(core::read_file(file(name)).value_or(""), old);
        // No partial download may stay beside the picture after a failure.
        EXPECT_FALSE(core::path_exists(file(name + ".part")));
        // Shows that the failure came after the picture was requested, not at the archive page. It
        // also empties the record, which the "[]" check after the loop relies on.
        EXPECT_NE(requests("wallpaper_images").find(c.target), std::string::npos);
    }
    // A page naming no picture asks for none.
    const year_month_day no_id{std::chrono::year(2026), std::chrono::November, std::chrono::day(4)};
    EXPECT_EQ(sync(no_id, 1), (SyncCounts{0, 1}));
    EXPECT_EQ(requests("wallpaper_images"), "[]");
    // Failed days add no entry, even though old files for three of them are on disk.
    EXPECT_TRUE(cfg_.days.empty());
    EXPECT_EQ(cfg_.last_result, "成功 0 张，失败 1 张");
}

// Encodes text as little-endian UTF-16 with a two-byte terminator, the form the cache reader is
// expected to decode: "A" becomes 41 00 00 00.
std::string utf16_bytes(std::string_view utf8) {
    const std::u16string text = core::utf8_to_utf16(utf8);
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes + std::string(2, '\0');
}

TEST_F(WallpaperWinTest, ApplyingGoesThroughTheSeamUnlessThePictureIsShown) {
    kx::testing::write_text(file("2026-12\\2026-12-19.jpg"), "picture");
    kx::testing::write_text(file("other.jpg"), "other");
    // Upper case here and "/" in the path applied below make the two texts differ while naming one
    // file, so a plain string comparison would not pass.
    std::string shown = core::ascii_upper(core::path_to_utf8(file("2026-12\\2026-12-19.jpg")));
    const DesktopWallpaperReader reader{
        .system_setting = [&shown] { return std::optional<std::string>(shown); },
        .transcoded_cache = {},
        .wallpaper_value = {},
    };
    core::native::RecordingSystemChanges changes;
    // The shown file, written with "/" and in another letter case.
    std::string slashed = core::path_to_utf8(dir_.path()) + "/2026-12/2026-12-19.jpg";
    ASSERT_TRUE(apply_wallpaper(core::path_from_utf8(slashed), changes, reader));
    EXPECT_TRUE(changes.calls.empty());

    ASSERT_TRUE(apply_wallpaper(file("other.jpg"), changes, reader));
    // The recorder holds one line per change, so this proves both that the change was asked for
    // and which path it carried.
    EXPECT_EQ(changes.calls, (std::vector<std::string>{"wallpaper " + core::path_to_utf8(file("other.jpg"))}));

    const std::expected<void, std::string> missing = apply_wallpaper(file("missing.jpg"), changes, reader);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "壁纸文件不存在: " + core::path_to_utf8(file("missing.jpg")));
    // Still the one call from before: a missing file is refused before it reaches the seam.
    EXPECT_EQ(changes.calls.size(), 1u);

    // The system setting names a converted copy that is gone: the cache's source at byte 24 counts.
    const std::string source = core::path_to_utf8(file("other.jpg"));
    // gone.jpg is never created, so the reader has to move on to the cache. The 24 filler bytes
    // are non-zero, so a path read from the wrong offset would not match.
    const DesktopWallpaperReader converted{
        .system_setting = [this] { return std::optional<std::string>(core::path_to_utf8(file("gone.jpg"))); },
        .transcoded_cache = [&source] { return std::optional<std::string>(std::string(24, '\x05') + utf16_bytes(source)); },
        .wallpaper_value = [] { return std::optional<std::string>(); },
    };
    EXPECT_EQ(current_wallpaper_path(converted), source);
    ASSERT_TRUE(apply_wallpaper(file("other.jpg"), changes, converted));
    // other.jpg now counts as the shown picture through the cache, so applying it again adds no
    // call.
    EXPECT_EQ(changes.calls.size(), 1u);
}

// Writes a one-colour, fully opaque PNG. A fatal assertion here leaves just this helper, not the
// calling test, and needs the void return type.
void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t i = 0; i < w * h; ++i) {
        rgba.insert(rgba.end(), {r, g, b, 255});
    }
    const std::expected<std::vector<std::uint8_t>, std::string> png = core::native::encode_png_rgba(w, h, rgba);
    ASSERT_TRUE(png) << png.error();
    kx::testing::write_text(path, std::string(png->begin(), png->end()));
}

TEST_F(WallpaperWinTest, TheBrightnessFollowsTheDecodedPictureAndItsReplacement) {
    BrightnessCache cache;
    const std::string path = core::path_to_utf8(file("shown.png"));
    // Counts real decodes, which is how the test tells a cached answer from a fresh one.
    int decodes = 0;
    const BrightnessDeps deps{.current_path = [&path] { return std::optional<std::string>(path); },
                              .decode =
                                  [&decodes](const fs::path& f) {
                                      ++decodes;
                                      return decode_thumbnail(f);
                                  },
                              .cache = &cache};
    write_png(file("shown.png"), 640, 360, 255, 255, 255);
    EXPECT_NEAR(wallpaper_brightness(0.2, 0.2, 0.5, 0.5, deps), 1.0, 1e-9);
    EXPECT_NEAR(wallpaper_brightness(0, 0, 1, 1, deps), 1.0, 1e-9);
    // Two different areas of the same unchanged file share one decode, because the cache holds the
    // thumbnail and not the computed brightness.
    EXPECT_EQ(decodes, 1);

    // Replaced in place with a newer write time: decoded again.
    std::error_code ec;
    const fs::file_time_type first = fs::last_write_time(file("shown.png"), ec);
    write_png(file("shown.png"), 100, 50, 255, 0, 0);
    // The time is set by hand, since two quick writes could otherwise carry the same or nearly the
    // same stamp and the replacement might go unnoticed.
    fs::last_write_time(file("shown.png"), first + std::chrono::seconds(100), ec);
    ASSERT_FALSE(ec) << ec.message();
    // 0.2126 is the Rec. 709 luminance weight of red, so pure red gives that value, where an
    // unweighted mean would give about 0.33.
    EXPECT_NEAR(wallpaper_brightness(0, 0, 1, 1, deps), 0.2126, 0.01);
    EXPECT_EQ(decodes, 2);

    // A file that is no picture gives no value and keeps the thumbnail of its own path.
    kx::testing::write_text(file("shown.png"), "not a picture");
    // Later than both earlier stamps, so the file is tried again and the count reaches 3 although
    // decoding fails.
    fs::last_write_time(file("shown.png"), first + std::chrono::seconds(200), ec);
    EXPECT_EQ(wallpaper_brightness(0, 0, 1, 1, deps), -1);
    EXPECT_EQ(decodes, 3);

    // A black picture smaller than the thumbnail is enlarged to fit it.
    write_png(file("black.png"), 32, 18, 0, 0, 0);
    const std::expected<RgbThumbnail, std::string> thumb = decode_thumbnail(file("black.png"));
    ASSERT_TRUE(thumb) << thumb.error();
    // 32 x 18 is scaled by ten to 320 x 180, keeping its 16:9 shape.
    EXPECT_EQ(thumb->width, 320u);
    EXPECT_EQ(thumb->height, 180u);
    EXPECT_EQ(sample_brightness(*thumb, 0, 0, 1, 1), 0.0);
}

// A bitmap header declaring 20000 x 6000 pixels (120 megapixels) with no pixels behind it.
std::string huge_bitmap_header() {
    std::string b = "BM";
    // BMP fields are little-endian, so the low byte goes first: 54 is written as 36 00 00 00.
    const auto u32 = [&b](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    const auto u16 = [&b](std::uint16_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    // The declared file size: 54 header bytes plus 20000 x 6000 x 3 = 360,000,000, which still
    // fits in 32 unsigned bits. Rows need no padding, as 60,000 bytes is a multiple of four.
    u32(54 + 20000u * 6000u * 3u);
    u32(0);
    // Pixel data starts at 54: the 14-byte file header plus the 40-byte info header, whose size
    // comes next.
    u32(54);
    u32(40);
    u32(20000);
    u32(6000);
    u16(1);
    u16(24);
    u32(0);
    u32(20000u * 6000u * 3u);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    b += std::string(64, '\x7F');
    return b;
}

TEST_F(WallpaperWinTest, APictureOfMoreThanAHundredMegapixelsIsNotDecoded) {
    kx::testing::write_text(file("huge.bmp"), huge_bitmap_header());
    const std::expected<RgbThumbnail, std::string> thumb = decode_thumbnail(file("huge.bmp"));
    ASSERT_FALSE(thumb);
    // The exact message matters: a decode that failed on the absent pixel data would also give an
    // error, but not this one, so the limit must act on the declared size.
    EXPECT_EQ(thumb.error(), "the picture has too many pixels");
}

}  // namespace
}  // namespace kx::wallpaper
