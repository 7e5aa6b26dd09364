#include "controller/wallpaper_services.h"

#include <thread>
#include <utility>

#include "controller/ports/ports.h"
#include "kx/core/config/store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/threads.h"
#include "kx/services/wallpaper/wallpaper_apply.h"
#include "kx/services/wallpaper/wallpaper_sync.h"

namespace kx::app {
namespace {

class WallpaperOnlineServices final : public OnlineServicesPart {
public:
    WallpaperOnlineServices(Controller& c, WallpaperSeams seams, std::shared_ptr<OnlineServices> rest)
        : OnlineServicesPart(std::move(rest),
                             {"start_daily_wallpaper", "start_wallpaper_change", "pick_random_wallpaper",
                              "wallpaper_dir", "wallpaper_brightness"}),
          c_(c),
          seams_(std::move(seams)) {}

    void start_daily_wallpaper() override {
        start("wallpaper-daily", [shared = c_.config, workers = worker_seams()] {
            run_daily_wallpaper(*shared, workers);
        });
    }
    void start_wallpaper_change(std::filesystem::path file, std::string date) override {
        start("wallpaper-change",
              [shared = c_.config, workers = worker_seams(), file = std::move(file), date = std::move(date)] {
                  run_wallpaper_change(*shared, workers, file, date);
              });
    }
    std::optional<std::size_t> pick_random_wallpaper(const config::WallpaperCfg& section) override {
        return seams_.pick_random(section);
    }
    std::optional<std::filesystem::path> wallpaper_dir(const std::string& dir) override { return seams_.dir(dir); }
    double wallpaper_brightness(double x, double y, double w, double h) override {
        return seams_.brightness(x, y, w, h);
    }

private:
    WallpaperWorkerSeams worker_seams() const {
        WallpaperWorkerSeams workers = seams_.workers;
        workers.post_repaint = [post = seams_.post_to_overlay, overlay = c_.overlay_hwnd] {
            if (post) {
                post(overlay);
            }
        };
        return workers;
    }

    void start(std::string_view name, std::function<void()> body) {
        if (!c_.config) {
            return;
        }
        if (!seams_.start_thread(name, std::move(body))) {
            core::diag_log_warn("每日壁纸: 无法启动线程 " + std::string(name));
        }
    }

    Controller& c_;
    WallpaperSeams seams_;
};

}  // namespace

WallpaperSeams program_wallpaper_seams(std::function<void(WindowHandle overlay)> post_to_overlay) {
    return {
        .pick_random = [](const config::WallpaperCfg& section) { return wallpaper::pick_random_wallpaper(section); },
        .dir = [](std::string_view setting) { return wallpaper::wallpaper_dir(setting); },
        .brightness = [](double x, double y, double w,
                         double h) { return wallpaper::wallpaper_brightness(x, y, w, h); },
        .workers =
            {
                .dir = [](std::string_view setting) { return wallpaper::wallpaper_dir(setting); },
                .list_folder = list_wallpaper_folder,
                .read_size = wallpaper::read_picture_size,
                .sync = [](config::WallpaperCfg& section, std::int32_t days,
                           bool quick) { return wallpaper::sync_daily_wallpapers(section, days, quick); },
                .apply = [](const std::filesystem::path& file) { return wallpaper::apply_wallpaper(file); },
                .save = [](const config::AppConfig& cfg) { (void)save_config_logging_failure(cfg); },
                .post_repaint = {},
                .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
            },
        .post_to_overlay = std::move(post_to_overlay),
        .start_thread = [](std::string_view name,
                           std::function<void()> body) { return core::start_owned_thread(std::string(name), std::move(body)); },
    };
}

std::shared_ptr<OnlineServices> make_wallpaper_online_services(Controller& c, WallpaperSeams seams,
                                                               std::shared_ptr<OnlineServices> rest) {
    return std::make_shared<WallpaperOnlineServices>(c, std::move(seams), std::move(rest));
}

}  // namespace kx::app
