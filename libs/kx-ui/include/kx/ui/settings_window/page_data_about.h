#pragma once

// The Data & About page (15): the version, the configuration file and its history copies (undo),
// the layout reset and the backups (folder, retention, create, restore, list) on the left, the
// newest backups on the right, and the project's card below both. Undo, reset, backup and
// restore write files at once; the backup folder and the retention count wait for Save.
#include <span>
#include <string_view>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// Reads the history copies and the backup list from disk at every call.
void page_data_about(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// Its exact ids.
[[nodiscard]] std::span<const ExactCommand> data_about_page_commands();

// The project's web site `open_website` opens: a build setting, never read from outside.
[[nodiscard]] std::string_view project_website_url();

}  // namespace kx::ui::settings
