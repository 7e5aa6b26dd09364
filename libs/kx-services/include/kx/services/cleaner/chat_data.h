#pragma once

// The chat tab's data: the data folders of ten chat applications as found on this machine (fixed
// candidates under the user's folders, then the search index's finds), the running-process
// snapshot they are checked against, and the record of a finished migration.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kx/services/cleaner/catalog.h"
#include "kx/services/cleaner/folders.h"
#include "kx/services/cleaner/platform.h"
#include "kx/services/reports/clean_report.h"

namespace kx::cleaner {

struct ChatDataLocation {
    std::string app_name;
    std::string description;
    std::filesystem::path data_dir;  // after a migration: the junction itself
    std::vector<std::string_view> process_names;
    // Set when `data_dir` is a link whose target could be read: migrated already. A relative
    // link's target is kept as the link stores it.
    std::optional<std::filesystem::path> junction_target;
    std::uint64_t size_bytes = 0;
    std::uint64_t file_count = 0;
    bool running = false;
};

struct MigrationOutcome {
    std::string app_name;
    std::filesystem::path source;
    std::filesystem::path dest;
    reports::CleanReport report;
    std::uint64_t migrated_bytes = 0;
    std::uint64_t migrated_files = 0;
    // The old folder's remainder when it could not be deleted wholly.
    std::optional<std::filesystem::path> backup_left;
};

// One row of the application table; the texts are chosen by `EnglishUi` when the table is built.
struct ChatAppSpec {
    std::vector<std::filesystem::path> candidate_dirs;
    std::vector<std::string_view> process_names;
    std::string_view app_name;
    std::string_view description;
    std::vector<std::string> drive_search_names;
};

inline constexpr std::size_t kChatAppCount = 10;

// The ten applications in their fixed order, candidates joined to `bases`.
[[nodiscard]] std::vector<ChatAppSpec> chat_app_table(const BaseFolders& bases);

// Lower-cased executable names.
using ProcessNames = std::unordered_set<std::string>;

// The first CSV field of each line of a process listing ("/NH /FO CSV"), quotes and white space
// trimmed, ASCII lower-cased; invalid UTF-8 is replaced, blank lines give nothing.
[[nodiscard]] ProcessNames parse_process_list(std::string_view output);
// The processes running now, from the system folder's tasklist run hidden with the child helper's
// time-out; empty when it cannot be run. Its output is only parsed.
[[nodiscard]] ProcessNames running_process_names(CleanerPlatform& platform);
[[nodiscard]] ProcessNames running_process_names();
// Where the system's own tools live: the Windows folder's System32, else C:\Windows\System32.
[[nodiscard]] std::filesystem::path system_tool_path(CleanerPlatform& platform, std::string_view program);

// The located folders in table order, fixed candidates before the index's finds, each path once
// (ASCII case ignored), none inside a Program Files or Windows folder. A link's target is
// measured in place of the link (a relative one against the link's own folder); another kind of
// reparse point measures 0. `find_folders` empty: no finds.
[[nodiscard]] std::vector<ChatDataLocation> locate_chat_data(CleanerPlatform& platform,
                                                             const FolderFinder& find_folders,
                                                             const ProcessNames& running);

// The published search index's folders by name (`search::find_folders_by_name`).
[[nodiscard]] FolderFinder search_index_finder();

// The window's status while a locate runs (Chinese in both languages).
inline constexpr std::string_view kChatLocateStatus = "正在全盘定位微信、企业微信、QQ、飞书、钉钉数据目录并统计占用…";

}  // namespace kx::cleaner
