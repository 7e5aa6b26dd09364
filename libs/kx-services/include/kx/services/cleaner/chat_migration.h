#pragma once

// Moving a chat data folder to another folder behind a directory junction: copy, verify, swap,
// reclaim. Nothing is lost: a journal in the data folder names the run's folders and phase
// before each phase's first change, so a run that is cut off is finished or undone by
// `recover_chat_migration` at the next start. Every text is Chinese in both UI languages.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/services/cleaner/chat_data.h"
#include "kx/services/cleaner/platform.h"
#include "kx/services/reports/clean_report.h"

namespace kx::cleaner {

struct ChatMigrationJob {
    ChatDataLocation location;
    std::filesystem::path target_parent;  // the destination is this joined with the folder's name
};

// Where a run stands; a test may end the process at each one.
enum class MigrationCheckpoint {
    BeforeCopy,
    AfterThirdFile,
    Verified,
    SwapWritten,
    Renamed,
    JunctionMade,
    MidReclaim,
};

// What a run works with; empty members take the program's own.
struct MigrationEnvironment {
    CleanerPlatform* platform = nullptr;
    std::function<ProcessNames()> running_processes;
    // Each progress text ("步骤 1/3：…"), in order.
    std::function<void(std::string)> progress;
    // empty: the report store.
    std::function<std::expected<std::filesystem::path, std::string>(const reports::CleanReport&)> save_report;
    // The folder of the journal (the data folder); empty: `core::resolve_data_dir`.
    std::filesystem::path journal_dir;
    // True: the run stops before its first change (KX_DRYRUN, the test-run flag).
    bool dry_run = false;
    std::function<void(MigrationCheckpoint)> checkpoint;
    std::function<std::chrono::system_clock::time_point()> now;
};

// A migration's success, or the text of why it stopped (the disk as it was, or as the text says).
using MigrationRun = std::expected<MigrationOutcome, std::string>;
[[nodiscard]] MigrationRun migrate_chat_data(const ChatMigrationJob& job, const MigrationEnvironment& environment);

// The environment the window's worker uses: the process's platform and report store, the data
// folder's journal and its dry run.
[[nodiscard]] MigrationEnvironment program_migration_environment(std::function<void(std::string)> progress);

// Copies the folder's files and folders (links skipped, nothing replaced, no depth limit) and
// counts them; the first error stops it, leaving what was copied for the caller to remove.
// `on_file` hears each copied file's count.
[[nodiscard]] std::expected<void, std::string> copy_dir_with_progress(
    CleanerPlatform& platform,
    const std::filesystem::path& source,
    const std::filesystem::path& destination,
    std::uint64_t& files_copied,
    std::uint64_t& bytes_copied,
    std::uint64_t total_files,
    std::uint64_t total_bytes,
    const std::function<void(std::string)>& progress,
    const std::function<void(std::uint64_t)>& on_file);

// Free bytes of the path's drive ("X:" paths only); 0 when they cannot be told.
[[nodiscard]] std::uint64_t drive_free_bytes(CleanerPlatform& platform, const std::filesystem::path& path);
// Source size + a tenth + 50 MiB, saturating.
[[nodiscard]] std::uint64_t migration_space_needed(std::uint64_t total_bytes);

// Deletes the folder's tree through the remover: files, then the emptied folders, at any depth,
// never entering a link (a link is removed as a link). True when nothing is left.
// `after_first_file` runs once, after the first file removed.
bool remove_folder_tree(CleanerPlatform& platform,
                        const std::filesystem::path& folder,
                        const std::function<void()>& after_first_file = {});

inline constexpr std::string_view kJournalName = "chat_migration.json";
inline constexpr std::string_view kDryRunText = "试运行，未执行迁移";
inline constexpr std::string_view kJunctionFailedText = "创建目录联接 (mklink /J) 失败，已自动回滚，原数据完好无损。";

// What a recovery did: its log lines (each also written to the diagnostic log by the caller),
// a box to show, and a report it finished.
struct MigrationRecovery {
    std::vector<std::string> log;
    std::optional<std::pair<std::string, std::string>> box;  // title, text
    std::optional<reports::CleanReport> finished;
};
// Finishes or undoes the run the journal in `environment.journal_dir` names; nothing without one.
[[nodiscard]] MigrationRecovery recover_chat_migration(const MigrationEnvironment& environment);

}  // namespace kx::cleaner
