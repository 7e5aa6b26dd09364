#include "kx/core/config/backups.h"
#include "kx/core/config/normalize.h"

#include "backup_files.h"
#include "backups_internal.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/time_format.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace kx::config {
namespace fs = std::filesystem;

namespace {

// Anything under that name, a dangling link included.
bool entry_present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::expected<AppConfig, std::string> read_backup_config(const fs::path& folder, const AppConfig& current) {
    const std::optional<fs::path> file = detail::backup_config_file(folder);
    if (!file) {
        return std::unexpected(std::string(kBackupConfigMissing));
    }
    const std::expected<std::string, std::string> bytes = core::read_file(*file);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    std::expected<AppConfig, std::string> parsed = parse_app_config(clean_json_text(*bytes));
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    AppConfig& restored = *parsed;
    restored.save_path = current.save_path;
    restored.general.backup_dir = current.general.backup_dir;
    restored.general.backup_keep_count = current.general.backup_keep_count;
    detail::clear_machine_pins(restored);
    restored.reflow_pending = true;
    normalize_config(restored);
    return parsed;
}

// Swaps the data folder's files for a backup's as one step: the current entries are moved into
// a set-aside folder first, so that a failure can put every one of them back and a success
// leaves exactly the backup's set (no encrypted store beside restored plain notes).
class DataSwap {
public:
    explicit DataSwap(fs::path data) : data_(std::move(data)) {}
    DataSwap(const DataSwap&) = delete;
    DataSwap& operator=(const DataSwap&) = delete;

    std::expected<void, std::string> set_aside(const std::vector<std::string_view>& names) {
        for (std::string_view name : names) {
            const fs::path from = data_ / core::path_from_utf8(name);
            if (!entry_present(from)) {
                continue;
            }
            if (aside_.empty()) {
                const std::string base =
                    "pre-restore-" + core::format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
                std::expected<fs::path, std::string> folder = detail::create_unique_folder(data_, base);
                if (!folder) {
                    return std::unexpected(folder.error());
                }
                aside_ = std::move(*folder);
            }
            if (std::expected<void, std::string> moved = core::replace_file(from, aside_ / from.filename()); !moved) {
                return moved;
            }
            moved_.push_back(from.filename());
        }
        return {};
    }

    // An entry of the data folder the restore has written.
    void placed(const fs::path& path) { placed_.push_back(path); }

    // Removes what was written and moves the set-aside entries back. Returns `error`, extended
    // when something could not be put back.
    std::string roll_back(std::string error) {
        for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
            (void)detail::remove_tree(*it);
        }
        bool all_back = true;
        for (const fs::path& name : moved_) {
            if (!core::replace_file(aside_ / name, data_ / name)) {
                all_back = false;
            }
        }
        if (!all_back) {
            return error + "; the earlier data files remain in " + core::path_to_utf8(aside_);
        }
        if (!aside_.empty()) {
            std::error_code ec;
            fs::remove(aside_, ec);
        }
        return error;
    }

private:
    fs::path data_;
    fs::path aside_;
    std::vector<fs::path> moved_;   // names inside `aside_`
    std::vector<fs::path> placed_;  // full paths in `data_`
};

// Copies the backup's data files and image folders in; returns how many files were copied.
std::expected<std::size_t, std::string> copy_backup_in(const fs::path& folder, const fs::path& data, DataSwap& swap) {
    std::size_t files = 0;
    for (std::string_view name : detail::kRestoredDataFiles) {
        const fs::path source = folder / core::path_from_utf8(name);
        if (!detail::is_regular(source)) {
            continue;
        }
        const fs::path target = data / source.filename();
        swap.placed(target);
        if (std::expected<void, std::string> copied = detail::copy_data_file(source, target); !copied) {
            return std::unexpected(copied.error());
        }
        ++files;
    }
    for (std::string_view name : detail::kImageFolders) {
        const fs::path source = folder / core::path_from_utf8(name);
        if (!detail::is_folder(source)) {
            continue;
        }
        const fs::path target = data / source.filename();
        swap.placed(target);
        std::expected<std::size_t, std::string> images = detail::copy_image_folder(source, target);
        if (!images) {
            return std::unexpected(images.error());
        }
        files += *images;
    }
    return files;
}

// What the restore replaces: every restored data file, and an image folder only when the
// backup brings one (without it the current images stay).
std::vector<std::string_view> replaced_entries(const fs::path& folder) {
    std::vector<std::string_view> names(detail::kRestoredDataFiles.begin(), detail::kRestoredDataFiles.end());
    for (std::string_view name : detail::kImageFolders) {
        if (detail::is_folder(folder / core::path_from_utf8(name))) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace

std::expected<std::size_t, std::string> restore_backup(AppConfig& config, const fs::path& folder) {
    std::expected<AppConfig, std::string> restored = read_backup_config(folder, config);
    if (!restored) {
        return std::unexpected(restored.error());
    }
    const fs::path data = resolve_data_dir();
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) {
        return std::unexpected("cannot create " + core::path_to_utf8(data) + ": " + ec.message());
    }
    // Setting the data folder's own files aside would take the backup's files with them.
    if (fs::equivalent(folder, data, ec)) {
        return std::unexpected("cannot restore from the data folder itself: " + core::path_to_utf8(data));
    }
    DataSwap swap(data);
    if (std::expected<void, std::string> aside = swap.set_aside(replaced_entries(folder)); !aside) {
        return std::unexpected(swap.roll_back(aside.error()));
    }
    const std::expected<std::size_t, std::string> files = copy_backup_in(folder, data, swap);
    if (!files) {
        return std::unexpected(swap.roll_back(files.error()));
    }
    if (std::expected<void, std::string> saved = save_config(*restored, HistoryCopy::Keep); !saved) {
        return std::unexpected(swap.roll_back(saved.error()));
    }
    config = std::move(*restored);
    return *files + 1;
}

// ---- reload hooks ----

namespace {

struct ReloadRegistry {
    std::mutex mutex;
    std::uint64_t next_id = 1;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const std::function<void()>>>> hooks;
};

ReloadRegistry& reload_registry() {
    static ReloadRegistry registry;
    return registry;
}

}  // namespace

DataReloadHook::DataReloadHook(std::function<void()> reload) {
    ReloadRegistry& registry = reload_registry();
    const std::lock_guard lock(registry.mutex);
    id_ = registry.next_id++;
    registry.hooks.emplace_back(id_, std::make_shared<const std::function<void()>>(std::move(reload)));
}

DataReloadHook::DataReloadHook(DataReloadHook&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

DataReloadHook& DataReloadHook::operator=(DataReloadHook&& other) noexcept {
    if (this != &other) {
        reset();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

DataReloadHook::~DataReloadHook() {
    reset();
}

void DataReloadHook::reset() {
    if (id_ == 0) {
        return;
    }
    ReloadRegistry& registry = reload_registry();
    const std::lock_guard lock(registry.mutex);
    std::erase_if(registry.hooks, [this](const auto& hook) { return hook.first == id_; });
    id_ = 0;
}

std::size_t reload_data_stores() {
    std::vector<std::shared_ptr<const std::function<void()>>> hooks;
    {
        ReloadRegistry& registry = reload_registry();
        const std::lock_guard lock(registry.mutex);
        for (const auto& hook : registry.hooks) {
            hooks.push_back(hook.second);
        }
    }
    for (const auto& hook : hooks) {
        if (*hook) {
            (*hook)();
        }
    }
    return hooks.size();
}

}  // namespace kx::config
