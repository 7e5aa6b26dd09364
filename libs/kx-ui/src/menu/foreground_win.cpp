#include "foreground_win.h"

namespace kx::ui::win::detail {

namespace {

bool force_foreground(HWND window) {
    if (window == nullptr) {
        return false;
    }
    if (IsIconic(window)) {
        ShowWindow(window, SW_RESTORE);
    } else if (!IsWindowVisible(window)) {
        ShowWindow(window, SW_SHOW);
    }
    if (!IsWindowEnabled(window)) {
        return false;
    }
    const DWORD self = GetCurrentThreadId();
    HWND front = GetForegroundWindow();
    const DWORD front_thread = front != nullptr ? GetWindowThreadProcessId(front, nullptr) : 0;
    const bool attached = front_thread != 0 && front_thread != self && AttachThreadInput(self, front_thread, TRUE);
    BringWindowToTop(window);
    SetForegroundWindow(window);
    SetFocus(window);
    if (attached) {
        AttachThreadInput(self, front_thread, FALSE);
    }
    return GetForegroundWindow() == window;
}

}  // namespace

bool bring_to_foreground(HWND window) {
    return force_foreground(window) || force_foreground(window);
}

}  // namespace kx::ui::win::detail
