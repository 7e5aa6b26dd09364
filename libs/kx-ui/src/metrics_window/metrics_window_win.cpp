/*
 * Shows the metrics window as a modal popup and returns the edited config, or nullopt if it was
 * cancelled or could not be created. show_monitor_metrics_window builds the state, starts the
 * sampler, creates the window, disables the owner and runs a nested message loop until state.done
 * is set. The message handlers change that state and ask for a repaint, and on_paint draws from
 * it. A timer copies fresh sampler readings into state.snapshot. Teardown follows a fixed order
 * after the loop.
 */
#include "kx/ui/metrics_window/metrics_window_win.h"

#include <utility>

#include "kx/core/diagnostics.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/win/error.h"
#include "kx/ui/metrics_window/metrics_window.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/d2d_window.h"
#include "kx/ui/win/render_target.h"

#include <windowsx.h>

namespace kx::ui::metrics_window::win {

namespace {

// The window's record: the state and, through the base, its render target and DPI.
class MetricsWindow final : public ui::win::D2dWindow<MetricsWindow> {
public:
    static constexpr std::string_view kLogName = "指标自定义窗口";

    explicit MetricsWindow(MetricsWindowState s) : state(std::move(s)) {}

    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam);

    MetricsWindowState state;

private:
    void on_paint();
    void on_left_press(LPARAM lparam);
    bool on_mouse_move();
    // Asks for a repaint of the whole client area without erasing it first, in line with the
    // answer to WM_ERASEBKGND.
    void invalidate() { (void)InvalidateRect(hwnd(), nullptr, FALSE); }
};

void MetricsWindow::on_paint() {
    const HWND window = hwnd();
    PAINTSTRUCT ps{};
    (void)BeginPaint(window, &ps);
    RECT client{};
    (void)GetClientRect(window, &client);
    const double s = window_scale();
    if (std::optional<ui::win::WindowRenderTarget>& target = this->target()) {
        std::expected<ui::win::Frame, std::string> frame = ui::win::begin_frame(*target, state.palette.panel);
        if (frame) {
            // Client pixels divided by the window scale give the logical size the painter works
            // in: 1350 pixels at scale 1.5 are 900 units.
            paint_metrics_window(frame->canvas(), state, static_cast<float>(client.right / s),
                                 static_cast<float>(client.bottom / s));
            (void)frame->end();
        }
    }
    // Runs even when there was no target or the frame failed. The BeginPaint and EndPaint pair
    // marks the area as painted; without it Windows would keep sending WM_PAINT.
    EndPaint(window, &ps);
}

void MetricsWindow::on_left_press(LPARAM lparam) {
    const HWND window = hwnd();
    if (metrics_left_press(state, logical_point(lparam)) == PressOutcome::Drag) {
        // The cursor and the window's corner are both stored in screen pixels at the start of the
        // drag, and on_mouse_move measures from them.
        const POINT cursor = core::native::cursor_pos();
        RECT frame{};
        if (GetWindowRect(window, &frame)) {
            state.drag = {
                .active = true, .cursor_x = cursor.x, .cursor_y = cursor.y, .left = frame.left, .top = frame.top};
            // Capture keeps mouse messages coming when the cursor leaves the window, so a fast
            // drag does not stall and the button release still arrives here.
            SetCapture(window);
        }
    }
    invalidate();
}

bool MetricsWindow::on_mouse_move() {
    if (!state.drag.active) {
        return false;
    }
    // The new corner is the starting corner plus the cursor's total travel: a left edge of 510
    // with the cursor moved from 700 to 730 gives 540. Screen coordinates are needed because
    // client coordinates shift as the window itself moves.
    const POINT cursor = core::native::cursor_pos();
    (void)SetWindowPos(hwnd(), HWND_TOPMOST, state.drag.left + cursor.x - state.drag.cursor_x,
                       state.drag.top + cursor.y - state.drag.cursor_y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    return true;
}

// Nullopt for a message the default procedure takes.
std::optional<LRESULT> MetricsWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT:
            on_paint();
            return 0;
        case WM_ERASEBKGND:
            // Tells Windows the background is dealt with, so no blank fill flashes up before
            // on_paint draws.
            return 1;
        case WM_TIMER:
            if (wparam == kMetricsTimerId) {
                state.snapshot = monitor::monitor_snapshot(state.sampler);
                invalidate();
            }
            return 0;
        case WM_MOUSEWHEEL:
            metrics_wheel(state, GET_WHEEL_DELTA_WPARAM(wparam));
            invalidate();
            return 0;
        case WM_LBUTTONDOWN:
            on_left_press(lparam);
            return 0;
        case WM_MOUSEMOVE:
            // Without a drag in progress the move is left to the default procedure.
            return on_mouse_move() ? std::optional<LRESULT>(0) : std::nullopt;
        case WM_LBUTTONUP:
            if (state.drag.active) {
                // Cleared before ReleaseCapture, so a mouse move handled from here on no longer
                // shifts the window.
                state.drag.active = false;
                (void)ReleaseCapture();
            }
            return 0;
        case WM_KEYDOWN:
            if (wparam != VK_ESCAPE) {
                return std::nullopt;
            }
            state.done = true;
            return 0;
        case WM_CLOSE:
            // Only raises the flag. Returning 0 keeps the default procedure from destroying the
            // window, which would skip the teardown order in show_monitor_metrics_window.
            state.done = true;
            return 0;
        default:
            return std::nullopt;
    }
}

void register_metrics_class() {
    WNDCLASSW wc{};
    wc.style = 0;
    wc.lpfnWndProc = metrics_wnd_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kMetricsWindowClass;
    // Registered by an earlier opening already: nothing to do.
    (void)RegisterClassW(&wc);
}

// Stops the sampler whichever way the window ends; the thread ends by itself.
class SamplerStop {
public:
    explicit SamplerStop(monitor::MonitorHandle& handle) : handle_(handle) {}
    // A copy would stop the same handle a second time, so copying is ruled out.
    SamplerStop(const SamplerStop&) = delete;
    SamplerStop& operator=(const SamplerStop&) = delete;
    ~SamplerStop() { handle_.stop(); }

private:
    monitor::MonitorHandle& handle_;
};

// Runs the thread's messages until the window is done. A quit message ends the window as cancelled
// and is posted again, so the caller's loop ends as well.
void run_modal_loop(MetricsWindow& window) {
    MSG msg{};
    // Handlers set done while a message is being dispatched, so the test comes before the next
    // GetMessageW, which could otherwise block with the window already finished.
    while (!window.state.done) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            window.state.accepted = false;
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        // GetMessageW returns -1 on an error and leaves no valid message to dispatch, so the
        // window ends as cancelled.
        if (got == -1) {
            window.state.accepted = false;
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

// noexcept keeps a C++ exception from unwinding into the system code that calls this; one that
// escapes ends the process instead.
LRESULT CALLBACK metrics_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    return MetricsWindow::window_proc(hwnd, message, wparam, lparam);
}

std::optional<config::MonitorCfg> show_monitor_metrics_window(HWND owner,
                                                              const config::MonitorCfg& current,
                                                              const palette::ThemePalette& palette,
                                                              const MetricsWindowOptions& options) {
    MetricsWindow window(make_metrics_window_state(current, palette));
    MetricsWindowState& state = window.state;
    // A caller may supply its own way to start the sampler; otherwise the monitor host is spawned
    // for the same groups.
    state.sampler = options.start_sampler ? options.start_sampler(metrics_sampler_groups())
                                          : monitor::spawn_monitor_host(metrics_sampler_groups(), "auto");
    // Declared after window, so it is destroyed first, while the handle it refers to still exists.
    // It covers the early return below as well.
    const SamplerStop stop_sampler{state.sampler};
    // Taken before the window exists, so the first paint does not have to wait for a timer tick.
    state.snapshot = monitor::monitor_snapshot(state.sampler);

    register_metrics_class();
    const core::native::ScreenSize screen = core::native::primary_screen_size();
    const MetricsPlacement at = metrics_window_placement(
        metrics_window_scale(ui::win::get_window_dpi(owner), UiScale.load()), screen.width, screen.height);
    const HWND hwnd = window.create_window({.ex_style = WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
                                            .class_name = kMetricsWindowClass,
                                            .title = L"",
                                            .style = WS_POPUP,
                                            .x = at.left,
                                            .y = at.top,
                                            .width = at.width,
                                            .height = at.height,
                                            .parent = owner});
    // The owner is still enabled and no timer is set at this point, so the sampler is all that has
    // to be stopped, and stop_sampler does that.
    if (hwnd == nullptr) {
        core::diag_log_warn(core::win::last_error_text("CreateWindowExW(QuorrelMonMetricsWnd)"));
        return std::nullopt;
    }
    // A failure is only logged and the window still opens; on_paint checks for a target before it
    // draws.
    if (std::expected<void, std::string> made = window.make_target(); !made) {
        core::diag_log_warn("指标自定义窗口: " + made.error());
    }
    // A disabled owner takes no mouse or keyboard input, which is what makes the popup modal. No
    // return may be added between here and the matching EnableWindow below, or the owner would
    // stay dead to input.
    if (owner != nullptr) {
        (void)EnableWindow(owner, FALSE);
    }
    (void)SetTimer(hwnd, kMetricsTimerId, kMetricsTimerMs, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    (void)core::native::bring_to_foreground(hwnd);
    (void)InvalidateRect(hwnd, nullptr, FALSE);

    run_modal_loop(window);

    // Load bearing: the owner is enabled before the window goes, so it takes the activation back.
    (void)KillTimer(hwnd, kMetricsTimerId);
    // Raises the stop flag before the window is torn down, so the sampler can begin to wind down
    // early; stop_sampler still calls stop() when the function returns.
    if (state.sampler.running()) {
        state.sampler.shared()->stop_flag.store(true);
    }
    if (owner != nullptr) {
        (void)EnableWindow(owner, TRUE);
        (void)core::native::bring_to_foreground(owner);
    }
    window.destroy_window();
    window.target().reset();
    if (!state.accepted) {
        return std::nullopt;
    }
    // The working copy is moved out, since nothing reads the state after this.
    return std::move(state.working);
}

}  // namespace kx::ui::metrics_window::win
