#pragma once

// General behaviour and appearance sections.

#include "kx/core/json/codec.h"

#include <cstdint>
#include <string>

namespace kx::config {

// Member initializers are the section default. A present `general` object without
// `first_run_guide_shown` reads it as true (a file older than the key), the section default is
// false. Load bearing: declaration order is the written key order and the array form's order.
struct GeneralCfg {
    bool auto_start = true;
    bool auto_organize_on_start = true;
    bool auto_collect_new = true;
    bool show_tray_icon = true;
    std::string language = "auto";
    bool check_update = true;
    int32_t update_interval_days = 7;
    int64_t last_update_check_ts = 0;  // seconds since 1970 UTC; 0 = never
    bool hide_native_icons = true;
    bool takeover_desktop_right_click = true;
    bool paused = false;
    bool single_click_open = false;
    std::string backup_dir;  // empty: the default backup folder
    int32_t backup_keep_count = 10;
    bool first_run_guide_shown = false;

    // `GeneralCfg::default`. (`default` is a keyword, hence the name.)
    [[nodiscard]] static GeneralCfg make_default() { return GeneralCfg{}; }

    static const json::RecordSchema<GeneralCfg>& json_schema();
    bool operator==(const GeneralCfg&) const = default;
};

// Member initializers are the section default and the missing-key values.
struct AppearanceCfg {
    std::string theme = "system";
    int32_t opacity = 0;  // percent
    int32_t corner_radius = 8;
    bool auto_hide_title = false;
    std::string item_view = "small_icon";
    int32_t icon_size = 24;
    bool snap_to_edge = true;
    std::string animation = "on";
    double font_scale = 1.3;
    double icon_scale = 1.35;
    int32_t icon_gap_x = 4;
    int32_t icon_gap_y = 4;

    // `AppearanceCfg::default`.
    [[nodiscard]] static AppearanceCfg make_default() { return AppearanceCfg{}; }

    static const json::RecordSchema<AppearanceCfg>& json_schema();
    bool operator==(const AppearanceCfg&) const = default;
};

}  // namespace kx::config
