#pragma once

// A captured screen image and the pixel rules of the two capture roads (desktop duplication and
// the GDI screen copy). Platform-neutral; the capture itself is in capture_win.h.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kx::core::screenshot {

// x, y of the top-left corner in virtual-screen pixels (negative left of or above the primary
// monitor) and the size.
struct CaptureRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};

// One still image of the screen. `pixels` holds B, G, R, A bytes, rows top to bottom, `width` * 4
// bytes per row with no padding; every alpha byte is 255. `width` and `height` equal `rect.w` and
// `rect.h`.
struct CapturedImage {
    std::vector<std::uint8_t> pixels;
    CaptureRect rect;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Used when the system reports no virtual screen: at least this size at (0, 0).
inline constexpr std::int32_t kFallbackScreenWidth = 1920;
inline constexpr std::int32_t kFallbackScreenHeight = 1080;
// A cursor is painted into a GDI capture while its position lies at most this far outside it.
inline constexpr int kCursorMargin = 64;

// `reported` when its width and height are positive; else (0, 0) with the primary screen's size
// raised to at least 1920 x 1080.
[[nodiscard]] CaptureRect capture_rect_from_metrics(CaptureRect reported,
                                                    std::int32_t primary_width,
                                                    std::int32_t primary_height);

// Copies `height` rows of `width` * 4 bytes out of a mapped surface whose rows start `row_pitch`
// bytes apart, and sets every alpha byte to 255. Empty when the pitch is shorter than a row or
// `mapped` ends before the last row does.
[[nodiscard]] std::vector<std::uint8_t> copy_pitched_rows(std::span<const std::uint8_t> mapped,
                                                          std::size_t row_pitch,
                                                          std::uint32_t width,
                                                          std::uint32_t height);

// The `width` x `height` block at (left, top) of B, G, R, A `pixels` whose rows are
// `image_width` pixels long, row by row. The block must lie inside the image.
[[nodiscard]] std::vector<std::uint8_t> copy_block(std::span<const std::uint8_t> pixels,
                                                   std::uint32_t image_width,
                                                   std::uint32_t left,
                                                   std::uint32_t top,
                                                   std::uint32_t width,
                                                   std::uint32_t height);

// Sets the fourth byte of every whole pixel to 255.
void make_opaque(std::span<std::uint8_t> bgra);

// Whether a cursor at (x, y), relative to the capture origin, is painted into a w x h capture:
// -64 <= x <= w + 64 and -64 <= y <= h + 64.
[[nodiscard]] constexpr bool cursor_near_capture(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return x >= -kCursorMargin && x <= w + kCursorMargin && y >= -kCursorMargin && y <= h + kCursorMargin;
}

// The GDI road's steps, one call each; the Windows build makes the real GDI calls and releases
// what it made when destroyed. False: the step failed.
class GdiScreenCopy {
public:
    virtual ~GdiScreenCopy() = default;
    virtual bool get_screen_dc() = 0;
    virtual bool create_memory_dc() = 0;
    virtual bool create_bitmap(std::int32_t w, std::int32_t h) = 0;
    virtual bool select_bitmap() = 0;
    // A failed copy is not reported: the image keeps whatever the bitmap holds.
    virtual void copy_screen(const CaptureRect& area) = 0;
    virtual void paint_cursor(const CaptureRect& area) = 0;
    virtual void deselect_bitmap() = 0;
    // The number of rows read into `out` (top-down B, G, R, A rows of `w` pixels).
    virtual std::int32_t read_rows(std::span<std::uint8_t> out, std::int32_t w, std::int32_t h) = 0;
};

// The GDI road over `area`: each failed step is an error naming it ("GetDC 失败",
// "CreateCompatibleDC 失败", "CreateCompatibleBitmap 失败", "SelectObject 失败", "GetDIBits 失败"), so
// no black image passes for a capture.
[[nodiscard]] std::expected<CapturedImage, std::string> copy_screen_with(GdiScreenCopy& gdi,
                                                                         const CaptureRect& area,
                                                                         bool include_cursor);

}  // namespace kx::core::screenshot
