#include "kx/core/time_format.h"

#include <ctime>

namespace kx::core {

CivilTime to_local_civil(std::chrono::system_clock::time_point tp) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(tp).time_since_epoch().count();
    long long secs = ms / 1000;
    long long rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        return to_utc_civil(tp);
    }
    CivilTime c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.millisecond = static_cast<int>(rest);
    c.weekday = tm.tm_wday;
    return c;
}

}  // namespace kx::core
