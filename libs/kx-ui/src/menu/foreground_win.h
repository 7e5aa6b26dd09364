#pragma once

#include <windows.h>

namespace kx::ui::win::detail {

// Brings `window` to the foreground before a menu or dialog and back after it.
// TODO(#14): call `kx::core::native::bring_to_foreground` once that module is on main.
bool bring_to_foreground(HWND window);

}  // namespace kx::ui::win::detail
