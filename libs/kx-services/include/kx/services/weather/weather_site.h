#pragma once

// The weather site's road: a seven-day forecast page (HTML) and a realtime page (a script
// assignment holding a JSON object) for a site city code. Platform-neutral but for the GBK
// decoding, which the host build only replaces; blocking.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/services/weather/weather.h"

namespace kx::weather {

// A longer page fails its fetch instead of being cut.
inline constexpr std::size_t kMaxSitePageBytes = 2u << 20;
// The forecast list is read for at most this many characters from its start.
inline constexpr std::size_t kMaxForecastSectionChars = 20'000;
inline constexpr std::size_t kMaxSiteDays = 7;
// The place of a code that names no built-in row when no name is given.
inline constexpr std::string_view kDefaultCityName = "深圳";
inline constexpr std::string_view kSiteUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36";
inline constexpr std::string_view kSiteAcceptLanguage = "zh-CN,zh;q=0.9";

// The site's main host and its realtime host (scheme, host and port; no trailing "/") and the
// root address sent as Referer. Build settings; the environment variables KX_WEATHER_SITE_URL,
// KX_WEATHER_SITE_REALTIME_URL and KX_WEATHER_SITE_REFERER replace them at run time.
[[nodiscard]] std::string weather_site_url();
[[nodiscard]] std::string weather_site_realtime_url();
[[nodiscard]] std::string weather_site_referer();

struct SitePageDeps {
    // Empty: `build_configured_http_agent`.
    WeatherAgentFactory build_agent;
    // Empty: `weather_site_referer()`.
    std::string referer;
};

// One GET of a site page with the site's headers, decoded by `decode_site_page`. The error is
// the client's text or "HTTP <status> <reason>".
[[nodiscard]] std::expected<std::string, std::string> fetch_site_page(const std::string& url,
                                                                      const SitePageDeps& deps = {});

// Valid UTF-8 as it is; else by its byte-order mark (UTF-8, UTF-16LE, UTF-16BE, the mark
// dropped); else GBK. Malformed sequences are replaced; never fails.
[[nodiscard]] std::string decode_site_page(std::string_view bytes);

// The forecast days of a seven-day page, dated from `today` (the local date): yesterday's item
// and items of no date of the next days are left out; oldest first, at most `kMaxSiteDays`.
[[nodiscard]] std::vector<ForecastDay> read_seven_day_page(std::string_view page, std::chrono::year_month_day today);

// The realtime page's current conditions; none without a readable assignment.
[[nodiscard]] std::optional<CurrentWeather> read_realtime_page(std::string_view page);

struct WeatherSiteDeps {
    // Empty: `build_configured_http_agent`.
    WeatherAgentFactory build_agent;
    // Empty: the settings above, read at each fetch.
    std::string site_url;
    std::string realtime_url;
    std::string referer;
    // Empty: the local date.
    std::function<std::chrono::year_month_day()> today;
};

// Fills `city`, `days`, `current` and `error` of `snapshot` (whose `city_code` is set). The
// error joins both pages' failure texts, and is empty when either page gave something.
void weather_site_road(std::string_view name, WeatherSnapshot& snapshot, const WeatherSiteDeps& deps = {});

// The road as `WeatherDeps::site_road` takes it.
[[nodiscard]] WeatherSiteRoad make_weather_site_road(WeatherSiteDeps deps = {});

}  // namespace kx::weather
