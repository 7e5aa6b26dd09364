#pragma once

// The daily wallpaper's choosing operations of the `OnlineServices` port: the random day, the
// pictures' folder and the brightness under a rectangle. The download and change workers are not
// built here.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "controller/ports/online_services.h"

namespace kx::app {

struct WallpaperSeams {
    // `wallpaper::pick_random_wallpaper` in the program.
    std::function<std::optional<std::size_t>(const config::WallpaperCfg& section)> pick_random;
    // `wallpaper::wallpaper_dir` in the program.
    std::function<std::filesystem::path(std::string_view setting)> dir;
    // `wallpaper::wallpaper_brightness` in the program.
    std::function<double(double x, double y, double w, double h)> brightness;
};

// The program's seams: the wallpaper module's own functions.
[[nodiscard]] WallpaperSeams program_wallpaper_seams();

// The three operations over `seams`; the others go on to `rest` (null: not built).
[[nodiscard]] std::shared_ptr<OnlineServices> make_wallpaper_online_services(WallpaperSeams seams,
                                                                             std::shared_ptr<OnlineServices> rest = {});

}  // namespace kx::app
