#include "kx/services/cleaner/chat_migration.h"

#include <limits>
#include <utility>

#include "chat_journal.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"
#include "kx/services/cleaner/folders.h"
#include "kx/services/cleaner/measure.h"
#include "kx/services/reports/report_store.h"
#include "kx/services/reports/report_text.h"
#include "system_common.h"

namespace kx::cleaner {

namespace {

namespace fs = std::filesystem;
using detail::MigrationJournal;

constexpr std::uint64_t kSpaceMargin = 52'428'800;

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    return core::fill_template(pattern, values);
}

// The run's context: the environment with its defaults filled in.
struct Run {
    CleanerPlatform& platform;
    const MigrationEnvironment& env;
    fs::path journal_dir;

    void progress(std::string text) const {
        if (env.progress) {
            env.progress(std::move(text));
        }
    }
    void checkpoint(MigrationCheckpoint at) const {
        if (env.checkpoint) {
            env.checkpoint(at);
        }
    }
    [[nodiscard]] std::chrono::system_clock::time_point now() const {
        return env.now ? env.now() : std::chrono::system_clock::now();
    }
};

// The first link (or other reparse point) at any depth below `folder`; none when there is none.
std::optional<fs::path> first_link_inside(CleanerPlatform& platform, const fs::path& folder) {
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        const std::optional<std::vector<DirEntry>> entries = platform.list_dir(current, ListFetch::Normal);
        if (!entries) {
            continue;
        }
        for (const DirEntry& entry : *entries) {
            if (entry.meta.reparse_point()) {
                return entry.path;
            }
            if (entry.meta.directory()) {
                pending.push_back(entry.path);
            }
        }
    }
    return std::nullopt;
}

// The destination is the source, or lies inside it, by the texts or by the final paths.
bool destination_inside_source(CleanerPlatform& platform,
                               const fs::path& source,
                               const fs::path& target_parent,
                               const fs::path& destination) {
    std::string s = path_key(source);
    const std::string d = path_key(destination);
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) {
        s.pop_back();
    }
    if (d == path_key(source) || d == s || d.starts_with(s + "\\")) {
        return true;
    }
    const std::string source_key = platform.identity_key(source);
    const std::string parent_key = platform.identity_key(target_parent);
    const std::string source_parent_key = platform.identity_key(join_path(source, ".."));
    return parent_key == source_key || parent_key.starts_with(source_key + "\\") ||
           parent_key.starts_with(source_key + "/") || parent_key == source_parent_key;
}

std::string backup_name(const fs::path& source, std::chrono::system_clock::time_point at) {
    return fill("{}.mig_backup_{}", {last_component(source), core::format_local_time(at, "%Y%m%d_%H%M%S")});
}

fs::path parent_of(const fs::path& path) {
    const std::string text = path_text(path);
    const std::size_t cut = text.find_last_of("\\/");
    return cut == std::string::npos ? fs::path() : core::path_from_utf8(text.substr(0, cut == 2 ? 3 : cut));
}

void end_journal(const Run& run) {
    detail::remove_journal(run.journal_dir);
}

// Removes the copy and the journal; the run's failure text.
std::unexpected<std::string> roll_back(const Run& run, const fs::path& destination, std::string text) {
    (void)remove_folder_tree(run.platform, destination);
    end_journal(run);
    return std::unexpected(std::move(text));
}

// Steps 1 to 8: nothing changes on disk. The destination and the measured totals.
struct Checked {
    fs::path destination;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

std::expected<Checked, std::string> check_run(const Run& run, const ChatMigrationJob& job) {
    CleanerPlatform& platform = run.platform;
    const ChatDataLocation& row = job.location;
    const fs::path& source = row.data_dir;
    const ProcessNames running =
        run.env.running_processes ? run.env.running_processes() : running_process_names(platform);
    for (std::string_view name : row.process_names) {
        if (running.contains(std::string(name))) {
            return std::unexpected(
                fill("检测到 {} 正在运行！为确保聊天数据库与图片文件 100% 完整，请先彻底退出 {} 后再执行一键迁移。",
                     {row.app_name, row.app_name}));
        }
    }
    if (!is_directory(platform, source)) {
        return std::unexpected(fill("源目录不存在：{}", {path_text(source)}));
    }
    if (is_reparse_point(platform, source)) {
        return std::unexpected(std::string("该目录已完成目录联接迁移，无需重复迁移。"));
    }
    const std::string name = last_component(source);
    if (name.empty()) {
        return std::unexpected(std::string("无效的源目录名"));
    }
    Checked checked{.destination = join_path(job.target_parent, name)};
    if (destination_inside_source(platform, source, job.target_parent, checked.destination)) {
        return std::unexpected(std::string("目标目录不能与原目录相同或位于原目录内部，请选择其他磁盘分区。"));
    }
    if (platform.metadata(checked.destination, Follow::NoLinks)) {
        return std::unexpected(
            fill("目标路径已存在同名文件夹：{}，请先更换目录或清理目标位置。", {path_text(checked.destination)}));
    }
    // A link inside would be left behind, and the application would miss what it pointed to.
    if (const std::optional<fs::path> link = first_link_inside(platform, source)) {
        return std::unexpected(fill("源目录内含目录联接或符号链接，无法安全迁移：{}", {path_text(*link)}));
    }
    folder_size_walk(platform, source, std::nullopt, 0, checked.bytes, checked.files);
    const std::uint64_t free = drive_free_bytes(platform, job.target_parent);
    const std::uint64_t need = migration_space_needed(checked.bytes);
    if (free != 0 && free < need) {
        return std::unexpected(fill("目标分区剩余空间不足（当前可用 {}，安全迁移至少需要 {}）。",
                                    {reports::format_size(free), reports::format_size(need)}));
    }
    if (run.env.dry_run) {
        return std::unexpected(std::string(kDryRunText));
    }
    return checked;
}

bool junction_made(const Run& run, const fs::path& source, const fs::path& destination) {
    const std::expected<void, std::string> made = run.platform.make_junction(source, destination);
    return made && run.platform.metadata(source, Follow::Links) && is_reparse_point(run.platform, source);
}

}  // namespace

std::uint64_t migration_space_needed(std::uint64_t total_bytes) {
    return saturating_add(saturating_add(total_bytes, total_bytes / 10), kSpaceMargin);
}

std::uint64_t drive_free_bytes(CleanerPlatform& platform, const fs::path& path) {
    const std::string text = path_text(path);
    if (text.size() < 2 || text[1] != ':') {
        return 0;
    }
    const std::optional<DiskSpace> space = platform.disk_space(text.substr(0, 2) + "\\");
    return space ? space->free_to_caller : 0;
}

bool remove_folder_tree(CleanerPlatform& platform,
                        const fs::path& folder,
                        const std::function<void()>& after_first_file) {
    if (!platform.metadata(folder, Follow::NoLinks)) {
        return true;
    }
    if (is_reparse_point(platform, folder)) {
        return platform.remove_link(folder);
    }
    const std::optional<RemovalScope> scope = platform.removal_scope(folder);
    if (!scope) {
        return false;
    }
    // Folders in the order met; removed deepest first once their files are gone.
    std::vector<fs::path> folders{folder};
    bool first = true;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::optional<std::vector<DirEntry>> entries = platform.list_dir(folders[i], ListFetch::Normal);
        if (!entries) {
            continue;
        }
        for (const DirEntry& entry : *entries) {
            if (entry.meta.reparse_point()) {
                (void)platform.remove_link(entry.path);
            } else if (entry.meta.directory()) {
                folders.push_back(entry.path);
            } else if (platform.remove_file(entry.path, *scope) == Removal::Removed && first) {
                first = false;
                if (after_first_file) {
                    after_first_file();
                }
            }
        }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        (void)platform.remove_empty_folder(*it, *scope);
    }
    return !platform.metadata(folder, Follow::NoLinks);
}

std::expected<void, std::string> copy_dir_with_progress(CleanerPlatform& platform,
                                                        const fs::path& source,
                                                        const fs::path& destination,
                                                        std::uint64_t& files_copied,
                                                        std::uint64_t& bytes_copied,
                                                        std::uint64_t total_files,
                                                        std::uint64_t total_bytes,
                                                        const std::function<void(std::string)>& progress,
                                                        const std::function<void(std::uint64_t)>& on_file) {
    std::vector<std::pair<fs::path, fs::path>> pending{{source, destination}};
    while (!pending.empty()) {
        const auto [from, to] = std::move(pending.back());
        pending.pop_back();
        if (std::expected<void, std::string> made = platform.make_directories(to); !made) {
            return made;
        }
        const std::optional<std::vector<DirEntry>> entries = platform.list_dir(from, ListFetch::Normal);
        if (!entries) {
            return std::unexpected(fill("无法列出文件夹：{}", {path_text(from)}));
        }
        for (const DirEntry& entry : *entries) {
            const fs::path child = join_path(to, entry.name);
            if (entry.meta.reparse_point()) {
                continue;
            }
            if (entry.meta.directory()) {
                pending.emplace_back(entry.path, child);
                continue;
            }
            const std::expected<std::uint64_t, std::string> copied = platform.copy_file(entry.path, child);
            if (!copied) {
                return std::unexpected(copied.error());
            }
            files_copied = saturating_add(files_copied, 1);
            bytes_copied = saturating_add(bytes_copied, *copied);
            if (progress && (files_copied == total_files || files_copied % 25 == 0)) {
                progress(fill("步骤 1/3：正在复制 ({}/{}) · {} / {}",
                              {std::to_string(files_copied), std::to_string(total_files),
                               reports::format_size(bytes_copied), reports::format_size(total_bytes)}));
            }
            if (on_file) {
                on_file(files_copied);
            }
        }
    }
    return {};
}

MigrationRun migrate_chat_data(const ChatMigrationJob& job, const MigrationEnvironment& environment) {
    CleanerPlatform& platform = environment.platform != nullptr ? *environment.platform : cleaner_platform();
    const Run run{
        .platform = platform,
        .env = environment,
        .journal_dir = environment.journal_dir.empty() ? config::resolve_data_dir() : environment.journal_dir};
    const std::expected<Checked, std::string> checked = check_run(run, job);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    const ChatDataLocation& row = job.location;
    const fs::path& source = row.data_dir;
    const fs::path& destination = checked->destination;
    const auto clock_start = std::chrono::steady_clock::now();
    reports::CleanReport report;
    report.started_at = core::format_local_time(run.now(), "%Y-%m-%d %H:%M:%S");
    report.before_drives = drive_space_snapshots(platform);
    run.progress(fill("步骤 1/3：正在安全复制 {}（{}，{} 个文件）…",
                      {row.app_name, reports::format_size(checked->bytes), std::to_string(checked->files)}));
    MigrationJournal journal{.app_name = row.app_name,
                             .source = path_text(source),
                             .destination = path_text(destination),
                             .backup = "",
                             .total_bytes = checked->bytes,
                             .total_files = checked->files,
                             .phase = "copy",
                             .started_at = report.started_at};
    if (std::expected<void, std::string> written = detail::write_journal(run.journal_dir, journal); !written) {
        return std::unexpected(fill("无法写入迁移记录，未执行迁移：{}", {written.error()}));
    }
    run.checkpoint(MigrationCheckpoint::BeforeCopy);
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    const std::expected<void, std::string> copied =
        copy_dir_with_progress(platform, source, destination, files, bytes, checked->files, checked->bytes,
                               run.env.progress, [&run](std::uint64_t n) {
                                   if (n == 3) {
                                       run.checkpoint(MigrationCheckpoint::AfterThirdFile);
                                   }
                               });
    if (!copied) {
        return roll_back(run, destination, fill("复制文件时出错（原数据完好无损，已自动回滚）：{}", {copied.error()}));
    }
    if (files != checked->files || bytes != checked->bytes) {
        return roll_back(run, destination,
                         files != checked->files
                             ? fill("文件数校验不一致（期望 {}，实际 {}），已中止迁移且原数据完好无损。",
                                    {std::to_string(checked->files), std::to_string(files)})
                             : fill("数据量校验不一致（期望 {} 字节，实际 {} 字节），已中止迁移且原数据完好无损。",
                                    {std::to_string(checked->bytes), std::to_string(bytes)}));
    }
    run.checkpoint(MigrationCheckpoint::Verified);
    run.progress("步骤 2/3：正在校验文件锁定并创建无缝目录联接…");
    const fs::path backup = join_path(parent_of(source), backup_name(source, run.now()));
    journal.backup = path_text(backup);
    journal.phase = "swap";
    if (std::expected<void, std::string> written = detail::write_journal(run.journal_dir, journal); !written) {
        return roll_back(run, destination,
                         fill("无法写入迁移记录，已清理临时副本、原数据完好无损：{}", {written.error()}));
    }
    run.checkpoint(MigrationCheckpoint::SwapWritten);
    if (std::expected<void, std::string> moved = platform.rename_no_replace(source, backup); !moved) {
        return roll_back(
            run, destination,
            fill("原目录仍有文件被后台进程占用，无法切换（已清理临时副本、原数据完好无损）：{}", {moved.error()}));
    }
    run.checkpoint(MigrationCheckpoint::Renamed);
    if (!junction_made(run, source, destination)) {
        (void)platform.remove_link(source);
        if (!platform.rename_no_replace(backup, source)) {
            // The journal stays: the next start tries the way back again.
            return std::unexpected(
                fill("创建目录联接 (mklink /J) 失败，且原目录未能自动还原：原数据完好保存在 {}，"
                     "副本位于 {}，请勿删除。",
                     {path_text(backup), path_text(destination)}));
        }
        return roll_back(run, destination, std::string(kJunctionFailedText));
    }
    run.checkpoint(MigrationCheckpoint::JunctionMade);
    journal.phase = "reclaim";
    (void)detail::write_journal(run.journal_dir, journal);
    run.progress("步骤 3/3：联接校验通过，正在释放原分区旧备份空间…");
    const bool reclaimed =
        remove_folder_tree(platform, backup, [&run] { run.checkpoint(MigrationCheckpoint::MidReclaim); });
    report.id = core::format_local_time(run.now(), "%Y%m%d_%H%M%S_%3f");
    report.finished_at = core::format_local_time(run.now(), "%Y-%m-%d %H:%M:%S");
    report.after_drives = drive_space_snapshots(platform);
    detail::fill_migration_report(report, journal, bytes, files, reclaimed);
    const auto elapsed = std::chrono::steady_clock::now() - clock_start;
    report.duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    const auto saved = environment.save_report ? environment.save_report(report) : reports::save_clean_report(report);
    if (saved) {
        end_journal(run);
    }
    return MigrationOutcome{.app_name = row.app_name,
                            .source = source,
                            .dest = destination,
                            .report = std::move(report),
                            .migrated_bytes = bytes,
                            .migrated_files = files,
                            .backup_left = reclaimed ? std::nullopt : std::optional<fs::path>(backup)};
}

MigrationEnvironment program_migration_environment(std::function<void(std::string)> progress) {
    return MigrationEnvironment{.platform = nullptr,
                                .running_processes = {},
                                .progress = std::move(progress),
                                .save_report = {},
                                .journal_dir = {},
                                .dry_run = detail::dry_run_active(),
                                .checkpoint = {},
                                .now = {}};
}

}  // namespace kx::cleaner
