#include "kx/core/time_format.h"

#include <cstdio>

namespace kx::core {
namespace {

void append_int(std::string& out, long long value, int width) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%0*lld", width, value);
    if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
}

std::string_view weekday_abbreviation(int weekday) {
    static constexpr std::string_view kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return kNames[((weekday % 7) + 7) % 7];
}

}  // namespace

// Howard Hinnant's days_from_civil.
// Months outside 1..12 roll into the year first, in 64 bits, so any int month is safe.
std::int64_t days_from_civil(int year, int month, int day) {
    const std::int64_t months = static_cast<std::int64_t>(month) - 1;
    const std::int64_t year_shift = months >= 0 ? months / 12 : (months - 11) / 12;
    const std::int64_t m = months - year_shift * 12 + 1;
    const std::int64_t y = static_cast<std::int64_t>(year) + year_shift - (m <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilTime civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    CivilTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    const std::int64_t wd = (days + 4) % 7;
    t.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
    return t;
}

CivilTime to_utc_civil(std::chrono::system_clock::time_point tp) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(tp).time_since_epoch().count();
    const std::int64_t ms_per_day = 86'400'000;
    std::int64_t days = ms / ms_per_day;
    std::int64_t rest = ms % ms_per_day;
    if (rest < 0) {
        rest += ms_per_day;
        --days;
    }
    CivilTime t = civil_from_days(days);
    t.hour = static_cast<int>(rest / 3'600'000);
    t.minute = static_cast<int>(rest / 60'000 % 60);
    t.second = static_cast<int>(rest / 1000 % 60);
    t.millisecond = static_cast<int>(rest % 1000);
    return t;
}

std::string format_civil(const CivilTime& t, std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size()) {
            out.push_back(c);
            continue;
        }
        const char f = pattern[i + 1];
        if (f == '.' && pattern.substr(i, 4) == "%.3f") {
            out.push_back('.');
            append_int(out, t.millisecond, 3);
            i += 3;
            continue;
        }
        if (f == '3' && pattern.substr(i, 3) == "%3f") {
            append_int(out, t.millisecond, 3);
            i += 2;
            continue;
        }
        switch (f) {
            case 'Y': append_int(out, t.year, 4); break;
            case 'm': append_int(out, t.month, 2); break;
            case 'd': append_int(out, t.day, 2); break;
            case 'H': append_int(out, t.hour, 2); break;
            case 'M': append_int(out, t.minute, 2); break;
            case 'S': append_int(out, t.second, 2); break;
            case 'a': out += weekday_abbreviation(t.weekday); break;
            case '%': out.push_back('%'); break;
            default:
                out.push_back('%');
                out.push_back(f);
                break;
        }
        ++i;
    }
    return out;
}

std::string format_local_time(std::chrono::system_clock::time_point tp, std::string_view pattern) {
    return format_civil(to_local_civil(tp), pattern);
}

std::string format_utc_time(std::chrono::system_clock::time_point tp, std::string_view pattern) {
    return format_civil(to_utc_civil(tp), pattern);
}

}  // namespace kx::core
