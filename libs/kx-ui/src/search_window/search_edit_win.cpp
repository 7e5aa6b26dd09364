// The query EDIT's subclass: Esc reaches the window, which hides.
#include "kx/ui/search_window/search_window_win.h"

namespace kx::ui::search_window::win {

LRESULT CALLBACK search_edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_KEYDOWN && wparam == VK_ESCAPE) {
        return SendMessageW(GetParent(hwnd), message, wparam, lparam);
    }
    if (message == WM_CHAR && wparam == 27) {
        return 0;
    }
    const WNDPROC previous = previous_edit_proc();
    return previous != nullptr ? CallWindowProcW(previous, hwnd, message, wparam, lparam)
                               : DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace kx::ui::search_window::win
