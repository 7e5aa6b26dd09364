// The space tab's walk start and view over a fake machine (drives C:\ and D:\ are folders of a
// temporary folder): the walks are the real ones on a small pool, their threads are started by the
// test when it says so, and their messages reach the window's handler in order.
#include "kx/ui/cleaner_window/space_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cleaner_fake_platform.h"
#include "cleaner_recorder.h"
#include "cleaner_test_support.h"
#include "kx/core/thread_pool.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/cleaner_window/cleaner_commands.h"
#include "kx/ui/cleaner_window/cleaner_frame.h"

namespace kx::ui::cleaner_window {
namespace {

class RecordingPoster final : public cleaner::TaskPoster {
public:
    void post(std::uint32_t message) override { messages.push_back(message); }
    std::vector<std::uint32_t> messages;
};

// The window's space actions are the real ones over the test's start and machine.
struct WalkActions final : testing::Recorder {
    std::function<SpaceScanStart()> start;
    cleaner::CleanerPlatform* platform = nullptr;

    void start_space_scan(CleanerState& state, std::string drive_key, bool force) override {
        cleaner_window::start_space_scan(state, std::move(drive_key), force, start());
    }
    void refresh_space_view(CleanerState& state, std::optional<std::string> folder) override {
        cleaner_window::refresh_space_view(state, std::move(folder), *platform);
    }
};

std::vector<std::string> root_names(const space::SpaceTree& tree) {
    std::vector<std::string> names;
    for (const space::SpaceNode& n : tree.nodes) {
        if (n.parent < 0) {
            names.push_back(n.name);
        }
    }
    return names;
}

std::vector<std::string> row_names(const space::SpaceView& view) {
    std::vector<std::string> names;
    for (const space::SpaceChildRow& r : view.rows) {
        names.push_back(r.name);
    }
    return names;
}

class SpaceTasksTest : public ::testing::Test {
protected:
    SpaceTasksTest() {
        platform_.drives = {{.letter = 'C'}, {.letter = 'D'}};
        platform_.write_file("C:\\big\\a.bin", std::string(300, 'a'));
        platform_.write_file("C:\\small\\b.txt", std::string(100, 'b'));
        platform_.write_file("C:\\top.txt", "12345");
        platform_.write_file("D:\\d1\\f.bin", std::string(50, 'f'));
        actions_->start = [this] {
            return window_space_start(*state_, poster_, {.platform = &platform_, .pool = &pool_},
                                      [this](std::function<void()> body) {
                                          if (!threads_start_) {
                                              return false;
                                          }
                                          bodies_.push_back(std::move(body));
                                          return true;
                                      });
        };
        actions_->platform = &platform_;
        state_ = make_cleaner_state({.drives = {{.drive = "C:\\"}, {.drive = "D:\\"}}}, testing::kPalette,
                                    {.actions = actions_});
    }

    void start(std::string key, bool force = false) { actions_->start_space_scan(*state_, std::move(key), force); }
    // Runs the walk of the `i`-th started thread to its end.
    void walk(std::size_t i) {
        ASSERT_LT(i, bodies_.size());
        bodies_[i]();
    }
    std::size_t done_posts() const {
        return static_cast<std::size_t>(std::ranges::count(poster_->messages, kMsgSpaceScanDone));
    }
    // The window thread takes the posted messages in order.
    void deliver() {
        for (const std::uint32_t message : poster_->messages) {
            EXPECT_TRUE(handle_cleaner_message(*state_, message));
        }
        poster_->messages.clear();
    }
    std::vector<std::string> cached_keys() const {
        std::vector<std::string> keys;
        for (const auto& [key, tree] : state_->space_cache) {
            keys.push_back(key);
        }
        return keys;
    }

    kx::testing::TempDir dir_{"kx-space-tasks"};
    cleaner::testing::FakePlatform platform_{dir_.path() / "disk"};
    cleaner::testing::ScopedPlatform scoped_{platform_};
    core::ThreadPool pool_{2};
    std::shared_ptr<RecordingPoster> poster_ = std::make_shared<RecordingPoster>();
    std::shared_ptr<WalkActions> actions_ = std::make_shared<WalkActions>();
    std::vector<std::function<void()>> bodies_;
    bool threads_start_ = true;
    std::unique_ptr<CleanerState> state_;
};

TEST_F(SpaceTasksTest, ASecondStartShowsTheArrivedTreeOrRestartsTheWalk) {
    for (const bool arrived : {true, false}) {
        SCOPED_TRACE(arrived ? "tree arrived" : "tree not arrived");
        bodies_.clear();
        poster_->messages.clear();
        state_->space_cache.clear();
        state_->scroll[1] = 40;
        state_->selected_space_row = 2;

        start("C:\\");
        ASSERT_EQ(bodies_.size(), 1u);
        EXPECT_TRUE(state_->space_scanning);
        EXPECT_EQ(state_->space_status, "正在无排除全量扫描 C:\\（包含系统、隐藏与所有目录）…");
        EXPECT_EQ(state_->selected_drive, "C:\\");
        EXPECT_FALSE(state_->selected_space_row.has_value());
        EXPECT_EQ(state_->scroll[1], 0);
        const std::shared_ptr<std::atomic<bool>> first_flag = state_->space_cancel;
        if (arrived) {
            walk(0);
            deliver();
            ASSERT_EQ(cached_keys(), std::vector<std::string>{"C:\\"});
            EXPECT_FALSE(state_->space_scanning);
        }

        start("C:\\");
        if (arrived) {
            EXPECT_EQ(bodies_.size(), 1u) << "a cached drive walked again";
            EXPECT_FALSE(first_flag->load());
        } else {
            ASSERT_EQ(bodies_.size(), 2u);
            EXPECT_TRUE(first_flag->load()) << "the first walk was not cancelled";
            EXPECT_FALSE(state_->space_cancel->load());
            EXPECT_NE(state_->space_cancel, first_flag);
            walk(0);
            EXPECT_EQ(done_posts(), 0u) << "the cancelled walk handed in a tree";
            walk(1);
            deliver();
        }
        EXPECT_FALSE(state_->space_scanning);
        EXPECT_EQ(cached_keys(), std::vector<std::string>{"C:\\"});
        EXPECT_EQ(state_->space_view.title, "C:\\");
        EXPECT_EQ(row_names(state_->space_view), (std::vector<std::string>{"big", "small", "top.txt"}));
        EXPECT_EQ(state_->space_view.total_bytes, 405u);
    }
}

TEST_F(SpaceTasksTest, AWalkOfDStartedDuringOneOfCLeavesOnlyD) {
    start("C:\\");
    start("D:\\");
    ASSERT_EQ(bodies_.size(), 2u);
    walk(0);
    EXPECT_EQ(done_posts(), 0u);
    EXPECT_FALSE(read_slot(*state_->space_result).has_value());
    walk(1);
    EXPECT_EQ(done_posts(), 1u);
    deliver();
    EXPECT_EQ(cached_keys(), std::vector<std::string>{"D:\\"});
    EXPECT_EQ(state_->space_view.label, "D:\\");
    EXPECT_EQ(row_names(state_->space_view), std::vector<std::string>{"d1"});
    EXPECT_FALSE(state_->space_scanning);
}

TEST_F(SpaceTasksTest, OnlyTheCapitalAllKeyWalksEveryDrive) {
    const struct {
        std::string key;
        std::string label;
        std::vector<std::string> roots;
        std::uint64_t bytes;
    } cases[] = {
        {"ALL", "全部磁盘", {"C:\\", "D:\\"}, 455},
        // Not the all-drives key: a root whose listing fails.
        {"all", "all", {"all"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        start(c.key);
        EXPECT_EQ(state_->space_status, "正在无排除全量扫描 " + c.label + "（包含系统、隐藏与所有目录）…");
        walk(bodies_.size() - 1);
        deliver();
        ASSERT_TRUE(state_->space_cache.contains(c.key));
        const space::SpaceTree& tree = state_->space_cache.at(c.key);
        EXPECT_EQ(tree.label, c.label);
        EXPECT_EQ(root_names(tree), c.roots);
        EXPECT_EQ(state_->space_view.total_bytes, c.bytes);
    }
    EXPECT_EQ(state_->space_cache.at("all").nodes.size(), 1u);
    EXPECT_EQ(cached_keys(), (std::vector<std::string>{"ALL", "all"}));
}

TEST_F(SpaceTasksTest, ShowingACachedDriveDuringAnotherWalkClearsTheBusyFlag) {
    start("C:\\");
    walk(0);
    deliver();
    start("D:\\");
    EXPECT_TRUE(state_->space_scanning);
    // A junk scan's progress brought back the C:\ walk's final text while D:\ was walked.
    EXPECT_TRUE(handle_cleaner_message(*state_, kMsgProgress));
    EXPECT_EQ(state_->space_status, "正在无排除全量扫描 D:\\（包含系统、隐藏与所有目录）…");
    const std::shared_ptr<std::atomic<bool>> d_flag = state_->space_cancel;
    start("C:\\");
    EXPECT_FALSE(state_->space_scanning);
    EXPECT_FALSE(d_flag->load()) << "showing a cached drive stopped the other walk";
    EXPECT_EQ(state_->space_view.label, "C:\\");

    // The D:\ walk still ends and is cached, but C:\ stays shown.
    walk(1);
    deliver();
    EXPECT_EQ(cached_keys(), (std::vector<std::string>{"C:\\", "D:\\"}));
    EXPECT_EQ(state_->space_view.label, "C:\\");
    EXPECT_EQ(state_->selected_drive, "C:\\");
}

// A thread that could not start left `space_scanning` set: the tab never walked again.
TEST_F(SpaceTasksTest, AFailedThreadStartClearsTheBusyFlagAndSaysSo) {
    threads_start_ = false;
    on_cleaner_command(*state_, "tab_wiz");
    EXPECT_EQ(state_->tab, 1);
    EXPECT_FALSE(state_->space_scanning);
    EXPECT_EQ(state_->space_status, cleaner::kThreadFailedStatus);
    EXPECT_EQ(state_->status, cleaner::kThreadFailedStatus);
    EXPECT_TRUE(bodies_.empty());

    threads_start_ = true;
    on_cleaner_command(*state_, "tab_wiz");
    ASSERT_EQ(bodies_.size(), 1u);
    EXPECT_TRUE(state_->space_scanning);
    EXPECT_EQ(state_->space_status, "正在无排除全量扫描 C:\\（包含系统、隐藏与所有目录）…");
    walk(0);
    deliver();
    EXPECT_EQ(state_->space_view.title, "C:\\");
    EXPECT_EQ(state_->space_status, "正在全量扫描 C:\\ … 3 个文件 · 405 B");
}

}  // namespace
}  // namespace kx::ui::cleaner_window
