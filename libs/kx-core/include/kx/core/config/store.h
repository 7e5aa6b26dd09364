#pragma once

// Loading and saving the configuration file, its history copies and set-aside copies.

#include "kx/core/config/app_config.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::config {

// At most this many copies remain in the `history` folder after a copy.
inline constexpr std::size_t kMaxConfigHistory = 10;

enum class HistoryCopy {
    Skip,
    Keep,  // copy the file on disk into `history` before it is replaced
};

// Reads "config.cobalt.json" (or the older "config.json") of the data folder, sets a damaged or
// outdated file aside and saves the result. Never fails. First recovers a backup restore that a
// crash interrupted (`recover_interrupted_restore`) and removes temporary files a crashed save
// left. A file whose set-aside copy could not be made is guarded for the rest of the run:
// `save_config` replaces it only once that copy exists (see there). A file that exists but
// cannot be read (another process holds it) gives defaults that are not a first run, and is
// held: no save replaces it until `take_readable_held_config` has taken it into the run (a
// file readable by then but damaged or outdated is set aside first, as the load would have).
// Callers hold the configuration mutex.
[[nodiscard]] AppConfig load_config();

// Whether the configuration file is held: the load could not read it and it has not been
// taken yet.
[[nodiscard]] bool config_file_held();

// The held configuration file once it can be read and parsed: returned normalised with its
// save path, and the hold lifted, so that the caller adopts it as the shared configuration and
// saves it. Nullopt while it stays unreadable, when it turned out damaged or outdated (then it
// is set aside at the next save), or when nothing is held.
[[nodiscard]] std::optional<AppConfig> take_readable_held_config();

// A configuration file's bytes read as the load reads them: UTF-8 only, leading byte-order
// marks removed, comments and trailing commas cleaned, then parsed (not normalised).
[[nodiscard]] std::expected<AppConfig, std::string> parse_config_file_text(std::string_view bytes);

// Writes `config` as pretty JSON to its `save_path` (or `config_file_path()` when empty)
// through a temporary file that replaces the target in one step; a failed save leaves the old
// file whole. A failed history copy does not stop the save. A target the load guarded is first
// set aside again; while that fails the save is refused with an error beginning with
// `kSaveRefusedError` (logged and told to the `SaveRefusalNotice` once).
[[nodiscard]] std::expected<void, std::string> save_config(const AppConfig& config, HistoryCopy history);

inline constexpr std::string_view kSaveRefusedError = "配置文件未能读取或另存，本次不覆盖: ";
// Whether a save error is that refusal (which callers need not log again).
[[nodiscard]] bool is_refused_save(std::string_view error);

// Runs for the first refused save of a guarded file, with that file, on the thread of the save.
// The caller of the save may hold the configuration mutex: the notice must neither block nor
// take that lock. Empty: nobody is told beyond the log.
using SaveRefusalNotice = std::function<void(const std::filesystem::path& file)>;
void set_save_refusal_notice(SaveRefusalNotice notice);

// Copies `config_file` into the `history` folder beside it and trims the folder to
// `kMaxConfigHistory` copies: the new one and the newest of the others. Returns the new copy.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_config_history(
    const std::filesystem::path& config_file);

// The history copies of `config_file`, oldest first; empty when there are none.
[[nodiscard]] std::vector<std::filesystem::path> list_config_history(const std::filesystem::path& config_file);

// Replaces `config` by the newest history copy, saves it and only then removes that copy.
// False when there is none (nothing changes). On a save error `config` is already replaced.
[[nodiscard]] std::expected<bool, std::string> restore_previous_config(AppConfig& config);

// Copies `file` to "<stem>.<tag>-YYYYMMDD-HHMMSS.json" beside it (local time), flushed to disk.
// Returns the copy's path, nullopt when the file could not be read or the copy written;
// callers that only want the best effort may ignore the result.
std::optional<std::filesystem::path> set_aside_config(const std::filesystem::path& file, std::string_view tag);

// Removes comments and trailing commas outside strings. Returns `text` unchanged when the
// result would not be valid UTF-8.
[[nodiscard]] std::string clean_json_text(std::string_view text);

}  // namespace kx::config
