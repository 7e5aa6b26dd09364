#pragma once

// Windows-only: the blackout window, a black topmost window over the whole virtual screen that
// hides the cursor. It has no state of its own; the caller keeps the handle.
#include <expected>
#include <string>

#include <windows.h>

namespace kx::ui::blackout_window::win {

inline constexpr wchar_t kBlackoutWindowClass[] = L"VelloranBlackoutWnd";

// Registers the class and creates the window hidden; the error names the failed call.
[[nodiscard]] std::expected<HWND, std::string> create_blackout_window();
// Covers the virtual screen as it is now (at least 1920 x 1080), topmost, and shows the window.
void show_blackout(HWND window);
// Hides a visible window; otherwise `show_blackout`.
void toggle_blackout(HWND window);
LRESULT CALLBACK blackout_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

}  // namespace kx::ui::blackout_window::win
