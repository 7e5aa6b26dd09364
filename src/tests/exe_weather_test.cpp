// Velloran.exe's weather with a "geo:" city and the forecast service pointed at the loopback
// fake of libs/kx-services/tests/weather_fakes.py (KX_NET_SERVERS names their ports file): the
// date panel's weather strip shows the fetched weather, asked for once at start-up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/json/reader.h"
#include "kx/core/paths.h"
#include "kx/core/win/wide.h"
#include "kx/services/net/http_agent.h"
#include "kx/testing/screen_capture_win.h"
#include "kx/testing/net_servers.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;
using namespace std::chrono_literals;
using kx::testing::Capture;
using kx::testing::capture_screen;
using std::chrono::seconds;

std::size_t differing_pixels(const Capture& a, const Capture& b) {
    if (a.bgra.size() != b.bgra.size()) {
        return a.bgra.size() + b.bgra.size();
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.bgra.size(); i += 4) {
        if (a.bgra[i] != b.bgra[i] || a.bgra[i + 1] != b.bgra[i + 1] || a.bgra[i + 2] != b.bgra[i + 2]) {
            ++count;
        }
    }
    return count;
}

// The area once two captures 300 ms apart agree.
Capture settled(RECT area) {
    Capture last = capture_screen(area);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(300ms);
        Capture next = capture_screen(area);
        if (differing_pixels(last, next) == 0) {
            return next;
        }
        last = std::move(next);
    }
    return last;
}

class ExeWeatherTest : public VelloranExeTest {
protected:
    void SetUp() override {
        VelloranExeTest::SetUp();
        servers_ = kx::testing::read_net_servers();
        ASSERT_TRUE(servers_.error.empty()) << servers_.error;
        (void)fake("weather_forecast", "/requests");
        (void)fake("weather_500", "/requests");
    }

    std::string url(const char* service) { return "https://localhost:" + std::to_string(servers_.port(service)); }

    // The requests the fake got since the last call, appended to `seen_` (its lists, empty
    // ones left out).
    void take_requests(const char* service) {
        if (std::string body = fake(service, "/requests"); body != "[]") {
            seen_ += body;
        }
    }

    // The fake's record since the last call (a JSON list).
    std::string fake(const char* service, const char* path) {
        kx::net::HttpAgent agent =
            kx::net::build_http_agent(kx::config::ProxyCfg{.mode = "off", .url = ""}, seconds(5), seconds(20));
        const kx::net::HttpResult r = agent.send({.url = url(service) + path});
        EXPECT_TRUE(r && r->status == 200) << path << ": " << (r ? std::to_string(r->status) : r.error().text);
        return r ? r->body : std::string();
    }

    // Runs the program with the forecast service at `service` until it was asked and the strip
    // has settled; the strip's picture and the whole screen's.
    void run(const char* service, Capture& strip, Capture& screen) {
        seen_.clear();
        kx::testing::write_text(
            data_ / "config.cobalt.json",
            std::string(R"({"version":30,"boxes":[{"id":"programs"}],)") +
                R"("general":{"check_update":false,"language":"zh-CN"},"search":{"enabled":false},)"
                R"("proxy":{"mode":"off","url":""},)"
                R"("weather":{"enabled":true,"city_code":"geo:22.5,114","city":"Test City"}})");
        std::map<std::wstring, std::wstring> env = kMulti;
        env[L"KX_WEATHER_FORECAST_URL"] = kx::core::win::to_wide(url(service));
        UniqueKernelHandle p = start(velloran_exe(), L"", env);
        ASSERT_TRUE(p.valid());
        const HWND host = wait_for_host_window(p.get(), 20'000);
        ASSERT_NE(host, nullptr);
        ASSERT_NE(wait_for_window(p.get(), L"QuorrelOverlayWnd", 20'000, true), nullptr);
        EXPECT_TRUE(wait_until(
            [&] {
                take_requests(service);
                return seen_.find("/v1/forecast") != std::string::npos;
            },
            seconds(20)));
        // Time for the answer to be read and painted.
        std::this_thread::sleep_for(2s);
        const int w = GetSystemMetrics(SM_CXSCREEN);
        const int h = GetSystemMetrics(SM_CYSCREEN);
        // The date panel stands at the top right; its weather strip is its top.
        strip = settled({.left = w * 11 / 20, .top = 0, .right = w, .bottom = 120});
        screen = capture_screen({.left = 0, .top = 0, .right = w, .bottom = h});
        // A later refresh would have asked again by now.
        std::this_thread::sleep_for(1s);
        take_requests(service);
        EXPECT_EQ(close_and_wait(host, p.get()), 0u);
        log_ = kx::core::read_file(dir_ / "diag.log").value_or("");
    }

    kx::testing::NetServers servers_;
    std::string seen_;
    std::string log_;
};

TEST_F(ExeWeatherTest, TheStripShowsTheFetchedWeatherAskedForOnce) {
    const std::string request =
        R"([{"target": "/v1/forecast?latitude=22.5&longitude=114)"
        R"(&current=temperature_2m,relative_humidity_2m,weather_code,wind_speed_10m,wind_direction_10m)"
        R"(&daily=weather_code,temperature_2m_max,temperature_2m_min&timezone=auto&forecast_days=7", )"
        R"("user_agent": "", "in_flight": 0}])";
    // A failing service: the strip keeps its refresh hint.
    Capture hint_strip;
    Capture hint_screen;
    run("weather_500", hint_strip, hint_screen);
    EXPECT_EQ(seen_, request);

    Capture strip;
    Capture screen;
    run("weather_forecast", strip, screen);
    EXPECT_EQ(seen_, request);
    // The strip no longer shows the refresh hint but the weather.
    EXPECT_GT(differing_pixels(hint_strip, strip), 200u);
    EXPECT_EQ(log_.find("refresh_weather not available"), std::string::npos) << log_;
    EXPECT_EQ(log_.find("set_weather_cache_ttl not available"), std::string::npos) << log_;

    const char* shot_path = std::getenv("KX_WEATHER_EXE_SHOT");
    const fs::path png = shot_path != nullptr && *shot_path != '\0' ? fs::path(shot_path) : dir_ / "weather.png";
    EXPECT_EQ(kx::testing::save_png(screen, png), "");
    EXPECT_EQ(kx::testing::save_png(hint_screen, png.parent_path() / ("hint-" + png.filename().string())), "");
    std::printf("screenshot: %s\n", kx::core::path_to_utf8(png).c_str());
}

}  // namespace
