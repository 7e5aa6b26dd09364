#pragma once

// The short texts of the forecast service's numbers: WMO weather codes, wind directions and wind
// speeds. Each text is made in the language `EnglishUi` selects at the moment of the call.
#include <cstdint>
#include <string>

namespace kx::weather {

// The text of a WMO weather interpretation code ("晴"/"Clear" for 0, "多云"/"Cloudy" for codes
// not in the table).
[[nodiscard]] std::string wmo_weather_text(std::int64_t code);

// The eight-point compass index (0 north, then clockwise) of a direction in degrees; NaN is 0.
[[nodiscard]] unsigned compass_index(double degrees);
// "北风" … "西北风" / "N" … "NW".
[[nodiscard]] std::string compass_text(double degrees);

// The wind force class 0 to 9 of a speed in km/h; NaN is 9.
[[nodiscard]] unsigned beaufort_force(double kmh);
// "{}级" / "Bft {}".
[[nodiscard]] std::string wind_force_text(unsigned force);

}  // namespace kx::weather
