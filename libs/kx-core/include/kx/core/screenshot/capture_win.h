#pragma once

// Windows-only: the screen capture. While another program's window fills its monitor the desktop
// is read through DXGI desktop duplication; otherwise, and whenever that fails, the virtual screen
// is copied with GDI.
#include <expected>
#include <string>

#include "kx/core/screenshot/capture.h"

namespace kx::core::screenshot {

// GetSystemMetrics of the virtual screen; (0, 0, max(primary width, 1920), max(primary height,
// 1080)) when it reports no width or height. Never smaller than 1 x 1.
[[nodiscard]] CaptureRect virtual_screen_rect();

// One capture on the calling thread; nothing is kept between calls. `include_cursor` paints the
// mouse cursor on the GDI road only. The errors are those of `copy_screen_with`; a failed
// duplication is dropped silently and the GDI road runs instead.
[[nodiscard]] std::expected<CapturedImage, std::string> capture_screen(bool include_cursor);

// The duplication road alone, with its failure text (every COM object released either way).
[[nodiscard]] std::expected<CapturedImage, std::string> capture_by_duplication_for_testing();

}  // namespace kx::core::screenshot
