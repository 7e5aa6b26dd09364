#pragma once

// The Auto Clicker page (12): the click mode, button or key, interval and offset of the working
// copy's `auto_clicker` section, its start and clear buttons on the left; its two hotkeys, the
// auto-clicker's live state and the usage text on the right. Start, stop and clear act at once
// on the auto-clicker (with the working copy's section); every other edit waits for Save.
#include <optional>
#include <span>
#include <string_view>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// Takes one snapshot of the auto-clicker per call (a stopped state without the hook).
void page_auto_clicker(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// Its exact ids.
[[nodiscard]] std::span<const ExactCommand> auto_clicker_page_commands();

// A typed interval: the trimmed text read as a decimal number (an optional sign, an infinity
// included), clamped to 0.01..60; none for NaN and anything that is no number.
[[nodiscard]] std::optional<double> parse_click_interval(std::string_view text);

// One "- 0.1s" or "+ 0.1s" step: round((value + delta) x 10) / 10, halves away from zero, then
// clamped to 0.05..60.
[[nodiscard]] double step_click_interval(double value, double delta);

}  // namespace kx::ui::settings
