// The settings window of a running Velloran.exe: opened by `--settings`, clicked with real
// (SendInput) mouse input, closed by Esc, its close glyph or the program's end.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/config/store.h"
#include "kx/core/win/wide.h"

namespace {

using namespace kx::exe_testing;
using namespace std::chrono_literals;

// Chinese UI at scale 1 (pixels are logical units at 96 DPI), no welcome box, no index scan.
constexpr std::string_view kSettingsConfig =
    R"({"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN",)"
    R"("first_run_guide_shown":true},"appearance":{"font_scale":1.0},"search":{"enabled":false}})";

// The window's client size once it has stayed the same for a second and a half (it fits itself
// after its first paint).
SIZE settled_client_size(HWND window) {
    RECT last{};
    GetClientRect(window, &last);
    int same = 0;
    for (int i = 0; i < 60 && same < 5; ++i) {
        std::this_thread::sleep_for(300ms);
        RECT now{};
        GetClientRect(window, &now);
        same = now.right == last.right && now.bottom == last.bottom ? same + 1 : 0;
        last = now;
    }
    return {last.right, last.bottom};
}

// The class of a window, or "(none)".
std::string class_of(HWND window) {
    wchar_t name[128] = {};
    if (window == nullptr || GetClassNameW(window, name, 128) <= 0) {
        return "(none)";
    }
    return kx::core::win::from_wide(name);
}

// A left click at the client point, as real input. Without desktop windows (Wine) the overlay
// cannot sink to the desktop and may lie above the window, so the window is made topmost (and
// stays so) and must be the one under the point before the click is sent: the result never
// depends on the overlay's place in the z-order. Empty when the click was sent; otherwise which
// window stood in the way.
std::string click_at(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    HWND at_point = nullptr;
    for (int i = 0; i < 50; ++i) {
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(window);
        at_point = GetAncestor(WindowFromPoint(p), GA_ROOT);
        if (at_point == window) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    if (at_point != window) {
        return "under the point: " + class_of(at_point) + ", foreground: " + class_of(GetForegroundWindow());
    }
    SetCursorPos(p.x, p.y);
    INPUT inputs[2] = {};
    inputs[0].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    return SendInput(2, inputs, sizeof(INPUT)) == 2 ? "" : "SendInput failed";
}

class SettingsExeTest : public VelloranExeTest {
protected:
    HWND open_settings(UniqueKernelHandle& process) {
        kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
        process = start(velloran_exe(), L"--settings", kMulti);
        return process.valid() ? wait_for_window(process.get(), L"QuorrelSettingsWnd", 20'000) : nullptr;
    }
    std::size_t history_copies() const { return kx::config::list_config_history(data_ / "config.cobalt.json").size(); }
    std::string log() const { return kx::core::read_file(dir_ / "diag.log").value_or(""); }
    // The configuration's write time moved on (read without opening the file).
    bool config_written_since(std::filesystem::file_time_type before) const {
        std::error_code error;
        const auto now = std::filesystem::last_write_time(data_ / "config.cobalt.json", error);
        return !error && now != before;
    }
};

TEST_F(SettingsExeTest, OpensAsAToolPopupAndEscapeClosesOnlyTheWindow) {
    UniqueKernelHandle p;
    const HWND window = open_settings(p);
    ASSERT_NE(window, nullptr);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    EXPECT_NE(style & WS_POPUP, 0u);
    EXPECT_NE(ex_style & WS_EX_TOOLWINDOW, 0u);
    EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(wait_until([window] { return !IsWindow(window); }));
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(WaitForSingleObject(p.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

TEST_F(SettingsExeTest, SaveRewritesTheFileWithOneHistoryCopyAndTheCloseAppliesIt) {
    UniqueKernelHandle p;
    const HWND window = open_settings(p);
    ASSERT_NE(window, nullptr);
    const SIZE client = settled_client_size(window);
    const auto written_before = std::filesystem::last_write_time(data_ / "config.cobalt.json");
    ASSERT_EQ(history_copies(), 0u);

    // The save button at (u - 190, v - 42, 82, 32).
    ASSERT_EQ(click_at(window, client.cx - 190 + 41, client.cy - 42 + 16), "");
    // The history copy comes first, the rewrite after it.
    EXPECT_TRUE(wait_until([this] { return history_copies() == 1; }));
    EXPECT_TRUE(wait_until([&] { return config_written_since(written_before); })) << log();
    EXPECT_TRUE(IsWindow(window));

    // The close glyph at (u - 42, 6, 30, 28): the controller takes the saved copy over.
    ASSERT_EQ(click_at(window, client.cx - 42 + 15, 20), "");
    EXPECT_TRUE(wait_until([window] { return !IsWindow(window); }));
    EXPECT_TRUE(wait_until([this] { return log().find("设置窗口关闭: 已应用保存的配置") != std::string::npos; }));
    EXPECT_EQ(history_copies(), 1u);

    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// Keys as real input: `down` in order, then released in reverse order.
void send_keys(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    for (const WORD vk : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        inputs.push_back(in);
    }
    for (auto it = keys.end(); it != keys.begin();) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = *--it;
        in.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST_F(SettingsExeTest, AHotkeyRecordedOnTheHotkeysPageIsSaved) {
    kx::testing::write_text(data_ / "config.cobalt.json", kSettingsConfig);
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 快捷键", kMulti);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    const SIZE client = settled_client_size(window);
    // The field of the first hotkey box: (18 + 140, 86 + 26, w - 226, 26).
    ASSERT_EQ(click_at(window, 18 + 140 + 20, 86 + 26 + 13), "");
    std::this_thread::sleep_for(300ms);
    send_keys({VK_CONTROL, VK_MENU, VK_SPACE});
    std::this_thread::sleep_for(300ms);
    const auto written_before = std::filesystem::last_write_time(data_ / "config.cobalt.json");
    ASSERT_EQ(click_at(window, client.cx - 190 + 41, client.cy - 42 + 16), "");
    // Read once the save has replaced the file: a read while it replaces the file would make the
    // replace fail.
    ASSERT_TRUE(wait_until([&] { return history_copies() == 1 && config_written_since(written_before); })) << log();
    EXPECT_NE(kx::core::read_file(data_ / "config.cobalt.json").value_or("").find("\"toggle\": \"Ctrl+Alt+Space\""),
              std::string::npos);
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

// The window's own loop took the program's quit message and the program ran on.
TEST_F(SettingsExeTest, ClosingTheProgramWithTheWindowOpenEndsIt) {
    UniqueKernelHandle p;
    const HWND window = open_settings(p);
    ASSERT_NE(window, nullptr);
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
