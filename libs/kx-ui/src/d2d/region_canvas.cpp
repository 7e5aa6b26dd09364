#include "kx/ui/region_canvas.h"

#include <algorithm>
#include <cmath>

namespace kx::ui {

bool RegionCanvas::reaches(RectF bounds, float spread) {
    // Text halos, anti-aliasing and strokes spill a little past a call's own rectangle; NaN
    // bounds never count as outside.
    const float pad = std::abs(spread) + 2;
    const bool outside = bounds.x + bounds.w + pad < region_.x || bounds.x - pad > region_.x + region_.w ||
                         bounds.y + bounds.h + pad < region_.y || bounds.y - pad > region_.y + region_.h;
    if (outside) {
        ++dropped_;
        return false;
    }
    ++passed_;
    return true;
}

bool RegionCanvas::reaches(std::span<const PointF> points, float spread) {
    if (points.empty()) {
        return reaches(RectF{region_.x, region_.y, 0, 0}, spread);
    }
    float left = points.front().x;
    float right = left;
    float top = points.front().y;
    float bottom = top;
    for (const PointF& p : points) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    return reaches(RectF{left, top, right - left, bottom - top}, spread);
}

void RegionCanvas::fill_rect(RectF rect, Color colour) {
    if (reaches(rect, 0)) {
        inner_.fill_rect(rect, colour);
    }
}

void RegionCanvas::draw_line(PointF from, PointF to, Color colour, float width) {
    const PointF ends[] = {from, to};
    if (reaches(ends, width)) {
        inner_.draw_line(from, to, colour, width);
    }
}

void RegionCanvas::fill_round_rect(RectF rect, float radius, Color colour) {
    if (reaches(rect, 0)) {
        inner_.fill_round_rect(rect, radius, colour);
    }
}

void RegionCanvas::stroke_round_rect(RectF rect, float radius, Color colour, float stroke_width, StrokeDash dash) {
    if (reaches(rect, stroke_width)) {
        inner_.stroke_round_rect(rect, radius, colour, stroke_width, dash);
    }
}

void RegionCanvas::draw_text(std::string_view text, RectF box, const TextStyle& style, Color colour) {
    // The halo reaches a few units past the box.
    if (reaches(box, 4)) {
        inner_.draw_text(text, box, style, colour);
    }
}

void RegionCanvas::draw_bgra_bitmap(RectF rect,
                                    std::uint32_t pixel_width,
                                    std::uint32_t pixel_height,
                                    std::span<const std::uint8_t> pixels) {
    if (reaches(rect, 0)) {
        inner_.draw_bgra_bitmap(rect, pixel_width, pixel_height, pixels);
    }
}

void RegionCanvas::stroke_polyline(std::span<const PointF> points, Color colour, float width) {
    if (reaches(points, width)) {
        inner_.stroke_polyline(points, colour, width);
    }
}

void RegionCanvas::stroke_ellipse(PointF centre, float radius_x, float radius_y, Color colour, float width) {
    if (reaches(RectF{centre.x - radius_x, centre.y - radius_y, 2 * radius_x, 2 * radius_y}, width)) {
        inner_.stroke_ellipse(centre, radius_x, radius_y, colour, width);
    }
}

void RegionCanvas::stroke_arc(PointF centre, float radius, float start_degrees, float sweep_degrees, Color colour,
                              float width) {
    if (reaches(RectF{centre.x - radius, centre.y - radius, 2 * radius, 2 * radius}, width)) {
        inner_.stroke_arc(centre, radius, start_degrees, sweep_degrees, colour, width);
    }
}

void RegionCanvas::fill_polygon(std::span<const PointF> points, Color colour) {
    if (reaches(points, 0)) {
        inner_.fill_polygon(points, colour);
    }
}

void RegionCanvas::fill_ellipse(PointF centre, float radius_x, float radius_y, Color colour) {
    if (reaches(RectF{centre.x - radius_x, centre.y - radius_y, 2 * radius_x, 2 * radius_y}, 0)) {
        inner_.fill_ellipse(centre, radius_x, radius_y, colour);
    }
}

void RegionCanvas::push_clip(RectF rect) {
    inner_.push_clip(rect);
}

void RegionCanvas::pop_clip() {
    inner_.pop_clip();
}

}  // namespace kx::ui
