#include "kx/services/cleaner/folders.h"

#include <array>
#include <unordered_set>

#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/services/cleaner/measure.h"
#include "text_of.h"

namespace kx::cleaner {

namespace {

namespace fs = std::filesystem;
using Char = fs::path::value_type;

bool is_separator(Char c) {
    return c == Char('\\') || c == Char('/');
}

fs::path env_or(CleanerPlatform& platform, std::string_view name, std::string_view fallback) {
    std::optional<fs::path> value = platform.env_path(name);
    return value ? std::move(*value) : core::path_from_utf8(fallback);
}

// A system folder: from the system when elevated, else from the environment.
fs::path system_folder(CleanerPlatform& platform,
                       bool elevated,
                       core::KnownFolder folder,
                       std::string_view variable,
                       std::string_view fallback) {
    if (!elevated) {
        return env_or(platform, variable, fallback);
    }
    std::optional<fs::path> known = platform.known_folder_path(folder);
    return known ? std::move(*known) : core::path_from_utf8(fallback);
}

fs::path known_or(CleanerPlatform& platform, core::KnownFolder folder, const fs::path& profile, std::string_view sub) {
    std::optional<fs::path> known = platform.known_folder_path(folder);
    return known ? std::move(*known) : join_path(profile, sub);
}

// A listed entry is a folder: its own metadata says so, or, for a link, what it points to.
bool entry_is_directory(CleanerPlatform& platform, const DirEntry& entry) {
    return entry.meta.reparse_point() ? is_directory(platform, entry.path) : entry.meta.directory();
}

bool is_history_profile(std::string_view name) {
    return core::iequals_ascii(name, "Default") || name.starts_with("Profile ");
}

bool is_cache_profile(std::string_view name) {
    return is_history_profile(name) || core::iequals_ascii(name, "Guest Profile");
}

constexpr std::array<std::string_view, 4> kRootCaches = {"ShaderCache", "GrShaderCache", "GraphiteDawnCache",
                                                         "Crashpad\\reports"};
constexpr std::array<std::string_view, 10> kProfileCaches = {"Cache\\Cache_Data",
                                                             "Cache",
                                                             "Code Cache",
                                                             "GPUCache",
                                                             "DawnCache",
                                                             "DawnGraphiteCache",
                                                             "DawnWebGPUCache",
                                                             "Service Worker\\CacheStorage",
                                                             "Service Worker\\ScriptCache",
                                                             "Media Cache"};
constexpr std::array<std::string_view, 3> kHistoryFiles = {"History", "History-journal", "Visited Links"};

}  // namespace

std::string path_text(const fs::path& path) {
    return detail::text_of(path.native());
}

std::string path_key(const fs::path& path) {
    return core::ascii_lower(path_text(path));
}

std::string last_component(const fs::path& path) {
    const std::string text = path_text(path);
    const size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool has_dot_component(const fs::path& path) {
    const fs::path::string_type& text = path.native();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !is_separator(text[end])) {
            ++end;
        }
        const size_t length = end - start;
        if ((length == 1 || length == 2) && text[start] == Char('.') && (length == 1 || text[start + 1] == Char('.'))) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

fs::path join_path(const fs::path& base, std::string_view relative) {
    fs::path::string_type out = base.native();
    Char separator = fs::path::preferred_separator;
    for (const Char c : out) {
        if (is_separator(c)) {
            separator = c;
            break;
        }
    }
    if (!out.empty() && !is_separator(out.back())) {
        out += separator;
    }
    fs::path::string_type tail = core::path_from_utf8(relative).native();
    for (Char& c : tail) {
        if (c == Char('\\')) {
            c = separator;
        }
    }
    out += tail;
    return fs::path(std::move(out));
}

BaseFolders resolve_base_folders(CleanerPlatform& platform) {
    BaseFolders bases;
    bases.local_app_data = env_or(platform, "LOCALAPPDATA", "C:\\Users\\Default\\AppData\\Local");
    bases.roaming_app_data = env_or(platform, "APPDATA", "C:\\Users\\Default\\AppData\\Roaming");
    bases.user_profile = env_or(platform, "USERPROFILE", "C:\\Users\\Default");
    const bool elevated = platform.elevated();
    bases.system_root = system_folder(platform, elevated, core::KnownFolder::Windows, "SystemRoot", "C:\\Windows");
    bases.program_data =
        system_folder(platform, elevated, core::KnownFolder::ProgramData, "ProgramData", "C:\\ProgramData");
    bases.documents = known_or(platform, core::KnownFolder::Documents, bases.user_profile, "Documents");
    bases.downloads = known_or(platform, core::KnownFolder::Downloads, bases.user_profile, "Downloads");
    bases.system_drive = platform.system_drive();
    return bases;
}

bool is_directory(CleanerPlatform& platform, const fs::path& path) {
    const std::optional<FileMeta> meta = platform.metadata(path, Follow::Links);
    return meta && meta->directory();
}

bool is_file(CleanerPlatform& platform, const fs::path& path) {
    const std::optional<FileMeta> meta = platform.metadata(path, Follow::Links);
    return meta && !meta->directory();
}

std::vector<fs::path> existing_dirs(CleanerPlatform& platform, std::span<const fs::path> paths) {
    std::vector<fs::path> kept;
    std::unordered_set<std::string> seen;
    for (const fs::path& path : paths) {
        if (is_directory(platform, path) && !is_reparse_point(platform, path) && seen.insert(path_key(path)).second) {
            kept.push_back(path);
        }
    }
    return kept;
}

std::vector<fs::path> existing_files(CleanerPlatform& platform, std::span<const fs::path> paths) {
    std::vector<fs::path> kept;
    std::unordered_set<std::string> seen;
    for (const fs::path& path : paths) {
        if (is_file(platform, path) && seen.insert(path_key(path)).second) {
            kept.push_back(path);
        }
    }
    return kept;
}

std::vector<fs::path> chromium_cache_dirs(CleanerPlatform& platform, const fs::path& root) {
    if (!is_directory(platform, root)) {
        return {};
    }
    std::vector<fs::path> found;
    for (const std::string_view name : kRootCaches) {
        fs::path candidate = join_path(root, name);
        if (is_directory(platform, candidate)) {
            found.push_back(std::move(candidate));
        }
    }
    if (const std::optional<std::vector<DirEntry>> entries = platform.list_dir(root, ListFetch::Normal)) {
        for (const DirEntry& entry : *entries) {
            if (!entry.meta.directory() || entry.meta.reparse_point() || !is_cache_profile(entry.name)) {
                continue;
            }
            for (const std::string_view name : kProfileCaches) {
                fs::path candidate = join_path(entry.path, name);
                if (is_directory(platform, candidate)) {
                    found.push_back(std::move(candidate));
                }
            }
        }
    }
    return existing_dirs(platform, found);
}

std::vector<fs::path> chromium_history_files(CleanerPlatform& platform,
                                             const fs::path& root_a,
                                             const fs::path& root_b) {
    std::vector<fs::path> found;
    for (const fs::path* root : {&root_a, &root_b}) {
        if (!is_directory(platform, *root)) {
            continue;
        }
        const std::optional<std::vector<DirEntry>> entries = platform.list_dir(*root, ListFetch::Normal);
        if (!entries) {
            continue;
        }
        for (const DirEntry& entry : *entries) {
            if (!is_history_profile(entry.name) || !entry_is_directory(platform, entry)) {
                continue;
            }
            for (const std::string_view name : kHistoryFiles) {
                fs::path candidate = join_path(entry.path, name);
                if (is_file(platform, candidate)) {
                    found.push_back(std::move(candidate));
                }
            }
        }
    }
    return existing_files(platform, found);
}

void append_paths(std::vector<fs::path>& list, std::vector<fs::path>&& more) {
    list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    more.clear();
}

}  // namespace kx::cleaner
