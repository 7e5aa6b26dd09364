#pragma once

#include <expected>
#include <string>

#include "kx/ui/win/render_target.h"

namespace kx::ui::win {

// EndDraw, with a lost device (D2DERR_RECREATE_TARGET) reported as `Repaint`, not as an error.
[[nodiscard]] std::expected<FrameResult, std::string> end_draw(ID2D1RenderTarget* target);

}  // namespace kx::ui::win
