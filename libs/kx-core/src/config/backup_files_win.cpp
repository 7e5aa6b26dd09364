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

std::expected<void, std::string> remove_entry(const fs::path& path, DWORD attributes);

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
        if (std::expected<void, std::string> removed = remove_entry(folder / data.cFileName, data.dwFileAttributes);
            !removed) {
            return removed;
        }
    } while (FindNextFileW(find.get(), &data));
    if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
        return std::unexpected(core::win::win32_error_text("FindNextFileW " + core::path_to_utf8(folder), error));
    }
    return {};
}

// std::filesystem::remove_all under MinGW does not see reparse points and walks into a
// junction's or symbolic link's target, deleting it. Here a reparse point is removed itself.
std::expected<void, std::string> remove_entry(const fs::path& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        if (std::expected<void, std::string> emptied = remove_children(path); !emptied) {
            return emptied;
        }
    }
    if (folder) {
        if (!RemoveDirectoryW(path.c_str())) {
            return std::unexpected(core::win::last_error_text("RemoveDirectoryW " + core::path_to_utf8(path)));
        }
        return {};
    }
    if (!DeleteFileW(path.c_str())) {
        return std::unexpected(core::win::last_error_text("DeleteFileW " + core::path_to_utf8(path)));
    }
    return {};
}

}  // namespace

bool is_link(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::expected<void, std::string> remove_tree(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        return std::unexpected(core::win::win32_error_text("GetFileAttributesW " + core::path_to_utf8(path), error));
    }
    return remove_entry(path, attributes);
}

}  // namespace kx::config::detail
