#pragma once

// Where the desktop widgets sit on the overlay surface, how a dropped widget snaps to a corner,
// and the small painting pieces every widget painter shares. Lengths are surface pixels.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/boxes.h"
#include "kx/core/config/online.h"
#include "kx/core/config/widgets.h"
#include "kx/core/palette.h"
#include "kx/ui/canvas.h"
#include "kx/ui/d2d.h"
#include "kx/ui/overlay/overlay_state.h"

namespace kx::ui::overlay_widgets {

// The usable area of a display in surface coordinates.
struct WorkRect {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
};

// Where a dropped widget goes: "tl", "tr", "bl", "br" or "free" (margins 0).
struct SnapResult {
    std::string anchor;
    double margin_x = 0;
    double margin_y = 0;
    friend bool operator==(const SnapResult&, const SnapResult&) = default;
};

// Top-left of a widget of `widget_w` x `widget_h`: a corner anchor measures the margins
// (negative ones as 0) from the work rectangle's edges; anything else takes the ratios of the
// surface. The widget always starts on the surface; one larger than the surface sits at 0.
[[nodiscard]] PointF anchored_widget_origin(std::string_view anchor,
                                            double margin_x,
                                            double margin_y,
                                            double x_ratio,
                                            double y_ratio,
                                            float widget_w,
                                            float widget_h,
                                            float surface_w,
                                            float surface_h,
                                            const WorkRect& work);

// The corner a widget dropped at `widget` snaps to: its centre must lie in the work rectangle
// and one edge gap must be 120 or less; the nearer side wins, ties to the left and the top.
[[nodiscard]] SnapResult widget_snap_anchor(const RectF& widget, const WorkRect& work);

struct WidgetSize {
    float width = 0;
    float height = 0;
    friend bool operator==(const WidgetSize&, const WidgetSize&) = default;
};

// The date panel's size from its view, its scale (0.8 to 2.4) and whether weather is shown.
[[nodiscard]] WidgetSize date_panel_size(const config::DatetimeCfg& datetime, const config::WeatherCfg& weather);

// The panel fill's alpha for an opacity percent: 1 at 0 or below (the panel stays
// hit-testable while invisible), else round(q / 100 * 245) within 1..248.
[[nodiscard]] std::uint8_t panel_fill_alpha(std::int32_t opacity_percent);

// A translucent panel: fill, inner highlight above 14 %, and the outline (accent 2 wide when
// selected).
void paint_panel_background(Canvas& canvas,
                            RectF rect,
                            float radius,
                            std::int32_t opacity_percent,
                            const palette::ThemePalette& palette,
                            bool selected);

// `draw_text` preceded, when the shadow's alpha is 9 or more, by the same text 0.5 right and
// 0.85 down in the shadow colour at min(round(alpha * 0.72), 220).
void draw_text_shadowed(Canvas& canvas,
                        std::string_view text,
                        RectF box,
                        const TextStyle& style,
                        Color colour,
                        Color shadow);

// `measure_text`, remembered per thread by text, size, weight and width: the painters measure the
// same labels every frame, and on Windows each measure is a DirectWrite layout. Holds at most a
// few hundred entries and starts over beyond that.
[[nodiscard]] TextSize measure_text_cached(std::string_view text, float size, FontWeight weight, float max_width);

// `colour` with its alpha replaced.
[[nodiscard]] constexpr Color with_alpha(Color colour, std::uint32_t alpha) {
    return (colour & 0x00FFFFFFu) | ((alpha & 0xFFu) << 24);
}

// What the title-bar buttons of one box share.
struct HeaderButtonContext {
    Canvas* canvas = nullptr;
    float top = 0;  // the title bar's top; buttons stand at top + 2
    float size = 22;
    overlay::HeaderButtonKind hovered = overlay::HeaderButtonKind::None;
    const palette::ThemePalette* palette = nullptr;
    Color text = 0;       // already blended for the box's opacity
    Color secondary = 0;  // same
    const config::BoxSpec* box = nullptr;            // its `collapsed` and `locked` flags
    std::vector<overlay::HeaderButton>* zones = nullptr;  // the box's button list, appended to
};

enum class ButtonState : std::uint8_t { Normal, Active };
enum class ButtonAvailability : std::uint8_t { Enabled, Disabled };

// Draws one button at (x, top + 2, size, size), records its zone, moves `x` left by size + 3
// and returns that advance.
float draw_header_button(const HeaderButtonContext& context,
                         float& x,
                         overlay::HeaderButtonKind kind,
                         ButtonState state,
                         ButtonAvailability availability);

}  // namespace kx::ui::overlay_widgets
