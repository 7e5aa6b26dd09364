#pragma once

// Windows-only: the shell's desktop windows (host, its "SHELLDLL_DefView" and the icon list).
#include <chrono>
#include <functional>
#include <string>

#include <windows.h>

namespace kx::core::native {

// The desktop host ("Progman", or the "WorkerW" holding the view), or null. Uses a process-wide
// cache; a cached host that was lost is looked for again only every 3 s.
[[nodiscard]] HWND find_desktop_windows();

// Forgets the three windows (not the last lookup time); the next call looks up afresh.
void clear_desktop_window_cache();

// Refreshes the cache and shows the "SHELLDLL_DefView" window when it is known and hidden.
void ensure_desktop_view_visible();

// Shows or hides the desktop's icon list; false when no icon list is known.
bool set_desktop_icons_visible(bool visible);

// Moves `window` in z-order to directly above the desktop host. No call when it is already there;
// false for no window, no host or a failed move.
bool place_above_desktop(HWND window);

// Up to 128 characters; empty for no window or on failure.
[[nodiscard]] std::string window_class_name(HWND window);

// Frees a mouse capture that the desktop's thread keeps; the report names the capture window left
// afterwards, "(无)" for none.
[[nodiscard]] std::string release_desktop_capture();

// Replaces the monotonic clock of the cache's retry window; an empty function restores it.
void set_desktop_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace kx::core::native
