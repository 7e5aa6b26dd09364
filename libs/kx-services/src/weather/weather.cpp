/*
 * Fetches the weather for one city code and keeps good results in a cache with a time limit.
 * fetch_weather settles the code, serves a fresh cached snapshot unless forced, and otherwise
 * picks a road: "geo:" codes go to the Open-Meteo forecast service, other codes to the site road
 * given in the deps, or to an error when there is none. The road fills the city, the data and the
 * error text; fetch_weather then stamps the times and judges by the data whether the snapshot is
 * ok. Only ok snapshots enter the cache, whose entries and lifetime are guarded by its mutex.
 */
#include "kx/services/weather/weather.h"

#include <cmath>
#include <cstdint>
#include <expected>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "kx/core/json/reader.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"
#include "kx/services/translate/translate.h"
#include "kx/services/weather/weather_texts.h"
#include "weather_http.h"

namespace kx::weather {
namespace {

using Clock = std::chrono::steady_clock;

// The names requested here are the keys that read_current and read_daily look for, so they must
// change together. With timezone=auto the service cuts the days by the local time of the
// coordinates.
constexpr std::string_view kForecastQueryTail =
    "&current=temperature_2m,relative_humidity_2m,weather_code,wind_speed_10m,wind_direction_10m"
    "&daily=weather_code,temperature_2m_max,temperature_2m_min&timezone=auto&forecast_days=7";

// Half away from zero, no decimals; never "-0".
std::string whole_number_text(double value) {
    // The largest double has 309 digits before the point, so the buffer holds any finite value
    // with its sign.
    char text[400];
    // Rounding comes first because "%.0f" alone would normally print 2.5 as "2", not "3". Rounding
    // -0.4 gives -0.0, which the added 0.0 turns into plain 0.
    std::snprintf(text, sizeof text, "%.0f", std::round(value) + 0.0);
    return text;
}

// Rounds and clamps to the int32 range, because casting a double outside that range is undefined.
// So -3.5 gives -4 and 1e12 gives the maximum; NaN fails every comparison and needs its own test.
std::int32_t saturated_int32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double r = std::round(value);
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(r);
}

// An integer literal within the signed range; a float or a larger value counts as 0.
std::int64_t weather_code_of(const json::JsonNumber& n) {
    // The form of the literal decides, not its value: a number read as Float gives 0 even when it
    // is whole.
    switch (n.form) {
        case json::JsonNumber::Form::Unsigned:
            return n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? static_cast<std::int64_t>(n.u)
                       : 0;
        case json::JsonNumber::Form::Signed:
            return n.i;
        case json::JsonNumber::Form::Float:
            return 0;
    }
    return 0;
}

// The next value when it is a number; anything else is skipped.
std::optional<json::JsonNumber> read_optional_number(json::JsonReader& reader) {
    if (reader.peek() == json::JsonKind::Number) {
        json::JsonNumber n;
        if (reader.read_number(n, "number")) {
            return n;
        }
        return std::nullopt;
    }
    reader.skip_value();
    return std::nullopt;
}

// The first `kMaxForecastDays` elements of an array (numbers, others as none); a value that is
// no array gives none.
std::optional<std::vector<std::optional<json::JsonNumber>>> read_number_array(json::JsonReader& reader) {
    if (reader.peek() != json::JsonKind::Array) {
        reader.skip_value();
        return std::nullopt;
    }
    std::vector<std::optional<json::JsonNumber>> out;
    bool first = true;
    reader.begin_array("array");
    while (reader.next_element(first)) {
        // Unusable elements keep their place as none, so index i still means day i: 1, "x", 3
        // becomes 1, none, 3. Elements past the limit are still skipped one by one to bring the
        // reader to the end of the array.
        if (out.size() < kMaxForecastDays) {
            out.push_back(read_optional_number(reader));
        } else {
            reader.skip_value();
        }
    }
    return out;
}

// Missing numbers are treated in two ways: temperature and humidity become empty texts, while the
// weather code and the wind fall back to 0 and are turned into text from there.
CurrentWeather read_current(json::JsonReader& reader, const std::string& city) {
    std::optional<double> temperature;
    std::optional<double> humidity;
    std::int64_t code = 0;
    double wind_speed = 0;
    double wind_direction = 0;
    if (reader.peek() == json::JsonKind::Object) {
        bool first = true;
        std::string key;
        reader.begin_object("current");
        while (reader.next_member(first, key)) {
            // The value is read before the key is looked at, so each member is consumed exactly
            // once, unknown ones included.
            const std::optional<json::JsonNumber> n = read_optional_number(reader);
            if (key == "temperature_2m") {
                temperature = n ? std::optional(n->f) : std::nullopt;
            } else if (key == "relative_humidity_2m") {
                humidity = n ? std::optional(n->f) : std::nullopt;
            } else if (key == "weather_code") {
                code = n ? weather_code_of(*n) : 0;
            } else if (key == "wind_speed_10m") {
                wind_speed = n ? n->f : 0;
            } else if (key == "wind_direction_10m") {
                wind_direction = n ? n->f : 0;
            }
        }
    } else {
        reader.skip_value();
    }
    CurrentWeather current;
    current.city_name = city;
    current.temp = temperature ? whole_number_text(*temperature) : std::string();
    current.weather = wmo_weather_text(code);
    current.wind_dir = compass_text(wind_direction);
    // The query asks for no wind unit, so the speed comes in the service's default, km/h, and is
    // passed on unconverted. Asking for another unit in kForecastQueryTail would change the force
    // shown here.
    current.wind_scale = wind_force_text(beaufort_force(wind_speed));
    current.humidity = humidity ? whole_number_text(*humidity) + "%" : std::string();
    return current;
}

// The daily forecast as it arrives: parallel columns in which the same index means the same day. A
// column is none when its member was missing or no array.
struct Daily {
    std::optional<std::vector<std::string>> time;
    std::optional<std::vector<std::optional<json::JsonNumber>>> code;
    std::optional<std::vector<std::optional<json::JsonNumber>>> high;
    std::optional<std::vector<std::optional<json::JsonNumber>>> low;
};

Daily read_daily(json::JsonReader& reader) {
    Daily daily;
    if (reader.peek() != json::JsonKind::Object) {
        reader.skip_value();
        return daily;
    }
    bool first = true;
    std::string key;
    reader.begin_object("daily");
    while (reader.next_member(first, key)) {
        if (key == "time") {
            // Cleared first so that the last "time" member counts: if that one is no array, no
            // dates remain from an earlier one.
            daily.time.reset();
            if (reader.peek() != json::JsonKind::Array) {
                reader.skip_value();
                continue;
            }
            daily.time.emplace();
            bool element_first = true;
            reader.begin_array("time");
            while (reader.next_element(element_first)) {
                std::string date;
                // An element that is no string still takes its slot, as an empty date. Dropping it
                // would shift the later dates against the weather and temperature columns.
                if (daily.time->size() < kMaxForecastDays && reader.peek() == json::JsonKind::String) {
                    reader.read_string(date, "date");
                } else {
                    reader.skip_value();
                }
                if (daily.time->size() < kMaxForecastDays) {
                    daily.time->push_back(std::move(date));
                }
            }
        } else if (key == "weather_code") {
            daily.code = read_number_array(reader);
        } else if (key == "temperature_2m_max") {
            daily.high = read_number_array(reader);
        } else if (key == "temperature_2m_min") {
            daily.low = read_number_array(reader);
        } else {
            reader.skip_value();
        }
    }
    return daily;
}

// Treats a missing column, a column that is too short and an element that was no number alike, so
// callers need no range checks.
std::optional<json::JsonNumber> element(const std::optional<std::vector<std::optional<json::JsonNumber>>>& values,
                                        std::size_t i) {
    if (!values || i >= values->size()) {
        return std::nullopt;
    }
    return (*values)[i];
}

// The dates alone decide how many days there are. Three dates with two highs give three days, the
// third with its high left unset; without a "time" column there are no days at all.
std::vector<ForecastDay> forecast_days(const Daily& daily) {
    std::vector<ForecastDay> days;
    if (!daily.time) {
        return days;
    }
    for (std::size_t i = 0; i < daily.time->size(); ++i) {
        ForecastDay day;
        day.date = (*daily.time)[i];
        const std::optional<json::JsonNumber> code = element(daily.code, i);
        day.weather = wmo_weather_text(code ? weather_code_of(*code) : 0);
        if (const std::optional<json::JsonNumber> high = element(daily.high, i)) {
            day.high = saturated_int32(high->f);
        }
        if (const std::optional<json::JsonNumber> low = element(daily.low, i)) {
            day.low = saturated_int32(low->f);
        }
        days.push_back(std::move(day));
    }
    return days;
}

// Fills `current`, `days` and `error` from the service's answer.
void read_forecast(std::string_view body, WeatherSnapshot& snapshot) {
    json::JsonReader reader(body);
    std::optional<CurrentWeather> current;
    Daily daily;
    if (reader.peek() != json::JsonKind::Object) {
        snapshot.error = "Invalid weather JSON";
        return;
    }
    bool first = true;
    std::string key;
    reader.begin_object("forecast");
    while (reader.next_member(first, key)) {
        if (key == "current") {
            // snapshot.city goes into the current weather as its city name, so it must be set
            // before this function is called, as open_meteo_road does.
            current = read_current(reader, snapshot.city);
        } else if (key == "daily") {
            daily = read_daily(reader);
        } else {
            reader.skip_value();
        }
    }
    // Nothing is stored in the snapshot before the whole text has been read without a fault, so a
    // truncated answer leaves an error and no partial data.
    if (!reader.finish() || !reader.ok()) {
        snapshot.error = "Invalid weather JSON";
        return;
    }
    snapshot.current = std::move(current);
    snapshot.days = forecast_days(daily);
    // One of the two parts is enough; the error is set only when both are missing.
    if (snapshot.days.empty() && !snapshot.current) {
        snapshot.error = "No forecast data";
    }
}

// Gives the body or an error text. A body that is not valid UTF-8 is turned into an error here,
// before the JSON reader sees it.
std::expected<std::string, std::string> get_forecast(const WeatherDeps& deps, std::string url) {
    net::HttpAgent agent = detail::make_weather_agent(deps.build_agent, net::kWeatherFetchTimeouts);
    std::expected<std::string, std::string> body =
        detail::get_body(agent, {.url = std::move(url), .max_body_bytes = kMaxForecastBodyBytes});
    if (body && !core::is_valid_utf8(*body)) {
        return std::unexpected(std::string("the body is not UTF-8 text"));
    }
    return body;
}

// Handles codes of the form "geo:latitude,longitude". The two parts are passed on as trimmed text
// and not parsed as numbers, so judging their range is left to the service.
void open_meteo_road(std::string_view name, const WeatherDeps& deps, WeatherSnapshot& snapshot) {
    const std::string_view trimmed = core::trim_white_space(name);
    snapshot.city = trimmed.empty() ? snapshot.city_code : std::string(trimmed);

    // Cuts off "geo:". The caller must have checked that prefix, since substr throws when the code
    // is shorter than four characters.
    const std::string_view place = std::string_view(snapshot.city_code).substr(4);
    const std::size_t comma = place.find(',');
    if (comma == std::string_view::npos) {
        snapshot.error = "Invalid geo coordinates";
        return;
    }
    const std::string_view latitude = core::trim_white_space(place.substr(0, comma));
    std::string_view longitude = place.substr(comma + 1);
    // Text after a second comma is dropped: "geo:39.9, 116.4,x" gives longitude "116.4". Without a
    // second comma find returns npos and the whole rest is taken.
    longitude = core::trim_white_space(longitude.substr(0, longitude.find(',')));

    std::string base = deps.forecast_url.empty() ? weather_forecast_url() : deps.forecast_url;
    // weather_forecast_url has already removed trailing slashes, but an address given in the deps
    // may still have them.
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    // The texts are encoded: a hand-edited code must not add keys to the query.
    std::string url = base + "/v1/forecast?latitude=" + translate::percent_encode_component(latitude) +
                      "&longitude=" + translate::percent_encode_component(longitude) + std::string(kForecastQueryTail);
    std::expected<std::string, std::string> body = get_forecast(deps, std::move(url));
    if (!body) {
        snapshot.error = "Open-Meteo failed: " + body.error();
        return;
    }
    read_forecast(*body, snapshot);
}

void site_not_available(std::string_view name, WeatherSnapshot& snapshot) {
    snapshot.city = name.empty() ? snapshot.city_code : std::string(name);
    snapshot.error = "Weather site not available";
}

}  // namespace

// An empty clock is replaced by the steady clock, so now_ can be called later without a test.
WeatherCache::WeatherCache(MonotonicClock now) : now_(now ? std::move(now) : MonotonicClock(Clock::now)) {}

// The lifetime is compared at lookup and not stored with the entries, so a new value also applies
// to snapshots already cached.
void WeatherCache::set_ttl(Clock::duration ttl) {
    std::lock_guard lock(mutex_);
    ttl_ = ttl;
}

// An entry counts as stale once its age reaches the lifetime: at ten minutes with a ten-minute
// limit it is a miss. Stale entries are not erased here; the next good fetch for the same code
// overwrites them. The result is a copy made under the lock, so the caller may change it freely.
std::optional<WeatherSnapshot> WeatherCache::lookup(const std::string& code) {
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(code);
    if (it == entries_.end() || !it->second.ok || now - it->second.fetched_at >= ttl_) {
        return std::nullopt;
    }
    return it->second;
}

// Ignores failed snapshots, so a failure never replaces an earlier good entry. The snapshot must
// already carry its city_code, which is the key, and its fetched_at, from which lookup works out
// the age.
void WeatherCache::insert(const WeatherSnapshot& snapshot) {
    if (!snapshot.ok) {
        return;
    }
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(snapshot.city_code, snapshot);
}

Clock::time_point WeatherCache::now() const {
    return now_();
}

// The cache shared by callers that bring none of their own. It is built on the first call, which
// C++ guarantees to be safe across threads.
WeatherCache& weather_cache() {
    static WeatherCache cache;
    return cache;
}

// The environment is consulted on each call, so the address is not fixed at start-up.
std::string weather_forecast_url() {
    return detail::endpoint_setting("KX_WEATHER_FORECAST_URL", KX_WEATHER_FORECAST_URL);
}

WeatherSnapshot fetch_weather(std::string_view city_code, std::string_view city_name, bool force,
                              const WeatherDeps& deps) {
    WeatherCache& cache = deps.cache != nullptr ? *deps.cache : weather_cache();
    WeatherSnapshot snapshot;
    const std::string_view trimmed = core::trim_white_space(city_code);
    // The trimmed code is also the cache key, so " X " and "X" share one entry; a blank code means
    // the default city.
    snapshot.city_code = trimmed.empty() ? std::string(kDefaultCityCode) : std::string(trimmed);
    if (!force) {
        // A hit is returned as stored, with its earlier update time and the city text from the
        // call that filled it; city_name plays no part. Forcing skips only this lookup: a good
        // result is still cached below.
        if (std::optional<WeatherSnapshot> cached = cache.lookup(snapshot.city_code)) {
            return std::move(*cached);
        }
    }
    if (snapshot.city_code.size() >= 4 && snapshot.city_code.starts_with("geo:")) {
        open_meteo_road(city_name, deps, snapshot);
    } else if (deps.site_road) {
        deps.site_road(city_name, snapshot);
    } else {
        site_not_available(city_name, snapshot);
    }
    snapshot.updated = core::format_local_time(std::chrono::system_clock::now(), "%H:%M");
    // Taken from the cache's own clock because lookup subtracts it from that clock's time. The
    // displayed time above comes from the system clock and takes no part in expiry.
    snapshot.fetched_at = cache.now();
    // The data decides, not the error text: a road that left an error but delivered days or
    // current weather still counts as ok, and the error is cleared.
    snapshot.ok = !snapshot.days.empty() || snapshot.current.has_value();
    if (snapshot.ok) {
        snapshot.error.clear();
        // Must come after the stamps and the ok flag: the cache stores this state and refuses
        // snapshots that are not ok.
        cache.insert(snapshot);
    } else {
        snapshot.days.clear();
        snapshot.current.reset();
    }
    return snapshot;
}

}  // namespace kx::weather
