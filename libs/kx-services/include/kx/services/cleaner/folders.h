#pragma once

// The base folders the junk catalogue names its targets by, the two path filters that turn
// candidates into targets, and the Chromium profile walks.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/services/cleaner/platform.h"

namespace kx::cleaner {

// Resolved once per catalogue build; nothing is tested for existence here.
struct BaseFolders {
    std::filesystem::path local_app_data;    // LOCALAPPDATA, else C:\Users\Default\AppData\Local
    std::filesystem::path roaming_app_data;  // APPDATA, else C:\Users\Default\AppData\Roaming
    std::filesystem::path user_profile;      // USERPROFILE, else C:\Users\Default
    std::filesystem::path system_root;       // SystemRoot, else C:\Windows
    std::filesystem::path program_data;      // ProgramData, else C:\ProgramData
    std::filesystem::path documents;         // the Documents known folder, else UserProfile\Documents
    std::filesystem::path downloads;         // the Downloads known folder, else UserProfile\Downloads
    std::filesystem::path system_drive;      // CleanerPlatform::system_drive
};

// An elevated process takes SystemRoot and ProgramData from the system (the Windows and
// ProgramData known folders, else the fallback texts), never from its environment: the
// environment of an elevated clean comes from the user who started it.
[[nodiscard]] BaseFolders resolve_base_folders(CleanerPlatform& platform);

// The text of a path, lossy (what is not valid text becomes U+FFFD).
[[nodiscard]] std::string path_text(const std::filesystem::path& path);
// The dedup key of the catalogue: the path's text with only A-Z lower-cased.
[[nodiscard]] std::string path_key(const std::filesystem::path& path);
// The text after the last separator ('\' or '/').
[[nodiscard]] std::string last_component(const std::filesystem::path& path);
// Some component between separators ('\' or '/') is "." or "..": the path names another
// folder than its text reads.
[[nodiscard]] bool has_dot_component(const std::filesystem::path& path);

// `relative` (its parts separated by '\') appended to `base` after one separator, none added
// when `base` already ends in one. The separator is the first one `base` uses ('\' or '/'),
// else the system's.
[[nodiscard]] std::filesystem::path join_path(const std::filesystem::path& base, std::string_view relative);

// Existing folders (links followed) that are not reparse points themselves, each key once,
// first occurrence first, in input order.
[[nodiscard]] std::vector<std::filesystem::path> existing_dirs(CleanerPlatform& platform,
                                                               std::span<const std::filesystem::path> paths);
// Paths whose metadata (links followed) can be read and is not a folder, each key once.
[[nodiscard]] std::vector<std::filesystem::path> existing_files(CleanerPlatform& platform,
                                                                std::span<const std::filesystem::path> paths);

// The path tests of the cleaner: a directory or a file by its metadata with links followed;
// a path whose metadata cannot be read is neither.
[[nodiscard]] bool is_directory(CleanerPlatform& platform, const std::filesystem::path& path);
[[nodiscard]] bool is_file(CleanerPlatform& platform, const std::filesystem::path& path);

// Cache folders of a Chromium user-data root: the four root-level caches, then the ten
// profile caches of every profile folder (Default, "Profile ...", Guest Profile) in listing
// order; through `existing_dirs`.
[[nodiscard]] std::vector<std::filesystem::path> chromium_cache_dirs(CleanerPlatform& platform,
                                                                     const std::filesystem::path& root);
// History files of the Default and "Profile ..." folders of both roots (A first); through
// `existing_files`.
[[nodiscard]] std::vector<std::filesystem::path> chromium_history_files(CleanerPlatform& platform,
                                                                        const std::filesystem::path& root_a,
                                                                        const std::filesystem::path& root_b);

// Appends `more` to `list` by moving its elements.
void append_paths(std::vector<std::filesystem::path>& list, std::vector<std::filesystem::path>&& more);

}  // namespace kx::cleaner
