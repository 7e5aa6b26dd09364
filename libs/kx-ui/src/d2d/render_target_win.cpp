#include "kx/ui/win/render_target.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "end_draw_win.h"
#include "kx/core/win/error.h"
#include "kx/core/win/wide.h"
#include "kx/ui/ui_scale.h"
#include "kx/ui/win/d2d_context.h"

#include <d2d1.h>
#include <d2derr.h>

namespace kx::ui::win {

using Microsoft::WRL::ComPtr;

namespace {

D2D1_RECT_F to_d2d(RectF r) {
    return D2D1_RECT_F{.left = r.x, .top = r.y, .right = r.x + r.w, .bottom = r.y + r.h};
}

D2D1_POINT_2F to_d2d(PointF p) {
    return D2D1_POINT_2F{.x = p.x, .y = p.y};
}

D2D1_COLOR_F to_d2d_color(Color colour) {
    const ColorF f = color_to_floats(colour);
    return D2D1_COLOR_F{.r = f.r, .g = f.g, .b = f.b, .a = f.a};
}

std::expected<ComPtr<ID2D1HwndRenderTarget>, std::string> make_hwnd_target(HWND window, PixelSize size, float dpi) {
    D2D1_RENDER_TARGET_PROPERTIES props{};
    props.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
    props.pixelFormat = D2D1_PIXEL_FORMAT{.format = DXGI_FORMAT_UNKNOWN, .alphaMode = D2D1_ALPHA_MODE_UNKNOWN};
    props.dpiX = dpi;
    props.dpiY = dpi;
    props.usage = D2D1_RENDER_TARGET_USAGE_NONE;
    props.minLevel = D2D1_FEATURE_LEVEL_DEFAULT;
    D2D1_HWND_RENDER_TARGET_PROPERTIES hwnd_props{};
    hwnd_props.hwnd = window;
    hwnd_props.pixelSize = D2D1_SIZE_U{.width = size.width, .height = size.height};
    hwnd_props.presentOptions = D2D1_PRESENT_OPTIONS_NONE;
    ComPtr<ID2D1HwndRenderTarget> target;
    const DrawingLock lock;
    const HRESULT hr = d2d_context().factory->CreateHwndRenderTarget(props, hwnd_props, &target);
    if (FAILED(hr)) {
        return std::unexpected(kx::core::win::hresult_text("CreateHwndRenderTarget", hr));
    }
    if (!target) {
        return std::unexpected(kx::core::win::hresult_text("CreateHwndRenderTarget", E_POINTER));
    }
    return target;
}

}  // namespace

ComPtr<ID2D1SolidColorBrush> create_solid_brush(ID2D1RenderTarget* target, Color colour) {
    ComPtr<ID2D1SolidColorBrush> brush;
    if (FAILED(target->CreateSolidColorBrush(to_d2d_color(colour), &brush))) {
        return nullptr;
    }
    return brush;
}

std::expected<FrameResult, std::string> end_draw(ID2D1RenderTarget* target) {
    const HRESULT hr = target->EndDraw();
    if (hr == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
        return FrameResult::Repaint;
    }
    if (FAILED(hr)) {
        return std::unexpected(kx::core::win::hresult_text("EndDraw", hr));
    }
    return FrameResult::Drawn;
}

ID2D1SolidColorBrush* D2dCanvas::brush(Color colour) {
    if (!brush_) {
        brush_ = create_solid_brush(target_, colour);
        return brush_.Get();
    }
    brush_->SetColor(to_d2d_color(colour));
    return brush_.Get();
}

void D2dCanvas::fill_rect(RectF rect, Color colour) {
    if (!color_visible(colour) || !rect_has_area(rect)) {
        return;
    }
    if (ID2D1SolidColorBrush* const solid = brush(colour)) {
        target_->FillRectangle(to_d2d(rect), solid);
    }
}

void D2dCanvas::draw_line(PointF from, PointF to, Color colour, float width) {
    if (!color_visible(colour)) {
        return;
    }
    if (ID2D1SolidColorBrush* const solid = brush(colour)) {
        target_->DrawLine(to_d2d(from), to_d2d(to), solid, width, d2d_context().round_stroke.Get());
    }
}

void D2dCanvas::fill_round_rect(RectF rect, float radius, Color colour) {
    if (!color_visible(colour) || !rect_has_area(rect)) {
        return;
    }
    if (ID2D1SolidColorBrush* const solid = brush(colour)) {
        target_->FillRoundedRectangle(D2D1_ROUNDED_RECT{.rect = to_d2d(rect), .radiusX = radius, .radiusY = radius},
                                      solid);
    }
}

void D2dCanvas::stroke_round_rect(RectF rect, float radius, Color colour, float stroke_width, StrokeDash dash) {
    if (!color_visible(colour) || !rect_has_area(rect)) {
        return;
    }
    if (ID2D1SolidColorBrush* const solid = brush(colour)) {
        ID2D1StrokeStyle* style = dash == StrokeDash::Dashed ? d2d_context().dashed_stroke.Get() : nullptr;
        target_->DrawRoundedRectangle(D2D1_ROUNDED_RECT{.rect = to_d2d(rect), .radiusX = radius, .radiusY = radius},
                                      solid, stroke_width, style);
    }
}

void D2dCanvas::draw_text(std::string_view text, RectF box, const TextStyle& style, Color colour) {
    if (text.empty() || !color_visible(colour) || !rect_has_area(box)) {
        return;
    }
    ID2D1SolidColorBrush* const solid = brush(colour);
    if (solid == nullptr) {
        return;
    }
    const ComPtr<IDWriteTextFormat> format =
        text_format(style.size, style.weight, style.align, style.vcentre, style.wrap);
    const std::wstring wide = kx::core::win::to_wide(text);
    if (draw_cached_text(text, wide, format.Get(), box, style, colour)) {
        return;
    }
    target_->DrawText(wide.c_str(), static_cast<UINT32>(wide.size()), format.Get(), to_d2d(box), solid,
                      D2D1_DRAW_TEXT_OPTIONS_CLIP, DWRITE_MEASURING_MODE_NATURAL);
}

namespace {

// A text bitmap larger than this is not made: the text is drawn directly.
constexpr std::uint64_t kMaxTextBitmapBytes = 1u << 20;

bool whole_pixels(float device) {
    return std::abs(device - std::round(device)) < 1e-3f;
}

std::uint64_t font_identity() {
    static const std::uint64_t id = std::hash<std::wstring>{}(d2d_context().font_family);
    return id;
}

// `wide` laid out in a `box`-sized rectangle `offset` (target units) into a transparent
// `pixels`-sized bitmap compatible with `target`, as DrawText would draw it there.
TextBitmap render_text_bitmap(ID2D1RenderTarget* target,
                              const std::wstring& wide,
                              IDWriteTextFormat* format,
                              D2D1_RECT_F layout,
                              D2D1_SIZE_U pixels,
                              float dpi,
                              Color colour) {
    const D2D1_SIZE_F size{.width = static_cast<float>(pixels.width) * 96.0f / dpi,
                           .height = static_cast<float>(pixels.height) * 96.0f / dpi};
    const D2D1_PIXEL_FORMAT pixel_format{.format = DXGI_FORMAT_B8G8R8A8_UNORM,
                                         .alphaMode = D2D1_ALPHA_MODE_PREMULTIPLIED};
    ComPtr<ID2D1BitmapRenderTarget> texts;
    if (FAILED(target->CreateCompatibleRenderTarget(&size, &pixels, &pixel_format,
                                                    D2D1_COMPATIBLE_RENDER_TARGET_OPTIONS_NONE, &texts)) ||
        !texts) {
        return {};
    }
    texts->SetDpi(dpi, dpi);
    texts->SetTextAntialiasMode(target->GetTextAntialiasMode());
    const ComPtr<ID2D1SolidColorBrush> solid = create_solid_brush(texts.Get(), colour);
    if (!solid) {
        return {};
    }
    texts->BeginDraw();
    texts->Clear(D2D1_COLOR_F{.r = 0, .g = 0, .b = 0, .a = 0});
    texts->DrawText(wide.c_str(), static_cast<UINT32>(wide.size()), format, layout, solid.Get(),
                    D2D1_DRAW_TEXT_OPTIONS_CLIP, DWRITE_MEASURING_MODE_NATURAL);
    ComPtr<ID2D1Bitmap> bitmap;
    if (FAILED(texts->EndDraw()) || FAILED(texts->GetBitmap(&bitmap)) || !bitmap) {
        return {};
    }
    return TextBitmap{.target = std::move(texts), .bitmap = std::move(bitmap)};
}

}  // namespace

bool D2dCanvas::draw_cached_text(std::string_view text,
                                 const std::wstring& wide,
                                 IDWriteTextFormat* format,
                                 RectF box,
                                 const TextStyle& style,
                                 Color colour) {
    if (texts_ == nullptr || format == nullptr) {
        return false;
    }
    float dpi = 0;
    float dpi_y = 0;
    target_->GetDpi(&dpi, &dpi_y);
    D2D1_MATRIX_3X2_F m{};
    target_->GetTransform(&m);
    const float k = dpi / 96.0f;
    // Only a shift by whole pixels keeps the bitmap's pixels on the target's.
    if (!(dpi > 0) || dpi != dpi_y || m._11 != 1 || m._12 != 0 || m._21 != 0 || m._22 != 1 ||
        !whole_pixels(m._31 * k) || !whole_pixels(m._32 * k)) {
        return false;
    }
    const PixelPlace left = pixel_place(box.x * k);
    const PixelPlace top = pixel_place(box.y * k);
    const float fx = static_cast<float>(left.frac64) / 64.0f;
    const float fy = static_cast<float>(top.frac64) / 64.0f;
    const float width = std::ceil(fx + box.w * k);
    const float height = std::ceil(fy + box.h * k);
    if (!(width >= 1 && height >= 1) || static_cast<double>(width) * height * 4 > kMaxTextBitmapBytes) {
        return false;
    }
    const D2D1_SIZE_U pixels{.width = static_cast<UINT32>(width), .height = static_cast<UINT32>(height)};
    TextBitmapKey key = text_bitmap_key(text, box, style, colour, box.x * k, box.y * k, dpi, font_identity());
    ComPtr<ID2D1Bitmap> bitmap;
    if (const TextBitmap* kept = texts_->find(key)) {
        bitmap = kept->bitmap;
    } else {
        const D2D1_RECT_F layout{.left = fx / k, .top = fy / k, .right = fx / k + box.w, .bottom = fy / k + box.h};
        TextBitmap made = render_text_bitmap(target_, wide, format, layout, pixels, dpi, colour);
        if (!made.bitmap) {
            return false;
        }
        bitmap = made.bitmap;
        texts_->insert(std::move(key), std::move(made), std::size_t{pixels.width} * pixels.height * 4);
    }
    const auto x = static_cast<float>(left.pixel);
    const auto y = static_cast<float>(top.pixel);
    const D2D1_RECT_F destination{.left = x / k, .top = y / k, .right = (x + width) / k, .bottom = (y + height) / k};
    target_->DrawBitmap(bitmap.Get(), destination, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR, nullptr);
    return true;
}

void D2dCanvas::draw_bgra_bitmap(RectF rect,
                                 std::uint32_t pixel_width,
                                 std::uint32_t pixel_height,
                                 std::span<const std::uint8_t> pixels) {
    if (!bitmap_bytes_suffice(pixel_width, pixel_height, pixels.size())) {
        return;
    }
    D2D1_BITMAP_PROPERTIES props{};
    props.pixelFormat =
        D2D1_PIXEL_FORMAT{.format = DXGI_FORMAT_B8G8R8A8_UNORM, .alphaMode = D2D1_ALPHA_MODE_PREMULTIPLIED};
    props.dpiX = 96.0f;
    props.dpiY = 96.0f;
    ComPtr<ID2D1Bitmap> bitmap;
    if (FAILED(target_->CreateBitmap(D2D1_SIZE_U{.width = pixel_width, .height = pixel_height}, pixels.data(),
                                     pixel_width * 4, props, &bitmap))) {
        return;
    }
    target_->DrawBitmap(bitmap.Get(), to_d2d(rect), 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, nullptr);
}

void D2dCanvas::stroke_polyline(std::span<const PointF> points, Color colour, float width) {
    if (points.size() < 2 || !color_visible(colour)) {
        return;
    }
    const D2dContext& ctx = d2d_context();
    ComPtr<ID2D1PathGeometry> path;
    ComPtr<ID2D1GeometrySink> sink;
    if (FAILED(ctx.factory->CreatePathGeometry(&path)) || FAILED(path->Open(&sink))) {
        return;
    }
    sink->BeginFigure(to_d2d(points.front()), D2D1_FIGURE_BEGIN_HOLLOW);
    for (PointF p : points.subspan(1)) {
        sink->AddLine(to_d2d(p));
    }
    sink->EndFigure(D2D1_FIGURE_END_OPEN);
    if (FAILED(sink->Close())) {
        return;
    }
    if (ID2D1SolidColorBrush* const solid = brush(colour)) {
        target_->DrawGeometry(path.Get(), solid, width, ctx.round_stroke.Get());
    }
}

void D2dCanvas::stroke_ellipse(PointF centre, float radius_x, float radius_y, Color colour, float width) {
    if (!color_visible(colour) || !(radius_x > 0) || !(radius_y > 0)) {
        return;
    }
    if (ID2D1SolidColorBrush* const solid = brush(colour)) {
        target_->DrawEllipse(D2D1_ELLIPSE{.point = to_d2d(centre), .radiusX = radius_x, .radiusY = radius_y},
                             solid, width, nullptr);
    }
}

void D2dCanvas::stroke_arc(PointF centre,
                           float radius,
                           float start_degrees,
                           float sweep_degrees,
                           Color colour,
                           float width) {
    if (!color_visible(colour) || !(radius > 0) || !std::isfinite(sweep_degrees) || sweep_degrees == 0) {
        return;
    }
    const float sweep = std::clamp(sweep_degrees, -359.99f, 359.99f);
    const auto point_at = [&](float degrees) {
        const float rad = degrees * 3.14159265358979f / 180.0f;
        return D2D1_POINT_2F{.x = centre.x + radius * std::cos(rad), .y = centre.y + radius * std::sin(rad)};
    };
    const D2dContext& ctx = d2d_context();
    ComPtr<ID2D1PathGeometry> path;
    ComPtr<ID2D1GeometrySink> sink;
    if (FAILED(ctx.factory->CreatePathGeometry(&path)) || FAILED(path->Open(&sink))) {
        return;
    }
    sink->BeginFigure(point_at(start_degrees), D2D1_FIGURE_BEGIN_HOLLOW);
    sink->AddArc(D2D1_ARC_SEGMENT{
        .point = point_at(start_degrees + sweep),
        .size = D2D1_SIZE_F{.width = radius, .height = radius},
        .rotationAngle = 0,
        .sweepDirection = sweep > 0 ? D2D1_SWEEP_DIRECTION_CLOCKWISE : D2D1_SWEEP_DIRECTION_COUNTER_CLOCKWISE,
        .arcSize = std::abs(sweep) > 180 ? D2D1_ARC_SIZE_LARGE : D2D1_ARC_SIZE_SMALL});
    sink->EndFigure(D2D1_FIGURE_END_OPEN);
    if (FAILED(sink->Close())) {
        return;
    }
    ID2D1SolidColorBrush* const solid = brush(colour);
    if (solid == nullptr) {
        return;
    }
    // Wine's Direct2D keeps no arc segment (the figure stays one point); the same arc then goes
    // as short lines, one per 6 degrees at most.
    D2D1_RECT_F bounds{};
    const bool arc_kept = SUCCEEDED(path->GetBounds(nullptr, &bounds)) &&
                          (bounds.right - bounds.left > 0.5f || bounds.bottom - bounds.top > 0.5f);
    if (arc_kept) {
        target_->DrawGeometry(path.Get(), solid, width, ctx.round_stroke.Get());
        return;
    }
    const int steps = std::max(2, static_cast<int>(std::ceil(std::abs(sweep) / 6.0f)));
    std::vector<PointF> points;
    for (int i = 0; i <= steps; ++i) {
        const D2D1_POINT_2F p = point_at(start_degrees + sweep * static_cast<float>(i) / static_cast<float>(steps));
        points.push_back({p.x, p.y});
    }
    stroke_polyline(points, colour, width);
}

void D2dCanvas::fill_polygon(std::span<const PointF> points, Color colour) {
    if (points.size() < 3 || !color_visible(colour)) {
        return;
    }
    ComPtr<ID2D1PathGeometry> path;
    ComPtr<ID2D1GeometrySink> sink;
    if (FAILED(d2d_context().factory->CreatePathGeometry(&path)) || FAILED(path->Open(&sink))) {
        return;
    }
    sink->BeginFigure(to_d2d(points.front()), D2D1_FIGURE_BEGIN_FILLED);
    for (PointF p : points.subspan(1)) {
        sink->AddLine(to_d2d(p));
    }
    sink->EndFigure(D2D1_FIGURE_END_CLOSED);
    if (FAILED(sink->Close())) {
        return;
    }
    if (ID2D1SolidColorBrush* const solid = brush(colour)) {
        target_->FillGeometry(path.Get(), solid, nullptr);
    }
}

void D2dCanvas::fill_ellipse(PointF centre, float radius_x, float radius_y, Color colour) {
    if (!color_visible(colour) || !(radius_x > 0) || !(radius_y > 0)) {
        return;
    }
    if (ID2D1SolidColorBrush* const solid = brush(colour)) {
        target_->FillEllipse(D2D1_ELLIPSE{.point = to_d2d(centre), .radiusX = radius_x, .radiusY = radius_y},
                             solid);
    }
}

void D2dCanvas::push_clip(RectF rect) {
    target_->PushAxisAlignedClip(to_d2d(rect), D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
}

void D2dCanvas::pop_clip() {
    target_->PopAxisAlignedClip();
}

Frame::Frame(WindowRenderTarget& target, D2dCanvas canvas) : target_(&target), canvas_(std::move(canvas)) {
    target.open_frame_ = this;
}

Frame::Frame(Frame&& other) noexcept
    : target_(std::exchange(other.target_, nullptr)), canvas_(std::move(other.canvas_)) {
    if (target_ != nullptr) {
        target_->open_frame_ = this;
    }
}

Frame& Frame::operator=(Frame&& other) noexcept {
    if (this != &other) {
        (void)end();
        target_ = std::exchange(other.target_, nullptr);
        canvas_ = std::move(other.canvas_);
        if (target_ != nullptr) {
            target_->open_frame_ = this;
        }
    }
    return *this;
}

Frame::~Frame() {
    (void)end();
}

std::expected<FrameResult, std::string> Frame::end() {
    if (target_ == nullptr) {
        return std::unexpected(std::string("EndDraw: the frame is not open"));
    }
    return target_->end_open_frame();
}

WindowRenderTarget::WindowRenderTarget(WindowRenderTarget&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)),
      size_(other.size_),
      dpi_(other.dpi_),
      target_(std::move(other.target_)),
      brush_(std::move(other.brush_)),
      open_frame_(std::exchange(other.open_frame_, nullptr)) {
    if (open_frame_ != nullptr) {
        open_frame_->target_ = this;
    }
}

WindowRenderTarget& WindowRenderTarget::operator=(WindowRenderTarget&& other) noexcept {
    if (this != &other) {
        release();
        window_ = std::exchange(other.window_, nullptr);
        size_ = other.size_;
        dpi_ = other.dpi_;
        target_ = std::move(other.target_);
        brush_ = std::move(other.brush_);
        open_frame_ = std::exchange(other.open_frame_, nullptr);
        if (open_frame_ != nullptr) {
            open_frame_->target_ = this;
        }
    }
    return *this;
}

WindowRenderTarget::~WindowRenderTarget() {
    release();
}

void WindowRenderTarget::release() {
    if (open_frame_ != nullptr) {
        (void)end_open_frame();
    }
    if (target_) {
        const DrawingLock lock;
        brush_.Reset();
        target_.Reset();
        note_window_target_released();
    }
}

std::expected<FrameResult, std::string> WindowRenderTarget::end_open_frame() {
    if (open_frame_ == nullptr) {
        return std::unexpected(std::string("EndDraw: no frame was begun"));
    }
    std::exchange(open_frame_, nullptr)->target_ = nullptr;
    auto result = end_draw(target_.Get());
    const bool lost = result && *result == FrameResult::Repaint;
    if (lost) {
        brush_.Reset();
        target_.Reset();
    }
    leave_drawing();
    if (lost) {
        InvalidateRect(window_, nullptr, FALSE);
    }
    return result;
}

void WindowRenderTarget::set_dpi(float dpi) {
    dpi_ = dpi;
    if (target_) {
        target_->SetDpi(dpi, dpi);
    }
}

std::expected<WindowRenderTarget, std::string> create_render_target(HWND window,
                                                                    std::uint32_t pixel_width,
                                                                    std::uint32_t pixel_height,
                                                                    float dpi) {
    const PixelSize size = render_target_size(pixel_width, pixel_height);
    auto made = make_hwnd_target(window, size, dpi);
    if (!made) {
        return std::unexpected(std::move(made.error()));
    }
    WindowRenderTarget target;
    target.window_ = window;
    target.size_ = size;
    target.dpi_ = dpi;
    target.target_ = std::move(*made);
    return target;
}

void resize_render_target(WindowRenderTarget& target, std::uint32_t pixel_width, std::uint32_t pixel_height) {
    const auto wanted = render_target_resize(target.size_, pixel_width, pixel_height);
    if (!wanted) {
        return;
    }
    target.size_ = *wanted;
    if (target.target_) {
        const DrawingLock lock;
        // A failure keeps the old size on screen; the next resize tries again.
        (void)target.target_->Resize(D2D1_SIZE_U{.width = wanted->width, .height = wanted->height});
    }
}

std::expected<Frame, std::string> begin_frame(WindowRenderTarget& target, Color clear) {
    if (target.open_frame_ != nullptr) {
        (void)target.end_open_frame();
    }
    enter_drawing();
    if (!target.target_) {
        auto made =
            make_hwnd_target(target.window_, render_target_size(target.size_.width, target.size_.height), target.dpi_);
        if (!made) {
            leave_drawing();
            return std::unexpected(std::move(made.error()));
        }
        target.brush_.Reset();
        target.target_ = std::move(*made);
    }
    if (!target.brush_) {
        // Null when it cannot be made: the canvas then tries again at its first primitive.
        target.brush_ = create_solid_brush(target.target_.Get(), clear);
    }
    target.target_->BeginDraw();
    target.target_->Clear(to_d2d_color(clear));
    return Frame(target, D2dCanvas(target.target_.Get(), target.brush_.Get()));
}

std::uint32_t get_window_dpi(HWND window) {
    if (window != nullptr) {
        if (const UINT dpi = GetDpiForWindow(window); dpi != 0) {
            return dpi;
        }
    }
    return dpi_or_default(GetDpiForSystem());
}

float ui_scaled_window_dpi(HWND window) {
    return static_cast<float>(clamp_ui_scale(UiScale.load()) * get_window_dpi(window));
}

std::expected<void, std::string> move_window(HWND window, int x, int y) {
    if (!SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        return std::unexpected(kx::core::win::last_error_text("SetWindowPos"));
    }
    return {};
}

}  // namespace kx::ui::win
