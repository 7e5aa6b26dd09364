#pragma once

// Windows-only: an off-screen 32-bit surface (memory DC + top-down DIB section) that the
// Direct2D primitives draw into, for layered windows and pixel copies.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "kx/ui/win/gdi_handle.h"
#include "kx/ui/win/render_target.h"

#include <d2d1.h>
#include <windows.h>
#include <wrl/client.h>

namespace kx::ui::win {

// Bounds of the texts a surface keeps drawn (about a screenful of labels).
inline constexpr std::size_t kTextBitmapEntries = 1024;
inline constexpr std::size_t kTextBitmapBytes = std::size_t{16} << 20;

// Pixels are premultiplied B, G, R, A, top row first; painting uses device pixels (96 DPI).
// Owns its render target, memory DC and DIB section; used on its owner's thread only.
class DibSurface {
public:
    // Sides below 1 become 1. Errors carry the HRESULT or the system error; nothing is left over.
    [[nodiscard]] static std::expected<DibSurface, std::string> create(int width, int height);

    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;
    DibSurface(DibSurface&& other) noexcept;
    DibSurface& operator=(DibSurface&& other) noexcept;
    ~DibSurface();

    // Zeroes the pixels, binds the target to the DC and begins a frame cleared to transparent.
    // Fails while the surface has no DIB section (after a failed `resize`). A successful begin
    // holds the drawing lock (`enter_drawing`) until the frame ends (`end_draw`, `resize`,
    // `unpremultiplied_pixels`, `free_gdi` or destruction), on the same thread.
    [[nodiscard]] std::expected<D2dCanvas, std::string> begin_draw();
    // The same for the pixels of `area` alone (clamped to the surface; painters keep the
    // surface's coordinates): the rest keeps the previous frame. Fails for an empty area.
    [[nodiscard]] std::expected<D2dCanvas, std::string> begin_draw_region(RECT area);
    // Ends the frame; call it before handing `dc()` or `pixels()` to anyone. `Repaint` means the
    // device was lost and the frame must be drawn again.
    [[nodiscard]] std::expected<FrameResult, std::string> end_draw();
    // Same clamping as `create`; the same size does nothing. On failure the surface has no DIB
    // section until a later resize succeeds.
    [[nodiscard]] std::expected<void, std::string> resize(int width, int height);
    // Ends a frame still open, then returns a straight-alpha copy of the pixels.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> unpremultiplied_pixels();
    // Selects the old bitmap back and deletes the DIB section and the DC (the destructor does).
    void free_gdi();

    // Drawing units: `set_dpi(scale * 96)` lets painters lay out in logical units.
    void set_dpi(float dpi);

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] float dpi() const { return dpi_; }
    [[nodiscard]] int height() const { return height_; }
    // Valid while the surface lives; null / empty without a DIB section.
    [[nodiscard]] HDC dc() const { return dc_.get(); }
    [[nodiscard]] std::span<std::uint8_t> pixels() const;
    [[nodiscard]] ID2D1DCRenderTarget* target() const { return target_.Get(); }
    // The texts kept drawn for the frames' canvases.
    [[nodiscard]] const TextBitmaps& texts_for_testing() const { return texts_; }

    // The memory DC the latest `create` on any thread made, whether it succeeded or not.
    [[nodiscard]] static HDC last_created_dc_for_testing();

private:
    DibSurface() = default;
    [[nodiscard]] std::expected<void, std::string> make_section(int width, int height);
    void drop_section();
    // Ends an open frame without a result and gives the drawing lock back.
    void close_frame();
    [[nodiscard]] std::expected<D2dCanvas, std::string> begin_on(RECT area, bool zero_pixels);
    void release_target();

    Microsoft::WRL::ComPtr<ID2D1DCRenderTarget> target_;
    // Made with `target_` and dropped with it.
    Microsoft::WRL::ComPtr<ID2D1SolidColorBrush> brush_;
    // Texts drawn on `target_`, cleared with it.
    TextBitmaps texts_{kTextBitmapEntries, kTextBitmapBytes};
    // `window_targets_released()` when `target_` was made.
    std::uint64_t target_made_after_ = 0;
    UniqueMemoryDc dc_;
    UniqueBitmap bitmap_;
    HGDIOBJ previous_bitmap_ = nullptr;
    void* pixels_ = nullptr;
    int width_ = 1;
    int height_ = 1;
    float dpi_ = 96.0f;
    bool drawing_ = false;
};

}  // namespace kx::ui::win
