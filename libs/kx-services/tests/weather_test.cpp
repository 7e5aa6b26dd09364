// The weather fetch over a fake exchange: the texts of the forecast service's numbers, its
// answers read into snapshots, its failures, and the cache on a fake clock.
#include "kx/services/weather/weather.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/services/weather/weather_texts.h"
#include "kx/testing/ui_language.h"

namespace kx::weather {
namespace {

using net::HttpError;
using net::HttpErrorKind;
using net::HttpRequest;
using net::HttpResponse;
using net::HttpResult;
using std::chrono::seconds;

// Checks the texts for weather codes, wind directions and wind force, then whole fetches from a
// fake forecast service, and last the cache. FakeService's deps gives fetch_weather an agent
// factory, a base URL and a cache. A request ends in Exchange, which records it and passes it to
// respond, so respond must be set before a fetch gets that far. The tests move time by adding to
// now, which the cache reads as its clock. Weather and wind texts follow the UI language, which a
// UiLanguageScope sets for a block.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(WeatherTextsTest, WmoCodesInBothLanguages) {
    struct Case {
        std::int64_t code;
        const char* chinese;
        const char* english;
    };
    // Codes outside the table, here 4, 100 and -1, get the general 多云 or Cloudy. Chinese gives 2
    // and 4 the same text, and 56 and 67 too, so only the English column shows that they are told
    // apart.
    const Case cases[] = {
        {0, "晴", "Clear"},         {2, "多云", "Partly Cloudy"},     {4, "多云", "Cloudy"},
        {100, "多云", "Cloudy"},    {-1, "多云", "Cloudy"},           {56, "冻雨", "Freezing Drizzle"},
        {67, "冻雨", "Freezing Rain"}, {99, "雷阵雨伴冰雹", "Thunderstorm w/ Hail"},
    };
    for (const Case& c : cases) {
        {
            // The inner braces end this scope before the English one starts, so each check runs
            // under one language.
            const testing::UiLanguageScope chinese(false);
            EXPECT_EQ(wmo_weather_text(c.code), c.chinese) << c.code;
        }
        const testing::UiLanguageScope english(true);
        EXPECT_EQ(wmo_weather_text(c.code), c.english) << c.code;
    }
}

TEST(WeatherTextsTest, CompassSectorsAreCentredAndWrapAround) {
    struct Case {
        double degrees;
        unsigned index;
    };
    // Each of the eight sectors is 45 degrees wide and centred on its direction, so north runs
    // from 337.5 up to just below 22.5. Negative angles count backwards: -45 is 315, sector 7, and
    // -90 is 270, sector 6. NaN and 1e300 must give 0; converting either straight to an integer
    // would be undefined in C++.
    const Case cases[] = {{0, 0},    {22.49, 0}, {22.5, 1}, {337.49, 7}, {337.5, 0}, {360, 0},
                          {720, 0},  {-45, 7},   {-90, 6},  {180, 4},    {kNaN, 0},  {1e300, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(compass_index(c.degrees), c.index) << c.degrees;
    }
    const testing::UiLanguageScope chinese(false);
    EXPECT_EQ(compass_text(22.5), "东北风");
    EXPECT_EQ(compass_text(kNaN), "北风");
    // Starts while the Chinese scope is still alive and takes over from it. Both end with the
    // test, this one first.
    const testing::UiLanguageScope english(true);
    EXPECT_EQ(compass_text(22.5), "NE");
    EXPECT_EQ(compass_text(-90), "W");
}

TEST(WeatherTextsTest, WindForceStopsAtNineAndNaNIsNine) {
    struct Case {
        double kmh;
        unsigned force;
    };
    // A bound belongs to the higher force: 5.99 gives 1 and 6 gives 2, 74.99 gives 8 and 75 gives
    // 9. Below 1 km/h, negative speeds included, the force is 0. NaN gives the top force, whereas
    // compass_index turns NaN into 0.
    const Case cases[] = {{-5, 0},  {0.99, 0}, {1, 1},    {5.99, 1}, {6, 2},   {61.9, 7},
                          {62, 8},  {74.99, 8}, {75, 9},  {500, 9},  {kNaN, 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(beaufort_force(c.kmh), c.force) << c.kmh;
    }
    {
        const testing::UiLanguageScope chinese(false);
        EXPECT_EQ(wind_force_text(0), "0级");
        EXPECT_EQ(wind_force_text(9), "9级");
    }
    const testing::UiLanguageScope english(true);
    EXPECT_EQ(wind_force_text(0), "Bft 0");
}

// The forecast service behind a fake exchange; a fake monotonic clock for the cache.
struct FakeService {
    // Must be set before the first request, by answer or directly: calling an empty std::function
    // throws.
    std::function<HttpResult(const HttpRequest&)> respond;
    std::vector<std::string> targets;  // the requests' URLs without the base
    std::vector<std::size_t> body_limits;
    // Filled when an agent is built, not when a request is sent.
    std::vector<net::AgentTimeouts> agents;
    // Stands still until a test adds to it, so the age of an entry is exact to the second.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    // The clock captures this object's address, so a FakeService must stay where it was made: the
    // cache of a copy would go on reading the first object's now.
    WeatherCache cache{[this] { return now; }};

    static constexpr std::string_view kBase = "https://forecast.test";

    class Exchange final : public net::HttpExchange {
    public:
        explicit Exchange(FakeService& fake) : fake_(fake) {}
        HttpResult exchange(const HttpRequest& request, net::SteadyTime) override {
            // Cuts off the base by its length without comparing it. The min keeps substr from
            // throwing on a shorter URL, which is then recorded as empty.
            fake_.targets.push_back(request.url.substr(std::min(request.url.size(), kBase.size())));
            fake_.body_limits.push_back(request.max_body_bytes);
            // Comes after the recording, so a request that fails is counted as well.
            return fake_.respond(request);
        }

    private:
        FakeService& fake_;
    };

    // The forecast URL ends in a slash and the expected targets begin with one. As they hold just
    // one, the fetch has to join the two without doubling it.
    WeatherDeps deps() {
        return {.build_agent =
                    [this](seconds connect, seconds request) {
                        agents.push_back({connect, request});
                        // The agent owns the Exchange, but the Exchange merely refers to this
                        // FakeService, which must therefore outlive the agent.
                        return net::HttpAgent(std::make_unique<Exchange>(*this), request, std::nullopt);
                    },
                .forecast_url = std::string(kBase) + "/",
                .cache = &cache,
                .site_road = {}};
    }

    void answer(std::string body, int status = 200) {
        // The body is kept by value in the function, so the same answer serves every later request
        // until respond is replaced.
        respond = [body = std::move(body), status](const HttpRequest&) -> HttpResult {
            return HttpResponse{.status = status, .reason = "", .headers = {}, .body = body, .url = ""};
        };
    }

    // Builds new deps for each call, but they point to the same cache, so results carry over
    // between the fetches of one FakeService.
    WeatherSnapshot fetch(std::string_view code, std::string_view name = "Test City", bool force = false) {
        return fetch_weather(code, name, force, deps());
    }
};

// Spells out the whole target, so the order of the parameters is checked too. The coordinates go
// in unchanged, and a caller must pass them already percent-encoded.
std::string query(std::string_view latitude, std::string_view longitude) {
    return "/v1/forecast?latitude=" + std::string(latitude) + "&longitude=" + std::string(longitude) +
           "&current=temperature_2m,relative_humidity_2m,weather_code,wind_speed_10m,wind_direction_10m"
           "&daily=weather_code,temperature_2m_max,temperature_2m_min&timezone=auto&forecast_days=7";
}

// The values sit on edges. Highs of 25.5 and -2.5 become 26 and -3, a low of -0.4 becomes 0, and
// 1e12 in either direction stops at the 32-bit limit. The code 3.0 is a float and reads as 0, 晴,
// where the integer 3 would give 阴.
constexpr std::string_view kRecorded = R"({
  "latitude": 22.5, "longitude": 114.0, "timezone": "Asia/Shanghai",
  "current_units": {"temperature_2m": "°C"},
  "current": {"time": "2026-12-28T11:00", "interval": 900, "temperature_2m": 23.5,
              "relative_humidity_2m": 64.5, "weather_code": 0, "wind_speed_10m": 10.4,
              "wind_direction_10m": 47},
  "daily": {"time": ["2026-12-28", "2026-12-29", "2026-12-30"],
            "weather_code": [0, 61, 3.0],
            "temperature_2m_max": [25.5, -2.5, 1e12],
            "temperature_2m_min": [18, -0.4, -1e12]}
})";

TEST(WeatherFetchTest, ARecordedAnswerBecomesTheSnapshot) {
    const testing::UiLanguageScope chinese(false);
    FakeService fake;
    fake.answer(std::string(kRecorded));
    // Code and name are padded with blanks, and both come out trimmed in the snapshot and in the
    // request.
    const WeatherSnapshot s = fake.fetch("  geo:22.5,114 ", "  Test City ");

    EXPECT_EQ(fake.targets, std::vector<std::string>{query("22.5", "114")});
    ASSERT_EQ(fake.agents.size(), 1u);
    EXPECT_EQ(fake.agents[0].connect, seconds(6));
    EXPECT_EQ(fake.agents[0].request, seconds(12));
    // 1u << 20 is 1 MiB, 1,048,576 bytes.
    EXPECT_EQ(fake.body_limits, std::vector<std::size_t>{1u << 20});

    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.city, "Test City");
    EXPECT_EQ(s.city_code, "geo:22.5,114");
    // Checks only the form, five characters with a colon in the middle, and not the time itself.
    EXPECT_EQ(s.updated.size(), 5u);
    EXPECT_EQ(s.updated[2], ':');
    EXPECT_EQ(s.fetched_at, fake.now);
    ASSERT_TRUE(s.current.has_value());
    // 23.5 rounds to 24 and 64.5 to 65%. A speed of 10.4 km/h is force 2, and 47 degrees lies in
    // the northeast sector, from 22.5 to 67.5. The forecast answer has no air quality, so aqi
    // stays empty.
    EXPECT_EQ(*s.current, (CurrentWeather{.temp = "24",
                                          .weather = "晴",
                                          .city_name = "Test City",
                                          .wind_dir = "东北风",
                                          .wind_scale = "2级",
                                          .humidity = "65%",
                                          .aqi = ""}));
    // Half away from zero, saturated to 32 bits; a float weather code reads as 0.
    EXPECT_EQ(s.days, (std::vector<ForecastDay>{
                          {.date = "2026-12-28", .weather = "晴", .wind = "", .high = 26, .low = 18},
                          {.date = "2026-12-29", .weather = "小雨", .wind = "", .high = -3, .low = 0},
                          {.date = "2026-12-30",
                           .weather = "晴",
                           .wind = "",
                           .high = std::numeric_limits<std::int32_t>::max(),
                           .low = std::numeric_limits<std::int32_t>::min()},
                      }));
}

TEST(WeatherFetchTest, PartialAnswersAndOddValues) {
    const testing::UiLanguageScope chinese(false);
    // Shared by all the blocks below, so each fetch uses a code that is new to the cache; a
    // repeated one could be answered without reading the new body.
    FakeService fake;

    // A null "current" is present with its defaults.
    fake.answer(R"({"current": null})");
    WeatherSnapshot s = fake.fetch("geo:22.5,114");
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(s.days.empty());
    ASSERT_TRUE(s.current.has_value());
    // Missing temperature and humidity give empty texts, but a missing code, direction or speed
    // counts as 0 and gives 晴, 北风 and 0级.
    EXPECT_EQ(*s.current, (CurrentWeather{.temp = "",
                                          .weather = "晴",
                                          .city_name = "Test City",
                                          .wind_dir = "北风",
                                          .wind_scale = "0级",
                                          .humidity = "",
                                          .aqi = ""}));

    // Nulls in the daily arrays: `high` absent, a null code reads as 0; a missing array too.
    fake.answer(R"({"daily": {"time": ["d1", 5], "weather_code": [null, 3],
                               "temperature_2m_max": [null, 7.49]}})");
    s = fake.fetch("geo:1,2", "", true);
    EXPECT_TRUE(s.ok);
    // Without the key there are no current conditions at all, unlike the null above.
    EXPECT_FALSE(s.current.has_value());
    // The time array sets the number of days. Its second entry is the number 5, which gives an
    // empty date but still a day. 7.49 rounds down to 7, and with no array of minimums both lows
    // are absent.
    EXPECT_EQ(s.days, (std::vector<ForecastDay>{{.date = "d1", .weather = "晴", .wind = "", .high = {}, .low = {}},
                                                {.date = "", .weather = "阴", .wind = "", .high = 7, .low = {}}}));
    // No name: the code is the place's name.
    EXPECT_EQ(s.city, "geo:1,2");

    // Integers and a negative near zero; the current city name follows an empty given name.
    fake.answer(R"({"current": {"temperature_2m": -0.4, "relative_humidity_2m": 80, "weather_code": 95,
                                 "wind_speed_10m": 75, "wind_direction_10m": -90}})");
    s = fake.fetch("geo:3,4", " ");
    ASSERT_TRUE(s.current.has_value());
    // -0.4 rounds to zero and must be written without a minus sign.
    EXPECT_EQ(s.current->temp, "0");
    EXPECT_EQ(s.current->humidity, "80%");
    EXPECT_EQ(s.current->weather, "雷阵雨");
    EXPECT_EQ(s.current->wind_dir, "西风");
    EXPECT_EQ(s.current->wind_scale, "9级");
    EXPECT_EQ(s.current->city_name, "geo:3,4");

    // Twenty dates keep the service's sixteen.
    std::string many = R"({"daily": {"time": [)";
    // Makes day0 to day19. The first sixteen are kept, so the last one left is day15.
    for (int i = 0; i < 20; ++i) {
        many += (i ? "," : "") + std::string("\"day") + std::to_string(i) + "\"";
    }
    fake.answer(many + "]}}");
    s = fake.fetch("geo:5,6");
    ASSERT_EQ(s.days.size(), kMaxForecastDays);
    EXPECT_EQ(s.days.back().date, "day15");
}

TEST(WeatherFetchTest, TheCoordinatesAreSplitTrimmedAndEncoded) {
    struct Case {
        const char* code;
        std::string target;
    };
    // The first two parts between commas are used, and a third is ignored. They are sent as text,
    // so -33.8688 keeps its digits. In the last case "1&x=2" becomes 1%26x%3D2 and stays within
    // the latitude.
    const Case cases[] = {
        {"geo: 22.5 , 114", query("22.5", "114")},
        {"geo:1,2,3", query("1", "2")},
        {"geo:-33.8688,151.2093", query("-33.8688", "151.2093")},
        // A hand-edited code adds no key to the query.
        {"geo:1&x=2,3#y", query("1%26x%3D2", "3%23y")},
    };
    for (const Case& c : cases) {
        FakeService fake;
        // An empty current object is enough for an ok snapshot.
        fake.answer(R"({"current": {}})");
        EXPECT_TRUE(fake.fetch(c.code).ok) << c.code;
        EXPECT_EQ(fake.targets, std::vector<std::string>{c.target}) << c.code;
    }
}

TEST(WeatherFetchTest, FailuresSayWhyAndCarryNoWeather) {
    struct Case {
        const char* name;
        const char* code;
        std::function<HttpResult(const HttpRequest&)> respond;
        std::string error_prefix;
        // False where the test fixes just the start of the error, because more text follows it.
        bool whole_error;
    };
    // Returns a function that holds its own copy of the text, so it stays usable after the table
    // is built.
    auto body = [](std::string text, int status = 200) {
        return [text, status](const HttpRequest&) -> HttpResult {
            return HttpResponse{.status = status, .reason = "Server Error", .headers = {}, .body = text, .url = ""};
        };
    };
    auto error = [](HttpErrorKind kind, std::string text) {
        return [kind, text](const HttpRequest&) -> HttpResult { return std::unexpected(HttpError{kind, text}); };
    };
    // The error tells how far the fetch came: coordinates, request, JSON or data. A status of 500
    // fails even though its body could be read, and bytes that are not UTF-8 count as a failed
    // request, not as invalid JSON. An empty object is valid JSON with nothing to show, so it gets
    // "No forecast data".
    const Case cases[] = {
        {"no comma", "geo:22.5", body("{}"), "Invalid geo coordinates", true},
        {"unreachable", "geo:1,2", error(HttpErrorKind::Connect, "connection refused"),
         "Open-Meteo failed: connection refused", true},
        {"too long", "geo:1,2", error(HttpErrorKind::TooLarge, "body too large"), "Open-Meteo failed: body too large",
         true},
        {"error status", "geo:1,2", body(R"({"current": {}})", 500), "Open-Meteo failed: HTTP 500", false},
        {"not UTF-8", "geo:1,2", body("{\"current\": \"\xff\"}"), "Open-Meteo failed: ", false},
        {"not JSON", "geo:1,2", body("<html>busy</html>"), "Invalid weather JSON", true},
        {"an array", "geo:1,2", body(R"([{"current": {}}])"), "Invalid weather JSON", true},
        {"cut short", "geo:1,2", body(R"({"current": {"temperature_2m": 1})"), "Invalid weather JSON", true},
        {"trailing text", "geo:1,2", body(R"({"current": {}} x)"), "Invalid weather JSON", true},
        {"empty object", "geo:1,2", body("{}"), "No forecast data", true},
        {"daily without time", "geo:1,2", body(R"({"daily": {"weather_code": [1]}})"), "No forecast data", true},
    };
    for (const Case& c : cases) {
        FakeService fake;
        fake.respond = c.respond;
        const WeatherSnapshot s = fake.fetch(c.code);
        EXPECT_FALSE(s.ok) << c.name;
        if (c.whole_error) {
            EXPECT_EQ(s.error, c.error_prefix) << c.name;
        } else {
            EXPECT_TRUE(s.error.starts_with(c.error_prefix)) << c.name << ": " << s.error;
            // Something has to follow the fixed start, or the error would say nothing about the
            // cause.
            EXPECT_GT(s.error.size(), c.error_prefix.size()) << c.name;
        }
        EXPECT_TRUE(s.days.empty()) << c.name;
        EXPECT_FALSE(s.current.has_value()) << c.name;
        // City, code and time are filled in on failure too, so the snapshot still tells which
        // place it is for.
        EXPECT_EQ(s.city, "Test City") << c.name;
        EXPECT_EQ(s.city_code, c.code) << c.name;
        EXPECT_EQ(s.updated.size(), 5u) << c.name;
        // Nothing failed is served from the cache.
        EXPECT_FALSE(fake.cache.lookup(c.code).has_value()) << c.name;
    }
}

TEST(WeatherFetchTest, OtherCodesTakeTheSiteRoadWithTheDefaultForABlankCode) {
    FakeService fake;
    fake.answer(R"({"current": {}})");
    // Kept as a variable so that the test can add a site road later; at first it has none.
    WeatherDeps deps = fake.deps();

    // Without the site's road the snapshot is not ok and nothing is asked.
    WeatherSnapshot s = fetch_weather("  ", "", false, deps);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.city_code, "101280601");
    EXPECT_FALSE(s.error.empty());
    // A code without the geo: prefix never reaches the forecast service, even when there is no
    // road to take instead.
    EXPECT_TRUE(fake.targets.empty());

    std::vector<std::string> asked;
    // The road receives the name untrimmed and a snapshot whose city_code is already set, and
    // writes its results into that snapshot.
    deps.site_road = [&](std::string_view name, WeatherSnapshot& snapshot) {
        asked.push_back(snapshot.city_code + "|" + std::string(name));
        snapshot.city = "深圳";
        snapshot.days.push_back({.date = "2026-12-28", .weather = "晴", .wind = "", .high = 20, .low = 15});
        snapshot.error = "实况失败: timeout";  // one page failed, the other gave a day
    };
    // Not forced, yet the road is called: the failed fetch above left nothing in the cache under
    // 101280601.
    s = fetch_weather("", " 深圳 ", false, deps);
    EXPECT_EQ(asked, std::vector<std::string>{"101280601| 深圳 "});
    // The road does not set ok itself. One day is enough for the fetch to set it and to clear the
    // error the road left.
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.city, "深圳");
    // "geo" without its colon is a site code too.
    (void)fetch_weather("geo", "", false, deps);
    EXPECT_EQ(asked.back(), "geo|");
    EXPECT_TRUE(fake.targets.empty());
}

TEST(WeatherCacheTest, UnforcedCallsShareOneRequestWhileYoungAndForcedCallsAlwaysAsk) {
    FakeService fake;
    fake.answer(R"({"current": {"temperature_2m": 20}})");
    const WeatherSnapshot first = fake.fetch("geo:1,2");
    // One second short of the 10,800, three hours, that an entry lives by default.
    fake.now += seconds(10'799);
    // The leading blank makes no new entry, because the code is trimmed before the lookup.
    const WeatherSnapshot again = fake.fetch(" geo:1,2");
    EXPECT_EQ(fake.targets.size(), 1u);
    EXPECT_EQ(again, first);

    // A forced call asks and refreshes the entry.
    fake.answer(R"({"current": {"temperature_2m": 21}})");
    const WeatherSnapshot forced = fake.fetch("geo:1,2", "Test City", true);
    EXPECT_EQ(fake.targets.size(), 2u);
    EXPECT_EQ(forced.current->temp, "21");
    // The first entry would now be 21,598 seconds old. That 21 is served without a request shows
    // that the forced fetch started the age anew.
    fake.now += seconds(10'799);
    EXPECT_EQ(fake.fetch("geo:1,2").current->temp, "21");
    EXPECT_EQ(fake.targets.size(), 2u);

    // Old enough: asked again. Another code has its own entry.
    fake.now += seconds(1);
    (void)fake.fetch("geo:1,2");
    (void)fake.fetch("geo:3,4");
    // Two more requests: geo:1,2 is exactly 10,800 seconds old, which is already too old, and
    // geo:3,4 was never stored.
    EXPECT_EQ(fake.targets.size(), 4u);
}

TEST(WeatherCacheTest, AFailureIsNeverCachedAndLeavesTheGoodEntry) {
    FakeService fake;
    fake.answer("{}", 503);
    EXPECT_FALSE(fake.fetch("geo:1,2").ok);
    EXPECT_FALSE(fake.fetch("geo:1,2").ok);
    // Neither call was forced, so two requests mean that the first failure was not stored.
    EXPECT_EQ(fake.targets.size(), 2u);

    fake.answer(R"({"current": {"temperature_2m": 20}})");
    EXPECT_TRUE(fake.fetch("geo:1,2").ok);
    fake.answer("{}", 503);
    // Forced, because otherwise the good entry would answer and the failing service would not be
    // asked.
    EXPECT_FALSE(fake.fetch("geo:1,2", "Test City", true).ok);
    // The good entry is still served to an unforced call.
    const WeatherSnapshot s = fake.fetch("geo:1,2");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.current->temp, "20");
    // Three failures and one success make four requests; the last fetch came from the cache.
    EXPECT_EQ(fake.targets.size(), 4u);
}

TEST(WeatherCacheTest, ANewTimeToLiveAppliesToOlderEntriesAtTheNextLookup) {
    FakeService fake;
    fake.answer(R"({"current": {"temperature_2m": 20}})");
    (void)fake.fetch("geo:1,2");
    fake.now += seconds(200);
    (void)fake.fetch("geo:1,2");
    EXPECT_EQ(fake.targets.size(), 1u);
    // The entry is 200 seconds old and now over the limit. Its age is compared with the limit in
    // force at the lookup, so an entry stored under the longer limit expires too.
    fake.cache.set_ttl(seconds(180));
    (void)fake.fetch("geo:1,2");
    EXPECT_EQ(fake.targets.size(), 2u);
    // One second below the new limit, counted from the fetch just made, so the entry still serves.
    fake.now += seconds(179);
    (void)fake.fetch("geo:1,2");
    EXPECT_EQ(fake.targets.size(), 2u);

    // Only ok snapshots are taken in.
    WeatherSnapshot bad{.city = "x", .updated = "", .current = {}, .days = {}, .city_code = "geo:9,9",
                        .error = "e", .fetched_at = fake.now, .ok = false};
    // There is no separate key: an entry is stored under the snapshot's city_code.
    fake.cache.insert(bad);
    EXPECT_FALSE(fake.cache.lookup("geo:9,9").has_value());
}

TEST(WeatherFetchTest, EnglishTextsFollowTheLanguageAtTheFetch) {
    FakeService fake;
    fake.answer(R"({"current": {"weather_code": 2, "wind_speed_10m": 7, "wind_direction_10m": 90}})");
    const testing::UiLanguageScope english(true);
    // The texts are chosen during this call and stored as strings, so the scope must already be in
    // place. 90 degrees is the centre of sector 2, east, and 7 km/h is just above the 6 where
    // force 2 begins.
    const WeatherSnapshot s = fake.fetch("geo:1,2");
    ASSERT_TRUE(s.current.has_value());
    EXPECT_EQ(s.current->weather, "Partly Cloudy");
    EXPECT_EQ(s.current->wind_dir, "E");
    EXPECT_EQ(s.current->wind_scale, "Bft 2");
}

}  // namespace
}  // namespace kx::weather
