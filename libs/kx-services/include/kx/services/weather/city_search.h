#pragma once

// The places a user can pick for the weather: the built-in cities of the weather site and a
// free-text search through the geocoding service. Platform-neutral; reentrant.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kx/services/weather/weather.h"

namespace kx::weather {

struct BuiltinCity {
    std::string_view code;      // the weather site's city code, nine ASCII digits
    std::string_view name;      // not unique
    std::string_view province;  // a municipality's own name for the four municipalities
};

inline constexpr std::size_t kBuiltinCityCount = 287;
// In ascending order of `code` (unique), which groups the rows by province.
extern const std::array<BuiltinCity, kBuiltinCityCount> BUILTIN_CITIES;

inline constexpr std::size_t kMaxBuiltinMatches = 40;

// Rows whose code, lower-cased name or lower-cased province contains the trimmed query (its
// ASCII letters lower-cased), in table order, at most `kMaxBuiltinMatches`; a blank query gives
// the first rows. The pointers are into `BUILTIN_CITIES`.
[[nodiscard]] std::vector<const BuiltinCity*> search_builtin_cities(std::string_view query);

struct CityCandidate {
    std::string code;    // a weather-site code or a "geo:" code
    std::string name;    // stored as the display name
    std::string region;  // shown only; may be empty
    bool operator==(const CityCandidate&) const = default;
};

// A longer geocoding answer is left out.
inline constexpr std::size_t kMaxGeocodeBodyBytes = 1u << 20;

// The geocoding service's scheme, host and port (a build setting; the environment variable
// KX_WEATHER_GEOCODE_URL replaces it at run time). No trailing "/".
[[nodiscard]] std::string weather_geocode_url();

struct GeocodeDeps {
    // Empty: `build_configured_http_agent`.
    WeatherAgentFactory build_agent;
    // Empty: `weather_geocode_url()`.
    std::string geocode_url;
};

// Never fails: the service's hits first, then the matching built-in rows, a place of the same
// name and region only once. A failure of the service only leaves its hits out. Blocks for the
// request when the trimmed query is not blank.
[[nodiscard]] std::vector<CityCandidate> geocode_city(std::string_view query, const GeocodeDeps& deps = {});

}  // namespace kx::weather
