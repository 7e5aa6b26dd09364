// Velloran.exe's weather with a "geo:" city and the forecast service, or the default city and the
// weather site, pointed at the loopback fakes of libs/kx-services/tests/weather_fakes.py
// (KX_NET_SERVERS names their ports file): the date panel's weather strip shows the fetched
// weather, asked for once at start-up; the settings window's city search asks the geocoding fake.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/config/store.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/json/reader.h"
#include "kx/core/paths.h"
#include "kx/core/win/wide.h"
#include "kx/services/net/http_agent.h"
#include "kx/services/weather/city_search.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/ui_scale.h"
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
        for (const char* service : {"weather_forecast", "weather_500", "weather_site", "weather_site_rt"}) {
            (void)fake(service, "/requests");
        }
    }

    std::string url(const char* service) {
        const bool plain = std::string_view(service).starts_with("weather_site");
        return (plain ? "http://127.0.0.1:" : "https://localhost:") + std::to_string(servers_.port(service));
    }

    // The requests the fakes got since the last call, appended to `seen_` (their lists, empty
    // ones left out).
    void take_requests(const std::vector<const char*>& services) {
        for (const char* service : services) {
            if (std::string body = fake(service, "/requests"); body != "[]") {
                seen_ += body;
            }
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
        run({.weather = R"(,"weather":{"enabled":true,"city_code":"geo:22.5,114","city":"Test City"})",
             .env = {{L"KX_WEATHER_FORECAST_URL", url(service)}},
             .services = {service},
             .asked = "/v1/forecast"},
            strip, screen);
    }

    // Each page of the default city asked once, with the site's user agent.
    void expect_site_pages_asked_once(const std::string& agent) const {
        for (const std::string& needle :
             {R"("target": "/weather/101280601.shtml", )" + agent, R"("target": "/sk_2d/101280601.html", )" + agent}) {
            std::size_t count = 0;
            for (std::size_t at = seen_.find(needle); at != std::string::npos; at = seen_.find(needle, at + 1)) {
                ++count;
            }
            EXPECT_EQ(count, 1u) << needle << " in " << seen_;
        }
    }

    struct Setup {
        std::string weather;  // the configuration's weather member with its leading comma, or empty
        std::map<std::wstring, std::string> env;
        std::vector<const char*> services;  // the fakes whose requests are taken
        const char* asked;                  // the run waits until a request holds this
    };

    void run(const Setup& setup, Capture& strip, Capture& screen) {
        seen_.clear();
        kx::testing::write_text(data_ / "config.cobalt.json",
                                std::string(R"({"version":30,"boxes":[{"id":"programs"}],)") +
                                    R"("general":{"check_update":false,"language":"zh-CN"},"search":{"enabled":false},)"
                                    R"("proxy":{"mode":"off","url":""})" +
                                    setup.weather + "}");
        std::map<std::wstring, std::wstring> env = kMulti;
        for (const auto& [name, value] : setup.env) {
            env[name] = kx::core::win::to_wide(value);
        }
        UniqueKernelHandle p = start(velloran_exe(), L"", env);
        ASSERT_TRUE(p.valid());
        const HWND host = wait_for_host_window(p.get(), 20'000);
        ASSERT_NE(host, nullptr);
        ASSERT_NE(wait_for_window(p.get(), L"QuorrelOverlayWnd", 20'000, true), nullptr);
        EXPECT_TRUE(wait_until(
            [&] {
                take_requests(setup.services);
                return seen_.find(setup.asked) != std::string::npos;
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
        take_requests(setup.services);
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

TEST_F(ExeWeatherTest, TheStripShowsTheSiteWeatherOfTheDefaultCity) {
    // The default settings: the weather site's city 101280601. A failing site first.
    Capture hint_strip;
    Capture hint_screen;
    run({.weather = "",
         .env = {{L"KX_WEATHER_SITE_URL", url("weather_500")}, {L"KX_WEATHER_SITE_REALTIME_URL", url("weather_500")}},
         .services = {"weather_500"},
         .asked = "/sk_2d/101280601.html"},
        hint_strip, hint_screen);
    // Without "in_flight": one fake serves both pages, and the second may come before the first
    // is counted as answered.
    const std::string agent =
        R"("user_agent": "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) )"
        R"(Chrome/124.0.0.0 Safari/537.36")";
    expect_site_pages_asked_once(agent);

    Capture strip;
    Capture screen;
    run({.weather = "",
         .env = {{L"KX_WEATHER_SITE_URL", url("weather_site")},
                 {L"KX_WEATHER_SITE_REALTIME_URL", url("weather_site_rt")}},
         .services = {"weather_site", "weather_site_rt"},
         .asked = "/sk_2d/101280601.html"},
        strip, screen);
    expect_site_pages_asked_once(agent);
    EXPECT_GT(differing_pixels(hint_strip, strip), 200u);

    const char* shot_path = std::getenv("KX_WEATHER_SITE_EXE_SHOT");
    const fs::path png = shot_path != nullptr && *shot_path != '\0' ? fs::path(shot_path) : dir_ / "weather-site.png";
    EXPECT_EQ(kx::testing::save_png(screen, png), "");
    std::printf("screenshot: %s\n", kx::core::path_to_utf8(png).c_str());
}

}  // namespace

namespace {

// The client rectangle of a button zone of the Date & Weather page at scale 1, with the built-in
// rows of the configured city listed as the running program lists them.
std::optional<kx::ui::RectF> date_weather_zone(std::string_view config_json, SIZE client, std::string_view id) {
    std::expected<kx::config::AppConfig, std::string> config = kx::config::parse_app_config(config_json);
    if (!config) {
        return std::nullopt;
    }
    kx::ui::settings::SettingsServices services;
    services.search_builtin_cities = [](std::string_view query) {
        std::vector<kx::weather::CityCandidate> rows;
        for (const kx::weather::BuiltinCity* row : kx::weather::search_builtin_cities(query)) {
            rows.push_back({std::string(row->code), std::string(row->name), std::string(row->province)});
        }
        return rows;
    };
    kx::ui::UiScale.store(1.0);
    auto state = kx::ui::settings::make_settings_state(std::move(*config), 7, {}, std::move(services));
    kx::ui::RecordingCanvas canvas;
    (void)kx::ui::settings::paint_settings(canvas, *state, static_cast<float>(client.cx),
                                           static_cast<float>(client.cy));
    for (const kx::ui::settings::HitZone& zone : state->zones) {
        if (kx::ui::settings::button_id(zone) == id) {
            return zone.rect;
        }
    }
    return std::nullopt;
}

// A left click posted at a client point (the overlay may lie above the window under Wine).
void post_click_at(HWND window, float x, float y) {
    const LPARAM where = MAKELPARAM(static_cast<int>(x), static_cast<int>(y));
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(window, WM_LBUTTONUP, 0, where);
}

// The settings window's city search reaches the geocoding fake with the prompt's text; the second
// hit, picked and saved, becomes the configured city.
TEST_F(ExeWeatherTest, TheSettingsCitySearchAsksTheGeocodingServiceAndThePickIsSaved) {
    const std::string config =
        R"({"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"zh-CN",)"
        R"("first_run_guide_shown":true},"appearance":{"font_scale":1.0},"search":{"enabled":false},)"
        R"("proxy":{"mode":"off","url":""}})";
    kx::testing::write_text(data_ / "config.cobalt.json", config);
    (void)fake("weather_geocode", "/requests");
    std::map<std::wstring, std::wstring> env = kMulti;
    env[L"KX_WEATHER_GEOCODE_URL"] = kx::core::win::to_wide(url("weather_geocode"));
    UniqueKernelHandle p = start(velloran_exe(), L"--settings --settings-page 日期与天气", env);
    ASSERT_TRUE(p.valid());
    const HWND window = wait_for_window(p.get(), L"QuorrelSettingsWnd", 20'000);
    ASSERT_NE(window, nullptr);
    // The window fits itself after its first paint.
    RECT last{};
    GetClientRect(window, &last);
    for (int i = 0, same = 0; i < 60 && same < 5; ++i) {
        std::this_thread::sleep_for(300ms);
        RECT now{};
        GetClientRect(window, &now);
        same = now.right == last.right && now.bottom == last.bottom ? same + 1 : 0;
        last = now;
    }
    const SIZE client{last.right, last.bottom};
    const std::optional<kx::ui::RectF> search = date_weather_zone(config, client, "w_city_search");
    const std::optional<kx::ui::RectF> first_row = date_weather_zone(config, client, "city_pick_0");
    ASSERT_TRUE(search && first_row);

    post_click_at(window, search->x + search->w / 2, search->y + search->h / 2);
    const HWND prompt = wait_for_window(p.get(), L"QuorrelPromptDlg", 20'000, true);
    ASSERT_NE(prompt, nullptr);
    PostMessageW(prompt, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(wait_until(
        [&] {
            take_requests({"weather_geocode"});
            return seen_.find("/v1/search?name=") != std::string::npos;
        },
        seconds(20)));
    EXPECT_TRUE(wait_until([&] { return !IsWindow(prompt); }));
    // Its answer lists the two hits (the built-in row of the same place is dropped); the second row.
    std::this_thread::sleep_for(1s);
    post_click_at(window, first_row->x + first_row->w / 2, first_row->y + 24 + first_row->h / 2);
    const std::filesystem::path file = data_ / "config.cobalt.json";
    const auto written_before = std::filesystem::last_write_time(file);
    post_click_at(window, static_cast<float>(client.cx - 190 + 41), static_cast<float>(client.cy - 42 + 16));
    std::string text;
    EXPECT_TRUE(wait_until([&] {
        std::error_code error;
        if (std::filesystem::last_write_time(file, error) == written_before || error) {
            return false;
        }
        text = kx::core::read_file(file).value_or("");
        return text.find("\"city_code\": \"geo:") != std::string::npos;
    })) << text;
    EXPECT_NE(text.find("\"city_code\": \"geo:22.5000,113.9500\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"city\": \"深圳湾\""), std::string::npos) << text;
    const HWND host = wait_for_host_window(p.get(), 5000);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(close_and_wait(host, p.get()), 0u);
}

}  // namespace
