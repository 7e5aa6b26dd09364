#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx::core {

// Broken-down civil time (no time zone of its own).
struct CivilTime {
    int year = 1970;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 4;  // 0 = Sunday
};

// Converts an instant to civil time: in UTC, or in the process's local time zone.
[[nodiscard]] CivilTime to_utc_civil(std::chrono::system_clock::time_point tp);
[[nodiscard]] CivilTime to_local_civil(std::chrono::system_clock::time_point tp);

// Formats civil time. Understood: %Y %m %d %H %M %S, %a (the English weekday abbreviation,
// "Sun" to "Sat", whatever the locale), %.3f (a dot and milliseconds), %3f (the milliseconds
// alone) and %%; anything else is copied as it stands.
[[nodiscard]] std::string format_civil(const CivilTime& t, std::string_view pattern);

[[nodiscard]] std::string format_local_time(std::chrono::system_clock::time_point tp, std::string_view pattern);
[[nodiscard]] std::string format_utc_time(std::chrono::system_clock::time_point tp, std::string_view pattern);

// Days since 1970-01-01 of a proleptic Gregorian date, and back. Months and days outside their
// range roll over (month 13 is January of the next year, day 0 the last day of the month before).
[[nodiscard]] std::int64_t days_from_civil(int year, int month, int day);
[[nodiscard]] CivilTime civil_from_days(std::int64_t days);

}  // namespace kx::core
