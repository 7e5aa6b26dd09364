#pragma once

// Loading and saving the configuration file, its history copies and set-aside copies.

#include "kx/core/config/app_config.h"

#include <cstddef>
#include <expected>
#include <filesystem>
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
// outdated file aside and saves the result. Never fails. A file that cannot be read, or whose
// set-aside copy cannot be made, is never overwritten here: the run then goes on with defaults
// in memory. Callers hold the configuration mutex.
[[nodiscard]] AppConfig load_config();

// Writes `config` as pretty JSON to its `save_path` (or `config_file_path()` when empty)
// through a temporary file that replaces the target in one step; a failed save leaves the old
// file whole. A failed history copy does not stop the save.
[[nodiscard]] std::expected<void, std::string> save_config(const AppConfig& config, HistoryCopy history);

// Copies `config_file` into the `history` folder beside it and trims the folder to the newest
// `kMaxConfigHistory` copies.
[[nodiscard]] std::expected<void, std::string> save_config_history(const std::filesystem::path& config_file);

// The history copies of `config_file`, oldest first; empty when there are none.
[[nodiscard]] std::vector<std::filesystem::path> list_config_history(const std::filesystem::path& config_file);

// Replaces `config` by the newest history copy, saves it and only then removes that copy.
// False when there is none (nothing changes). On a save error `config` is already replaced.
[[nodiscard]] std::expected<bool, std::string> restore_previous_config(AppConfig& config);

// Copies `file` to "<stem>.<tag>-YYYYMMDD-HHMMSS.json" beside it (local time). Returns the
// copy's path when it exists with the original's size, nullopt when the copy failed; callers
// that only want the best effort may ignore the result.
std::optional<std::filesystem::path> set_aside_config(const std::filesystem::path& file, std::string_view tag);

// Removes comments and trailing commas outside strings. Returns `text` unchanged when the
// result would not be valid UTF-8.
[[nodiscard]] std::string clean_json_text(std::string_view text);

}  // namespace kx::config
