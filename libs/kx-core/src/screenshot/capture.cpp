#include "kx/core/screenshot/capture.h"

#include <algorithm>
#include <cstring>

namespace kx::core::screenshot {

CaptureRect capture_rect_from_metrics(CaptureRect reported, std::int32_t primary_width, std::int32_t primary_height) {
    if (reported.w > 0 && reported.h > 0) {
        return reported;
    }
    return {0, 0, std::max(primary_width, kFallbackScreenWidth), std::max(primary_height, kFallbackScreenHeight)};
}

std::vector<std::uint8_t> copy_pitched_rows(std::span<const std::uint8_t> mapped,
                                            std::size_t row_pitch,
                                            std::uint32_t width,
                                            std::uint32_t height) {
    const std::size_t row_bytes = std::size_t{width} * 4;
    if (width == 0 || height == 0 || row_pitch < row_bytes) {
        return {};
    }
    // The last row needs only its own bytes, not a whole pitch.
    if (mapped.size() < row_bytes || (mapped.size() - row_bytes) / row_pitch < height - 1) {
        return {};
    }
    std::vector<std::uint8_t> out(row_bytes * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        std::memcpy(out.data() + row * row_bytes, mapped.data() + row * row_pitch, row_bytes);
    }
    make_opaque(out);
    return out;
}

std::vector<std::uint8_t> copy_block(std::span<const std::uint8_t> pixels,
                                     std::uint32_t image_width,
                                     std::uint32_t left,
                                     std::uint32_t top,
                                     std::uint32_t width,
                                     std::uint32_t height) {
    const std::size_t row_bytes = std::size_t{width} * 4;
    std::vector<std::uint8_t> out(row_bytes * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::size_t from = ((std::size_t{top} + row) * image_width + left) * 4;
        std::memcpy(out.data() + row * row_bytes, pixels.data() + from, row_bytes);
    }
    return out;
}

std::expected<CapturedImage, std::string> copy_screen_with(GdiScreenCopy& gdi,
                                                           const CaptureRect& area,
                                                           bool include_cursor) {
    if (!gdi.get_screen_dc()) {
        return std::unexpected(std::string("GetDC 失败"));
    }
    if (!gdi.create_memory_dc()) {
        return std::unexpected(std::string("CreateCompatibleDC 失败"));
    }
    if (area.w <= 0 || area.h <= 0 || !gdi.create_bitmap(area.w, area.h)) {
        return std::unexpected(std::string("CreateCompatibleBitmap 失败"));
    }
    if (!gdi.select_bitmap()) {
        return std::unexpected(std::string("SelectObject 失败"));
    }
    gdi.copy_screen(area);
    if (include_cursor) {
        gdi.paint_cursor(area);
    }
    // Deselected first: GetDIBits wants a bitmap that no DC holds.
    gdi.deselect_bitmap();
    CapturedImage image;
    image.width = static_cast<std::uint32_t>(area.w);
    image.height = static_cast<std::uint32_t>(area.h);
    image.rect = area;
    image.pixels.assign(std::size_t{image.width} * image.height * 4, 0);
    if (gdi.read_rows(image.pixels, area.w, area.h) != area.h) {
        return std::unexpected(std::string("GetDIBits 失败"));
    }
    make_opaque(image.pixels);
    return image;
}

void make_opaque(std::span<std::uint8_t> bgra) {
    for (std::size_t i = 3; i < bgra.size(); i += 4) {
        bgra[i] = 255;
    }
}

}  // namespace kx::core::screenshot
