// The running exe's boss-key and blackout windows under Wine, driven through the host window's
// preview messages and hotkeys as the settings page and the user reach them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/testing/screen_capture_win.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;
using namespace std::chrono_literals;

constexpr UINT kMsgBossPreview = WM_APP + 0x132;
constexpr UINT kMsgBlackoutPreview = WM_APP + 0x133;
constexpr WPARAM kBlackoutHotkey = 11;

// 0x00BBGGRR colours within 3 per channel.
bool near_colour(std::uint32_t got, std::uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((got >> shift) & 0xFF);
        const int b = static_cast<int>((want >> shift) & 0xFF);
        if (std::abs(a - b) > 3) {
            return false;
        }
    }
    return true;
}

class QuickActionsExeTest : public VelloranExeTest {
protected:
    void SetUp() override {
        VelloranExeTest::SetUp();
        host_ = start_resident_copy(*this, process_, velloran_exe());
        ASSERT_NE(host_, nullptr);
    }
    void TearDown() override {
        if (process_.valid() && host_ != nullptr) {
            EXPECT_EQ(close_and_wait(host_, process_.get()), 0u);
        }
        VelloranExeTest::TearDown();
    }

    // Kept in KX_QUICK_ACTION_SHOTS when set, else in the test folder.
    void save_shot(RECT area, const char* name) {
        const char* folder = std::getenv("KX_QUICK_ACTION_SHOTS");
        const fs::path png = (folder != nullptr && *folder != '\0' ? fs::path(folder) : dir_.path()) / name;
        EXPECT_EQ(kx::testing::save_png(kx::testing::capture_screen(area), png), "");
        std::printf("screenshot: %s\n", kx::core::path_to_utf8(png).c_str());
    }

    // The window's pixel at (x, y) of its frame reaches `colour` (0x00BBGGRR).
    bool paints(RECT frame, int x, int y, std::uint32_t colour) {
        return wait_until([&] {
            const kx::testing::Capture shot = kx::testing::capture_screen({.left = frame.left + x,
                                                                           .top = frame.top + y,
                                                                           .right = frame.left + x + 1,
                                                                           .bottom = frame.top + y + 1});
            return near_colour(shot.rgb(0, 0), colour);
        });
    }

    static HWND focus_of(HWND window) {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
    }

    UniqueKernelHandle process_;
    HWND host_ = nullptr;
};

TEST_F(QuickActionsExeTest, BossPreviewShowsTheDocumentOverTheWorkAreaAndHidesItAgain) {
    ASSERT_TRUE(PostMessageW(host_, kMsgBossPreview, 1, 0));
    const HWND boss = wait_for_window(process_.get(), L"VelloranBossWnd", 15'000, true);
    ASSERT_NE(boss, nullptr) << kx::core::read_file(dir_ / "diag.log").value_or("");
    wchar_t caption[64] = {};
    GetWindowTextW(boss, caption, 64);
    EXPECT_EQ(std::wstring(caption), L"文档1 - Word");
    EXPECT_NE(GetWindowLongPtrW(boss, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    RECT frame{};
    ASSERT_TRUE(GetWindowRect(boss, &frame));
    EXPECT_EQ(frame.left, work.left);
    EXPECT_EQ(frame.top, work.top);
    EXPECT_EQ(frame.right - frame.left, std::max<LONG>(work.right - work.left, 960));
    EXPECT_EQ(frame.bottom - frame.top, std::max<LONG>(work.bottom - work.top, 640));
    const HWND edit = GetDlgItem(boss, 7001);
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(wait_until([&] { return focus_of(boss) == edit; })) << focus_of(boss);
    // The wps title bar, left of its badge.
    EXPECT_TRUE(paints(frame, 5, 20, 0x00F2EEEC));
    std::this_thread::sleep_for(300ms);
    save_shot(frame, "boss-wps.png");

    ASSERT_TRUE(PostMessageW(host_, kMsgBossPreview, 1, 0));
    EXPECT_TRUE(wait_until([boss] { return !IsWindowVisible(boss); }));
    EXPECT_TRUE(IsWindow(boss));

    // The same window comes back in the office look.
    ASSERT_TRUE(PostMessageW(host_, kMsgBossPreview, 0, 0));
    EXPECT_TRUE(wait_until([boss] { return IsWindowVisible(boss) != FALSE; }));
    EXPECT_EQ(wait_for_window(process_.get(), L"VelloranBossWnd", 1000, true), boss);
    EXPECT_TRUE(paints(frame, 5, 20, 0x00BD5A18));
    EXPECT_TRUE(wait_until([&] { return focus_of(boss) == edit; }));
    std::this_thread::sleep_for(300ms);
    save_shot(frame, "boss-office.png");
}

TEST_F(QuickActionsExeTest, BlackoutPreviewCoversTheScreenForTwoAndAHalfSeconds) {
    ASSERT_TRUE(PostMessageW(host_, kMsgBlackoutPreview, 0, 0));
    const HWND blackout = wait_for_window(process_.get(), L"VelloranBlackoutWnd", 15'000, true);
    ASSERT_NE(blackout, nullptr) << kx::core::read_file(dir_ / "diag.log").value_or("");
    const auto shown_at = std::chrono::steady_clock::now();
    EXPECT_NE(GetWindowLongPtrW(blackout, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_NE(GetWindowLongPtrW(blackout, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    RECT frame{};
    ASSERT_TRUE(GetWindowRect(blackout, &frame));
    EXPECT_EQ(frame.left, GetSystemMetrics(SM_XVIRTUALSCREEN));
    EXPECT_EQ(frame.top, GetSystemMetrics(SM_YVIRTUALSCREEN));
    EXPECT_EQ(frame.right - frame.left, std::max(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1920));
    EXPECT_EQ(frame.bottom - frame.top, std::max(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080));
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(blackout, WM_SETCURSOR, reinterpret_cast<WPARAM>(blackout),
                                  MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), SMTO_ABORTIFHUNG, 5000, &answer),
              0);
    EXPECT_EQ(answer, 1U);
    const RECT centre{.left = 600, .top = 380, .right = 680, .bottom = 420};
    EXPECT_TRUE(paints(centre, 40, 20, 0x00000000));
    save_shot({.left = 0, .top = 0, .right = 1280, .bottom = 800}, "blackout.png");

    // The preview's timer hides it again, never before 2.5 s.
    EXPECT_TRUE(wait_until([blackout] { return !IsWindowVisible(blackout); }, 15s));
    EXPECT_GE(std::chrono::steady_clock::now() - shown_at, 2s);
}

// A hotkey press during a preview takes over: the preview's timer no longer hides the blackout
// the hotkey turned on.
TEST_F(QuickActionsExeTest, HotkeyDuringAPreviewKeepsTheBlackoutShown) {
    ASSERT_TRUE(PostMessageW(host_, kMsgBlackoutPreview, 0, 0));
    const HWND blackout = wait_for_window(process_.get(), L"VelloranBlackoutWnd", 15'000, true);
    ASSERT_NE(blackout, nullptr);
    ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, kBlackoutHotkey, 0));
    EXPECT_TRUE(wait_until([blackout] { return !IsWindowVisible(blackout); }));
    ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, kBlackoutHotkey, 0));
    EXPECT_TRUE(wait_until([blackout] { return IsWindowVisible(blackout) != FALSE; }));
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(IsWindowVisible(blackout));
    ASSERT_TRUE(PostMessageW(host_, WM_HOTKEY, kBlackoutHotkey, 0));
    EXPECT_TRUE(wait_until([blackout] { return !IsWindowVisible(blackout); }));
}

}  // namespace
