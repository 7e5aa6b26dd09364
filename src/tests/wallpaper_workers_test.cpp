// The daily wallpaper worker, the change worker and the QuickLook warm-up over fakes: the day list
// rebuilt from a listing, what is applied, written and saved, the back-fill's bounds, and the
// warm-up's waits.
#include "controller/wallpaper_workers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;
using config::WallpaperDay;
using wallpaper::PixelSize;

TEST(WallpaperDaysTest, TheFolderListingGivesTheDayList) {
    std::vector<std::string> sized;
    // Records which files are measured. The answer 3840x2160 differs from the known 1920x1080, so
    // a day's size tells where it came from.
    const auto read_size = [&sized](const std::string& file) -> std::optional<PixelSize> {
        sized.push_back(file);
        return PixelSize{3840, 2160};
    };
    // The extension matches in either case. A .png and a name with nothing before the extension
    // are left out, while a name that is no date, such as holiday, is kept.
    const std::vector<WallpaperFolderFile> files = {
        {"2025-03", "2025-03-01.JPG"}, {"2025-03", "2025-03-02.jpg"}, {"2025-03", "2025-03-03.png"},
        {"2025-03", ".jpg"},           {"misc", "holiday.jpg"},
    };
    // The first record matches a listed file by its date: its size and title are carried over, but
    // its old path is replaced by the listed one. The second has no file in the listing and is
    // dropped.
    const std::vector<WallpaperDay> known = {{"2025-03-02", "old/place.jpg", 1920, 1080, "旧标题"},
                                             {"2024-01-01", "2024-01/2024-01-01.jpg", 1, 1, "gone"}};
    const std::vector<WallpaperDay> days = rebuild_wallpaper_days(files, known, read_size);
    // Days are sorted by name, descending, so "holiday" comes before the dates because a letter
    // sorts after a digit. The .JPG file is listed with a lower-case extension.
    EXPECT_EQ(days, (std::vector<WallpaperDay>{{"holiday", "misc/holiday.jpg", 3840, 2160, ""},
                                              {"2025-03-02", "2025-03/2025-03-02.jpg", 1920, 1080, "旧标题"},
                                              {"2025-03-01", "2025-03/2025-03-01.jpg", 3840, 2160, ""}}));
    // A known size is not read again; a size of 0 is read once.
    EXPECT_EQ(sized, (std::vector<std::string>{"2025-03/2025-03-01.jpg", "misc/holiday.jpg"}));

    std::vector<WallpaperFolderFile> many;
    // Zero padding makes text order equal number order. Of d0000 to d0899 the 800 highest names
    // stay, so the last one kept is d0100 and the lowest 100 are cut.
    for (int i = 0; i < 900; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%04d.jpg", i);
        many.push_back({"m", name});
    }
    const std::vector<WallpaperDay> cut =
        rebuild_wallpaper_days(many, {}, [](const std::string&) { return std::optional<PixelSize>(); });
    ASSERT_EQ(cut.size(), 800u);
    EXPECT_EQ(cut.front().date, "d0899");
    EXPECT_EQ(cut.back().date, "d0100");
    // A file whose size cannot be read stays in the list with a width of 0.
    EXPECT_EQ(cut.back().w, 0);
}

TEST(WallpaperDaysTest, TheListingTakesFilesOneLevelDown) {
    kx::testing::TempDir dir("listing");
    // A missing folder gives an empty list and not nullopt, the answer that stops the daily run.
    EXPECT_EQ(list_wallpaper_folder(dir / "missing"), std::vector<WallpaperFolderFile>{});
    // One file sits at the depth that counts, one directly in the root and one a level too deep.
    // The listing returns the first with its .JPG as written; the lower-casing belongs to the
    // rebuild.
    kx::testing::write_text(dir / "2025-03" / "2025-03-01.JPG", "x");
    kx::testing::write_text(dir / "top.jpg", "x");
    kx::testing::write_text(dir / "2025-03" / "deeper" / "2025-03-09.jpg", "x");
    EXPECT_EQ(list_wallpaper_folder(dir.path()), (std::vector<WallpaperFolderFile>{{"2025-03", "2025-03-01.JPG"}}));
}

// Runs the workers on the test's thread and collects what they ask for, in order, as short texts
// in `calls_`. A test steers them through `listing_`, `on_sync`, `downloaded_` and `apply_works_`,
// which the callbacks read at the time of the call, so they can be changed between runs.
class WallpaperWorkerTest : public ::testing::Test {
protected:
    WallpaperWorkerTest() {
        shared_.config.wallpaper.dir = "pics";
        // A history of one day needs no back-fill, so a run ends after the first repaint unless a
        // test raises it.
        shared_.config.wallpaper.history_days = 1;
    }

    WallpaperWorkerSeams seams() {
        return {.dir = [](std::string_view setting) { return fs::path("/w") / std::string(setting); },
                .list_folder =
                    [this](const fs::path& dir) -> std::optional<std::vector<WallpaperFolderFile>> {
                        calls_.push_back("list " + dir.generic_string());
                        return listing_;
                    },
                .read_size = [](const fs::path&) { return std::optional<PixelSize>(PixelSize{1920, 1080}); },
                .sync =
                    [this](config::WallpaperCfg& section, std::int32_t days, bool quick) {
                        calls_.push_back("sync " + std::to_string(days) + (quick ? " quick" : " slow"));
                        // Calling an empty std::function throws, and most tests leave `on_sync`
                        // unset.
                        if (on_sync) {
                            on_sync(section, days);
                        }
                        return wallpaper::SyncCounts{downloaded_, 0};
                    },
                .apply =
                    [this](const fs::path& file) -> std::expected<void, std::string> {
                        calls_.push_back("apply " + file.generic_string());
                        if (!apply_works_) {
                            return std::unexpected(std::string("refused"));
                        }
                        return {};
                    },
                .save = [this](const config::AppConfig& cfg) {
                    // The number of days and the current date show which state of the config was
                    // saved.
                    calls_.push_back("save " + std::to_string(cfg.wallpaper.days.size()) + " " + cfg.wallpaper.current);
                },
                .post_repaint = [this] { calls_.push_back("post"); },
                .sleep = [this](std::chrono::milliseconds pause) {
                    calls_.push_back("sleep " + std::to_string(pause.count()));
                }};
    }

    config::SharedConfig shared_;
    // The newest day stands last and has an upper-case extension, so a right result depends on the
    // sorting and the renaming of the rebuild.
    std::optional<std::vector<WallpaperFolderFile>> listing_ =
        std::vector<WallpaperFolderFile>{{"2025-03", "2025-03-01.jpg"}, {"2025-03", "2025-03-02.JPG"}};
    std::function<void(config::WallpaperCfg&, std::int32_t)> on_sync;
    std::uint32_t downloaded_ = 0;
    bool apply_works_ = true;
    std::vector<std::string> calls_;
};

TEST_F(WallpaperWorkerTest, TheNewestDayIsAppliedWrittenBackAndSaved) {
    // The path "x" and the size 0 are stale: the path comes from the listing and the size is read
    // anew, so the title is what survives of this record.
    shared_.config.wallpaper.days = {{"2025-03-01", "x", 0, 0, "标题"}};
    run_daily_wallpaper(shared_, seams());
    // The quick sync of one day comes before the apply, and the list with its new current date is
    // saved before the repaint is asked for.
    EXPECT_EQ(calls_, (std::vector<std::string>{"list /w/pics", "sync 1 quick", "apply /w/pics/2025-03/2025-03-02.jpg",
                                                "save 2 2025-03-02", "post"}));
    const config::WallpaperCfg& w = shared_.config.wallpaper;
    ASSERT_EQ(w.days.size(), 2u);
    EXPECT_EQ(w.days[0], (WallpaperDay{"2025-03-02", "2025-03/2025-03-02.jpg", 1920, 1080, ""}));
    EXPECT_EQ(w.days[1].title, "标题");
    EXPECT_EQ(w.current, "2025-03-02");
}

TEST_F(WallpaperWorkerTest, OffPinnedAndRefusedRunsChangeLittle) {
    shared_.config.wallpaper.enabled = false;
    run_daily_wallpaper(shared_, seams());
    // Switched off, the run ends before it even lists the folder.
    EXPECT_TRUE(calls_.empty());

    shared_.config.wallpaper.enabled = true;
    shared_.config.wallpaper.pinned = true;
    // Pinned to the older day: the list is still rebuilt, synced and saved, but the newer
    // 2025-03-02 is not applied and the current date stays.
    shared_.config.wallpaper.current = "2025-03-01";
    run_daily_wallpaper(shared_, seams());
    EXPECT_EQ(calls_, (std::vector<std::string>{"list /w/pics", "sync 1 quick", "save 2 2025-03-01", "post"}));

    calls_.clear();
    shared_.config.wallpaper.pinned = false;
    // Unpinned again, the run tries the newest day; since the apply is refused, the current date
    // must not move to a picture that is not showing.
    apply_works_ = false;
    run_daily_wallpaper(shared_, seams());
    EXPECT_EQ(shared_.config.wallpaper.current, "2025-03-01");
}

// An unlistable folder kept the records and their titles; rebuilding it empty lost them all.
TEST_F(WallpaperWorkerTest, AnUnlistableFolderKeepsTheListAndSavesNothing) {
    shared_.config.wallpaper.days = {{"2025-03-01", "2025-03/2025-03-01.jpg", 1920, 1080, "标题"}};
    listing_ = std::nullopt;
    run_daily_wallpaper(shared_, seams());
    // The run ends right after the listing, without a sync, an apply, a save or a repaint.
    EXPECT_EQ(calls_, (std::vector<std::string>{"list /w/pics"}));
    EXPECT_EQ(shared_.config.wallpaper.days.size(), 1u);
    EXPECT_EQ(shared_.config.wallpaper.days[0].title, "标题");
}

TEST_F(WallpaperWorkerTest, TheHistoryIsBackFilledWithinBoundsWhileStillEnabled) {
    struct Case {
        std::int32_t history;
        std::vector<std::string> tail;
    };
    // A history of 1 stops after the first repaint. A history of 2 posts a second repaint without
    // another sync, with two days already listed. A history of 90 is cut to a slow sync of 60
    // days, followed by a save of three days and a repaint.
    const Case cases[] = {
        {1, {"save 2 2025-03-02", "post"}},
        {2, {"save 2 2025-03-02", "post", "post"}},
        {90, {"save 2 2025-03-02", "post", "sync 60 slow", "save 3 2025-03-02", "post"}},
    };
    downloaded_ = 1;
    on_sync = [](config::WallpaperCfg& section, std::int32_t days) {
        // The quick sync asks for one day and leaves the list alone, so the third day can come
        // from the back-fill alone.
        if (days > 1) {
            section.days.push_back({.date = "2025-02-01"});
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.history);
        calls_.clear();
        shared_.config.wallpaper.days.clear();
        shared_.config.wallpaper.history_days = c.history;
        run_daily_wallpaper(shared_, seams());
        // Skips the listing, the quick sync and the apply, which come first in every case here.
        // Stepping three calls in needs at least that many to have been recorded.
        const std::vector<std::string> tail(calls_.begin() + 3, calls_.end());
        EXPECT_EQ(tail, c.tail);
    }

    // Switched off while the back-fill downloads: the list is not written.
    calls_.clear();
    // The history is still 90 from the last case, so this run does reach the back-fill.
    shared_.config.wallpaper.days.clear();
    on_sync = [this](config::WallpaperCfg& section, std::int32_t days) {
        if (days > 1) {
            section.days.push_back({.date = "2025-02-01"});
            // The flag changes in the shared config while the sync fills the worker's own section,
            // so the worker has to look at the shared flag again before it writes the list back.
            shared_.config.wallpaper.enabled = false;
        }
    };
    run_daily_wallpaper(shared_, seams());
    EXPECT_EQ(calls_.back(), "post");
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "save 3 2025-03-02"), 0);
    // The third day stayed in the worker's section; the shared list keeps the two days written
    // before the back-fill, and the final repaint is still posted.
    EXPECT_EQ(shared_.config.wallpaper.days.size(), 2u);
}

TEST_F(WallpaperWorkerTest, TheChangeSavesTheDateAndRepaintsLater) {
    run_wallpaper_change(shared_, seams(), "/w/pics/a.jpg", "2025-03-01");
    // The day count is 0 because this worker leaves the list as it found it. The repaint follows a
    // pause of 450 ms.
    EXPECT_EQ(calls_, (std::vector<std::string>{"apply /w/pics/a.jpg", "save 0 2025-03-01", "sleep 450", "post"}));
    calls_.clear();
    apply_works_ = false;
    run_wallpaper_change(shared_, seams(), "/w/pics/b.jpg", "2025-03-02");
    // A refused apply ends the change at once: no save, no pause and no repaint, and the earlier
    // date stays current.
    EXPECT_EQ(calls_, (std::vector<std::string>{"apply /w/pics/b.jpg"}));
    EXPECT_EQ(shared_.config.wallpaper.current, "2025-03-01");
}

TEST(QuickLookWarmupTest, TheLookupWaitsForTheIndexAtMostFourSeconds) {
    struct Case {
        std::uint64_t entries_after;  // calls of the count before it turns non-zero
        int sleeps;
    };
    // Ready at the first question means no sleep. With 3, the questions numbered 0 to 2 answer
    // zero and the fourth answers 5, so there are three sleeps. With 1000 the count never turns in
    // time, and after 10 sleeps of 400 ms, four seconds, the lookup runs anyway.
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{1000, 10}}) {
        SCOPED_TRACE(c.entries_after);
        std::uint64_t asked = 0;
        int sleeps = 0;
        std::vector<std::string> found;
        run_quicklook_warmup([&] { return asked++ >= c.entries_after ? 5u : 0u; },
                             [&](std::chrono::milliseconds pause) {
                                 EXPECT_EQ(pause.count(), 400);
                                 ++sleeps;
                                 // True tells the warm-up to go on; false would mean that the
                                 // program is closing.
                                 return true;
                             },
                             [&](std::string_view dir) { found.emplace_back(dir); }, "D:\\QL");
        EXPECT_EQ(sleeps, c.sleeps);
        // Whether the index became ready or the waits ran out, the lookup runs once and with the
        // folder that was given.
        EXPECT_EQ(found, std::vector<std::string>{"D:\\QL"});
    }
    // Closing during the waits ends the warm-up without a lookup.
    int waits = 0;
    bool looked = false;
    // The first wait returns true and the second false, so the warm-up stops at two waits, well
    // before its limit of ten.
    run_quicklook_warmup([] { return std::uint64_t{0}; }, [&](std::chrono::milliseconds) { return ++waits < 2; },
                         [&](std::string_view) { looked = true; }, "");
    EXPECT_EQ(waits, 2);
    EXPECT_FALSE(looked);
}

}  // namespace
}  // namespace kx::app
