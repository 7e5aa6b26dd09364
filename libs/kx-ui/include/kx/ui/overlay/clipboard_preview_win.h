#pragma once

// Windows-only: the clipboard submenu's previews as the overlay's menus make them.
#include "kx/ui/overlay/clipboard_preview.h"

namespace kx::ui::overlay::win {

// Stored pictures decoded with WIC from the data folder's "clipboard_images"; text cards drawn
// with Direct2D on an off-screen surface.
[[nodiscard]] ClipboardPreviews window_clipboard_previews();

}  // namespace kx::ui::overlay::win
