#pragma once

// Online service sections: time sync, daily wallpaper, weather.

#include "kx/core/json/codec.h"

namespace kx::config {

// TODO(#7): members, in key order.
struct NtpCfg {
    static const json::RecordSchema<NtpCfg>& json_schema();
    bool operator==(const NtpCfg&) const = default;
};

// TODO(#7): members, in key order.
struct WallpaperCfg {
    static const json::RecordSchema<WallpaperCfg>& json_schema();
    bool operator==(const WallpaperCfg&) const = default;
};

// TODO(#7): members, in key order.
struct WeatherCfg {
    static const json::RecordSchema<WeatherCfg>& json_schema();
    bool operator==(const WeatherCfg&) const = default;
};

}  // namespace kx::config
