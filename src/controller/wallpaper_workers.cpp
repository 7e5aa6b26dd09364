#include "controller/wallpaper_workers.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "kx/core/diagnostics.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kMaxHistoryDays = 60;
constexpr std::chrono::milliseconds kRepaintDelay{450};
constexpr int kWarmupWaits = 10;
constexpr std::chrono::milliseconds kWarmupWait{400};

// The stem of a ".jpg" name in any letter case; none for other names.
std::optional<std::string> jpg_stem(std::string_view name) {
    if (name.size() <= 4 || !core::ends_with_ascii_ci(name, ".jpg")) {
        return std::nullopt;
    }
    return std::string(name.substr(0, name.size() - 4));
}

// The listing of one subfolder; none when it cannot be listed.
bool list_subfolder(const fs::path& folder, const std::string& name, std::vector<WallpaperFolderFile>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
        if (ec) {
            return false;
        }
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && !type_ec) {
            out.push_back({name, core::path_to_utf8(it->path().filename())});
        }
    }
    return !ec;
}

}  // namespace

std::optional<std::vector<WallpaperFolderFile>> list_wallpaper_folder(const fs::path& dir) {
    std::vector<WallpaperFolderFile> files;
    std::error_code ec;
    if (fs::status(dir, ec).type() == fs::file_type::not_found) {
        return files;
    }
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            return std::nullopt;
        }
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || type_ec) {
            continue;
        }
        if (!list_subfolder(it->path(), core::path_to_utf8(it->path().filename()), files)) {
            return std::nullopt;
        }
    }
    if (ec) {
        return std::nullopt;
    }
    return files;
}

std::vector<config::WallpaperDay> rebuild_wallpaper_days(
    const std::vector<WallpaperFolderFile>& files,
    const std::vector<config::WallpaperDay>& known,
    const std::function<std::optional<wallpaper::PixelSize>(const std::string& relative_file)>& read_size) {
    std::map<std::string, config::WallpaperDay, std::less<>> index;
    for (const config::WallpaperDay& day : known) {
        index.insert_or_assign(day.date, day);
    }
    std::vector<config::WallpaperDay> days;
    for (const WallpaperFolderFile& f : files) {
        const std::optional<std::string> stem = jpg_stem(f.name);
        if (!stem || !core::is_valid_utf8(*stem) || !core::is_valid_utf8(f.folder)) {
            continue;
        }
        config::WallpaperDay day{.date = *stem, .file = f.folder + "/" + *stem + ".jpg"};
        if (const auto it = index.find(*stem); it != index.end()) {
            day.title = std::move(it->second.title);
            day.w = it->second.w;
            day.h = it->second.h;
            index.erase(it);
        }
        if (day.w == 0 || day.h == 0) {
            if (const std::optional<wallpaper::PixelSize> size = read_size(day.file)) {
                day.w = size->width;
                day.h = size->height;
            }
        }
        days.push_back(std::move(day));
    }
    config::sort_and_cut_wallpaper_days(days);
    return days;
}

void run_daily_wallpaper(config::SharedConfig& shared, const WallpaperWorkerSeams& seams) {
    config::WallpaperCfg copy;
    {
        std::lock_guard lock(shared.mutex);
        copy = shared.config.wallpaper;
    }
    if (!copy.enabled) {
        return;
    }
    const fs::path dir = seams.dir(copy.dir);
    const std::optional<std::vector<WallpaperFolderFile>> files = seams.list_folder(dir);
    if (!files) {
        // The day records and their titles stay; a later run lists the folder again.
        core::diag_log_warn("每日壁纸: 无法列出壁纸文件夹 " + core::path_to_utf8(dir));
        return;
    }
    copy.days = rebuild_wallpaper_days(*files, copy.days, [&](const std::string& relative) {
        return seams.read_size(dir / core::path_from_utf8(relative));
    });
    (void)seams.sync(copy, 1, true);
    if (!copy.pinned && !copy.days.empty()) {
        if (seams.apply(dir / core::path_from_utf8(copy.days.front().file))) {
            copy.current = copy.days.front().date;
        }
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.config.wallpaper = copy;
        seams.save(shared.config);
    }
    seams.post_repaint();

    const std::int32_t history = std::min(copy.history_days, kMaxHistoryDays);
    if (history < 2) {
        return;
    }
    if (copy.days.size() < static_cast<std::size_t>(history) && seams.sync(copy, history, false).ok_count > 0) {
        std::lock_guard lock(shared.mutex);
        config::WallpaperCfg& live = shared.config.wallpaper;
        if (live.enabled) {
            live.days = copy.days;
            if (!live.pinned && live.current.empty() && !live.days.empty()) {
                live.current = live.days.front().date;
            }
            seams.save(shared.config);
        }
    }
    seams.post_repaint();
}

void run_wallpaper_change(config::SharedConfig& shared,
                          const WallpaperWorkerSeams& seams,
                          const fs::path& file,
                          const std::string& date) {
    if (!seams.apply(file)) {
        return;
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.config.wallpaper.current = date;
        seams.save(shared.config);
    }
    seams.sleep(kRepaintDelay);
    seams.post_repaint();
}

void run_quicklook_warmup(const std::function<std::uint64_t()>& indexed_entry_count,
                          const std::function<bool(std::chrono::milliseconds)>& wait,
                          const std::function<void(std::string_view quicklook_dir)>& find_quicklook,
                          std::string_view quicklook_dir) {
    for (int i = 0; i < kWarmupWaits && indexed_entry_count() == 0; ++i) {
        if (!wait(kWarmupWait)) {
            return;
        }
    }
    find_quicklook(quicklook_dir);
}

}  // namespace kx::app
