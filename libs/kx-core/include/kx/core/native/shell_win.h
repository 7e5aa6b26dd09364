#pragma once

// Windows-only shell operations: the Explorer context menu, Properties, finding QuickLook.
#include <filesystem>
#include <optional>
#include <span>

#include "kx/core/native/shell.h"

#include <windows.h>

namespace kx::core::native {

// Shows Explorer's context menu for the paths at (x, y) with `items` appended, and runs the chosen
// shell command. Blocks in the menu's modal loop: call on a UI thread. A failed shell command only
// reaches the log; the result is still the chosen id.
[[nodiscard]] ShellMenuResult show_shell_context_menu(std::span<const std::filesystem::path> paths,
                                                      int x,
                                                      int y,
                                                      std::span<const ShellMenuItem> items);

// Opens the item's Properties dialog through the shell seam. `owner` is not owned.
bool show_properties_dialog(HWND owner, const std::filesystem::path& path);

// Full path of a running "QuickLook.exe", or none.
[[nodiscard]] std::optional<std::filesystem::path> find_quicklook_exe();

}  // namespace kx::core::native
