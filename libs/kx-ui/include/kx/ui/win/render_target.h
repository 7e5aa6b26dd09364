#pragma once

// Windows-only: window render targets, the frame bracket and the Direct2D canvas.
#include <cstdint>
#include <expected>
#include <string>

#include "kx/ui/canvas.h"
#include "kx/ui/d2d.h"
#include "kx/ui/text_bitmap_cache.h"

#include <d2d1.h>
#include <windows.h>
#include <wrl/client.h>

namespace kx::ui::win {

// A text drawn into the bitmap of a target compatible with the one it is drawn on. The target is
// kept with its bitmap: Wine's Direct2D faults drawing such a bitmap once its target is gone.
struct TextBitmap {
    Microsoft::WRL::ComPtr<ID2D1BitmapRenderTarget> target;
    Microsoft::WRL::ComPtr<ID2D1Bitmap> bitmap;
};
// Texts drawn into bitmaps of one target, for that target alone: its owner clears them whenever
// the target is dropped.
using TextBitmaps = TextBitmapCache<TextBitmap>;

// Draws the primitives on a render target it does not own; valid between the begin and the end
// of one frame, on the thread that owns the target. Every primitive uses one solid brush, the
// target owner's when it gives one (else made at the first use), set to the primitive's colour.
// With `texts`, a text is drawn once into a bitmap and that bitmap is drawn while the same text
// is drawn the same way again (the same pixels, without laying out and rasterising it anew).
class D2dCanvas final : public Canvas {
public:
    explicit D2dCanvas(ID2D1RenderTarget* target, ID2D1SolidColorBrush* brush = nullptr, TextBitmaps* texts = nullptr)
        : target_(target), brush_(brush), texts_(texts) {}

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

    // The brush the primitives use; null before the first one when no brush was given.
    [[nodiscard]] ID2D1SolidColorBrush* brush_for_testing() const { return brush_.Get(); }

private:
    // The brush set to `colour`; null when none can be made.
    [[nodiscard]] ID2D1SolidColorBrush* brush(Color colour);
    // Draws through `texts_`; false when the text must be drawn directly (no cache, a transform
    // other than a whole-pixel shift, a bitmap too large or not made).
    [[nodiscard]] bool draw_cached_text(std::string_view text,
                                        const std::wstring& wide,
                                        IDWriteTextFormat* format,
                                        RectF box,
                                        const TextStyle& style,
                                        Color colour);

    ID2D1RenderTarget* target_ = nullptr;
    Microsoft::WRL::ComPtr<ID2D1SolidColorBrush> brush_;
    TextBitmaps* texts_ = nullptr;
};

// Null when the brush cannot be made.
[[nodiscard]] Microsoft::WRL::ComPtr<ID2D1SolidColorBrush> create_solid_brush(ID2D1RenderTarget* target, Color colour);

enum class FrameResult : std::uint8_t {
    Drawn,
    // The device was lost: the target was dropped and the window invalidated; the next frame
    // makes a new one. Nothing to report.
    Repaint,
};

class WindowRenderTarget;

// One frame on a window target, from a successful `begin_frame` to `end()` or its destruction,
// whichever comes first: it holds the drawing lock and the canvas all that time, so end it, on
// the same thread, before anything that waits (a box, a modal loop). Moving keeps the frame open.
class [[nodiscard]] Frame {
public:
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    Frame(Frame&& other) noexcept;
    Frame& operator=(Frame&& other) noexcept;
    ~Frame();

    [[nodiscard]] D2dCanvas& canvas() { return canvas_; }
    D2dCanvas* operator->() { return &canvas_; }
    D2dCanvas& operator*() { return canvas_; }
    // False once ended (by `end()`, by the next `begin_frame` on the target, or by the target's
    // release).
    [[nodiscard]] bool open() const { return target_ != nullptr; }
    // Ends the frame (EndDraw, the lock given back); a lost device gives `Repaint`. An error for
    // a frame no longer open.
    std::expected<FrameResult, std::string> end();

private:
    friend class WindowRenderTarget;
    friend std::expected<Frame, std::string> begin_frame(WindowRenderTarget&, Color);
    Frame(WindowRenderTarget& target, D2dCanvas canvas);

    WindowRenderTarget* target_ = nullptr;
    D2dCanvas canvas_;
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
    friend std::expected<Frame, std::string> begin_frame(WindowRenderTarget&, Color);
    friend class Frame;

    void release();
    // Ends the open frame, if any, and leaves that `Frame` closed.
    std::expected<FrameResult, std::string> end_open_frame();

    HWND window_ = nullptr;
    PixelSize size_;
    float dpi_ = 96.0f;
    Microsoft::WRL::ComPtr<ID2D1HwndRenderTarget> target_;
    // Made with `target_` and dropped with it.
    Microsoft::WRL::ComPtr<ID2D1SolidColorBrush> brush_;
    // The frame between a successful `begin_frame` and its end: the drawing lock is held.
    Frame* open_frame_ = nullptr;
};

// A 0 side becomes 1. Errors carry the HRESULT; a call that succeeds without a target is an error.
[[nodiscard]] std::expected<WindowRenderTarget, std::string> create_render_target(HWND window,
                                                                                  std::uint32_t pixel_width,
                                                                                  std::uint32_t pixel_height,
                                                                                  float dpi);
// A height of 0 becomes 1; the same size makes no call; a failed resize is ignored.
void resize_render_target(WindowRenderTarget& target, std::uint32_t pixel_width, std::uint32_t pixel_height);
// Begins drawing and clears to `clear` (alpha included). Makes the target again after a lost
// device. A frame of the target still open is ended first. The target must outlive the frame's
// use; its release ends the frame.
[[nodiscard]] std::expected<Frame, std::string> begin_frame(WindowRenderTarget& target, Color clear);

// The window's DPI (system DPI for a null window or when the window has none), 96 for 0.
[[nodiscard]] std::uint32_t get_window_dpi(HWND window);
// The render DPI of a tool window: the process-wide `UiScale` (clamped) times its DPI.
[[nodiscard]] float ui_scaled_window_dpi(HWND window);
// Moves without resizing, activating or changing the z-order.
[[nodiscard]] std::expected<void, std::string> move_window(HWND window, int x, int y);

}  // namespace kx::ui::win
