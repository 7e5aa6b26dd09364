#pragma once

// The daily wallpaper operations of the `OnlineServices` port: the random day, the pictures'
// folder, the brightness under a rectangle, and the daily and change workers.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "controller/controller.h"
#include "controller/ports/online_services.h"
#include "controller/wallpaper_workers.h"

namespace kx::app {

struct WallpaperSeams {
    // `wallpaper::pick_random_wallpaper` in the program.
    std::function<std::optional<std::size_t>(const config::WallpaperCfg& section)> pick_random;
    // `wallpaper::wallpaper_dir` in the program.
    std::function<std::filesystem::path(std::string_view setting)> dir;
    // `wallpaper::wallpaper_brightness` in the program.
    std::function<double(double x, double y, double w, double h)> brightness;
    // What the workers reach; their `post_repaint` is made from `post_to_overlay`.
    WallpaperWorkerSeams workers;
    // Posts the overlay's repaint message to the window.
    std::function<void(WindowHandle overlay)> post_to_overlay;
    // Starts the body on a thread of its own; false when none started.
    std::function<bool(std::string_view name, std::function<void()> body)> start_thread;
};

// The program's seams: the wallpaper module's functions, the configuration store, owned threads;
// the post is the caller's (it is the platform's).
[[nodiscard]] WallpaperSeams program_wallpaper_seams(std::function<void(WindowHandle overlay)> post_to_overlay);

// The wallpaper operations over `seams` with the controller's configuration and overlay window;
// the others go on to `rest` (null: not built). A worker that cannot start is logged and skipped.
[[nodiscard]] std::shared_ptr<OnlineServices> make_wallpaper_online_services(Controller& c,
                                                                             WallpaperSeams seams,
                                                                             std::shared_ptr<OnlineServices> rest = {});

}  // namespace kx::app
