// The daily pictures over a fake exchange and temporary folders: the requests each day makes,
// the size choice, the stored files and their limits, the day list, the month folders' pruning,
// one run at a time; the random choice, the shown picture's lookup, applying through the
// recording seam, and the brightness sampling over made-up thumbnails.
#include "kx/services/wallpaper/wallpaper_apply.h"
#include "kx/services/wallpaper/wallpaper_sync.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/file_io.h"
#include "kx/core/native/system_changes.h"
#include "kx/core/paths.h"
#include "kx/core/test_run.h"
#include "kx/testing/temp_dir.h"

namespace kx::wallpaper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using config::WallpaperCfg;
using config::WallpaperDay;
using net::HttpRequest;
using net::HttpResponse;
using net::HttpResult;
using std::chrono::seconds;
using std::chrono::year_month_day;

// Names under .test are reserved for tests and lead to no public site. The port belongs to the
// image host's text that a page must contain.
constexpr std::string_view kArchive = "https://archive.test";
constexpr std::string_view kImages = "https://img.test:8443";

// A baseline JPEG's markers with the frame size, padded with zeros to `total` bytes.
std::string jpeg_bytes(int width, int height, std::size_t total = 30'000) {
    std::string b = "\xFF\xD8";
    // The length is passed because the text holds zero bytes; without it the string would end at
    // the first one.
    b += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    b += std::string("\xFF\xFF", 2);  // a fill byte before the next marker
    // C0 marks the frame header. Its length 0x0011 is 17: 2 for the length itself, 1 for the
    // precision 8, 4 for the two sides and the 10 bytes added below.
    b += std::string("\xC0\x00\x11\x08", 4);
    // Big-endian, height before width: 1080 is 0x0438 and gives 04 38, then 1920 is 0x0780 and
    // gives 07 80.
    b += static_cast<char>(height >> 8);
    b += static_cast<char>(height & 0xFF);
    b += static_cast<char>(width >> 8);
    b += static_cast<char>(width & 0xFF);
    b += std::string(10, '\x01');
    b += std::string("\xFF\xDA\x00\x02", 4);
    if (b.size() < total) {
        b.resize(total, '\0');
    }
    return b;
}

std::string day_page(std::string_view title, std::string_view id) {
    return "<html><head><title>" + std::string(title) + " | 必应每日壁纸</title></head><body><img src=\"" +
           "https://img.test:8443/th?id=" + std::string(id) + "&rf=LaDigue_1920x1080.jpg\"></body></html>";
}

constexpr year_month_day kDec19{std::chrono::year(2026), std::chrono::December, std::chrono::day(19)};

// The two services: a page per day naming "OHR.D<date>" and a 1920 x 1080 picture for any id;
// `respond` may be replaced.
class WallpaperSyncTest : public ::testing::Test {
protected:
    class Exchange final : public net::HttpExchange {
    public:
        explicit Exchange(WallpaperSyncTest& t) : t_(t) {}
        HttpResult exchange(const HttpRequest& request, net::SteadyTime) override {
            // Logged before the answer is made, so failed requests count too. respond is looked up
            // at each request, so a test can swap it between two runs.
            t_.requests.push_back(request.url);
            t_.limits.push_back(request.max_body_bytes);
            return t_.respond(request);
        }

    private:
        WallpaperSyncTest& t_;
    };

    static HttpResult ok(std::string body) {
        return HttpResponse{.status = 200, .reason = "OK", .headers = {}, .body = std::move(body), .url = ""};
    }

    HttpResult serve(const HttpRequest& request) {
        const std::string& url = request.url;
        if (url.starts_with(kArchive)) {
            const std::string path = url.substr(kArchive.size());
            // The path is /zh-cn/day/202612/19.html: 6 characters from 11 give 202612, 2 from 18
            // give 19, so the identifier becomes OHR.D20261219_ZH-CN1.
            return ok(day_page("标题 " + path, "OHR.D" + path.substr(11, 6) + path.substr(18, 2) + "_ZH-CN1"));
        }
        return ok(jpeg_bytes(1920, 1080));
    }

    // today and screen are read when the sync asks for them, so a test can set the members before
    // or between runs. The archive address ends in a slash and the image address does not; the
    // expected requests have a single slash in both cases.
    WallpaperSyncDeps deps() {
        return {.build_agent =
                    [this](seconds connect, seconds request) {
                        timeouts.push_back({connect, request});
                        return net::HttpAgent(std::make_unique<Exchange>(*this), request, std::nullopt);
                    },
                .archive_url = std::string(kArchive) + "/",
                .image_url = std::string(kImages),
                .today = [this] { return today; },
                .now_text = [] { return std::string("2026-12-19 08:00:00"); },
                .sleep = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); },
                .primary_screen = [this] { return screen; }};
    }

    // Clears the requests alone: limits, timeouts and pauses go on growing over several runs in
    // one test.
    SyncCounts sync(std::int32_t days, bool quick = true) {
        requests.clear();
        return sync_daily_wallpapers(cfg, days, quick, deps());
    }

    fs::path file(std::string_view relative) const { return dir_.path() / core::path_from_utf8(relative); }

    // The folder setting is wrapped in blanks and quotes, so a run finds the folder only if the
    // sync cleans the setting as wallpaper_dir does.
    void SetUp() override { cfg.dir = "  \"" + core::path_to_utf8(dir_.path()) + "\" "; }

    kx::testing::TempDir dir_{"wallpaper"};
    WallpaperCfg cfg;
    year_month_day today = kDec19;
    PixelSize screen{1920, 1080};
    std::function<HttpResult(const HttpRequest&)> respond = [this](const HttpRequest& r) { return serve(r); };
    std::vector<std::string> requests;
    std::vector<std::size_t> limits;
    std::vector<net::AgentTimeouts> timeouts;
    std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(WallpaperSyncTest, ThreeDaysAskForTheirPagesAndPicturesAndAreStoredByDate) {
    EXPECT_EQ(sync(3), (SyncCounts{3, 0}));
    // Days go from today backwards, and each day's page comes before its picture, since the page
    // supplies the identifier.
    EXPECT_EQ(requests, (std::vector<std::string>{
                            "https://archive.test/zh-cn/day/202612/19.html",
                            "https://img.test:8443/th?id=OHR.D20261219_ZH-CN1&pid=hp&w=1920",
                            "https://archive.test/zh-cn/day/202612/18.html",
                            "https://img.test:8443/th?id=OHR.D20261218_ZH-CN1&pid=hp&w=1920",
                            "https://archive.test/zh-cn/day/202612/17.html",
                            "https://img.test:8443/th?id=OHR.D20261217_ZH-CN1&pid=hp&w=1920",
                        }));
    EXPECT_EQ(limits, (std::vector<std::size_t>{kMaxDayPageBytes, kMaxImageBytes, kMaxDayPageBytes, kMaxImageBytes,
                                                kMaxDayPageBytes, kMaxImageBytes}));
    ASSERT_FALSE(timeouts.empty());
    EXPECT_EQ(timeouts[0].connect, seconds(8));
    EXPECT_EQ(timeouts[0].request, seconds(45));
    // A pause falls between two days, not after the last: three days, two pauses. 400 ms belong to
    // the quick mode, which sync uses by default.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{400ms, 400ms}));
    for (const char* name : {"2026-12/2026-12-19.jpg", "2026-12/2026-12-18.jpg", "2026-12/2026-12-17.jpg"}) {
        EXPECT_EQ(core::read_file(file(name)).value_or(""), jpeg_bytes(1920, 1080)) << name;
        EXPECT_FALSE(core::path_exists(file(std::string(name) + ".part"))) << name;
    }
    ASSERT_EQ(cfg.days.size(), 3u);
    EXPECT_EQ(cfg.days[0], (WallpaperDay{.date = "2026-12-19",
                                         .file = "2026-12/2026-12-19.jpg",
                                         .w = 1920,
                                         .h = 1080,
                                         .title = "标题 /zh-cn/day/202612/19.html"}));
    EXPECT_EQ(cfg.days[2].date, "2026-12-17");
    EXPECT_EQ(cfg.last_check, "2026-12-19 08:00:00");
    EXPECT_EQ(cfg.last_result, "成功 3 张，失败 0 张");
}

TEST_F(WallpaperSyncTest, NewYearsDayAsksForMonthAndDayWithLeadingZeros) {
    today = year_month_day{std::chrono::year(2027), std::chrono::January, std::chrono::day(1)};
    EXPECT_EQ(sync(2, false), (SyncCounts{2, 0}));
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], "https://archive.test/zh-cn/day/202701/01.html");
    EXPECT_EQ(requests[2], "https://archive.test/zh-cn/day/202612/31.html");
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1200ms}));
    EXPECT_TRUE(core::path_exists(file("2026-12/2026-12-31.jpg")));
    EXPECT_TRUE(core::path_exists(file("2027-01/2027-01-01.jpg")));
}

TEST_F(WallpaperSyncTest, TheSizeFollowsTheSettingOrTheScreen) {
    struct Case {
        const char* resolution;
        PixelSize screen;
        WallpaperSize size;
    };
    // The settings 4K and 1080P win over the screen. For auto the rows fit a rule of width from
    // 3200 or height from 1800: 3199 x 1800 is 4K by its height, 3199 x 1799 misses both. The 8k
    // row fits the same rule by its width of 3200.
    const Case cases[] = {
        {"auto", {2560, 1440}, WallpaperSize::FullHd}, {"auto", {3840, 2160}, WallpaperSize::Uhd4k},
        {"auto", {3199, 1800}, WallpaperSize::Uhd4k},  {"auto", {3199, 1799}, WallpaperSize::FullHd},
        {"4K", {1280, 800}, WallpaperSize::Uhd4k},     {"1080P", {3840, 2160}, WallpaperSize::FullHd},
        {"8k", {3200, 1000}, WallpaperSize::Uhd4k},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        EXPECT_EQ(choose_wallpaper_size(c.resolution, c.screen), c.size) << c.screen.width << "x" << c.screen.height;
    }
    cfg.resolution = "auto";
    screen = {3840, 2160};
    EXPECT_EQ(sync(1), (SyncCounts{1, 0}));
    ASSERT_EQ(requests.size(), 2u);
    // The large size has its own query with width and height, where the smaller one gives the
    // width alone.
    EXPECT_EQ(requests[1], "https://img.test:8443/th?id=OHR.D20261219_ZH-CN1&w=3840&h=2160&rs=1&c=4");
}

TEST_F(WallpaperSyncTest, TheDayCountIsClampedAndEveryFailureIsCounted) {
    respond = [](const HttpRequest&) -> HttpResult {
        return std::unexpected(net::HttpError{.kind = net::HttpErrorKind::Connect, .text = "refused"});
    };
    // The count is raised to 1. A day whose page fails asks for no picture, so one day makes one
    // request.
    EXPECT_EQ(sync(0), (SyncCounts{0, 1}));
    EXPECT_EQ(requests, (std::vector<std::string>{"https://archive.test/zh-cn/day/202612/19.html"}));
    EXPECT_TRUE(pauses.empty());
    // 100 is cut to 60. The last of 60 days is 59 before 19 December: 19 back to 30 November, 30
    // more to 31 October, 10 more to 21 October.
    EXPECT_EQ(sync(100), (SyncCounts{0, 60}));
    EXPECT_EQ(requests.size(), 60u);
    EXPECT_EQ(requests.back(), "https://archive.test/zh-cn/day/202610/21.html");
    // A run without a success still writes its result text but adds nothing to the day list.
    EXPECT_EQ(cfg.last_result, "成功 0 张，失败 60 张");
    EXPECT_TRUE(cfg.days.empty());
}

TEST_F(WallpaperSyncTest, AStoredPictureCountsOnlyWhenLargerThanTheLimit) {
    struct Case {
        std::size_t stored;
        bool asked;
    };
    // The boundary is 20 KiB, 20,480 bytes: a file of that size is used as it is, one byte less is
    // fetched again. Both ways count as a success.
    for (const Case c : {Case{20'479, true}, Case{20'480, false}}) {
        SCOPED_TRACE(c.stored);
        // The known entry starts with a wrong file and size, so the expected values can only come
        // from the new run. The stored picture says 3840 x 2160, unlike the 1920 x 1080 the site
        // serves, which shows where the size was read.
        cfg.days = {{.date = "2026-12-19", .file = "x", .w = 1, .h = 1, .title = "旧标题"}};
        kx::testing::write_text(file("2026-12/2026-12-19.jpg"), jpeg_bytes(3840, 2160, c.stored));
        EXPECT_EQ(sync(1), (SyncCounts{1, 0}));
        EXPECT_EQ(!requests.empty(), c.asked);
        ASSERT_EQ(cfg.days.size(), 1u);
        // A day already known keeps its title when its file is taken from disk.
        const WallpaperDay expected = c.asked ? WallpaperDay{"2026-12-19", "2026-12/2026-12-19.jpg", 1920, 1080,
                                                             "标题 /zh-cn/day/202612/19.html"}
                                              : WallpaperDay{"2026-12-19", "2026-12/2026-12-19.jpg", 3840, 2160, "旧标题"};
        EXPECT_EQ(cfg.days[0], expected);
    }
}

TEST_F(WallpaperSyncTest, ABadAnswerFailsTheDayAndLeavesTheStoredFile) {
    const std::string old = "old picture";
    struct Case {
        const char* name;
        std::function<HttpResult(const HttpRequest&)> image;
    };
    // Each row fails for one reason alone: the HTML page is large enough but no JPEG, the small
    // JPEG is one byte under the limit, and the 404 answer has a good picture as its body.
    const Case cases[] = {
        {"an HTML page", [](const HttpRequest&) { return ok("<html>" + std::string(30'000, ' ') + "</html>"); }},
        {"a small JPEG", [](const HttpRequest&) { return ok(jpeg_bytes(10, 10, 20'479)); }},
        {"an error status",
         [](const HttpRequest&) -> HttpResult {
             return HttpResponse{.status = 404, .reason = "Not Found", .headers = {}, .body = jpeg_bytes(9, 9), .url = ""};
         }},
        {"a body past the limit",
         [](const HttpRequest&) -> HttpResult {
             return std::unexpected(net::HttpError{.kind = net::HttpErrorKind::TooLarge, .text = "too large"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These 11 bytes are too few to count as a stored picture, so the day is fetched; they
        // must still be there when the fetch fails.
        kx::testing::write_text(file("2026-12/2026-12-19.jpg"), old);
        respond = [&](const HttpRequest& r) { return r.url.starts_with(kImages) ? c.image(r) : serve(r); };
        EXPECT_EQ(sync(1), (SyncCounts{0, 1}));
        EXPECT_EQ(core::read_file(file("2026-12/2026-12-19.jpg")).value_or(""), old);
        EXPECT_FALSE(core::path_exists(file("2026-12/2026-12-19.jpg.part")));
        EXPECT_TRUE(cfg.days.empty());
    }
    // A page without the image host's address fails before any picture is asked for; the host's
    // dots are no wildcards.
    respond = [](const HttpRequest&) { return ok("<title>t|</title> https://imgXtest:8443/th?id=OHR.A"); };
    EXPECT_EQ(sync(1), (SyncCounts{0, 1}));
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(WallpaperSyncTest, TheIdentifierFillsOnlyTheQueryAndTheTitleIsBounded) {
    // The identifier ends at the first character that does not belong in it, such as the ampersand
    // here. A slash ends it too, so the relative path leaves just two dots, and a percent sign at
    // the start leaves no identifier.
    EXPECT_EQ(find_image_id("x img.test:8443/th?id=OHR.A_b-1.jpg&rf=1", "img.test:8443"), "OHR.A_b-1.jpg");
    EXPECT_EQ(find_image_id("img.test:8443/th?id=../../etc", "img.test:8443"), "..");
    EXPECT_EQ(find_image_id("img.test:8443/th?id=%2F", "img.test:8443"), std::nullopt);
    // The title ends at the first bar, and its tab is dropped while the blank stays. Without a bar
    // there is no title.
    EXPECT_EQ(find_page_title("<title> 海边 \t的灯塔 | 必应 | x</title>"), "海边 的灯塔");
    EXPECT_EQ(find_page_title("<title>没有竖线</title>"), "");

    // A 3 MiB title of three-byte characters is cut at a character boundary, control bytes gone.
    std::string huge;
    while (huge.size() < (std::size_t{3} << 20)) {
        huge += "灯\x01";
    }
    const std::string title = find_page_title("<title>" + huge + "|</title>");
    // 255 bytes are 85 whole characters of 3 bytes each; one more would need 258.
    EXPECT_EQ(title.size(), 255u);
    EXPECT_EQ(title.find('\x01'), std::string::npos);
    EXPECT_EQ(title.substr(0, 6), "灯灯");
    // FF cannot occur in UTF-8, and the whole title is given up, not just the bad byte.
    EXPECT_EQ(clean_title(std::string("a\xFF")), "");
}

TEST_F(WallpaperSyncTest, TheDayListIsMergedSortedAndCut) {
    // 800 days from 18 December back fill the list; the sync adds the 19th as the 801st, so the
    // oldest has to go.
    for (int i = 0; i < 800; ++i) {
        const year_month_day d{std::chrono::sys_days(kDec19) - std::chrono::days(1 + i)};
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                      static_cast<unsigned>(d.day()));
        cfg.days.push_back({.date = date});
    }
    const std::string oldest = cfg.days.back().date;
    EXPECT_EQ(sync(1), (SyncCounts{1, 0}));
    ASSERT_EQ(cfg.days.size(), 800u);
    EXPECT_EQ(cfg.days.front().date, "2026-12-19");
    EXPECT_NE(cfg.days.back().date, oldest);

    std::vector<WallpaperDay> days = {{.date = "2026-01-02", .title = "old"}};
    // For a known date the new entry's file replaces the old one, but an empty title does not wipe
    // the stored title. A new date is added at the end; the order with the newest first comes from
    // the sync.
    merge_wallpaper_day(days, {.date = "2026-01-02", .file = "new"});
    merge_wallpaper_day(days, {.date = "2026-01-03", .title = "t"});
    EXPECT_EQ(days, (std::vector<WallpaperDay>{{.date = "2026-01-02", .file = "new", .title = "old"},
                                               {.date = "2026-01-03", .title = "t"}}));
}

TEST_F(WallpaperSyncTest, OldMonthsLoseOnlyOurPictures) {
    // With 12 months kept before December 2026, 2025-12 is the last that stays. The others are no
    // month, an impossible month, a name without a date, a date of another month and a day with
    // one digit.
    const char* kept_files[] = {"2025-12/2025-12-01.jpg", "misc/2020-01-01.jpg", "2025-13/2025-13-01.jpg",
                                "2025-11/family.jpg", "2025-11/2025-10-05.jpg", "2025-11/2025-11-5.jpg"};
    // 2025-11 is 13 months back. A left-over part file goes as well when its name before .part is
    // a date of the folder's month.
    const char* removed_files[] = {"2025-11/2025-11-30.jpg", "2025-11/2025-11-29.jpg.part", "2024-02/2024-02-02.jpg"};
    for (const char* name : kept_files) {
        kx::testing::write_text(file(name), "x");
    }
    for (const char* name : removed_files) {
        kx::testing::write_text(file(name), "x");
    }
    // Its name is old enough to be pruned, but it is not a folder.
    kx::testing::write_text(file("2023-01"), "a plain file of a month's name");
    prune_month_folders(dir_.path(), kDec19, 12);
    for (const char* name : kept_files) {
        EXPECT_TRUE(core::path_exists(file(name))) << name;
    }
    for (const char* name : removed_files) {
        EXPECT_FALSE(core::path_exists(file(name))) << name;
    }
    // An emptied folder goes; one with a user's file stays.
    EXPECT_FALSE(core::path_exists(file("2024-02")));
    EXPECT_TRUE(core::path_exists(file("2023-01")));
    EXPECT_TRUE(core::path_exists(file("2025-11")));

    // The keep count is clamped to at least one month before the current one.
    kx::testing::write_text(file("2026-11/2026-11-01.jpg"), "x");
    prune_month_folders(dir_.path(), kDec19, 0);
    EXPECT_TRUE(core::path_exists(file("2026-11/2026-11-01.jpg")));
    EXPECT_FALSE(core::path_exists(file("2025-12/2025-12-01.jpg")));
}

TEST_F(WallpaperSyncTest, OnlyOneRunAtATimeAndNoneInATestRun) {
    // Starts with values no run gives here, so the zeros below can only come from the nested call.
    SyncCounts inner{9, 9};
    WallpaperSyncDeps d = deps();
    // The sleep is called in the middle of the outer run, so the nested call meets a run in
    // progress. The outer run needs two days for this, since a single day has no pause.
    d.sleep = [&](std::chrono::milliseconds) {
        WallpaperCfg other;
        inner = sync_daily_wallpapers(other, 1, true, {});
        EXPECT_EQ(other, WallpaperCfg{});
    };
    EXPECT_EQ(sync_daily_wallpapers(cfg, 2, true, d), (SyncCounts{2, 0}));
    EXPECT_EQ(inner, (SyncCounts{0, 0}));

    const WallpaperCfg before = cfg;
    // The flag is global to the process, so it is switched off right after the one call and later
    // tests do not run with it.
    core::set_test_run_flag(true);
    const SyncCounts frozen = sync(3);
    core::set_test_run_flag(false);
    EXPECT_EQ(frozen, (SyncCounts{0, 0}));
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(cfg, before);
}

TEST_F(WallpaperSyncTest, AFailedWriteLeavesNoPartAndTheTargetWhole) {
    // The target is a folder with content: the rename over it fails.
    const fs::path target = file("2026-12/2026-12-19.jpg");
    kx::testing::write_text(target / "inside", "kept");
    EXPECT_FALSE(store_picture(target, jpeg_bytes(20, 20)));
    // Here += appends to the file name; a slash operator would name an entry inside the folder.
    EXPECT_FALSE(core::path_exists(fs::path(target) += ".part"));
    EXPECT_EQ(core::read_file(target / "inside").value_or(""), "kept");

    const fs::path fresh = file("2027-01/2027-01-01.jpg");
    // Five bytes that are no JPEG are stored: store_picture does not look at the content, and it
    // creates the missing month folder.
    ASSERT_TRUE(store_picture(fresh, "bytes"));
    EXPECT_EQ(core::read_file(fresh).value_or(""), "bytes");
}

TEST(WallpaperJpegTest, TheFrameSizeComesFromTheSegmentHeaders) {
    const auto size_of = [](const std::string& bytes) {
        // read_jpeg_size asks for bytes at an offset and gets a short count near the end. Offsets
        // past the end are answered first, as the subtraction below would wrap.
        return read_jpeg_size([&bytes](std::uint64_t offset, std::span<char> out) -> std::size_t {
            if (offset >= bytes.size()) {
                return 0;
            }
            const std::size_t n = std::min<std::size_t>(out.size(), bytes.size() - offset);
            std::copy_n(bytes.data() + offset, n, out.data());
            return n;
        });
    };
    EXPECT_EQ(size_of(jpeg_bytes(3840, 2160)), (PixelSize{3840, 2160}));
    EXPECT_EQ(size_of(jpeg_bytes(1, 65535)), (PixelSize{1, 65535}));
    // 28 bytes end right after the height, before the width.
    EXPECT_EQ(size_of(jpeg_bytes(1920, 1080).substr(0, 28)), std::nullopt);
    EXPECT_EQ(size_of("\xFF\xD8\xFF\xDA\x00\x02"), std::nullopt);
    EXPECT_EQ(size_of("GIF89a"), std::nullopt);
    // Segments that never end in a frame header stop at the walk's bound.
    std::string endless = "\xFF\xD8";
    // A segment of 4 bytes is the smallest: the length 2 counts itself. A valid frame header
    // follows after kMaxJpegSegments + 10 of them, so only the bound can make the answer empty.
    for (int i = 0; i < kMaxJpegSegments + 10; ++i) {
        endless += std::string("\xFF\xE1\x00\x02", 4);
    }
    endless += jpeg_bytes(5, 5).substr(2);
    EXPECT_EQ(size_of(endless), std::nullopt);

    kx::testing::TempDir dir("jpeg");
    kx::testing::write_text(dir / "a.jpg", jpeg_bytes(640, 360));
    EXPECT_EQ(jpeg_file_size_or_default(dir / "a.jpg"), (PixelSize{640, 360}));
    EXPECT_EQ(jpeg_file_size_or_default(dir / "missing.jpg"), (PixelSize{1920, 1080}));
}

TEST(WallpaperDirTest, TheSettingIsTrimmedAndUnquotedAndBlankMeansTheDataFolder) {
    // Blanks are trimmed outside the quotes and again inside them.
    EXPECT_EQ(wallpaper_dir("  \" /w/pics \" "), fs::path("/w/pics"));
    EXPECT_EQ(wallpaper_dir(" \"\" "), default_wallpaper_dir());
    EXPECT_EQ(default_wallpaper_dir().filename(), fs::path("wallpapers"));
}

TEST(WallpaperPickTest, ARandomDayOtherThanTheCurrentOne) {
    WallpaperCfg cfg;
    EXPECT_EQ(pick_random_wallpaper(cfg), std::nullopt);
    cfg.days = {{.date = "2026-12-19"}};
    cfg.current = "2026-12-19";
    EXPECT_EQ(pick_random_wallpaper(cfg), 0u);

    cfg.days.push_back({.date = "2026-12-18"});
    // Index 0 is the current day, so the first two draws are refused and the third is taken.
    std::vector<std::size_t> draws = {0, 0, 1};
    std::size_t asked = 0;
    const RandomIndex scripted = [&](std::size_t n) {
        EXPECT_EQ(n, 2u);
        // When the script is used up, its last draw repeats.
        return draws[std::min(asked++, draws.size() - 1)];
    };
    EXPECT_EQ(pick_random_wallpaper(cfg, scripted), 1u);
    EXPECT_EQ(asked, 3u);
    // Eight draws of the current day give the newest.
    asked = 0;
    cfg.current = "2026-12-18";
    draws = {1};
    EXPECT_EQ(pick_random_wallpaper(cfg, scripted), 0u);
    EXPECT_EQ(asked, 8u);
}

std::string utf16_bytes(std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) {
        // Low byte first, as Windows stores it: U+56FE becomes FE 56. No terminator is added;
        // callers append two zero bytes where they need one.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

TEST(WallpaperCurrentTest, TheTranscodedCacheNamesTheSourceAtItsOffsets) {
    const std::string header(24, '\x07');
    EXPECT_EQ(transcoded_cache_source(header + utf16_bytes(u"C:\\图\\a.jpg") + std::string(2, '\0')), "C:\\图\\a.jpg");
    // At offset 8 when 24 holds no drive path.
    std::string at8 = std::string(8, '\0') + utf16_bytes(u"D:\\b.jpg") + std::string(2, '\0');
    at8.resize(40, '\0');
    EXPECT_EQ(transcoded_cache_source(at8), "D:\\b.jpg");
    // 31 bytes are ignored, whatever they hold.
    const std::string short_cache = (std::string(8, '\0') + utf16_bytes(u"E:\\c.jpg")).substr(0, 31);
    EXPECT_EQ(transcoded_cache_source(short_cache), std::nullopt);
    EXPECT_EQ(transcoded_cache_source(std::string(64, 'x')), std::nullopt);

    kx::testing::TempDir dir("current");
    kx::testing::write_text(dir / "a.jpg", "x");
    const std::string a = core::path_to_utf8(dir / "a.jpg");
    // Each byte becomes one unit, which is right only while the temporary path is plain ASCII.
    const std::u16string a16(a.begin(), a.end());
    // The system setting names a converted copy that is gone: the cache's source counts.
    const DesktopWallpaperReader reader{
        .system_setting = [&] { return std::optional<std::string>(core::path_to_utf8(dir / "gone.jpg")); },
        .transcoded_cache = [&] { return std::optional<std::string>(header + utf16_bytes(u"C:" + a16)); },
        .wallpaper_value = [&] { return std::optional<std::string>(a); },
    };
    // "C:" + a real POSIX path exists nowhere, so the registry value is the answer here.
    EXPECT_EQ(current_wallpaper_path(reader), a);
    DesktopWallpaperReader setting = reader;
    setting.system_setting = [&] { return std::optional<std::string>("  " + a + "\t"); };
    EXPECT_EQ(current_wallpaper_path(setting), a);
    EXPECT_EQ(current_wallpaper_path(DesktopWallpaperReader{}), std::nullopt);
}

TEST(WallpaperApplyTest, AMissingFileFailsAndAnotherIsSetThroughTheSeam) {
    kx::testing::TempDir dir("apply");
    core::native::RecordingSystemChanges changes;
    const DesktopWallpaperReader nothing_shown;
    const std::expected<void, std::string> missing = apply_wallpaper(dir / "missing.jpg", changes, nothing_shown);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "壁纸文件不存在: " + core::path_to_utf8(dir / "missing.jpg"));
    EXPECT_TRUE(changes.calls.empty());

    kx::testing::write_text(dir / "a.jpg", "x");
    ASSERT_TRUE(apply_wallpaper(dir / "a.jpg", changes, nothing_shown));
    std::string expected = core::path_to_utf8(dir / "a.jpg");
    // The seam receives the path with backslashes, also where the test's own paths use slashes.
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(changes.calls, (std::vector<std::string>{"wallpaper " + expected}));

    changes.wallpaper_failure = "SystemParametersInfoW(SPI_SETDESKWALLPAPER) failed";
    const std::expected<void, std::string> refused = apply_wallpaper(dir / "a.jpg", changes, nothing_shown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "SystemParametersInfoW(SPI_SETDESKWALLPAPER) failed");

    changes.calls.clear();
    core::set_test_run_flag(true);
    // In a test run even a missing file is a success: the flag is looked at before the file, and
    // nothing is changed.
    const bool frozen_ok = apply_wallpaper(dir / "missing.jpg", changes, nothing_shown).has_value();
    core::set_test_run_flag(false);
    EXPECT_TRUE(frozen_ok);
    EXPECT_TRUE(changes.calls.empty());
}

RgbThumbnail filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbThumbnail t{.width = w, .height = h};
    for (std::uint32_t i = 0; i < w * h; ++i) {
        t.rgb.insert(t.rgb.end(), {r, g, b});
    }
    return t;
}

TEST(WallpaperBrightnessTest, TheMeanLuminanceOfTheSampledGrid) {
    // The last four numbers are left, top, width and height as shares of the picture. White is 1
    // and black 0; pure red leaves only red's weight of 0.2126.
    EXPECT_DOUBLE_EQ(sample_brightness(filled(320, 180, 255, 255, 255), 0.1, 0.2, 0.3, 0.4), 1.0);
    EXPECT_DOUBLE_EQ(sample_brightness(filled(320, 180, 0, 0, 0), 0, 0, 1, 1), 0.0);
    EXPECT_NEAR(sample_brightness(filled(320, 180, 255, 0, 0), 0, 0, 1, 1), 0.2126, 1e-9);
    // The right and bottom edges sample nothing; a zero width still samples one column.
    EXPECT_EQ(sample_brightness(filled(320, 180, 255, 255, 255), 1, 0, 0.5, 0.5), -1);
    EXPECT_EQ(sample_brightness(filled(320, 180, 255, 255, 255), 0, 1, 0.5, 0.5), -1);
    EXPECT_DOUBLE_EQ(sample_brightness(filled(320, 180, 255, 255, 255), 0.5, 0.5, 0, 0), 1.0);
    // An empty thumbnail has no pixel to sample; -1 lies outside the range from 0 to 1 and cannot
    // be mistaken for a brightness.
    EXPECT_EQ(sample_brightness(RgbThumbnail{}, 0, 0, 1, 1), -1);

    // White on even columns, black on odd ones: a 16-pixel span samples only even columns, a
    // 7-pixel one every column (4 of 7 white).
    RgbThumbnail stripes{.width = 32, .height = 4};
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            const std::uint8_t v = x % 2 == 0 ? 255 : 0;
            stripes.rgb.insert(stripes.rgb.end(), {v, v, v});
        }
    }
    EXPECT_DOUBLE_EQ(sample_brightness(stripes, 0, 0, 16.0 / 32, 1), 1.0);
    EXPECT_NEAR(sample_brightness(stripes, 0, 0, 7.0 / 32, 1), 4.0 / 7, 1e-9);

    // The picture is fitted into 320 x 180 with its shape kept: 3840 / 12 = 320 and 2160 / 12 =
    // 180. A square is held by the height, even when it has to grow, and a side does not fall to
    // 0: 100000 x 1 would give 0.0032 and gets 1.
    EXPECT_EQ(thumbnail_size(3840, 2160), (std::pair<std::uint32_t, std::uint32_t>{320, 180}));
    EXPECT_EQ(thumbnail_size(100, 100), (std::pair<std::uint32_t, std::uint32_t>{180, 180}));
    EXPECT_EQ(thumbnail_size(100000, 1), (std::pair<std::uint32_t, std::uint32_t>{320, 1}));
}

TEST(WallpaperBrightnessTest, TheCacheDecodesOnlyForANewFileOrWriteTime) {
    BrightnessCache cache;
    std::vector<std::string> decoded;
    const ThumbnailDecoder decode = [&](const fs::path& file) -> std::expected<RgbThumbnail, std::string> {
        const std::string name = core::path_to_utf8(file);
        decoded.push_back(name);
        if (name == "bad") {
            return std::unexpected(std::string("not an image"));
        }
        return name == "white" ? filled(4, 4, 255, 255, 255) : filled(4, 4, 0, 0, 0);
    };
    const auto t1 = fs::file_time_type(std::chrono::seconds(1));
    EXPECT_DOUBLE_EQ(cache.brightness("white", t1, decode, 0, 0, 1, 1), 1.0);
    // The decoder would give black for WHITE, so 1.0 means that the cache answered and that its
    // path comparison ignores case.
    EXPECT_DOUBLE_EQ(cache.brightness("WHITE", t1, decode, 0, 0, 1, 1), 1.0);
    EXPECT_EQ(decoded.size(), 1u);
    EXPECT_EQ(cache.brightness("bad", t1, decode, 0, 0, 1, 1), -1);
    // The failed decode kept the thumbnail of its own path.
    EXPECT_DOUBLE_EQ(cache.brightness("white", t1, decode, 0, 0, 1, 1), 1.0);
    EXPECT_EQ(decoded.size(), 2u);
    // A new write time and then an unknown one each force a decode, which makes four with the two
    // before.
    EXPECT_DOUBLE_EQ(cache.brightness("white", fs::file_time_type(std::chrono::seconds(2)), decode, 0, 0, 1, 1), 1.0);
    EXPECT_DOUBLE_EQ(cache.brightness("white", std::nullopt, decode, 0, 0, 1, 1), 1.0);
    EXPECT_EQ(decoded.size(), 4u);

    EXPECT_EQ(wallpaper_brightness(0, 0, 1, 1, {.current_path = [] { return std::optional<std::string>(); },
                                                .decode = decode,
                                                .cache = &cache}),
              -1);
    // 0.0 is a real result, the brightness of black, and differs from the -1 above for no picture.
    EXPECT_EQ(wallpaper_brightness(0, 0, 1, 1, {.current_path = [] { return std::optional<std::string>("black"); },
                                                .decode = decode,
                                                .cache = &cache}),
              0.0);
}

}  // namespace
}  // namespace kx::wallpaper
