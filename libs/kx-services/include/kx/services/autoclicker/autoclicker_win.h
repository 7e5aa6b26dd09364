#pragma once

// Windows-only: the auto-clicker's real input and window text.
#include <cstdint>
#include <string>
#include <string_view>

#include <windows.h>

namespace kx::services::autoclicker {

// One click at the cursor, or one key press for "key" (`vk`), the two events 15 ms apart: keys
// through `native::send_keys`, buttons through `native::send_mouse_buttons`. "right" and "middle"
// pick those buttons, every other text the left one. False when the system took fewer events.
[[nodiscard]] bool send_input_click(std::string_view button, std::uint32_t vk);

// The window's text (at most 256 UTF-16 units, invalid units replaced), trimmed of white space.
[[nodiscard]] std::string window_title_text(HWND window);

}  // namespace kx::services::autoclicker
