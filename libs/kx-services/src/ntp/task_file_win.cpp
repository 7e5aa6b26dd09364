#include "task_file.h"

#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"

#include <windows.h>

namespace kx::ntp::detail {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLinkedFolder = "数据文件夹是链接或挂载点，已拒绝写入：{}";

// The folder itself, not what a link there points to. Without FILE_SHARE_DELETE nobody can
// rename or replace it while the handle is open.
core::win::UniqueKernelHandle open_folder(const fs::path& folder) {
    return core::win::UniqueKernelHandle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                     nullptr));
}

std::expected<core::win::UniqueKernelHandle, std::string> open_checked_folder(const fs::path& folder) {
    core::win::UniqueKernelHandle handle = open_folder(folder);
    if (!handle) {
        return std::unexpected(core::win::last_error_text("CreateFileW " + core::path_to_utf8(folder)));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        return std::unexpected(core::win::last_error_text("GetFileInformationByHandle " + core::path_to_utf8(folder)));
    }
    // The name's own attributes too: a file system may report the link's target through the handle.
    const DWORD named = GetFileAttributesW(folder.c_str());
    const bool linked = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                        (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    if (linked || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected(core::fill_template(kLinkedFolder, {core::path_to_utf8(folder)}));
    }
    return handle;
}

}  // namespace

std::expected<void, std::string> check_task_folder(const fs::path& folder) {
    std::expected<core::win::UniqueKernelHandle, std::string> handle = open_checked_folder(folder);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return {};
}

std::expected<void, std::string> write_task_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
    // Held without delete sharing: the folder cannot be renamed or swapped for a link meanwhile.
    const std::expected<core::win::UniqueKernelHandle, std::string> held = open_checked_folder(folder);
    if (!held) {
        return std::unexpected(held.error());
    }
    const fs::path target = folder / core::path_from_utf8(name);
    // Whatever stands at a temporary name stays untouched (deleting a link can reach its target
    // under some file systems): a name that is taken is passed over for another.
    std::expected<void, std::string> written = std::unexpected(std::string("no temporary name"));
    fs::path temp;
    for (int attempt = 0; attempt < 4 && !written; ++attempt) {
        std::expected<std::string, std::string> candidate = unpredictable_temp_name(name);
        if (!candidate) {
            return std::unexpected(candidate.error());
        }
        temp = folder / core::path_from_utf8(*candidate);
        written = core::write_new_file(temp, bytes);
    }
    if (!written) {
        return written;
    }
    // A rename: a link at the target name is replaced itself, a folder or junction there fails.
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string error = core::win::last_error_text("MoveFileExW " + core::path_to_utf8(target));
        DeleteFileW(temp.c_str());
        return std::unexpected(error);
    }
    return {};
}

}  // namespace kx::ntp::detail
