// The weather fetch under Wine, through WinHTTP, against the loopback fakes of
// tests/weather_fakes.py (started with the network tests' servers; KX_NET_SERVERS names their
// ports file): the request the service sees, its answer read, and the failing answers.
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
#include "kx/services/weather/weather.h"
#include "kx/testing/ui_language.h"
#include "kx/testing/net_servers.h"

namespace kx::weather {
namespace {

using std::chrono::seconds;

class WeatherWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        servers_ = kx::testing::read_net_servers();
        ASSERT_TRUE(servers_.error.empty()) << servers_.error;
        for (const char* name :
             {"weather_forecast", "weather_500", "weather_not_json", "weather_huge", "weather_silent"}) {
            (void)requests(name);
        }
    }

    std::string url(const char* name) { return "https://localhost:" + std::to_string(servers_.port(name)); }

    // The fake's record since the last call, as it sends it (a JSON list).
    std::string requests(const char* name) {
        net::HttpAgent agent =
            net::build_http_agent(config::ProxyCfg{.mode = "off", .url = ""}, seconds(5), seconds(20));
        const net::HttpResult r = agent.send({.url = url(name) + "/requests"});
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

}  // namespace
}  // namespace kx::weather
