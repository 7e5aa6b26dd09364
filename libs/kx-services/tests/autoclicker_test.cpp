/*
 * Checks the auto-clicker from locking a window to the end of a run, using the recording platform
 * in place of real windows and input. Most tests lock a point, install a sleep hook that will stop
 * the run, toggle it on and then call `run_held`, which returns once the run has ended. The hook
 * has to be in place before `run_held`, since nothing else can interrupt a body on the test's own
 * thread. Assertions then compare the recorded posts, clicks and sleeps with the public snapshot.
 * One test uses real threads to exercise rapid restarts.
 */
#include "kx/services/autoclicker/autoclicker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "autoclicker_fakes.h"
#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/core/threads.h"
#include "kx/testing/temp_dir.h"

namespace kx::services::autoclicker {
namespace {

using namespace std::chrono_literals;

// Unpacks the low 16 bits of a mouse message's lParam. The mask drops the sign, so a posted -1
// would read as 65535 and fail the range checks.
std::int32_t post_x(const Post& p) {
    return static_cast<std::int32_t>(p.lparam & 0xFFFF);
}
std::int32_t post_y(const Post& p) {
    return static_cast<std::int32_t>((p.lparam >> 16) & 0xFFFF);
}

// `kTarget` is a child of `kRoot`, while `kOther` and `kOwn` are their own roots. This lets tests
// tell what is taken from the child and what from its root.
constexpr WindowId kTarget = 0x1A2B;
constexpr WindowId kRoot = 0x1A00;
constexpr WindowId kOther = 0x3C4D;
constexpr WindowId kOwn = 0x5E6F;

class AutoClickerTest : public ::testing::Test {
protected:
    // Language, log path and platform are process-wide, so they are set here for every test and
    // put back in the destructor.
    AutoClickerTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        language::EnglishUi = false;
        fake_->add_window(kRoot, {.title = "记事本", .origin = {100, 100}});
        // The child's origin differs from its root's, so a conversion against the wrong window
        // shows up: screen (150, 150) is (40, 30) in the child but (50, 50) in the root.
        fake_->add_window(kTarget, {.root = kRoot, .title = "child", .origin = {110, 120}});
        fake_->add_window(kOther, {.root = kOther, .title = "Other", .origin = {0, 0}});
        fake_->add_window(kOwn, {.own = true, .root = kOwn, .title = "ours", .origin = {0, 0}});
        set_auto_clicker_platform_for_testing(fake_);
    }
    ~AutoClickerTest() override {
        set_auto_clicker_platform_for_testing(nullptr);
        language::EnglishUi = false;
        core::set_diag_log_path(std::nullopt);
    }

    // Points the cursor at `window`'s client point (x, y) and locks it.
    std::expected<AutoClickerStatus, std::string> lock_at(WindowId window, Point client) {
        // Locking reads a screen position, so the client point is offset by the window's origin.
        // For `kTarget`, (40, 30) puts the cursor at (150, 150), which the double converts back to
        // (40, 30).
        const Point origin = fake_->windows[window].origin;
        fake_->cursor = Point{origin.x + client.x, origin.y + client.y};
        fake_->under_cursor = window;
        return lock_target_window();
    }

    // Stops the run in the wait after `clicks` more clicks (the first sleep after the last one).
    void stop_after(std::size_t clicks) {
        // The target is fixed when this is called: with 3 clicks completed, asking for 2 more
        // stops at 5. A hook left over from a finished run has already reached its count and would
        // stop the next run at its first sleep, so each run needs a fresh call.
        fake_->on_sleep = [this, until = fake_->completed + clicks] {
            if (fake_->completed >= until) {
                stop_auto_clicker();
            }
        };
    }

    // Jitter is off so that posted coordinates can be compared exactly. Tests of jitter turn it
    // back on.
    static config::AutoClickerCfg section() {
        config::AutoClickerCfg cfg;
        cfg.jitter_px = 0;
        return cfg;
    }

    // Outlives the destructor's body, which moves the log path away from this directory first.
    kx::testing::TempDir dir_{"autoclicker"};
    // Shared with the auto-clicker, which is handed the same pointer in the constructor.
    std::shared_ptr<RecordingPlatform> fake_ = std::make_shared<RecordingPlatform>();
};

// The title must come from the root, since the child is called "child", while the handle and
// coordinates must be the child's own.
TEST_F(AutoClickerTest, LockTakesTheWindowUnderTheCursorWithItsRootsTitle) {
    const std::expected<AutoClickerStatus, std::string> locked = lock_at(kTarget, {40, 30});
    ASSERT_TRUE(locked.has_value()) << locked.error();
    EXPECT_EQ(*locked, (AutoClickerStatus{.window_title = "记事本",
                                          .status_text = "已锁定窗口：记事本 (40, 30)",
                                          .click_count = 0,
                                          .target_window = kTarget,
                                          .x = 40,
                                          .y = 30,
                                          .running = false}));
    EXPECT_EQ(auto_clicker_snapshot(), *locked);

    // Without any title the handle names the window, in upper-case hexadecimal.
    fake_->windows[kOther].title.clear();
    language::EnglishUi = true;
    const std::expected<AutoClickerStatus, std::string> bare = lock_at(kOther, {5, 6});
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->window_title, "HWND 0x3C4D");
    EXPECT_EQ(bare->status_text, "Locked: HWND 0x3C4D (5, 6)");
}

TEST_F(AutoClickerTest, AFailedLockChangesNothing) {
    // A lock is taken first so that there is a title, point and handle for a failed attempt to
    // damage.
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    const AutoClickerStatus before = auto_clicker_snapshot();
    struct Case {
        const char* name;
        std::optional<Point> cursor;
        WindowId under;
        const char* error;
    };
    // The first case hovers over a window that could be locked, so only the unreadable cursor can
    // cause its error. Handle 0x999 is not among the fixture's windows.
    const Case cases[] = {
        {"cursor unreadable", std::nullopt, kOther, "无法获取当前鼠标坐标"},
        {"no window", Point{1, 1}, 0, "鼠标下未检测到有效窗口"},
        {"not a window", Point{1, 1}, 0x999, "鼠标下未检测到有效窗口"},
        {"this process's window", Point{1, 1}, kOwn, "请将鼠标悬停在需要连点的目标外部窗口上，再按锁定快捷键"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_->cursor = c.cursor;
        fake_->under_cursor = c.under;
        const std::expected<AutoClickerStatus, std::string> locked = lock_target_window();
        ASSERT_FALSE(locked.has_value());
        EXPECT_EQ(locked.error(), c.error);
        EXPECT_EQ(auto_clicker_snapshot(), before);
    }
}

TEST_F(AutoClickerTest, StartingBeforeAnyLockAsksForTheLockHotkey) {
    config::AutoClickerCfg cfg = section();
    cfg.lock_hotkey = "Ctrl+F9";
    // "Cursor" is not "cursor": window mode, which needs a lock.
    for (const char* mode : {"window", "Cursor"}) {
        SCOPED_TRACE(mode);
        cfg.mode = mode;
        const std::expected<bool, std::string> started = toggle_auto_clicker(cfg);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), "请先将鼠标移到目标窗口并按快捷键锁定窗口 (Ctrl+F9)");
        const AutoClickerStatus status = auto_clicker_snapshot();
        // The refusal is both returned and stored as the status text, so a display that only reads
        // the snapshot shows it too.
        EXPECT_EQ(status.status_text, started.error());
        EXPECT_FALSE(status.running);
        EXPECT_EQ(status.target_window, 0U);
        // An empty queue proves that the refusal came before any thread was started.
        EXPECT_TRUE(fake_->held.empty());
    }
    language::EnglishUi = true;
    EXPECT_EQ(toggle_auto_clicker(cfg).error(), "Lock a target window first using (Ctrl+F9)");

    // A locked window that has gone since counts as none and is forgotten.
    ASSERT_TRUE(lock_at(kOther, {1, 1}).has_value());
    // The handle stays the same and only its window dies, so the check has to happen at the start
    // and not just at the lock.
    fake_->set_alive(kOther, false);
    EXPECT_FALSE(toggle_auto_clicker(cfg).has_value());
    EXPECT_EQ(auto_clicker_snapshot().window_title, "");
}

TEST_F(AutoClickerTest, AnUnknownKeyIsRejectedAndChangesNothing) {
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    const AutoClickerStatus before = auto_clicker_snapshot();
    config::AutoClickerCfg cfg = section();
    cfg.button = "key";
    // A combination is not accepted as a key to press, although the lock hotkey may be one.
    cfg.key_spec = "Ctrl+A";
    const std::expected<bool, std::string> started = toggle_auto_clicker(cfg);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "无法识别的键盘按键：Ctrl+A");
    // Unlike a missing lock, a bad key leaves even the status text as it was.
    EXPECT_EQ(auto_clicker_snapshot(), before);
    EXPECT_TRUE(fake_->held.empty());
}

TEST_F(AutoClickerTest, ButtonsPostTheirMessagesAtTheLockedPoint) {
    struct Case {
        const char* button;
        std::uint32_t down;
        std::uint64_t flag;
        std::uint32_t up;
    };
    // Exact, case-sensitive names; anything else is the left button.
    const Case cases[] = {
        {"left", kWmLButtonDown, kMkLButton, kWmLButtonUp},   {"right", kWmRButtonDown, kMkRButton, kWmRButtonUp},
        {"middle", kWmMButtonDown, kMkMButton, kWmMButtonUp}, {"Right", kWmLButtonDown, kMkLButton, kWmLButtonUp},
        {"", kWmLButtonDown, kMkLButton, kWmLButtonUp},
    };
    // One lock serves all the cases, because a user's stop keeps it.
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        fake_->posts.clear();
        fake_->sleeps.clear();
        config::AutoClickerCfg cfg = section();
        cfg.button = c.button;
        stop_after(1);
        ASSERT_EQ(toggle_auto_clicker(cfg), true);
        fake_->run_held();
        ASSERT_EQ(fake_->posts.size(), 2U);
        // The x coordinate goes in the low 16 bits and y in the next 16: 40 + 30 * 65536 =
        // 1966120.
        const std::int64_t at = 40 | (30 << 16);
        EXPECT_EQ(fake_->posts[0].window, kTarget);
        EXPECT_EQ(fake_->posts[0].message, c.down);
        EXPECT_EQ(fake_->posts[0].wparam, c.flag);
        EXPECT_EQ(fake_->posts[0].lparam, at);
        EXPECT_EQ(fake_->posts[1].message, c.up);
        // The held-button flag accompanies the down message only, as the button is no longer
        // pressed at the up.
        EXPECT_EQ(fake_->posts[1].wparam, 0U);
        EXPECT_EQ(fake_->posts[1].lparam, at);
        ASSERT_FALSE(fake_->sleeps.empty());
        // The first sleep is the pause between down and up, so a click lasts one slice.
        EXPECT_EQ(fake_->sleeps[0], kClickSlice);
        EXPECT_EQ(auto_clicker_snapshot().status_text, "已停止连点（共触发 1 次）");
    }
}

TEST_F(AutoClickerTest, AKeyPostsKeyDownAndUpWithTheScanCodeAndNeverJitters) {
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    config::AutoClickerCfg cfg = section();
    cfg.button = "key";
    cfg.key_spec = "Space";
    // A large jitter is set on purpose: it must have no effect on a key.
    cfg.jitter_px = 500;
    stop_after(2);
    ASSERT_EQ(toggle_auto_clicker(cfg), true);
    fake_->run_held();
    ASSERT_EQ(fake_->posts.size(), 4U);
    // The double's scan code of Space is 0x120: only its low 8 bits go into lParam.
    for (std::size_t i = 0; i < 4; i += 2) {
        EXPECT_EQ(fake_->posts[i].message, kWmKeyDown);
        EXPECT_EQ(fake_->posts[i].wparam, 0x20U);
        // Repeat count 1 in the low word and the scan code from bit 16 give 0x200001. Unmasked,
        // 0x120 would also set bit 24, which marks an extended key.
        EXPECT_EQ(fake_->posts[i].lparam, (0x20 << 16) | 1);
        EXPECT_EQ(fake_->posts[i + 1].message, kWmKeyUp);
        EXPECT_EQ(fake_->posts[i + 1].wparam, 0x20U);
        // A key-up also sets bits 30 and 31, the previous-state and transition flags, giving
        // 0xC0200001. The LL suffix keeps the expected value positive in 64 bits.
        EXPECT_EQ(fake_->posts[i + 1].lparam, (0x20LL << 16) | 0xC0000001LL);
    }

    // In cursor mode the key is pressed where the cursor is, with no cursor move.
    cfg.mode = "cursor";
    stop_after(3);
    ASSERT_EQ(toggle_auto_clicker(cfg), true);
    fake_->run_held();
    ASSERT_EQ(fake_->clicks.size(), 3U);
    EXPECT_EQ(fake_->clicks[0].button, "key");
    EXPECT_EQ(fake_->clicks[0].vk, 0x20U);
    // The jitter of 500 is still configured here, so the absence of moves shows that keys skip it
    // in cursor mode as well.
    EXPECT_TRUE(fake_->moves.empty());
}

TEST_F(AutoClickerTest, TheIntervalIsClampedToTenMillisecondsAndSixtySeconds) {
    struct Case {
        double interval_sec;
        std::chrono::nanoseconds wait;
    };
    // Zero, negative and too short values rise to 10 ms, 120 s falls to 60 s, and 0.3 s lies in
    // range and passes unchanged. Even the longest wait costs no real time, because the clock is
    // virtual.
    const Case cases[] = {{0, 10ms}, {-1, 10ms}, {0.005, 10ms}, {0.3, 300ms}, {120, 60s}};
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval_sec);
        config::AutoClickerCfg cfg = section();
        cfg.interval_sec = c.interval_sec;
        fake_->posts.clear();
        fake_->sleeps.clear();
        // Runs parallel to `sleeps`: the double records a sleep just before calling the hook, so
        // index i means the same sleep in both.
        std::vector<std::size_t> posts_at_sleep;
        fake_->on_sleep = [&] {
            posts_at_sleep.push_back(fake_->posts.size());
            // Three posts are the first down and up plus the second down, so the wait being
            // measured is already complete.
            if (fake_->posts.size() == 3) {
                stop_auto_clicker();  // in the second click
            }
        };
        ASSERT_EQ(toggle_auto_clicker(cfg), true);
        fake_->run_held();
        // The wait runs from the end of the first click to the start of the second.
        std::chrono::nanoseconds waited{0};
        for (std::size_t i = 0; i < fake_->sleeps.size(); ++i) {
            // Long waits are cut into slices, so a stop is noticed within one slice and not after
            // up to 60 seconds.
            EXPECT_LE(fake_->sleeps[i], kClickSlice);
            // Two posts mean that the first click is over and the second has not begun. This
            // leaves out the pauses inside the clicks.
            if (posts_at_sleep[i] == 2) {
                waited += fake_->sleeps[i];
            }
        }
        EXPECT_EQ(waited, c.wait);
    }
}

TEST_F(AutoClickerTest, JitterIsClampedToFiveHundredAndDrawsNoneBelowOne) {
    struct Case {
        std::int32_t jitter_px;
        std::int32_t spread;
    };
    const Case cases[] = {{-5, 0}, {0, 0}, {9999, 500}, {7, 7}};
    // With a client of 2000 and the point at 1000, a jitter of 500 stays between 500 and 1500.
    // Clamping to the client therefore cannot hide a spread that is too wide.
    fake_->windows[kTarget].client = ClientSize{2000, 2000};
    ASSERT_TRUE(lock_at(kTarget, {1000, 1000}).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jitter_px);
        fake_->posts.clear();
        config::AutoClickerCfg cfg = section();
        cfg.jitter_px = c.jitter_px;
        stop_after(200);
        ASSERT_EQ(toggle_auto_clicker(cfg), true);
        fake_->run_held();
        std::int32_t widest = 0;
        for (const Post& p : fake_->posts) {
            // Tracks the largest offset on either axis over all messages of the run.
            widest = std::max({widest, std::abs(post_x(p) - 1000), std::abs(post_y(p) - 1000)});
        }
        // For the request of 9999, the widest offset must lie between 250 and 500. For a spread of
        // 0 both limits are 0, so every post is exactly at the locked point.
        EXPECT_LE(widest, c.spread);
        // 400 draws from -spread..spread all staying within half of it would be a broken draw.
        EXPECT_GE(widest, c.spread / 2);
    }
}

TEST_F(AutoClickerTest, APointOutsideTheClientIsPulledToItsEdge) {
    struct Case {
        const char* name;
        std::optional<ClientSize> client;
        Point locked;
        Point posted;
    };
    // The largest valid coordinate is the size minus one, so a client of 100 by 50 ends at (99,
    // 49). With a zero or unreadable size there is no upper limit to apply, and only negative
    // coordinates are raised to 0.
    const Case cases[] = {
        {"past the far corner", ClientSize{100, 50}, {150, 80}, {99, 49}},
        {"above and left", ClientSize{100, 50}, {-20, -10}, {0, 0}},
        {"inside", ClientSize{100, 50}, {99, 0}, {99, 0}},
        {"zero client: only negatives change", ClientSize{0, 0}, {150, -10}, {150, 0}},
        {"no client", std::nullopt, {-3, 70}, {0, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case locks with the normal size and changes the client afterwards, so the pull to
        // the edge has to be worked out when clicking.
        fake_->windows[kTarget].client = ClientSize{800, 600};
        ASSERT_TRUE(lock_at(kTarget, c.locked).has_value());
        fake_->windows[kTarget].client = c.client;
        fake_->posts.clear();
        stop_after(1);
        ASSERT_EQ(toggle_auto_clicker(section()), true);
        fake_->run_held();
        ASSERT_EQ(fake_->posts.size(), 2U);
        EXPECT_EQ(post_x(fake_->posts[0]), c.posted.x);
        EXPECT_EQ(post_y(fake_->posts[0]), c.posted.y);
    }
    // A jittered point of a small client stays inside it.
    fake_->windows[kTarget].client = ClientSize{100, 50};
    // At the far corner, any positive offset on either axis would leave the client, so this point
    // puts the clamping to the test often.
    ASSERT_TRUE(lock_at(kTarget, {99, 49}).has_value());
    fake_->posts.clear();
    config::AutoClickerCfg cfg = section();
    cfg.jitter_px = 500;
    stop_after(100);
    ASSERT_EQ(toggle_auto_clicker(cfg), true);
    fake_->run_held();
    for (const Post& p : fake_->posts) {
        EXPECT_TRUE(post_x(p) >= 0 && post_x(p) <= 99 && post_y(p) >= 0 && post_y(p) <= 49) << p.lparam;
    }
}

TEST_F(AutoClickerTest, CursorModeClicksAtTheCursorAndMovesBackAfterAJitteredClick) {
    config::AutoClickerCfg cfg = section();
    cfg.mode = "cursor";
    cfg.jitter_px = 20;
    stop_after(3);
    // Cursor mode needs no lock.
    ASSERT_EQ(toggle_auto_clicker(cfg), true);
    EXPECT_EQ(auto_clicker_snapshot().status_text, "全局跟随鼠标连点中…");
    fake_->run_held();
    EXPECT_TRUE(fake_->posts.empty());
    ASSERT_EQ(fake_->clicks.size(), 3U);
    // Each jittered click moves out and back to (500, 400); a draw of (0, 0) moves nowhere.
    ASSERT_EQ(fake_->moves.size() % 2, 0U);
    // A draw of (0, 0) is one of 41 * 41 offsets, so three clicks without a single move are not to
    // be expected.
    ASSERT_GE(fake_->moves.size(), 2U);
    // Moves come in pairs: the even entry is the jittered position and the odd one the return.
    for (std::size_t i = 0; i < fake_->moves.size(); i += 2) {
        EXPECT_LE(std::abs(fake_->moves[i].x - 500), 20);
        EXPECT_LE(std::abs(fake_->moves[i].y - 400), 20);
        EXPECT_EQ(fake_->moves[i + 1], (Point{500, 400}));
    }
    // The user's cursor ends where it began once the run is over.
    EXPECT_EQ(fake_->cursor, (Point{500, 400}));
    EXPECT_EQ(auto_clicker_snapshot().click_count, 3U);

    // Without a readable cursor it clicks without moving.
    fake_->moves.clear();
    fake_->clicks.clear();
    // With no position to return to, jitter has to be skipped, even though it is still set to 20.
    fake_->cursor.reset();
    stop_after(2);
    ASSERT_EQ(toggle_auto_clicker(cfg), true);
    fake_->run_held();
    EXPECT_EQ(fake_->clicks.size(), 2U);
    EXPECT_TRUE(fake_->moves.empty());
}

TEST_F(AutoClickerTest, StoppingNamesTheClicksCountedInTheLanguageOfTheMoment) {
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    stop_after(3);
    ASSERT_EQ(toggle_auto_clicker(section()), true);
    // The running text is checked before `run_held`, so it comes from the start itself and not
    // from the thread.
    EXPECT_EQ(auto_clicker_snapshot().status_text, "后台连点中：记事本");
    fake_->run_held();
    AutoClickerStatus status = auto_clicker_snapshot();
    EXPECT_EQ(status.status_text, "已停止连点（共触发 3 次）");
    EXPECT_EQ(status.click_count, 3U);
    EXPECT_FALSE(status.running);
    // A stop by the user keeps the lock.
    EXPECT_EQ(status.target_window, kTarget);

    language::EnglishUi = true;
    stop_after(3);
    ASSERT_EQ(toggle_auto_clicker(section()), true);
    // The count of 3 from the previous run is reset at the start, before the new thread has done
    // anything.
    EXPECT_EQ(auto_clicker_snapshot().click_count, 0U);
    fake_->run_held();
    // The number and the language are both fixed when the stop happens.
    EXPECT_EQ(auto_clicker_snapshot().status_text, "Stopped（Total 3 clicks）");
    // The stored text keeps its language.
    language::EnglishUi = false;
    EXPECT_EQ(auto_clicker_snapshot().status_text, "Stopped（Total 3 clicks）");
}

TEST_F(AutoClickerTest, ToggleStopsARunningRunAndAnswersFalse) {
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    ASSERT_EQ(toggle_auto_clicker(section()), true);
    // The body is still queued here, so the running flag is set by the toggle and does not wait
    // for the thread.
    EXPECT_TRUE(auto_clicker_snapshot().running);
    EXPECT_EQ(toggle_auto_clicker(section()), false);
    EXPECT_FALSE(auto_clicker_snapshot().running);
    EXPECT_EQ(auto_clicker_snapshot().status_text, "已停止连点（共触发 0 次）");
    // The stopped run's thread ends before its first click.
    fake_->run_held();
    // `run_held` passes a token that never stops, so the body must have noticed from the shared
    // state that its run was over.
    EXPECT_TRUE(fake_->posts.empty());
}

// A click whose messages were refused (an elevated target) was counted as delivered.
TEST_F(AutoClickerTest, UndeliveredClicksAreNotCountedAndLoggedOnce) {
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    // The double still records refused posts and counts them as completed, which lets `stop_after`
    // end the run.
    fake_->post_result = false;
    stop_after(3);
    ASSERT_EQ(toggle_auto_clicker(section()), true);
    fake_->run_held();
    // Three clicks of two messages each: the up is posted even when its down was refused, so a
    // button is not left pressed if only the down got through.
    EXPECT_EQ(fake_->posts.size(), 6U);
    EXPECT_EQ(auto_clicker_snapshot().status_text, "已停止连点（共触发 0 次）");

    config::AutoClickerCfg cfg = section();
    cfg.mode = "cursor";
    fake_->click_result = false;
    stop_after(2);
    ASSERT_EQ(toggle_auto_clicker(cfg), true);
    fake_->run_held();
    EXPECT_EQ(auto_clicker_snapshot().click_count, 0U);

    const std::vector<std::string> lines = core::recent_log_lines(10);
    // The first run fails three times and the second twice, yet each leaves one line. A failing
    // target therefore does not flood the log.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(lines[0].find("HWND 0x1A2B"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("auto-clicker"), std::string::npos) << lines[1];
}

TEST_F(AutoClickerTest, HidingTheRootStopsTheRunClearsTheLockAndLeavesOneNotice) {
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    fake_->on_sleep = [this] {
        // Waits for the down and the up of the first click, so the window vanishes during the wait
        // between clicks.
        if (fake_->posts.size() == 2) {
            // Only the root is hidden. The locked child still reports itself visible, so the run
            // has to ask about the root.
            fake_->set_visible(kRoot, false);
        }
    };
    ASSERT_EQ(toggle_auto_clicker(section()), true);
    fake_->run_held();
    EXPECT_EQ(fake_->posts.size(), 2U);
    const AutoClickerStatus status = auto_clicker_snapshot();
    EXPECT_FALSE(status.running);
    // An automatic stop drops the lock, whereas a stop by the user keeps it.
    EXPECT_EQ(status.target_window, 0U);
    EXPECT_EQ(status.window_title, "");
    EXPECT_EQ(status.status_text, "目标窗口已关闭或消失，连点已自动停止");
    EXPECT_EQ(take_auto_clicker_notice(), "目标窗口已关闭或消失，连点已自动停止");
    // Taking the notice removes it, so it can be shown only once.
    EXPECT_EQ(take_auto_clicker_notice(), std::nullopt);
    // The next start asks for a lock again.
    EXPECT_FALSE(toggle_auto_clicker(section()).has_value());
}

TEST_F(AutoClickerTest, ARestartWhileAClickIsInFlightLeavesOnlyTheLastRunClicking) {
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    bool restarted = false;
    fake_->on_sleep = [&] {
        // In the first click's half-click pause: stop, lock another window, start again.
        if (!restarted && fake_->posts.size() == 1) {
            // Set before restarting so that the hook does this only once.
            restarted = true;
            EXPECT_EQ(toggle_auto_clicker(section()), false);
            ASSERT_TRUE(lock_at(kOther, {7, 8}).has_value());
            // The first body is still inside its sleep, so this start merely queues a second one.
            // Both runs thus overlap in a fixed order without real threads.
            EXPECT_EQ(toggle_auto_clicker(section()), true);
        }
    };
    ASSERT_EQ(toggle_auto_clicker(section()), true);
    fake_->run_held();
    // The first thread finished its click in flight and ended without counting it.
    ASSERT_EQ(fake_->posts.size(), 2U);
    // The up still goes out after the stop, because the target would otherwise be left with its
    // button down.
    EXPECT_EQ(fake_->posts[1].message, kWmLButtonUp);
    EXPECT_EQ(auto_clicker_snapshot().click_count, 0U);
    // The state now belongs to the second run: the first one's ending must neither clear the
    // running flag nor add its click to the count.
    EXPECT_TRUE(auto_clicker_snapshot().running);

    fake_->posts.clear();
    // The double has already completed one click, the one in flight, so this stops at three while
    // the new run's own count is 2.
    stop_after(2);
    fake_->run_held();
    for (const Post& p : fake_->posts) {
        // Checks both messages of each click, so the second run uses only the newly locked window.
        EXPECT_EQ(p.window, kOther);
    }
    EXPECT_EQ(auto_clicker_snapshot().status_text, "已停止连点（共触发 2 次）");
}

TEST_F(AutoClickerTest, QuickStartsAndStopsOnRealThreadsLeaveOnlyTheLastRunPosting) {
    // Joined when the test ends: a thread still running then sees its stop token.
    std::vector<core::WorkerThread> workers;
    // Has to be set before the first start, because the double stores each worker through this
    // pointer.
    fake_->workers = &workers;
    fake_->threads = RecordingPlatform::Threads::Real;
    config::AutoClickerCfg cfg = section();
    // Uses the shortest interval allowed, so that a run which wrongly survived its stop would soon
    // post again.
    cfg.interval_sec = 0.01;
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    // The pairs follow each other without a pause, so a thread may first be scheduled after its
    // run has already been stopped, or after a later one has begun.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(toggle_auto_clicker(cfg), true);
        ASSERT_EQ(toggle_auto_clicker(cfg), false);
    }
    ASSERT_TRUE(lock_at(kOther, {7, 8}).has_value());
    ASSERT_EQ(toggle_auto_clicker(cfg), true);
    // Bounds the polling below, so a run that never clicks fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto last_run_downs = [this] {
        // Works on a copy, because the worker threads are posting meanwhile.
        const std::vector<Post> seen = fake_->posts_copy();
        return std::count_if(seen.begin(), seen.end(),
                             [](const Post& p) { return p.window == kOther && p.message == kWmLButtonDown; });
    };
    while (last_run_downs() < 3) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }
    // Once the last run posts, no earlier run posts a button-down again.
    const std::vector<Post> seen = fake_->posts_copy();
    // Posts are only ever appended during this test, so an index found in this copy is still valid
    // in the later, longer one.
    const std::size_t first_last = static_cast<std::size_t>(
        std::find_if(seen.begin(), seen.end(), [](const Post& p) { return p.window == kOther; }) - seen.begin());
    stop_auto_clicker();
    for (core::WorkerThread& worker : workers) {
        // Every thread must finish before the final copy is taken, or a late post could be missed.
        EXPECT_TRUE(worker.stop_and_join(10s));
    }
    const std::vector<Post> all = fake_->posts_copy();
    for (std::size_t i = first_last; i < all.size(); ++i) {
        // Only a button-down is forbidden. An earlier run may still owe the up of a click that it
        // had begun.
        EXPECT_FALSE(all[i].window == kTarget && all[i].message == kWmLButtonDown) << i;
    }
    EXPECT_FALSE(auto_clicker_snapshot().running);
}

TEST_F(AutoClickerTest, AThreadThatCannotStartLeavesTheStateStopped) {
    fake_->threads = RecordingPlatform::Threads::Refuse;
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    const std::expected<bool, std::string> started = toggle_auto_clicker(section());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "无法启动连点线程");
    // The start must undo its running flag when no thread comes up, or the auto-clicker would seem
    // active with nothing clicking.
    EXPECT_FALSE(auto_clicker_snapshot().running);
    // Nothing is left to stop: the next toggle tries to start again.
    language::EnglishUi = true;
    // Had the failed start left the state running, this call would count as a stop and answer
    // false, with no error.
    EXPECT_EQ(toggle_auto_clicker(section()).error(), "Cannot start auto-clicker thread");
}

TEST_F(AutoClickerTest, ClearStopsAndForgetsTheLock) {
    ASSERT_TRUE(lock_at(kTarget, {40, 30}).has_value());
    ASSERT_EQ(toggle_auto_clicker(section()), true);
    clear_target_window();
    const AutoClickerStatus status = auto_clicker_snapshot();
    // The text reports the clearing and not the stop that it implies, and the point goes back to
    // (0, 0) with the handle.
    EXPECT_EQ(status, (AutoClickerStatus{.window_title = "",
                                         .status_text = "已清除锁定窗口",
                                         .click_count = 0,
                                         .target_window = 0,
                                         .x = 0,
                                         .y = 0,
                                         .running = false}));
    // The queued body still has to be run, to show that it ends without clicking once its target
    // has been forgotten.
    fake_->run_held();
    EXPECT_TRUE(fake_->posts.empty());
}

}  // namespace
}  // namespace kx::services::autoclicker
