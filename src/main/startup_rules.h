#pragma once

// The decisions of the GUI start-up road that need no window: which notes to hide, whether the
// search caches are stale, what is due, the data-folder choice, the shutter
// sound and the single-instance rules. Platform-neutral.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/data_dir.h"

namespace kx::app {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// ---- Notes ----

// The visible notes in store order, each by its `created_at` as local nanoseconds. Returns the
// store-order positions of the oldest (count - max_count), oldest first; empty at or below the
// limit. Equal times keep store order.
[[nodiscard]] std::vector<std::size_t> notes_to_hide(std::span<const std::int64_t> created_at_ns,
                                                     std::size_t max_count);

// ---- Search caches ----

// 7 days less one tick, in 100 ns ticks.
inline constexpr std::int64_t kIndexMaxAgeTicks = 6'047'999'999'999;
// A content cache with fewer entries than this is warmed up.
inline constexpr std::size_t kContentWarmupBelow = 1600;

struct IndexCacheFacts {
    // Ticks of 100 ns since 1970 UTC; none when the file could not be queried.
    std::optional<std::int64_t> modified_ticks;
    bool loaded = false;
    std::uint64_t item_count = 0;
};
[[nodiscard]] bool index_needs_rescan(const IndexCacheFacts& facts, std::int64_t now_ticks);
[[nodiscard]] bool content_warmup_wanted(std::size_t cached_entries);

// ---- Due work ----

// `check_update` on and at least max(interval, 1) days since the last check (UTC seconds).
[[nodiscard]] bool update_check_due(const config::GeneralCfg& general, std::int64_t now_utc_secs);

using NextPowerActionTime = std::function<std::optional<std::int64_t>(const config::ShutdownCfg&, std::int64_t now)>;
// The next fire time of the section counted from `now` (local wall-clock seconds); none when
// `time_hm` of an "at_time" action does not parse.
[[nodiscard]] std::optional<std::int64_t> next_power_action_time(const config::ShutdownCfg& shutdown, std::int64_t now);
// A timed action whose moment has passed: a daily "at_time" one moves to its next time (0 when
// there is none), any other is switched off. Returns whether the section changed (then save).
bool settle_overdue_power_action(config::ShutdownCfg& shutdown, std::int64_t local_now_secs,
                                 const NextPowerActionTime& next_time);

// ---- Data-folder choice ----

// Any of the variables that keep the chooser away holds non-blank text.
[[nodiscard]] bool chooser_suppressed(const EnvLookup& env);

// What the chooser answers when accepted.
struct ChooserAnswer {
    config::ConfigChoice choice;
    bool copy_data = false;
};
// Shows the chooser starting from a choice; none when cancelled or closed (or not available).
using DataFolderChooser = std::function<std::optional<ChooserAnswer>(const config::ConfigChoice& start)>;

// The pretty JSON of `location.json`, keys in declaration order.
[[nodiscard]] std::string location_json(const config::ConfigChoice& choice);

// Writes `location.json` in one step (the old file stays whole on failure) and resets the
// data-folder cache. An empty `chosen_at` is set to `now_text` first.
[[nodiscard]] std::expected<void, std::string> write_location_choice(config::ConfigChoice choice,
                                                                     std::string_view now_text);

enum class ChoiceOutcome { Skipped, NotAsked, Cancelled, Written, WriteFailed };
// The data-folder step: ask when not suppressed and there is no stored choice or it asks every
// start; on acceptance copy the data when wanted and write the choice.
ChoiceOutcome run_data_folder_choice(const EnvLookup& env, const DataFolderChooser& chooser,
                                     std::string_view now_text);

// ---- Shutter sound ----

inline constexpr std::size_t kShutterWavBytes = 36'942;
// The built-in shutter sound: a 16-bit mono RIFF WAVE file of `kShutterWavBytes` bytes.
[[nodiscard]] std::string shutter_wav_bytes();
enum class ShutterWrite { Existing, Written, Failed };
// Writes "shutter.wav" into `data_dir` unless some file of that name is there.
ShutterWrite ensure_shutter_sound(const std::filesystem::path& data_dir);

// ---- Single instance ----

inline constexpr std::uint64_t kQuietUptimeMs = 179'999;

// `KX_ALLOW_MULTI` exactly "1" and `KX_DATA_DIR` not blank.
[[nodiscard]] bool single_instance_bypassed(const EnvLookup& env);
// Error numbers after the mutex creation that mean another copy owns it.
[[nodiscard]] bool is_second_instance(bool window_found, bool mutex_created, std::uint32_t last_error);
// A second copy says so only when started by hand after the first minutes of uptime.
[[nodiscard]] bool second_instance_box_wanted(std::span<const std::string> args, std::uint64_t uptime_ms);

struct BoxText {
    std::string title;
    std::string text;
};
[[nodiscard]] BoxText already_running_box(bool english);
// The error road's warning box.
[[nodiscard]] BoxText road_error_box(std::string_view error, bool english);
// "主循环异常退出: {}".
[[nodiscard]] std::string road_error_log_line(std::string_view error);

struct ComponentRow {
    std::string_view module;
    std::string_view description;
};
[[nodiscard]] std::span<const ComponentRow> component_table();
// The yes/no box for the rows that failed to load; none when nothing failed.
[[nodiscard]] std::optional<BoxText> missing_components_box(std::span<const ComponentRow> failed);
[[nodiscard]] BoxText nvidia_driver_box();
inline constexpr std::uint32_t kNvidiaVendorId = 0x10DE;
inline constexpr std::uint32_t kMaxAdaptersExamined = 8;

// ---- Welcome ----
[[nodiscard]] BoxText welcome_box(bool english);

// ---- A configuration file the load left alone ----
// The warning that `file` could not be read or copied and is not overwritten in this run.
[[nodiscard]] BoxText save_refused_box(std::string_view file, bool english);

}  // namespace kx::app
