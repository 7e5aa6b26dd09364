#include "controller/weather_services.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "controller/hooks.h"
#include "controller/ports/ports.h"
#include "kx/core/diagnostics.h"
#include "kx/core/threads.h"
#include "kx/services/weather/weather.h"
#include "kx/services/weather/weather_site.h"

namespace kx::app {
namespace {

// A longer time to live than this is taken as this (about 31 years).
constexpr double kMaxTtlSeconds = 1e9;

class WeatherOnlineServices final : public OnlineServicesPart {
public:
    WeatherOnlineServices(Controller& c, WeatherWorkerSeams seams, std::shared_ptr<OnlineServices> rest)
        : OnlineServicesPart(std::move(rest), {"refresh_weather", "set_weather_cache_ttl"}),
          c_(c),
          seams_(std::move(seams)) {}

    void refresh_weather(bool force) override {
        struct Settings {
            bool enabled;
            std::string code;
            std::string city;
        };
        Settings s = detail::with_config(c_, [](const config::AppConfig& cfg) {
            return Settings{cfg.weather.enabled, cfg.weather.city_code, cfg.weather.city};
        });
        if (!s.enabled) {
            return;
        }
        auto body = [fetch = seams_.fetch, post = seams_.post_ready, slot = c_.weather_slot, host = c_.hwnd,
                     code = std::move(s.code), city = std::move(s.city), force] {
            weather::WeatherSnapshot snapshot = fetch(code, city, force);
            if (!snapshot.ok || !slot) {
                return;
            }
            slot->put(std::make_shared<const weather::WeatherSnapshot>(std::move(snapshot)));
            post(host);
        };
        if (!seams_.start_thread(std::move(body))) {
            core::diag_log_warn("天气: 无法启动获取线程");
        }
    }

    void set_weather_cache_ttl(double seconds) override {
        const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, kMaxTtlSeconds) : kMaxTtlSeconds;
        seams_.set_ttl(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(bounded)));
    }

private:
    Controller& c_;
    WeatherWorkerSeams seams_;
};

// The program's roads: the forecast service and the weather site at their settings.
weather::WeatherDeps program_weather_deps() {
    weather::WeatherDeps deps;
    deps.site_road = weather::make_weather_site_road();
    return deps;
}

}  // namespace

WeatherWorkerSeams program_weather_seams(std::function<void(WindowHandle host)> post_ready) {
    return {
        .fetch = [deps = program_weather_deps()](
                     std::string code, std::string city,
                     bool force) { return weather::fetch_weather(code, city, force, deps); },
        .start_thread = [](std::function<void()> body) { return core::start_owned_thread("weather", std::move(body)); },
        .post_ready = std::move(post_ready),
        .set_ttl = [](std::chrono::steady_clock::duration ttl) { weather::weather_cache().set_ttl(ttl); },
    };
}

std::shared_ptr<OnlineServices> make_weather_online_services(Controller& c, WeatherWorkerSeams seams,
                                                             std::shared_ptr<OnlineServices> rest) {
    return std::make_shared<WeatherOnlineServices>(c, std::move(seams), std::move(rest));
}

}  // namespace kx::app
