#pragma once

// A canvas that passes on only the calls that can reach one rectangle, so that repainting a small
// part of a large frame costs only what lies there (text above all).
#include <cstddef>
#include <span>
#include <string_view>

#include "kx/ui/canvas.h"

namespace kx::ui {

// Forwards to `inner` (not owned, must outlive it) every call whose bounds meet `region`; clips
// always. Bounds are generous (stroke widths included), never smaller than what is drawn.
class RegionCanvas final : public Canvas {
public:
    RegionCanvas(Canvas& inner, RectF region) : inner_(inner), region_(region) {}

    void fill_rect(RectF rect, Color colour) override;
    void draw_line(PointF from, PointF to, Color colour, float width) override;
    void fill_round_rect(RectF rect, float radius, Color colour) override;
    void stroke_round_rect(RectF rect, float radius, Color colour, float stroke_width, StrokeDash dash) override;
    void draw_text(std::string_view text, RectF box, const TextStyle& style, Color colour) override;
    void draw_bgra_bitmap(RectF rect,
                          std::uint32_t pixel_width,
                          std::uint32_t pixel_height,
                          std::span<const std::uint8_t> pixels) override;
    void stroke_polyline(std::span<const PointF> points, Color colour, float width) override;
    void stroke_ellipse(PointF centre, float radius_x, float radius_y, Color colour, float width) override;
    void stroke_arc(PointF centre, float radius, float start_degrees, float sweep_degrees, Color colour,
                    float width) override;
    void fill_polygon(std::span<const PointF> points, Color colour) override;
    void fill_ellipse(PointF centre, float radius_x, float radius_y, Color colour) override;
    void push_clip(RectF rect) override;
    void pop_clip() override;

    // Calls passed on and calls dropped, for tests.
    [[nodiscard]] std::size_t passed_for_testing() const { return passed_; }
    [[nodiscard]] std::size_t dropped_for_testing() const { return dropped_; }

private:
    [[nodiscard]] bool reaches(RectF bounds, float spread);
    [[nodiscard]] bool reaches(std::span<const PointF> points, float spread);

    Canvas& inner_;
    RectF region_;
    std::size_t passed_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace kx::ui
