#pragma once

// The weather result the date panel paints. A plain value; the overlay holds the latest one
// behind a shared pointer and never changes it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx::weather {

struct ForecastDay {
    std::string date;                  // "%Y-%m-%d" (the forecast service's own date text)
    std::string weather;               // e.g. "多云转晴"
    std::string wind;                  // direction and force; not shown by the date panel
    std::optional<std::int32_t> high;  // whole degrees Celsius
    std::optional<std::int32_t> low;
    friend bool operator==(const ForecastDay&, const ForecastDay&) = default;
};

struct CurrentWeather {
    std::string temp;     // digits, no degree sign
    std::string weather;  // e.g. "多云"
    std::string city_name;
    std::string wind_dir;    // e.g. "东北风"
    std::string wind_scale;  // e.g. "3级"
    std::string humidity;    // e.g. "65%"
    std::string aqi;
    friend bool operator==(const CurrentWeather&, const CurrentWeather&) = default;
};

struct WeatherSnapshot {
    std::string city;     // display name of the place
    std::string updated;  // local time of the fetch, shown as it is ("%H:%M")
    std::optional<CurrentWeather> current;
    std::vector<ForecastDay> days;  // oldest date first
    std::string city_code;          // the code fetched for, trimmed (or the default code)
    std::string error;              // empty when `ok`, else why the fetch failed
    std::chrono::steady_clock::time_point fetched_at{};  // when the fetch ended; read by the cache
    bool ok = false;                                     // `days` not empty or `current` present
    friend bool operator==(const WeatherSnapshot&, const WeatherSnapshot&) = default;
};

}  // namespace kx::weather
