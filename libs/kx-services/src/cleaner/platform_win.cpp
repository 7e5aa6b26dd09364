#include "kx/services/cleaner/platform.h"

#include <vector>

#include "kx/core/native/child_process.h"
#include "kx/core/native/elevation.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"
#include "kx/services/cleaner/folders.h"
#include "kx/services/space_scanner/space_tree.h"
#include "links_win.h"
#include "long_path_win.h"
#include "system_common.h"
#include "text_of.h"

#include <windows.h>

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

namespace kx::cleaner {

namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::uint64_t size_of(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The entry's own metadata. A file held open without sharing (the page file) refuses
// GetFileAttributesExW; its directory entry still tells.
std::optional<FileMeta> own_meta(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return FileMeta{.attributes = data.dwFileAttributes, .size = size_of(data.nFileSizeHigh, data.nFileSizeLow)};
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) {
        return std::nullopt;
    }
    WIN32_FIND_DATAW found{};
    const core::win::UniqueFindHandle find(
        FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!find) {
        return std::nullopt;
    }
    return FileMeta{.attributes = found.dwFileAttributes, .size = size_of(found.nFileSizeHigh, found.nFileSizeLow)};
}

// What a link points to, through a handle that follows it.
std::optional<FileMeta> followed_meta(const std::wstring& path) {
    const core::win::UniqueKernelHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) {
        return std::nullopt;
    }
    return FileMeta{.attributes = info.dwFileAttributes, .size = size_of(info.nFileSizeHigh, info.nFileSizeLow)};
}

// ---- system changes (Win32) ----

// FILE_INFO_BY_HANDLE_CLASS FileDispositionInfoEx and its flags (mingw-w64 lacks the names).
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
struct DispositionInfoEx {
    DWORD flags;
};

// The final path as the drive of the opened spelling and the handle's name on its volume, when
// that drive is the handle's volume. Wine reads final paths into a MAX_PATH buffer and refuses
// longer ones with ERROR_MORE_DATA whatever room it is given.
std::optional<std::wstring> final_path_by_volume_name(HANDLE handle, const std::wstring& opened) {
    std::wstring drive = opened.starts_with(L"\\\\?\\") ? opened.substr(4, 2) : opened.substr(0, 2);
    if (drive.size() != 2 || drive[1] != L':') {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD serial = 0;
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetVolumeInformationW((drive + L"\\").c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) ||
        serial != info.dwVolumeSerialNumber) {
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        return std::nullopt;
    }
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    const std::size_t length = name->FileNameLength / sizeof(wchar_t);
    if (length == 0 || length > 32768 || name->FileName[0] != L'\\') {
        return std::nullopt;
    }
    return L"\\\\?\\" + drive + std::wstring(name->FileName, length);
}

// The final path of a handle opened by `opened`. Asks again with the size the system names; a
// short buffer may also be refused with ERROR_MORE_DATA and no size (Wine), which gets the
// longest path's room and then the volume name.
std::optional<std::wstring> final_path_of(HANDLE handle, const std::wstring& opened) {
    constexpr DWORD kLongestPath = 32768;
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            if (GetLastError() != ERROR_MORE_DATA) {
                return std::nullopt;
            }
            if (buffer.size() >= kLongestPath) {
                return final_path_by_volume_name(handle, opened);
            }
            buffer.assign(kLongestPath, L'\0');
            continue;
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.assign(n + 1, L'\0');
    }
    return std::nullopt;
}

// "\\?\C:\x" as "C:\x" and "\\?\UNC\server\share" as "\\server\share"; other texts as they are.
std::wstring without_long_prefix(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        return L"\\\\" + path.substr(8);
    }
    if (path.starts_with(L"\\\\?\\")) {
        return path.substr(4);
    }
    return path;
}

// The final path of what `path` opens (links followed), without the "\\?\" prefix; none when
// it cannot be opened.
std::optional<std::wstring> opened_final_path(const fs::path& path) {
    const std::wstring wide = detail::long_path(path);
    const core::win::UniqueKernelHandle handle(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        return std::nullopt;
    }
    std::optional<std::wstring> final_path = final_path_of(handle.get(), wide);
    if (!final_path) {
        return std::nullopt;
    }
    return without_long_prefix(std::move(*final_path));
}

// The full path with "." and ".." resolved as Win32 does and short names expanded where they exist.
std::wstring spelled_long_path(const fs::path& path) {
    std::wstring key = detail::full_path(without_long_prefix(path.native()));
    const DWORD needed = GetLongPathNameW(key.c_str(), nullptr, 0);
    if (needed > 0) {
        std::wstring expanded(needed, L'\0');
        const DWORD written = GetLongPathNameW(key.c_str(), expanded.data(), needed);
        if (written > 0 && written < needed) {
            expanded.resize(written);
            key = std::move(expanded);
        }
    }
    return key;
}

// Lower case by the invariant locale (all scripts, not only A-Z); the text itself when that fails.
std::wstring folded(std::wstring text) {
    if (text.empty()) {
        return text;
    }
    std::wstring out(text.size(), L'\0');
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(), static_cast<int>(text.size()),
                                out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
    if (n != static_cast<int>(text.size())) {
        return text;
    }
    return out;
}

// `path` lies inside `root` (or is `root`, when allowed), both final paths of the same kind.
bool inside(const std::wstring& path, const std::wstring& root, bool root_itself) {
    if (path == root) {
        return root_itself;
    }
    if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0) {
        return false;
    }
    return root.back() == L'\\' || path[root.size()] == L'\\';
}

// Opens without following a link, for deleting; the handle and what it is, or none.
struct OpenedForDelete {
    core::win::UniqueKernelHandle handle;
    BY_HANDLE_FILE_INFORMATION info{};
    std::wstring final_path;
    DWORD error = 0;
};

OpenedForDelete open_for_delete(const fs::path& path, DWORD extra_access) {
    OpenedForDelete opened;
    const std::wstring wide = detail::long_path(path);
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    opened.handle.reset(CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES | extra_access, kShareAll, nullptr,
                                    OPEN_EXISTING, flags, nullptr));
    if (!opened.handle && GetLastError() == ERROR_ACCESS_DENIED && extra_access != 0) {
        opened.handle.reset(CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        flags, nullptr));
    }
    if (!opened.handle) {
        opened.error = GetLastError();
        return opened;
    }
    std::optional<std::wstring> final_path;
    if (!GetFileInformationByHandle(opened.handle.get(), &opened.info) ||
        !(final_path = final_path_of(opened.handle.get(), wide))) {
        opened.error = GetLastError();
        opened.handle.reset();
        return opened;
    }
    opened.final_path = std::move(*final_path);
    return opened;
}

bool unsupported_class(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
}

// Marks the open file or folder for deletion: POSIX semantics and read-only ignored where the
// system has FileDispositionInfoEx (Windows 10 1809 on), else the read-only flag cleared and the
// plain disposition set.
bool delete_by_handle(HANDLE handle, DWORD attributes, DWORD ex_flags) {
    DispositionInfoEx ex{ex_flags};
    if (SetFileInformationByHandle(handle, kFileDispositionInfoEx, &ex, sizeof ex)) {
        return true;
    }
    if (!unsupported_class(GetLastError())) {
        return false;
    }
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    FILE_BASIC_INFO basic{};
    if (read_only) {
        basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0) {
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
            return false;
        }
    }
    FILE_DISPOSITION_INFO plain{TRUE};
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) {
        return true;
    }
    if (read_only) {
        basic.FileAttributes = attributes;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    return false;
}

std::string describe(std::string_view what, const fs::path& path) {
    return std::string(what) + " " + detail::text_of(path.native());
}

std::optional<fs::path> known(const KNOWNFOLDERID& id) {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    std::optional<fs::path> path;
    if (SUCCEEDED(hr) && raw != nullptr && raw[0] != L'\0') {
        path = fs::path(raw);
    }
    CoTaskMemFree(raw);
    return path;
}

fs::path system_directory() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    return n == 0 || n > MAX_PATH ? fs::path(L"C:\\Windows\\System32") : fs::path(std::wstring(buffer, n));
}

DriveType drive_type_of(UINT type) {
    switch (type) {
        case DRIVE_NO_ROOT_DIR:
            return DriveType::NoRoot;
        case DRIVE_REMOVABLE:
            return DriveType::Removable;
        case DRIVE_FIXED:
            return DriveType::Fixed;
        case DRIVE_REMOTE:
            return DriveType::Remote;
        case DRIVE_CDROM:
            return DriveType::Optical;
        case DRIVE_RAMDISK:
            return DriveType::RamDisk;
        default:
            return DriveType::Unknown;
    }
}

class Win32Platform final : public CleanerPlatform {
public:
    explicit Win32Platform(SystemChanges changes) : changes_(changes) {}

    std::optional<std::vector<DirEntry>> list_dir(const fs::path& folder, ListFetch fetch) override {
        std::wstring pattern = detail::long_path(folder);
        if (!pattern.empty() && pattern.back() != L'\\') {
            pattern += L'\\';
        }
        pattern += L'*';
        const DWORD flags = fetch == ListFetch::Large ? FIND_FIRST_EX_LARGE_FETCH : 0;
        WIN32_FIND_DATAW found{};
        const core::win::UniqueFindHandle find(
            FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, flags));
        std::vector<DirEntry> entries;
        if (!find) {
            // A drive root without any entry has no "." either.
            if (GetLastError() == ERROR_FILE_NOT_FOUND) {
                return entries;
            }
            return std::nullopt;
        }
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            DirEntry entry;
            entry.path = folder / fs::path(name);
            entry.name = detail::text_of(name);
            entry.name_valid = detail::is_text(name);
            entry.meta = {.attributes = found.dwFileAttributes,
                          .size = size_of(found.nFileSizeHigh, found.nFileSizeLow)};
            entries.push_back(std::move(entry));
        } while (FindNextFileW(find.get(), &found));
        return entries;
    }

    bool stream_dir(std::string_view folder, ListingVisitor& visitor) override {
        const std::u16string pattern = space::search_pattern(folder);
        WIN32_FIND_DATAW found{};
        const core::win::UniqueFindHandle find(FindFirstFileExW(reinterpret_cast<const wchar_t*>(pattern.c_str()),
                                                                FindExInfoBasic, &found, FindExSearchNameMatch,
                                                                nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (!find) {
            // A drive root without any entry has no "." either.
            return GetLastError() == ERROR_FILE_NOT_FOUND;
        }
        std::string name;
        do {
            std::size_t length = 0;
            while (length < MAX_PATH && found.cFileName[length] != L'\0') {
                ++length;
            }
            const std::u16string_view wide(reinterpret_cast<const char16_t*>(found.cFileName), length);
            if (wide == u"." || wide == u"..") {
                continue;
            }
            space::utf16_name_to_utf8(wide, name);
            if (!visitor.entry(name, found.dwFileAttributes, size_of(found.nFileSizeHigh, found.nFileSizeLow))) {
                break;
            }
        } while (FindNextFileW(find.get(), &found));
        return true;
    }

    std::optional<FileMeta> metadata(const fs::path& path, Follow follow) override {
        const std::wstring wide = detail::long_path(path);
        std::optional<FileMeta> own = own_meta(wide);
        if (!own || follow == Follow::NoLinks || !own->reparse_point()) {
            return own;
        }
        return followed_meta(wide);
    }

    // The final path of the opened file or folder; a path that cannot be opened by its full,
    // long spelling.
    std::string identity_key(const fs::path& path) override {
        std::wstring key = opened_final_path(path).value_or(std::wstring());
        if (key.empty()) {
            key = spelled_long_path(path);
        }
        while (key.size() > 1 && (key.back() == L'\\' || key.back() == L'/')) {
            key.pop_back();
        }
        return core::ascii_lower(detail::text_of(folded(std::move(key))));
    }

    std::optional<fs::path> link_target(const fs::path& path) override { return detail::read_link_target(path); }

    std::uint32_t logical_drives() override { return GetLogicalDrives(); }

    DriveType drive_type(std::string_view root) override {
        return drive_type_of(GetDriveTypeW(core::win::to_wide(root).c_str()));
    }

    std::optional<DiskSpace> disk_space(std::string_view root) override {
        ULARGE_INTEGER available{};
        ULARGE_INTEGER total{};
        if (!GetDiskFreeSpaceExW(core::win::to_wide(root).c_str(), &available, &total, nullptr)) {
            return std::nullopt;
        }
        return DiskSpace{.free_to_caller = available.QuadPart, .total = total.QuadPart};
    }

    std::optional<RecycleBinQuery> query_recycle_bins() override {
        SHQUERYRBINFO info{};
        static_assert(sizeof info == 24);
        info.cbSize = sizeof info;
        if (FAILED(SHQueryRecycleBinW(nullptr, &info))) {
            return std::nullopt;
        }
        return RecycleBinQuery{.bytes = info.i64Size, .items = info.i64NumItems};
    }

    std::optional<fs::path> env_path(std::string_view name) override { return detail::process_env_path(name); }
    std::optional<fs::path> known_folder_path(core::KnownFolder folder) override {
        return detail::system_known_folder(folder);
    }

    bool elevated() override { return core::native::is_elevated(); }
    fs::path system_drive() override { return fs::path(L"C:\\"); }

    std::optional<RemovalScope> removal_scope(const fs::path& folder) override {
        // A "." or ".." component would make the scope another folder than the one named.
        if (has_dot_component(folder)) {
            return std::nullopt;
        }
        // Its own attributes first: Wine opens a link's target even with FILE_FLAG_OPEN_REPARSE_POINT.
        const std::optional<FileMeta> own = own_meta(detail::long_path(folder));
        if (!own || own->reparse_point()) {
            return std::nullopt;
        }
        const core::win::UniqueKernelHandle handle(
            CreateFileW(detail::long_path(folder).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!handle || !GetFileInformationByHandle(handle.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return std::nullopt;
        }
        std::optional<std::wstring> resolved = final_path_of(handle.get(), detail::long_path(folder));
        if (!resolved) {
            return std::nullopt;
        }
        return RemovalScope{.folder = folder, .resolved = fs::path(std::move(*resolved))};
    }

    Removal remove_file(const fs::path& file, const RemovalScope& scope) override {
        const OpenedForDelete opened = open_for_delete(file, FILE_WRITE_ATTRIBUTES);
        if (!opened.handle) {
            return opened.error == ERROR_FILE_NOT_FOUND || opened.error == ERROR_PATH_NOT_FOUND ? Removal::Gone
                                                                                                : Removal::Failed;
        }
        const DWORD attributes = opened.info.dwFileAttributes;
        // A link, a folder, or a file reached through a link out of the folder being cleaned.
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            !inside(opened.final_path, scope.resolved.native(), false)) {
            return Removal::Failed;
        }
        if (dry_run()) {
            detail::record_dry_run(describe("删除文件", file));
            return Removal::Removed;
        }
        return delete_by_handle(opened.handle.get(), attributes,
                                kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly)
                   ? Removal::Removed
                   : Removal::Failed;
    }

    bool remove_empty_folder(const fs::path& folder, const RemovalScope& scope) override {
        const OpenedForDelete opened = open_for_delete(folder, 0);
        if (!opened.handle) {
            return false;
        }
        const DWORD attributes = opened.info.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            !inside(opened.final_path, scope.resolved.native(), true)) {
            return false;
        }
        if (dry_run()) {
            detail::record_dry_run(describe("删除空文件夹", folder));
            return true;
        }
        return delete_by_handle(opened.handle.get(), attributes, kDispositionDelete | kDispositionPosixSemantics);
    }

    bool empty_recycle_bins() override {
        if (dry_run()) {
            detail::record_dry_run("清空回收站");
            return true;
        }
        return SUCCEEDED(
            SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND));
    }

    // By full path: a bare name would also find a planted copy, which would then run elevated.
    std::expected<std::uint32_t, std::string> run_system_tool(std::string_view program,
                                                              std::span<const std::string> args) override {
        const std::string full = detail::text_of((system_directory() / core::path_from_utf8(program)).native());
        if (dry_run()) {
            std::string line = "运行 " + full;
            for (const std::string& arg : args) {
                line += " " + arg;
            }
            detail::record_dry_run(std::move(line));
            return std::unexpected(std::string("试运行，未启动"));
        }
        const core::native::ToolResult run = core::native::run_tool(full, args, std::nullopt);
        if (!run) {
            return std::unexpected(run.error().text);
        }
        return run->exit_code;
    }

    std::expected<std::uint64_t, std::string> copy_file(const fs::path& from, const fs::path& to) override {
        return detail::copy_new_file(from, to);
    }
    std::expected<void, std::string> make_directories(const fs::path& folder) override {
        return detail::make_folders(folder);
    }
    std::expected<void, std::string> rename_no_replace(const fs::path& from, const fs::path& to) override {
        return detail::rename_new(from, to);
    }
    std::expected<void, std::string> make_junction(const fs::path& link, const fs::path& target) override {
        return detail::make_junction(link, target);
    }
    bool remove_link(const fs::path& path) override { return detail::remove_link(path); }

    std::vector<fs::path> protected_folders() override {
        static const std::vector<fs::path> folders = [] {
            std::vector<fs::path> found;
            for (const KNOWNFOLDERID* id :
                 {&FOLDERID_Windows, &FOLDERID_System, &FOLDERID_ProgramData, &FOLDERID_ProgramFiles,
                  &FOLDERID_ProgramFilesX86, &FOLDERID_UserProfiles, &FOLDERID_Profile}) {
                if (std::optional<fs::path> folder = known(*id)) {
                    found.push_back(std::move(*folder));
                }
            }
            found.push_back(system_directory());
            return found;
        }();
        return folders;
    }

private:
    [[nodiscard]] bool dry_run() const { return changes_ == SystemChanges::RecordInDryRun && detail::dry_run_active(); }

    SystemChanges changes_;
};

}  // namespace

std::unique_ptr<CleanerPlatform> make_system_platform(SystemChanges changes) {
    return std::make_unique<Win32Platform>(changes);
}

}  // namespace kx::cleaner
