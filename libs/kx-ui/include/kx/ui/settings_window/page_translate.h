#pragma once

// The Translate page (13): the quick translate's switch, hotkey and direction, and a button that
// opens the quick-translate window at once, through the host window, in the working copy's
// direction. Everything else waits for Save.
#include <cstdint>
#include <span>
#include <string_view>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

void page_translate(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// Its exact ids.
[[nodiscard]] std::span<const ExactCommand> translate_page_commands();

// The quick-translate message's wParam: 1 for exactly "zh2en", 2 for exactly "en2zh", else 0.
[[nodiscard]] std::uint64_t translate_direction(std::string_view mode);

}  // namespace kx::ui::settings
