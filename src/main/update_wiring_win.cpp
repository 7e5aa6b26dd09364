#include "main/update_wiring_win.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>
#include <string_view>
#include <utility>

#include "controller/hooks.h"
#include "controller/host_window_win.h"
#include "controller/update_check.h"
#include "kx/core/language.h"
#include "kx/core/threads.h"
#include "kx/services/updater/updater.h"
#include "main/startup_rules.h"

namespace kx::app {
namespace {

std::int64_t utc_now_secs() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : secs;
}

// The worker's seams over the program: the real check, the clock, the store and the host window.
UpdateCheckWorkerDeps worker_deps(HWND host, std::stop_token token) {
    return {
        .check = [] { return updater::check_for_update(); },
        .wait =
            [token](std::chrono::seconds delay) {
                std::mutex mutex;
                std::condition_variable_any wake;
                std::unique_lock lock(mutex);
                (void)wake.wait_for(lock, token, delay, [] { return false; });
                return !token.stop_requested();
            },
        .now_utc_secs = utc_now_secs,
        .save = save_config_logging_failure,
        .post =
            [host](std::unique_ptr<UpdateCheckResult> result) { post_update_check_result(host, std::move(result)); },
    };
}

class UpdateOnlineServices final : public OnlineServices, public NotBuiltPort {
public:
    explicit UpdateOnlineServices(Controller& c) : c_(c) {}

    std::string_view port_name() const override { return "OnlineServices"; }
    std::span<const std::string_view> operations() const override { return kMissing; }
    bool provides(std::string_view operation) const override {
        return operation == "update_prompt_text" || operation == "update_installer_url" ||
               operation == "check_for_updates_manual";
    }

    void refresh_weather(bool) override { detail::log_missing("refresh_weather"); }
    void set_weather_cache_ttl(double) override { detail::log_missing("set_weather_cache_ttl"); }
    void start_daily_wallpaper() override { detail::log_missing("start_daily_wallpaper"); }
    void start_wallpaper_change(std::filesystem::path, std::string) override {
        detail::log_missing("start_wallpaper_change");
    }
    std::optional<std::size_t> pick_random_wallpaper(const config::WallpaperCfg&) override {
        detail::log_missing("pick_random_wallpaper");
        return std::nullopt;
    }
    std::optional<std::filesystem::path> wallpaper_dir(const std::string&) override {
        detail::log_missing("wallpaper_dir");
        return std::nullopt;
    }
    double wallpaper_brightness(double, double, double, double) override {
        detail::log_missing("wallpaper_brightness");
        return -1;
    }
    void spawn_update_download(std::string, std::string) override { detail::log_missing("spawn_update_download"); }

    std::optional<UpdatePrompt> update_prompt_text(const UpdateInfo& info) override {
        return updater::update_prompt_text(info, language::EnglishUi.load());
    }
    std::optional<std::string> update_installer_url(const UpdateInfo& info) override {
        return updater::update_installer_url(info);
    }
    void check_for_updates_manual() override {
        const HWND host = static_cast<HWND>(c_.hwnd);
        const bool started = core::start_owned_thread(
            "update-check-manual", [host] { run_manual_update_check(worker_deps(host, std::stop_token())); });
        if (!started) {
            post_update_check_result(host, std::make_unique<UpdateCheckResult>(UpdateCheckResult{
                                               true, UpdateCheckResult::Failed{"no worker thread could start"}}));
        }
    }

private:
    static constexpr std::array<std::string_view, 8> kMissing = {
        "refresh_weather",       "set_weather_cache_ttl", "start_daily_wallpaper", "start_wallpaper_change",
        "pick_random_wallpaper", "wallpaper_dir",         "wallpaper_brightness",  "spawn_update_download"};
    Controller& c_;
};

}  // namespace

std::shared_ptr<OnlineServices> make_update_online_services(Controller& c) {
    return std::make_shared<UpdateOnlineServices>(c);
}

void start_update_check_when_due(std::shared_ptr<config::SharedConfig> shared, HWND host) {
    {
        std::lock_guard lock(shared->mutex);
        if (!update_check_due(shared->config.general, utc_now_secs())) {
            return;
        }
    }
    (void)core::program_threads().start("update-check", [shared = std::move(shared), host](std::stop_token token) {
        run_startup_update_check(*shared, worker_deps(host, token));
    });
}

}  // namespace kx::app
