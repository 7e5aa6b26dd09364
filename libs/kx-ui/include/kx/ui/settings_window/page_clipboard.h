#pragma once

// The Clipboard page (2): the history's switches, its limit, its live entry count, Clear and the
// conflict check on the left; the ten quick-paste slot hotkeys on the right. Clear acts at once on
// the live history; everything else waits for Save.
#include <span>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// Reads the live entry count through `clipboard_entry_count` at every call; without that hook the
// count line is left out.
void page_clipboard(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// Its exact ids.
[[nodiscard]] std::span<const ExactCommand> clipboard_page_commands();

}  // namespace kx::ui::settings
