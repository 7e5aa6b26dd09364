#include "kx/core/time_format.h"

#include <windows.h>

namespace kx::core {

CivilTime to_local_civil(std::chrono::system_clock::time_point tp) {
    // FILETIME counts 100 ns ticks since 1601-01-01.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(tp).time_since_epoch().count();
    const long long ticks = (ms + 11'644'473'600'000LL) * 10'000LL;
    FILETIME ft{};
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (ticks < 0 || !FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        return to_utc_civil(tp);
    }
    CivilTime t;
    t.year = local.wYear;
    t.month = local.wMonth;
    t.day = local.wDay;
    t.hour = local.wHour;
    t.minute = local.wMinute;
    t.second = local.wSecond;
    t.millisecond = local.wMilliseconds;
    t.weekday = local.wDayOfWeek;
    return t;
}

}  // namespace kx::core
