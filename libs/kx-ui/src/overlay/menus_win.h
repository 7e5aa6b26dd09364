#pragma once

// Windows-only: what the overlay's menus ask of the system (Explorer's context menu, the
// clipboard, the Properties dialog, the clipboard previews' decoding and rendering).
#include <span>
#include <string>
#include <string_view>

#include "kx/core/native/shell.h"
#include "kx/ui/overlay/clipboard_preview.h"
#include "kx/ui/overlay/clipboard_preview_win.h"
#include "kx/ui/overlay/pointer_input.h"

namespace kx::ui::overlay::win {

// Explorer's menu for UTF-8 paths at a screen point with the program's entries appended.
[[nodiscard]] core::native::ShellMenuResult shell_menu_for_paths(std::span<const std::string> paths,
                                                                 ScreenPoint at,
                                                                 std::span<const core::native::ShellMenuItem> items);

// The text on the clipboard; a failure reaches the log only.
void copy_text_quietly(std::string_view text);

// The Properties dialog of the path, without an owner.
void show_item_properties(std::string_view path);

}  // namespace kx::ui::overlay::win
