#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/native/desktop_win.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"

#include <windows.h>

namespace kx::core::native {
namespace {

using std::chrono::steady_clock;

std::filesystem::path helper_exe() {
    return current_exe_path().parent_path() / L"kx_native_helper.exe";
}

std::wstring unique_name(const wchar_t* tag) {
    static std::atomic<int> counter{0};
    return L"kx-native-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L"-" + tag;
}

// A helper process that signals READY once its windows exist and ends when QUIT is set.
class HelperProcess {
public:
    HelperProcess(const std::wstring& mode_args)
        : ready_name_(unique_name(L"ready")), quit_name_(unique_name(L"quit")) {
        ready_.reset(CreateEventW(nullptr, TRUE, FALSE, ready_name_.c_str()));
        quit_.reset(CreateEventW(nullptr, TRUE, FALSE, quit_name_.c_str()));
        std::wstring command =
            L"\"" + helper_exe().wstring() + L"\" " + mode_args + L" " + ready_name_ + L" " + quit_name_;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            error_ = win::last_error_text("CreateProcessW");
            return;
        }
        process_.reset(pi.hProcess);
        CloseHandle(pi.hThread);
        pid_ = pi.dwProcessId;
        HANDLE waits[2] = {ready_.get(), process_.get()};
        if (WaitForMultipleObjects(2, waits, FALSE, 10000) != WAIT_OBJECT_0) {
            error_ = "helper did not get ready";
        }
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { stop(); }

    void stop() {
        if (!process_) {
            return;
        }
        SetEvent(quit_.get());
        if (WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.get(), 9);
            WaitForSingleObject(process_.get(), 5000);
        }
        process_.reset();
    }

    [[nodiscard]] bool ok() const { return error_.empty(); }
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] DWORD pid() const { return pid_; }

private:
    std::wstring ready_name_;
    std::wstring quit_name_;
    win::UniqueKernelHandle ready_;
    win::UniqueKernelHandle quit_;
    win::UniqueKernelHandle process_;
    DWORD pid_ = 0;
    std::string error_;
};

// The top-level window of class `cls` that belongs to `pid` and holds a view, or null.
HWND helper_host(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == s->pid && FindWindowExW(w, nullptr, L"SHELLDLL_DefView", nullptr) != nullptr) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool has_visible_style(HWND w) {
    return (GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE) != 0;
}

std::atomic<int> g_position_changes{0};

LRESULT CALLBACK counting_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (msg == WM_WINDOWPOSCHANGING) {
        ++g_position_changes;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A window of this process, destroyed with the owner.
class TestWindow {
public:
    explicit TestWindow(DWORD ex_style = 0, RECT r = {100, 100, 300, 300}, DWORD style = WS_POPUP) {
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = counting_proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"KxNativeTestWindow";
            return RegisterClassW(&wc) != 0;
        }();
        (void)registered;
        hwnd_ =
            CreateWindowExW(ex_style, L"KxNativeTestWindow", L"测试窗口 test", style, r.left, r.top, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    ~TestWindow() {
        if (hwnd_ != nullptr) {
            DestroyWindow(hwnd_);
        }
    }
    [[nodiscard]] HWND get() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
};

void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class DesktopWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_desktop_clock_for_testing([this] { return now_; });
        clear_desktop_window_cache();
        advance(std::chrono::hours(1));  // past any earlier lookup's retry window
    }
    void TearDown() override {
        clear_desktop_window_cache();
        set_desktop_clock_for_testing({});
    }
    void advance(steady_clock::duration d) { now_ += d; }

    steady_clock::time_point now_ = steady_clock::now();
};

TEST_F(DesktopWindowsTest, WithoutShellWindowsEverythingReportsNone) {
    EXPECT_EQ(find_desktop_windows(), nullptr);
    EXPECT_EQ(find_desktop_windows(), nullptr);  // no host last time: looks again, still none
    EXPECT_FALSE(set_desktop_icons_visible(false));
    ensure_desktop_view_visible();
    TestWindow window;
    EXPECT_FALSE(place_above_desktop(window.get()));
    EXPECT_EQ(release_desktop_capture(), "(无)");
}

TEST_F(DesktopWindowsTest, FindsTheViewHostInBothLayouts) {
    for (const wchar_t* layout : {L"progman", L"workerw"}) {
        SCOPED_TRACE(win::from_wide(layout));
        clear_desktop_window_cache();
        HelperProcess helper(std::wstring(L"desktop ") + layout);
        ASSERT_TRUE(helper.ok()) << helper.error();
        const HWND expected = helper_host(helper.pid());
        ASSERT_NE(expected, nullptr);
        const HWND host = find_desktop_windows();
        EXPECT_EQ(host, expected);
        EXPECT_EQ(window_class_name(host), layout == std::wstring(L"progman") ? "Progman" : "WorkerW");
        EXPECT_EQ(find_desktop_windows(), host);
    }
}

TEST_F(DesktopWindowsTest, HidingIconsHidesOnlyTheListAndShowingRevealsAHiddenView) {
    HelperProcess helper(L"desktop workerw");
    ASSERT_TRUE(helper.ok()) << helper.error();
    const HWND host = helper_host(helper.pid());
    ASSERT_NE(host, nullptr);
    const HWND defview = FindWindowExW(host, nullptr, L"SHELLDLL_DefView", nullptr);
    const HWND listview = FindWindowExW(defview, nullptr, L"SysListView32", nullptr);
    ASSERT_NE(listview, nullptr);

    EXPECT_TRUE(set_desktop_icons_visible(false));
    EXPECT_FALSE(has_visible_style(listview));
    EXPECT_TRUE(has_visible_style(defview));

    ShowWindow(defview, SW_HIDE);  // hidden by someone else
    EXPECT_TRUE(set_desktop_icons_visible(true));
    EXPECT_TRUE(has_visible_style(listview));
    EXPECT_TRUE(has_visible_style(defview));
}

TEST_F(DesktopWindowsTest, LostHostIsLookedForAgainOnlyAfterThreeSeconds) {
    auto first = std::make_unique<HelperProcess>(L"desktop progman");
    ASSERT_TRUE(first->ok()) << first->error();
    const HWND old_host = find_desktop_windows();
    ASSERT_NE(old_host, nullptr);
    first->stop();
    ASSERT_FALSE(IsWindow(old_host));

    HelperProcess second(L"desktop progman");
    ASSERT_TRUE(second.ok()) << second.error();
    const HWND new_host = helper_host(second.pid());
    ASSERT_NE(new_host, nullptr);

    advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(find_desktop_windows(), nullptr);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(find_desktop_windows(), new_host);
}

TEST_F(DesktopWindowsTest, ClearedCacheLooksUpAtOnce) {
    auto first = std::make_unique<HelperProcess>(L"desktop progman");
    ASSERT_TRUE(first->ok()) << first->error();
    ASSERT_NE(find_desktop_windows(), nullptr);
    first->stop();
    HelperProcess second(L"desktop workerw");
    ASSERT_TRUE(second.ok()) << second.error();
    clear_desktop_window_cache();
    EXPECT_EQ(find_desktop_windows(), helper_host(second.pid()));
}

TEST_F(DesktopWindowsTest, PlaceAboveDesktopPutsTheWindowRightAboveTheHostOnce) {
    HelperProcess helper(L"desktop progman");
    ASSERT_TRUE(helper.ok()) << helper.error();
    const HWND host = helper_host(helper.pid());
    TestWindow window;
    ShowWindow(window.get(), SW_SHOWNOACTIVATE);
    TestWindow other;  // created later, so above the first one
    ShowWindow(other.get(), SW_SHOWNOACTIVATE);
    pump_messages();

    ASSERT_TRUE(place_above_desktop(window.get()));
    EXPECT_EQ(GetWindow(host, GW_HWNDPREV), window.get());

    pump_messages();
    g_position_changes = 0;
    EXPECT_TRUE(place_above_desktop(window.get()));
    pump_messages();
    EXPECT_EQ(g_position_changes.load(), 0) << "a window already in place must not be moved";
    EXPECT_EQ(GetWindow(host, GW_HWNDPREV), window.get());
    EXPECT_FALSE(place_above_desktop(nullptr));
}

TEST_F(DesktopWindowsTest, ReleaseCaptureReportsNoneWhenTheDesktopHoldsNoCapture) {
    HelperProcess helper(L"desktop progman");
    ASSERT_TRUE(helper.ok()) << helper.error();
    EXPECT_EQ(release_desktop_capture(), "(无)");
}

TEST(WindowClassTest, ClassNameOfAWindowAndOfNone) {
    TestWindow window;
    EXPECT_EQ(window_class_name(window.get()), "KxNativeTestWindow");
    EXPECT_EQ(window_class_name(nullptr), "");
}

// Waits until the helper's window is the foreground window.
HWND wait_for_foreground_of(DWORD pid) {
    for (int i = 0; i < 100; ++i) {
        HWND fg = GetForegroundWindow();
        DWORD owner = 0;
        GetWindowThreadProcessId(fg, &owner);
        if (fg != nullptr && owner == pid) {
            return fg;
        }
        Sleep(30);
    }
    return nullptr;
}

TEST(FullscreenWinTest, AnotherProcessCoveringTheMonitorCounts) {
    struct Case {
        const wchar_t* inset;
        bool expected;
    };
    const Case cases[] = {{L"0", true}, {L"1", true}, {L"3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(win::from_wide(c.inset));
        HelperProcess helper(std::wstring(L"fullscreen ") + c.inset);
        ASSERT_TRUE(helper.ok()) << helper.error();
        ASSERT_NE(wait_for_foreground_of(helper.pid()), nullptr) << "helper popup never came to the front";
        EXPECT_EQ(is_foreground_fullscreen(), c.expected);
    }
}

TEST(FullscreenWinTest, OwnWindowNeverCounts) {
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    TestWindow window(0, screen);
    ASSERT_TRUE(bring_to_foreground(window.get()));
    EXPECT_EQ(GetForegroundWindow(), window.get());
    EXPECT_FALSE(is_foreground_fullscreen());
}

TEST(FullscreenWinTest, ReplacedTestIsUsedAndRestored) {
    set_fullscreen_test_for_testing([] { return true; });
    EXPECT_TRUE(is_foreground_fullscreen());
    set_fullscreen_test_for_testing({});
    TestWindow window;
    ASSERT_TRUE(bring_to_foreground(window.get()));
    EXPECT_FALSE(is_foreground_fullscreen());
}

class ForegroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_alt_tap_for_testing([this] { ++alt_taps_; });
    }
    void TearDown() override { set_alt_tap_for_testing({}); }
    int alt_taps_ = 0;
};

TEST_F(ForegroundTest, MinimisedWindowIsRestoredAndBroughtForward) {
    TestWindow window(0, {100, 100, 300, 300}, WS_OVERLAPPEDWINDOW);
    ShowWindow(window.get(), SW_SHOWMINNOACTIVE);
    pump_messages();
    ASSERT_TRUE(IsIconic(window.get()));
    EXPECT_TRUE(bring_to_foreground(window.get()));
    EXPECT_FALSE(IsIconic(window.get()));
    EXPECT_EQ(GetForegroundWindow(), window.get());
    EXPECT_EQ(alt_taps_, 0);
}

TEST_F(ForegroundTest, DisabledWindowIsNeverForcedAndKeepsItsTopmostState) {
    struct Case {
        const char* name;
        DWORD ex_style;
        bool topmost_after;
    };
    const Case cases[] = {{"plain window", 0, false}, {"topmost window", WS_EX_TOPMOST, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alt_taps_ = 0;
        TestWindow window(c.ex_style);
        ShowWindow(window.get(), SW_SHOWNOACTIVATE);
        EnableWindow(window.get(), FALSE);
        EXPECT_FALSE(force_foreground(window.get()));
        EXPECT_FALSE(bring_to_foreground(window.get()));
        EXPECT_EQ(alt_taps_, 1);
        EXPECT_EQ((GetWindowLongPtrW(window.get(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, c.topmost_after);
    }
    EXPECT_FALSE(bring_to_foreground(nullptr));
}

TEST(ScreenWinTest, QueriesMatchTheSystemAndTheKeyIsBuiltFromThem) {
    const ScreenSize size = primary_screen_size();
    EXPECT_GE(size.width, 800);
    EXPECT_GE(size.height, 600);
    const ScreenLayout layout = current_screen_layout();
    ASSERT_FALSE(layout.monitors.empty());
    EXPECT_EQ(screen_layout_key(), build_screen_layout_key(layout));
    const std::string key = screen_layout_key();
    const std::string head = std::to_string(size.width) + "x" + std::to_string(size.height) + "|";
    EXPECT_EQ(key.rfind(head, 0), 0u) << key;
    EXPECT_NE(key.find("|dpi="), std::string::npos) << key;
    const ScreenRect work = work_area();
    EXPECT_LT(work.left, work.right);
    const ScreenBounds bounds = virtual_screen_bounds();
    EXPECT_GE(bounds.width, 800);
}

TEST(WindowQueryTest, TitleDescriptionAndProcessName) {
    TestWindow window;
    EXPECT_EQ(window_title(window.get()), "测试窗口 test");
    EXPECT_EQ(window_title(nullptr), "");
    const std::string text = describe_window(window.get());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(0x[0-9A-F]+ \[KxNativeTestWindow\] ".*" \(PID \d+\))"))) << text;
    EXPECT_NE(text.find("(PID " + std::to_string(GetCurrentProcessId()) + ")"), std::string::npos);
    EXPECT_EQ(describe_window(nullptr), "（无窗口）");
    EXPECT_TRUE(window_process_matches(window.get(), "kx_core_tests"));
    EXPECT_FALSE(window_process_matches(window.get(), "quicklook"));
    EXPECT_FALSE(window_process_matches(nullptr, ""));
}

TEST(WindowQueryTest, PostMessageReachesTheQueueOrNamesTheFailure) {
    TestWindow window;
    ASSERT_TRUE(post_message(window.get(), WM_APP + 7).has_value());
    MSG msg{};
    EXPECT_TRUE(PeekMessageW(&msg, window.get(), WM_APP + 7, WM_APP + 7, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    const auto failed = post_message(reinterpret_cast<HWND>(0x7FFF0), WM_APP);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("PostMessageW"), std::string::npos) << failed.error();
}

TEST(ProcessImageTest, NamesThisExecutableAndNothingForIdZero) {
    const auto self = process_image_path(GetCurrentProcessId());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->filename(), current_exe_path().filename());
    EXPECT_FALSE(process_image_path(0).has_value());
}

TEST(InputStateTest, IdleTimeAndCursorAreReadable) {
    EXPECT_LT(idle_time_ms(), 0x80000000u);
    const POINT p = cursor_pos();
    EXPECT_GE(p.x, 0);
    EXPECT_GE(p.y, 0);
}

}  // namespace
}  // namespace kx::core::native
