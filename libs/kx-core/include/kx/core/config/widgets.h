#pragma once

// Date and todo widget sections, and how a panel's position fields place it.

#include "kx/core/json/codec.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx::config {

// The views `DatetimeCfg::mode` accepts; normalisation replaces any other text by "day".
inline constexpr std::array<std::string_view, 3> kDatetimeModes = {"day", "week", "month"};

// Member initializers are the section default (absent section, fresh configuration); the
// field table gives the different values of keys missing from a present object.
// Load bearing: declaration order is the key order of the file and of the array form.
struct DatetimeCfg {
    bool enabled = true;
    std::string mode = "day";
    bool show_lunar = true;
    bool show_weather = true;
    bool show_holiday = true;
    double x_ratio = 0.78;   // key default 0.62
    double y_ratio = 0.015;  // key default 0.06
    bool manual = false;
    double scale = 1.0;
    bool locked = false;
    std::string anchor = "tr";  // key default ""
    double margin_x = 14.0;     // key default 0.0
    double margin_y = 14.0;     // key default 0.0

    [[nodiscard]] static DatetimeCfg make_default() { return {}; }

    static const json::RecordSchema<DatetimeCfg>& json_schema();
    bool operator==(const DatetimeCfg&) const = default;
};

// As `DatetimeCfg`: member initializers are the section default.
struct TodosCfg {
    bool panel_visible = true;
    double x_ratio = 0.3;
    double y_ratio = 0.34;
    double width = 320.0;
    bool folded = false;
    int32_t max_items = 20;
    int32_t opacity = 0;  // backplate density in percent
    bool locked = false;
    std::string anchor = "tr";  // key default ""
    double margin_x = 14.0;     // key default 0.0
    double margin_y = 360.0;    // key default 0.0

    [[nodiscard]] static TodosCfg make_default() { return {}; }

    static const json::RecordSchema<TodosCfg>& json_schema();
    bool operator==(const TodosCfg&) const = default;
};

enum class PanelCorner { TopLeft, TopRight, BottomLeft, BottomRight };

// "tl", "tr", "bl", "br" exactly; any other text (ASCII case included) means ratio placement.
[[nodiscard]] std::optional<PanelCorner> anchor_corner(std::string_view anchor);

// A panel's position fields, as the widget sections, the monitor section and the layout
// snapshots store them.
struct PanelPosition {
    std::string_view anchor;
    double x_ratio = 0.0;
    double y_ratio = 0.0;
    double margin_x = 0.0;
    double margin_y = 0.0;
};

struct PanelRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

struct PanelPoint {
    double x = 0.0;
    double y = 0.0;
};

// Top-left corner of a panel of `panel_width` x `panel_height` on an overlay of `overlay_width`
// x `overlay_height`, with `work_area` in overlay coordinates; every length in one unit (the
// caller scales the logical-pixel margins first). A corner anchor measures the margins (negative
// ones as 0) from the work area's edges; any other anchor takes the ratios of the overlay's size.
// The result is kept inside the overlay; the stored fields are not changed.
[[nodiscard]] PanelPoint place_panel(const PanelPosition& position,
                                     double panel_width,
                                     double panel_height,
                                     double overlay_width,
                                     double overlay_height,
                                     const PanelRect& work_area);

[[nodiscard]] inline PanelPosition panel_position(const DatetimeCfg& c) {
    return {c.anchor, c.x_ratio, c.y_ratio, c.margin_x, c.margin_y};
}
[[nodiscard]] inline PanelPosition panel_position(const TodosCfg& c) {
    return {c.anchor, c.x_ratio, c.y_ratio, c.margin_x, c.margin_y};
}

}  // namespace kx::config
