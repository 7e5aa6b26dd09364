#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kx::core {

// True when the metadata of `path` can be read (it exists); never throws.
[[nodiscard]] bool path_exists(const std::filesystem::path& path);
// Deletes a file when it is there, ignoring every error.
void remove_quietly(const std::filesystem::path& path);

// Whole-file read; the error names the file and the reason.
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// `read_file`, then an error unless the bytes are valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and replaces
// `target` in one step. The target is never deleted first: on any failure it stays whole
// and the temporary file is removed.
[[nodiscard]] std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                                 std::string_view bytes);

// Removes what `write_file_atomic` leaves beside `target` when its process ends mid-write: the
// files named "<target's name>.tmp<pid>-<n>" whose process no longer runs (this process's own
// and those of running processes stay). Returns how many were removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& target);

// Whether a process of that id runs now (this one included). An id that cannot be checked
// counts as running.
[[nodiscard]] bool process_running(std::uint32_t pid);
[[nodiscard]] std::uint32_t current_process_id();

// Creates the missing parent folders of `target`, then `write_file_atomic`.
[[nodiscard]] std::expected<void, std::string> write_file_atomic_making_dirs(const std::filesystem::path& target,
                                                                             std::string_view bytes);

// Keeps a copy of a damaged data file beside it: its name + ".corrupt-" + local "%Y%m%d-%H%M%S".
// The copy is flushed to disk; the file itself stays. Returns the copy's path, or the error of
// the copy (nothing is left of a failed one).
[[nodiscard]] std::expected<std::filesystem::path, std::string> copy_aside_corrupt(const std::filesystem::path& path);

// Copies `from` over `to` (created or replaced). std::filesystem::copy_file with
// overwrite_existing fails under MinGW, so this is the one copy that replaces.
[[nodiscard]] std::expected<void, std::string> copy_file_replace(const std::filesystem::path& from,
                                                                 const std::filesystem::path& to);

// Replaces `to` with `from` by rename (same volume), in one step.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                                            const std::filesystem::path& to);

// A name beside `target` for a temporary file, unique within this process ("<target>.tmp<pid>-<n>").
[[nodiscard]] std::filesystem::path temp_path_beside(const std::filesystem::path& target);

// Creates or truncates `path`, writes `bytes` and flushes them to disk. A failure can leave a
// partial file behind: the caller removes it.
[[nodiscard]] std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                                  std::string_view bytes);

// The same for a file that must not exist yet: fails, writing nothing, when anything of that
// name is there (a link too, which is not followed).
[[nodiscard]] std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                              std::string_view bytes);

// Renames `from` to `to` (same volume) only while nothing named `to` exists: false, with nothing
// moved, when a file or folder of that name is there.
[[nodiscard]] std::expected<bool, std::string> move_file_no_replace(const std::filesystem::path& from,
                                                                    const std::filesystem::path& to);

// What a refused folder of `write_file_replacing_no_follow` says; "{}" is the folder.
inline constexpr std::string_view kLinkedFolderError = "数据文件夹是链接或挂载点，已拒绝写入：{}";

// Whether `folder` is there as a real folder reached by its own name: a link or mount point
// (a reparse point) there, or a final path that differs from its full path (a link above it),
// is refused with `kLinkedFolderError`. Nothing is created.
[[nodiscard]] std::expected<void, std::string> check_folder_not_linked(const std::filesystem::path& folder);

// Writes `bytes` as `name` in `folder` for a process with rights the folder's owner may lack,
// following no link anywhere: the folder passes `check_folder_not_linked` and is held open
// meanwhile (it is never created); a file of a random name ("<name>.<16 hex digits>.tmp") is
// created new without following a link (a name that is taken is passed over, never opened or
// removed) and its final path checked to lie in the folder; the target is then replaced by
// renaming that file, so a link at `name` is replaced, never written through. On failure the
// temporary file is removed and the target stays as it was.
[[nodiscard]] std::expected<void, std::string> write_file_replacing_no_follow(const std::filesystem::path& folder,
                                                                              std::string_view name,
                                                                              std::string_view bytes);

}  // namespace kx::core
