#pragma once

// The weather of one place: `fetch_weather` asks the forecast service for a "geo:" code and the
// weather site for any other code, and keeps good results in the process-wide `WeatherCache`.
// Platform-neutral; blocking.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kx/services/net/http_agent.h"
#include "kx/services/weather/weather_snapshot.h"

namespace kx::weather {

inline constexpr std::string_view kDefaultCityCode = "101280601";
inline constexpr std::chrono::seconds kDefaultCacheTtl{10'800};
// A longer forecast body fails the fetch.
inline constexpr std::size_t kMaxForecastBodyBytes = 1u << 20;
// The forecast service gives at most this many days; more are dropped.
inline constexpr std::size_t kMaxForecastDays = 16;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Good snapshots by city code, served while younger than the time to live. Thread-safe; the lock
// is held only for the map and the copy.
class WeatherCache {
public:
    // `now` empty: the steady clock.
    explicit WeatherCache(MonotonicClock now = {});

    // Takes effect at the next lookup, for every entry.
    void set_ttl(std::chrono::steady_clock::duration ttl);
    // A copy of the entry of `code` when it is ok and younger than the time to live.
    [[nodiscard]] std::optional<WeatherSnapshot> lookup(const std::string& code);
    // Keeps a copy of an ok snapshot under its `city_code`, replacing the older one; a snapshot
    // that is not ok is not kept.
    void insert(const WeatherSnapshot& snapshot);
    [[nodiscard]] std::chrono::steady_clock::time_point now() const;

private:
    MonotonicClock now_;
    std::mutex mutex_;
    std::map<std::string, WeatherSnapshot, std::less<>> entries_;
    std::chrono::steady_clock::duration ttl_ = kDefaultCacheTtl;
};

// The program's cache, made at first use.
[[nodiscard]] WeatherCache& weather_cache();

// The forecast service's scheme, host and port (a build setting; the environment variable
// KX_WEATHER_FORECAST_URL replaces it at run time). No trailing "/".
[[nodiscard]] std::string weather_forecast_url();

using WeatherAgentFactory =
    std::function<net::HttpAgent(std::chrono::seconds connect, std::chrono::seconds request)>;

// The weather site's road for a code that is no "geo:" code: fills `city`, `days`, `current`
// and `error` of `snapshot` (whose `city_code` is set).
using WeatherSiteRoad = std::function<void(std::string_view name, WeatherSnapshot& snapshot)>;

struct WeatherDeps {
    // Empty: `build_configured_http_agent`.
    WeatherAgentFactory build_agent;
    // Empty: `weather_forecast_url()` at each fetch.
    std::string forecast_url;
    // Null: `weather_cache()`.
    WeatherCache* cache = nullptr;
    // Empty: the site is not reached and the snapshot is not ok.
    WeatherSiteRoad site_road;
};

// Never fails: a failure is a snapshot whose `ok` is off and whose `error` says why. A blank
// code is the default city's. Unless `force`, a young cached entry is returned; an ok result is
// cached either way.
[[nodiscard]] WeatherSnapshot fetch_weather(std::string_view city_code,
                                            std::string_view city_name,
                                            bool force,
                                            const WeatherDeps& deps = {});

}  // namespace kx::weather
