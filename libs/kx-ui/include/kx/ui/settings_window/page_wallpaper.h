#pragma once

// The Wallpaper page (3): the daily wallpaper's switches and its resolution, history and retention
// cycles on the left; the folder and the actions on the right; the status line and the newest days
// below both. Download and Set Today's act at once through the `sync_daily_wallpapers` and
// `apply_wallpaper` hooks; everything else waits for Save.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

void page_wallpaper(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// Its exact ids.
[[nodiscard]] std::span<const ExactCommand> wallpaper_page_commands();

inline constexpr std::size_t kListedWallpaperDays = 8;

// The value after `resolution` in "auto", "1080p", "4k" (exact comparison); any other text gives "auto".
[[nodiscard]] std::string_view next_wallpaper_resolution(std::string_view resolution);
// The value after `days` in 7, 14, 30, 60; any other value gives 60.
[[nodiscard]] std::int32_t next_history_days(std::int32_t days);
// The value after `months` in 6, 12, 24, 36; any other value gives 24.
[[nodiscard]] std::int32_t next_keep_months(std::int32_t months);

// A day's picture: `file` as it is when absolute, else joined to the folder of `dir_setting`
// (trimmed and unquoted; blank: the default folder), with the system's separators.
[[nodiscard]] std::filesystem::path wallpaper_day_file(std::string_view dir_setting, std::string_view file);

}  // namespace kx::ui::settings
