#include "links_win.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kx/core/paths.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"
#include "long_path_win.h"

#include <windows.h>

#include <winioctl.h>

namespace kx::cleaner::detail {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::uint32_t kTagMountPoint = 0xA0000003;
constexpr std::uint32_t kTagSymlink = 0xA000000C;
constexpr std::uint32_t kSymlinkFlagRelative = 0x1;
// Tag, data length and a reserved word precede the tag's own fields.
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kMaxReparseBytes = 16 * 1024;

std::uint16_t read_u16(const std::vector<unsigned char>& data, std::size_t at) {
    std::uint16_t value = 0;
    std::memcpy(&value, data.data() + at, sizeof value);
    return value;
}
std::uint32_t read_u32(const std::vector<unsigned char>& data, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, data.data() + at, sizeof value);
    return value;
}

// "\??\C:\x" as "C:\x" and "\??\UNC\server\share" as "\\server\share"; a relative text as stored.
std::wstring drive_form(std::wstring name) {
    if (name.starts_with(L"\\??\\UNC\\")) {
        return L"\\\\" + name.substr(8);
    }
    if (name.starts_with(L"\\??\\")) {
        return name.substr(4);
    }
    return name;
}

void append_u16(std::string& out, std::size_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void append_wide(std::string& out, const std::wstring& text) {
    for (const wchar_t c : text) {
        append_u16(out, static_cast<std::uint16_t>(c));
    }
    append_u16(out, 0);
}

std::string text(const std::filesystem::path& path) {
    return core::path_to_utf8(path);
}

// "C:\x" as "\??\C:\x" and "\\server\share" as "\??\UNC\server\share".
std::wstring nt_form(std::wstring full) {
    if (full.starts_with(L"\\\\?\\")) {
        return L"\\??\\" + full.substr(4);
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\??\\UNC\\" + full.substr(2);
    }
    return L"\\??\\" + full;
}

// The mount-point data naming the substitute and print names, each ended by a zero.
std::optional<std::string> mount_point_data(const std::wstring& substitute, const std::wstring& print) {
    const std::size_t sub_bytes = substitute.size() * 2;
    const std::size_t print_bytes = print.size() * 2;
    const std::size_t data_length = 8 + sub_bytes + 2 + print_bytes + 2;
    if (kHeaderBytes + data_length > kMaxReparseBytes) {
        return std::nullopt;
    }
    std::string data;
    append_u16(data, kTagMountPoint & 0xFFFF);
    append_u16(data, kTagMountPoint >> 16);
    append_u16(data, data_length);
    append_u16(data, 0);
    append_u16(data, 0);
    append_u16(data, sub_bytes);
    append_u16(data, sub_bytes + 2);
    append_u16(data, print_bytes);
    append_wide(data, substitute);
    append_wide(data, print);
    return data;
}

}  // namespace

std::optional<std::filesystem::path> read_link_target(const std::filesystem::path& path) {
    const std::wstring wide = long_path(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return std::nullopt;
    }
    const core::win::UniqueKernelHandle handle(
        CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        return std::nullopt;
    }
    std::vector<unsigned char> data(kMaxReparseBytes);
    DWORD got = 0;
    if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &got, nullptr) ||
        got < kHeaderBytes + 8) {
        return std::nullopt;
    }
    data.resize(got);
    const std::uint32_t tag = read_u32(data, 0);
    std::size_t buffer = kHeaderBytes + 8;
    bool relative = false;
    if (tag == kTagSymlink) {
        if (got < kHeaderBytes + 12) {
            return std::nullopt;
        }
        relative = (read_u32(data, kHeaderBytes + 8) & kSymlinkFlagRelative) != 0;
        buffer = kHeaderBytes + 12;
    } else if (tag != kTagMountPoint) {
        return std::nullopt;
    }
    const std::size_t offset = read_u16(data, kHeaderBytes);
    const std::size_t length = read_u16(data, kHeaderBytes + 2);
    if (length == 0 || length % 2 != 0 || buffer + offset + length > data.size()) {
        return std::nullopt;
    }
    std::wstring name(length / 2, L'\0');
    std::memcpy(name.data(), data.data() + buffer + offset, length);
    return std::filesystem::path(relative ? name : drive_form(std::move(name)));
}

std::expected<std::uint64_t, std::string> copy_new_file(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) {
    const std::wstring target = long_path(to);
    if (!CopyFileExW(long_path(from).c_str(), target.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
        return std::unexpected(core::win::last_error_text("CopyFileExW " + text(from)));
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) {
        return std::unexpected(core::win::last_error_text("GetFileAttributesExW " + text(to)));
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::expected<void, std::string> make_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(long_path(folder)), ec);
    if (ec) {
        return std::unexpected("CreateDirectoryW " + text(folder) + ": " + ec.message());
    }
    return {};
}

std::expected<void, std::string> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return std::unexpected(core::win::last_error_text("MoveFileExW " + text(from)));
    }
    return {};
}

std::expected<void, std::string> make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    const std::wstring print = full_path(target.native());
    std::optional<std::string> data = mount_point_data(nt_form(print), print);
    if (!data) {
        return std::unexpected("目标路径过长：" + text(target));
    }
    const std::wstring wide = long_path(link);
    if (!CreateDirectoryW(wide.c_str(), nullptr)) {
        return std::unexpected(core::win::last_error_text("CreateDirectoryW " + text(link)));
    }
    DWORD error = 0;
    {
        const core::win::UniqueKernelHandle handle(
            CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        DWORD returned = 0;
        if (!handle) {
            error = GetLastError();
        } else if (!DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, data->data(),
                                    static_cast<DWORD>(data->size()), nullptr, 0, &returned, nullptr)) {
            error = GetLastError();
        }
    }
    if (error != 0) {
        // Nothing stays at the link's place.
        (void)RemoveDirectoryW(wide.c_str());
        return std::unexpected(core::win::win32_error_text("FSCTL_SET_REPARSE_POINT " + text(link), error));
    }
    return {};
}

bool remove_link(const std::filesystem::path& path) {
    const std::wstring wide = long_path(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return DeleteFileW(wide.c_str()) != FALSE;
    }
    // A junction or a folder link goes without its target; a real folder only when empty.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && RemoveDirectoryW(wide.c_str()) != FALSE;
}

}  // namespace kx::cleaner::detail
