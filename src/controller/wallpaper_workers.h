#pragma once

// The daily wallpaper worker, the wallpaper change worker and the QuickLook warm-up, over seams.
// Platform-neutral: the program's seams are the wallpaper module's, the configuration store's
// and the host's.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/shared_config.h"
#include "kx/services/wallpaper/wallpaper_sync.h"

namespace kx::app {

// One file of the wallpaper folder's listing: the subfolder's name and the file's.
struct WallpaperFolderFile {
    std::string folder;
    std::string name;
    bool operator==(const WallpaperFolderFile&) const = default;
};

// The regular files one level below `dir`; empty when `dir` does not exist; none when it or a
// subfolder cannot be listed.
[[nodiscard]] std::optional<std::vector<WallpaperFolderFile>> list_wallpaper_folder(const std::filesystem::path& dir);

// The day list the folder holds: one record per ".jpg" file (any case), its date the file's stem
// and its file "<folder>/<stem>.jpg"; a known date keeps its title and sizes, and a size still 0
// is read through `read_size` (of the relative file); newest first, at most 800.
[[nodiscard]] std::vector<config::WallpaperDay> rebuild_wallpaper_days(
    const std::vector<WallpaperFolderFile>& files,
    const std::vector<config::WallpaperDay>& known,
    const std::function<std::optional<wallpaper::PixelSize>(const std::string& relative_file)>& read_size);

struct WallpaperWorkerSeams {
    std::function<std::filesystem::path(std::string_view setting)> dir;
    std::function<std::optional<std::vector<WallpaperFolderFile>>(const std::filesystem::path& dir)> list_folder;
    std::function<std::optional<wallpaper::PixelSize>(const std::filesystem::path& file)> read_size;
    std::function<wallpaper::SyncCounts(config::WallpaperCfg& section, std::int32_t days, bool quick)> sync;
    std::function<std::expected<void, std::string>(const std::filesystem::path& file)> apply;
    // Saves without a history copy; called with the configuration lock held.
    std::function<void(const config::AppConfig& cfg)> save;
    // The overlay's repaint message.
    std::function<void()> post_repaint;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The daily run: the day list rebuilt from the folder (an unlistable folder stops the run, the
// list and the file untouched), today's picture, the newest day applied unless pinned, the
// section written back and saved, then the history back-filled (at most 60 days) and written
// only while the section is still enabled.
void run_daily_wallpaper(config::SharedConfig& shared, const WallpaperWorkerSeams& seams);

// Applies `file`; on success records `date` as `current`, saves and posts the repaint 450 ms
// later. A failed apply changes nothing.
void run_wallpaper_change(config::SharedConfig& shared,
                          const WallpaperWorkerSeams& seams,
                          const std::filesystem::path& file,
                          const std::string& date);

// Waits up to 10 x 400 ms for the file index to hold entries, then looks QuickLook up once for
// `quicklook_dir` (which keeps the path for the first preview). `wait` returns false when the
// program is closing: the warm-up then ends without a lookup.
void run_quicklook_warmup(const std::function<std::uint64_t()>& indexed_entry_count,
                          const std::function<bool(std::chrono::milliseconds)>& wait,
                          const std::function<void(std::string_view quicklook_dir)>& find_quicklook,
                          std::string_view quicklook_dir);

}  // namespace kx::app
