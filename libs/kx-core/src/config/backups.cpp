#include "kx/core/config/backups.h"

#include "backup_files.h"
#include "backups_internal.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

namespace kx::config {
namespace fs = std::filesystem;

namespace {

constexpr int kMinKeep = 1;
constexpr int kMaxKeep = 100;
// Width of the numbered suffix in the sort key, so "-10" sorts after "-2".
constexpr std::size_t kSuffixKeyWidth = 20;

using detail::kBackupPrefix;

BackupFileCopier& copier_slot() {
    static BackupFileCopier copier;
    return copier;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t count_regular_files(const fs::path& folder) {
    std::uint64_t count = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec) && it->path().filename() != kBackupCompleteMarker) {
            ++count;
        }
    }
    return count;
}

// What `create_backup` writes into a backup folder, a crashed atomic write's leftovers included.
bool is_backup_written_name(std::string_view name) {
    const auto written = [name](std::string_view file) {
        return name == file || (name.starts_with(file) && name.substr(file.size()).starts_with(".tmp"));
    };
    return written("config.cobalt.json") || written(kBackupCompleteMarker) ||
           std::ranges::any_of(detail::kBackupDataFiles, written) ||
           std::ranges::any_of(detail::kImageFolders, [name](std::string_view folder) { return name == folder; });
}

// Named as `create_backup` names its folders and not a link: pruning may consider it.
bool is_own_backup(const BackupEntry& entry) {
    return detail::parse_stamped_name(entry.name, kBackupPrefix).has_value() && !detail::is_link(entry.path);
}

// A backup without the marker (written before the marker existed, copied from elsewhere, or
// left by a crash): nothing inside but what a backup writes. A folder holding anything else is
// the user's, whatever its name.
bool is_legacy_backup(const BackupEntry& entry) {
    if (entry.complete) {
        return false;
    }
    std::error_code ec;
    fs::directory_iterator it(entry.path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!is_backup_written_name(core::path_to_utf8(it->path().filename()))) {
            return false;
        }
    }
    return !ec;
}

// The new backup counts first; then complete ones, newest first by the stamp in the name, up to
// the keep count; then legacy ones in the slots left. Returns the backups listed less those
// deleted.
std::size_t prune_backups(std::string_view backup_dir, int keep_count, const fs::path& fresh) {
    const std::vector<BackupEntry> listed = list_backups(backup_dir);
    const auto keep = static_cast<std::size_t>(std::clamp(keep_count, kMinKeep, kMaxKeep));
    std::size_t kept = 1;
    std::size_t deleted = 0;
    const auto prune = [&](bool complete) {
        for (const BackupEntry& entry : listed) {
            if (entry.path.filename() == fresh.filename() || !is_own_backup(entry) || entry.complete != complete) {
                continue;
            }
            if (!complete && !is_legacy_backup(entry)) {
                continue;
            }
            if (kept < keep) {
                ++kept;
                continue;
            }
            if (detail::remove_tree(entry.path)) {
                ++deleted;
            }
        }
    };
    prune(true);
    prune(false);
    return listed.size() - deleted;
}

// Steps 5 to 7 of a backup; the caller removes the folder when one fails.
std::expected<std::size_t, std::string> fill_backup(const AppConfig& config, const fs::path& folder) {
    std::string text;
    write_config_json(portable_config_copy(config), text);
    if (std::expected<void, std::string> written = core::write_file_atomic(folder / "config.cobalt.json", text);
        !written) {
        return std::unexpected(written.error());
    }
    std::size_t files = 1;
    const fs::path data = resolve_data_dir();
    for (std::string_view name : detail::kBackupDataFiles) {
        const fs::path source = data / core::path_from_utf8(name);
        if (!detail::is_regular(source)) {
            continue;
        }
        if (std::expected<void, std::string> copied = detail::copy_data_file(source, folder / source.filename());
            !copied) {
            return std::unexpected(copied.error());
        }
        ++files;
    }
    for (std::string_view name : detail::kImageFolders) {
        const fs::path source = data / core::path_from_utf8(name);
        if (!detail::is_folder(source)) {
            continue;
        }
        std::expected<std::size_t, std::string> images = detail::copy_image_folder(source, folder / source.filename());
        if (!images) {
            return std::unexpected(images.error());
        }
        files += *images;
    }
    // Load bearing: last, so that a folder holding it holds everything else too.
    const std::string marker = "{\n  \"files\": " + std::to_string(files) + "\n}";
    if (std::expected<void, std::string> marked = core::write_file_atomic(folder / kBackupCompleteMarker, marker);
        !marked) {
        return std::unexpected(marked.error());
    }
    return files;
}

}  // namespace

namespace detail {

std::optional<StampedName> parse_stamped_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size());
    constexpr std::size_t kStampSize = 15;
    if (name.size() < kStampSize || !all_digits(name.substr(0, 8)) || name[8] != '-' ||
        !all_digits(name.substr(9, 6))) {
        return std::nullopt;
    }
    StampedName parsed{.stamp = name.substr(0, kStampSize), .number = {}};
    if (name.size() == kStampSize) {
        return parsed;
    }
    const std::string_view rest = name.substr(kStampSize);
    const std::string_view number = rest.substr(1);
    if (rest[0] != '-' || !all_digits(number) || number[0] == '0' || number == "1" ||
        number.size() >= kSuffixKeyWidth) {
        return std::nullopt;
    }
    parsed.number = number;
    return parsed;
}

std::string stamped_sort_key(const std::string& name, std::string_view prefix) {
    const std::optional<StampedName> parsed = parse_stamped_name(name, prefix);
    if (!parsed || parsed->number.empty()) {
        return name;
    }
    std::string key = std::string(prefix) + std::string(parsed->stamp) + "-";
    key.append(kSuffixKeyWidth - parsed->number.size(), '0');
    key += parsed->number;
    return key;
}

std::vector<fs::path> stamped_folders(const fs::path& root, std::string_view prefix) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        std::string name = core::path_to_utf8(it->path().filename());
        if (!parse_stamped_name(name, prefix) || !it->is_directory(entry_ec) || is_link(it->path())) {
            continue;
        }
        found.emplace_back(stamped_sort_key(name, prefix), it->path());
    }
    std::ranges::sort(found, [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> folders;
    for (auto& [key, path] : found) {
        folders.push_back(std::move(path));
    }
    return folders;
}

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<fs::path> backup_config_file(const fs::path& folder) {
    for (const char* name : {"config.cobalt.json", "config.json"}) {
        if (const fs::path file = folder / name; is_regular(file)) {
            return file;
        }
    }
    return std::nullopt;
}

void clear_machine_pins(AppConfig& config) {
    config.pinned.clear();
    config.merged.pins.reset();
    config.merged.path.reset();
    for (BoxSpec& box : config.boxes) {
        box.pins.reset();
        box.path.reset();
    }
}

std::expected<fs::path, std::string> create_unique_folder(const fs::path& root, const std::string& base) {
    constexpr int kMaxAttempts = 10000;
    for (int n = 1; n <= kMaxAttempts; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        const fs::path candidate = root / core::path_from_utf8(name);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(candidate, ec);
        if (status.type() != fs::file_type::not_found) {
            if (ec) {
                return std::unexpected("cannot read " + core::path_to_utf8(candidate) + ": " + ec.message());
            }
            continue;
        }
        if (fs::create_directory(candidate, ec)) {
            return candidate;
        }
        if (ec) {
            return std::unexpected("cannot create " + core::path_to_utf8(candidate) + ": " + ec.message());
        }
    }
    return std::unexpected("no free name for " + base + " in " + core::path_to_utf8(root));
}

std::expected<void, std::string> copy_data_file(const fs::path& from, const fs::path& to) {
    if (const BackupFileCopier& copier = copier_slot()) {
        return copier(from, to);
    }
    return core::copy_file_replace(from, to);
}

std::expected<std::size_t, std::string> copy_image_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directory(to, ec);
    if (ec) {
        return std::unexpected("cannot create " + core::path_to_utf8(to) + ": " + ec.message());
    }
    std::size_t copied = 0;
    fs::directory_iterator it(from, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        // A failed image copy costs one picture, not the backup.
        if (it->is_regular_file(entry_ec) && copy_data_file(it->path(), to / it->path().filename())) {
            ++copied;
        }
    }
    return copied;
}

}  // namespace detail

fs::path backup_root_dir(std::string_view backup_dir) {
    const std::string_view trimmed = core::trim_ascii(backup_dir);
    if (!trimmed.empty()) {
        return core::path_from_utf8(trimmed);
    }
    return resolve_data_dir() / "backups";
}

std::vector<BackupEntry> list_backups(std::string_view backup_dir) {
    std::vector<BackupEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(backup_root_dir(backup_dir), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) || entry_ec) {
            continue;
        }
        std::string name = core::path_to_utf8(it->path().filename());
        if (!name.starts_with(kBackupPrefix)) {
            continue;
        }
        entries.push_back({.name = std::move(name),
                           .path = it->path(),
                           .file_count = count_regular_files(it->path()),
                           .complete = detail::is_regular(it->path() / kBackupCompleteMarker)});
    }
    std::ranges::stable_sort(entries, [](const BackupEntry& a, const BackupEntry& b) {
        return detail::stamped_sort_key(a.name, kBackupPrefix) > detail::stamped_sort_key(b.name, kBackupPrefix);
    });
    return entries;
}

AppConfig portable_config_copy(const AppConfig& config) {
    AppConfig copy = config.clone();
    detail::clear_machine_pins(copy);
    copy.general.backup_dir.clear();
    copy.search.quicklook_dir.clear();
    copy.wallpaper.current.clear();
    copy.ntp.task_exe.clear();
    copy.merged.x_ratio = 0.01;
    copy.merged.y_ratio = 0.015;
    copy.datetime.x_ratio = 0.78;
    copy.datetime.y_ratio = 0.015;
    copy.monitor.x_ratio = 0.8;
    copy.monitor.y_ratio = 0.58;
    return copy;
}

std::expected<BackupResult, std::string> create_backup(const AppConfig& config,
                                                       std::chrono::system_clock::time_point now) {
    (void)save_config(config, HistoryCopy::Skip);
    const fs::path root = backup_root_dir(config.general.backup_dir);
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        return std::unexpected("cannot create " + core::path_to_utf8(root) + ": " + ec.message());
    }
    const std::string base = std::string(kBackupPrefix) + core::format_local_time(now, "%Y%m%d-%H%M%S");
    std::expected<fs::path, std::string> folder = detail::create_unique_folder(root, base);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const std::expected<std::size_t, std::string> files = fill_backup(config, *folder);
    if (!files) {
        // A partial folder would be listed and, at the next prune, displace a good backup.
        (void)detail::remove_tree(*folder);
        return std::unexpected(files.error());
    }
    return BackupResult{.folder = *folder,
                        .files = *files,
                        .backups = prune_backups(config.general.backup_dir, config.general.backup_keep_count, *folder)};
}

std::expected<void, std::string> remove_tree(const fs::path& path) {
    return detail::remove_tree(path);
}

void set_backup_file_copier_for_testing(BackupFileCopier copier) {
    copier_slot() = std::move(copier);
}

}  // namespace kx::config
