#pragma once

// Weather, the daily and random wallpaper and the updater, as the controller reaches them. The
// workers run off the UI thread and post their results to the host window.
#include <filesystem>
#include <optional>
#include <string>

#include "kx/core/config/app_config.h"
#include "kx/services/updater/updater.h"

namespace kx::app {

// A newer version, as the update check describes it, and the question put to the user.
using UpdateInfo = updater::UpdateInfo;
using UpdatePrompt = updater::UpdatePrompt;

class OnlineServices {
public:
    virtual ~OnlineServices() = default;

    // Starts a weather fetch unless the cached one is still fresh (`force` ignores the cache).
    virtual void refresh_weather(bool force) = 0;
    virtual void set_weather_cache_ttl(double seconds) = 0;
    virtual void start_daily_wallpaper() = 0;
    virtual void start_wallpaper_change(std::filesystem::path file, std::string date) = 0;
    // The index of the day to show; none when nothing can be picked.
    [[nodiscard]] virtual std::optional<std::size_t> pick_random_wallpaper(const config::WallpaperCfg& section) = 0;
    // The folder of the wallpaper files; none when there is none.
    [[nodiscard]] virtual std::optional<std::filesystem::path> wallpaper_dir(const std::string& dir) = 0;
    // The overlay's reading of the wallpaper's brightness under a rectangle (fractions of the
    // screen), 0 to 1; below 0 when unknown.
    [[nodiscard]] virtual double wallpaper_brightness(double x, double y, double w, double h) = 0;

    // Downloads, verifies and starts the replacer; `sha256` is the manifest's (may be empty).
    // The result is posted to the host window.
    virtual void spawn_update_download(std::string installer_url, std::string page_url, std::string sha256) = 0;
    // None when no prompt can be shown.
    [[nodiscard]] virtual std::optional<UpdatePrompt> update_prompt_text(const UpdateInfo& info) = 0;
    // The installer to fetch; none: the release page is opened instead.
    [[nodiscard]] virtual std::optional<std::string> update_installer_url(const UpdateInfo& info) = 0;
    virtual void check_for_updates_manual() = 0;
};

}  // namespace kx::app
