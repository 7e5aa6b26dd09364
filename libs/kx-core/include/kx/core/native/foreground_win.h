#pragma once

// Windows-only: foreground forcing, the full-screen test, screen queries and small window queries.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kx/core/native/screen.h"

#include <windows.h>

namespace kx::core::native {

// Restores or shows the window, then tries to make it the foreground window from this thread.
// False for no window or a disabled one. Call on the thread that owns the window.
bool force_foreground(HWND window);

// `force_foreground` with escalation: a second try, an Alt tap (through `send_keys`), then a
// topmost pass. A window that was topmost before stays topmost; any other ends non-topmost.
bool bring_to_foreground(HWND window);

// True when another process's full-screen window (not the desktop, a taskbar or a shell flyout)
// is in front. Any failed query gives false.
[[nodiscard]] bool is_foreground_fullscreen();

// Replaces the full-screen test for callers' tests; an empty function restores the real one.
void set_fullscreen_test_for_testing(std::function<bool()> test);

[[nodiscard]] ScreenSize primary_screen_size();
[[nodiscard]] ScreenRect work_area();
[[nodiscard]] ScreenBounds virtual_screen_bounds();
// What the layout key is built from, read now.
[[nodiscard]] ScreenLayout current_screen_layout();
[[nodiscard]] std::string screen_layout_key();

[[nodiscard]] std::uint32_t idle_time_ms();
// (0, 0) when the position cannot be read.
[[nodiscard]] POINT cursor_pos();

[[nodiscard]] std::string window_title(HWND window);
[[nodiscard]] std::string describe_window(HWND window);

// Whether the file name of the window's executable, ASCII lower-cased, contains `needle_lower`.
[[nodiscard]] bool window_process_matches(HWND window, std::string_view needle_lower);

// Posts `message` with both parameters 0.
[[nodiscard]] std::expected<void, std::string> post_message(HWND window, UINT message);

// Full image path of a process; none for id 0, no limited-information access or a failed query.
[[nodiscard]] std::optional<std::filesystem::path> process_image_path(std::uint32_t pid);

}  // namespace kx::core::native
