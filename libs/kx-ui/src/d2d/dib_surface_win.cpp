#include "kx/ui/win/dib_surface.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "end_draw_win.h"
#include "kx/core/win/error.h"
#include "kx/ui/d2d.h"
#include "kx/ui/win/d2d_context.h"

namespace kx::ui::win {

using Microsoft::WRL::ComPtr;

namespace {

std::atomic<HDC> g_last_created_dc{nullptr};

std::expected<ComPtr<ID2D1DCRenderTarget>, std::string> make_dc_target(float dpi) {
    D2D1_RENDER_TARGET_PROPERTIES props{};
    props.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
    props.pixelFormat =
        D2D1_PIXEL_FORMAT{.format = DXGI_FORMAT_B8G8R8A8_UNORM, .alphaMode = D2D1_ALPHA_MODE_PREMULTIPLIED};
    props.dpiX = dpi;
    props.dpiY = dpi;
    props.usage = D2D1_RENDER_TARGET_USAGE_NONE;
    props.minLevel = D2D1_FEATURE_LEVEL_DEFAULT;
    ComPtr<ID2D1DCRenderTarget> target;
    const DrawingLock lock;
    const HRESULT hr = d2d_context().factory->CreateDCRenderTarget(&props, &target);
    if (FAILED(hr)) {
        return std::unexpected(kx::core::win::hresult_text("CreateDCRenderTarget", hr));
    }
    if (!target) {
        return std::unexpected(kx::core::win::hresult_text("CreateDCRenderTarget", E_POINTER));
    }
    return target;
}

}  // namespace

std::expected<DibSurface, std::string> DibSurface::create(int width, int height) {
    auto target = make_dc_target(96.0f);
    if (!target) {
        return std::unexpected(std::move(target.error()));
    }
    DibSurface surface;
    surface.target_ = std::move(*target);
    surface.target_made_after_ = window_targets_released();
    surface.dc_.reset(CreateCompatibleDC(nullptr));
    g_last_created_dc.store(surface.dc_.get());
    if (!surface.dc_) {
        return std::unexpected(kx::core::win::last_error_text("CreateCompatibleDC"));
    }
    // On failure `surface` releases the DC and the target on the way out.
    if (auto made = surface.make_section(clamp_surface_extent(width), clamp_surface_extent(height)); !made) {
        return std::unexpected(std::move(made.error()));
    }
    return surface;
}

HDC DibSurface::last_created_dc_for_testing() {
    return g_last_created_dc.load();
}

DibSurface::DibSurface(DibSurface&& other) noexcept
    : target_(std::move(other.target_)),
      brush_(std::move(other.brush_)),
      texts_(std::move(other.texts_)),
      target_made_after_(other.target_made_after_),
      dc_(std::move(other.dc_)),
      bitmap_(std::move(other.bitmap_)),
      previous_bitmap_(std::exchange(other.previous_bitmap_, nullptr)),
      pixels_(std::exchange(other.pixels_, nullptr)),
      width_(other.width_),
      height_(other.height_),
      dpi_(other.dpi_),
      drawing_(std::exchange(other.drawing_, false)) {}

DibSurface& DibSurface::operator=(DibSurface&& other) noexcept {
    if (this != &other) {
        free_gdi();
        release_target();
        target_ = std::move(other.target_);
        brush_ = std::move(other.brush_);
        texts_ = std::move(other.texts_);
        target_made_after_ = other.target_made_after_;
        dc_ = std::move(other.dc_);
        bitmap_ = std::move(other.bitmap_);
        previous_bitmap_ = std::exchange(other.previous_bitmap_, nullptr);
        pixels_ = std::exchange(other.pixels_, nullptr);
        width_ = other.width_;
        height_ = other.height_;
        dpi_ = other.dpi_;
        drawing_ = std::exchange(other.drawing_, false);
    }
    return *this;
}

DibSurface::~DibSurface() {
    free_gdi();
    release_target();
}

void DibSurface::close_frame() {
    if (!drawing_) {
        return;
    }
    drawing_ = false;
    (void)target_->EndDraw();
    leave_drawing();
}

void DibSurface::release_target() {
    if (target_) {
        const DrawingLock lock;
        texts_.clear();
        brush_.Reset();
        target_.Reset();
    }
}

std::expected<void, std::string> DibSurface::make_section(int width, int height) {
    void* bits = nullptr;
    UniqueBitmap bitmap = create_top_down_dib(dc_.get(), width, height, bits);
    if (!bitmap || bits == nullptr) {
        return std::unexpected(kx::core::win::last_error_text("CreateDIBSection"));
    }
    const HGDIOBJ previous = SelectObject(dc_.get(), bitmap.get());
    if (previous == nullptr || previous == HGDI_ERROR) {
        return std::unexpected(kx::core::win::last_error_text("SelectObject"));
    }
    if (previous_bitmap_ == nullptr) {
        previous_bitmap_ = previous;
    }
    bitmap_ = std::move(bitmap);
    pixels_ = bits;
    width_ = width;
    height_ = height;
    return {};
}

void DibSurface::drop_section() {
    if (dc_ && previous_bitmap_ != nullptr) {
        SelectObject(dc_.get(), previous_bitmap_);
    }
    bitmap_.reset();
    pixels_ = nullptr;
}

void DibSurface::free_gdi() {
    close_frame();
    drop_section();
    previous_bitmap_ = nullptr;
    dc_.reset();
}

std::span<std::uint8_t> DibSurface::pixels() const {
    if (pixels_ == nullptr) {
        return {};
    }
    return {static_cast<std::uint8_t*>(pixels_),
            static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4};
}

void DibSurface::set_dpi(float dpi) {
    if (dpi != dpi_) {
        texts_.clear();  // drawn for the old DPI: they would only miss
    }
    dpi_ = dpi;
    if (target_) {
        target_->SetDpi(dpi, dpi);
    }
}

std::expected<void, std::string> DibSurface::resize(int width, int height) {
    width = clamp_surface_extent(width);
    height = clamp_surface_extent(height);
    if (bitmap_ && width == width_ && height == height_) {
        return {};
    }
    if (!dc_) {
        return std::unexpected(std::string("CreateDIBSection: the surface's GDI objects were freed"));
    }
    if (drawing_) {
        (void)end_draw();
    }
    drop_section();
    return make_section(width, height);
}

std::expected<D2dCanvas, std::string> DibSurface::begin_draw() {
    return begin_on(RECT{.left = 0, .top = 0, .right = width_, .bottom = height_}, true);
}

std::expected<D2dCanvas, std::string> DibSurface::begin_draw_region(RECT area) {
    area.left = std::clamp<LONG>(area.left, 0, width_);
    area.right = std::clamp<LONG>(area.right, 0, width_);
    area.top = std::clamp<LONG>(area.top, 0, height_);
    area.bottom = std::clamp<LONG>(area.bottom, 0, height_);
    if (area.right <= area.left || area.bottom <= area.top) {
        return std::unexpected(std::string("BindDC: an empty area"));
    }
    return begin_on(area, false);
}

std::expected<D2dCanvas, std::string> DibSurface::begin_on(RECT area, bool zero_pixels) {
    if (!bitmap_ || pixels_ == nullptr) {
        return std::unexpected(std::string("BindDC: the surface has no DIB section"));
    }
    close_frame();
    enter_drawing();
    const std::uint64_t released = window_targets_released();
    if (target_made_after_ != released) {
        texts_.clear();
        brush_.Reset();
        target_.Reset();
    }
    if (!target_) {
        brush_.Reset();
        auto target = make_dc_target(dpi_);
        if (!target) {
            leave_drawing();
            return std::unexpected(std::move(target.error()));
        }
        target_ = std::move(*target);
        target_made_after_ = released;
    }
    if (zero_pixels) {
        const std::span<std::uint8_t> bytes = pixels();
        std::memset(bytes.data(), 0, bytes.size());
    }
    // The target covers `area` only; the shift keeps the painters' coordinates those of the surface.
    if (const HRESULT hr = target_->BindDC(dc_.get(), &area); FAILED(hr)) {
        leave_drawing();
        return std::unexpected(kx::core::win::hresult_text("BindDC", hr));
    }
    const float to_dip = 96.0f / dpi_;
    target_->SetTransform(D2D1::Matrix3x2F::Translation(-static_cast<float>(area.left) * to_dip,
                                                        -static_cast<float>(area.top) * to_dip));
    target_->BeginDraw();
    drawing_ = true;
    target_->Clear(D2D1_COLOR_F{.r = 0, .g = 0, .b = 0, .a = 0});
    if (!brush_) {
        // Null when it cannot be made: the canvas then tries again at its first primitive.
        brush_ = create_solid_brush(target_.Get(), 0xFF000000);
    }
    return D2dCanvas(target_.Get(), brush_.Get(), &texts_);
}

std::expected<FrameResult, std::string> DibSurface::end_draw() {
    if (!drawing_) {
        return std::unexpected(std::string("EndDraw: no frame was begun"));
    }
    drawing_ = false;
    auto result = win::end_draw(target_.Get());
    if (result && *result == FrameResult::Repaint) {
        texts_.clear();
        brush_.Reset();
        target_.Reset();
    }
    leave_drawing();
    return result;
}

std::expected<std::vector<std::uint8_t>, std::string> DibSurface::unpremultiplied_pixels() {
    if (drawing_) {
        auto ended = end_draw();
        if (!ended) {
            return std::unexpected(std::move(ended.error()));
        }
        if (*ended == FrameResult::Repaint) {
            return std::unexpected(std::string("EndDraw: the device was lost; draw the frame again"));
        }
    }
    if (pixels_ == nullptr) {
        return std::unexpected(std::string("the surface has no DIB section"));
    }
    return unpremultiply_bgra(pixels());
}

}  // namespace kx::ui::win
