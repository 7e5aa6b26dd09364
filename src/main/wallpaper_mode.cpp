#include "main/wallpaper_mode.h"

#include "kx/core/config/store.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/services/wallpaper/wallpaper_apply.h"
#include "main/command_line.h"

namespace kx::app {

int run_test_wallpaper(std::span<const std::string> args, const LineSink& print, const WallpaperModeDeps& deps) {
    const std::int32_t days = parse_i32_arg(cli_arg_value(args, "--days")).value_or(2);
    config::AppConfig cfg = deps.load ? deps.load() : config::load_config();
    if (std::optional<std::string> dir = cli_arg_value(args, "--dir")) {
        cfg.wallpaper.dir = std::move(*dir);
    }
    if (std::optional<std::string> resolution = cli_arg_value(args, "--res")) {
        cfg.wallpaper.resolution = std::move(*resolution);
    }
    const wallpaper::SyncCounts counts = deps.sync ? deps.sync(cfg.wallpaper, days, false)
                                                   : wallpaper::sync_daily_wallpapers(cfg.wallpaper, days, false);
    print(core::fill_template("Wallpaper batch ok={} fail={} total={}\n",
                              {std::to_string(counts.ok_count), std::to_string(counts.fail_count),
                               std::to_string(cfg.wallpaper.days.size())}));
    if (has_flag(args, "--apply") && !cfg.wallpaper.days.empty()) {
        const std::filesystem::path file =
            wallpaper::wallpaper_dir(cfg.wallpaper.dir) / core::path_from_utf8(cfg.wallpaper.days.front().file);
        (void)(deps.apply ? deps.apply(file) : wallpaper::apply_wallpaper(file));
    }
    return 0;
}

}  // namespace kx::app
