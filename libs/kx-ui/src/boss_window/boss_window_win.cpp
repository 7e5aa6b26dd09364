/*
 * Runs the boss window and its one EDIT child: creates them hidden, shows or hides them on toggle,
 * paints through Direct2D and destroys them. A `BossWindowState` hangs on the window's user data;
 * before it is attached and after it is detached, messages go straight to `DefWindowProcW`.
 * Otherwise `boss_wnd_proc` passes the state to `on_message`, whose handlers share the size, scale
 * and close rectangle kept there. Sizes are stored in pixels and divided by the scale for painting
 * and clicks.
 */
#include "kx/ui/boss_window/boss_window_win.h"

#include <cmath>
#include <exception>
#include <memory>
#include <utility>

#include "kx/core/diagnostics.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/win/error.h"
#include "kx/ui/boss_window/boss_window.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/d2d_context.h"

#include <windows.h>

namespace kx::ui::boss_window::win {
namespace {

// Only the UI thread paints; tests set it around their paints.
RecordingCanvas* frame_recorder = nullptr;

BossWindowState* state_of(HWND hwnd) {
    return reinterpret_cast<BossWindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

float current_scale(HWND hwnd) {
    return boss_scale(UiScale.load(), ui::win::get_window_dpi(hwnd));
}

void register_boss_class() {
    WNDCLASSW wc{};
    wc.style = 0;
    wc.lpfnWndProc = boss_wnd_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kBossWindowClass;
    // A second registration fails harmlessly: the class is there.
    (void)RegisterClassW(&wc);
}

void move_to_work_area(HWND hwnd) {
    const core::native::ScreenBounds at = boss_window_bounds(core::native::work_area());
    (void)SetWindowPos(hwnd, nullptr, at.x, at.y, at.width, at.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Turns pixels into logical units: 1800 at scale 1.5 becomes 1200. `boss_scale` keeps the divisor
// at 1 or more.
BossFrame frame_of(const BossWindowState& state) {
    return {.width = static_cast<float>(state.width) / state.scale,
            .height = static_cast<float>(state.height) / state.scale,
            .char_count = state.char_count,
            .wps = state.wps};
}

void on_paint(BossWindowState& state) {
    // BeginPaint validates the dirty region; without it Windows would keep sending WM_PAINT, even
    // when there is no target to draw on.
    PAINTSTRUCT ps{};
    (void)BeginPaint(state.window, &ps);
    const BossFrame frame = frame_of(state);
    // Stored even when there is no target, because `on_left_up` tests clicks against this
    // rectangle.
    state.close_glyph = boss_close_glyph(frame.width, frame.wps);
    if (state.render_target) {
        // At 96 * scale DPI one Direct2D unit is one logical unit, so the shared painting code
        // needs no scaling of its own.
        state.render_target->set_dpi(96.0f * state.scale);
        if (std::expected<ui::win::Frame, std::string> drawing =
                ui::win::begin_frame(*state.render_target, boss_clear_colour(state.wps))) {
            (void)paint_boss_window(drawing->canvas(), frame);
            // A failed end only loses this frame.
            (void)drawing->end();
        }
    }
    if (frame_recorder != nullptr) {
        frame_recorder->clear();
        (void)paint_boss_window(*frame_recorder, frame);
    }
    EndPaint(state.window, &ps);
    // The EDIT stays above the drawing.
    if (state.edit != nullptr) {
        (void)RedrawWindow(state.edit, nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    }
}

void on_size(BossWindowState& state, LPARAM lparam) {
    const int width = LOWORD(lparam);
    const int height = HIWORD(lparam);
    // Minimising reports a size of zero; the last real size stays in force.
    if (width == 0 || height == 0) {
        return;
    }
    state.width = width;
    state.height = height;
    if (state.render_target) {
        ui::win::resize_render_target(*state.render_target, static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height));
    }
    layout_boss_edit(state);
}

void on_left_up(BossWindowState& state, LPARAM lparam) {
    // The coordinates are signed 16-bit values; the cast to short keeps a negative one negative.
    const float x = static_cast<float>(static_cast<short>(LOWORD(lparam))) / state.scale;
    const float y = static_cast<float>(static_cast<short>(HIWORD(lparam))) / state.scale;
    const RectF& r = state.close_glyph;
    if (x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) {
        (void)ShowWindow(state.window, SW_HIDE);
        return;
    }
    if (state.edit != nullptr) {
        (void)SetFocus(state.edit);
    }
}

void on_edit_change(BossWindowState& state) {
    // The length in UTF-16 units, so a line break stored as CR LF counts as two.
    state.char_count = GetWindowTextLengthW(state.edit);
    // The count is shown in the status bar, so only the bottom is invalidated. 34 logical units
    // cover the bar's 26 with some to spare; at scale 1.5 the strip is 51 pixels.
    const auto strip = static_cast<LONG>(std::lround(34.0f * state.scale));
    const RECT bottom{.left = 0, .top = state.height - strip, .right = state.width, .bottom = state.height};
    (void)InvalidateRect(state.window, &bottom, FALSE);
}

LRESULT on_message(BossWindowState& state, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT:
            on_paint(state);
            return 0;
        case WM_SIZE:
            on_size(state, lparam);
            return 0;
        case WM_CLOSE:
            // Never destroyed by the user: the typed text stays for the next showing.
            (void)ShowWindow(state.window, SW_HIDE);
            return 0;
        case WM_ERASEBKGND:
            // Claims the background as erased, since painting clears the frame itself; a separate
            // erase would flicker.
            return 1;
        case WM_CTLCOLOREDIT: {
            const auto dc = reinterpret_cast<HDC>(wparam);
            (void)SetTextColor(dc, RGB(0x1E, 0x1F, 0x24));
            (void)SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
            // The EDIT's background is painted with this brush but does not own it, so the state
            // must keep it alive as long as the EDIT.
            return reinterpret_cast<LRESULT>(state.brush.get());
        }
        case WM_LBUTTONUP:
            on_left_up(state, lparam);
            return 0;
        case WM_COMMAND:
            if (HIWORD(wparam) == EN_CHANGE && LOWORD(wparam) == kBossEditId && state.edit != nullptr) {
                on_edit_change(state);
                return 0;
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(state.window, message, wparam, lparam);
}

// Starts with no size; `layout_boss_edit` places it. For a child window the menu argument carries
// the id that WM_COMMAND later reports.
HWND create_edit(HWND parent) {
    return CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0, 0,
                           0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBossEditId)),
                           GetModuleHandleW(nullptr), nullptr);
}

// The EDIT, its font and brush and the render target; what cannot be made stays empty.
std::unique_ptr<BossWindowState> build_state(HWND hwnd, std::string_view style) {
    auto state = std::make_unique<BossWindowState>();
    state->window = hwnd;
    state->scale = current_scale(hwnd);
    // A WM_SIZE sent during creation arrives before the state is attached and is not recorded, so
    // the size is read here.
    RECT client{};
    (void)GetClientRect(hwnd, &client);
    state->width = client.right - client.left;
    state->height = client.bottom - client.top;
    state->edit = create_edit(hwnd);
    if (state->edit == nullptr) {
        core::diag_log_warn(core::win::last_error_text("CreateWindowExW(EDIT 7001)"));
    }
    state->font = ui::win::create_ui_font(static_cast<int>(std::lround(15.5f * state->scale)), FontWeight::Normal);
    // WM_SETFONT only lends the font to the EDIT; the state goes on owning it. Without a valid
    // font the EDIT keeps its default.
    if (state->edit != nullptr && state->font.valid()) {
        (void)SendMessageW(state->edit, WM_SETFONT, reinterpret_cast<WPARAM>(state->font.get()), FALSE);
    }
    state->brush.reset(CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF)));
    std::expected<ui::win::WindowRenderTarget, std::string> target =
        ui::win::create_render_target(hwnd, static_cast<std::uint32_t>(state->width),
                                      static_cast<std::uint32_t>(state->height), 96.0f * state->scale);
    if (target) {
        state->render_target.emplace(std::move(*target));
    } else {
        core::diag_log_warn("老板键窗口: " + target.error());
    }
    // Set before the layout, which needs it to pick the page's top.
    state->wps = is_wps_style(style);
    layout_boss_edit(*state);
    return state;
}

}  // namespace

std::expected<HWND, std::string> create_boss_window(std::string_view style) {
    register_boss_class();
    const core::native::ScreenBounds at = boss_window_bounds(core::native::work_area());
    // Created without WS_VISIBLE, so the first toggle shows it. WS_CLIPCHILDREN keeps the parent's
    // painting off the EDIT.
    const HWND hwnd =
        CreateWindowExW(WS_EX_TOOLWINDOW, kBossWindowClass, L"文档1 - Word", WS_POPUP | WS_CLIPCHILDREN, at.x, at.y,
                        at.width, at.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) {
        return std::unexpected(core::win::last_error_text("CreateWindowExW(VelloranBossWnd)"));
    }
    // The state is attached only once fully built, so no handler sees a half-made one. From then
    // on the window holds it, and `destroy_boss_window` or WM_NCDESTROY frees it.
    std::unique_ptr<BossWindowState> state = build_state(hwnd, style);
    (void)SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.release()));
    return hwnd;
}

// The style takes effect only on the way to being shown; a call that hides the window ignores it.
void toggle_boss_window(HWND window, std::string_view style) {
    BossWindowState* state = state_of(window);
    if (state == nullptr) {
        return;
    }
    if (IsWindowVisible(window)) {
        (void)ShowWindow(window, SW_HIDE);
        return;
    }
    move_to_work_area(window);
    state->wps = is_wps_style(style);
    // Needed even after the move: an unchanged size sends no WM_SIZE, yet the style or the scale
    // may have changed.
    layout_boss_edit(*state);
    (void)InvalidateRect(window, nullptr, FALSE);
    (void)ShowWindow(window, SW_SHOW);
    (void)core::native::bring_to_foreground(window);
    if (state->edit != nullptr) {
        (void)SetFocus(state->edit);
    }
    (void)InvalidateRect(window, nullptr, FALSE);
}

void layout_boss_edit(BossWindowState& state) {
    // Refreshed even without an EDIT, since painting and clicks divide by it.
    state.scale = current_scale(state.window);
    if (state.edit == nullptr) {
        return;
    }
    const EditPlacement at = boss_window::layout_boss_edit(state.width, state.height, state.scale, state.wps);
    // Load bearing: Wine hangs copying the old pixels of a child over a presented Direct2D target.
    (void)SetWindowPos(state.edit, nullptr, at.x, at.y, at.width, at.height,
                       SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

LRESULT CALLBACK boss_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    BossWindowState* state = state_of(hwnd);
    if (state == nullptr) {
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    if (message == WM_NCDESTROY) {
        // Destroyed other than by `destroy_boss_window`: the state goes with the window.
        (void)SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // The child windows are already gone at WM_NCDESTROY, so the EDIT no longer uses the font
        // and brush freed here.
        delete state;
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    // An exception leaving this noexcept procedure would end the process, so it is logged and the
    // message answered with 0.
    try {
        return on_message(*state, message, wparam, lparam);
    } catch (const std::exception& e) {
        core::diag_log_warn(std::string("boss window: ") + e.what());
    } catch (...) {
        core::diag_log_warn("boss window: unknown error");
    }
    return 0;
}

void destroy_boss_window(HWND window) {
    // Takes the state back from the window. Once it is detached, the WM_NCDESTROY that
    // DestroyWindow sends finds none, so it is deleted just once; a window without a state is left
    // alone.
    std::unique_ptr<BossWindowState> state(state_of(window));
    if (!state) {
        return;
    }
    // Load bearing: detached first, then the window and its EDIT go, and only then the font,
    // the brush and the target they used.
    (void)SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    (void)DestroyWindow(window);
    state.reset();
}

// The class is checked first because another window's user data would be misread as a state. The
// returned pointer still belongs to the window.
const BossWindowState* boss_window_state_for_testing(HWND window) {
    wchar_t name[32] = {};
    if (GetClassNameW(window, name, 32) == 0 || std::wstring_view(name) != kBossWindowClass) {
        return nullptr;
    }
    return state_of(window);
}

// The recorder is not owned: it must stay alive while set, and null turns recording off.
void set_boss_frame_recorder_for_testing(RecordingCanvas* recorder) {
    frame_recorder = recorder;
}

}  // namespace kx::ui::boss_window::win
