#include "kx/core/config/online.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kx::config {
namespace {

std::vector<json::Field<NtpRecord>> ntp_record_fields() {
    using json::field;
    return {
        field("time", &NtpRecord::time),
        field("server", &NtpRecord::server),
        field("offset_ms", &NtpRecord::offset_ms),
        field("rtt_ms", &NtpRecord::rtt_ms),
        field("ok", &NtpRecord::ok),
        field("detail", &NtpRecord::detail),
    };
}

std::vector<json::Field<NtpCfg>> ntp_fields() {
    using json::field;
    return {
        field("enabled", &NtpCfg::enabled),
        field("auto_sync", &NtpCfg::auto_sync),
        field("interval_hours", &NtpCfg::interval_hours),
        field("servers", &NtpCfg::servers),
        field("lan_detect", &NtpCfg::lan_detect),
        field("lan_servers", &NtpCfg::lan_servers),
        field("lan_pinned", &NtpCfg::lan_pinned),
        field("best_server", &NtpCfg::best_server),
        field("best_rtt_ms", &NtpCfg::best_rtt_ms),
        field("last_sync", &NtpCfg::last_sync),
        field("last_result", &NtpCfg::last_result),
        field("last_offset_ms", &NtpCfg::last_offset_ms),
        field("task_registered", &NtpCfg::task_registered),
        field("task_hours", &NtpCfg::task_hours),
        field("task_exe", &NtpCfg::task_exe),
        field("records", &NtpCfg::records),
    };
}

std::vector<json::Field<WallpaperDay>> wallpaper_day_fields() {
    using json::field;
    return {
        field("date", &WallpaperDay::date), field("file", &WallpaperDay::file),   field("w", &WallpaperDay::w),
        field("h", &WallpaperDay::h),       field("title", &WallpaperDay::title),
    };
}

std::vector<json::Field<WallpaperCfg>> wallpaper_fields() {
    using json::field;
    return {
        field("enabled", &WallpaperCfg::enabled),
        field("history_days", &WallpaperCfg::history_days),
        field("keep_months", &WallpaperCfg::keep_months),
        field("resolution", &WallpaperCfg::resolution),
        field("pinned", &WallpaperCfg::pinned),
        field("current", &WallpaperCfg::current),
        field("last_check", &WallpaperCfg::last_check),
        field("last_result", &WallpaperCfg::last_result),
        field("dir", &WallpaperCfg::dir),
        field("days", &WallpaperCfg::days),
    };
}

std::vector<json::Field<WeatherCfg>> weather_fields() {
    using json::field;
    return {
        field("enabled", &WeatherCfg::enabled),
        field("city_code", &WeatherCfg::city_code),
        field("city", &WeatherCfg::city),
        field("refresh_hours", &WeatherCfg::refresh_hours),
    };
}

}  // namespace

const json::RecordSchema<NtpRecord>& NtpRecord::json_schema() {
    static const json::RecordSchema<NtpRecord> schema("NtpRecord", ntp_record_fields());
    return schema;
}

const json::RecordSchema<NtpCfg>& NtpCfg::json_schema() {
    static const json::RecordSchema<NtpCfg> schema("NtpCfg", ntp_fields());
    return schema;
}

const json::RecordSchema<WallpaperDay>& WallpaperDay::json_schema() {
    static const json::RecordSchema<WallpaperDay> schema("WallpaperDay", wallpaper_day_fields());
    return schema;
}

const json::RecordSchema<WallpaperCfg>& WallpaperCfg::json_schema() {
    static const json::RecordSchema<WallpaperCfg> schema("WallpaperCfg", wallpaper_fields());
    return schema;
}

const json::RecordSchema<WeatherCfg>& WeatherCfg::json_schema() {
    static const json::RecordSchema<WeatherCfg> schema("WeatherCfg", weather_fields());
    return schema;
}

void record_ntp_result(NtpCfg& ntp, NtpRecord attempt, NtpResultSource source) {
    ntp.last_sync = attempt.time;
    ntp.last_result = attempt.detail;
    ntp.last_offset_ms = attempt.offset_ms;
    const bool names_server = source == NtpResultSource::Application || !attempt.server.empty();
    if (attempt.ok && names_server) {
        ntp.best_server = attempt.server;
        ntp.best_rtt_ms = attempt.rtt_ms;
    }
    ntp.records.push_back(std::move(attempt));
    if (ntp.records.size() > kNtpRecordsKept) {
        const auto surplus = static_cast<std::ptrdiff_t>(ntp.records.size() - kNtpRecordsKept);
        ntp.records.erase(ntp.records.begin(), ntp.records.begin() + surplus);
    }
}

bool wallpaper_switch_due(const WallpaperCfg& wallpaper, std::string_view today) {
    return wallpaper.enabled && !wallpaper.pinned && today != wallpaper.current;
}

std::optional<size_t> step_wallpaper(const WallpaperCfg& wallpaper, WallpaperStep step) {
    const std::vector<WallpaperDay>& days = wallpaper.days;
    if (days.empty()) {
        return std::nullopt;
    }
    const auto found =
        std::find_if(days.begin(), days.end(), [&](const WallpaperDay& day) { return day.date == wallpaper.current; });
    const size_t at = found == days.end() ? 0 : static_cast<size_t>(std::distance(days.begin(), found));
    if (step == WallpaperStep::Next) {
        return (at + 1) % days.size();
    }
    return (at + days.size() - 1) % days.size();
}

void sort_and_cut_wallpaper_days(std::vector<WallpaperDay>& days) {
    std::stable_sort(days.begin(), days.end(),
                     [](const WallpaperDay& a, const WallpaperDay& b) { return a.date > b.date; });
    if (days.size() > kWallpaperDaysKept) {
        days.resize(kWallpaperDaysKept);
    }
}

}  // namespace kx::config
