#include "links_win.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

}  // namespace kx::cleaner::detail
