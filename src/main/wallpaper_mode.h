#pragma once

// The headless wallpaper batch of the entry: one sync of the configuration's wallpaper section,
// its counts printed, and optionally the newest day applied. The configuration is not saved.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "kx/core/config/app_config.h"
#include "kx/services/wallpaper/wallpaper_sync.h"
#include "main/self_check.h"

namespace kx::app {

struct WallpaperModeDeps {
    // Empty: `config::load_config`.
    std::function<config::AppConfig()> load;
    // Empty: `wallpaper::sync_daily_wallpapers` with the program's seams.
    std::function<wallpaper::SyncCounts(config::WallpaperCfg& section, std::int32_t days, bool quick)> sync;
    // Empty: `wallpaper::apply_wallpaper` through the process's system changes.
    std::function<std::expected<void, std::string>(const std::filesystem::path& file)> apply;
};

// "--test-wallpaper": `--days` (2 when absent or invalid, handed on unclamped), `--dir` and
// `--res` replace the section's folder and size for this run; the slow pacing; prints
// "Wallpaper batch ok={} fail={} total={}" with the number of days then listed. With `--apply`
// the first listed day is applied (an error ignored). Always 0.
int run_test_wallpaper(std::span<const std::string> args, const LineSink& print, const WallpaperModeDeps& deps = {});

}  // namespace kx::app
