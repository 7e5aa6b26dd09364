#pragma once

// Backups of the data folder: create, list, prune and restore, and the hooks that make the
// data stores read their files again after a restore.

#include "kx/core/config/app_config.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::config {

inline constexpr std::string_view kBackupConfigMissing = "所选备份目录中未找到 config.cobalt.json 或 config.json";

struct BackupEntry {
    std::string name;
    std::filesystem::path path;
    std::uint64_t file_count = 0;  // regular files directly inside
};

struct BackupResult {
    std::filesystem::path folder;
    std::size_t files = 0;    // the configuration copy, data files and images written
    std::size_t backups = 0;  // listed after pruning
};

// The trimmed `backup_dir` when not blank, else "backups" in the data folder. Creates nothing.
[[nodiscard]] std::filesystem::path backup_root_dir(std::string_view backup_dir);

// Folders of the root whose names begin with "backup-", newest first: by time stamp, a numbered
// name of one second before the plain one and "-10" before "-2". Empty when the root cannot be
// read.
[[nodiscard]] std::vector<BackupEntry> list_backups(std::string_view backup_dir);

// Writes "backup-<local %Y%m%d-%H%M%S of `now`>" (with "-2", "-3", ... when taken) holding a
// portable copy of `config` and the data files, then prunes to `general.backup_keep_count`
// (clamped to [1, 100]). Pruning deletes only folders of exactly that name form that hold a
// configuration file, and never follows a link inside them. A backup that fails removes its
// folder again. Saves `config` first (errors ignored).
[[nodiscard]] std::expected<BackupResult, std::string> create_backup(
    const AppConfig& config,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The configuration copy `create_backup` writes: no pins, paths or machine-local folders, the
// merged box and the date and monitor panels at their default places.
[[nodiscard]] AppConfig portable_config_copy(const AppConfig& config);

// Replaces the data files by those of the backup `folder` and `config` by its configuration
// (keeping `save_path`, `backup_dir` and `backup_keep_count`), saved with a history copy of the
// previous file. The current data files are first moved into a "pre-restore-<stamp>" folder in
// the data folder, where they stay; on any failure they are moved back, `config` is untouched
// and the error returned. Returns the files restored, the configuration counted as one. The
// caller then runs `reload_data_stores()` before anything saves again.
[[nodiscard]] std::expected<std::size_t, std::string> restore_backup(AppConfig& config,
                                                                     const std::filesystem::path& folder);

// Registers `reload` for `reload_data_stores` while the owner lives. Destroy it only when no
// reload runs on another thread.
class DataReloadHook {
public:
    DataReloadHook() = default;
    explicit DataReloadHook(std::function<void()> reload);
    DataReloadHook(DataReloadHook&& other) noexcept;
    DataReloadHook& operator=(DataReloadHook&& other) noexcept;
    DataReloadHook(const DataReloadHook&) = delete;
    DataReloadHook& operator=(const DataReloadHook&) = delete;
    ~DataReloadHook();

    void reset();

private:
    std::uint64_t id_ = 0;  // 0: none
};

// Runs every registered hook in registration order, without holding the registry's lock, and
// returns how many ran. Callers may hold the configuration mutex (it comes first in the lock
// order); hooks take their stores' own locks.
std::size_t reload_data_stores();

// Replaces the file copy used for data files (empty: the real one).
using BackupFileCopier =
    std::function<std::expected<void, std::string>(const std::filesystem::path&, const std::filesystem::path&)>;
void set_backup_file_copier_for_testing(BackupFileCopier copier);

}  // namespace kx::config
