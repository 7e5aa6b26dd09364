#pragma once

// The full index build: chooses the roots (drives, user folders, extra folders), reads each one
// through the volume's file table or by a directory walk, saves the cache file and publishes the
// new index. The file system is reached through `IndexSystem`, so the whole build also runs on
// a fake one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/search.h"
#include "kx/search/filters.h"
#include "kx/search/index_builder.h"
#include "kx/search/volume_table.h"

namespace kx::search {

class SearchState;

inline constexpr std::string_view kLocalDiskKind = "本地磁盘";
inline constexpr std::string_view kRemovableDiskKind = "可移动/外接磁盘";

// The fields of the search settings the build reads.
struct IndexBuildSettings {
    bool index_drives = true;
    bool custom_drives = false;
    std::vector<std::string> selected_drives;
    bool include_removable = false;
    std::vector<std::string> extra_dirs;
    std::vector<std::string> exclude_dirs;
    std::uint64_t max_index_items = 5000000;
};
[[nodiscard]] IndexBuildSettings index_build_settings_of(const config::SearchCfg& settings);

// One drive offered for indexing.
struct IndexDrive {
    std::string root;    // "C:\"
    std::string letter;  // "C:"
    std::string label;   // "C: (本地磁盘)"
    bool removable = false;
};

// "C: (本地磁盘)" or "C: (可移动/外接磁盘)".
[[nodiscard]] std::string drive_label(std::string_view letter, bool removable);
// Bus types that make a fixed drive count as external: IEEE 1394, USB, SD, MMC.
[[nodiscard]] bool bus_type_is_removable(std::uint32_t bus_type);

// One entry of a folder listing, as the walk sees it.
struct FoundEntry {
    std::string name;  // UTF-8
    std::uint32_t attributes = 0;
    std::uint32_t reparse_tag = 0;  // meaningful with kAttrReparsePoint
    std::uint64_t write_time = 0;   // Windows file time
    std::uint64_t size = 0;
};
// Returns false to end the listing.
using FoundEntrySink = std::function<bool(const FoundEntry&)>;

// What the build needs of the machine. Paths use backslashes and carry no trailing one.
class IndexSystem {
public:
    virtual ~IndexSystem() = default;
    [[nodiscard]] virtual std::vector<IndexDrive> list_drives() = 0;
    [[nodiscard]] virtual bool has_seek_penalty(std::string_view letter) = 0;
    // Reads the file table of `drive` ("C:") into `table`; false when the volume cannot be opened.
    virtual bool read_volume_table(std::string_view drive, VolumeTable& table) = 0;
    // Lists one folder, "." and ".." included or not; a folder that cannot be listed lists nothing.
    virtual void list_folder(std::string_view path, const FoundEntrySink& sink) = 0;
    [[nodiscard]] virtual bool folder_exists(std::string_view path) = 0;
};

// The machine's own file system. Shared: a build thread keeps it alive.
[[nodiscard]] std::shared_ptr<IndexSystem> machine_index_system();

// The drives of this machine in letter order: fixed and removable ones, each classified.
[[nodiscard]] std::vector<IndexDrive> list_index_drives();
// The `letter` of each drive, in order.
[[nodiscard]] std::vector<std::string> drive_letters(std::span<const IndexDrive> drives);
// True when the drive ("C:" or "C:\") reports a seek penalty; answers are kept for the process.
[[nodiscard]] bool drive_has_seek_penalty(std::string_view drive);

// `expand_env_refs` over the process environment: each %NAME% of a set variable is replaced.
[[nodiscard]] std::string expand_env_vars(std::string_view text);

// Each entry expanded, trimmed and ASCII-lower-cased; empty results dropped.
[[nodiscard]] std::vector<std::string> prepare_exclude_dirs(std::span<const std::string> entries,
                                                            const EnvLookup& lookup = {});

// The FindFirstFileExW pattern for listing `path`.
[[nodiscard]] std::string walk_search_pattern(std::string_view path);

// True when the build leaves this folder out: an exclusion entry, a system folder whose name
// begins with '$', or one of the tool and system folder names.
[[nodiscard]] bool folder_is_skipped(std::span<const std::string> exclusions,
                                     std::string_view lower_path,
                                     std::string_view lower_name,
                                     bool system);

// The drives a build indexes, in the order it indexes them.
[[nodiscard]] std::vector<IndexDrive> choose_index_drives(const IndexBuildSettings& settings,
                                                          std::vector<IndexDrive> drives,
                                                          IndexSystem& system);

// Adds one root and everything below it.
void index_root(IndexBuilder& builder, std::string_view path, IndexSystem& system);

// One build, start to end.
struct IndexBuildJob {
    IndexBuildSettings settings;
    // Where search_index.bin is written (the program passes `resolve_data_dir`); empty writes no file.
    std::filesystem::path data_dir;
    std::shared_ptr<IndexSystem> system;  // the machine's when null
    EnvLookup env;                        // the process environment when empty
    // Runs at the very end of the build, whatever its outcome; the program's build starts the
    // content warm-up here. Empty: nothing.
    std::function<void(SearchState&)> after_build;
};

// The build thread's body: builds, saves the cache file (a failure is ignored), publishes the
// index with its count line and clears `scan_running`. A build that fails (even for want of
// memory) is logged, leaves the published index and puts the status line back as it was.
void build_full_index(IndexBuildJob job, SearchState& state) noexcept;

// Starts `build_full_index` on the thread "fast-search-scan" unless a build is running. Returns
// whether it started one; a thread that cannot be created clears the flag again.
bool start_index_scan(SearchState& state, IndexBuildJob job);
// Runs `body` on a new thread that is not joined; false when no thread could be created.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_index_scan(SearchState& state, IndexBuildJob job, const ThreadStarter& start_thread);
// The same on the process-wide state, its current search settings and the machine's file system;
// the build ends by starting the content warm-up.
bool start_index_scan(std::filesystem::path data_dir);

}  // namespace kx::search
