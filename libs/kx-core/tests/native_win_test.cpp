#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/native/child_process.h"
#include "kx/core/native/desktop_win.h"
#include "kx/core/native/elevation.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/native/icons_win.h"
#include "kx/core/native/input_win.h"
#include "kx/core/native/shell_win.h"
#include "kx/core/paths.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"
#include "kx/testing/full_match.h"
#include "kx/testing/temp_dir.h"
#include "native_helper_process_win.h"

#include <windows.h>

#include <objbase.h>

namespace kx::core::native {
namespace {

using std::chrono::steady_clock;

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

TEST_F(DesktopWindowsTest, ReleaseCaptureFreesTheIconListsCapture) {
    HelperProcess helper(L"desktop progman-capture");
    ASSERT_TRUE(helper.ok()) << helper.error();
    const HWND host = helper_host(helper.pid());
    ASSERT_NE(host, nullptr);
    const DWORD thread = GetWindowThreadProcessId(host, nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetGUIThreadInfo(thread, &info));
    ASSERT_NE(info.hwndCapture, nullptr);
    EXPECT_EQ(window_class_name(info.hwndCapture), "SysListView32");
    EXPECT_EQ(release_desktop_capture(), "(无)");
    ASSERT_TRUE(GetGUIThreadInfo(thread, &info));
    EXPECT_EQ(info.hwndCapture, nullptr);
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
    // Counts the Alt taps sent through the one key seam; nothing reaches the desktop.
    void SetUp() override {
        set_key_sender_for_testing([this](std::span<const hotkeys::KeyInput> keys) {
            const std::vector<hotkeys::KeyInput> tap = {{.vk = VK_MENU, .key_up = false},
                                                        {.vk = VK_MENU, .key_up = true}};
            if (std::equal(keys.begin(), keys.end(), tap.begin(), tap.end())) {
                ++alt_taps_;
            }
            return static_cast<std::uint32_t>(keys.size());
        });
    }
    void TearDown() override { set_key_sender_for_testing({}); }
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
    EXPECT_TRUE(kx::testing::full_match(text, R"(0x[0-9A-F]+ \[KxNativeTestWindow\] ".*" \(PID \d+\))")) << text;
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

TEST(ElevationWinTest, CurrentExePathNamesTheTestExe) {
    EXPECT_EQ(current_exe_path().filename(), std::filesystem::path(L"kx_core_tests.exe"));
    // Every Wine process runs with a full administrator token.
    EXPECT_TRUE(is_elevated());
}

TEST(ElevationWinTest, WaitsForTheElevatedCopysExitCode) {
    const std::vector<std::string> arguments{"exit", "7"};
    const auto code = run_elevated_and_wait(shell_launcher(), helper_exe(), arguments, 20000);
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 7u);
    EXPECT_TRUE(run_as_admin(shell_launcher(), helper_exe(), std::vector<std::string>{"exit", "0"}).has_value());
}

TEST(ElevationWinTest, ArgumentsArriveIntact) {
    struct Case {
        std::string a;
        std::string b;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"C:\\dir with blank\\", "C:\\dir with blank\\", 0},
        {"say \"hi\" \\\"x\\", "say \"hi\" \\\"x\\", 0},
        {"中文 路径", "中文 路径", 0},
        {"", "", 0},
        {"x", "y", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        const std::vector<std::string> arguments{"same", c.a, c.b};
        const auto code = run_elevated_and_wait(shell_launcher(), helper_exe(), arguments, 20000);
        ASSERT_TRUE(code.has_value()) << code.error();
        EXPECT_EQ(*code, c.expected);
    }
}

TEST(ElevationWinTest, TimeOutGivesStillActiveAndLeavesTheCopyRunning) {
    const std::wstring alive = unique_name(L"alive");
    const std::wstring quit_name = unique_name(L"hold-quit");
    win::UniqueKernelHandle quit(CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str()));
    const std::vector<std::string> arguments{"hold", win::from_wide(alive), win::from_wide(quit_name)};
    const auto code = run_elevated_and_wait(shell_launcher(), helper_exe(), arguments, 1000);
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, kStillActive);
    win::UniqueKernelHandle held(OpenMutexW(SYNCHRONIZE, FALSE, alive.c_str()));
    EXPECT_TRUE(held.valid()) << "the elevated copy should still be running";
    SetEvent(quit.get());
}

class RecordingLauncher final : public ShellLauncher {
public:
    std::expected<std::unique_ptr<LaunchedProcess>, std::uint32_t> launch(const ShellLaunch& request) override {
        requests.push_back(request);
        return std::unique_ptr<LaunchedProcess>();
    }
    std::vector<ShellLaunch> requests;
};

TEST(ShellWinTest, PropertiesAskTheShellForTheItemsVerb) {
    RecordingLauncher launcher;
    ShellLauncher* previous = set_shell_launcher_for_testing(&launcher);
    TestWindow owner;
    const std::filesystem::path path = L"C:\\users\\a b\\x.txt";
    EXPECT_TRUE(show_properties_dialog(owner.get(), path));
    set_shell_launcher_for_testing(previous);
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].verb, "properties");
    EXPECT_TRUE(launcher.requests[0].invoke_id_list);
    EXPECT_EQ(launcher.requests[0].owner_window, owner.get());
    EXPECT_EQ(launcher.requests[0].file, path);
}

// Explorer is started from the Windows folder, never found along the search path.
TEST(ShellWinTest, ExplorerIsTheOneInTheWindowsFolder) {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = GetWindowsDirectoryW(folder, MAX_PATH + 1);
    ASSERT_GT(n, 0u);
    const std::filesystem::path explorer = explorer_exe_path();
    EXPECT_EQ(explorer, std::filesystem::path(std::wstring(folder, n)) / L"explorer.exe");
    EXPECT_TRUE(explorer.is_absolute());
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_regular_file(explorer, ec)) << explorer.string();
}

// A missing path is left out: the shell then shows its error box and waits for the user.
TEST(ShellWinTest, RecycleBinTakesATemporaryFile) {
    kx::testing::TempDir dir("recycle");
    const std::filesystem::path file = dir / "废纸 1.txt";
    kx::testing::write_text(file, "bye");
    const std::vector<std::filesystem::path> paths{file};
    EXPECT_TRUE(delete_to_recycle_bin(paths));
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(file, ec));
}

TEST(ShellWinTest, NoQuickLookIsRunning) {
    EXPECT_FALSE(find_quicklook_exe().has_value());
}

// Keys typed into the open menu by a timer of this thread (the menu's modal loop runs it).
std::vector<WPARAM> g_menu_keys;

void CALLBACK drive_menu(HWND, UINT, UINT_PTR timer, DWORD) noexcept {
    KillTimer(nullptr, timer);
    HWND host = FindWindowW(L"QuorrelShellMenuHost", nullptr);
    if (g_menu_keys.empty() || host == nullptr) {
        EndMenu();
        return;
    }
    for (const WPARAM key : g_menu_keys) {
        PostMessageW(host, WM_KEYDOWN, key, 0);
        PostMessageW(host, WM_KEYUP, key, 0);
    }
}

TEST(ShellWinTest, ContextMenuDismissedGivesZeroAndACustomEntryComesBack) {
    kx::testing::TempDir dir("menu");
    const std::filesystem::path file = dir / "menu item.txt";
    kx::testing::write_text(file, "x");
    const std::vector<std::filesystem::path> paths{file};
    std::vector<ShellMenuItem> items(2);
    items[0].text = "用 Velloran 打开";
    items[0].id = 0x4001;
    items[1].text = "更多";
    items[1].children.resize(1);
    items[1].children[0].text = "子项";
    items[1].children[0].id = 0x4002;

    g_menu_keys.clear();
    SetTimer(nullptr, 0, 700, drive_menu);
    const ShellMenuResult dismissed = show_shell_context_menu(paths, 200, 200, items);
    ASSERT_TRUE(dismissed.has_value()) << dismissed.error();
    EXPECT_EQ(dismissed->id, 0u);
    EXPECT_FALSE(dismissed->custom);
    EXPECT_EQ(FindWindowW(L"QuorrelShellMenuHost", nullptr), nullptr) << "host window left behind";

    // The last entry is the submenu; the one above it is ours.
    g_menu_keys = {VK_END, VK_UP, VK_RETURN};
    SetTimer(nullptr, 0, 700, drive_menu);
    const ShellMenuResult chosen = show_shell_context_menu(paths, 200, 200, items);
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    EXPECT_EQ(chosen->id, 0x4001u);
    EXPECT_TRUE(chosen->custom);
}

TEST(ShellWinTest, ContextMenuOfNothingAndOfMissingPaths) {
    const ShellMenuResult none = show_shell_context_menu({}, 0, 0, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->id, 0u);
    kx::testing::TempDir dir("menu-missing");
    const std::vector<std::filesystem::path> missing{dir / "gone.txt"};
    const ShellMenuResult result = show_shell_context_menu(missing, 0, 0, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "无法绑定 Shell 目录");
}

TEST(IconsWinTest, GenericFolderIconOfAMissingFolder) {
    kx::testing::TempDir dir("icons");
    const auto icon = extract_file_icon(dir / "no such folder", ItemKind::Folder, IconLookup::Generic);
    ASSERT_TRUE(icon.has_value());
    EXPECT_GE(icon->width, 16u);
    EXPECT_GE(icon->height, 16u);
    EXPECT_EQ(icon->pixels.size(), size_t{icon->width} * icon->height * 4);
    bool drawn = false;
    for (size_t i = 3; i < icon->pixels.size(); i += 4) {
        drawn = drawn || icon->pixels[i] != 0;
    }
    EXPECT_TRUE(drawn) << "icon pixels are all transparent";
    EXPECT_FALSE(extract_file_icon(dir / "no such folder", ItemKind::Folder, IconLookup::Real).has_value());
}

TEST(IconsWinTest, BitmapPixelsComeOutTopDownAndPremultiplied) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 2;  // bottom-up: the first row in memory is the bottom one
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    const std::uint8_t bottom_up[16] = {1, 2, 3, 255, 4, 5, 6, 255, 200, 100, 50, 128, 0, 0, 0, 0};
    std::memcpy(bits, bottom_up, sizeof bottom_up);
    const auto pixels = bitmap_to_bgra(bitmap);
    DeleteObject(bitmap);
    ASSERT_TRUE(pixels.has_value());
    EXPECT_EQ(pixels->width, 2u);
    EXPECT_EQ(pixels->height, 2u);
    EXPECT_EQ(pixels->pixels, (std::vector<std::uint8_t>{100, 50, 25, 128, 0, 0, 0, 0, 1, 2, 3, 255, 4, 5, 6, 255}));
    EXPECT_FALSE(bitmap_to_bgra(nullptr).has_value());
}

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

std::string this_thread_name() {
    auto get = reinterpret_cast<GetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR name = nullptr;
    if (get == nullptr || FAILED(get(GetCurrentThread(), &name)) || name == nullptr) {
        return {};
    }
    std::string text = win::from_wide(name);
    LocalFree(name);
    return text;
}

TEST(IconsWinTest, JobsRunOnTheTwoNamedApartmentThreads) {
    struct Seen {
        std::string name;
        APTTYPE apartment = APTTYPE_CURRENT;
        DWORD thread = 0;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    std::atomic<int> running{0};
    std::promise<void> done[2];
    for (std::promise<void>& finished : done) {
        ASSERT_TRUE(icon_pool().send([&] {
            Seen s;
            s.name = this_thread_name();
            APTTYPEQUALIFIER qualifier{};
            if (FAILED(CoGetApartmentType(&s.apartment, &qualifier))) {
                s.apartment = APTTYPE_CURRENT;
            }
            s.thread = GetCurrentThreadId();
            ++running;
            // Both jobs are in flight at once only when two threads serve the queue.
            for (int i = 0; i < 500 && running.load() < 2; ++i) {
                Sleep(10);
            }
            {
                std::lock_guard lock(mutex);
                seen.push_back(s);
            }
            finished.set_value();
        }));
    }
    for (std::promise<void>& finished : done) {
        ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].thread, seen[1].thread);
    std::vector<std::string> names{seen[0].name, seen[1].name};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"IconShellSta0", "IconShellSta1"}));
    // Single-threaded either way; the first such apartment of the process counts as the main one.
    for (const auto& job : seen) {
        EXPECT_TRUE(job.apartment == APTTYPE_STA || job.apartment == APTTYPE_MAINSTA) << job.apartment;
    }
    EXPECT_EQ(&icon_pool(), &icon_pool());
}

TEST(ChildProcessWinTest, RunsAToolWithOrWithoutATimeLimit) {
    const std::string helper = path_to_utf8(helper_exe());
    const std::vector<std::string> exit_seven = {"exit", "7"};
    const ToolResult unbounded = run_tool(helper, exit_seven, std::nullopt);
    ASSERT_TRUE(unbounded) << unbounded.error().text;
    EXPECT_EQ(unbounded->exit_code, 7u);
    const ToolResult bounded = run_tool(helper, exit_seven, 20'000);
    ASSERT_TRUE(bounded) << bounded.error().text;
    EXPECT_EQ(bounded->exit_code, 7u);

    // It waits for an event that never comes: ended at the time limit.
    const std::wstring never = unique_name(L"never");
    const win::UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, never.c_str()));
    const std::vector<std::string> hold = {"hold", win::from_wide(unique_name(L"alive")), win::from_wide(never)};
    const ToolResult timed_out = run_tool(helper, hold, 300);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().reason, ToolFailure::Reason::TimedOut);
}

// Fault: a tool inherited every inheritable handle the program held at that moment (another
// thread's pipe, a file), not only its own pipe.
TEST(ChildProcessWinTest, AToolInheritsOnlyItsOwnPipeHandles) {
    SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                    .bInheritHandle = TRUE};
    const win::UniqueKernelHandle event(CreateEventW(&inheritable, TRUE, TRUE, nullptr));
    ASSERT_TRUE(event.valid());
    char value[32] = {};
    std::snprintf(value, sizeof value, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(event.get())));
    const ToolResult run = run_tool(path_to_utf8(helper_exe()), std::vector<std::string>{"inherited", value}, 20'000);
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_TRUE(run->output.starts_with("not inherited")) << run->output;  // the pipe still carries it
    EXPECT_EQ(run->exit_code, 0u);
}

TEST(ChildProcessWinTest, AProgramThatDoesNotStartGivesTheSystemsReason) {
    const kx::testing::TempDir dir("kx-tool");
    const ToolResult missing = run_tool(path_to_utf8(dir / "no-such-tool.exe"), {}, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().reason, ToolFailure::Reason::NotStarted);
    EXPECT_EQ(missing.error().text, win::system_error_message(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(missing.error().text.starts_with("error "));
}

}  // namespace
}  // namespace kx::core::native
