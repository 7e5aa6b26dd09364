#pragma once

// The Screenshot page (1): the switch and three hotkeys, the save folder, the name template with
// its preview, the format and JPEG quality on the left; what follows a capture and the pen colour,
// stroke width and mosaic block of the annotation tools on the right. Everything waits for Save.
#include <span>
#include <string_view>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// The preview line expands the template at the local time of each call.
void page_screenshot(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// Its exact ids and its one family, `s_col_` (the pen colour presets).
[[nodiscard]] std::span<const ExactCommand> screenshot_page_commands();
[[nodiscard]] std::span<const FamilyCommand> screenshot_page_families();

// The eight pen colour texts, by swatch index.
[[nodiscard]] std::span<const std::string_view> pen_colors();

}  // namespace kx::ui::settings
