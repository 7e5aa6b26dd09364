/*
 * Deletes what the checked junk items point at and reports for each item what was freed, removed
 * and left behind. The sequence takes the checked items in order, has each one carried out
 * according to its rule type, adds the outcomes to one report and measures the item again. Folder
 * rules first test a target as it is named, then ask the platform for a removal scope and refuse
 * one that touches a protected folder, and the deletions below run within that scope. Three
 * saturating counters travel through the recursion by reference. Drive snapshots from before and
 * after the sequence can raise the freed total at the end.
 */
#include "kx/services/cleaner/clean.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <type_traits>

#include "kx/core/text.h"
#include "kx/core/time_format.h"
#include "kx/services/cleaner/folders.h"
#include "kx/services/cleaner/measure.h"
#include "name_tests.h"

namespace kx::cleaner {

namespace {

namespace fs = std::filesystem;
using reports::ItemCleanOutcome;

// The folder names a drive's system folders go by; the platform adds where this one keeps them.
constexpr std::array<std::string_view, 6> kProtectedFolders = {
    "users", "windows", "programdata", "program files", "windows\\system32", "program files (x86)"};

constexpr std::string_view kNothingToClean = "无需清理";
constexpr std::string_view kCleanedCompletely = "已彻底清理";
constexpr std::string_view kDoneSomeInUse = "已完成（部分被占用已跳过）";
constexpr std::string_view kNeedsAdmin = "需要管理员权限";
constexpr std::string_view kCleaned = "已清理";
constexpr std::string_view kDoneFilesInUse = "已完成（占用文件已跳过）";
constexpr std::string_view kSomeHeldByBrowser = "部分被浏览器占用已跳过";
constexpr std::string_view kDoneSomeProtected = "已完成（部分受保护项跳过）";
constexpr std::string_view kNeedsAdminRestart = "需要管理员权限（请以管理员身份重启）";
constexpr std::string_view kNeedsAdminFromTray = "需要管理员权限（请在托盘以管理员身份重启）";
constexpr std::string_view kBinsEmptied = "已清空回收站";
constexpr std::string_view kBinsPartlyFailed = "回收站清空部分失败";
// Also compared with an item's status in `apply_drive_c_gain`, where this text and the hibernation
// one stand for success. A failure path must not use either of them.
constexpr std::string_view kDismSucceeded = "DISM 组件清理成功";
constexpr std::string_view kDismExitCode = "DISM 返回码 {}";
constexpr std::string_view kDismFailed = "调用 DISM 失败：{}";
constexpr std::string_view kHibernationOff = "已关闭休眠并移除 hiberfil.sys";
constexpr std::string_view kPowercfgExitCode = "powercfg 返回码 {}";
constexpr std::string_view kPowercfgFailed = "调用 powercfg 失败：{}";
constexpr std::string_view kCleanFinished = "清理完成";

// A key as the protection test reads it: trailing separators stripped.
std::string trimmed_key(std::string key) {
    // A drive root loses its separator too: "c:\" becomes "c:", which the length test in
    // `covers_key` then catches.
    while (!key.empty() && (key.back() == '\\' || key.back() == '/')) {
        key.pop_back();
    }
    return key;
}

// Strictly inside: equal keys give false, and the character after the shared part must be a
// separator. So "c:\windows\temp" is inside "c:\windows" while "c:\windows.old" is not.
bool key_inside(std::string_view key, std::string_view outer) {
    return !outer.empty() && key.size() > outer.size() && key.starts_with(outer) &&
           (key[outer.size()] == '\\' || key[outer.size()] == '/');
}

// Protection by what the system resolves: the platform's identity of a folder (its final path,
// short names expanded, case folded), so that "C:\Users\u\.", "\\?\C:\Windows" or "C:\PROGRA~1"
// count as the folders they name. The spelling is tested as well.
class Protection {
public:
    // The protected folders are resolved once here and compared by key afterwards. A folder for
    // which the platform has no key is left out of the list.
    explicit Protection(CleanerPlatform& platform) : platform_(platform) {
        for (const fs::path& folder : platform.protected_folders()) {
            std::string key = trimmed_key(platform.identity_key(folder));
            if (!key.empty()) {
                resolved_.push_back(std::move(key));
            }
        }
    }

    // Either test is enough to protect the path. If the platform has no key for it, the empty key
    // falls under the length test in `covers_key`, so a path that cannot be identified counts as
    // protected.
    [[nodiscard]] bool covers(const fs::path& path) const {
        return covers_key(trimmed_key(core::ascii_lower(path_text(path)))) ||
               covers_key(trimmed_key(platform_.identity_key(path)));
    }

    // The scope's folder is protected or holds a protected folder.
    [[nodiscard]] bool refuses(const RemovalScope& scope) const {
        const std::string key = trimmed_key(platform_.identity_key(scope.resolved));
        if (covers(scope.folder) || covers_key(key)) {
            return true;
        }
        // Here the question is turned round: a scope such as "d:\data" is refused when
        // "d:\data\profiles" is protected, because deleting in the outer folder would reach the
        // inner one.
        return std::any_of(resolved_.begin(), resolved_.end(),
                           [&key](const std::string& folder) { return key_inside(folder, key); });
    }

private:
    [[nodiscard]] bool covers_key(const std::string& key) const {
        // Covers empty keys and drive roots such as "c:". It also makes the indexing and the
        // `substr(3)` below valid, so it has to stay first.
        if (key.size() <= 3) {
            return true;
        }
        // The fixed names hold on any drive letter, since only the text after the separator is
        // compared: "d:\program files" leaves "program files" and matches. "c:\windows\temp"
        // leaves "windows\temp" and does not, so a folder below a protected one can still be
        // cleaned.
        if (key[1] == ':' && (key[2] == '\\' || key[2] == '/')) {
            std::string rest(std::string_view(key).substr(3));
            std::replace(rest.begin(), rest.end(), '/', '\\');
            for (const std::string_view name : kProtectedFolders) {
                if (rest == name) {
                    return true;
                }
            }
        }
        // Whole keys are compared, so here too a protected folder does not protect what lies below
        // it.
        return std::find(resolved_.begin(), resolved_.end(), key) != resolved_.end();
    }

    CleanerPlatform& platform_;
    std::vector<std::string> resolved_;
};

struct Counters {
    std::uint64_t freed = 0;
    std::uint64_t cleaned = 0;
    std::uint64_t skipped = 0;
};

// A file that was already gone counts neither way, since the clean did not free it. Removed with
// 500 bytes, failed with 200 and gone with 100 give freed 500, cleaned 1 and skipped 1.
void count_removal(Removal removal, std::uint64_t size, Counters& c) {
    switch (removal) {
        case Removal::Removed:
            c.freed = saturating_add(c.freed, size);
            c.cleaned = saturating_add(c.cleaned, 1);
            break;
        case Removal::Failed:
            c.skipped = saturating_add(c.skipped, 1);
            break;
        case Removal::Gone:
            break;
    }
}

// One clean's view of the machine: the platform and the protected folders, read once.
class Cleaner {
public:
    // One of these is made for each item, so the protected folders are read anew per item but not
    // per file.
    explicit Cleaner(CleanerPlatform& platform) : platform_(platform), protection_(platform) {}

    [[nodiscard]] CleanerPlatform& platform() const { return platform_; }
    [[nodiscard]] bool is_protected(const fs::path& path) const { return protection_.covers(path); }

    // A folder the clean may work in: a directory, not a reparse point, not protected, and
    // spelled without "." or "..".
    [[nodiscard]] bool eligible(const fs::path& folder) const {
        return !has_dot_component(folder) && is_directory(platform_, folder) && !is_reparse_point(platform_, folder) &&
               !is_protected(folder);
    }

    // The resolved folder a clean deletes in; none when it cannot be resolved, or resolves to a
    // protected folder or one that holds a protected folder.
    [[nodiscard]] std::optional<RemovalScope> scope_of(const fs::path& folder) const {
        // `eligible` judges the folder as it is named, while this judges where it really lies. A
        // target has to pass both before a folder rule deletes in it.
        std::optional<RemovalScope> scope = platform_.removal_scope(folder);
        if (!scope || protection_.refuses(*scope)) {
            return std::nullopt;
        }
        return scope;
    }

    // Goes depth first and adds to the caller's counters. `folder` itself is never removed here;
    // that is left to the caller, which for a subfolder is the level above.
    void delete_tree(const RemovalScope& scope,
                     const fs::path& folder,
                     const std::optional<std::vector<std::string>>& extensions,
                     unsigned depth,
                     Counters& c) const {
        // Tested again at every level, so a protected folder nested in a target is passed over
        // with all it holds. The depth limit bounds the recursion.
        if (depth > kMaxWalkDepth || is_reparse_point(platform_, folder) || is_protected(folder)) {
            return;
        }
        const std::optional<std::vector<DirEntry>> entries = platform_.list_dir(folder, ListFetch::Normal);
        if (!entries) {
            return;
        }
        for (const DirEntry& entry : *entries) {
            // Links are neither followed nor deleted, which keeps the walk from leaving the tree
            // through a junction.
            if (entry.meta.reparse_point()) {
                continue;
            }
            if (entry.meta.directory()) {
                delete_tree(scope, entry.path, extensions, depth + 1, c);
                // With an extension filter the folder tree stays, even where folders become empty.
                // Without one the folder is tried after its contents, and a folder that still
                // holds something simply stays.
                if (!extensions) {
                    (void)platform_.remove_empty_folder(entry.path, scope);
                }
                continue;
            }
            if (extensions && !detail::extension_matches_text(entry.name, entry.name_valid, *extensions)) {
                continue;
            }
            // The size is the one from the listing, taken before the file goes.
            count_removal(platform_.remove_file(entry.path, scope), entry.meta.size, c);
        }
    }

    // `delete_tree` from the top of one target.
    void clean_folder(const fs::path& target,
                      const std::optional<std::vector<std::string>>& extensions,
                      Counters& c,
                      bool remove_target) const {
        // Without a scope nothing is deleted and the counters stay as they were.
        const std::optional<RemovalScope> scope = scope_of(target);
        if (!scope) {
            return;
        }
        delete_tree(*scope, target, extensions, 0, c);
        // The target can go only after its contents, so this follows the walk. Whole-folder rules
        // ask for it; content rules keep their target.
        if (remove_target) {
            (void)platform_.remove_empty_folder(target, *scope);
        }
    }

private:
    CleanerPlatform& platform_;
    Protection protection_;
};

// The folder holding `path`: the text before its last separator, the root keeping its own.
fs::path parent_of(const fs::path& path) {
    // "C:\a\b.txt" stops after the second separator with `end` 5 and drops it, giving "C:\a".
    // "C:\b.txt" stops at 3 and keeps "C:\", because "C:" would mean the drive's current folder.
    // "/x" stops at 1 and keeps "/". A name without a separator gives an empty path.
    const fs::path::string_type& native = path.native();
    size_t end = native.size();
    while (end > 0 && native[end - 1] != fs::path::value_type('\\') && native[end - 1] != fs::path::value_type('/')) {
        --end;
    }
    if (end > 1 && !(end == 3 && native[1] == fs::path::value_type(':'))) {
        --end;
    }
    return fs::path(native.substr(0, end));
}

// For a link the listing describes the link itself, so the platform is asked about the path
// instead.
bool is_file_entry(CleanerPlatform& platform, const DirEntry& entry) {
    return entry.meta.reparse_point() ? is_file(platform, entry.path) : !entry.meta.directory();
}

std::string folder_contents_status(const Counters& c, bool elevated, bool needs_admin) {
    if (c.cleaned == 0 && c.skipped == 0) {
        return std::string(kNothingToClean);
    }
    if (c.skipped == 0) {
        return std::string(kCleanedCompletely);
    }
    // Something was skipped. Lack of rights is named only when the item needs them, the process is
    // not elevated and nothing at all was deleted: 0 cleaned and 4 skipped says so, while 1
    // cleaned and 4 skipped is put down to files in use.
    if (elevated || c.cleaned > 0 || !needs_admin) {
        return std::string(kDoneSomeInUse);
    }
    return std::string(kNeedsAdmin);
}

// The free bytes of drive C in a drive list; none when it has no C.
std::optional<std::uint64_t> drive_c_free(const std::vector<reports::DriveSpaceSnapshot>& drives) {
    for (const reports::DriveSpaceSnapshot& drive : drives) {
        // The drive text must be exactly "C:\" in either case; a bare "C:" is not matched.
        if (drive.drive.size() == 3 && core::iequals_ascii(drive.drive, "C:\\")) {
            return drive.free_bytes;
        }
    }
    return std::nullopt;
}

// Exit codes are shown as signed numbers, so 0xFFFFFFFF reads as -1.
std::string signed_code(std::uint32_t code) {
    return std::to_string(static_cast<std::int32_t>(code));
}

void fill_counts(ItemCleanOutcome& outcome, std::uint64_t before, const Counters& c) {
    outcome.before_bytes = before;
    outcome.freed_bytes = c.freed;
    outcome.cleaned_files = c.cleaned;
    outcome.skipped_files = c.skipped;
}

// The tool hands back just an exit code, so the gain is read from drive C's free space on both
// sides of the run. The failure paths set a status and leave the byte counts alone.
void clean_component_store(const Cleaner& cleaner, ItemCleanOutcome& outcome) {
    CleanerPlatform& platform = cleaner.platform();
    if (!platform.elevated()) {
        outcome.status = std::string(kNeedsAdminFromTray);
        return;
    }
    const std::uint64_t free_before = drive_c_free(drive_space_snapshots(platform)).value_or(0);
    const std::vector<std::string> args = {"/Online", "/Cleanup-Image", "/StartComponentCleanup"};
    const std::expected<std::uint32_t, std::string> run = platform.run_system_tool("dism.exe", args);
    const std::uint64_t free_after = drive_c_free(drive_space_snapshots(platform)).value_or(0);
    if (!run) {
        outcome.status = core::fill_template(kDismFailed, {run.error()});
        return;
    }
    if (*run != 0) {
        outcome.status = core::fill_template(kDismExitCode, {signed_code(*run)});
        return;
    }
    // Drive C's gain is the store's only when DISM succeeded; other growth is not its doing.
    const std::uint64_t gain = free_after > free_before ? free_after - free_before : 0;
    outcome.before_bytes = gain;
    outcome.freed_bytes = gain;
    outcome.status = std::string(kDismSucceeded);
}

void clean_hibernation_file(const Cleaner& cleaner, const JunkItem& item, ItemCleanOutcome& outcome) {
    CleanerPlatform& platform = cleaner.platform();
    outcome.before_bytes = item.scanned_bytes;
    // The outcome starts as one skipped file, and each early return below leaves it so. Success
    // turns the counts round at the end.
    outcome.skipped_files = 1;
    if (!platform.elevated()) {
        outcome.status = std::string(kNeedsAdminFromTray);
        return;
    }
    const std::vector<std::string> args = {"/h", "off"};
    const std::expected<std::uint32_t, std::string> run = platform.run_system_tool("powercfg.exe", args);
    if (!run) {
        outcome.status = core::fill_template(kPowercfgFailed, {run.error()});
        return;
    }
    // A zero exit code is not enough: the file must also have disappeared before its scanned size
    // is booked as freed.
    const bool left = platform.metadata(join_path(platform.system_drive(), "hiberfil.sys"), Follow::Links).has_value();
    if (*run != 0 || left) {
        outcome.status = core::fill_template(kPowercfgExitCode, {signed_code(*run)});
        return;
    }
    outcome.freed_bytes = item.scanned_bytes;
    outcome.cleaned_files = 1;
    outcome.skipped_files = 0;
    outcome.status = std::string(kHibernationOff);
}

void clean_recycle_bins(CleanerPlatform& platform, ItemCleanOutcome& outcome) {
    // The call that empties the bins returns only success or failure, so the amounts come from
    // totals taken before and after. With 10 items before and 3 after, 7 count as cleaned and 3 as
    // skipped.
    const auto [bytes_before, items_before] = recycle_bin_totals(platform);
    const bool emptied = platform.empty_recycle_bins();
    const auto [bytes_after, items_after] = recycle_bin_totals(platform);
    outcome.before_bytes = bytes_before;
    outcome.freed_bytes = bytes_before > bytes_after ? bytes_before - bytes_after : 0;
    outcome.cleaned_files = items_before > items_after ? items_before - items_after : 0;
    outcome.skipped_files = items_after;
    // Bins that held nothing beforehand count as emptied, whatever the call returned.
    outcome.status = std::string(items_before == 0 || emptied ? kBinsEmptied : kBinsPartlyFailed);
}

}  // namespace

// Reads and resolves the protected folders on each call. A walk that tests many paths should keep
// one `Cleaner` instead.
bool is_protected_path(CleanerPlatform& platform, const fs::path& path) {
    return Protection(platform).covers(path);
}

void delete_tree(CleanerPlatform& platform,
                 const fs::path& folder,
                 const std::optional<std::vector<std::string>>& extensions,
                 unsigned depth,
                 std::uint64_t& freed,
                 std::uint64_t& cleaned,
                 std::uint64_t& skipped) {
    const Cleaner cleaner(platform);
    const std::optional<RemovalScope> scope = cleaner.scope_of(folder);
    if (!scope) {
        return;
    }
    // The caller's values are copied in and written back after the walk, so the results add to
    // what was there before. When the scope is refused they stay unchanged.
    Counters c{.freed = freed, .cleaned = cleaned, .skipped = skipped};
    cleaner.delete_tree(*scope, folder, extensions, depth, c);
    freed = c.freed;
    cleaned = c.cleaned;
    skipped = c.skipped;
}

// Carries out one item by the type of its rule and returns the outcome. The item is not changed:
// its scanned figures serve as the amount before the clean, so they must still be those of the
// last measure.
ItemCleanOutcome execute_clean_rule(CleanerPlatform& platform, const JunkItem& item) {
    ItemCleanOutcome outcome{
        .id = std::string(item.id), .name = item.name, .category = item.category, .risk = item.risk};
    const Cleaner cleaner(platform);
    std::visit(
        [&](const auto& rule) {
            using Rule = std::decay_t<decltype(rule)>;
            // Fresh for each item and used by the four rules that delete files themselves. The
            // recycle bin, component store and hibernation rules fill the outcome on their own.
            Counters c;
            // A target equal to or inside another is passed over, as the measure does, so that
            // no file is counted twice.
            const auto distinct = [&](Overlap overlap) {
                // Rules that walk down whole trees also drop targets lying inside another one, as
                // the outer walk reaches them. Rules that take single files or one folder level
                // drop equal targets only, because a nested folder would otherwise never be
                // visited.
                const std::vector<bool> covered = covered_targets(platform, item.targets, overlap);
                std::vector<fs::path> targets;
                for (size_t i = 0; i < item.targets.size(); ++i) {
                    if (!covered[i]) {
                        targets.push_back(item.targets[i]);
                    }
                }
                return targets;
            };
            if constexpr (std::is_same_v<Rule, target_kind::FolderContents>) {
                for (const fs::path& target : distinct(Overlap::SameOrInside)) {
                    // A target that fails the test is passed over and adds nothing to the skipped
                    // count.
                    if (cleaner.eligible(target)) {
                        cleaner.clean_folder(target, rule.extensions, c, false);
                    }
                }
                fill_counts(outcome, item.scanned_bytes, c);
                outcome.status = folder_contents_status(c, platform.elevated(), item.needs_admin);
            } else if constexpr (std::is_same_v<Rule, target_kind::TopFiles>) {
                for (const fs::path& target : distinct(Overlap::Same)) {
                    if (!cleaner.eligible(target)) {
                        continue;
                    }
                    const std::optional<RemovalScope> scope = cleaner.scope_of(target);
                    const std::optional<std::vector<DirEntry>> entries = platform.list_dir(target, ListFetch::Normal);
                    if (!scope || !entries) {
                        continue;
                    }
                    for (const DirEntry& entry : *entries) {
                        // Only the files directly in the target are looked at; subfolders are not
                        // entered.
                        if (is_file_entry(platform, entry) &&
                            detail::top_files_match_text(entry.name, entry.name_valid, rule.name_prefixes,
                                                         rule.extensions)) {
                            count_removal(platform.remove_file(entry.path, *scope), entry.meta.size, c);
                        }
                    }
                }
                fill_counts(outcome, item.scanned_bytes, c);
                outcome.status = std::string(c.skipped > 0 ? kDoneFilesInUse : kCleaned);
            } else if constexpr (std::is_same_v<Rule, target_kind::Files>) {
                for (const fs::path& target : distinct(Overlap::Same)) {
                    // A target that is not there adds nothing, while a file that exists but gets
                    // no scope is counted as skipped below.
                    if (!is_file(platform, target)) {
                        continue;
                    }
                    // The size has to be read before the removal, since afterwards there is no
                    // file left to ask.
                    const std::optional<FileMeta> meta = platform.metadata(target, Follow::Links);
                    // The scope belongs to the folder that holds the file, not to the file.
                    const std::optional<RemovalScope> scope = platform.removal_scope(parent_of(target));
                    const Removal removal = scope ? platform.remove_file(target, *scope) : Removal::Failed;
                    count_removal(removal, meta ? meta->size : 0, c);
                }
                fill_counts(outcome, item.scanned_bytes, c);
                outcome.status = std::string(c.skipped > 0 ? kSomeHeldByBrowser : kCleaned);
            } else if constexpr (std::is_same_v<Rule, target_kind::WholeFolders>) {
                // Without the rights no deletion is tried, and all scanned files are booked as
                // skipped. The `return` leaves just the visitor, so the outcome is still handed
                // back at the end.
                if (!platform.elevated() && item.needs_admin) {
                    c.skipped = item.scanned_files;
                    fill_counts(outcome, item.scanned_bytes, c);
                    outcome.status = std::string(kNeedsAdminRestart);
                    return;
                }
                for (const fs::path& target : distinct(Overlap::SameOrInside)) {
                    if (cleaner.eligible(target)) {
                        // No filter and removal of the target: all files are candidates, and the
                        // folder itself goes if it ends up empty.
                        cleaner.clean_folder(target, std::nullopt, c, true);
                    }
                }
                fill_counts(outcome, item.scanned_bytes, c);
                outcome.status = std::string(c.skipped > 0 ? kDoneSomeProtected : kCleaned);
            } else if constexpr (std::is_same_v<Rule, target_kind::RecycleBin>) {
                clean_recycle_bins(platform, outcome);
            } else if constexpr (std::is_same_v<Rule, target_kind::ComponentStore>) {
                clean_component_store(cleaner, outcome);
            } else {
                // A new kind of rule fails to compile here until it gets a branch of its own, so
                // it cannot slip into the hibernation clean.
                static_assert(std::is_same_v<Rule, target_kind::HibernationFile>);
                clean_hibernation_file(cleaner, item, outcome);
            }
        },
        item.kind);
    return outcome;
}

// The gain replaces the counted total and is not added to it, and only when it is larger. With 300
// counted and C going from 1000 to 1500 free, the total becomes 500; with C at 1200 it stays 300.
// The items keep their own figures, so the total may exceed their sum.
void apply_drive_c_gain(reports::CleanReport& report) {
    // Drive C's gain stands for the freed total only when a clean that frees space outside the
    // counted files (the component store, the hibernation file) succeeded; other growth of C
    // while the clean ran is not the clean's.
    const std::optional<std::uint64_t> c_before = drive_c_free(report.before_drives);
    const std::optional<std::uint64_t> c_after = drive_c_free(report.after_drives);
    // Success is recognised by the item's id together with its exact status text, so changing
    // either one elsewhere switches this correction off.
    const bool gain_counts = std::any_of(report.items.begin(), report.items.end(), [](const ItemCleanOutcome& o) {
        return (o.id == "win_winsxs" && o.status == kDismSucceeded) ||
               (o.id == "win_hiberfil" && o.status == kHibernationOff);
    });
    // The comparison comes before the subtraction because the values are unsigned. If either
    // snapshot has no drive C, the counted total stands.
    if (c_before && c_after && *c_after > *c_before && *c_after - *c_before > report.total_freed_bytes && gain_counts) {
        report.total_freed_bytes = *c_after - *c_before;
    }
}

reports::CleanReport run_clean_sequence(CleanerPlatform& platform,
                                        std::vector<JunkItem>& items,
                                        const CleanProgress& on_progress) {
    // The duration uses the steady clock, which a change of the system time does not disturb; the
    // times shown in the report use the system clock.
    const auto start = std::chrono::steady_clock::now();
    reports::CleanReport report;
    report.report_kind = reports::ReportKind::Cleanup;
    report.started_at = core::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    report.before_drives = drive_space_snapshots(platform);
    // The checked items are gathered first so that the progress calls know the total from the
    // start.
    std::vector<size_t> checked;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].checked) {
            checked.push_back(i);
        }
    }
    const auto total = static_cast<unsigned>(checked.size());
    for (unsigned j = 0; j < total; ++j) {
        JunkItem& item = items[checked[j]];
        if (on_progress) {
            // Called before the item runs, with the number already done. Two items give (0, 2),
            // (1, 2) and a closing (2, 2). With nothing checked the closing call is (0, 0), so a
            // callback must not divide by the total unchecked.
            on_progress(j, total, item.name);
        }
        ItemCleanOutcome outcome = execute_clean_rule(platform, item);
        report.total_before_bytes = saturating_add(report.total_before_bytes, outcome.before_bytes);
        report.total_freed_bytes = saturating_add(report.total_freed_bytes, outcome.freed_bytes);
        report.total_cleaned_files = saturating_add(report.total_cleaned_files, outcome.cleaned_files);
        report.total_skipped_files = saturating_add(report.total_skipped_files, outcome.skipped_files);
        report.items.push_back(std::move(outcome));
        // Measured only after the outcome was taken, because the clean uses the old scanned
        // figures as its amount before. From here on the item shows what is left.
        item.measure(platform);
    }
    if (on_progress) {
        on_progress(total, total, std::string(kCleanFinished));
    }
    // The snapshot must be in the report before `apply_drive_c_gain` runs, as that compares the
    // two drive lists.
    report.after_drives = drive_space_snapshots(platform);
    report.finished_at = core::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    apply_drive_c_gain(report);
    report.id = core::format_local_time(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S_%3f");
    report.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return report;
}

reports::CleanReport run_clean_sequence(std::vector<JunkItem>& items, const CleanProgress& on_progress) {
    return run_clean_sequence(cleaner_platform(), items, on_progress);
}

}  // namespace kx::cleaner
