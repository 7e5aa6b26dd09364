// The cleaner window of a running Velloran.exe, opened from the tray menu's "Scrubbard…" entry
// with real (SendInput) keys, painted by the program, and closed by Escape without ending it.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/win/wide.h"
#include "kx/testing/screen_capture_win.h"

namespace {

using namespace kx::exe_testing;
using namespace std::chrono_literals;
using kx::testing::Capture;
using kx::testing::capture_screen_when;
using kx::testing::save_png;

// #16A34A as `Capture::rgb` reads it (0x00BBGGRR).
constexpr std::uint32_t kGreen = 0x4AA316;

constexpr UINT kTrayCallback = WM_APP + 0x65;
// With screenshots, search, translation and the power action off, the menu reads: boxes, organize,
// reflow, weather, monitor, the sensor host, "Scrubbard…" (a current version: an older file would
// have its screenshot section reset).
constexpr int kCleanerEntryPosition = 7;
constexpr std::string_view kCleanerConfig =
    R"({"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN"},)"
    R"("appearance":{"font_scale":1.0},"search":{"enabled":false},"screenshot":{"enabled":false},)"
    R"("translate":{"enabled":false}})";

// Picks the tray menu's entry at `position` (separators not counted) with real keys once the
// menu is up; false when it never is. The menu's handle is the program's own, so its items
// cannot be read from here.
bool pick_tray_entry(int position) {
    HWND menu_window = nullptr;
    if (!wait_until([&] {
            menu_window = FindWindowW(MAKEINTATOM(0x8000), nullptr);
            return menu_window != nullptr && IsWindowVisible(menu_window);
        })) {
        return false;
    }
    std::this_thread::sleep_for(300ms);
    const auto tap = [](WORD key) {
        INPUT inputs[2] = {};
        inputs[0].type = INPUT_KEYBOARD;
        inputs[0].ki.wVk = key;
        inputs[1].type = INPUT_KEYBOARD;
        inputs[1].ki.wVk = key;
        inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
        const bool sent = SendInput(2, inputs, sizeof(INPUT)) == 2;
        std::this_thread::sleep_for(50ms);
        return sent;
    };
    bool sent = true;
    for (int i = 0; i < position; ++i) {
        sent = tap(VK_DOWN) && sent;
    }
    return tap(VK_RETURN) && sent;
}

std::string title_of(HWND window) {
    wchar_t text[256]{};
    const int n = GetWindowTextW(window, text, 256);
    return kx::core::win::from_wide(std::wstring_view(text, static_cast<std::size_t>(std::max(n, 0))));
}

class CleanerExeTest : public VelloranExeTest {};

TEST_F(CleanerExeTest, TheTrayEntryOpensTheWindowOnItsOwnThreadAndEscapeClosesOnlyIt) {
    UniqueKernelHandle p;
    const HWND host = start_resident_copy(*this, p, velloran_exe(), kCleanerConfig);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(PostMessageW(host, kTrayCallback, 1, WM_RBUTTONUP));
    ASSERT_TRUE(pick_tray_entry(kCleanerEntryPosition));
    const HWND window = wait_for_window(p.get(), L"PellworthScrubbardWnd", 20'000);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(wait_until([window] { return IsWindowVisible(window) != FALSE; }));
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetWindowThreadProcessId(host, nullptr));
    EXPECT_EQ(title_of(window), "Scrubbard · Velloran（按需模块化引擎）");
    RECT frame{};
    ASSERT_TRUE(GetWindowRect(window, &frame));
    EXPECT_EQ(frame.left, 50);
    EXPECT_EQ(frame.top, 30);
    EXPECT_EQ(frame.right - frame.left, 1180);
    EXPECT_EQ(frame.bottom - frame.top, 740);

    // The program paints it: the first item (a checked Safe one) has a green check box, at the
    // list top 98 or, while a scan runs, 120 (96 dpi, scale 1: logical units are pixels).
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(window, &origin));
    const RECT client{.left = origin.x, .top = origin.y, .right = origin.x + 1100, .bottom = origin.y + 700};
    const auto check_box_green = [](const Capture& shot) {
        return shot.rgb(34, 130) == kGreen || shot.rgb(34, 152) == kGreen;
    };
    const Capture shot = capture_screen_when(client, check_box_green);
    EXPECT_TRUE(check_box_green(shot)) << std::hex << shot.rgb(34, 130) << " " << shot.rgb(34, 152);
    const char* out = std::getenv("KX_CLEANER_EXE_SHOT");
    EXPECT_TRUE(save_png(shot, out != nullptr && *out != '\0' ? fs::path(out) : dir_ / "cleaner-exe.png").empty());

    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(wait_until([window] { return !IsWindow(window); }));
    EXPECT_EQ(WaitForSingleObject(p.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
