// The query EDIT's subclass: the input handling is search_input_win.cpp's.
#include "kx/ui/search_window/search_window_win.h"

#include "kx/ui/search_window/search_input_win.h"

namespace kx::ui::search_window::win {

LRESULT CALLBACK search_edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    return search_edit_message(hwnd, message, wparam, lparam, previous_edit_proc());
}

}  // namespace kx::ui::search_window::win
