#include "kx/core/file_io.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"
#include "no_follow_name.h"

#include <windows.h>

namespace kx::core {
namespace fs = std::filesystem;
using win::UniqueKernelHandle;

namespace {

std::string linked_folder_text(const fs::path& folder) {
    return fill_template(kLinkedFolderError, {path_to_utf8(folder)});
}

// "\\?\C:\x" and "\\?\UNC\s\x" as "C:\x" and "\\s\x", without a trailing separator.
std::wstring plain_form(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        path = L"\\" + path.substr(7);
    } else if (path.starts_with(L"\\\\?\\")) {
        path = path.substr(4);
    }
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return path;
}

bool same_path(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::expected<std::wstring, std::string> final_path_of(HANDLE handle, const fs::path& named) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            return std::unexpected(win::last_error_text("GetFinalPathNameByHandleW " + path_to_utf8(named)));
        }
        if (n < buffer.size()) {
            return plain_form(std::wstring(buffer.data(), n));
        }
        buffer.resize(n + 1);
    }
    return std::unexpected("GetFinalPathNameByHandleW " + path_to_utf8(named) + " failed: no room");
}

// The full path of `folder` with 8.3 names expanded (links stay as they are named).
std::wstring full_long_path(const fs::path& folder) {
    std::vector<wchar_t> full(32768);
    const DWORD n = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) {
        return {};
    }
    std::vector<wchar_t> expanded(32768);
    const DWORD m = GetLongPathNameW(full.data(), expanded.data(), static_cast<DWORD>(expanded.size()));
    return plain_form(m == 0 || m >= expanded.size() ? std::wstring(full.data(), n) : std::wstring(expanded.data(), m));
}

struct CheckedFolder {
    UniqueKernelHandle handle;
    std::wstring final_path;
};

// The folder itself, not what a link there points to. Without FILE_SHARE_DELETE nobody can
// rename or replace it while the handle is open.
std::expected<CheckedFolder, std::string> open_checked_folder(const fs::path& folder) {
    UniqueKernelHandle handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        return std::unexpected(win::last_error_text("CreateFileW " + path_to_utf8(folder)));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        return std::unexpected(win::last_error_text("GetFileInformationByHandle " + path_to_utf8(folder)));
    }
    // The name's own attributes too: a file system may report the link's target through the handle.
    const DWORD named = GetFileAttributesW(folder.c_str());
    const bool linked = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                        (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    if (linked || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected(linked_folder_text(folder));
    }
    std::expected<std::wstring, std::string> final_path = final_path_of(handle.get(), folder);
    if (!final_path) {
        return std::unexpected(final_path.error());
    }
    // A link above the folder: the system resolves it to another path than the one named.
    if (!same_path(*final_path, full_long_path(folder))) {
        return std::unexpected(linked_folder_text(folder));
    }
    return CheckedFolder{.handle = std::move(handle), .final_path = std::move(*final_path)};
}

std::expected<void, std::string> write_all(HANDLE file, std::string_view bytes, const fs::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return std::unexpected(win::last_error_text("WriteFile " + path_to_utf8(path)));
        }
        done += written;
    }
    if (!FlushFileBuffers(file)) {
        return std::unexpected(win::last_error_text("FlushFileBuffers " + path_to_utf8(path)));
    }
    return {};
}

// Renames the open file to `target`, replacing what is there (a link itself, not its target).
std::expected<void, std::string> rename_handle(HANDLE file, const fs::path& target) {
    const std::wstring name = target.wstring();
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, name.data(), name_bytes);
    if (!SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
        return std::unexpected(
            win::last_error_text("SetFileInformationByHandle(FileRenameInfo) " + path_to_utf8(target)));
    }
    return {};
}

void delete_by_handle(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{.DeleteFile = TRUE};
    (void)SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
}

}  // namespace

std::expected<void, std::string> check_folder_not_linked(const fs::path& folder) {
    std::expected<CheckedFolder, std::string> checked = open_checked_folder(folder);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    return {};
}

std::expected<void, std::string> write_file_replacing_no_follow(const fs::path& folder,
                                                                std::string_view name,
                                                                std::string_view bytes) {
    // Held without delete sharing: the folder cannot be renamed or swapped for a link meanwhile.
    const std::expected<CheckedFolder, std::string> held = open_checked_folder(folder);
    if (!held) {
        return std::unexpected(held.error());
    }
    const fs::path target = folder / path_from_utf8(name);
    UniqueKernelHandle file;
    fs::path temp;
    std::string open_error = "no temporary name";
    for (int attempt = 0; attempt < detail::kTempNameAttempts && !file; ++attempt) {
        std::expected<std::string, std::string> candidate = detail::unpredictable_temp_name(name);
        if (!candidate) {
            return std::unexpected(candidate.error());
        }
        temp = folder / path_from_utf8(*candidate);
        // Whatever stands at the name stays untouched: CREATE_NEW fails on anything there.
        file.reset(CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            open_error = win::win32_error_text("CreateFileW " + path_to_utf8(temp), error);
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                break;
            }
        }
    }
    if (!file) {
        return std::unexpected(open_error);
    }
    std::expected<void, std::string> written = [&]() -> std::expected<void, std::string> {
        std::expected<std::wstring, std::string> made = final_path_of(file.get(), temp);
        if (!made) {
            return std::unexpected(made.error());
        }
        // A drive root ("C:\") keeps its separator.
        std::wstring expected_path = held->final_path;
        if (!expected_path.ends_with(L'\\')) {
            expected_path += L'\\';
        }
        expected_path += temp.filename().wstring();
        if (!same_path(*made, expected_path)) {
            return std::unexpected(linked_folder_text(folder));
        }
        if (std::expected<void, std::string> all = write_all(file.get(), bytes, temp); !all) {
            return all;
        }
        return rename_handle(file.get(), target);
    }();
    if (!written) {
        delete_by_handle(file.get());
    }
    return written;
}

}  // namespace kx::core
