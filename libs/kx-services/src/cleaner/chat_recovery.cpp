// The chat migration's journal and the recovery of a run that was cut off.
#include "chat_journal.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "kx/core/config/data_dir.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"
#include "kx/services/cleaner/chat_migration.h"
#include "kx/services/cleaner/folders.h"
#include "kx/services/cleaner/measure.h"
#include "kx/services/reports/report_store.h"

namespace kx::cleaner {

namespace detail {

namespace fs = std::filesystem;
using json::field;
using json::required;

// The schema is built on the first call and shared by later ones. It serves both directions, since
// a journal is written by one run and read by a later one, so a key renamed here no longer matches
// a journal already lying on disk.
const json::RecordSchema<MigrationJournal>& MigrationJournal::json_schema() {
    static const json::RecordSchema<MigrationJournal> schema(
        "MigrationJournal", {
                                field("app_name", &MigrationJournal::app_name, required),
                                field("source", &MigrationJournal::source, required),
                                field("destination", &MigrationJournal::destination, required),
                                field("backup", &MigrationJournal::backup, required),
                                field("total_bytes", &MigrationJournal::total_bytes, required),
                                field("total_files", &MigrationJournal::total_files, required),
                                field("phase", &MigrationJournal::phase, required),
                                field("started_at", &MigrationJournal::started_at, required),
                            });
    return schema;
}

namespace {

// Writing, reading and removing build the path here, so they agree on one file per folder.
fs::path journal_path(const fs::path& folder) {
    return folder / core::path_from_utf8(kJournalName);
}

}  // namespace

// The write goes through the atomic helper because the journal is there to be read after a run
// that was cut off at any moment. The error text goes back to the caller.
std::expected<void, std::string> write_journal(const fs::path& folder, const MigrationJournal& journal) {
    std::string text;
    json::write_json(journal, text, json::JsonStyle::Pretty);
    return core::write_file_atomic_making_dirs(journal_path(folder), text);
}

// Three results are kept apart: a missing file gives an empty optional, a file that cannot be read
// or parsed gives the error text, and otherwise the journal comes back. The recovery stays silent
// on the first and logs the second.
std::expected<std::optional<MigrationJournal>, std::string> read_journal(const fs::path& folder) {
    const fs::path path = journal_path(folder);
    if (!core::path_exists(path)) {
        return std::optional<MigrationJournal>();
    }
    const std::expected<std::string, std::string> text = core::read_file(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    std::expected<MigrationJournal, std::string> journal = json::parse_json<MigrationJournal>(*text);
    if (!journal) {
        return std::unexpected(journal.error());
    }
    return std::optional<MigrationJournal>(std::move(*journal));
}

void remove_journal(const fs::path& folder) {
    core::remove_quietly(journal_path(folder));
}

// Fills the part of the report that comes from the journal and the moved amounts; the id, the
// times and the drive list are left to the caller. `reclaimed` changes nothing but the status text
// of the last item.
void fill_migration_report(reports::CleanReport& report,
                           const MigrationJournal& journal,
                           std::uint64_t bytes,
                           std::uint64_t files,
                           bool reclaimed) {
    report.report_kind = reports::ReportKind::ChatMigration;
    report.migration_detail = reports::MigrationReportDetail{.app_name = journal.app_name,
                                                             .source_path = journal.source,
                                                             .dest_path = journal.destination,
                                                             .migrated_bytes = bytes,
                                                             .migrated_files = files,
                                                             .junction_type = "系统目录联接 (mklink /J)",
                                                             .verified = true};
    // The totals are set directly and not summed over the items, because the copy item and the
    // reclaim item both carry `bytes`. With 1000 bytes moved the items add up to 2000 while the
    // total stays 1000.
    report.total_before_bytes = journal.total_bytes;
    report.total_freed_bytes = bytes;
    report.total_cleaned_files = files;
    report.total_skipped_files = 0;
    const auto item = [](std::string id, std::string name, std::uint64_t before, std::uint64_t b, std::uint64_t f,
                         std::string status) {
        return reports::ItemCleanOutcome{.id = std::move(id),
                                         .name = std::move(name),
                                         .category = CleanCategory::SocialOffice,
                                         .risk = CleanRisk::Safe,
                                         .before_bytes = before,
                                         .freed_bytes = b,
                                         .cleaned_files = f,
                                         .skipped_files = 0,
                                         .status = std::move(status)};
    };
    report.items = {
        item("mig_copy", core::fill_template("1. 全量复制与校验：{}", {journal.destination}), journal.total_bytes,
             bytes, files, "100% 一致"),
        item("mig_junction", core::fill_template("2. 创建无缝目录联接：{}", {journal.source}), 0, 0, 1,
             "mklink /J 已生效"),
        item("mig_reclaim", core::fill_template("3. 释放原分区旧备份：{}", {journal.app_name}), journal.total_bytes,
             bytes, files,
             reclaimed ? std::string("原分区空间已释放")
                       : core::fill_template("旧备份未能完全释放，残留于：{}", {journal.backup})),
    };
}

}  // namespace detail

namespace {

namespace fs = std::filesystem;
using detail::MigrationJournal;

// State of one recovery. The platform and the environment are held by reference, so it must not
// outlive the call that made it.
struct Recovering {
    CleanerPlatform& platform;
    const MigrationEnvironment& env;
    fs::path journal_dir;
    MigrationRecovery result;

    void log(std::string line) { result.log.push_back("迁移恢复：" + std::move(line)); }
};

// A folder that cannot be listed does not count as empty, so the swap recovery never takes it for
// a leftover it may remove.
bool empty_folder(CleanerPlatform& platform, const fs::path& folder) {
    const std::optional<std::vector<DirEntry>> entries = platform.list_dir(folder, ListFetch::Normal);
    return entries && entries->empty();
}

// The link at the source leads to a destination holding the journal's counts.
bool finished_link(CleanerPlatform& platform,
                   const MigrationJournal& j,
                   const fs::path& source,
                   const fs::path& destination) {
    // An ordinary folder at the source means the link was not made, and without a destination
    // there is nothing to count.
    if (!is_reparse_point(platform, source) || !is_directory(platform, destination)) {
        return false;
    }
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    folder_size_walk(platform, destination, std::nullopt, 0, bytes, files);
    std::uint64_t through_bytes = 0;
    std::uint64_t through_files = 0;
    // Walked through the link: the source shows the destination's files (a walk never starts
    // on a link, so the target's own listing stands for it).
    if (const std::optional<fs::path> target = platform.link_target(source)) {
        // A link that leads to a folder with other totals than the destination is rejected here.
        folder_size_walk(platform, *target, std::nullopt, 0, through_bytes, through_files);
        if (through_files != files || through_bytes != bytes) {
            return false;
        }
    }
    // Both totals must match exactly: 1000 bytes in 3 files in the journal against 1000 bytes in 2
    // files on disk is not a finished run.
    return bytes == j.total_bytes && files == j.total_files;
}

// Completes a run whose link already stands: the old backup goes first, then the report is saved,
// and the journal is removed last.
void finish(Recovering& r, const MigrationJournal& j, const fs::path& backup) {
    // An empty backup name means there is nothing to reclaim. It is tested first so that the
    // removal is never handed an empty path.
    const bool reclaimed = j.backup.empty() || remove_folder_tree(r.platform, backup);
    r.log(
        core::fill_template("{} 已联接至 {}，释放旧备份{}", {j.source, j.destination, reclaimed ? "完成" : "未完成"}));
    reports::CleanReport report;
    // One reading of the clock serves both the id and the finish time, so the two agree. The start
    // time comes from the journal and is that of the interrupted run.
    const auto now = r.env.now ? r.env.now() : std::chrono::system_clock::now();
    report.id = core::format_local_time(now, "%Y%m%d_%H%M%S_%3f");
    report.started_at = j.started_at;
    report.finished_at = core::format_local_time(now, "%Y-%m-%d %H:%M:%S");
    report.after_drives = drive_space_snapshots(r.platform);
    detail::fill_migration_report(report, j, j.total_bytes, j.total_files, reclaimed);
    const auto saved = r.env.save_report ? r.env.save_report(report) : reports::save_clean_report(report);
    // If saving fails the journal stays, so that a later recovery can come back to this run. The
    // caller gets the report either way.
    if (saved) {
        detail::remove_journal(r.journal_dir);
    }
    r.result.finished = std::move(report);
}

// Rolls back to the source. The data must be at the source path by now, because the destination is
// deleted here. The journal goes after the copy, so a cut during the deletion leaves a journal to
// start again from.
void undo_copy(Recovering& r, const MigrationJournal& j, const fs::path& destination) {
    (void)remove_folder_tree(r.platform, destination);
    r.log(core::fill_template("已删除未完成的副本 {}，原数据保留在 {}", {j.destination, j.source}));
    detail::remove_journal(r.journal_dir);
}

// Judges by what is on disk and not by the journal's phase, since the run may have stopped between
// any two steps of the swap.
void recover_swap(Recovering& r, const MigrationJournal& j) {
    CleanerPlatform& platform = r.platform;
    const fs::path source = core::path_from_utf8(j.source);
    const fs::path destination = core::path_from_utf8(j.destination);
    const fs::path backup = core::path_from_utf8(j.backup);
    // Links are not followed, so the question is whether an entry of that name exists, not where
    // it leads.
    const bool backup_there = !j.backup.empty() && platform.metadata(backup, Follow::NoLinks).has_value();
    // This test must come first. A finished link may still have its backup beside it, and the
    // steps below would take the link away and roll back a migration that had succeeded.
    if (finished_link(platform, j, source, destination)) {
        finish(r, j, backup);
        return;
    }
    if (!backup_there) {
        // The source was never moved (or the journal outlived its run): the copy goes.
        if (is_directory(platform, source) && !is_reparse_point(platform, source)) {
            undo_copy(r, j, destination);
        } else {
            // With neither a plain source folder nor a backup, the copy may be all that is left,
            // so it is not deleted and the journal stays.
            r.log(core::fill_template("未找到旧备份 {}，未做改动", {j.backup}));
        }
        return;
    }
    // A link or an empty folder at the source is what the swap left: it goes, the backup comes back.
    if (platform.metadata(source, Follow::NoLinks) &&
        (is_reparse_point(platform, source) || empty_folder(platform, source))) {
        (void)platform.remove_link(source);
    }
    // The source is looked at again because the result of the removal above is ignored. Whatever
    // still stands there, new data or a link that would not go, ends the recovery with backup and
    // copy untouched.
    if (platform.metadata(source, Follow::NoLinks)) {
        r.log(core::fill_template("{} 已有新数据，旧数据保留在 {}，未做改动", {j.source, j.backup}));
        r.result.box = {"聊天数据迁移未完成",
                        core::fill_template("上次迁移被中断：原位置 {} 已有新的数据，旧数据完好保存在 {}。\n\n"
                                            "为避免覆盖任何文件，未做任何移动，请手动核对后处理。",
                                            {j.source, j.backup})};
        return;
    }
    // The rename must not replace, as something may appear at the source after the test above. On
    // failure the copy and the journal stay for another attempt.
    if (std::expected<void, std::string> back = platform.rename_no_replace(backup, source); !back) {
        r.log(core::fill_template("无法将 {} 还原为 {}：{}", {j.backup, j.source, back.error()}));
        return;
    }
    r.log(core::fill_template("已将旧备份 {} 还原为 {}", {j.backup, j.source}));
    // The copy is deleted only once the old data is back in place.
    undo_copy(r, j, destination);
}

}  // namespace

MigrationRecovery recover_chat_migration(const MigrationEnvironment& environment) {
    // The start-up's recovery and a window's opening may meet.
    static std::mutex one_at_a_time;
    // Held until the function returns, so a second caller reads the journal after the first has
    // dealt with it and the two never work on the same folders at once.
    const std::lock_guard lock(one_at_a_time);
    CleanerPlatform& platform = environment.platform != nullptr ? *environment.platform : cleaner_platform();
    Recovering r{.platform = platform,
                 .env = environment,
                 .journal_dir = environment.journal_dir.empty() ? config::resolve_data_dir() : environment.journal_dir,
                 .result = {}};
    const std::expected<std::optional<MigrationJournal>, std::string> journal = detail::read_journal(r.journal_dir);
    // Without a readable journal the paths are unknown, so nothing on disk is touched.
    if (!journal) {
        r.log("迁移记录无法读取，未做改动：" + journal.error());
        return std::move(r.result);
    }
    if (!*journal) {
        return std::move(r.result);
    }
    const MigrationJournal& j = **journal;
    // During the copy the source has not been moved yet, so dropping the copy is enough. Any other
    // phase text goes to the swap recovery, which looks at the disk.
    if (j.phase == "copy") {
        undo_copy(r, j, core::path_from_utf8(j.destination));
    } else {
        recover_swap(r, j);
    }
    // The move is spelled out because a member of a local object is not moved by a plain return.
    return std::move(r.result);
}

}  // namespace kx::cleaner
