#pragma once

// Online service sections: time sync, daily wallpaper, weather.

#include "kx/core/json/codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::config {

// One time-sync attempt.
struct NtpRecord {
    std::string time;  // local, "%Y-%m-%d %H:%M:%S"
    std::string server;
    int64_t offset_ms = 0;
    int32_t rtt_ms = 0;
    bool ok = false;
    std::string detail;

    static const json::RecordSchema<NtpRecord>& json_schema();
    bool operator==(const NtpRecord&) const = default;
};

// How many sync results `NtpCfg::records` keeps, the newest.
inline constexpr size_t kNtpRecordsKept = 30;

// Load bearing: declaration order is the key order of the file and of the array form.
struct NtpCfg {
    bool enabled = true;
    bool auto_sync = true;
    int32_t interval_hours = 6;
    std::vector<std::string> servers;
    bool lan_detect = true;
    std::vector<std::string> lan_servers;
    std::string lan_pinned;
    std::string best_server;
    int32_t best_rtt_ms = -1;  // -1: none known
    std::string last_sync;     // local, "%Y-%m-%d %H:%M:%S"
    std::string last_result;
    int64_t last_offset_ms = 0;
    bool task_registered = false;
    int32_t task_hours = 0;  // 0: none
    std::string task_exe;
    std::vector<NtpRecord> records;  // oldest first

    static const json::RecordSchema<NtpCfg>& json_schema();
    bool operator==(const NtpCfg&) const = default;
};

// Who records a result: the application's own sync, or the start-up taking over the result
// file of a background run (which updates the best server only when the result names one).
enum class NtpResultSource { Application, BackgroundRun };

// Stores one attempt: `last_sync`, `last_result` and `last_offset_ms` always, the best server
// and its round-trip time only for a success, and the record appended with only the newest
// `kNtpRecordsKept` records left. The record's `time` is the attempt's local time text.
void record_ntp_result(NtpCfg& ntp, NtpRecord attempt, NtpResultSource source);

// One downloaded picture.
struct WallpaperDay {
    std::string date;  // "%Y-%m-%d"
    std::string file;
    int32_t w = 0;
    int32_t h = 0;
    std::string title;

    static const json::RecordSchema<WallpaperDay>& json_schema();
    bool operator==(const WallpaperDay&) const = default;
};

// The sizes `WallpaperCfg::resolution` accepts exactly; normalisation replaces any other text.
inline constexpr std::array<std::string_view, 3> kWallpaperResolutions = {"auto", "1080p", "4k"};
// How many pictures `WallpaperCfg::days` keeps, the newest.
inline constexpr size_t kWallpaperDaysKept = 800;

struct WallpaperCfg {
    bool enabled = true;
    int32_t history_days = 30;
    int32_t keep_months = 12;
    std::string resolution = "auto";
    bool pinned = false;
    std::string current;  // `date` of the applied picture
    std::string last_check;
    std::string last_result;
    std::string dir;                 // blank: "wallpapers" in the data folder
    std::vector<WallpaperDay> days;  // newest first

    [[nodiscard]] static WallpaperCfg make_default() { return {}; }

    static const json::RecordSchema<WallpaperCfg>& json_schema();
    bool operator==(const WallpaperCfg&) const = default;
};

// The daily switch is due: enabled, not pinned, and `today` (the local date, "%Y-%m-%d")
// differs from `current`.
[[nodiscard]] bool wallpaper_switch_due(const WallpaperCfg& wallpaper, std::string_view today);

enum class WallpaperStep { Next, Previous };

// Index into `days` of the picture one step from the current one (the entry whose `date` is
// `current`, or the first when none is), wrapping around; nullopt when `days` is empty.
[[nodiscard]] std::optional<size_t> step_wallpaper(const WallpaperCfg& wallpaper, WallpaperStep step);

// Sorts `days` newest first by `date` as text (equal dates keep their order) and keeps the
// newest `kWallpaperDaysKept`.
void sort_and_cut_wallpaper_days(std::vector<WallpaperDay>& days);

struct WeatherCfg {
    bool enabled = true;
    std::string city_code = "101280601";  // a city code, or "geo:<lat>,<lon>"
    std::string city = "深圳";
    double refresh_hours = 3.0;

    [[nodiscard]] static WeatherCfg make_default() { return {}; }

    static const json::RecordSchema<WeatherCfg>& json_schema();
    bool operator==(const WeatherCfg&) const = default;
};

}  // namespace kx::config
