// The Wallpaper page's commands: the switches, the three cycles, the folder choice, and the three
// actions that act at once (download, set the newest, open the folder).
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "kx/core/language.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/services/wallpaper/wallpaper_sync.h"
#include "kx/ui/settings_window/page_wallpaper.h"
#include "kx/ui/settings_window/settings_flows.h"

namespace kx::ui::settings {

namespace {

using language::tr;

constexpr std::array<std::string_view, 3> kResolutions = {"auto", "1080p", "4k"};
constexpr std::array<std::int32_t, 4> kHistoryDays = {7, 14, 30, 60};
constexpr std::array<std::int32_t, 4> kKeepMonths = {6, 12, 24, 36};
// The download of the page: the last three days, with the longer pause between them.
constexpr std::int32_t kDownloadDays = 3;
constexpr bool kQuickDownload = false;

template <typename T, std::size_t N>
T next_in_cycle(const std::array<T, N>& cycle, T value, T unknown) {
    for (std::size_t i = 0; i < N; ++i) {
        if (cycle[i] == value) {
            return cycle[(i + 1) % N];
        }
    }
    return unknown;
}

void flip_enabled(SettingsState& state) {
    state.config.wallpaper.enabled = !state.config.wallpaper.enabled;
}

void flip_pinned(SettingsState& state) {
    state.config.wallpaper.pinned = !state.config.wallpaper.pinned;
}

void cycle_resolution(SettingsState& state) {
    std::string& resolution = state.config.wallpaper.resolution;
    resolution = std::string(next_wallpaper_resolution(resolution));
}

void cycle_history(SettingsState& state) {
    std::int32_t& days = state.config.wallpaper.history_days;
    days = next_history_days(days);
}

void cycle_keep(SettingsState& state) {
    std::int32_t& months = state.config.wallpaper.keep_months;
    months = next_keep_months(months);
}

void browse_folder(SettingsState& state) {
    if (const std::optional<std::string> folder = ask_folder(state, tr("选择壁纸目录"))) {
        state.config.wallpaper.dir = *folder;
    }
}

void default_folder(SettingsState& state) {
    state.config.wallpaper.dir.clear();
}

void download_now(SettingsState& state) {
    if (!hook_present(state, state.services.sync_daily_wallpapers)) {
        return;
    }
    // Blocks the window until the sync returns; its own guard keeps it apart from the daily worker.
    const wallpaper::SyncCounts counts =
        state.services.sync_daily_wallpapers(state.config.wallpaper, kDownloadDays, kQuickDownload);
    state.status = tr("壁纸下载完成") + ": " + std::to_string(counts.ok_count) + " ok, " +
                   std::to_string(counts.fail_count) + " fail";
}

void apply_today(SettingsState& state) {
    config::WallpaperCfg& wp = state.config.wallpaper;
    if (wp.days.empty() || !hook_present(state, state.services.apply_wallpaper)) {
        return;
    }
    // Copied: the hook runs outside the page, and the list is the working copy's.
    const config::WallpaperDay newest = wp.days.front();
    const std::expected<void, std::string> applied =
        state.services.apply_wallpaper(wallpaper_day_file(wp.dir, newest.file));
    if (!applied) {
        state.status = tr("应用失败：") + applied.error();
        return;
    }
    wp.current = newest.date;
    state.status = tr("已切换为最新壁纸");
}

void open_folder(SettingsState& state) {
    const std::filesystem::path folder = wallpaper::wallpaper_dir(state.config.wallpaper.dir);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    core::native::open_folder_in_explorer(folder);
}

constexpr ExactCommand kCommands[] = {
    {"w_enabled", flip_enabled},         {"w_pinned", flip_pinned},         {"w_res_cycle", cycle_resolution},
    {"w_hist_cycle", cycle_history},     {"w_keep_cycle", cycle_keep},      {"w_browse_dir", browse_folder},
    {"w_default_dir", default_folder},   {"w_download", download_now},      {"w_apply_today", apply_today},
    {"w_open_dir", open_folder},
};

}  // namespace

std::string_view next_wallpaper_resolution(std::string_view resolution) {
    return next_in_cycle(kResolutions, resolution, std::string_view("auto"));
}

std::int32_t next_history_days(std::int32_t days) {
    return next_in_cycle(kHistoryDays, days, 60);
}

std::int32_t next_keep_months(std::int32_t months) {
    return next_in_cycle(kKeepMonths, months, 24);
}

std::filesystem::path wallpaper_day_file(std::string_view dir_setting, std::string_view file) {
    std::filesystem::path day = core::path_from_utf8(file);
    if (day.is_absolute()) {
        return day;
    }
    // The stored "YYYY-MM/..." names show with the system's separator in a failure text.
    return (wallpaper::wallpaper_dir(dir_setting) / day).make_preferred();
}

std::span<const ExactCommand> wallpaper_page_commands() {
    return kCommands;
}

}  // namespace kx::ui::settings
