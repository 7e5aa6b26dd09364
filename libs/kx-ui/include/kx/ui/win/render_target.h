#pragma once

// Windows-only: window render targets, the frame bracket and the Direct2D canvas.
#include <cstdint>
#include <expected>
#include <string>

#include "kx/ui/canvas.h"
#include "kx/ui/d2d.h"

#include <d2d1.h>
#include <windows.h>
#include <wrl/client.h>

namespace kx::ui::win {

// Draws the primitives on a render target it does not own; valid between the begin and the end
// of one frame, on the thread that owns the target.
class D2dCanvas final : public Canvas {
public:
    explicit D2dCanvas(ID2D1RenderTarget* target) : target_(target) {}

    [[nodiscard]] ID2D1RenderTarget* target() const { return target_; }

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

private:
    ID2D1RenderTarget* target_ = nullptr;
};

// Null when the brush cannot be made.
[[nodiscard]] Microsoft::WRL::ComPtr<ID2D1SolidColorBrush> create_solid_brush(ID2D1RenderTarget* target, Color colour);

enum class FrameResult : std::uint8_t {
    Drawn,
    // The device was lost: the target was dropped and the window invalidated; the next frame
    // makes a new one. Nothing to report.
    Repaint,
};

// One window's Direct2D target. Owned by the window's state; used on the window's thread only.
class WindowRenderTarget {
public:
    WindowRenderTarget() = default;
    WindowRenderTarget(const WindowRenderTarget&) = delete;
    WindowRenderTarget& operator=(const WindowRenderTarget&) = delete;
    WindowRenderTarget(WindowRenderTarget&& other) noexcept;
    WindowRenderTarget& operator=(WindowRenderTarget&& other) noexcept;
    // Ends a frame still open and releases the target under the drawing lock.
    ~WindowRenderTarget();

    [[nodiscard]] HWND window() const { return window_; }
    [[nodiscard]] std::uint32_t pixel_width() const { return size_.width; }
    [[nodiscard]] std::uint32_t pixel_height() const { return size_.height; }
    [[nodiscard]] float dpi() const { return dpi_; }
    // Null after a lost device until the next `begin_frame`.
    [[nodiscard]] ID2D1HwndRenderTarget* get() const { return target_.Get(); }

    // Painters then lay out in units of dpi / 96 pixels (`UiScale` * window DPI).
    void set_dpi(float dpi);

private:
    friend std::expected<WindowRenderTarget, std::string> create_render_target(HWND,
                                                                               std::uint32_t,
                                                                               std::uint32_t,
                                                                               float);
    friend void resize_render_target(WindowRenderTarget&, std::uint32_t, std::uint32_t);
    friend std::expected<D2dCanvas, std::string> begin_frame(WindowRenderTarget&, Color);
    friend std::expected<FrameResult, std::string> end_frame(WindowRenderTarget&);

    void release();

    HWND window_ = nullptr;
    PixelSize size_;
    float dpi_ = 96.0f;
    Microsoft::WRL::ComPtr<ID2D1HwndRenderTarget> target_;
    bool in_frame_ = false;  // between a successful `begin_frame` and its `end_frame`: the drawing lock is held
};

// A 0 side becomes 1. Errors carry the HRESULT; a call that succeeds without a target is an error.
[[nodiscard]] std::expected<WindowRenderTarget, std::string> create_render_target(HWND window,
                                                                                  std::uint32_t pixel_width,
                                                                                  std::uint32_t pixel_height,
                                                                                  float dpi);
// A height of 0 becomes 1; the same size makes no call; a failed resize is ignored.
void resize_render_target(WindowRenderTarget& target, std::uint32_t pixel_width, std::uint32_t pixel_height);
// Begins drawing and clears to `clear` (alpha included). Makes the target again after a lost
// device. A successful begin holds the drawing lock (`enter_drawing`) until its `end_frame`, so
// end every one, on the same thread, before anything that waits (a box, a modal loop). A frame
// still open is ended first.
[[nodiscard]] std::expected<D2dCanvas, std::string> begin_frame(WindowRenderTarget& target, Color clear);
[[nodiscard]] std::expected<FrameResult, std::string> end_frame(WindowRenderTarget& target);

// The window's DPI (system DPI for a null window or when the window has none), 96 for 0.
[[nodiscard]] std::uint32_t get_window_dpi(HWND window);
// The render DPI of a tool window: the process-wide `UiScale` (clamped) times its DPI.
[[nodiscard]] float ui_scaled_window_dpi(HWND window);
// Moves without resizing, activating or changing the z-order.
[[nodiscard]] std::expected<void, std::string> move_window(HWND window, int x, int y);

}  // namespace kx::ui::win
