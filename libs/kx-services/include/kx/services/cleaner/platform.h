#pragma once

// The one seam through which the cleaner reaches the machine: folder listings, file metadata,
// drives, the recycle bin, the environment and the known folders. Everything above it is
// platform-neutral. Walks never use std::filesystem: MinGW's takes a junction for a folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/env.h"

namespace kx::cleaner {

// File attribute bits as Windows reports them; the host build maps its own kinds onto them
// (a symbolic link counts as a reparse point, as a junction does on Windows).
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

struct FileMeta {
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;  // logical length in bytes

    [[nodiscard]] bool directory() const { return (attributes & kAttributeDirectory) != 0; }
    [[nodiscard]] bool reparse_point() const { return (attributes & kAttributeReparsePoint) != 0; }
    bool operator==(const FileMeta&) const = default;
};

// One entry of a folder listing.
struct DirEntry {
    std::filesystem::path path;  // the listed folder joined with `name`
    std::string name;            // UTF-8; what is not valid text becomes U+FFFD
    bool name_valid = true;      // false when the name had to be converted that way
    FileMeta meta;               // the entry's own, links not followed
};

// How a listing asks the system: `Large` for walks over many entries (the space scanner).
enum class ListFetch { Normal, Large };
// Whether a metadata read follows a link to what it points to.
enum class Follow { Links, NoLinks };

// Receives a streamed listing one entry at a time. `name` is UTF-8 (what is not valid text
// becomes U+FFFD) and valid only during the call; `attributes` and `size` are the entry's own,
// links not followed. Returning false ends the listing.
class ListingVisitor {
public:
    virtual ~ListingVisitor() = default;
    virtual bool entry(std::string_view name, std::uint32_t attributes, std::uint64_t size) = 0;
};

enum class DriveType { Unknown, NoRoot, Removable, Fixed, Remote, Optical, RamDisk };

struct DiskSpace {
    std::uint64_t free_to_caller = 0;
    std::uint64_t total = 0;
};

// The recycle bins of all drives as the shell reports them (it may report negative values).
struct RecycleBinQuery {
    std::int64_t bytes = 0;
    std::int64_t items = 0;
};

// A folder the cleaner deletes in, resolved once: the remover deletes nothing whose final path
// lies outside it.
struct RemovalScope {
    std::filesystem::path folder;
    std::filesystem::path resolved;  // the platform's final path of `folder`
};

enum class Removal {
    Removed,
    Failed,  // it stays: in use, no right, a link, outside the scope
    Gone,    // there was nothing to delete any more
};

// How the machine's own platform makes its changes (deletes, the recycle bins, the system tools).
enum class SystemChanges {
    Apply,
    // Records the change instead while KX_DRYRUN is "1" or the test-run flag is set.
    RecordInDryRun,
};

class CleanerPlatform {
public:
    virtual ~CleanerPlatform() = default;

    // The folder's entries in the system's order, without "." and ".."; none when the folder
    // cannot be listed. Entries whose metadata cannot be read are left out.
    [[nodiscard]] virtual std::optional<std::vector<DirEntry>> list_dir(const std::filesystem::path& folder,
                                                                        ListFetch fetch) = 0;
    // Streams the entries of `folder` (UTF-8; a backslash separates parts on every platform) to
    // `visitor` in the system's order, without "." and "..", with no path per entry and one open
    // listing at a time, released before returning. False when the folder cannot be listed (a
    // listing that fails later keeps what was streamed and returns true). By default the entries
    // of `list_dir(…, Large)`.
    virtual bool stream_dir(std::string_view folder, ListingVisitor& visitor);
    // None when the metadata cannot be read (with `Links`: also a link whose target is gone).
    [[nodiscard]] virtual std::optional<FileMeta> metadata(const std::filesystem::path& path, Follow follow) = 0;
    // The text that names one folder whatever its spelling: the final path of what the path
    // opens (links followed), else the full path with "." and ".." resolved and short (8.3) names
    // expanded; case folded, no "\\?\" prefix, no trailing separator. Used to tell targets apart
    // and to test protection; the path itself stays as it is.
    [[nodiscard]] virtual std::string identity_key(const std::filesystem::path& path) = 0;
    // What the link at `path` points to, as the link stores it: a junction's or an absolute
    // symbolic link's target in drive form ("D:\x", "\\server\share\x"), a relative symbolic
    // link's relative text. None for anything else (another kind of reparse point, no link, an
    // unreadable one).
    [[nodiscard]] virtual std::optional<std::filesystem::path> link_target(const std::filesystem::path& path) = 0;

    // Bit i set: drive 'A' + i exists.
    [[nodiscard]] virtual std::uint32_t logical_drives() = 0;
    [[nodiscard]] virtual DriveType drive_type(std::string_view root) = 0;
    [[nodiscard]] virtual std::optional<DiskSpace> disk_space(std::string_view root) = 0;
    [[nodiscard]] virtual std::optional<RecycleBinQuery> query_recycle_bins() = 0;

    // The variable's value as a path; none when it is not set or empty.
    [[nodiscard]] virtual std::optional<std::filesystem::path> env_path(std::string_view name) = 0;
    // The shell's known folder; none when the request fails or gives an empty text.
    [[nodiscard]] virtual std::optional<std::filesystem::path> known_folder_path(core::KnownFolder folder) = 0;
    [[nodiscard]] virtual bool elevated() = 0;
    // The root the catalogue's absolute paths ("C:\hiberfil.sys" ...) are joined to: "C:\" in
    // the program.
    [[nodiscard]] virtual std::filesystem::path system_drive() = 0;

    // The system changes. Every delete of the cleaner goes through these two.
    // None when `folder` is no folder, is a reparse point or cannot be resolved.
    [[nodiscard]] virtual std::optional<RemovalScope> removal_scope(const std::filesystem::path& folder) = 0;
    // Deletes one file by a handle that did not follow a link, and only when that file's final
    // path lies inside the scope (read-only files too). Never deletes a folder or a reparse point.
    [[nodiscard]] virtual Removal remove_file(const std::filesystem::path& file, const RemovalScope& scope) = 0;
    // Removes an empty folder inside the scope, or the scope's folder itself; false otherwise.
    [[nodiscard]] virtual bool remove_empty_folder(const std::filesystem::path& folder, const RemovalScope& scope) = 0;
    // Empties the recycle bins of all drives without asking; false when the shell reports failure.
    [[nodiscard]] virtual bool empty_recycle_bins() = 0;
    // Runs a tool of the system folder ("dism.exe") hidden and without a time limit: its exit code,
    // or the start error's text.
    [[nodiscard]] virtual std::expected<std::uint32_t, std::string> run_system_tool(
        std::string_view program,
        std::span<const std::string> args) = 0;
    // The chat migration's changes. None of them replaces or follows anything that exists.
    // Copies one file's bytes to `to`, which must not exist yet: the bytes copied.
    [[nodiscard]] virtual std::expected<std::uint64_t, std::string> copy_file(const std::filesystem::path& from,
                                                                              const std::filesystem::path& to) = 0;
    // Creates the folder and its missing parents.
    [[nodiscard]] virtual std::expected<void, std::string> make_directories(const std::filesystem::path& folder) = 0;
    // Renames within one volume while nothing named `to` exists.
    [[nodiscard]] virtual std::expected<void, std::string> rename_no_replace(const std::filesystem::path& from,
                                                                             const std::filesystem::path& to) = 0;
    // Makes `link` (which must not exist) a directory junction to the folder `target` (a symbolic
    // link natively); no command interpreter is involved. A failure leaves nothing at `link`.
    [[nodiscard]] virtual std::expected<void, std::string> make_junction(const std::filesystem::path& link,
                                                                         const std::filesystem::path& target) = 0;
    // Removes a link (never what it points to) or an empty folder; false otherwise.
    [[nodiscard]] virtual bool remove_link(const std::filesystem::path& path) = 0;
    // The system's own folders (Windows, System32, ProgramData, Program Files, Users, the profile)
    // wherever it keeps them; the cleaner never enters them.
    [[nodiscard]] virtual std::vector<std::filesystem::path> protected_folders() = 0;
};

// The machine's own platform (Win32 with "\\?\" paths; POSIX in the host build, whose
// drives, recycle bin and system tools do not exist). Tests make one with `Apply` only to
// delete inside their own temporary folders.
[[nodiscard]] std::unique_ptr<CleanerPlatform> make_system_platform(SystemChanges changes);
// The process's own: `RecordInDryRun`.
[[nodiscard]] CleanerPlatform& system_platform();

// What the process's own platform recorded instead of changing the system ("删除文件 C:\...",
// "清空回收站", "运行 C:\Windows\system32\dism.exe ..."), oldest first; each is also logged.
[[nodiscard]] std::vector<std::string> dry_run_record();
void clear_dry_run_record();

// The platform the cleaner uses when none is passed: the system's, or the one a test set.
[[nodiscard]] CleanerPlatform& cleaner_platform();
// Not owned; null goes back to the system's. Returns the previous override.
CleanerPlatform* set_cleaner_platform_for_testing(CleanerPlatform* platform);

}  // namespace kx::cleaner
