#pragma once

// The Boxes page (5): the folder boxes on the left, the selected box's pinned files and folders
// on the right. Edits the working copy.
#include <span>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// Leaves `selected_box` and `selected_pin` as they are, also outside the lists.
void page_boxes(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

[[nodiscard]] std::span<const ExactCommand> boxes_page_commands();
// "pin_sel_" (resets `selected_pin`) and "pin_item_".
[[nodiscard]] std::span<const FamilyCommand> boxes_page_families();

}  // namespace kx::ui::settings
