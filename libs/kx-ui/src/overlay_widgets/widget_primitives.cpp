/*
 * Places and sizes overlay widgets, paints their panels, shadowed text and header buttons, and
 * measures text through a per-thread cache. Callers pass in geometry, settings and palette and get
 * back positions, sizes or drawing on the given canvas; the text cache is the only state kept
 * between calls. Header buttons are laid out from right to left by repeated calls that move one x
 * cursor, and a call can also record the button's rectangle as a hit zone, so the painted and the
 * clickable areas agree.
 */
#include "kx/ui/overlay_widgets/widget_primitives.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>

namespace kx::ui::overlay_widgets {

using overlay::HeaderButtonKind;

namespace {

// A nearest gap of exactly 120 still snaps, since the test below is strictly greater.
constexpr float kSnapDistance = 120.0f;

}  // namespace

PointF anchored_widget_origin(std::string_view anchor,
                              double margin_x,
                              double margin_y,
                              double x_ratio,
                              double y_ratio,
                              float widget_w,
                              float widget_h,
                              float surface_w,
                              float surface_h,
                              const WorkRect& work) {
    // The ratios go before the margins in this initialiser, the reverse of the parameter order
    // above, so take care when reordering either.
    const config::PanelPoint origin = config::place_panel({anchor, x_ratio, y_ratio, margin_x, margin_y}, widget_w,
                                                          widget_h, surface_w, surface_h,
                                                          {work.x, work.y, work.w, work.h});
    return {static_cast<float>(origin.x), static_cast<float>(origin.y)};
}

// Picks the corner nearest to the widget and returns its margins, or "free" with zero margins.
// With a work area of 1920 by 1040 at 0,0 and a 300 by 200 widget at 1600,30, the gaps are left
// 1600, right 20, top 30 and bottom 810, so the result is "tr" with margins 20 and 30.
SnapResult widget_snap_anchor(const RectF& widget, const WorkRect& work) {
    const float cx = widget.x + widget.w / 2;
    const float cy = widget.y + widget.h / 2;
    const bool centre_inside = cx >= work.x && cx <= work.x + work.w && cy >= work.y && cy <= work.y + work.h;
    if (!centre_inside) {
        return {"free", 0, 0};
    }
    // A widget hanging over an edge has a negative gap there; it counts as 0, so the margins
    // returned are never negative.
    const float left = std::max(widget.x - work.x, 0.0f);
    const float right = std::max(work.x + work.w - (widget.x + widget.w), 0.0f);
    const float top = std::max(widget.y - work.y, 0.0f);
    const float bottom = std::max(work.y + work.h - (widget.y + widget.h), 0.0f);
    // One close edge is enough. The margin on the other axis may then be far larger than the snap
    // distance.
    if (std::min({left, right, top, bottom}) > kSnapDistance) {
        return {"free", 0, 0};
    }
    // Equal gaps go to the left and the top, because both comparisons are strict.
    const bool to_right = left > right;
    const bool to_bottom = top > bottom;
    std::string anchor;
    anchor += to_bottom ? 'b' : 't';
    anchor += to_right ? 'r' : 'l';
    return {std::move(anchor), std::round(to_right ? right : left), std::round(to_bottom ? bottom : top)};
}

// Height is 16 of padding plus the calendar view plus an optional weather strip, all scaled. At
// scale 1 a month view with weather is 340 by 16 + 228 + 118 = 362. A mode other than "month" or
// "week" keeps the 116 view.
WidgetSize date_panel_size(const config::DatetimeCfg& datetime, const config::WeatherCfg& weather) {
    const float s = static_cast<float>(std::clamp(datetime.scale, 0.8, 2.4));
    float view = 116.0f * s;
    if (datetime.mode == "month") {
        view = 228.0f * s;
    } else if (datetime.mode == "week") {
        view = 118.0f * s;
    }
    // The strip needs both switches: weather itself and its display in the date panel.
    const float weather_strip = weather.enabled && datetime.show_weather ? 118.0f * s : 0.0f;
    return {340.0f * s, 16.0f * s + view + weather_strip};
}

// Maps 0 to 100 percent onto alpha 1 to 245, so the fill never becomes fully transparent: 0 gives
// 1, 50 gives 122.5 rounded to 123, and 100 gives 245. Values above 100 count as 100.
std::uint8_t panel_fill_alpha(std::int32_t opacity_percent) {
    if (opacity_percent <= 0) {
        return 1;
    }
    const double q = std::min(opacity_percent, 100);
    return static_cast<std::uint8_t>(std::clamp(std::lround(q / 100.0 * 245.0), 1L, 248L));
}

// Palette roles: `border` is the solid line colour, `border_translucent` the outline colour.
void paint_panel_background(Canvas& canvas,
                            RectF rect,
                            float radius,
                            std::int32_t opacity_percent,
                            const palette::ThemePalette& palette,
                            bool selected) {
    // Clamped for the border blend further down; panel_fill_alpha limits the raw value by itself.
    const std::int32_t q = std::clamp(opacity_percent, 0, 100);
    canvas.fill_round_rect(rect, radius, with_alpha(palette.panel, panel_fill_alpha(opacity_percent)));
    // At 14 percent or less the inner highlight is left out. It sits one unit inside the panel,
    // with its radius reduced to match, and its size is kept at 1 or more for tiny panels.
    if (opacity_percent > 14) {
        const Color highlight = palette.dark ? 0x1CFFFFFF : 0x78FFFFFF;
        canvas.stroke_round_rect({rect.x + 1, rect.y + 1, std::max(rect.w - 2, 1.0f), std::max(rect.h - 2, 1.0f)},
                                 std::max(radius - 1, 0.0f), highlight, 1, StrokeDash::Solid);
    }
    // A stroke is centred on its path, so the half-unit inset puts a 1-wide line inside the
    // panel's edge.
    const RectF outline{rect.x + 0.5f, rect.y + 0.5f, std::max(rect.w - 1, 1.0f), std::max(rect.h - 1, 1.0f)};
    // Selection replaces the normal border with a thicker accent line, so the blend below is
    // skipped.
    if (selected) {
        canvas.stroke_round_rect(outline, radius, palette.accent, 2, StrokeDash::Solid);
        return;
    }
    Color border = palette.border_translucent;
    // The border moves from the translucent colour towards the solid one as opacity rises; at 0
    // percent the translucent colour is used unchanged.
    if (opacity_percent > 0) {
        border = palette::lerp_color(border, palette.border, static_cast<double>(q) / 100.0);
    }
    canvas.stroke_round_rect(outline, radius, border, 1, StrokeDash::Solid);
}

// The shadow is drawn first, slightly right and down, so that the text covers it.
void draw_text_shadowed(Canvas& canvas,
                        std::string_view text,
                        RectF box,
                        const TextStyle& style,
                        Color colour,
                        Color shadow) {
    const std::uint32_t alpha = shadow >> 24;
    // A shadow with alpha below 9 is skipped, which saves a second text draw. Otherwise its alpha
    // is scaled by 0.72, so 255 becomes 184.
    if (alpha >= 9) {
        const auto shadow_alpha = static_cast<std::uint32_t>(std::min(std::lround(alpha * 0.72), 220L));
        canvas.draw_text(text, {box.x + 0.5f, box.y + 0.85f, box.w, box.h}, style, with_alpha(shadow, shadow_alpha));
    }
    canvas.draw_text(text, box, style, colour);
}

namespace {

// A pen for small icons: shapes are given as offsets from the centre cx, cy, and these are added
// just before drawing. Offsets are fixed lengths, so a larger button moves the centre but does not
// enlarge the icon. The canvas is held by reference and must outlive the glyph.
struct Glyph {
    Canvas& canvas;
    float cx = 0;
    float cy = 0;
    Color colour = 0;

    [[nodiscard]] PointF at(float dx, float dy) const { return {cx + dx, cy + dy}; }
    void line(float x1, float y1, float x2, float y2, float width) const {
        canvas.draw_line(at(x1, y1), at(x2, y2), colour, width);
    }
    template <std::size_t N>
    void polyline(const std::array<PointF, N>& offsets, float width) const {
        // The size comes from the array type, so the shifted copy lives on the stack.
        std::array<PointF, N> points{};
        for (std::size_t i = 0; i < N; ++i) {
            points[i] = at(offsets[i].x, offsets[i].y);
        }
        canvas.stroke_polyline(points, colour, width);
    }
    [[nodiscard]] RectF rect(float dx, float dy, float w, float h) const { return {cx + dx, cy + dy, w, h}; }
};

// The two shackles differ at the right leg: locked, it reaches the body's top at -0.6; unlocked,
// it ends at -2.4 and leaves a visible gap.
void draw_padlock(const Glyph& g, bool locked) {
    const RectF body = g.rect(-4, -0.6f, 8, 6);
    if (locked) {
        g.canvas.fill_round_rect(body, 1.6f, with_alpha(g.colour, 0x37));
    }
    g.canvas.stroke_round_rect(body, 1.6f, g.colour, 1.45f, StrokeDash::Solid);
    if (locked) {
        g.polyline(std::array<PointF, 6>{{{-2.4f, -0.6f}, {-2.4f, -3.6f}, {-1.2f, -4.8f}, {1.2f, -4.8f},
                                          {2.4f, -3.6f}, {2.4f, -0.6f}}},
                   1.45f);
        return;
    }
    g.polyline(std::array<PointF, 6>{{{-2.2f, -0.6f}, {-2.2f, -3.8f}, {-1, -5}, {1.4f, -5}, {2.6f, -3.8f},
                                      {2.6f, -2.4f}}},
               1.45f);
}

void draw_pushpin(const Glyph& g, bool active) {
    if (active) {
        g.canvas.fill_round_rect(g.rect(-3.2f, -4.8f, 6.4f, 2), 0.8f, g.colour);
        g.canvas.fill_rect(g.rect(-1.8f, -2.8f, 3.6f, 3.4f), g.colour);
    } else {
        g.line(-3.2f, -4.4f, 3.2f, -4.4f, 1.5f);
        g.canvas.stroke_round_rect(g.rect(-2, -2.8f, 4, 3.6f), 0.5f, g.colour, 1.35f, StrokeDash::Solid);
    }
    // The crossbar and needle are shared by both states; just the head above them changes from
    // outline to solid.
    g.line(-4, 1, 4, 1, 1.5f);
    g.line(0, 1, 0, 6.2f, 1.5f);
}

void draw_glyph(const Glyph& g, HeaderButtonKind kind, bool active, const config::BoxSpec* box) {
    // The box is optional; without one the icons show the expanded and unlocked forms.
    const bool collapsed = box != nullptr && box->collapsed;
    const bool locked = box != nullptr && box->locked;
    switch (kind) {
        case HeaderButtonKind::Collapse:
            // The chevron points down when collapsed and up when expanded, since y grows
            // downwards.
            if (collapsed) {
                g.polyline(std::array<PointF, 3>{{{-4, -1.6f}, {0, 2.4f}, {4, -1.6f}}}, 1.6f);
            } else {
                g.polyline(std::array<PointF, 3>{{{-4, 1.8f}, {0, -2.2f}, {4, 1.8f}}}, 1.6f);
            }
            return;
        case HeaderButtonKind::AutoHide:
            g.line(-4.4f, -4.2f, 4.4f, -4.2f, 1.55f);
            g.line(0, 4.4f, 0, -1.2f, 1.55f);
            g.polyline(std::array<PointF, 3>{{{-2.8f, 1.4f}, {0, -1.4f}, {2.8f, 1.4f}}}, 1.55f);
            return;
        case HeaderButtonKind::Lock:
            draw_padlock(g, locked);
            return;
        case HeaderButtonKind::QuickSearch:
            g.canvas.stroke_ellipse(g.at(-1.2f, -1.2f), 3.6f, 3.6f, g.colour, 1.5f);
            g.line(1.4f, 1.4f, 4.6f, 4.6f, 1.65f);
            return;
        case HeaderButtonKind::PinWallpaper:
            draw_pushpin(g, active);
            return;
        case HeaderButtonKind::RandomWallpaper:
            g.line(-4.4f, -3, 4.2f, 3, 1.2f);
            g.line(-4.4f, 3, 4.2f, -3, 1.2f);
            g.polyline(std::array<PointF, 3>{{{1.8f, 3.2f}, {4.4f, 3.2f}, {4.2f, 0.8f}}}, 1.2f);
            g.polyline(std::array<PointF, 3>{{{1.8f, -3.2f}, {4.4f, -3.2f}, {4.2f, -0.8f}}}, 1.45f);
            return;
        case HeaderButtonKind::NextWallpaper:
            g.polyline(std::array<PointF, 3>{{{-2, -4.2f}, {2.4f, 0}, {-2, 4.2f}}}, 1.65f);
            return;
        case HeaderButtonKind::PreviousWallpaper:
            g.polyline(std::array<PointF, 3>{{{2, -4.2f}, {-2.4f, 0}, {2, 4.2f}}}, 1.65f);
            return;
        case HeaderButtonKind::None:
            return;
    }
}

}  // namespace

// Draws one button with its left edge at x, then moves x left for the next one and returns the
// distance used. With size 22 and x at 300, x becomes 275 and 25 is returned. The context's canvas
// and palette must not be null, while its box and zones may be.
float draw_header_button(const HeaderButtonContext& context,
                         float& x,
                         HeaderButtonKind kind,
                         ButtonState state,
                         ButtonAvailability availability) {
    Canvas& canvas = *context.canvas;
    const palette::ThemePalette& palette = *context.palette;
    const float c = context.size;
    const RectF square{x, context.top + 2, c, c};
    const bool active = state == ButtonState::Active;
    const bool disabled = availability == ButtonAvailability::Disabled;
    const bool hovered = context.hovered == kind;
    const Color muted = with_alpha(context.secondary, 0x55);
    Color glyph = with_alpha(context.text, 0xD2);
    // Active is tested before disabled, so a button that is both keeps its accent background but
    // gets the muted icon and no hover effect.
    if (active) {
        canvas.fill_round_rect(square, 5.5f, with_alpha(palette.accent, hovered && !disabled ? 0x4C : 0x30));
        glyph = disabled ? muted : palette.accent_strong;
    } else if (disabled) {
        glyph = muted;
    } else if (hovered) {
        canvas.fill_round_rect(square, 5.5f, with_alpha(palette.hover, 0x96));
        glyph = context.text;
    }
    draw_glyph(Glyph{canvas, x + c / 2, square.y + c / 2, glyph}, kind, active, context.box);
    // Disabled buttons are recorded too, with their flag set, so hit testing can tell them from
    // empty space.
    if (context.zones != nullptr) {
        context.zones->push_back({.rect = square, .kind = kind, .disabled = disabled});
    }
    x -= c + 3;
    return c + 3;
}

namespace {

// Borrowed form of the cache key, used for lookups without copying the text. It is valid only as
// long as the text it points to.
struct MeasureKeyView {
    std::string_view text;
    float size = 0;
    float max_width = 0;
    FontWeight weight = FontWeight::Normal;
};

// Owning form of the key, stored in the map because the caller's text may be gone by the next
// lookup.
struct MeasureKey {
    std::string text;
    float size = 0;
    float max_width = 0;
    FontWeight weight = FontWeight::Normal;
    [[nodiscard]] MeasureKeyView view() const { return {text, size, max_width, weight}; }
};

struct MeasureKeyHash {
    using is_transparent = void;
    // The owning overload forwards here, so both key forms hash alike; without that, a lookup by
    // view would miss stored keys.
    [[nodiscard]] std::size_t operator()(const MeasureKeyView& k) const noexcept {
        std::size_t h = std::hash<std::string_view>{}(k.text);
        h ^= std::hash<float>{}(k.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<float>{}(k.max_width) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h ^ static_cast<std::size_t>(k.weight);
    }
    [[nodiscard]] std::size_t operator()(const MeasureKey& k) const noexcept { return (*this)(k.view()); }
};

struct MeasureKeyEqual {
    using is_transparent = void;
    [[nodiscard]] static bool same(const MeasureKeyView& a, const MeasureKeyView& b) {
        // The cheap number comparisons run first, and the text is compared last.
        return a.size == b.size && a.max_width == b.max_width && a.weight == b.weight && a.text == b.text;
    }
    [[nodiscard]] bool operator()(const MeasureKey& a, const MeasureKey& b) const { return same(a.view(), b.view()); }
    [[nodiscard]] bool operator()(const MeasureKeyView& a, const MeasureKey& b) const { return same(a, b.view()); }
    [[nodiscard]] bool operator()(const MeasureKey& a, const MeasureKeyView& b) const { return same(a.view(), b); }
};

}  // namespace

// Looks up by view, so a hit allocates no string. The key covers all four arguments, because each
// is passed on to the measurement.
TextSize measure_text_cached(std::string_view text, float size, FontWeight weight, float max_width) {
    constexpr std::size_t kLimit = 512;
    // One cache per thread, so no lock is needed, and a thread does not see sizes measured by
    // another.
    thread_local std::unordered_map<MeasureKey, TextSize, MeasureKeyHash, MeasureKeyEqual> cache;
    const MeasureKeyView key{text, size, max_width, weight};
    if (const auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    // The whole cache is dropped once it holds 512 entries, which bounds its size without tracking
    // age. Results are returned by value, so clearing leaves earlier ones intact.
    if (cache.size() >= kLimit) {
        cache.clear();
    }
    const TextSize measured = measure_text(text, size, weight, max_width);
    cache.emplace(MeasureKey{std::string(text), size, max_width, weight}, measured);
    return measured;
}

}  // namespace kx::ui::overlay_widgets
