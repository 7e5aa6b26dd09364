// The low-level hooks and the hotkey probes in the Wine desktop of the test run, fed with
// SendInput. Hook time-outs are not reproduced by Wine, so the tests check which threads run the
// hooks and that a hook keeps working while the test's own thread does not pump messages.
#include "kx/core/native/hooks_win.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/hotkeys.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/native/hotkey_probe_win.h"
#include "kx/core/native/input_win.h"
#include "kx/core/scope_exit.h"
#include "native_helper_process_win.h"

#include <windows.h>

namespace kx::core::native {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr UINT kVkH = 'H';
constexpr UINT kMsgFullscreenShot = WM_APP + 0x134;

void send_raw_keys(std::initializer_list<std::pair<WORD, bool>> keys) {
    std::vector<INPUT> inputs;
    for (const auto& [vk, up] : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(in);
    }
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

void tap_ctrl() {
    send_raw_keys({{VK_LCONTROL, false}, {VK_LCONTROL, true}});
}

// A right click wherever the cursor is.
void send_right_click() {
    INPUT click[2] = {};
    click[0].type = INPUT_MOUSE;
    click[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
    click[1].type = INPUT_MOUSE;
    click[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
    ASSERT_EQ(SendInput(2, click, sizeof(INPUT)), 2u);
}

void pump_for(milliseconds span) {
    const auto end = steady_clock::now() + span;
    while (steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

template <typename Pred>
bool wait_until(Pred done, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    while (!done()) {
        if (steady_clock::now() >= end) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

class Counter {
public:
    void hit() {
        std::lock_guard lock(mutex_);
        ++count_;
        threads_.push_back(GetCurrentThreadId());
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::vector<DWORD> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    int count_ = 0;
    std::vector<DWORD> threads_;
};

// A thread whose hook could not be set used to stay, so every later start reported success.
TEST(HookThreadTest, AFailedHookIsReportedEachTimeAndALaterStartRetries) {
    const auto stop = scope_exit([] { stop_hook_thread_for_testing(); });
    constexpr int kNoSuchHook = 99;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::expected<void, std::string> started = start_hook_thread_for_testing(kNoSuchHook);
        ASSERT_FALSE(started.has_value());
        EXPECT_NE(started.error().find("SetWindowsHookExW"), std::string::npos) << started.error();
    }
    EXPECT_TRUE(start_hook_thread_for_testing(WH_KEYBOARD_LL).has_value());
}

TEST(HotkeyIsFreeTest, FreeUntilAnotherProcessHoldsIt) {
    EXPECT_TRUE(hotkey_is_free(hotkeys::kModControl | hotkeys::kModAlt, kVkH));
    EXPECT_FALSE(hotkey_is_free(0, kVkH));
    EXPECT_FALSE(hotkey_is_free(hotkeys::kModControl, 0));
    {
        HelperProcess holder(L"hotkey 3 72");
        ASSERT_TRUE(holder.ok()) << holder.error();
        EXPECT_FALSE(hotkey_is_free(hotkeys::kModControl | hotkeys::kModAlt, kVkH));
        // The probe's own registration is gone again: a second look gives the same answer.
        EXPECT_FALSE(hotkey_is_free(hotkeys::kModControl | hotkeys::kModAlt, kVkH));
    }
    EXPECT_TRUE(hotkey_is_free(hotkeys::kModControl | hotkeys::kModAlt, kVkH));
}

TEST(HotkeyProbeWinTest, NamesTheProcessThatOpensAWindowOnTheHotkey) {
    HelperProcess owner(L"hotkey 3 72");
    ASSERT_TRUE(owner.ok()) << owner.error();
    const hotkeys::HotkeyProbe r = probe_hotkey_owner(hotkeys::kModControl | hotkeys::kModAlt, kVkH);
    EXPECT_EQ(r.status, hotkeys::ProbeStatus::OwnerFound) << r.message;
    EXPECT_EQ(r.owner_pid, owner.pid());
    EXPECT_EQ(r.owner_name, "kx_native_helper.exe");
    EXPECT_EQ(r.confidence, "高");
    EXPECT_EQ(r.message, "疑似被「kx_native_helper.exe」(PID " + std::to_string(owner.pid()) + ") 占用（置信度：高）");
    EXPECT_EQ(process_exe_name(owner.pid()), "kx_native_helper.exe");
}

TEST(HotkeyProbeWinTest, AsynchronousProbeReportsOnAWorkerWithoutBlockingTheCaller) {
    HelperProcess owner(L"hotkey 3 72");
    ASSERT_TRUE(owner.ok()) << owner.error();
    std::mutex mutex;
    std::optional<hotkeys::HotkeyProbe> report;
    DWORD worker = 0;
    const auto started = steady_clock::now();
    ASSERT_TRUE(probe_hotkey_owner_async(hotkeys::kModControl | hotkeys::kModAlt, kVkH, [&](hotkeys::HotkeyProbe r) {
        std::lock_guard lock(mutex);
        report = std::move(r);
        worker = GetCurrentThreadId();
    }));
    EXPECT_LT(steady_clock::now() - started, milliseconds(300));
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return report.has_value();
        },
        milliseconds(10'000)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(report->status, hotkeys::ProbeStatus::OwnerFound) << report->message;
    EXPECT_EQ(report->owner_pid, owner.pid());
    EXPECT_NE(worker, GetCurrentThreadId());
}

TEST(HotkeyProbeWinTest, SnapshotsSeeThisProcess) {
    const hotkeys::ProcessCpuSnapshot cpu = snapshot_process_cpu();
    EXPECT_TRUE(std::any_of(cpu.begin(), cpu.end(), [](const auto& p) { return p.pid == GetCurrentProcessId(); }));
    HelperProcess desk(L"desktop progman");
    ASSERT_TRUE(desk.ok()) << desk.error();
    const hotkeys::WindowSnapshot windows = snapshot_windows();
    EXPECT_TRUE(
        std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return w.pid == desk.pid() && w.visible; }));
    EXPECT_EQ(process_exe_name(0), "PID 0");
}

TEST(DoubleCtrlHookTest, TwoTapsFireTheCallbackOnceOnAThreadOfItsOwn) {
    Counter fired;
    ASSERT_TRUE(start_double_ctrl_hook([&fired] { fired.hit(); }, true).has_value());
    const auto stop = scope_exit([] { stop_double_ctrl_hook(); });
    const DWORD hook_thread = hook_threads().double_ctrl;
    ASSERT_NE(hook_thread, 0u);
    EXPECT_NE(hook_thread, GetCurrentThreadId());

    // The taps come from another thread while this one sleeps without pumping messages.
    std::thread typist([] {
        tap_ctrl();
        Sleep(200);
        tap_ctrl();
    });
    Sleep(1500);
    typist.join();
    EXPECT_EQ(fired.count(), 1);
    ASSERT_EQ(fired.threads().size(), 1u);
    EXPECT_NE(fired.threads()[0], hook_thread);
    EXPECT_NE(fired.threads()[0], GetCurrentThreadId());
    EXPECT_EQ(hook_procedure_threads_for_testing().double_ctrl, hook_thread);

    // Turned off, two taps do nothing.
    set_double_ctrl(false);
    tap_ctrl();
    Sleep(100);
    tap_ctrl();
    Sleep(400);
    EXPECT_EQ(fired.count(), 1);
}

TEST(HookThreadTest, TheThreeHookThreadsRunApartAndEndWithinASecond) {
    const HWND target = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(target, nullptr);
    const auto destroy = scope_exit([target] { DestroyWindow(target); });
    ASSERT_TRUE(install_fullscreen_hotkey_hook(target, kMsgFullscreenShot).has_value());
    ASSERT_TRUE(start_right_click_hook([](std::int32_t, std::int32_t) {}).has_value());
    ASSERT_TRUE(start_double_ctrl_hook([] {}, true).has_value());
    set_desktop_right_click(false);  // the right click below must reach nobody's desktop

    const HookThreads t = hook_threads();
    const std::vector<DWORD> ids = {t.fullscreen_key, t.right_click, t.double_ctrl};
    for (const DWORD id : ids) {
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, GetCurrentThreadId());
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1);
    }
    // Starting again keeps the running threads.
    ASSERT_TRUE(start_double_ctrl_hook([] {}, true).has_value());
    EXPECT_EQ(hook_threads().double_ctrl, t.double_ctrl);

    send_raw_keys({{VK_F13, false}, {VK_F13, true}});
    send_right_click();
    ASSERT_TRUE(wait_until(
        [&] {
            const HookThreads ran = hook_procedure_threads_for_testing();
            return ran.fullscreen_key == t.fullscreen_key && ran.right_click == t.right_click &&
                   ran.double_ctrl == t.double_ctrl;
        },
        milliseconds(2000)));

    const auto started = steady_clock::now();
    remove_fullscreen_hotkey_hook();
    stop_right_click_hook();
    stop_double_ctrl_hook();
    EXPECT_LT(steady_clock::now() - started, milliseconds(1000));
    const HookThreads after = hook_threads();
    EXPECT_EQ(after.fullscreen_key, 0u);
    EXPECT_EQ(after.right_click, 0u);
    EXPECT_EQ(after.double_ctrl, 0u);
}

TEST(FullscreenKeyHookTest, PostsOncePerBurstOnlyForTheExactKeyOverAFullScreenWindow) {
    const HWND target = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(target, nullptr);
    const auto cleanup = scope_exit([target] {
        remove_fullscreen_hotkey_hook();
        set_fullscreen_test_for_testing({});
        DestroyWindow(target);
    });
    ASSERT_TRUE(install_fullscreen_hotkey_hook(target, kMsgFullscreenShot).has_value());
    arm_fullscreen_key(true, hotkeys::kModControl | hotkeys::kModShift, VK_F9);
    const struct {
        const char* name;
        bool fullscreen;
        bool extra_alt;
        int posts;
    } cases[] = {
        {"twice within 450 ms over a full-screen window", true, false, 1},
        {"with an extra Alt", true, true, 0},
        {"without a full-screen window", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_fullscreen_test_for_testing([&c] { return c.fullscreen; });
        Sleep(500);  // past the previous case's repeat window
        int posts = 0;
        for (int press = 0; press < 2; ++press) {
            if (c.extra_alt) {
                send_raw_keys({{VK_LCONTROL, false},
                               {VK_LSHIFT, false},
                               {VK_LMENU, false},
                               {VK_F9, false},
                               {VK_F9, true},
                               {VK_LMENU, true},
                               {VK_LSHIFT, true},
                               {VK_LCONTROL, true}});
            } else {
                send_raw_keys({{VK_LCONTROL, false},
                               {VK_LSHIFT, false},
                               {VK_F9, false},
                               {VK_F9, true},
                               {VK_LSHIFT, true},
                               {VK_LCONTROL, true}});
            }
            const auto end = steady_clock::now() + milliseconds(150);
            while (steady_clock::now() < end) {
                MSG msg;
                while (PeekMessageW(&msg, target, kMsgFullscreenShot, kMsgFullscreenShot, PM_REMOVE)) {
                    ++posts;
                }
                Sleep(5);
            }
        }
        EXPECT_EQ(posts, c.posts);
    }
}

void right_click_at(int x, int y) {
    ASSERT_TRUE(SetCursorPos(x, y));
    send_right_click();
}

TEST(RightClickHookTest, CallsTheHandlerOnceForAClickOnTheDesktopOnly) {
    HelperProcess desk(L"desktop progman");
    ASSERT_TRUE(desk.ok()) << desk.error();
    HelperProcess other(L"fullscreen 300");
    ASSERT_TRUE(other.ok()) << other.error();
    std::mutex mutex;
    std::vector<POINT> points;
    ASSERT_TRUE(start_right_click_hook([&](std::int32_t x, std::int32_t y) {
                    std::lock_guard lock(mutex);
                    points.push_back({x, y});
                }).has_value());
    const auto stop = scope_exit([] { stop_right_click_hook(); });
    const auto seen = [&] {
        std::lock_guard lock(mutex);
        return points.size();
    };

    // Inside the helper's stand-in desktop at (1000, 600).
    right_click_at(1010, 610);
    ASSERT_TRUE(wait_until([&] { return seen() == 1; }, milliseconds(2000)));
    Sleep(200);
    ASSERT_EQ(seen(), 1u);
    EXPECT_EQ(points[0].x, 1010);
    EXPECT_EQ(points[0].y, 610);

    // The middle of the screen belongs to the other helper's popup.
    right_click_at(GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2);
    Sleep(300);
    EXPECT_EQ(seen(), 1u);

    set_desktop_right_click(false);
    right_click_at(1010, 610);
    Sleep(300);
    EXPECT_EQ(seen(), 1u);
}

// Records the keys that reach a hook installed before the chord hook: what the chord hook
// swallows never gets here.
std::mutex g_seen_mutex;
std::vector<std::pair<DWORD, bool>> g_seen_keys;
int g_seen_markers = 0;

LRESULT CALLBACK observer_hook(int code, WPARAM wparam, LPARAM lparam) noexcept {
    if (code >= 0) {
        const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        const bool up = wparam == WM_KEYUP || wparam == WM_SYSKEYUP;
        std::lock_guard lock(g_seen_mutex);
        if (k->vkCode == hotkeys::kVkUnassigned) {
            ++g_seen_markers;
        } else {
            g_seen_keys.emplace_back(k->vkCode, up);
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(WinChordHookTest, ReportsWinEOnceSwallowsTheKeyAndMarksTheWinRelease) {
    for (const bool real_input : {false, true}) {
        SCOPED_TRACE(real_input ? "real SendInput" : "recorded input");
        {
            std::lock_guard lock(g_seen_mutex);
            g_seen_keys.clear();
            g_seen_markers = 0;
        }
        std::vector<std::vector<hotkeys::KeyInput>> recorded;
        if (!real_input) {
            set_key_sender_for_testing([&recorded](std::span<const hotkeys::KeyInput> keys) {
                recorded.emplace_back(keys.begin(), keys.end());
                return static_cast<std::uint32_t>(keys.size());
            });
        }
        HHOOK observer = SetWindowsHookExW(WH_KEYBOARD_LL, observer_hook, GetModuleHandleW(nullptr), 0);
        ASSERT_NE(observer, nullptr);
        std::vector<hotkeys::Chord> chords;
        ASSERT_TRUE(install_win_chord_hook([&chords](std::uint32_t m, std::uint32_t vk) {
                        chords.push_back({m, vk});
                    }).has_value());
        const auto cleanup = scope_exit([observer] {
            remove_win_chord_hook();
            UnhookWindowsHookEx(observer);
            set_key_sender_for_testing({});
        });
        EXPECT_EQ(hook_threads().win_chord, GetCurrentThreadId());

        // The keys come from another thread while this one, which owns both hooks, pumps.
        std::thread typist([] { send_raw_keys({{VK_LWIN, false}, {'E', false}, {'E', true}, {VK_LWIN, true}}); });
        pump_for(milliseconds(800));
        typist.join();
        pump_for(milliseconds(200));

        EXPECT_EQ(chords, (std::vector<hotkeys::Chord>{{hotkeys::kModWin, 'E'}}));
        std::lock_guard lock(g_seen_mutex);
        EXPECT_EQ(g_seen_keys, (std::vector<std::pair<DWORD, bool>>{{VK_LWIN, false}, {VK_LWIN, true}}));
        if (real_input) {
            // One marker pair at the chord, one at the release of Win; no echo of our own taps.
            EXPECT_EQ(g_seen_markers, 4);
        } else {
            const std::vector<hotkeys::KeyInput> pair = {{hotkeys::kVkUnassigned, false},
                                                         {hotkeys::kVkUnassigned, true}};
            EXPECT_EQ(recorded, (std::vector<std::vector<hotkeys::KeyInput>>{pair, pair}));
            EXPECT_EQ(g_seen_markers, 0);
        }
    }
    EXPECT_EQ(hook_threads().win_chord, 0u);
    EXPECT_FALSE(win_chord_state().armed());
}

}  // namespace
}  // namespace kx::core::native
