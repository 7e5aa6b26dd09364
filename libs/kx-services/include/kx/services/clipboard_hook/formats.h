#pragma once

// The two clipboard formats the program reads and writes, as bytes: CF_DIB blocks and
// CF_UNICODETEXT blocks. Platform-neutral; the clipboard itself is in clipboard_hook_win.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::clipboard_hook {

inline constexpr std::size_t kDibHeaderBytes = 40;
// The largest picture read from another program's CF_DIB, as RGBA bytes.
inline constexpr std::uint64_t kMaxDibPictureBytes = std::uint64_t{256} << 20;
// The most of a CF_DIB block that is ever copied: the largest picture's pixels and room for the
// header, colour masks and table.
inline constexpr std::size_t kMaxDibBlockBytes = (std::size_t{256} << 20) + (std::size_t{64} << 10);

// The CF_DIB block of a picture: a 40-byte header (32 bits, BI_RGB, positive height) and the rows
// bottom-up. `bgra` holds B, G, R, A rows of width * 4 bytes, top row first; a row it holds only
// partly, or not at all, is filled up with zero bytes.
[[nodiscard]] std::vector<std::uint8_t> pixels_to_dib(std::uint32_t width,
                                                      std::uint32_t height,
                                                      std::span<const std::uint8_t> bgra);

// 8-bit RGBA, top row first, width * height * 4 bytes.
struct RgbaPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The upright, opaque picture of a CF_DIB block from any program: 24 or 32 bits a pixel, rows
// bottom-up or top-down (negative height), pixels after the header (and after three colour masks
// for BI_BITFIELDS with a 40-byte header). The picture is sized from the whole rows the block
// holds, never from the header alone: a block cut short gives the rows present (the bottom rows
// of a bottom-up picture, the top rows of a top-down one), and nothing is allocated beyond them.
// Nothing for a block that is too small or holds no whole row, a width below 1, a height of 0 or
// INT_MIN, other bit depths, pixels starting beyond the block, or a picture above
// `kMaxDibPictureBytes`.
[[nodiscard]] std::optional<RgbaPicture> dib_to_rgba(std::span<const std::uint8_t> block);

// The longest clipboard text recorded in the history, in bytes of UTF-16 (2 Mi units).
inline constexpr std::size_t kMaxClipboardTextBytes = std::size_t{4} << 20;

// The UTF-16 units of a CF_UNICODETEXT block before its first zero unit (all when there is none).
[[nodiscard]] std::size_t unicode_block_units(std::span<const std::uint8_t> block);

// A CF_UNICODETEXT block: `utf8` as UTF-16LE with a terminating zero unit.
[[nodiscard]] std::vector<std::uint8_t> unicode_text_block(std::string_view utf8);
// The text of a CF_UNICODETEXT block: the units up to the first zero unit (an odd last byte is
// ignored), unpaired surrogates replaced by U+FFFD. Empty for a block below 2 bytes.
[[nodiscard]] std::string unicode_block_text(std::span<const std::uint8_t> block);

}  // namespace kx::clipboard_hook
