/*
 * Checks what a desktop re-scan puts into the overlay state and where automatic arrangement places
 * the boxes. The re-scan tests write real files under a temporary folder, point the profile
 * variables at it, run the scan, then read the box contents and the icon jobs taken by a recording
 * sink. The arrangement tests need no desktop files: they set the screen size and the box
 * rectangles, then compare the position ratios written back to the configuration. The icon cache
 * and the set of pending icon keys belong to the process, not to a fixture, so what one test
 * leaves there is still present for the next.
 */
#include "kx/ui/overlay/rescan.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/env.h"
#include "kx/core/native/icon_pixels.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"

#include <gtest/gtest.h>

namespace kx::ui::overlay {
namespace {

namespace fs = std::filesystem;
using desktop_model::DesktopItem;

// Sets an environment variable for the life of the object, then puts back what was there before.
// Nested objects for the same name unwind correctly because the inner one is destroyed first.
class ScopedEnv {
public:
    // The old value is read in the initializer list, before the body overwrites it. `saved_` reads
    // `name_`, so `name_` has to stay the first member.
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)), saved_(core::get_env(name_)) {
        core::set_env(name_, value);
    }
    // A copy would restore the variable a second time, possibly after someone else had set it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        // A variable that was not set at all is removed again, not left behind as an empty one.
        if (saved_) {
            core::set_env(name_, *saved_);
        } else {
            core::unset_env(name_);
        }
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Records what a re-scan asks for; `accept` says whether jobs are taken.
class RecordingIcons final : public IconJobSink {
public:
    void request_repaint() override { ++repaints; }
    // The request is recorded before the answer is given, so refused jobs are counted as well.
    bool queue(IconRequest request) override {
        requests.push_back(std::move(request));
        return accept;
    }
    // Sorted, so that comparisons do not depend on the order in which jobs were queued. Repeats
    // are kept, which lets the tests count how often a key was asked for.
    [[nodiscard]] std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const IconRequest& r : requests) {
            out.push_back(r.key);
        }
        std::ranges::sort(out);
        return out;
    }
    std::vector<IconRequest> requests;
    int repaints = 0;
    bool accept = true;
};

// `pins` may be absent altogether, which is a different state from an empty list.
config::BoxSpec folder_box(std::string id, std::optional<std::vector<std::string>> pins) {
    config::BoxSpec box;
    box.id = std::move(id);
    box.kind = "dir";
    box.pins = std::move(pins);
    return box;
}

// The user's Desktop is <profile>/Desktop and the public one <public>/Desktop: natively both
// come from the environment.
class RescanTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(user_desktop_);
        fs::create_directories(public_desktop_);
        config::AppConfig config = config::AppConfig::make_default();
        config.save_path = dir_ / "config.json";
        // `category_paths` skips only the system box, so a file that this box listed too would be
        // counted twice there.
        std::erase_if(config.boxes, [](const config::BoxSpec& box) { return box.id == "recent"; });
        state_.config = config::make_shared_config(std::move(config));
    }

    config::AppConfig& config() { return state_.config->config; }

    // Every item path shown by the category boxes but the system box, with repeats.
    [[nodiscard]] std::multiset<std::string> category_paths() const {
        std::multiset<std::string> paths;
        for (const auto& [id, items] : state_.category_items) {
            if (id == "system") {
                continue;
            }
            for (const DesktopItem& item : items) {
                paths.insert(item.path);
            }
        }
        return paths;
    }

    [[nodiscard]] std::string on_user(std::string_view name) const { return core::path_to_utf8(user_desktop_ / name); }

    testing::TempDir dir_{"overlay-rescan"};
    // These members build on each other in declaration order: the folder, the two Desktop paths,
    // then the variables that lead the scan to them. On the way out the variables are restored
    // before the folder object is destroyed.
    fs::path user_desktop_ = dir_ / "profile" / "Desktop";
    fs::path public_desktop_ = dir_ / "public" / "Desktop";
    ScopedEnv profile_{"USERPROFILE", core::path_to_utf8(dir_ / "profile")};
    ScopedEnv public_{"PUBLIC", core::path_to_utf8(dir_ / "public")};
    OverlayState state_;
    RecordingIcons icons_;
};

TEST_F(RescanTest, ListsBothDesktopsWithoutTheShellsOwnFiles) {
    // The three shell files are matched by whole name and without regard to case.
    // `desktop.ini.txt` only starts like one of them, so it has to stay.
    for (std::string_view name : {"notes.txt", "Desktop.INI", "THUMBS.db", ".DS_Store", "desktop.ini.txt"}) {
        testing::write_text(user_desktop_ / name, "x");
    }
    testing::write_text(public_desktop_ / "shared.png", "x");

    const std::vector<fs::path> listed = rescan_desktop(state_, icons_);

    // The return value names the folders that were read, the user's Desktop first.
    EXPECT_EQ(listed, (std::vector<fs::path>{user_desktop_, public_desktop_}));
    const std::multiset<std::string> expected{on_user("notes.txt"), on_user("desktop.ini.txt"),
                                              core::path_to_utf8(public_desktop_ / "shared.png")};
    EXPECT_EQ(category_paths(), expected);
}

TEST_F(RescanTest, LeavesThePublicDesktopAloneWhenItIsExcluded) {
    testing::write_text(user_desktop_ / "mine.txt", "x");
    testing::write_text(public_desktop_ / "shared.png", "x");
    config().rules.include_public_desktop = false;

    EXPECT_EQ(rescan_desktop(state_, icons_), std::vector<fs::path>{user_desktop_});
    EXPECT_EQ(category_paths(), std::multiset<std::string>{on_user("mine.txt")});
}

TEST_F(RescanTest, OneFolderNamedByBothDesktopsCountsOnce) {
    testing::write_text(user_desktop_ / "report.pdf", "x");
    // PUBLIC now equals USERPROFILE, so both Desktops resolve to <profile>/Desktop. This object
    // hides the fixture's value only until the test ends.
    const ScopedEnv same_public("PUBLIC", core::path_to_utf8(dir_ / "profile"));

    (void)rescan_desktop(state_, icons_);

    EXPECT_EQ(category_paths(), std::multiset<std::string>{on_user("report.pdf")});
}

// A missing Desktop keeps its pins; pins under the Desktop that was read are pruned.
TEST_F(RescanTest, ReportsOnlyTheFoldersItCouldList) {
    fs::remove_all(public_desktop_);
    const std::string gone_user = on_user("gone.txt");
    const std::string gone_public = core::path_to_utf8(public_desktop_ / "gone.txt");
    // Neither file exists. The two pins differ only in whether their folder could be read.
    config().pinned = {{gone_user, "documents"}, {gone_public, "documents"}};

    EXPECT_EQ(rescan_desktop(state_, icons_), std::vector<fs::path>{user_desktop_});
    EXPECT_FALSE(config().pinned.contains(gone_user));
    // When a folder cannot be listed, a file missing from the result is no proof that it was
    // deleted, so the pin stays.
    EXPECT_TRUE(config().pinned.contains(gone_public));
}

TEST_F(RescanTest, PinBoxesShowTheirPinsWithPlaceholdersForMissingTargets) {
    const fs::path kept = dir_ / "elsewhere" / "kept.txt";
    testing::write_text(kept, "12345");
    const std::string deleted = core::path_to_utf8(dir_ / "elsewhere" / "Deleted Plan.DOCX");
    config().boxes.push_back(folder_box("pin_aaaaaa", std::vector<std::string>{deleted, core::path_to_utf8(kept)}));
    config().boxes.push_back(folder_box("pin_bbbbbb", std::nullopt));
    // The kind is compared without regard to case: this box still gets its entry in
    // `pin_box_items` below.
    config().boxes.back().kind = "DIR";

    (void)rescan_desktop(state_, icons_);

    ASSERT_TRUE(state_.pin_box_items.contains("pin_aaaaaa"));
    const std::vector<DesktopItem>& items = state_.pin_box_items.at("pin_aaaaaa");
    ASSERT_EQ(items.size(), 2u);
    // Looked up by path, so the test does not depend on how the box sorts its items.
    const auto placeholder = std::ranges::find(items, deleted, &DesktopItem::path);
    ASSERT_NE(placeholder, items.end());
    EXPECT_TRUE(placeholder->missing);
    EXPECT_EQ(placeholder->name, "Deleted Plan.DOCX");
    EXPECT_EQ(placeholder->display_name, "Deleted Plan.DOCX");
    // The extension is lower-cased, while both names keep the spelling of the path.
    EXPECT_EQ(placeholder->ext, ".docx");
    EXPECT_EQ(placeholder->size, 0);
    EXPECT_FALSE(placeholder->is_dir);
    // With no file to ask, the time is the clock's epoch converted to local time, the same
    // conversion on both sides of the comparison.
    EXPECT_EQ(placeholder->modified, desktop_model::to_local_time(std::chrono::system_clock::time_point{}));
    const auto real = std::ranges::find(items, core::path_to_utf8(kept), &DesktopItem::path);
    ASSERT_NE(real, items.end());
    EXPECT_FALSE(real->missing);
    EXPECT_EQ(real->size, 5);

    // A box without pins still has an entry, an empty one, and `at` would throw if it were absent.
    EXPECT_EQ(state_.pin_box_items.at("pin_bbbbbb"), std::vector<DesktopItem>{});
    EXPECT_FALSE(state_.category_items.contains("pin_aaaaaa"));
    for (const IconRequest& request : icons_.requests) {
        EXPECT_NE(request.path, deleted) << "a missing item was given an icon job";
    }
}

TEST(MissingPinItemTest, NamesThePlaceholderAfterTheLastComponent) {
    struct Case {
        std::string_view path;
        std::string_view name;
        std::string_view ext;
    };
    // Both kinds of slash separate components, and a trailing one is dropped: `D:/projects/site/`
    // gives `site`. Only the last extension counts, so `archive.tar.GZ` gives `.gz`. A path made
    // of separators alone has no last component and serves as its own name.
    const Case cases[] = {
        {"C:\\Users\\me\\Desktop\\Budget.XLSX", "Budget.XLSX", ".xlsx"},
        {"D:/projects/site/", "site", ""},
        {"archive.tar.GZ", "archive.tar.GZ", ".gz"},
        {"\\\\", "\\\\", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const DesktopItem item = missing_pin_item(c.path);
        EXPECT_EQ(item.path, c.path);
        EXPECT_EQ(item.name, c.name);
        EXPECT_EQ(item.ext, c.ext);
        EXPECT_TRUE(item.missing);
    }
}

TEST_F(RescanTest, TwoQuickRescansQueueEachIconOnce) {
    for (std::string_view name : {"a.txt", "b.pdf", "folder"}) {
        if (name == "folder") {
            fs::create_directories(user_desktop_ / name);
        } else {
            testing::write_text(user_desktop_ / name, "x");
        }
    }
    testing::write_text(user_desktop_ / "cached.txt", "x");
    // Stored before the first scan, with empty pixels: an entry in the cache is enough to keep a
    // job from being queued.
    core::native::store_cached_icon(on_user("cached.txt"), core::native::ItemKind::File,
                                    std::make_shared<const core::native::IconPixels>());

    (void)rescan_desktop(state_, icons_);
    const std::vector<std::string> first = icons_.keys();
    (void)rescan_desktop(state_, icons_);

    // The sink keeps adding to one list, so equality with the earlier copy means that the second
    // scan queued nothing. No job is ever finished here, so the keys are still pending when it
    // runs.
    EXPECT_EQ(icons_.keys(), first) << "the second re-scan queued again";
    for (std::string_view name : {"a.txt", "b.pdf"}) {
        EXPECT_EQ(std::ranges::count(first, core::native::icon_cache_key(on_user(name), core::native::ItemKind::File)),
                  1);
    }
    // The item's kind is part of the lookup, so the folder is counted under its Folder key.
    EXPECT_EQ(
        std::ranges::count(first, core::native::icon_cache_key(on_user("folder"), core::native::ItemKind::Folder)), 1);
    EXPECT_EQ(
        std::ranges::count(first, core::native::icon_cache_key(on_user("cached.txt"), core::native::ItemKind::File)),
        0);
    for (const IconRequest& request : icons_.requests) {
        // Each request must carry the key that its own path and kind produce, or the finished icon
        // would be stored where nobody looks for it.
        EXPECT_EQ(request.key,
                  core::native::icon_cache_key(
                      request.path, request.is_dir ? core::native::ItemKind::Folder : core::native::ItemKind::File));
    }
}

// A job that could not be queued must not leave its key pending for ever.
TEST_F(RescanTest, AnIconThatCouldNotBeQueuedIsAskedForAgain) {
    testing::write_text(user_desktop_ / "retry.txt", "x");
    const std::string key = core::native::icon_cache_key(on_user("retry.txt"), core::native::ItemKind::File);
    icons_.accept = false;
    (void)rescan_desktop(state_, icons_);
    icons_.accept = true;
    (void)rescan_desktop(state_, icons_);

    // One request was refused and one accepted. Had the refusal left the key pending, the second
    // scan would have skipped it and the count would be 1.
    EXPECT_EQ(std::ranges::count(icons_.keys(), key), 2);
    // Marking returns false when the key is already pending. The line after it clears the key,
    // since the pending set outlives this test.
    EXPECT_FALSE(core::native::mark_icon_pending(key)) << "the accepted job's key is pending";
    core::native::clear_icon_pending(key);
}

// Arrangement on a 1920 x 1080 logical screen at scale 1, work area (0, 0, 1920, 1040).
class ArrangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::AppConfig config = config::AppConfig::make_default();
        config.save_path = dir_ / "config.json";
        // With the default boxes gone, `box(i)` is the box from the i-th `add_box` call.
        config.boxes.clear();
        config.merged.auto_arrange = true;
        state_.config = config::make_shared_config(std::move(config));
        state_.scale = 1;
        state_.width = 1920;
        state_.height = 1080;
    }

    // The reference points into the vector of boxes, and the next call may move them. Finish
    // changing one box before adding another.
    config::BoxSpec& add_box(std::string id, std::string kind = "dir") {
        config::BoxSpec box;
        box.id = std::move(id);
        box.kind = std::move(kind);
        box.auto_arrange = true;
        // Starting at 0.5 makes a box that was left alone easy to tell from one that was placed.
        box.x_ratio = 0.5;
        box.y_ratio = 0.5;
        return state_.config->config.boxes.emplace_back(std::move(box));
    }
    [[nodiscard]] const config::BoxSpec& box(size_t index) const { return state_.config->config.boxes.at(index); }

    testing::TempDir dir_{"overlay-arrange"};
    OverlayState state_;
    const core::native::ScreenRect work_{0, 0, 1920, 1040};
};

TEST_F(ArrangeTest, PlacesTheFirstUserBox292BelowTheTopMarginWithoutAMergedRuntimeBox) {
    add_box("pin_first");

    EXPECT_TRUE(auto_arrange_boxes(state_, work_));

    const config::AppConfig& config = state_.config->config;
    EXPECT_DOUBLE_EQ(config.merged.x_ratio, 16.0 / 1920);
    EXPECT_DOUBLE_EQ(config.merged.y_ratio, 16.0 / 1080);
    EXPECT_DOUBLE_EQ(box(0).x_ratio, 16.0 / 1920);
    // With no measured merged box, a fixed 292 stands in for its space: 16 + 292 = 308, divided by
    // the overlay height of 1080.
    EXPECT_DOUBLE_EQ(box(0).y_ratio, (16.0 + 292) / 1080);
    // The arrangement also saves the configuration: nothing else in this test writes the file.
    EXPECT_TRUE(fs::exists(dir_ / "config.json"));
}

TEST_F(ArrangeTest, StacksBoxesUnderTheMergedBoxAndStartsANewColumnAtTheBottom) {
    state_.runtime_boxes["merged"].rect = RectF{0, 0, 300, 100};
    for (int i = 0; i < 5; ++i) {
        add_box("pin_" + std::to_string(i));
    }
    // Only this box has a measured height. The others count as 200 high, which the spacing below
    // shows: 290 + 200 + 12 = 502.
    state_.runtime_boxes["pin_0"].rect = RectF{0, 0, 240, 150};

    (void)auto_arrange_boxes(state_, work_);

    // y: 128 (150 high), 290, 502, 714; 926 + 200 passes the bottom 1024, so x 16 + 240 + 14.
    const double expected_y[] = {128, 290, 502, 714, 16};
    const double expected_x[] = {16, 16, 16, 16, 270};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(box(i).x_ratio, expected_x[i] / 1920);
        EXPECT_DOUBLE_EQ(box(i).y_ratio, expected_y[i] / 1080);
    }
}

TEST_F(ArrangeTest, CapsPositionsAt85PercentAndLeavesOtherBoxesWhereTheyAre) {
    add_box("pin_far");
    // This box and the next two each miss one condition for being placed: one is not a pinned
    // folder box, one hides itself, and one has arrangement turned off.
    add_box("documents", "custom");
    config::BoxSpec& hiding = add_box("pin_hiding");
    hiding.autohide = true;
    config::BoxSpec& off = add_box("pin_off");
    off.auto_arrange = false;
    state_.config->config.merged.auto_arrange = false;

    // Work area far right and low on a small overlay: both ratios pass 0.85.
    (void)auto_arrange_boxes(state_, core::native::ScreenRect{1800, 1000, 1920, 3000});

    EXPECT_DOUBLE_EQ(box(0).x_ratio, 0.85);
    EXPECT_DOUBLE_EQ(box(0).y_ratio, 0.85);
    for (size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(box(i).id);
        EXPECT_DOUBLE_EQ(box(i).x_ratio, 0.5);
        EXPECT_DOUBLE_EQ(box(i).y_ratio, 0.5);
    }
    // The merged box has arrangement turned off as well, so it keeps its default position.
    EXPECT_DOUBLE_EQ(state_.config->config.merged.x_ratio, config::default_merged_box().x_ratio);
}

TEST_F(ArrangeTest, WorksInLogicalUnitsOfAScaledOverlay) {
    state_.scale = 2;
    // The overlay starts 1920 screen units left of the work area, which at scale 2 is 960 logical
    // units. The box therefore lands at 960 + 16 = 976. The width and height below are already
    // logical, so the ratios divide by them directly.
    state_.origin_x = -1920;
    state_.width = 1920;
    state_.height = 540;
    add_box("pin_scaled");
    state_.runtime_boxes["pin_scaled"].rect = RectF{0, 0, 240, 100};

    (void)auto_arrange_boxes(state_, work_);

    // x = (0 + 1920) / 2 + 16; y = 0 / 2 + 16 + 292, and 308 + 100 stays above the bottom 504.
    EXPECT_DOUBLE_EQ(box(0).x_ratio, 976.0 / 1920);
    EXPECT_DOUBLE_EQ(box(0).y_ratio, 308.0 / 540);
}

}  // namespace
}  // namespace kx::ui::overlay
