/*
 * Reads the weather from the pages of a Chinese weather site with regular expressions and a small
 * embedded JSON object. weather_site_road fetches the seven-day page and then the realtime page
 * for one city code, decodes each to UTF-8 and fills the snapshot's days, current weather and
 * city. The pages stand on their own: one may fail while the other still gives data, and failure
 * texts reach the snapshot only when neither gave any. make_weather_site_road binds the settings
 * into a callable of the shape fetch_weather uses as its site road.
 */
#include "kx/services/weather/weather_site.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "kx/core/json/reader.h"
#include "kx/core/regex.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"
#include "kx/services/translate/translate.h"
#include "kx/services/weather/city_search.h"
#include "weather_http.h"

namespace kx::weather {
namespace {

using std::chrono::year_month_day;

constexpr std::uint32_t kGbkCodePage = 936;

// The (?s) flag lets an item span several lines, and the lazy group stops at the first closing li
// tag. The optional " on" accepts an item whose class list carries that extra word.
constexpr std::string_view kDayPattern = R"re((?s)<li class="sky skyid lv\d(?: on)?">(.*?)</li>)re";
// The lazy group grows until a closing brace is followed by ";" or the end of the text. In
// {"a":{"b":"1"}}; the first "}" is followed by another brace, so the match runs on to the outer
// one.
constexpr std::string_view kRealtimePattern = R"re((?s)var\s+dataSK\s*=\s*(\{.*?\})\s*(?:;|$))re";

// The patterns of one day's item, built anew for each page.
struct DayPatterns {
    regex::Pattern heading;
    regex::Pattern day_of_month;
    regex::Pattern weather_title_first;
    regex::Pattern weather_class_first;
    regex::Pattern high;
    regex::Pattern low;
    regex::Pattern wind_direction;
    regex::Pattern wind_force;
};

// All patterns or none: if one fails to compile, the page is not read at all, so read_day can use
// each of them without a test.
std::optional<DayPatterns> compile_day_patterns() {
    auto heading = regex::Pattern::compile("<h1>(.*?)</h1>");
    auto day = regex::Pattern::compile(R"re((\d{1,2})日)re");
    // The title may stand before or after the class attribute, and a single pattern fixes the
    // order, so there is one for each.
    auto title_first = regex::Pattern::compile(R"re(<p[^>]*title="([^"]*)"[^>]*class="wea")re");
    auto class_first = regex::Pattern::compile(R"re(<p[^>]*class="wea"[^>]*title="([^"]*)")re");
    auto high = regex::Pattern::compile(R"re(<span>(-?\d+)℃?</span>)re");
    auto low = regex::Pattern::compile(R"re(<i>(-?\d+)℃?</i>)re");
    auto direction = regex::Pattern::compile(R"re(<span[^>]*title="([^"]*)")re");
    // Low temperature and wind force both sit in i elements. The low pattern accepts only a number
    // with an optional degree sign, this one only text ending in 级, so neither picks up the other.
    auto force = regex::Pattern::compile("<i>([^<]*级)</i>");
    if (!heading || !day || !title_first || !class_first || !high || !low || !direction || !force) {
        return std::nullopt;
    }
    return DayPatterns{std::move(*heading), std::move(*day), std::move(*title_first), std::move(*class_first),
                       std::move(*high),    std::move(*low), std::move(*direction),   std::move(*force)};
}

// Group 1 of the first match, or none.
std::optional<std::string_view> first_group(const regex::Pattern& pattern, std::string_view text) {
    // The offsets count from the start of the text passed in. The result is a view into that text
    // and must not outlive it.
    const std::optional<regex::Captures> c = pattern.first_captures(text);
    if (!c || c->groups.empty() || !c->groups[0]) {
        return std::nullopt;
    }
    return text.substr(c->groups[0]->begin, c->groups[0]->end - c->groups[0]->begin);
}

// No match and an empty group both give an empty string, for fields where a missing value is
// acceptable.
std::string trimmed_group(const regex::Pattern& pattern, std::string_view text) {
    return std::string(core::trim_white_space(first_group(pattern, text).value_or("")));
}

// Accepts the text only as a whole: "12" gives 12, while "12a", an empty text or a value too large
// for T gives none.
template <typename T>
std::optional<T> whole_number(std::string_view digits) {
    T value{};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int32_t> temperature(const regex::Pattern& pattern, std::string_view html) {
    const std::optional<std::string_view> digits = first_group(pattern, html);
    return digits ? whole_number<std::int32_t>(*digits) : std::nullopt;
}

// The first of today-1 ... today+8 whose day of month is `day`.
std::optional<std::chrono::sys_days> date_of(unsigned day, year_month_day today) {
    const std::chrono::sys_days base{today};
    // The page gives only a day of the month, so month and year come from the nearby dates. On 31
    // January, day 2 is found at offset 2 as 2 February. Ten days in a row never contain the same
    // day number twice, so the match is unique.
    for (int offset = -1; offset <= 8; ++offset) {
        const std::chrono::sys_days d = base + std::chrono::days(offset);
        if (static_cast<unsigned>(year_month_day(d).day()) == day) {
            return d;
        }
    }
    return std::nullopt;
}

std::string date_text(std::chrono::sys_days d) {
    const year_month_day ymd(d);
    // Only the date parts are filled in, which is enough because the format below uses no others.
    core::CivilTime t;
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    return core::format_civil(t, "%Y-%m-%d");
}

// Keeps the real date beside the finished day, so that sorting does not depend on the date text.
struct DatedDay {
    std::chrono::sys_days date;
    ForecastDay day;
};

// Only the date is essential: an item without a readable day in its heading is dropped, while
// missing weather, wind or temperatures merely leave their fields empty.
std::optional<DatedDay> read_day(const DayPatterns& p, std::string_view html, year_month_day today) {
    const std::optional<std::string_view> heading = first_group(p.heading, html);
    if (!heading) {
        return std::nullopt;
    }
    const std::optional<std::string_view> digits = first_group(p.day_of_month, *heading);
    const std::optional<unsigned> number = digits ? whole_number<unsigned>(*digits) : std::nullopt;
    if (!number) {
        return std::nullopt;
    }
    const std::optional<std::chrono::sys_days> date = date_of(*number, today);
    // The search window begins at yesterday, so an item for yesterday does get a date and is
    // dropped here. Days too far from today have no date at all.
    if (!date || *date < std::chrono::sys_days{today}) {
        return std::nullopt;
    }
    DatedDay out{.date = *date, .day = {}};
    out.day.date = date_text(*date);
    // The choice depends on whether the first pattern matches, not on its text: an empty title
    // found that way stays empty.
    out.day.weather = p.weather_title_first.search(html) ? trimmed_group(p.weather_title_first, html)
                                                         : trimmed_group(p.weather_class_first, html);
    // Direction and force are joined without a space, so 北风 and 3级 become 北风3级. If one is missing,
    // the other stands alone.
    out.day.wind = trimmed_group(p.wind_direction, html) + trimmed_group(p.wind_force, html);
    out.day.high = temperature(p.high, html);
    out.day.low = temperature(p.low, html);
    return out;
}

// Fills `out` from the realtime object; false when the text is no JSON object.
bool read_realtime_object(std::string_view text, CurrentWeather& out) {
    json::JsonReader reader(text);
    if (reader.peek() != json::JsonKind::Object) {
        return false;
    }
    // Maps each JSON key to the member it fills, so supporting another text field takes one more
    // row here.
    const std::pair<std::string_view, std::string CurrentWeather::*> fields[] = {
        {"cityname", &CurrentWeather::city_name},
        {"temp", &CurrentWeather::temp},
        {"weather", &CurrentWeather::weather},
        {"WD", &CurrentWeather::wind_dir},
        {"WS", &CurrentWeather::wind_scale},
        {"SD", &CurrentWeather::humidity},
        {"aqi", &CurrentWeather::aqi},
    };
    bool first = true;
    std::string key;
    reader.begin_object("dataSK");
    while (reader.next_member(first, key)) {
        // The value is consumed even when the key is unknown, to keep the reader in step. A known
        // key with a value that is no string sets its field to empty.
        const auto field = std::ranges::find(fields, key, [](const auto& f) { return f.first; });
        std::string value;
        if (reader.peek() == json::JsonKind::String) {
            reader.read_string(value, "string");
        } else {
            reader.skip_value();
        }
        if (field != std::end(fields)) {
            out.*(field->second) = std::string(core::trim_white_space(value));
        }
    }
    // By now some fields may be filled although the text turned out to be broken, so the caller
    // must discard the object on false.
    return reader.finish() && reader.ok();
}

// Joins byte pairs into UTF-16 units in the given byte order and converts them. The bytes 2D 4E
// read as little-endian give 4E2D, which is 中. The byte order mark must already be removed.
std::string utf16_page(std::string_view bytes, bool big_endian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The cast to unsigned char keeps bytes above 7F from becoming negative and spoiling the
        // upper half of the unit.
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
    }
    std::string text = core::utf16_to_utf8(units);
    // A single byte left over at the end becomes one replacement character, U+FFFD, instead of
    // vanishing.
    if (bytes.size() % 2 != 0) {
        text += "\xEF\xBF\xBD";
    }
    return text;
}

// The date is that of the machine's own time zone, not of the city asked for.
year_month_day local_today() {
    const core::CivilTime t = core::to_local_civil(std::chrono::system_clock::now());
    return year_month_day{std::chrono::year(t.year), std::chrono::month(static_cast<unsigned>(t.month)),
                          std::chrono::day(static_cast<unsigned>(t.day))};
}

// The setting is a function so that the environment is read only when no value was given.
std::string or_setting(const std::string& given, std::string (*setting)()) {
    return given.empty() ? setting() : given;
}

// Step 1 of the road: the built-in row's name, else the given name, else the default place.
std::string place_name(std::string_view code, std::string_view name) {
    const auto row = std::ranges::find(BUILTIN_CITIES, code, &BuiltinCity::code);
    if (row != BUILTIN_CITIES.end()) {
        return std::string(row->name);
    }
    return std::string(name.empty() ? kDefaultCityName : name);
}

}  // namespace

std::string weather_site_url() {
    return detail::endpoint_setting("KX_WEATHER_SITE_URL", KX_WEATHER_SITE_URL);
}

std::string weather_site_realtime_url() {
    return detail::endpoint_setting("KX_WEATHER_SITE_REALTIME_URL", KX_WEATHER_SITE_REALTIME_URL);
}

// endpoint_setting strips trailing slashes, so the result ends in exactly one.
std::string weather_site_referer() {
    // A root address keeps its "/".
    return detail::endpoint_setting("KX_WEATHER_SITE_REFERER", KX_WEATHER_SITE_REFERER) + "/";
}

// Tries the encodings in a fixed order. Valid UTF-8 is returned as it is; this test can come first
// because the UTF-16 marks FF FE and FE FF never occur in valid UTF-8. Bytes that match no mark
// are taken as GBK, so that guess must stay last.
std::string decode_site_page(std::string_view bytes) {
    if (core::is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    // Reached only when the UTF-8 mark is followed by faulty bytes, which is why the rest is
    // sanitized and not just copied.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return core::sanitize_utf8(bytes.substr(3));
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return utf16_page(bytes.substr(2), false);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return utf16_page(bytes.substr(2), true);
    }
    return core::code_page_to_utf8(bytes, kGbkCodePage);
}

// Fetches one page with the headers the site road sends and returns it as UTF-8. A request error
// is passed on unchanged; decoding itself reports none.
std::expected<std::string, std::string> fetch_site_page(const std::string& url, const SitePageDeps& deps) {
    net::HttpAgent agent = detail::make_weather_agent(deps.build_agent, net::kWeatherPageTimeouts);
    net::HttpRequest request;
    request.url = url;
    request.headers = {
        {"Referer", or_setting(deps.referer, weather_site_referer)},
        {"User-Agent", std::string(kSiteUserAgent)},
        {"Accept-Language", std::string(kSiteAcceptLanguage)},
    };
    request.max_body_bytes = kMaxSitePageBytes;
    std::expected<std::string, std::string> body = detail::get_body(agent, std::move(request));
    if (!body) {
        return body;
    }
    return decode_site_page(*body);
}

// Cuts the page down to the forecast section, reads its items one by one and returns the days from
// today on in date order. Items that cannot be dated are left out, and a page without usable items
// gives an empty list.
std::vector<ForecastDay> read_seven_day_page(std::string_view page, year_month_day today) {
    std::string_view section = page;
    // Without the marker the whole page is searched. With it, the length limit bounds the text to
    // be scanned; an item cut off by the limit lacks its closing tag and does not match.
    if (const std::size_t at = page.find("t clearfix"); at != std::string_view::npos) {
        section = core::utf8_prefix(page.substr(at), kMaxForecastSectionChars);
    }
    std::expected<regex::Pattern, std::string> day_pattern = regex::Pattern::compile(kDayPattern);
    const std::optional<DayPatterns> patterns = compile_day_patterns();
    if (!day_pattern || !patterns) {
        return {};
    }
    std::vector<DatedDay> dated;
    for (const regex::Captures& item : day_pattern->all_captures(section)) {
        if (item.groups.empty() || !item.groups[0]) {
            continue;
        }
        const std::string_view html =
            section.substr(item.groups[0]->begin, item.groups[0]->end - item.groups[0]->begin);
        if (std::optional<DatedDay> day = read_day(*patterns, html, today)) {
            dated.push_back(std::move(*day));
        }
    }
    // Sorting comes before the cut to kMaxSiteDays, so the earliest days are kept even if the page
    // lists them out of order. Days with the same date stay in page order.
    std::ranges::stable_sort(dated, {}, &DatedDay::date);
    std::vector<ForecastDay> days;
    for (DatedDay& d : dated) {
        if (days.size() == kMaxSiteDays) {
            break;
        }
        days.push_back(std::move(d.day));
    }
    return days;
}

std::optional<CurrentWeather> read_realtime_page(std::string_view page) {
    std::expected<regex::Pattern, std::string> pattern = regex::Pattern::compile(kRealtimePattern);
    if (!pattern) {
        return std::nullopt;
    }
    const std::optional<std::string_view> object = first_group(*pattern, page);
    CurrentWeather current;
    // The half-filled object is given up when reading fails, so callers get a complete reading or
    // none.
    if (!object || !read_realtime_object(*object, current)) {
        return std::nullopt;
    }
    return current;
}

void weather_site_road(std::string_view name, WeatherSnapshot& snapshot, const WeatherSiteDeps& deps) {
    // A first choice that works without the network; the name from the realtime page may replace
    // it below. snapshot.city_code must be set by the caller.
    snapshot.city = place_name(snapshot.city_code, name);
    const SitePageDeps page_deps{.build_agent = deps.build_agent, .referer = deps.referer};
    // Encoded: a hand-edited code must not change the path.
    const std::string code = translate::percent_encode_component(snapshot.city_code);
    // Collected separately because one failed request is no error for the snapshot as long as the
    // other page gives data.
    std::vector<std::string> failures;

    const std::expected<std::string, std::string> week =
        fetch_site_page(or_setting(deps.site_url, weather_site_url) + "/weather/" + code + ".shtml", page_deps);
    if (week) {
        snapshot.days = read_seven_day_page(*week, deps.today ? deps.today() : local_today());
    } else {
        failures.push_back("7日预报失败: " + week.error());
    }
    const std::expected<std::string, std::string> now = fetch_site_page(
        or_setting(deps.realtime_url, weather_site_realtime_url) + "/sk_2d/" + code + ".html", page_deps);
    if (now) {
        snapshot.current = read_realtime_page(*now);
    } else {
        failures.push_back("实况失败: " + now.error());
    }

    // The site's own name for the place goes before the built-in and the given one, but an empty
    // name must not erase them.
    if (snapshot.current && !snapshot.current->city_name.empty()) {
        snapshot.city = snapshot.current->city_name;
    }
    snapshot.error.clear();
    if (snapshot.days.empty() && !snapshot.current) {
        for (const std::string& f : failures) {
            // Two failures are joined by "; ", in the order of the requests.
            snapshot.error += (snapshot.error.empty() ? "" : "; ") + f;
        }
    }
}

WeatherSiteRoad make_weather_site_road(WeatherSiteDeps deps) {
    // The settings are moved into the callable, so it can be kept and called after the caller's
    // own copy is gone.
    return [deps = std::move(deps)](std::string_view name, WeatherSnapshot& snapshot) {
        weather_site_road(name, snapshot, deps);
    };
}

}  // namespace kx::weather
