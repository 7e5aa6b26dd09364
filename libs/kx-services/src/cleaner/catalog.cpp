/*
 * Builds the list of clean-up items together with the paths each one would clear; nothing is
 * deleted here. For each table entry, a rule chosen by id collects candidate paths, paths with dot
 * components are dropped, the rule's filter checks what is left, and the table's texts and flags
 * are copied in. One Builder lives through the whole pass and carries the base folders and the
 * account folders already found, so that later items reuse earlier lookups. The display methods go
 * back to the table by id when the interface is in English.
 */
#include "kx/services/cleaner/catalog.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <utility>

#include "catalog_table.h"
#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/search/search_state.h"
#include "kx/services/cleaner/folders.h"
#include "kx/services/cleaner/measure.h"

namespace kx::cleaner {

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// What the target rule of one item collected, and how the builder filters it.
enum class Filter { Dirs, Files, AsBuilt };
// Directories are the default, so a rule that sets only paths gets them checked as folders. A rule
// that yields files has to choose another filter, or its paths are dropped.
struct Candidates {
    Paths paths;
    Filter filter = Filter::Dirs;
};

// The context that the rules share during one catalog build. Rules take it by non-const reference
// because the account lists are filled in on first use.
class Builder {
public:
    Builder(CleanerPlatform& platform, const FolderFinder& find_folders)
        : platform_(platform), find_folders_(find_folders), bases_(resolve_base_folders(platform)) {}

    [[nodiscard]] CleanerPlatform& platform() const { return platform_; }
    [[nodiscard]] const BaseFolders& bases() const { return bases_; }

    // `base` joined with each relative path, in order.
    [[nodiscard]] static Paths under(const fs::path& base, std::initializer_list<std::string_view> relatives) {
        // The disk is not consulted, so the result may name folders that do not exist. Rules rely
        // on the later filter to remove those: with the Windows folder as base, "Minidump" and
        // "LiveKernelReports" give two paths whether or not either is present.
        Paths paths;
        for (const std::string_view relative : relatives) {
            paths.push_back(join_path(base, relative));
        }
        return paths;
    }

    // Appends each folder of `folders` joined with each relative path that is a directory.
    void add_existing(Paths& out, const Paths& folders, std::initializer_list<std::string_view> relatives) const {
        // Results are grouped by folder: two folders with three relative paths give at most six
        // entries, those of the first folder coming first. Paths already in the output are kept,
        // and duplicates are not looked for.
        for (const fs::path& folder : folders) {
            for (const std::string_view relative : relatives) {
                fs::path candidate = join_path(folder, relative);
                if (is_directory(platform_, candidate)) {
                    out.push_back(std::move(candidate));
                }
            }
        }
    }

    // The entries of `folder` that are folders (with `NoLinks`, also not reparse points
    // themselves), in listing order; nothing when it cannot be listed.
    [[nodiscard]] Paths subfolders(const fs::path& folder, Follow links) const {
        Paths found;
        const std::optional<std::vector<DirEntry>> entries = platform_.list_dir(folder, ListFetch::Normal);
        if (!entries) {
            return found;
        }
        for (const DirEntry& entry : *entries) {
            // A reparse point's own entry does not settle whether it leads to a folder, so that
            // takes a separate check, made only when the caller accepts links. Ordinary entries
            // are decided from the listing alone, without another disk query.
            const bool folder_entry = entry.meta.reparse_point()
                                          ? links == Follow::Links && is_directory(platform_, entry.path)
                                          : entry.meta.directory();
            if (folder_entry) {
                found.push_back(entry.path);
            }
        }
        return found;
    }

    // Folders of the search index by name; nothing without the index.
    [[nodiscard]] Paths indexed(std::initializer_list<std::string_view> names) const {
        Paths found;
        // Calling an empty std::function throws, so this test is what makes the index optional.
        if (!find_folders_) {
            return found;
        }
        // The finder takes a span of owned strings, so the names are copied into a vector that
        // lives through the call.
        const std::vector<std::string> wanted(names.begin(), names.end());
        for (const std::string& path : find_folders_(wanted)) {
            found.push_back(core::path_from_utf8(path));
        }
        return found;
    }

    // The account folders of WeChat and QQ, found once for both of each app's items.
    [[nodiscard]] const Paths& wechat_accounts() {
        // The optional separates "not looked up yet" from "looked up and none found". An empty
        // result is kept too, so a machine without these folders is searched once per build, not
        // once per item.
        if (!wechat_accounts_) {
            Paths roots = indexed({"WeChat Files", "xwechat_files"});
            // The Documents folder is tried as well as the index results, so accounts in the usual
            // place are found without an index. One root can come from both sources.
            append_paths(roots, under(bases_.documents, {"WeChat Files", "xwechat_files"}));
            wechat_accounts_ = accounts_in(roots);
        }
        return *wechat_accounts_;
    }
    [[nodiscard]] const Paths& qq_accounts() {
        if (!qq_accounts_) {
            Paths roots = indexed({"Tencent Files"});
            // As with the other app, the Documents folder backs up the index, which may be absent
            // or have no match.
            append_paths(roots, under(bases_.documents, {"Tencent Files"}));
            qq_accounts_ = accounts_in(roots);
        }
        return *qq_accounts_;
    }

private:
    [[nodiscard]] Paths accounts_in(const Paths& roots) const {
        Paths accounts;
        // Each plain subfolder of a root is taken as an account, without a test of its name. A
        // subfolder that is no account adds nothing unless one of an item's relative paths exists
        // in it. Linked folders are left out, so an account list does not lead outside its root.
        for (const fs::path& root : existing_dirs(platform_, roots)) {
            append_paths(accounts, subfolders(root, Follow::NoLinks));
        }
        return accounts;
    }

    CleanerPlatform& platform_;
    // Only a reference is kept, so the finder passed to the constructor must outlive the builder.
    // The same holds for the platform.
    const FolderFinder& find_folders_;
    // Resolved once in the constructor, so the rules of one build agree on where the folders are.
    BaseFolders bases_;
    // Set at most once, which keeps the references handed out by wechat_accounts valid for as long
    // as the builder lives.
    std::optional<Paths> wechat_accounts_;
    std::optional<Paths> qq_accounts_;
};

// FOUND.000 to FOUND.999 in any letter case.
bool is_chkdsk_folder(std::string_view name) {
    // Nine characters are the six of "FOUND." and three digits. "found.007" passes, "FOUND.12" has
    // only eight characters, and "FOUND.00A" fails at its last one.
    const std::string upper = core::ascii_upper(name);
    if (upper.size() != 9 || !upper.starts_with("FOUND.")) {
        return false;
    }
    for (size_t i = 6; i < 9; ++i) {
        if (upper[i] < '0' || upper[i] > '9') {
            return false;
        }
    }
    return true;
}

// Written in lower case because it is compared with a lowered folder name. The underscore ends the
// package name, so a package whose name merely begins the same way does not match.
constexpr std::string_view kStorePackagePrefix = "microsoft.windowsstore_";

// Looks only at the top level of each drive, where these folders are created. A drive that cannot
// be listed is skipped and the others are still searched.
Candidates chkdsk_fragments(Builder& b) {
    Candidates found;
    for (const reports::DriveSpaceSnapshot& drive : drive_space_snapshots(b.platform())) {
        const std::optional<std::vector<DirEntry>> entries =
            b.platform().list_dir(core::path_from_utf8(drive.drive), ListFetch::Normal);
        if (!entries) {
            continue;
        }
        for (const DirEntry& entry : *entries) {
            // A link with a matching name is passed over, because what it shows is stored
            // somewhere else.
            if (entry.meta.directory() && !entry.meta.reparse_point() && is_chkdsk_folder(entry.name)) {
                found.paths.push_back(entry.path);
            }
        }
    }
    return found;
}

// Package folder names differ between machines, so the Packages folder is listed instead of being
// spelled out. When it cannot be listed, the item simply has no candidates.
Candidates store_app_caches(Builder& b) {
    Candidates found;
    const std::optional<std::vector<DirEntry>> packages =
        b.platform().list_dir(join_path(b.bases().local_app_data, "Packages"), ListFetch::Normal);
    if (!packages) {
        return found;
    }
    for (const DirEntry& package : *packages) {
        if (!package.meta.directory() || package.meta.reparse_point()) {
            continue;
        }
        // Each package may have any or none of these three folders, so they are checked here and
        // only the present ones are added.
        b.add_existing(found.paths, {package.path}, {"TempState", "AC\\INetCache", "AC\\Temp"});
        const std::string lower = core::ascii_lower(package.name);
        // LocalCache is added for the store's own package alone. Other apps may keep data of their
        // own in that folder, so it is not collected for them.
        if (lower.size() >= kStorePackagePrefix.size() && lower.starts_with(kStorePackagePrefix)) {
            b.add_existing(found.paths, {package.path}, {"LocalCache"});
        }
    }
    return found;
}

Candidates hibernation_file(Builder& b) {
    // The default filter would drop this path because it is a file. AsBuilt skips the later
    // checks, which is why existence is tested here.
    Candidates found{.filter = Filter::AsBuilt};
    fs::path file = join_path(b.bases().system_drive, "hiberfil.sys");
    if (b.platform().metadata(file, Follow::Links)) {
        found.paths.push_back(std::move(file));
    }
    return found;
}

// Each root is a browser's user data folder, and chromium_cache_dirs works out the cache folders
// below it. Supporting another browser of this family means adding its root to the list, as long
// as it uses the same profile layout.
Candidates other_chromium_caches(Builder& b) {
    Candidates found;
    for (const fs::path& root :
         Builder::under(b.bases().local_app_data, {"360Chrome\\Chrome\\User Data", "360ChromeX\\Chrome\\User Data",
                                                   "Tencent\\QQBrowser\\User Data", "Quark\\User Data",
                                                   "CentBrowser\\User Data", "BraveSoftware\\Brave-Browser\\User Data",
                                                   "Vivaldi\\User Data", "Opera Software\\Opera Stable"})) {
        append_paths(found.paths, chromium_cache_dirs(b.platform(), root));
    }
    return found;
}

// Combines fixed program folders, left for the later filter to check, with folders below each
// account, checked at once. Each relative path is tried on each account, whichever root the
// account came from, so differing folder layouts need no separate branch.
Candidates wechat_cache(Builder& b) {
    Candidates found{.paths = Builder::under(
                         b.bases().roaming_app_data,
                         {"Tencent\\WeChat\\XPlugin\\Plugins\\RadiumWMPF", "Tencent\\WeChat\\All Users\\CefResources",
                          "Tencent\\WeChat\\log", "Tencent\\xwechat\\xplugin", "Tencent\\xwechat\\log"})};
    b.add_existing(found.paths, b.wechat_accounts(),
                   {"FileStorage\\Cache", "FileStorage\\Temp", "FileStorage\\Sns\\Cache", "cache", "temp"});
    return found;
}

// These folders hold what the user received and sent, not data the app can rebuild, so they form
// an item apart from the cache. The two lists share the FileStorage parent but no folder; adding
// that parent to either one would mix them.
Candidates wechat_media(Builder& b) {
    Candidates found;
    b.add_existing(found.paths, b.wechat_accounts(),
                   {"FileStorage\\File", "FileStorage\\Video", "FileStorage\\Image", "FileStorage\\MsgAttach",
                    "msg\\attach", "msg\\file", "msg\\video"});
    return found;
}

// The app's data is split between the roaming and the local folder, so fixed paths come from both
// before the account folders are added.
Candidates qq_cache(Builder& b) {
    Candidates found{.paths = Builder::under(b.bases().roaming_app_data,
                                             {"Tencent\\QQ\\Temp", "Tencent\\QQ\\Logs", "Tencent\\QQ\\QQApp"})};
    append_paths(found.paths, Builder::under(b.bases().local_app_data, {"Tencent\\QQNT\\Cache"}));
    b.add_existing(found.paths, b.qq_accounts(),
                   {"Image\\C2C\\Temp", "Audio", "nt_qq\\nt_data\\Pic\\Thumb", "nt_qq\\nt_data\\Temp"});
    return found;
}

// Media and cache lie side by side here: "Image\Group2" belongs to this item and "Image\C2C\Temp"
// to the cache. Paths must stay this specific, since "Image" alone would cover both.
Candidates qq_media(Builder& b) {
    Candidates found;
    b.add_existing(found.paths, b.qq_accounts(),
                   {"FileRecv", "Image\\Group2", "Video", "nt_qq\\nt_data\\File", "nt_qq\\nt_data\\Video"});
    return found;
}

// Single cache and log folders are named because the editors keep settings in the same parent
// folders. Shortening an entry to "Code" would take those in as well.
Candidates ide_caches(Builder& b) {
    Candidates found{.paths = Builder::under(b.bases().roaming_app_data,
                                             {"Code\\Cache", "Code\\CachedData", "Code\\CachedExtensionVSIXs",
                                              "Code\\Code Cache", "Code\\GPUCache", "Code\\logs", "Cursor\\Cache",
                                              "Cursor\\CachedData", "Cursor\\Code Cache", "Cursor\\logs"})};
    // Folder names here include product and version, so they are listed, not written out. A linked
    // folder is accepted if it leads to a directory.
    b.add_existing(found.paths, b.subfolders(join_path(b.bases().local_app_data, "JetBrains"), Follow::Links),
                   {"caches", "log", "tmp"});
    return found;
}

// Launcher data below the fixed bases is named directly, while an install folder can be on any
// drive and has to come from the search index.
Candidates game_launcher_caches(Builder& b) {
    Candidates found{.paths = Builder::under(b.bases().local_app_data,
                                             {"Steam\\htmlcache", "EpicGamesLauncher\\Saved\\webcache",
                                              "EpicGamesLauncher\\Saved\\webcache_4430",
                                              "EpicGamesLauncher\\Saved\\Logs", "Battle.net\\BrowserCache"})};
    append_paths(found.paths, Builder::under(b.bases().program_data, {"Battle.net\\Agent\\data\\cache"}));
    // Without the index this step adds nothing, and the item keeps only the fixed paths above.
    b.add_existing(found.paths, b.indexed({"steam"}), {"appcache\\httpcache", "logs"});
    return found;
}

// The candidates of one item, by id.
Candidates candidates_for(std::string_view id, Builder& b) {
    const BaseFolders& base = b.bases();
    // Leaves the filter at its default, so paths wrapped this way must be directories to survive.
    const auto dirs = [](Paths paths) { return Candidates{.paths = std::move(paths)}; };
    // Both variables are read because they can name different folders; an unset one is skipped.
    // The paths are not compared with each other, so one folder may be in the list more than once
    // at this stage.
    if (id == "win_user_temp") {
        Paths paths;
        for (const char* variable : {"TEMP", "TMP"}) {
            if (std::optional<fs::path> value = b.platform().env_path(variable)) {
                paths.push_back(std::move(*value));
            }
        }
        // Added whatever the variables say, so the profile's usual temporary folder is covered
        // even when they are unset or point elsewhere.
        paths.push_back(join_path(base.local_app_data, "Temp"));
        return dirs(std::move(paths));
    }
    if (id == "win_sys_temp") {
        return dirs(Builder::under(base.system_root, {"Temp"}));
    }
    if (id == "win_wer") {
        Paths paths = Builder::under(base.local_app_data, {"CrashDumps", "Microsoft\\Windows\\WER\\ReportArchive",
                                                           "Microsoft\\Windows\\WER\\ReportQueue"});
        append_paths(paths, Builder::under(base.program_data,
                                           {"Microsoft\\Windows\\WER\\ReportArchive",
                                            "Microsoft\\Windows\\WER\\ReportQueue", "Microsoft\\Windows\\WER\\Temp"}));
        append_paths(paths, Builder::under(base.system_root, {"Minidump", "LiveKernelReports"}));
        return dirs(std::move(paths));
    }
    if (id == "win_memory_dump") {
        // The dump is a single file, so it needs the file filter; as a directory candidate it
        // would be dropped.
        return {.paths = Builder::under(base.system_root, {"MEMORY.DMP"}), .filter = Filter::Files};
    }
    if (id == "win_chkdsk_frag") {
        return chkdsk_fragments(b);
    }
    if (id == "win_uwp_cache") {
        return store_app_caches(b);
    }
    if (id == "win_font_cache") {
        return dirs(Builder::under(base.system_root, {"ServiceProfiles\\LocalService\\AppData\\Local\\FontCache"}));
    }
    if (id == "win_obsolete_setup") {
        return dirs(Builder::under(base.system_drive, {"$WINDOWS.~BT", "$WINDOWS.~WS", "$WinREAgent"}));
    }
    if (id == "win_logs") {
        return dirs(Builder::under(
            base.system_root, {"Logs\\CBS", "Logs\\DISM", "Logs\\WindowsUpdate", "Logs\\MoSetup", "Panther", "Debug"}));
    }
    if (id == "win_thumb_cache") {
        return dirs(Builder::under(base.local_app_data, {"Microsoft\\Windows\\Explorer"}));
    }
    if (id == "win_dx_shader") {
        return dirs(Builder::under(base.local_app_data,
                                   {"D3DSCache", "NVIDIA\\DXCache", "NVIDIA\\GLCache", "NVIDIA Corporation\\NV_Cache",
                                    "AMD\\DxCache", "AMD\\GLCache", "Intel\\ShaderCache"}));
    }
    if (id == "win_delivery_opt") {
        return dirs(Builder::under(
            base.system_root,
            {"ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Cache",
             "SoftwareDistribution\\DeliveryOptimization\\Cache"}));
    }
    if (id == "win_defender_hist") {
        return dirs(Builder::under(base.program_data, {"Microsoft\\Windows Defender\\Scans\\History\\Results\\Quick",
                                                       "Microsoft\\Windows Defender\\Scans\\History\\Results\\Resource",
                                                       "Microsoft\\Windows Defender\\Scans\\History\\CacheManager"}));
    }
    if (id == "win_inet_diag") {
        Paths paths =
            Builder::under(base.local_app_data, {"Microsoft\\Windows\\INetCache", "Microsoft\\Windows\\WebCache"});
        append_paths(paths, Builder::under(base.program_data, {"Microsoft\\Diagnosis\\ETLLogs"}));
        return dirs(std::move(paths));
    }
    if (id == "win_recent") {
        return dirs(Builder::under(base.roaming_app_data, {"Microsoft\\Windows\\Recent",
                                                           "Microsoft\\Windows\\Recent\\AutomaticDestinations"}));
    }
    if (id == "win_wu_download") {
        return dirs(Builder::under(base.system_root, {"SoftwareDistribution\\Download"}));
    }
    if (id == "win_prefetch") {
        return dirs(Builder::under(base.system_root, {"Prefetch"}));
    }
    if (id == "win_recycle_bin") {
        // The item works without paths, so its empty target list is normal and does not mean that
        // nothing was found.
        return {.filter = Filter::AsBuilt};
    }
    if (id == "win_winsxs") {
        // This is the live component store of Windows, not a cache folder: deleting its files
        // directly damages updates and servicing.
        return dirs(Builder::under(base.system_root, {"WinSxS"}));
    }
    if (id == "win_patch_cache") {
        return dirs(Builder::under(base.system_root, {"Installer\\$PatchCache$\\Managed"}));
    }
    if (id == "win_old") {
        return dirs(Builder::under(base.system_drive, {"Windows.old"}));
    }
    if (id == "win_hiberfil") {
        return hibernation_file(b);
    }
    if (id == "win_downloads_pkg") {
        // The candidate is the user's whole Downloads folder, and this rule picks out no files in
        // it. The description shows the same resolved path.
        return dirs({base.downloads});
    }
    if (id == "browser_edge") {
        return dirs(chromium_cache_dirs(b.platform(), join_path(base.local_app_data, "Microsoft\\Edge\\User Data")));
    }
    if (id == "browser_chrome") {
        return dirs(chromium_cache_dirs(b.platform(), join_path(base.local_app_data, "Google\\Chrome\\User Data")));
    }
    if (id == "browser_firefox") {
        Candidates found;
        // Profile folders have generated names, so they are listed. Only these three cache folders
        // are taken from each, because bookmarks, passwords and other user data are kept in the
        // same profile.
        b.add_existing(found.paths,
                       b.subfolders(join_path(base.local_app_data, "Mozilla\\Firefox\\Profiles"), Follow::Links),
                       {"cache2", "startupCache", "jumpListCache"});
        return found;
    }
    if (id == "browser_others") {
        return other_chromium_caches(b);
    }
    if (id == "browser_history") {
        // The results are files, which the default filter would drop, so they go into the item
        // exactly as the helper returns them.
        return {
            .paths = chromium_history_files(b.platform(), join_path(base.local_app_data, "Microsoft\\Edge\\User Data"),
                                            join_path(base.local_app_data, "Google\\Chrome\\User Data")),
            .filter = Filter::AsBuilt};
    }
    if (id == "app_wechat_cache") {
        return wechat_cache(b);
    }
    if (id == "app_wechat_media") {
        return wechat_media(b);
    }
    if (id == "app_qq_cache") {
        return qq_cache(b);
    }
    if (id == "app_qq_media") {
        return qq_media(b);
    }
    if (id == "app_wps_office") {
        Paths paths = Builder::under(base.roaming_app_data, {"kingsoft\\office6\\backup"});
        append_paths(paths, Builder::under(base.local_app_data,
                                           {"Kingsoft\\WPS Office\\cache", "Microsoft\\Office\\16.0\\OfficeFileCache",
                                            "Microsoft\\Office\\16.0\\Wef"}));
        // The roaming folder is used a second time, separately, so that its path comes after the
        // local ones; candidates keep the order in which they are appended.
        append_paths(paths, Builder::under(base.roaming_app_data, {"Microsoft\\Office\\Recent"}));
        return dirs(std::move(paths));
    }
    if (id == "app_im_office") {
        Paths paths =
            Builder::under(base.roaming_app_data, {"DingTalk\\Cache", "DingTalk\\GPUCache", "DingTalk\\logs"});
        append_paths(paths,
                     Builder::under(base.local_app_data, {"LarkShell\\Cache", "LarkShell\\GPUCache", "Feishu\\Cache"}));
        append_paths(paths, Builder::under(base.roaming_app_data, {"Tencent\\WXWork\\Cache", "Tencent\\WXWork\\Log"}));
        return dirs(std::move(paths));
    }
    if (id == "app_intl_chat_cache") {
        Paths paths =
            Builder::under(base.roaming_app_data,
                           {"Telegram Desktop\\tdata\\user_data\\cache", "discord\\Cache", "discord\\Code Cache",
                            "discord\\GPUCache", "Slack\\Cache", "Slack\\Code Cache", "Microsoft\\Teams\\Cache",
                            "Microsoft\\Teams\\GPUCache", "Microsoft\\Teams\\Blob_storage"});
        // The two adjacent literals join into one relative path. A comma between them would turn
        // it into two wrong ones.
        append_paths(paths,
                     Builder::under(base.local_app_data,
                                    {"Packages\\MSTeams_8wekyb3d8bbwe\\LocalCache\\Microsoft\\MSTeams\\EBWebView\\"
                                     "WV2Profile_tfw\\Cache"}));
        return dirs(std::move(paths));
    }
    if (id == "app_intl_chat_media") {
        Paths paths = Builder::under(
            base.local_app_data, {"Packages\\5319275A.WhatsAppDesktop_cv1g1gvanyjgm\\LocalState\\shared\\transfers"});
        append_paths(paths, Builder::under(base.roaming_app_data, {"Telegram Desktop\\tdata\\user_data\\media_cache"}));
        return dirs(std::move(paths));
    }
    if (id == "app_media_cache") {
        Paths paths =
            Builder::under(base.local_app_data, {"Netease\\CloudMusic\\Cache", "Netease\\CloudMusic\\webdata\\cache"});
        append_paths(paths, Builder::under(base.roaming_app_data,
                                           {"Tencent\\QQMusic\\Cache", "bilibili\\Cache", "bilibili\\Code Cache"}));
        append_paths(paths, Builder::under(base.local_app_data, {"JianyingPro\\User Data\\Cache"}));
        return dirs(std::move(paths));
    }
    if (id == "dev_ide_cache") {
        return ide_caches(b);
    }
    if (id == "dev_pkg_cache") {
        // The npm cache has been kept under either application data folder, depending on the
        // setup, so both are tried and the filter keeps those that exist.
        Paths paths = Builder::under(base.local_app_data, {"npm-cache"});
        append_paths(paths, Builder::under(base.roaming_app_data, {"npm-cache"}));
        append_paths(paths, Builder::under(base.local_app_data, {"pip\\Cache", "Yarn\\Cache", "pnpm\\store"}));
        // These tools keep their caches directly in the user's profile, not under application
        // data. Clearing them costs a new download at the next build.
        append_paths(paths, Builder::under(base.user_profile,
                                           {".nuget\\packages", ".gradle\\caches", ".cargo\\registry\\cache"}));
        return dirs(std::move(paths));
    }
    if (id == "game_launcher_cache") {
        return game_launcher_caches(b);
    }
    if (id == "dev_adobe_cache") {
        return dirs(Builder::under(
            base.roaming_app_data,
            {"Adobe\\Common\\Media Cache", "Adobe\\Common\\Media Cache Files", "Adobe\\Common\\Peak Files"}));
    }
    // An id without a rule ends here with no paths, and its item still appears in the catalog with
    // empty targets. A new table entry that needs paths therefore also needs a branch above.
    return {.filter = Filter::AsBuilt};
}

// A "." or ".." component makes the path name another folder than it reads (TEMP set to the
// profile plus "\."): such a candidate is dropped, and the log names it.
void drop_dot_candidates(Paths& paths, std::string_view id) {
    // The predicate runs once for each path, so a dropped candidate gives one log line. The
    // remaining paths keep their order.
    std::erase_if(paths, [id](const fs::path& path) {
        if (!has_dot_component(path)) {
            return false;
        }
        core::diag_log("清理目标含 \".\" 或 \"..\"，已跳过：" + std::string(id) + " " + path_text(path));
        return true;
    });
}

// Only the Downloads description is treated as a template, and it is filled with the actual folder
// so that the user can see which one is meant. A placeholder in another entry's description would
// be shown as it is.
std::string description_of(const detail::CatalogEntry& entry, const BaseFolders& bases) {
    if (entry.id == "win_downloads_pkg") {
        return core::fill_template(entry.description, {path_text(bases.downloads)});
    }
    return std::string(entry.description);
}

}  // namespace

// Each table entry gives one item, in table order, even if no target was found. Callers must
// therefore accept items with empty targets.
std::vector<JunkItem> build_junk_catalog(CleanerPlatform& platform, const FolderFinder& find_folders) {
    Builder builder(platform, find_folders);
    std::vector<JunkItem> items;
    items.reserve(kCatalogSize);
    for (const detail::CatalogEntry& entry : detail::catalog_entries()) {
        Candidates candidates = candidates_for(entry.id, builder);
        // This has to come before the filters: "C:\Data\Temp\.." is an existing directory and
        // would pass the check, although it really names "C:\Data".
        drop_dot_candidates(candidates.paths, entry.id);
        JunkItem item;
        item.name = std::string(entry.name);
        item.description = description_of(entry, builder.bases());
        item.note = std::string(entry.note);
        // The first two cases look at the disk and keep only what exists as the right type.
        // AsBuilt takes the paths unchecked, so a rule using it answers for their existence.
        switch (candidates.filter) {
            case Filter::Dirs:
                item.targets = existing_dirs(platform, candidates.paths);
                break;
            case Filter::Files:
                item.targets = existing_files(platform, candidates.paths);
                break;
            case Filter::AsBuilt:
                item.targets = std::move(candidates.paths);
                break;
        }
        item.size_note = std::string(entry.size_note);
        item.kind = detail::target_kind_of(entry);
        item.id = entry.id;
        item.tools = entry.tools;
        item.needs_admin = entry.needs_admin;
        item.recommended = entry.recommended;
        // The tick starts out equal to the recommendation but is a field of its own, so changing
        // the selection does not alter what is recommended.
        item.checked = entry.recommended;
        item.risk = entry.risk;
        item.category = entry.category;
        items.push_back(std::move(item));
    }
    return items;
}

// Without the index an empty finder is passed, which Builder::indexed takes as no results;
// accounts outside Documents are then not found. The finder chosen here is a temporary that lives
// until the call returns, which covers the builder's reference to it.
std::vector<JunkItem> build_junk_catalog(bool use_search_index) {
    const FolderFinder index = [](std::span<const std::string> names) { return search::find_folders_by_name(names); };
    return build_junk_catalog(cleaner_platform(), use_search_index ? index : FolderFinder{});
}

// The language flag is read at each call, so switching the language needs no rebuild of the
// catalog. If the id is not in the table, the item's own name is used. In that case the view
// points into this item and must not outlive it or a change of its name.
std::string_view JunkItem::display_name() const {
    const detail::CatalogEntry* entry = language::EnglishUi.load() ? detail::find_catalog_entry(id) : nullptr;
    return entry != nullptr ? entry->english_name : std::string_view(name);
}

// Chooses as display_name does, with the same limit on the view: outside the English interface it
// refers to this item's own description string.
std::string_view JunkItem::display_description() const {
    const detail::CatalogEntry* entry = language::EnglishUi.load() ? detail::find_catalog_entry(id) : nullptr;
    return entry != nullptr ? entry->english_description : std::string_view(description);
}

}  // namespace kx::cleaner
