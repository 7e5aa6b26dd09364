#pragma once

// The Categories page (4): the category boxes' order, visibility, names, kinds, day limits and
// patterns on the left and right, and the merged box's three behaviours. Edits the working copy.
#include <span>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// Pulls `selected_category` back to the last row of a non-empty list.
void page_categories(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

[[nodiscard]] std::span<const ExactCommand> categories_page_commands();
// "cat_sel_".
[[nodiscard]] std::span<const FamilyCommand> categories_page_families();

}  // namespace kx::ui::settings
