// The headless wallpaper batch over a stubbed sync and apply: the arguments it hands on, the
// line it prints, the day it applies, and that nothing is saved.
#include "main/wallpaper_mode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kx::app {
namespace {

using Args = std::vector<std::string>;

class WallpaperModeTest : public ::testing::Test {
protected:
    // The callbacks record into the fixture through `this`. The loaded folder and resolution are
    // what the sync should see when no argument replaces them.
    WallpaperModeDeps deps() {
        return {.load =
                    [] {
                        config::AppConfig cfg;
                        cfg.wallpaper.dir = "D:\\configured";
                        cfg.wallpaper.resolution = "auto";
                        return cfg;
                    },
                .sync =
                    [this](config::WallpaperCfg& section, std::int32_t days, bool quick) {
                        calls_.push_back("sync " + section.dir + " " + section.resolution + " " + std::to_string(days) +
                                         (quick ? " quick" : " slow"));
                        // The stubbed sync puts the test's days into the section, and the printed
                        // total follows that list: two days give total=2 although ok and fail add
                        // up to 3.
                        section.days = days_;
                        return wallpaper::SyncCounts{2, 1};
                    },
                .apply =
                    [this](const std::filesystem::path& file) -> std::expected<void, std::string> {
                        calls_.push_back("apply " + file.generic_string());
                        // The apply always refuses, while run() still expects exit code 0 and the
                        // tests expect the counts line alone: a refused apply changes neither.
                        return std::unexpected(std::string("refused"));
                    }};
    }

    std::string run(const Args& args) {
        std::string out;
        EXPECT_EQ(run_test_wallpaper(args, [&out](std::string_view text) { out += text; }, deps()), 0);
        return out;
    }

    std::vector<config::WallpaperDay> days_;
    std::vector<std::string> calls_;
};

TEST_F(WallpaperModeTest, TheArgumentsReachTheSyncAndTheCountsArePrinted) {
    struct Case {
        Args args;
        std::string sync;
    };
    // Without --days the sync gets 2. A number is handed on as it is, be it 0 or 100, and "x7",
    // which is not a number, falls back to 2.
    const Case cases[] = {
        {{"p", "--test-wallpaper"}, "sync D:\\configured auto 2 slow"},
        {{"p", "--test-wallpaper", "--days", "0", "--dir", "/tmp/w", "--res", "4k"}, "sync /tmp/w 4k 0 slow"},
        {{"p", "--test-wallpaper", "--days", "100"}, "sync D:\\configured auto 100 slow"},
        {{"p", "--test-wallpaper", "--days", "x7"}, "sync D:\\configured auto 2 slow"},
    };
    days_ = {{.date = "2026-12-19", .file = "2026-12/2026-12-19.jpg"}, {.date = "2026-12-18"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sync);
        calls_.clear();
        EXPECT_EQ(run(c.args), "Wallpaper batch ok=2 fail=1 total=2\n");
        // Comparing the whole list also shows that nothing is applied without --apply.
        EXPECT_EQ(calls_, (std::vector<std::string>{c.sync}));
    }
}

TEST_F(WallpaperModeTest, ApplyTakesTheFirstListedDayInTheFolder) {
    days_ = {{.date = "2026-12-19", .file = "2026-12/2026-12-19.jpg"}, {.date = "2026-12-18", .file = "b.jpg"}};
    // The spaces and quotes around the folder are stripped, so the applied path is /w/pics joined
    // with the first day's file.
    EXPECT_EQ(run({"p", "--test-wallpaper", "--dir", " \"/w/pics\" ", "--apply"}),
              "Wallpaper batch ok=2 fail=1 total=2\n");
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[1], "apply /w/pics/2026-12/2026-12-19.jpg");

    // No day listed: nothing applied.
    days_.clear();
    // The fixture keeps its records between runs, so they are cleared for the count below to cover
    // the second run alone; the one call left is the sync.
    calls_.clear();
    EXPECT_EQ(run({"p", "--test-wallpaper", "--apply"}), "Wallpaper batch ok=2 fail=1 total=0\n");
    EXPECT_EQ(calls_.size(), 1u);
}

}  // namespace
}  // namespace kx::app
