#include "kx/core/config/widgets.h"

#include <algorithm>
#include <vector>

namespace kx::config {
namespace {

std::vector<json::Field<DatetimeCfg>> datetime_fields() {
    using json::absent;
    using json::field;
    return {
        field("enabled", &DatetimeCfg::enabled),
        field("mode", &DatetimeCfg::mode),
        field("show_lunar", &DatetimeCfg::show_lunar),
        field("show_weather", &DatetimeCfg::show_weather),
        field("show_holiday", &DatetimeCfg::show_holiday),
        field("x_ratio", &DatetimeCfg::x_ratio, absent(0.62)),
        field("y_ratio", &DatetimeCfg::y_ratio, absent(0.06)),
        field("manual", &DatetimeCfg::manual),
        field("scale", &DatetimeCfg::scale),
        field("locked", &DatetimeCfg::locked),
        field("anchor", &DatetimeCfg::anchor, absent(std::string())),
        field("margin_x", &DatetimeCfg::margin_x, absent(0.0)),
        field("margin_y", &DatetimeCfg::margin_y, absent(0.0)),
    };
}

std::vector<json::Field<TodosCfg>> todos_fields() {
    using json::absent;
    using json::field;
    return {
        field("panel_visible", &TodosCfg::panel_visible),
        field("x_ratio", &TodosCfg::x_ratio),
        field("y_ratio", &TodosCfg::y_ratio),
        field("width", &TodosCfg::width),
        field("folded", &TodosCfg::folded),
        field("max_items", &TodosCfg::max_items),
        field("opacity", &TodosCfg::opacity),
        field("locked", &TodosCfg::locked),
        field("anchor", &TodosCfg::anchor, absent(std::string())),
        field("margin_x", &TodosCfg::margin_x, absent(0.0)),
        field("margin_y", &TodosCfg::margin_y, absent(0.0)),
    };
}

// Clamps an origin to 0..limit, and to 0 when the panel is larger than the overlay.
double keep_inside(double origin, double limit) {
    return std::max(0.0, std::min(origin, limit));
}

}  // namespace

const json::RecordSchema<DatetimeCfg>& DatetimeCfg::json_schema() {
    static const json::RecordSchema<DatetimeCfg> schema("DatetimeCfg", datetime_fields());
    return schema;
}

const json::RecordSchema<TodosCfg>& TodosCfg::json_schema() {
    static const json::RecordSchema<TodosCfg> schema("TodosCfg", todos_fields());
    return schema;
}

std::optional<PanelCorner> anchor_corner(std::string_view anchor) {
    if (anchor == "tl") {
        return PanelCorner::TopLeft;
    }
    if (anchor == "tr") {
        return PanelCorner::TopRight;
    }
    if (anchor == "bl") {
        return PanelCorner::BottomLeft;
    }
    if (anchor == "br") {
        return PanelCorner::BottomRight;
    }
    return std::nullopt;
}

PanelPoint place_panel(const PanelPosition& position,
                       double panel_width,
                       double panel_height,
                       double overlay_width,
                       double overlay_height,
                       const PanelRect& work_area) {
    PanelPoint origin{position.x_ratio * overlay_width, position.y_ratio * overlay_height};
    if (const std::optional<PanelCorner> corner = anchor_corner(position.anchor)) {
        // NaN margins count as 0 as well: std::max keeps its first argument then.
        const double mx = std::max(0.0, position.margin_x);
        const double my = std::max(0.0, position.margin_y);
        const bool right = *corner == PanelCorner::TopRight || *corner == PanelCorner::BottomRight;
        const bool bottom = *corner == PanelCorner::BottomLeft || *corner == PanelCorner::BottomRight;
        origin.x = right ? work_area.x + work_area.width - mx - panel_width : work_area.x + mx;
        origin.y = bottom ? work_area.y + work_area.height - my - panel_height : work_area.y + my;
    }
    origin.x = keep_inside(origin.x, overlay_width - panel_width);
    origin.y = keep_inside(origin.y, overlay_height - panel_height);
    return origin;
}

}  // namespace kx::config
