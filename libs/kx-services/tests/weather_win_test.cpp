// The weather fetch under Wine, through WinHTTP, against the loopback fakes of
// tests/weather_fakes.py (started with the network tests' servers; KX_NET_SERVERS names their
// ports file): the request the service sees, its answer read, and the failing answers; the
// weather site's pages in their encodings, and the geocoding search.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/json/reader.h"
#include "kx/core/paths.h"
#include "kx/services/net/http_agent.h"
#include "kx/core/time_format.h"
#include "kx/services/weather/city_search.h"
#include "kx/services/weather/weather.h"
#include "kx/services/weather/weather_site.h"
#include "kx/testing/net_servers.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/ui_language.h"

namespace kx::weather {
namespace {

using std::chrono::seconds;

class WeatherWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        servers_ = kx::testing::read_net_servers();
        ASSERT_TRUE(servers_.error.empty()) << servers_.error;
        for (const char* name : {"weather_forecast", "weather_500", "weather_not_json", "weather_huge",
                                 "weather_silent", "weather_site", "weather_site_rt", "weather_geocode"}) {
            (void)requests(name);
        }
    }

    std::string url(const char* name) {
        const bool plain = std::string_view(name).starts_with("weather_site");
        return (plain ? "http://127.0.0.1:" : "https://localhost:") + std::to_string(servers_.port(name));
    }

    // The fake's record since the last call, as it sends it (a JSON list).
    std::string requests(const char* name, const char* record = "/requests") {
        net::HttpAgent agent =
            net::build_http_agent(config::ProxyCfg{.mode = "off", .url = ""}, seconds(5), seconds(20));
        const net::HttpResult r = agent.send({.url = url(name) + record});
        EXPECT_TRUE(r && r->status == 200) << name << ": " << (r ? std::to_string(r->status) : r.error().text);
        return r ? r->body : std::string();
    }

    // A fresh cache each time, the service at `name`, no proxy.
    WeatherSnapshot fetch(const char* name, std::string_view code = "geo:22.5,114") {
        WeatherDeps deps;
        deps.forecast_url = url(name);
        deps.cache = &cache_;
        deps.build_agent = [](seconds connect, seconds request) {
            return net::build_http_agent(config::ProxyCfg{.mode = "off", .url = ""}, connect, request);
        };
        return fetch_weather(code, "Test City", true, deps);
    }

    static net::HttpAgent direct_agent(seconds connect, seconds request) {
        return net::build_http_agent(config::ProxyCfg{.mode = "off", .url = ""}, connect, request);
    }

    // The program's site road, its hosts at the fakes through their environment variables.
    WeatherSnapshot fetch_site(std::string_view code, std::string_view name = "") {
        const kx::testing::ScopedEnv site("KX_WEATHER_SITE_URL", url("weather_site"));
        const kx::testing::ScopedEnv realtime("KX_WEATHER_SITE_REALTIME_URL", url("weather_site_rt"));
        const kx::testing::ScopedEnv referer("KX_WEATHER_SITE_REFERER", "http://root.test/");
        WeatherDeps deps;
        deps.cache = &cache_;
        deps.site_road = make_weather_site_road({.build_agent = direct_agent});
        return fetch_weather(code, name, false, deps);
    }

    kx::testing::NetServers servers_;
    WeatherCache cache_;
};

TEST_F(WeatherWinTest, TheServiceGetsTheForecastQueryAndItsAnswerIsRead) {
    const testing::UiLanguageScope chinese(false);
    const WeatherSnapshot s = fetch("weather_forecast");
    EXPECT_TRUE(s.ok) << s.error;
    ASSERT_TRUE(s.current.has_value());
    EXPECT_EQ(s.current->temp, "18");
    EXPECT_EQ(s.current->weather, "晴");
    EXPECT_EQ(s.current->wind_dir, "东北风");
    EXPECT_EQ(s.current->wind_scale, "3级");
    EXPECT_EQ(s.current->humidity, "58%");
    ASSERT_EQ(s.days.size(), 3u);
    EXPECT_EQ(s.days[1].weather, "阴");
    EXPECT_EQ(s.days[2].high, 16);
    EXPECT_EQ(requests("weather_forecast"),
              R"([{"target": "/v1/forecast?latitude=22.5&longitude=114)"
              R"(&current=temperature_2m,relative_humidity_2m,weather_code,wind_speed_10m,wind_direction_10m)"
              R"(&daily=weather_code,temperature_2m_max,temperature_2m_min&timezone=auto&forecast_days=7", )"
              R"("user_agent": "", "in_flight": 0}])");
}

TEST_F(WeatherWinTest, AnErrorStatusAndAPageThatIsNoJsonFail) {
    WeatherSnapshot s = fetch("weather_500");
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(s.error.starts_with("Open-Meteo failed: HTTP 500")) << s.error;
    s = fetch("weather_not_json");
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, "Invalid weather JSON");
    EXPECT_FALSE(cache_.lookup("geo:22.5,114").has_value());
}

TEST_F(WeatherWinTest, ABodyPastTheLimitAndASilentServiceEndWithinTheDeadline) {
    for (const char* name : {"weather_huge", "weather_silent"}) {
        const auto start = std::chrono::steady_clock::now();
        const WeatherSnapshot s = fetch(name);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(s.ok) << name;
        EXPECT_TRUE(s.error.starts_with("Open-Meteo failed: ")) << name << ": " << s.error;
        EXPECT_GT(s.error.size(), std::string_view("Open-Meteo failed: ").size()) << name;
        // The request's time-out is 12 s; the silent fake would wait 60 s.
        EXPECT_LT(elapsed, seconds(14)) << name;
        EXPECT_EQ(requests(name).find("/v1/forecast?latitude=22.5&longitude=114"), 13u) << name;
    }
}

TEST_F(WeatherWinTest, TheDefaultCityAsksBothSitePagesWithTheSiteHeaders) {
    const WeatherSnapshot s = fetch_site("", "");
    EXPECT_TRUE(s.ok) << s.error;
    // The realtime object has no city name: the place is the built-in row's.
    EXPECT_EQ(s.city, "深圳");
    ASSERT_EQ(s.days.size(), 7u);
    // Yesterday's item is left out.
    EXPECT_EQ(s.days[0].date, core::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d"));
    EXPECT_EQ(s.days[0],
              (ForecastDay{.date = s.days[0].date, .weather = "多云", .wind = "东北风3级", .high = 20, .low = 10}));
    EXPECT_EQ(s.days[6].weather, "雷阵雨");
    ASSERT_TRUE(s.current.has_value());
    EXPECT_EQ(s.current->temp, "23");
    EXPECT_EQ(s.current->humidity, "61%");
    EXPECT_EQ(s.current->aqi, "35");
    EXPECT_EQ(requests("weather_site"),
              R"([{"target": "/weather/101280601.shtml", )"
              R"("user_agent": "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 )"
              R"((KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36", "in_flight": 0}])");
    EXPECT_EQ(requests("weather_site_rt").find(R"([{"target": "/sk_2d/101280601.html", )"), 0u);
    const std::string headers =
        R"([{"Referer": "http://root.test/", "User-Agent": "Mozilla/5.0 (Windows NT 10.0; Win64; x64) )"
        R"(AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36", )"
        R"("Accept-Language": "zh-CN,zh;q=0.9"}])";
    EXPECT_EQ(requests("weather_site", "/headers"), headers);
    EXPECT_EQ(requests("weather_site_rt", "/headers"), headers);
    // A second unforced call within the time to live is served from the cache.
    (void)fetch_site("101280601", "");
    EXPECT_EQ(requests("weather_site"), "[]");
}

TEST_F(WeatherWinTest, GbkPagesWithoutAMarkAndMarkedUtf16PagesAreDecoded) {
    WeatherSnapshot s = fetch_site("101010100");
    EXPECT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.city, "北京市");
    ASSERT_EQ(s.days.size(), 7u);
    EXPECT_EQ(s.days[0].weather, "多云");
    EXPECT_EQ(s.days[1].weather, "小雨");
    EXPECT_EQ(s.days[0].wind, "东北风3级");
    ASSERT_TRUE(s.current.has_value());
    EXPECT_EQ(s.current->wind_dir, "西北风");
    EXPECT_EQ(s.current->temp, "-3");

    s = fetch_site("101020100");
    EXPECT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.city, "上海");
    ASSERT_EQ(s.days.size(), 7u);
    EXPECT_EQ(s.days[2].weather, "阴");
    ASSERT_TRUE(s.current.has_value());
    EXPECT_EQ(s.current->weather, "小雨");
}

TEST_F(WeatherWinTest, FailingSitePagesAreJoinedAndASilentPageEndsWithinItsDeadline) {
    const WeatherSnapshot s = fetch_site("101030100", "某地");
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.city, "天津");
    EXPECT_TRUE(s.error.starts_with("7日预报失败: HTTP 500")) << s.error;
    EXPECT_NE(s.error.find("; 实况失败: HTTP 500"), std::string::npos) << s.error;

    const auto start = std::chrono::steady_clock::now();
    const auto page =
        fetch_site_page(url("weather_site") + "/weather/101040100.shtml", {.build_agent = direct_agent, .referer = ""});
    EXPECT_FALSE(page.has_value());
    // The page's request time-out is 14 s; the silent fake would wait 60 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(17));
}

TEST_F(WeatherWinTest, TheGeocodingServiceIsAskedAndItsHitsComeFirst) {
    const testing::UiLanguageScope chinese(false);
    const GeocodeDeps deps{.build_agent = direct_agent, .geocode_url = url("weather_geocode")};
    // The built-in 深圳 of 广东 makes the first hit's key and is not offered again.
    EXPECT_EQ(geocode_city("深圳", deps),
              (std::vector<CityCandidate>{{"geo:22.5455,114.0683", "深圳", "广东"},
                                          {"geo:22.5000,113.9500", "深圳湾", "广东 · 南山"}}));
    EXPECT_EQ(requests("weather_geocode"),
              R"([{"target": "/v1/search?name=%E6%B7%B1%E5%9C%B3&language=zh&count=10", "user_agent": "", )"
              R"("in_flight": 0}])");
    // A failing service leaves only the built-in rows, here none.
    EXPECT_TRUE(geocode_city("fail", deps).empty());
    EXPECT_EQ(geocode_city("广州", deps), (std::vector<CityCandidate>{{"101280101", "广州", "广东"}}));
}

}  // namespace
}  // namespace kx::weather
