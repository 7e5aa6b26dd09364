#include "kx/core/config/general.h"

#include <vector>

namespace kx::config {
namespace {

// Load bearing: the order of the rows is the written key order and the array form's order.
std::vector<json::Field<GeneralCfg>> general_fields() {
    using json::absent;
    using json::field;
    return {
        field("auto_start", &GeneralCfg::auto_start),
        field("auto_organize_on_start", &GeneralCfg::auto_organize_on_start),
        field("auto_collect_new", &GeneralCfg::auto_collect_new),
        field("show_tray_icon", &GeneralCfg::show_tray_icon),
        field("language", &GeneralCfg::language),
        field("check_update", &GeneralCfg::check_update),
        field("update_interval_days", &GeneralCfg::update_interval_days),
        field("last_update_check_ts", &GeneralCfg::last_update_check_ts),
        field("hide_native_icons", &GeneralCfg::hide_native_icons),
        field("takeover_desktop_right_click", &GeneralCfg::takeover_desktop_right_click),
        field("paused", &GeneralCfg::paused),
        field("single_click_open", &GeneralCfg::single_click_open),
        field("backup_dir", &GeneralCfg::backup_dir),
        field("backup_keep_count", &GeneralCfg::backup_keep_count),
        // A file written before the guide existed must not show it again.
        field("first_run_guide_shown", &GeneralCfg::first_run_guide_shown, absent(true)),
    };
}

std::vector<json::Field<AppearanceCfg>> appearance_fields() {
    using json::field;
    return {
        field("theme", &AppearanceCfg::theme),
        field("opacity", &AppearanceCfg::opacity),
        field("corner_radius", &AppearanceCfg::corner_radius),
        field("auto_hide_title", &AppearanceCfg::auto_hide_title),
        field("item_view", &AppearanceCfg::item_view),
        field("icon_size", &AppearanceCfg::icon_size),
        field("snap_to_edge", &AppearanceCfg::snap_to_edge),
        field("animation", &AppearanceCfg::animation),
        field("font_scale", &AppearanceCfg::font_scale),
        field("icon_scale", &AppearanceCfg::icon_scale),
        field("icon_gap_x", &AppearanceCfg::icon_gap_x),
        field("icon_gap_y", &AppearanceCfg::icon_gap_y),
    };
}

}  // namespace

const json::RecordSchema<GeneralCfg>& GeneralCfg::json_schema() {
    static const json::RecordSchema<GeneralCfg> schema("GeneralCfg", general_fields());
    return schema;
}

const json::RecordSchema<AppearanceCfg>& AppearanceCfg::json_schema() {
    static const json::RecordSchema<AppearanceCfg> schema("AppearanceCfg", appearance_fields());
    return schema;
}

}  // namespace kx::config
