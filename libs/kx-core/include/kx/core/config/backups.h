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
inline constexpr std::string_view kBackupIncomplete = "所选备份不完整（未找到完成标记），无法还原";

// Written into a backup folder after every other file: only a folder holding it is a complete
// backup, which pruning counts and the restore accepts.
inline constexpr std::string_view kBackupCompleteMarker = "backup-complete.json";

// In the data folder while a restore runs: what a start after a crash needs to finish the
// restore or to put the previous files back.
inline constexpr std::string_view kRestoreIntentFile = "restore-intent.json";

struct BackupEntry {
    std::string name;
    std::filesystem::path path;
    std::uint64_t file_count = 0;  // regular files directly inside, the completion marker left out
    bool complete = false;         // holds the completion marker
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
// portable copy of `config` and the data files, and last the completion marker, then prunes:
// the new backup counts first, then the complete ones newest first by the stamp in their
// names, then legacy ones without the marker (named so, holding nothing but files a backup
// writes), up to `general.backup_keep_count` (clamped to [1, 100]); those beyond it are
// deleted. Pruning never touches other folders and never follows a link inside them. A
// backup that fails removes its folder again. Saves `config` first (errors ignored).
[[nodiscard]] std::expected<BackupResult, std::string> create_backup(
    const AppConfig& config,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The configuration copy `create_backup` writes: no pins, paths or machine-local folders, the
// merged box and the date and monitor panels at their default places.
[[nodiscard]] AppConfig portable_config_copy(const AppConfig& config);

// Replaces the data files by those of the backup `folder` and `config` by its configuration
// (read as the load reads it; keeping `save_path`, `backup_dir` and `backup_keep_count`), saved
// with a history copy of the previous file. A folder whose "config.cobalt.json" has no
// completion marker is refused (`kBackupIncomplete`); one holding only the older
// "config.json" predates the marker and is taken. `kRestoreIntentFile` is written before the
// current data files are moved into a "pre-restore-<stamp>" folder in the data folder, where
// they stay; on any failure they are moved back, `config` is untouched, no history copy is
// left and the error returned. After a success the "pre-restore-" folders beyond the keep count
// go, this one counted first. Returns the files restored, the configuration counted as one.
// The caller then runs `reload_data_stores()` before anything saves again.
[[nodiscard]] std::expected<std::size_t, std::string> restore_backup(AppConfig& config,
                                                                     const std::filesystem::path& folder);

enum class RestoreRecovery {
    None,        // no interrupted restore
    Finished,    // every file of the backup was in place: the configuration is saved, the set stays
    RolledBack,  // the previous data files are back
    Failed,      // the record could not be read, or some files could not be put back (logged)
};
// At start (`load_config` calls it): finishes or undoes a restore that `kRestoreIntentFile` in
// the data folder tells of, says which in the log and removes the record.
RestoreRecovery recover_interrupted_restore();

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

// Called after each step of a restore (tests end the process there to stand for a crash).
enum class RestoreStep { SetAside, CopiedIn, Saved };
void set_restore_step_hook_for_testing(std::function<void(RestoreStep)> hook);

// Removes `path` with everything in it; a link (junction, symbolic link) anywhere inside is
// removed itself and its target never entered, unlike MinGW's `std::filesystem::remove_all`.
// A missing `path` is success.
[[nodiscard]] std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// Windows build only: whether pruning and restore take an entry with these attributes and
// reparse tag for a link (removed itself, never entered).
[[nodiscard]] bool is_link_entry_for_testing(std::uint32_t attributes, std::uint32_t reparse_tag);

// Replaces the file copy used for data files (empty: the real one).
using BackupFileCopier =
    std::function<std::expected<void, std::string>(const std::filesystem::path&, const std::filesystem::path&)>;
void set_backup_file_copier_for_testing(BackupFileCopier copier);

}  // namespace kx::config
