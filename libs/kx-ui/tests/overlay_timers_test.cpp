#include "kx/ui/overlay/timers.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/shared_config.h"
#include "overlay_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::overlay {
namespace {

using Log = std::vector<std::string>;
using std::chrono::milliseconds;

using testing::test_pin_box;

// An overlay of a 1000 x 800 logical screen at screen origin (-100, 0), its window and clock
// recorded and replaced.
class OverlayTimersTest : public ::testing::Test {
protected:
    OverlayTimersTest() {
        auto shared = std::make_shared<config::SharedConfig>();
        shared->config.boxes = {test_pin_box("pin_a"), test_pin_box("pin_b")};
        state_ = make_overlay_state(
            shared, {}, OverlayGeometry{.scale = 1, .origin_x = -100, .width = 1000, .height = 800}, "key-1");
        state_.services.save_config = [this](const config::AppConfig&) -> std::expected<void, std::string> {
            ++saves_;
            return {};
        };
        env_.compose = [this] { log_.push_back("compose"); };
        env_.window_visible = [this] { return visible_; };
        env_.show_window = [this] {
            log_.push_back("show");
            visible_ = true;
        };
        env_.place_above_desktop = [this] {
            log_.push_back("place");
            return placed_;
        };
        env_.clear_desktop_window_cache = [this] { log_.push_back("clear cache"); };
        env_.cursor_pos = [this] { return cursor_; };
        env_.now = [this] { return now_; };
        env_.idle_time_ms = [this] { return idle_ms_; };
        env_.screen_layout_key = [this] { return key_; };
        env_.relayout_for_display = [this](const std::string& key) { log_.push_back("relayout " + key); };
        merged().rect = {100, 100, 400, 300};
    }

    RuntimeBox& merged() { return state_.runtime_boxes[std::string(kMergedBoxKey)]; }
    config::AppConfig& cfg() { return state_.config->config; }
    Log take_log() { return std::exchange(log_, {}); }
    void tick(std::uint32_t id) { on_timer(state_, env_, id); }
    // Timer 11 after `ms` more milliseconds.
    void hover_tick(int ms) {
        now_ += milliseconds(ms);
        tick(kTimerHover);
    }
    // The cursor at a logical point of the overlay.
    void point_at(float x, float y) { cursor_ = {static_cast<int>(x) - 100, static_cast<int>(y)}; }

    OverlayState state_;
    TimerEnv env_;
    Log log_;
    int saves_ = 0;
    bool visible_ = true;
    bool placed_ = false;
    ScreenPoint cursor_;
    Instant now_{};
    std::uint32_t idle_ms_ = 0;
    std::string key_ = "key-1";
};

// ---- Timer 10 ----

TEST_F(OverlayTimersTest, FiveFailedPlacementsClearTheDesktopCacheOnce) {
    for (int i = 0; i < 4; ++i) {
        tick(kTimerZOrder);
    }
    EXPECT_EQ(state_.place_failures, 4u);
    tick(kTimerZOrder);
    EXPECT_EQ(state_.place_failures, 0u);
    Log log = take_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "clear cache"), 1);
    EXPECT_EQ(log.back(), "clear cache");

    // One success in between starts the count over.
    for (int i = 0; i < 4; ++i) {
        tick(kTimerZOrder);
    }
    placed_ = true;
    tick(kTimerZOrder);
    EXPECT_EQ(state_.place_failures, 0u);
    placed_ = false;
    for (int i = 0; i < 4; ++i) {
        tick(kTimerZOrder);
    }
    log = take_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "clear cache"), 0);
    EXPECT_EQ(state_.place_failures, 4u);
}

TEST_F(OverlayTimersTest, AHiddenWindowIsShownAgainOnlyWhileShown) {
    visible_ = false;
    placed_ = true;
    tick(kTimerZOrder);
    EXPECT_EQ(take_log(), (Log{"show", "compose", "place"}));
    tick(kTimerZOrder);
    EXPECT_EQ(take_log(), (Log{"place"}));

    // Hidden by the controller: timers 10 and 12 do nothing.
    state_.shown = false;
    visible_ = false;
    state_.services.wallpaper_brightness = [](double, double, double, double) { return 0.5; };
    tick(kTimerZOrder);
    tick(kTimerBrightness);
    EXPECT_TRUE(take_log().empty());
    EXPECT_DOUBLE_EQ(merged().brightness, -1);
    state_.shown = true;
    tick(kTimerBrightness);
    EXPECT_DOUBLE_EQ(merged().brightness, 0.5);
    EXPECT_EQ(take_log(), (Log{"compose"}));
}

// An idle overlay over an unchanged wallpaper draws nothing on the brightness tick.
TEST_F(OverlayTimersTest, TheBrightnessTickRedrawsOnlyWhenASampleChanged) {
    double wallpaper = 0.5;
    state_.services.wallpaper_brightness = [&wallpaper](double, double, double, double) { return wallpaper; };
    tick(kTimerBrightness);
    EXPECT_EQ(take_log(), (Log{"compose"}));
    tick(kTimerBrightness);
    EXPECT_TRUE(take_log().empty());
    wallpaper = 0.75;
    tick(kTimerBrightness);
    EXPECT_EQ(take_log(), (Log{"compose"}));
    EXPECT_DOUBLE_EQ(merged().brightness, 0.75);
    // No wallpaper any more: the samples fall back to -1, which the colours follow.
    state_.services.wallpaper_brightness = nullptr;
    tick(kTimerBrightness);
    EXPECT_EQ(take_log(), (Log{"compose"}));
    EXPECT_DOUBLE_EQ(merged().brightness, -1);
    tick(kTimerBrightness);
    EXPECT_TRUE(take_log().empty());
}

// ---- Timer 11 ----

TEST_F(OverlayTimersTest, TheScrollIndicatorFadesInEightTicks) {
    merged().scrollbar_alpha = 1;
    int ticks = 0;
    while (merged().scrollbar_alpha > 0 && ticks < 20) {
        hover_tick(150);
        ++ticks;
    }
    EXPECT_EQ(ticks, 8);
    EXPECT_FLOAT_EQ(merged().scrollbar_alpha, 0);
    EXPECT_EQ(take_log().size(), 8u) << "a frame per fading tick";
    hover_tick(150);
    EXPECT_TRUE(take_log().empty()) << "nothing changed: no frame";
}

TEST_F(OverlayTimersTest, AHoveredTabSwitchesAfter90MillisecondsAndKeepsScrollAndSelection) {
    cfg().merged.tab_hover = true;
    cfg().merged.active_tab = "documents";
    merged().scroll = 40;
    merged().selection = {"c:/d/a.txt"};
    state_.hover_tab = HoverTab{"images", now_};
    hover_tick(80);
    EXPECT_EQ(cfg().merged.active_tab, "documents");
    EXPECT_TRUE(state_.hover_tab.has_value());
    hover_tick(10);
    EXPECT_EQ(cfg().merged.active_tab, "images");
    EXPECT_FALSE(state_.hover_tab.has_value());
    EXPECT_EQ(saves_, 1);
    EXPECT_FLOAT_EQ(merged().scroll, 40);
    EXPECT_EQ(merged().selection.size(), 1u);
    EXPECT_EQ(take_log(), (Log{"compose"}));

    // The pending tab is already active, or tab hover was turned off meanwhile: nothing saved.
    state_.hover_tab = HoverTab{"images", now_};
    hover_tick(100);
    cfg().merged.tab_hover = false;
    state_.hover_tab = HoverTab{"programs", now_};
    hover_tick(100);
    EXPECT_EQ(cfg().merged.active_tab, "images");
    EXPECT_FALSE(state_.hover_tab.has_value());
    EXPECT_EQ(saves_, 1);
}

TEST_F(OverlayTimersTest, ABoxCollapses450MillisecondsAfterThePointerLeftItAndNeverDuringADrag) {
    cfg().merged.autohide = true;
    point_at(300, 300);
    hover_tick(150);
    EXPECT_FALSE(merged().left_at.has_value());

    point_at(700, 600);
    hover_tick(150);  // left: the clock starts
    hover_tick(150);
    hover_tick(140);  // 290 ms
    point_at(300, 300);
    hover_tick(10);  // back inside: cancelled
    EXPECT_FALSE(merged().left_at.has_value());
    point_at(700, 600);
    hover_tick(150);
    hover_tick(150);
    hover_tick(150);
    EXPECT_FALSE(merged().edge_collapsed) << "300 ms";
    merged().hovered_button = HeaderButtonKind::Lock;
    merged().hovered_item = 2;
    state_.tooltip = Tooltip{"x", {}};
    take_log();
    hover_tick(150);  // 450 ms
    EXPECT_TRUE(merged().edge_collapsed);
    EXPECT_EQ(merged().hovered_button, HeaderButtonKind::None);
    EXPECT_FALSE(merged().hovered_item.has_value());
    EXPECT_FALSE(state_.tooltip.has_value());
    EXPECT_EQ(take_log(), (Log{"compose"}));

    // During a gesture nothing collapses, however long the pointer is away.
    merged().edge_collapsed = false;
    state_.drag = drag::BoxMove{std::string(kMergedBoxKey), {}, 0, 0};
    for (int i = 0; i < 10; ++i) {
        hover_tick(150);
    }
    EXPECT_FALSE(merged().edge_collapsed);
    // A locked box and a hidden overlay do not collapse either.
    state_.drag = drag::Idle{};
    cfg().merged.locked = true;
    hover_tick(150);
    hover_tick(500);
    EXPECT_FALSE(merged().edge_collapsed);
    cfg().merged.locked = false;
    state_.shown = false;
    hover_tick(150);
    hover_tick(500);
    EXPECT_FALSE(merged().edge_collapsed);
}

TEST_F(OverlayTimersTest, AFoldedBoxExpandsOnlyInTheTop14UnitsOverItsSpan) {
    cfg().boxes[0].autohide = true;
    RuntimeBox& pin = state_.runtime_boxes["pin_a"];
    pin.rect = {600, 0, 200, 200};
    pin.edge_collapsed = true;
    struct Case {
        const char* name;
        float x;
        float y;
        bool expands;
    };
    const Case cases[] = {
        {"inside its old rectangle, below the strip", 700, 100, false},
        {"the strip beside its span", 590, 5, false},
        {"15 below the top", 700, 15, false},
        {"14 below the top", 700, 14, true},
        {"the right edge of its span", 800, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pin.edge_collapsed = true;
        point_at(c.x, c.y);
        hover_tick(150);
        EXPECT_EQ(pin.edge_collapsed, !c.expands);
    }
    // Only a pin box (kind "dir") folds: a category box with the flag set is no candidate.
    cfg().boxes[1].kind = "custom";
    cfg().boxes[1].autohide = true;
    RuntimeBox& other = state_.runtime_boxes["pin_b"];
    other.rect = {0, 500, 100, 100};
    point_at(900, 700);
    for (int i = 0; i < 5; ++i) {
        hover_tick(150);
    }
    EXPECT_FALSE(other.edge_collapsed);
}

// ---- Timers 13 and 14 ----

TEST_F(OverlayTimersTest, NotesLockAfterTheIdleMinutesOnlyWhenEncryptedAndUnlocked) {
    bool encrypted = true;
    bool locked = false;
    int locks = 0;
    state_.services.notes_encrypted = [&encrypted] { return encrypted; };
    state_.services.notes_locked = [&locked] { return locked; };
    state_.services.lock_notes = [&locks, &locked] {
        ++locks;
        locked = true;
    };
    struct Case {
        const char* name;
        std::int32_t minutes;
        bool encrypted;
        std::uint32_t idle_ms;
        bool locks;
    };
    const Case cases[] = {
        {"auto-lock off", 0, true, 100000000, false},
        {"plain store", 5, false, 100000000, false},
        {"not idle long enough", 5, true, 299999, false},
        {"idle for the minutes", 5, true, 300000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg().notes.auto_lock_minutes = c.minutes;
        encrypted = c.encrypted;
        locked = false;
        locks = 0;
        idle_ms_ = c.idle_ms;
        take_log();
        tick(kTimerNotesLock);
        EXPECT_EQ(locks, c.locks ? 1 : 0);
        EXPECT_EQ(take_log(), c.locks ? Log{"compose"} : Log{});
    }
    tick(kTimerNotesLock);
    EXPECT_EQ(locks, 1) << "an already locked store is not locked again";
}

TEST_F(OverlayTimersTest, ANewDisplayKeyRelaysTheOverlayOutAndOtherIdsAreIgnored) {
    tick(kTimerDisplayKey);
    EXPECT_TRUE(take_log().empty());
    key_ = "key-2";
    tick(kTimerDisplayKey);
    EXPECT_EQ(take_log(), (Log{"relayout key-2"}));
    tick(9);
    tick(15);
    EXPECT_TRUE(take_log().empty());
}

// ---- Display relayout ----

TEST_F(OverlayTimersTest, AdoptingADisplayRestoresItsProfileOrKeepsEveryFraction) {
    Log moved;
    state_.services.move_note = [&moved](std::string_view id, double x, double y) {
        moved.push_back(std::string(id) + " " + std::to_string(x) + " " + std::to_string(y));
    };
    config::ScreenLayoutSnapshot profile;
    profile.merged = config::WidgetPosSnap{.x_ratio = 0.1, .y_ratio = 0.2};
    profile.pin_boxes["pin_b"] = {.x_ratio = 0.7, .y_ratio = 0.8};
    profile.pin_boxes["gone"] = {.x_ratio = 0.3, .y_ratio = 0.3};
    profile.datetime =
        config::WidgetPosSnap{.x_ratio = 0.6, .y_ratio = 0.05, .anchor = "tl", .margin_x = 7, .margin_y = 9};
    profile.notes["n1"] = {0.25, 0.5};
    cfg().layout_profiles["key-2"] = profile;
    cfg().boxes[0].x_ratio = 0.45;
    const config::TodosCfg todos = cfg().todos;
    const config::MonitorCfg monitor = cfg().monitor;

    const OverlayGeometry small{.scale = 1.25f, .origin_x = 0, .origin_y = 0, .width = 1024, .height = 614.4f};
    adopt_display(state_, "key-2", small);
    EXPECT_EQ(state_.display_key, "key-2");
    EXPECT_FLOAT_EQ(state_.scale, 1.25f);
    EXPECT_FLOAT_EQ(state_.width, 1024);
    EXPECT_DOUBLE_EQ(cfg().merged.x_ratio, 0.1);
    EXPECT_DOUBLE_EQ(cfg().merged.y_ratio, 0.2);
    EXPECT_DOUBLE_EQ(cfg().boxes[1].x_ratio, 0.7);
    EXPECT_DOUBLE_EQ(cfg().boxes[0].x_ratio, 0.45) << "a box the profile does not name keeps its place";
    EXPECT_EQ(cfg().datetime.anchor, "tl");
    EXPECT_DOUBLE_EQ(cfg().datetime.margin_y, 9);
    EXPECT_EQ(cfg().todos, todos);
    EXPECT_EQ(cfg().monitor, monitor);
    EXPECT_EQ(moved, (Log{"n1 0.250000 0.500000"}));
    EXPECT_EQ(saves_, 0) << "applied in memory only";

    // A key without a profile keeps every fraction.
    const config::AppConfig before = cfg().clone();
    moved.clear();
    adopt_display(state_, "key-3", OverlayGeometry{.scale = 1, .width = 1920, .height = 1080});
    EXPECT_EQ(cfg(), before);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(state_.display_key, "key-3");
    EXPECT_FLOAT_EQ(state_.height, 1080);
}

}  // namespace
}  // namespace kx::ui::overlay
