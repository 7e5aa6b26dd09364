// Velloran.exe's wallpaper batch with both services at the loopback fakes of
// libs/kx-services/tests/wallpaper_fakes.py (KX_NET_SERVERS names their ports file): the batch
// line, the files of today and yesterday, and a dry run that asks nothing. No run here applies a
// picture, so the desktop is never changed. And the resident copy's daily worker in a dry run
// (the test main's KX_DRYRUN=1): the stored pictures become the day list, the newest applied only
// in the log.
#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/config/store.h"
#include "kx/core/file_io.h"
#include "kx/core/json/codec.h"
#include "kx/core/paths.h"
#include "kx/core/screenshot/files.h"
#include "kx/core/time_format.h"
#include "kx/core/win/wide.h"
#include "kx/services/net/http_agent.h"
#include "kx/testing/net_servers.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;
using std::chrono::seconds;

// Each test starts with the fakes' request records emptied, so what fake() returns later comes
// from the program run under test.
class ExeWallpaperTest : public VelloranExeTest {
protected:
    void SetUp() override {
        VelloranExeTest::SetUp();
        servers_ = kx::testing::read_net_servers();
        // Without the ports file no address can be built, so set-up stops here, before the first
        // request to a fake.
        ASSERT_TRUE(servers_.error.empty()) << servers_.error;
        (void)fake("wallpaper_archive");
        (void)fake("wallpaper_images");
        kx::testing::write_text(data_ / "config.cobalt.json", R"({"proxy":{"mode":"off","url":""}})");
    }

    std::string url(const char* service) { return "https://localhost:" + std::to_string(servers_.port(service)); }

    // The fake's requests since the last call (a JSON list).
    std::string fake(const char* service) {
        // The proxy is off so that the query goes straight to the loopback server.
        kx::net::HttpAgent agent =
            kx::net::build_http_agent(kx::config::ProxyCfg{.mode = "off", .url = ""}, seconds(5), seconds(20));
        const kx::net::HttpResult r = agent.send({.url = url(service) + "/requests"});
        // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function
        // that returns a value.
        EXPECT_TRUE(r && r->status == 200) << service << ": " << (r ? std::to_string(r->status) : r.error().text);
        // A failed query gives an empty text, which differs from the "[]" of an empty record, so
        // it cannot pass for "nothing was asked".
        return r ? r->body : std::string();
    }

    // Environment for a batch run: both service addresses lead to the fakes, and `dry_run` takes
    // the place of the test main's KX_DRYRUN. The storing test passes kUnset, the dry run "1".
    std::map<std::wstring, std::wstring> services(std::wstring_view dry_run) {
        return {{L"KX_WALLPAPER_ARCHIVE_URL", kx::core::win::to_wide(url("wallpaper_archive"))},
                {L"KX_WALLPAPER_IMAGE_URL", kx::core::win::to_wide(url("wallpaper_images"))},
                {L"KX_DRYRUN", std::wstring(dry_run)}};
    }

    kx::testing::NetServers servers_;
};

std::string local_date(std::chrono::system_clock::time_point at, const char* pattern) {
    return kx::core::format_local_time(at, pattern);
}

TEST_F(ExeWallpaperTest, TheBatchStoresTodayAndYesterdayAndPrintsItsCounts) {
    const fs::path folder = dir_ / "pictures";
    const auto now = std::chrono::system_clock::now();
    const RunResult r = run(velloran_exe(), L"--test-wallpaper --days 2 --dir \"" + folder.wstring() + L"\"",
                            services(kUnset));
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.output, "Wallpaper batch ok=2 fail=0 total=2\n");
    // Both days are worked out from the one `now`. For 2025-03-02 the file is
    // 2025-03/2025-03-02.jpg under the folder; on the first of a month yesterday's file lies in
    // the previous month's folder.
    for (const auto at : {now, now - std::chrono::hours(24)}) {
        const fs::path file = folder / local_date(at, "%Y-%m") / (local_date(at, "%Y-%m-%d") + ".jpg");
        const std::string bytes = kx::core::read_file(file).value_or("");
        // More than 20 KiB and the JPEG start bytes FF D8 FF together tell a real picture from an
        // empty file or an error page saved under the .jpg name.
        EXPECT_GT(bytes.size(), 20'480u) << file;
        EXPECT_TRUE(bytes.starts_with("\xFF\xD8\xFF")) << file;
    }
    // The page address splits the date: 2025-03-02 is asked for as /zh-cn/day/202503/02.html. Only
    // today's page is looked for.
    const std::string pages = fake("wallpaper_archive");
    EXPECT_NE(pages.find("/zh-cn/day/" + local_date(now, "%Y%m") + "/" + local_date(now, "%d") + ".html"),
              std::string::npos)
        << pages;
    // The day list was not saved.
    const std::string config = kx::core::read_file(data_ / "config.cobalt.json").value_or("");
    EXPECT_EQ(config.find("成功 2 张"), std::string::npos) << config;
    EXPECT_EQ(config.find(local_date(now, "%Y-%m-%d")), std::string::npos) << config;
}

TEST_F(ExeWallpaperTest, ADryRunAsksNothingAndStoresNothing) {
    const fs::path folder = dir_ / "pictures";
    const RunResult r = run(velloran_exe(), L"--test-wallpaper --days 2 --dir \"" + folder.wstring() + L"\"",
                            services(L"1"));
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.output, "Wallpaper batch ok=0 fail=0 total=0\n");
    // Not even the target folder may be created.
    EXPECT_FALSE(kx::core::path_exists(folder));
    EXPECT_EQ(fake("wallpaper_archive"), "[]");
    EXPECT_EQ(fake("wallpaper_images"), "[]");
}

// A JPEG of one colour made by WIC, `width` x `height`.
std::string jpeg_of(std::uint32_t width, std::uint32_t height) {
    // Four bytes a pixel, all 0x80. Widening `width` first keeps the product out of 32-bit
    // arithmetic; 640 x 360 gives 921,600 bytes.
    const std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4, 0x80);
    const std::expected<std::vector<std::uint8_t>, std::string> jpeg =
        kx::core::screenshot::encode_image(width, height, bgra, "jpg", 90);
    // The message is evaluated only when the check fails, so error() is never read from a result
    // that holds a picture.
    EXPECT_TRUE(jpeg) << jpeg.error();
    return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

// Separate from ExeWallpaperTest because this test needs no fakes: its pictures are already on
// disk.
class ExeDailyWallpaperTest : public VelloranExeTest {};

TEST_F(ExeDailyWallpaperTest, TheDailyWorkerListsTheStoredPicturesAndAppliesTheNewestInADryRun) {
    kx::testing::write_text(data_ / "wallpapers" / "2025-03" / "2025-03-01.jpg", jpeg_of(640, 360));
    // The upper-case extension checks that such a file is found too, and that its entry is stored
    // with ".jpg". The two sizes differ so that each entry can be matched to its picture.
    kx::testing::write_text(data_ / "wallpapers" / "2025-03" / "2025-03-02.JPG", jpeg_of(800, 450));
    UniqueKernelHandle process;
    const HWND host = start_resident_copy(
        *this, process, velloran_exe(),
        R"({"boxes":[{"id":"programs"}],"general":{"check_update":false},"search":{"enabled":false},)"
        R"("weather":{"enabled":false},"wallpaper":{"enabled":true,"history_days":1}})");
    ASSERT_NE(host, nullptr);
    kx::config::WallpaperCfg saved;
    // The worker saves in its own time, so the file is polled. A text that does not parse leaves
    // `saved` as it was and the next round tries again.
    EXPECT_TRUE(wait_until(
        [&] {
            const std::string text = kx::core::read_file(data_ / "config.cobalt.json").value_or("");
            std::expected<kx::config::AppConfig, std::string> cfg = kx::json::parse_json<kx::config::AppConfig>(text);
            if (cfg) {
                saved = cfg->wallpaper;
            }
            return saved.days.size() == 2;
        },
        std::chrono::seconds(20)));
    // Must stop the test on failure, as the next lines index both entries.
    ASSERT_EQ(saved.days.size(), 2u);
    // Newest first, with the size read from the picture. Both days are listed although
    // history_days is 1.
    EXPECT_EQ(saved.days[0], (kx::config::WallpaperDay{"2025-03-02", "2025-03/2025-03-02.jpg", 800, 450, ""}));
    EXPECT_EQ(saved.days[1], (kx::config::WallpaperDay{"2025-03-01", "2025-03/2025-03-01.jpg", 640, 360, ""}));
    EXPECT_EQ(saved.current, "2025-03-02");
    EXPECT_EQ(close_and_wait(host, process.get()), 0u);
    const std::string log = kx::core::read_file(dir_ / "diag.log").value_or("");
    // The log is read after the program has ended. Its path has backslashes, while the
    // configuration stores the same file with a forward slash.
    EXPECT_NE(log.find("演练: 未更换桌面壁纸 "), std::string::npos) << log;
    EXPECT_NE(log.find("2025-03\\2025-03-02.jpg"), std::string::npos) << log;
}

}  // namespace
