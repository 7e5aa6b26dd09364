#pragma once

// The Date & Weather page (7): the date and todo panels (which are shown, holiday badges, the
// calendar view, scale and position) on the left; the weather switches, the city picker and the
// refresh interval on the right. The city search runs at once; everything else waits for Save.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

void page_date_weather(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// Its exact ids, and its family ("city_pick_", bound by the candidate list).
[[nodiscard]] std::span<const ExactCommand> date_weather_page_commands();
[[nodiscard]] std::span<const FamilyCommand> date_weather_page_families();

inline constexpr std::size_t kShownCityRows = 6;

// The view after `mode`: "day" to "week", "week" to "month", anything else to "day".
[[nodiscard]] std::string_view next_calendar_mode(std::string_view mode);
// The interval after `hours` in 1, 2, 3, 6, 12, 24: the first within 0.1 gives the next (24 wraps
// to 1); none within 0.1 gives 6.
[[nodiscard]] double next_refresh_hours(double hours);
// The whole-hour part, truncated toward zero; a value that is not finite shows "0".
[[nodiscard]] std::string whole_hours_text(double hours);

}  // namespace kx::ui::settings
