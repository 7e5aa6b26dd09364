#pragma once

// Date-time texts of the data files: local wall-clock times without offset, and RFC 3339 in
// UTC or local time with its offset. Both write a fraction only when the sub-second part is not zero, with the shortest
// of 3, 6 or 9 digits that is exact.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kx/core/json/codec.h"

namespace kx::core {

// A local time without offset, to the nanosecond. Compares by date, then time of day, then
// fraction.
struct LocalDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;

    auto operator<=>(const LocalDateTime&) const = default;
};

[[nodiscard]] LocalDateTime to_local_date_time(std::chrono::system_clock::time_point tp);
[[nodiscard]] LocalDateTime local_now();

// "2024-07-15T09:05:03", "2024-07-15T09:05:03.120", "...03.000120", "...03.000000120".
[[nodiscard]] std::string format_local_date_time(const LocalDateTime& t);
// Exactly that form (1 to 9 fraction digits accepted); nothing for other text or a date or
// time that does not exist.
[[nodiscard]] std::optional<LocalDateTime> parse_local_date_time(std::string_view text);

// "2024-07-15T01:05:03Z", with the fraction rule above.
[[nodiscard]] std::string format_rfc3339_utc(std::chrono::system_clock::time_point tp);
// The local time with its UTC offset, "2026-05-01T09:30:12.250+08:00", with the fraction rule above.
[[nodiscard]] std::string format_rfc3339_local(std::chrono::system_clock::time_point tp);
// The years `parse_rfc3339` reads: the system clock's nanoseconds hold them all.
inline constexpr int kMinRfc3339Year = 1678;
inline constexpr int kMaxRfc3339Year = 2261;
// RFC 3339 with "Z" or a "+hh:mm" / "-hh:mm" offset, converted to UTC; nothing when malformed or
// outside the years 1678 to 2261.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace kx::core

namespace kx::json {

// Written and read as the local date-time text; any other text fails the read.
template <>
struct JsonType<core::LocalDateTime> {
    static std::string_view expected() { return "a local date-time"; }
    static bool read(JsonReader& r, core::LocalDateTime& out) {
        std::string text;
        if (!r.read_string(text, expected())) {
            return false;
        }
        const std::optional<core::LocalDateTime> parsed = core::parse_local_date_time(text);
        if (!parsed) {
            return r.fail("invalid local date-time \"" + text + "\"");
        }
        out = *parsed;
        return true;
    }
    static void write(JsonWriter& w, const core::LocalDateTime& value) {
        w.string_value(core::format_local_date_time(value));
    }
};

}  // namespace kx::json
