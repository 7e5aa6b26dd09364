#pragma once

// Windows-only: decoding an image held in memory with WIC (the format is recognised from the
// bytes).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kx::core::native {

// Straight (not premultiplied) BGRA, 4 bytes a pixel, rows top-down.
struct BgraImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The first frame of `bytes`, converted to 32-bit BGRA. Enters the single-threaded COM apartment
// for the call (a thread in the other model stays in it). The error names the failed WIC call.
[[nodiscard]] std::expected<BgraImage, std::string> decode_image_bgra(std::span<const std::uint8_t> bytes);

// The first frame's size as its header declares it; no pixel is decoded. Enters the COM apartment
// as `decode_image_bgra` does.
struct ImageExtent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
[[nodiscard]] std::expected<ImageExtent, std::string> read_image_extent(std::span<const std::uint8_t> bytes);

// The first frame scaled by WIC's scaler (Fant, area-averaging) to exactly `width` x `height`
// (each at least 1) while decoding: only the scaled pixels are ever held.
[[nodiscard]] std::expected<BgraImage, std::string> decode_image_bgra_scaled(std::span<const std::uint8_t> bytes,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height);

// The same, scaled down by WIC's scaler (Fant, area-averaging) while decoding to fit
// `max_width` x `max_height` (at least 1 x 1) keeping its proportions; a picture that fits is
// kept at its size.
[[nodiscard]] std::expected<BgraImage, std::string> decode_image_bgra_fitted(std::span<const std::uint8_t> bytes,
                                                                             std::uint32_t max_width,
                                                                             std::uint32_t max_height);

}  // namespace kx::core::native
