// The blackout window under Wine: created hidden, shown topmost over the virtual screen (at
// least 1920 x 1080), hiding the cursor, toggled back and forth.
#include "kx/ui/blackout_window/blackout_window_win.h"

#include <gtest/gtest.h>

#include "kx/core/native/foreground_win.h"
#include "kx/ui/blackout_window/blackout_window.h"

#include <windows.h>

namespace kx::ui::blackout_window::win {
namespace {

class BlackoutWindowWinTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (hwnd_ != nullptr) {
            DestroyWindow(hwnd_);
        }
    }
    HWND hwnd_ = nullptr;
};

TEST_F(BlackoutWindowWinTest, ShowsTopmostOverTheVirtualScreenAndHidesTheCursor) {
    std::expected<HWND, std::string> made = create_blackout_window();
    ASSERT_TRUE(made.has_value()) << made.error();
    hwnd_ = *made;
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    const LONG_PTR ex_style = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
    EXPECT_NE(ex_style & WS_EX_TOOLWINDOW, 0);
    EXPECT_NE(ex_style & WS_EX_TOPMOST, 0);
    EXPECT_EQ(GetClassLongPtrW(hwnd_, GCLP_HCURSOR), 0);
    EXPECT_NE(GetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND), 0);

    show_blackout(hwnd_);
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    RECT frame{};
    ASSERT_TRUE(GetWindowRect(hwnd_, &frame));
    const core::native::ScreenBounds want = blackout_bounds(core::native::virtual_screen_bounds());
    EXPECT_EQ(frame.left, want.x);
    EXPECT_EQ(frame.top, want.y);
    EXPECT_EQ(frame.right - frame.left, want.width);
    EXPECT_EQ(frame.bottom - frame.top, want.height);
    EXPECT_GE(frame.right - frame.left, kMinBlackoutWidth);
    EXPECT_GE(frame.bottom - frame.top, kMinBlackoutHeight);
    EXPECT_EQ(SendMessageW(hwnd_, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd_), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
              1);
    // Keys and clicks go to the default procedure: the window stays.
    (void)SendMessageW(hwnd_, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    EXPECT_TRUE(IsWindowVisible(hwnd_));

    toggle_blackout(hwnd_);
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    toggle_blackout(hwnd_);
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_NE(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

// A second window registers nothing anew and still works.
TEST_F(BlackoutWindowWinTest, ASecondCreationWorks) {
    std::expected<HWND, std::string> first = create_blackout_window();
    ASSERT_TRUE(first.has_value()) << first.error();
    std::expected<HWND, std::string> second = create_blackout_window();
    ASSERT_TRUE(second.has_value()) << second.error();
    hwnd_ = *second;
    DestroyWindow(*first);
    show_blackout(hwnd_);
    EXPECT_TRUE(IsWindowVisible(hwnd_));
}

}  // namespace
}  // namespace kx::ui::blackout_window::win
