#include "controller/weather_services.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "controller/hooks.h"
#include "kx/core/diagnostics.h"
#include "kx/core/threads.h"
#include "kx/services/weather/weather.h"

namespace kx::app {
namespace {

using detail::log_missing;

// A longer time to live than this is taken as this (about 31 years).
constexpr double kMaxTtlSeconds = 1e9;

class WeatherOnlineServices final : public OnlineServices, public NotBuiltPort {
public:
    WeatherOnlineServices(Controller& c, WeatherWorkerSeams seams) : c_(c), seams_(std::move(seams)) {}

    std::string_view port_name() const override { return "OnlineServices"; }
    std::span<const std::string_view> operations() const override { return kMissing; }
    bool provides(std::string_view operation) const override {
        return operation == "refresh_weather" || operation == "set_weather_cache_ttl";
    }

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

    void start_daily_wallpaper() override { log_missing("start_daily_wallpaper"); }
    void start_wallpaper_change(std::filesystem::path, std::string) override { log_missing("start_wallpaper_change"); }
    std::optional<std::size_t> pick_random_wallpaper(const config::WallpaperCfg&) override {
        log_missing("pick_random_wallpaper");
        return std::nullopt;
    }
    std::optional<std::filesystem::path> wallpaper_dir(const std::string&) override {
        log_missing("wallpaper_dir");
        return std::nullopt;
    }
    double wallpaper_brightness(double, double, double, double) override {
        log_missing("wallpaper_brightness");
        return -1;
    }
    void spawn_update_download(std::string, std::string) override { log_missing("spawn_update_download"); }
    std::optional<UpdatePrompt> update_prompt_text(const UpdateInfo&) override {
        log_missing("update_prompt_text");
        return std::nullopt;
    }
    std::optional<std::string> update_installer_url(const UpdateInfo&) override {
        log_missing("update_installer_url");
        return std::nullopt;
    }
    void check_for_updates_manual() override { log_missing("check_for_updates_manual"); }

private:
    static constexpr std::array<std::string_view, 9> kMissing = {
        "start_daily_wallpaper", "start_wallpaper_change", "pick_random_wallpaper",
        "wallpaper_dir",         "wallpaper_brightness",   "spawn_update_download",
        "update_prompt_text",    "update_installer_url",   "check_for_updates_manual"};
    Controller& c_;
    WeatherWorkerSeams seams_;
};

}  // namespace

WeatherWorkerSeams program_weather_seams(std::function<void(WindowHandle host)> post_ready) {
    return {
        .fetch = [](std::string code, std::string city,
                    bool force) { return weather::fetch_weather(code, city, force); },
        .start_thread = [](std::function<void()> body) { return core::start_owned_thread("weather", std::move(body)); },
        .post_ready = std::move(post_ready),
        .set_ttl = [](std::chrono::steady_clock::duration ttl) { weather::weather_cache().set_ttl(ttl); },
    };
}

std::shared_ptr<OnlineServices> make_weather_online_services(Controller& c, WeatherWorkerSeams seams) {
    return std::make_shared<WeatherOnlineServices>(c, std::move(seams));
}

}  // namespace kx::app
