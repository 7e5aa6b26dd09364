#pragma once

// The Quick Actions page (14): the blackout and boss-key switches, hotkeys and boss-key look, with
// a button that previews each window at once through the host window (the working copy's look).
// Everything else waits for Save.
#include <span>
#include <string_view>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

void page_quick_actions(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// Its exact ids.
[[nodiscard]] std::span<const ExactCommand> quick_actions_page_commands();

// The boss-key look: "wps" (ASCII case ignored) is the wps look.
[[nodiscard]] bool is_wps_style(std::string_view boss_style);

}  // namespace kx::ui::settings
