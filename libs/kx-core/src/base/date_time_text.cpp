#include "kx/core/date_time_text.h"

#include <cstdio>

#include "kx/core/time_format.h"

namespace kx::core {
namespace {

using Clock = std::chrono::system_clock;

void append_fraction(std::string& out, std::uint32_t nanosecond) {
    if (nanosecond == 0) {
        return;
    }
    char buf[16];
    if (nanosecond % 1'000'000 == 0) {
        std::snprintf(buf, sizeof buf, ".%03u", nanosecond / 1'000'000);
    } else if (nanosecond % 1000 == 0) {
        std::snprintf(buf, sizeof buf, ".%06u", nanosecond / 1000);
    } else {
        std::snprintf(buf, sizeof buf, ".%09u", nanosecond);
    }
    out += buf;
}

// Reads exactly `width` ASCII digits at `pos`.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
    if (pos + width > text.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    pos += width;
    out = value;
    return true;
}

bool read_char(std::string_view text, std::size_t& pos, char wanted) {
    if (pos >= text.size() || text[pos] != wanted) {
        return false;
    }
    ++pos;
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool fields_exist(const LocalDateTime& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= days_in_month(t.year, t.month) && t.hour <= 23 &&
           t.minute <= 59 && t.second <= 59;
}

// "YYYY-MM-DD?HH:MM:SS[.f{1,9}]" where ? is one of `separators`; `pos` ends after it.
std::optional<LocalDateTime> read_date_time(std::string_view text, std::size_t& pos, std::string_view separators) {
    LocalDateTime t;
    if (!read_digits(text, pos, 4, t.year) || !read_char(text, pos, '-') || !read_digits(text, pos, 2, t.month) ||
        !read_char(text, pos, '-') || !read_digits(text, pos, 2, t.day)) {
        return std::nullopt;
    }
    if (pos >= text.size() || separators.find(text[pos]) == std::string_view::npos) {
        return std::nullopt;
    }
    ++pos;
    if (!read_digits(text, pos, 2, t.hour) || !read_char(text, pos, ':') || !read_digits(text, pos, 2, t.minute) ||
        !read_char(text, pos, ':') || !read_digits(text, pos, 2, t.second)) {
        return std::nullopt;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::uint32_t ns = 0;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (++digits > 9) {
                return std::nullopt;
            }
            ns = ns * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++pos;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        for (std::size_t i = digits; i < 9; ++i) {
            ns *= 10;
        }
        t.nanosecond = ns;
    }
    if (!fields_exist(t)) {
        return std::nullopt;
    }
    return t;
}

// The fields of `tp` in the civil time `to_civil` gives, with the nanoseconds of its second.
LocalDateTime split_time(Clock::time_point tp, CivilTime (*to_civil)(Clock::time_point)) {
    const auto whole = std::chrono::floor<std::chrono::seconds>(tp);
    const CivilTime c = to_civil(whole);
    return LocalDateTime{.year = c.year,
                         .month = c.month,
                         .day = c.day,
                         .hour = c.hour,
                         .minute = c.minute,
                         .second = c.second,
                         .nanosecond = static_cast<std::uint32_t>(
                             std::chrono::duration_cast<std::chrono::nanoseconds>(tp - whole).count())};
}

}  // namespace

LocalDateTime to_local_date_time(Clock::time_point tp) {
    return split_time(tp, to_local_civil);
}

LocalDateTime local_now() {
    return to_local_date_time(Clock::now());
}

std::string format_local_date_time(const LocalDateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    std::string out = buf;
    append_fraction(out, t.nanosecond);
    return out;
}

std::optional<LocalDateTime> parse_local_date_time(std::string_view text) {
    std::size_t pos = 0;
    std::optional<LocalDateTime> t = read_date_time(text, pos, "T");
    if (!t || pos != text.size()) {
        return std::nullopt;
    }
    return t;
}

std::string format_rfc3339_utc(Clock::time_point tp) {
    return format_local_date_time(split_time(tp, to_utc_civil)) + "Z";
}

std::string format_rfc3339_local(Clock::time_point tp) {
    const LocalDateTime local = split_time(tp, to_local_civil);
    const LocalDateTime utc = split_time(tp, to_utc_civil);
    const auto wall_secs = [](const LocalDateTime& t) {
        return days_from_civil(t.year, t.month, t.day) * 86'400 + t.hour * 3600 + t.minute * 60 + t.second;
    };
    const std::int64_t offset_minutes = (wall_secs(local) - wall_secs(utc)) / 60;
    const std::int64_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', static_cast<int>(magnitude / 60),
                  static_cast<int>(magnitude % 60));
    return format_local_date_time(local) + zone;
}

std::optional<Clock::time_point> parse_rfc3339(std::string_view text) {
    std::size_t pos = 0;
    const std::optional<LocalDateTime> t = read_date_time(text, pos, "Tt ");
    if (!t || pos >= text.size()) {
        return std::nullopt;
    }
    int offset_minutes = 0;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int hours = 0;
        int minutes = 0;
        if (!read_digits(text, pos, 2, hours) || !read_char(text, pos, ':') || !read_digits(text, pos, 2, minutes) ||
            hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offset_minutes = sign * (hours * 60 + minutes);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    // Beyond these years a nanosecond count of 64 bits overflows.
    if (t->year < kMinRfc3339Year || t->year > kMaxRfc3339Year) {
        return std::nullopt;
    }
    const std::int64_t secs = days_from_civil(t->year, t->month, t->day) * 86'400 + t->hour * 3600 + t->minute * 60 +
                              t->second - offset_minutes * 60;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs) +
                                                                         std::chrono::nanoseconds(t->nanosecond)));
}

}  // namespace kx::core
