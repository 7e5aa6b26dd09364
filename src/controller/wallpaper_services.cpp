#include "controller/wallpaper_services.h"

#include <utility>

#include "controller/ports/ports.h"
#include "kx/services/wallpaper/wallpaper_apply.h"
#include "kx/services/wallpaper/wallpaper_sync.h"

namespace kx::app {
namespace {

class WallpaperOnlineServices final : public OnlineServicesPart {
public:
    WallpaperOnlineServices(WallpaperSeams seams, std::shared_ptr<OnlineServices> rest)
        : OnlineServicesPart(std::move(rest), {"pick_random_wallpaper", "wallpaper_dir", "wallpaper_brightness"}),
          seams_(std::move(seams)) {}

    std::optional<std::size_t> pick_random_wallpaper(const config::WallpaperCfg& section) override {
        return seams_.pick_random(section);
    }
    std::optional<std::filesystem::path> wallpaper_dir(const std::string& dir) override { return seams_.dir(dir); }
    double wallpaper_brightness(double x, double y, double w, double h) override {
        return seams_.brightness(x, y, w, h);
    }

private:
    WallpaperSeams seams_;
};

}  // namespace

WallpaperSeams program_wallpaper_seams() {
    return {
        .pick_random = [](const config::WallpaperCfg& section) { return wallpaper::pick_random_wallpaper(section); },
        .dir = [](std::string_view setting) { return wallpaper::wallpaper_dir(setting); },
        .brightness = [](double x, double y, double w,
                         double h) { return wallpaper::wallpaper_brightness(x, y, w, h); },
    };
}

std::shared_ptr<OnlineServices> make_wallpaper_online_services(WallpaperSeams seams,
                                                               std::shared_ptr<OnlineServices> rest) {
    return std::make_shared<WallpaperOnlineServices>(std::move(seams), std::move(rest));
}

}  // namespace kx::app
