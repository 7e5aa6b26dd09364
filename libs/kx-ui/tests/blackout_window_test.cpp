// The blackout window's size rule: the virtual screen's origin, at least 1920 x 1080.
#include "kx/ui/blackout_window/blackout_window.h"

#include <gtest/gtest.h>

namespace kx::ui::blackout_window {
namespace {

using core::native::ScreenBounds;

TEST(BlackoutWindowTest, CoversTheVirtualScreenAndAtLeast1920By1080) {
    struct Case {
        ScreenBounds screen;
        ScreenBounds window;
    };
    const Case cases[] = {
        {{0, 0, 1366, 768}, {0, 0, 1920, 1080}},
        // Two displays side by side, the left one at negative coordinates.
        {{-1920, 0, 3840, 1080}, {-1920, 0, 3840, 1080}},
        {{0, -1080, 1280, 1880}, {0, -1080, 1920, 1880}},
        {{0, 0, 2560, 800}, {0, 0, 2560, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.x);
        EXPECT_EQ(blackout_bounds(c.screen), c.window);
    }
}

}  // namespace
}  // namespace kx::ui::blackout_window
