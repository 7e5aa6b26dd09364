#include "backup_files.h"

#include "kx/core/paths.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"

#include <string_view>

#include <windows.h>

namespace kx::config::detail {
namespace fs = std::filesystem;

namespace {

bool is_dot_entry(std::wstring_view name) {
    return name == L"." || name == L"..";
}

bool is_name_surrogate(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

// The reparse tag read from the entry itself, for find data that leaves it out (Wine's does for
// a symbolic link); 0 when it cannot be read.
DWORD reparse_tag_of(const fs::path& path) {
    const core::win::UniqueKernelHandle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                          nullptr, OPEN_EXISTING,
                                                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                                          nullptr));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!entry || !GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        return 0;
    }
    return tag.ReparseTag;
}

// The find data carries the reparse tag of a reparse point, or the entry is asked for it. A
// reparse point whose tag cannot be learnt (Wine reports none for a symbolic link, in the find
// data or the entry) counts as a link: removed itself, never entered.
bool is_link_entry(const fs::path& path, const WIN32_FIND_DATAW& data) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return false;
    }
    const DWORD tag = data.dwReserved0 != 0 ? data.dwReserved0 : reparse_tag_of(path);
    return tag == 0 || is_name_surrogate(data.dwFileAttributes, tag);
}

std::expected<void, std::string> remove_entry(const fs::path& path, const WIN32_FIND_DATAW& data);

std::expected<void, std::string> remove_children(const fs::path& folder) {
    WIN32_FIND_DATAW data{};
    core::win::UniqueFindHandle find(FindFirstFileW((folder / L"*").c_str(), &data));
    if (!find) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return {};
        }
        return std::unexpected(core::win::win32_error_text("FindFirstFileW " + core::path_to_utf8(folder), error));
    }
    do {
        if (is_dot_entry(data.cFileName)) {
            continue;
        }
        if (std::expected<void, std::string> removed = remove_entry(folder / data.cFileName, data); !removed) {
            return removed;
        }
    } while (FindNextFileW(find.get(), &data));
    if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
        return std::unexpected(core::win::win32_error_text("FindNextFileW " + core::path_to_utf8(folder), error));
    }
    return {};
}

// std::filesystem::remove_all under MinGW does not see reparse points and walks into a
// junction's or symbolic link's target, deleting it. Here a link is removed itself; a cloud
// placeholder or de-duplicated folder is an ordinary folder and emptied first.
std::expected<void, std::string> remove_entry(const fs::path& path, const WIN32_FIND_DATAW& data) {
    const DWORD attributes = data.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = is_link_entry(path, data);
    if (folder && !link) {
        if (std::expected<void, std::string> emptied = remove_children(path); !emptied) {
            return emptied;
        }
    }
    if (folder) {
        // Wine removes a host symbolic link to a folder only as a file.
        if (!RemoveDirectoryW(path.c_str()) && !(link && DeleteFileW(path.c_str()))) {
            return std::unexpected(core::win::last_error_text("RemoveDirectoryW " + core::path_to_utf8(path)));
        }
        return {};
    }
    if (!DeleteFileW(path.c_str())) {
        return std::unexpected(core::win::last_error_text("DeleteFileW " + core::path_to_utf8(path)));
    }
    return {};
}

// The find data of `path` itself; false when it cannot be read (`GetLastError` tells why).
bool find_data_of(const fs::path& path, WIN32_FIND_DATAW& data) {
    core::win::UniqueFindHandle find(
        FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    return static_cast<bool>(find);
}

}  // namespace

bool is_link(const fs::path& path) {
    WIN32_FIND_DATAW data{};
    return find_data_of(path, data) && is_link_entry(path, data);
}

std::expected<void, std::string> remove_tree(const fs::path& path) {
    WIN32_FIND_DATAW data{};
    if (!find_data_of(path, data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        return std::unexpected(core::win::win32_error_text("FindFirstFileExW " + core::path_to_utf8(path), error));
    }
    return remove_entry(path, data);
}

}  // namespace kx::config::detail

namespace kx::config {

bool is_link_entry_for_testing(std::uint32_t attributes, std::uint32_t reparse_tag) {
    return detail::is_name_surrogate(attributes, reparse_tag);
}

}  // namespace kx::config
