// The metrics window under Wine: a real modal window over a test owner on this thread, driven by
// real input and posted messages from thread-timer steps that the window's own loop dispatches.
#include "kx/ui/metrics_window/metrics_window_win.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/language.h"
#include "kx/services/monitor/sampler.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/ui/ui_scale.h"
#include "win_test_window.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace kx::ui::metrics_window::win {
namespace {

// Steps for one run of the window, taken one per timer tick. Each receives the window's handle,
// and next is the index of the step to run on the coming tick.
struct Script {
    std::vector<std::function<void(HWND)>> steps;
    std::size_t next = 0;
};
// A timer callback gets no user pointer, so the running script is reached through this global. It
// points at a local of run() and is null outside it.
Script* g_script = nullptr;

// Looks the window up by class name among this thread's top-level windows, because the modal call
// does not hand out its handle while it runs. Returns null when none is open, which the tests also
// use to check that the window is gone.
HWND this_threads_metrics_window() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM lp) -> BOOL {
            // The lambda captures nothing, as a Windows callback requires, so the result travels
            // through lp as a pointer to found. Returning FALSE ends the enumeration at the first
            // match.
            wchar_t name[64] = {};
            if (GetClassNameW(hwnd, name, 64) > 0 && std::wstring_view(name) == kMetricsWindowClass) {
                *reinterpret_cast<HWND*>(lp) = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The timer belongs to the thread and not to a window, so its own handle argument is of no use and
// the metrics window is looked up on every tick.
void CALLBACK run_next_step(HWND, UINT, UINT_PTR, DWORD) {
    HWND hwnd = this_threads_metrics_window();
    // A tick that arrives before the window exists uses up no step, so a slow start cannot lose
    // the beginning of a script.
    if (hwnd == nullptr || g_script == nullptr) {
        return;
    }
    if (g_script->next < g_script->steps.size()) {
        // The index advances before the step is called, so a tick arriving while a step still runs
        // takes the following step and not the same one again.
        g_script->steps[g_script->next++](hwnd);
        return;
    }
    // Out of steps and still open: close, so a failing test cannot hang the run.
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

// Injects a button event without coordinates, so it lands wherever the cursor is. The caller has
// to place the cursor first.
void send_mouse(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof(input));
}

// The screen point of a logical point of the window, from its bottom-right corner when `from_end`.
POINT screen_point(HWND hwnd, float x, float y, bool from_end = false) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    // Uses the user's scale, clamped, times the window's DPI / 96. In a window 900 x 680 logical
    // units large, (149, 27) taken from the end is the point (751, 653).
    const double s = clamp_ui_scale(UiScale.load()) * GetDpiForWindow(hwnd) / 96.0;
    const double w = (r.right - r.left) / s;
    const double h = (r.bottom - r.top) / s;
    const double lx = from_end ? w - x : x;
    const double ly = from_end ? h - y : y;
    return {r.left + static_cast<LONG>(lx * s), r.top + static_cast<LONG>(ly * s)};
}

// Steps that click a logical point with real input: the move and press, then the release.
std::vector<std::function<void(HWND)>> click_steps(float x, float y, bool from_end = false) {
    return {
        [=](HWND hwnd) {
            // The position is worked out when the step runs, since the window does not exist while
            // the script is being built. The coordinates are captured by value for the same
            // reason. Splitting press and release over two ticks lets the window's loop handle the
            // press in between.
            const POINT at = screen_point(hwnd, x, y, from_end);
            SetCursorPos(at.x, at.y);
            send_mouse(MOUSEEVENTF_LEFTDOWN);
        },
        [](HWND) { send_mouse(MOUSEEVENTF_LEFTUP); },
    };
}

class MetricsWindowWinTest : public ::testing::Test {
protected:
    // Language and scale are process-wide, so each test sets them itself. At scale 1.0 and 96 DPI
    // logical points equal pixels, which the posted messages with plain client coordinates depend
    // on.
    MetricsWindowWinTest() {
        language::EnglishUi.store(false);
        UiScale.store(1.0);
        shared_->snapshot.sample_time = monitor::SampleTime::now();
    }
    ~MetricsWindowWinTest() override { g_script = nullptr; }

    // Opens the real window and blocks until it closes; the steps run from inside the window's own
    // message loop. Returns the accepted section, or nothing when the window was cancelled or
    // could not be made.
    std::optional<config::MonitorCfg> run(std::vector<std::function<void(HWND)>> steps, HWND owner) {
        Script script{.steps = std::move(steps)};
        g_script = &script;
        // A timer without a window is given a new id by the system, and that id is needed to stop
        // it. At 150 ms per step, a script of seven steps takes about one second.
        const UINT_PTR timer = SetTimer(nullptr, 0, 150, run_next_step);
        std::optional<config::MonitorCfg> result =
            show_monitor_metrics_window(owner, current_, palette::resolve_theme_palette("light"),
                                        {.start_sampler = [this](std::vector<std::string> groups) {
                                            // The groups are copied for the test before they are
                                            // moved into the handle. The handle shares shared_, so
                                            // the test can watch its stop flag after the window
                                            // has let go of it.
                                            groups_ = groups;
                                            return monitor::MonitorHandle(std::move(groups), shared_);
                                        }});
        // The timer stops before the pointer is cleared, and both happen before script goes out of
        // scope, so no later tick can reach a dead script.
        KillTimer(nullptr, timer);
        g_script = nullptr;
        return result;
    }

    config::MonitorCfg current_;
    std::shared_ptr<monitor::SamplerShared> shared_ = std::make_shared<monitor::SamplerShared>();
    std::vector<std::string> groups_;
    ui::testing::TestWindow owner_;
};

// Properties that exist only while the window is open are recorded by the first step and checked
// after run() returns.
TEST_F(MetricsWindowWinTest, ATopmostToolPopupDisablesItsOwnerUntilConfirmReturnsTheNormalisedSection) {
    current_.col_left = {"cpu", "cpu"};
    current_.col_right = {};
    ASSERT_NE(owner_.get(), nullptr);
    // These start at values the checks would reject, so a first step that never ran fails the test
    // instead of passing it.
    bool owner_enabled_while_open = true;
    HWND owned_by = nullptr;
    LONG_PTR style = 0;
    LONG_PTR ex_style = 0;
    UINT class_style = 1;
    std::vector<std::function<void(HWND)>> steps = {[&](HWND hwnd) {
        owner_enabled_while_open = IsWindowEnabled(owner_.get()) != FALSE;
        owned_by = GetWindow(hwnd, GW_OWNER);
        style = GetWindowLongPtrW(hwnd, GWL_STYLE);
        ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
        class_style = static_cast<UINT>(GetClassLongPtrW(hwnd, GCL_STYLE));
    }};
    for (auto& step : click_steps(174 + 38, 53 + 12)) {  // col_2
        steps.push_back(std::move(step));
    }
    for (auto& step : click_steps(190 - 41, 43 - 16, true)) {  // confirm
        steps.push_back(std::move(step));
    }
    const std::optional<config::MonitorCfg> result = run(std::move(steps), owner_.get());
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(owner_enabled_while_open);
    EXPECT_TRUE(IsWindowEnabled(owner_.get()));
    EXPECT_EQ(owned_by, owner_.get());
    // Masking both bits and expecting one checks two things at once: the popup style is present
    // and the caption is absent.
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION), WS_POPUP);
    EXPECT_EQ(ex_style & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST), WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    EXPECT_EQ(class_style, 0u);
    EXPECT_EQ(result->columns, 2);
    config::MonitorCfg normalised = *result;
    normalised.normalize();
    EXPECT_EQ(*result, normalised);
    // The left column came in with cpu twice and the right one empty, and all seven groups come
    // back placed once.
    EXPECT_EQ(result->col_left.size() + result->col_right.size(), 7u);
    EXPECT_EQ(groups_, (std::vector<std::string>{"clock", "cpu", "gpu", "memory", "net", "disk", "system"}));
    EXPECT_TRUE(shared_->stop_flag.load());
    EXPECT_EQ(this_threads_metrics_window(), nullptr);
}

// Three ways to leave, each after a real edit, so that an ending which returned the changed copy
// would be noticed.
TEST_F(MetricsWindowWinTest, EscapeCancelAndCloseReturnNothing) {
    const auto escape = [](HWND) {
        INPUT keys[2] = {};
        keys[0].type = INPUT_KEYBOARD;
        keys[0].ki.wVk = VK_ESCAPE;
        keys[1] = keys[0];
        keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(2, keys, sizeof(INPUT));
    };
    // Posts the press straight to the window in client coordinates, without moving the cursor or
    // depending on what lies on top.
    const auto col_2_posted = [](HWND hwnd) {
        PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(174 + 38, 53 + 12));
    };
    struct Case {
        const char* name;
        std::vector<std::function<void(HWND)>> ending;
    };
    std::vector<Case> cases;
    cases.push_back({"escape", {escape}});
    cases.push_back({"cancel", click_steps(98 - 40, 43 - 16, true)});
    cases.push_back({"close", {[](HWND hwnd) { PostMessageW(hwnd, WM_CLOSE, 0, 0); }}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sampler state is shared by all cases, so the flag set by the previous window must be
        // lowered or the check below would pass by itself.
        shared_->stop_flag.store(false);
        // Injected keys go to the foreground window, so Escape needs the window brought forward
        // first.
        std::vector<std::function<void(HWND)>> steps = {[](HWND hwnd) { SetForegroundWindow(hwnd); }, col_2_posted};
        for (auto& step : c.ending) {
            steps.push_back(std::move(step));
        }
        // A step left over means the ending did not end the window.
        std::size_t steps_run = 0;
        steps.push_back([&steps_run](HWND) { steps_run = 99; });
        EXPECT_FALSE(run(std::move(steps), owner_.get()).has_value());
        EXPECT_NE(steps_run, 99u);
        EXPECT_TRUE(IsWindowEnabled(owner_.get()));
        EXPECT_TRUE(shared_->stop_flag.load());
        EXPECT_EQ(this_threads_metrics_window(), nullptr);
    }
}

// The window draws its panel background and the accent of its primary button.
TEST_F(MetricsWindowWinTest, ThePaintedWindowShowsThePanelAndTheConfirmButton) {
    bool painted = false;
    std::vector<std::function<void(HWND)>> steps;
    // Painting may lag behind the window's creation, so up to 20 looks are taken, about three
    // seconds in all. Once one succeeds the remaining steps do nothing, and the script then runs
    // out and closes the window.
    for (int attempt = 0; attempt < 20; ++attempt) {
        steps.push_back([&painted](HWND hwnd) {
            if (painted) {
                return;
            }
            RECT r{};
            GetWindowRect(hwnd, &r);
            const kx::testing::Capture shot = kx::testing::capture_screen(r);
            const int w = r.right - r.left;
            const int h = r.bottom - r.top;
            // #FFFFFF in the title strip's empty middle; #3B82F6 inside the confirm button's left edge.
            painted = shot.rgb(w / 2, 40) == 0xFFFFFFu && shot.rgb(w - 190 + 4, h - 43 + 16) == 0xF6823Bu;
        });
    }
    EXPECT_FALSE(run(std::move(steps), owner_.get()).has_value());
    EXPECT_TRUE(painted);
}

// A quit message in the window's loop was swallowed: the program's own loop never ended.
TEST_F(MetricsWindowWinTest, APostedQuitClosesItAsCancelledAndEndsTheOuterLoopToo) {
    const std::optional<config::MonitorCfg> result =
        run({[](HWND hwnd) { PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(174 + 38, 53 + 12)); },
             [](HWND) { PostQuitMessage(7); }},
            owner_.get());
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(shared_->stop_flag.load());
    EXPECT_EQ(this_threads_metrics_window(), nullptr);
    MSG msg{};
    // The wait is bounded at five seconds, so a lost quit message fails the test instead of
    // hanging it.
    const ULONGLONG end = GetTickCount64() + 5000;
    bool quit = false;
    while (!quit && GetTickCount64() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                // Leaves at once so that msg still holds the quit message, whose wParam is checked
                // for the code 7 below. Taking it off the queue here also keeps it from reaching
                // the next test's window.
                break;
            }
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
    ASSERT_TRUE(quit);
    EXPECT_EQ(msg.wParam, 7u);
}

// A window that could not be made left its sampler running for the life of the process.
TEST_F(MetricsWindowWinTest, AWindowThatCannotBeMadeReturnsNothingAndStopsItsSampler) {
    HWND gone = nullptr;
    {
        ui::testing::TestWindow short_lived;
        // The owner is destroyed at the end of this block, which leaves a handle that no longer
        // names a window. Creating a window with such an owner fails.
        gone = short_lived.get();
    }
    ASSERT_FALSE(IsWindow(gone));
    EXPECT_FALSE(run({}, gone).has_value());
    EXPECT_TRUE(shared_->stop_flag.load());
    // Shows that the sampler had really been started before the failure, so the raised stop flag
    // means it was stopped again.
    EXPECT_FALSE(groups_.empty());
}

// Press, move and release are separate steps, so the window's loop can follow the drag between
// them. The cursor goes from (300, 20) to (340, 45), so the window must shift by 40 and 25 and
// keep its width.
TEST_F(MetricsWindowWinTest, TheTitleStripDragsTheWindow) {
    RECT before{};
    RECT after{};
    const std::vector<std::function<void(HWND)>> steps = {
        [&](HWND hwnd) {
            GetWindowRect(hwnd, &before);
            SetCursorPos(before.left + 300, before.top + 20);
            send_mouse(MOUSEEVENTF_LEFTDOWN);
        },
        [&](HWND) { SetCursorPos(before.left + 340, before.top + 45); },
        [&](HWND) { send_mouse(MOUSEEVENTF_LEFTUP); },
        [&](HWND hwnd) { GetWindowRect(hwnd, &after); },
    };
    // The script has no closing step, so the window ends through the close posted when the steps
    // run out, and that counts as cancelled.
    EXPECT_FALSE(run(steps, nullptr).has_value());
    EXPECT_EQ(after.left - before.left, 40);
    EXPECT_EQ(after.top - before.top, 25);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
}

}  // namespace
}  // namespace kx::ui::metrics_window::win
