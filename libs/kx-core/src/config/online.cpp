#include "kx/core/config/online.h"

namespace kx::config {

const json::RecordSchema<NtpCfg>& NtpCfg::json_schema() {
    static const json::RecordSchema<NtpCfg> schema("NtpCfg", {});
    return schema;
}

const json::RecordSchema<WallpaperCfg>& WallpaperCfg::json_schema() {
    static const json::RecordSchema<WallpaperCfg> schema("WallpaperCfg", {});
    return schema;
}

const json::RecordSchema<WeatherCfg>& WeatherCfg::json_schema() {
    static const json::RecordSchema<WeatherCfg> schema("WeatherCfg", {});
    return schema;
}

}  // namespace kx::config
