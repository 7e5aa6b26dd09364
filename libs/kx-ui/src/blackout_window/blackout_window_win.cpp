#include "kx/ui/blackout_window/blackout_window_win.h"

#include "kx/core/native/foreground_win.h"
#include "kx/core/win/error.h"
#include "kx/ui/blackout_window/blackout_window.h"

#include <windows.h>

namespace kx::ui::blackout_window::win {
namespace {

void register_blackout_class() {
    WNDCLASSW wc{};
    wc.style = 0;
    wc.lpfnWndProc = blackout_wnd_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    // No class cursor: the window sets none while the cursor is over it.
    wc.hCursor = nullptr;
    wc.lpszClassName = kBlackoutWindowClass;
    // The class owns its brush for the life of the process; a second registration fails and
    // gives its brush back.
    const HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    wc.hbrBackground = black;
    if (RegisterClassW(&wc) == 0 && black != nullptr) {
        (void)DeleteObject(black);
    }
}

// Fills `rect` of `dc` with a black brush made for the call.
void fill_black(HDC dc, const RECT& rect) {
    if (const HBRUSH black = CreateSolidBrush(RGB(0, 0, 0)); black != nullptr) {
        (void)FillRect(dc, &rect, black);
        (void)DeleteObject(black);
    }
}

LRESULT on_paint(HWND hwnd) {
    PAINTSTRUCT ps{};
    if (const HDC dc = BeginPaint(hwnd, &ps); dc != nullptr) {
        fill_black(dc, ps.rcPaint);
    }
    EndPaint(hwnd, &ps);
    return 0;
}

LRESULT on_erase(HWND hwnd, HDC dc) {
    RECT client{};
    if (GetClientRect(hwnd, &client)) {
        fill_black(dc, client);
    }
    return 1;
}

}  // namespace

std::expected<HWND, std::string> create_blackout_window() {
    register_blackout_class();
    const core::native::ScreenBounds at = blackout_bounds(core::native::virtual_screen_bounds());
    const HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kBlackoutWindowClass, L"", WS_POPUP, at.x, at.y,
                                      at.width, at.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) {
        return std::unexpected(core::win::last_error_text("CreateWindowExW(VelloranBlackoutWnd)"));
    }
    return hwnd;
}

void show_blackout(HWND window) {
    // Recomputed at every show: a display added while hidden is covered too.
    const core::native::ScreenBounds at = blackout_bounds(core::native::virtual_screen_bounds());
    (void)SetWindowPos(window, HWND_TOPMOST, at.x, at.y, at.width, at.height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    (void)ShowWindow(window, SW_SHOW);
    (void)InvalidateRect(window, nullptr, TRUE);
}

void toggle_blackout(HWND window) {
    if (IsWindowVisible(window)) {
        (void)ShowWindow(window, SW_HIDE);
        return;
    }
    show_blackout(window);
}

LRESULT CALLBACK blackout_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    switch (message) {
        case WM_PAINT:
            return on_paint(hwnd);
        case WM_ERASEBKGND:
            return on_erase(hwnd, reinterpret_cast<HDC>(wparam));
        case WM_SETCURSOR:
            (void)SetCursor(nullptr);
            return 1;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

}  // namespace kx::ui::blackout_window::win
