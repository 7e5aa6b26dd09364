#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/native/screen.h"

namespace kx::core::native {
namespace {

TEST(ScreenLayoutKeyTest, OneMonitorWithBottomTaskbar) {
    ScreenLayout layout;
    layout.primary = {1920, 1080};
    layout.work_area = {0, 0, 1920, 1040};
    layout.dpi = 96;
    layout.monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
    EXPECT_EQ(build_screen_layout_key(layout), "1920x1080|0,0,1920,1040|dpi=96|0,0,1920,1080|0,0,1920,1040");
}

TEST(ScreenLayoutKeyTest, MonitorOrderDoesNotChangeTheKey) {
    const MonitorRects left{{-1280, 0, 0, 1024}, {-1280, 0, 0, 984}};
    const MonitorRects primary{{0, 0, 2560, 1440}, {0, 0, 2560, 1400}};
    const MonitorRects above{{0, -1080, 1920, 0}, {0, -1080, 1920, -40}};
    ScreenLayout a{{2560, 1440}, {0, 0, 2560, 1400}, 144, {primary, left, above}};
    ScreenLayout b{{2560, 1440}, {0, 0, 2560, 1400}, 144, {above, primary, left}};
    const std::string key = build_screen_layout_key(a);
    EXPECT_EQ(key, build_screen_layout_key(b));
    // Byte order: "-1280" < "0,-1080" < "0,0".
    EXPECT_EQ(key,
              "2560x1440|0,0,2560,1400|dpi=144|-1280,0,0,1024|-1280,0,0,984;0,-1080,1920,0|0,-1080,1920,-40;"
              "0,0,2560,1440|0,0,2560,1400");
}

TEST(ScreenLayoutKeyTest, ZeroDpiCountsAsNinetySixAndNoMonitorsLeavesTheTailEmpty) {
    ScreenLayout layout{{800, 600}, {0, 0, 800, 560}, 0, {}};
    EXPECT_EQ(build_screen_layout_key(layout), "800x600|0,0,800,560|dpi=96|");
}

TEST(ScreenSizeTest, SmallScreensAreRaisedToTheMinimum) {
    struct Case {
        ScreenSize reported;
        ScreenSize expected;
    };
    const Case cases[] = {
        {{640, 480}, {800, 600}},
        {{1024, 500}, {1024, 600}},
        {{0, 0}, {800, 600}},
        {{1920, 1080}, {1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reported.width) + "x" + std::to_string(c.reported.height));
        EXPECT_EQ(clamp_primary_size(c.reported), c.expected);
    }
}

TEST(ScreenSizeTest, TinyVirtualScreenFallsBackToThePrimary) {
    EXPECT_EQ(choose_virtual_bounds({-1920, 0, 3840, 1080}, {1920, 1080}), (ScreenBounds{-1920, 0, 3840, 1080}));
    EXPECT_EQ(choose_virtual_bounds({5, 5, 799, 1080}, {1920, 1080}), (ScreenBounds{0, 0, 1920, 1080}));
    EXPECT_EQ(choose_virtual_bounds({5, 5, 1920, 599}, {1920, 1080}), (ScreenBounds{0, 0, 1920, 1080}));
}

ForegroundFacts game_window() {
    ForegroundFacts f;
    f.exists = true;
    f.visible = true;
    f.class_name = "GameWindow";
    f.window_rect = ScreenRect{0, 0, 1920, 1080};
    f.monitor_rect = ScreenRect{0, 0, 1920, 1080};
    return f;
}

TEST(FullscreenTest, DecidesFromTheForegroundFacts) {
    struct Case {
        const char* name;
        void (*change)(ForegroundFacts&);
        bool expected;
    };
    const Case cases[] = {
        {"borderless window covering its monitor", [](ForegroundFacts&) {}, true},
        {"one pixel short on every side",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{1, 1, 1919, 1079};
         },
         true},
        {"two pixels short on every side",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{2, 2, 1918, 1078};
         },
         true},
        {"three pixels short on the left",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{3, 0, 1920, 1080};
         },
         false},
        {"three pixels short at the bottom",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{0, 0, 1920, 1077};
         },
         false},
        {"maximised over the work area only",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{-8, -8, 1928, 1048};
         },
         false},
        {"larger than the monitor",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{-8, -8, 1928, 1088};
         },
         true},
        {"second monitor",
         [](ForegroundFacts& f) {
             f.window_rect = ScreenRect{1920, 0, 4480, 1440};
             f.monitor_rect = ScreenRect{1920, 0, 4480, 1440};
         },
         true},
        {"the program's own window", [](ForegroundFacts& f) { f.own_process = true; }, false},
        {"minimised", [](ForegroundFacts& f) { f.minimized = true; }, false},
        {"hidden", [](ForegroundFacts& f) { f.visible = false; }, false},
        {"no foreground window", [](ForegroundFacts& f) { f.exists = false; }, false},
        {"desktop", [](ForegroundFacts& f) { f.class_name = "Progman"; }, false},
        {"wallpaper worker", [](ForegroundFacts& f) { f.class_name = "WorkerW"; }, false},
        {"taskbar", [](ForegroundFacts& f) { f.class_name = "Shell_TrayWnd"; }, false},
        {"second taskbar", [](ForegroundFacts& f) { f.class_name = "Shell_SecondaryTrayWnd"; }, false},
        {"shell flyout", [](ForegroundFacts& f) { f.class_name = "XamlExplorerHostWindow"; }, false},
        {"core window", [](ForegroundFacts& f) { f.class_name = "Windows.UI.Core.CoreWindow"; }, false},
        {"class names compare case-sensitively", [](ForegroundFacts& f) { f.class_name = "progman"; }, true},
        {"window rectangle unreadable", [](ForegroundFacts& f) { f.window_rect.reset(); }, false},
        {"monitor unreadable", [](ForegroundFacts& f) { f.monitor_rect.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForegroundFacts facts = game_window();
        c.change(facts);
        EXPECT_EQ(is_fullscreen_foreground(facts), c.expected);
    }
}

TEST(DesktopClassTest, OnlyTheFourDesktopClassesExactly) {
    for (const char* yes : {"Progman", "WorkerW", "SHELLDLL_DefView", "SysListView32"}) {
        EXPECT_TRUE(is_desktop_class(yes)) << yes;
    }
    for (const char* no : {"", "progman", "WORKERW", "SysListView", "Shell_TrayWnd", "SHELLDLL_DefView "}) {
        EXPECT_FALSE(is_desktop_class(no)) << no;
    }
}

TEST(DesktopLookupTest, LostHostIsLookedForAgainAfterThreeWholeSeconds) {
    using namespace std::chrono;
    EXPECT_TRUE(desktop_lookup_throttled(0ms));
    EXPECT_TRUE(desktop_lookup_throttled(2999ms));
    EXPECT_FALSE(desktop_lookup_throttled(3000ms));
    EXPECT_FALSE(desktop_lookup_throttled(hours(1)));
}

TEST(IdleTimeTest, WrapsWithTheTickCounter) {
    EXPECT_EQ(idle_elapsed_ms(5000, 1000), 4000u);
    EXPECT_EQ(idle_elapsed_ms(100, 0xFFFFFF00u), 356u);
    EXPECT_EQ(idle_elapsed_ms(7, 7), 0u);
}

TEST(DescribeWindowTest, HexHandleClassTitleAndPid) {
    EXPECT_EQ(describe_window_text(0x1A2B3Cu, "Progman", "Program Manager", 1234),
              "0x1A2B3C [Progman] \"Program Manager\" (PID 1234)");
    EXPECT_EQ(describe_window_text(0xABCDEFu, "", "", 0), "0xABCDEF [] \"\" (PID 0)");
    EXPECT_EQ(describe_window_text(0x10u, "类", "标题", 7), "0x10 [类] \"标题\" (PID 7)");
}

}  // namespace
}  // namespace kx::core::native
