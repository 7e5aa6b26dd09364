#include "kx/services/clipboard_hook/formats.h"

#include <algorithm>
#include <array>
#include <limits>

#include "kx/core/text.h"

namespace kx::clipboard_hook {
namespace {

constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint64_t kColourMaskBytes = 12;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

using DibHeaderBytes = std::array<std::uint8_t, kDibHeaderBytes>;

void put_le32(DibHeaderBytes& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The header fields the reader looks at, and the rows the block holds.
struct DibHeader {
    std::uint64_t width = 0;
    std::uint64_t height = 0;  // the header's
    bool top_down = false;
    std::uint64_t bytes_per_pixel = 0;
    std::uint64_t pixel_offset = 0;
    std::uint64_t row_bytes = 0;
    std::uint64_t stride = 0;
    std::uint64_t rows_present = 0;  // whole rows in the block, at most `height`
};

// Whole source rows from the pixel offset on; the last needs no padding.
std::uint64_t rows_in_block(const DibHeader& h, std::size_t block_size) {
    const std::uint64_t available = block_size - h.pixel_offset;
    const std::uint64_t rows = available / h.stride + (available % h.stride >= h.row_bytes ? 1 : 0);
    return std::min(rows, h.height);
}

std::optional<DibHeader> read_header(std::span<const std::uint8_t> block) {
    if (block.size() < kDibHeaderBytes) {
        return std::nullopt;
    }
    const std::uint32_t header_size = le32(block, 0);
    const auto width = static_cast<std::int32_t>(le32(block, 4));
    const auto height = static_cast<std::int32_t>(le32(block, 8));
    const std::uint16_t bits = le16(block, 14);
    const std::uint32_t compression = le32(block, 16);
    // INT_MIN has no positive counterpart: no real picture is that tall.
    if (width < 1 || height == 0 || height == std::numeric_limits<std::int32_t>::min() || (bits != 24 && bits != 32)) {
        return std::nullopt;
    }
    DibHeader h;
    h.width = static_cast<std::uint64_t>(width);
    h.top_down = height < 0;
    h.height = static_cast<std::uint64_t>(h.top_down ? -static_cast<std::int64_t>(height) : height);
    h.bytes_per_pixel = bits / 8u;
    h.pixel_offset = header_size;
    if (compression == kBiBitfields && header_size == kDibHeaderBytes) {
        h.pixel_offset += kColourMaskBytes;
    }
    if (h.pixel_offset >= block.size()) {
        return std::nullopt;
    }
    h.row_bytes = h.width * h.bytes_per_pixel;
    h.stride = (h.row_bytes + 3) / 4 * 4;
    // Sized from the rows present, before any allocation: a header may claim far more.
    h.rows_present = rows_in_block(h, block.size());
    if (h.rows_present == 0) {
        return std::nullopt;
    }
    // Counted by division: width * height may not fit 64 bits.
    if (h.rows_present > kMaxDibPictureBytes / 4 / h.width) {
        return std::nullopt;
    }
    return h;
}

}  // namespace

std::vector<std::uint8_t> pixels_to_dib(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra) {
    const std::size_t row = std::size_t{width} * 4;
    DibHeaderBytes header{};
    put_le32(header, 0, static_cast<std::uint32_t>(kDibHeaderBytes));
    put_le32(header, 4, width);
    put_le32(header, 8, height);
    header[12] = 1;   // planes
    header[14] = 32;  // bits per pixel; compression 0 is BI_RGB
    put_le32(header, 20, static_cast<std::uint32_t>(row * height));
    // Pixels first, then the header in front: GCC 12 warns falsely on writing into a fresh vector.
    std::vector<std::uint8_t> dib(row * height, 0);
    dib.insert(dib.begin(), header.begin(), header.end());
    for (std::size_t r = 0; r < height; ++r) {
        const std::size_t source = (std::size_t{height} - 1 - r) * row;
        if (source >= bgra.size()) {
            continue;
        }
        const std::size_t have = std::min(row, bgra.size() - source);
        std::copy_n(bgra.begin() + static_cast<std::ptrdiff_t>(source), have,
                    dib.begin() + static_cast<std::ptrdiff_t>(kDibHeaderBytes + r * row));
    }
    return dib;
}

std::optional<RgbaPicture> dib_to_rgba(std::span<const std::uint8_t> block) {
    const std::optional<DibHeader> h = read_header(block);
    if (!h) {
        return std::nullopt;
    }
    const std::uint64_t rows = h->rows_present;
    RgbaPicture out{.width = static_cast<std::uint32_t>(h->width),
                    .height = static_cast<std::uint32_t>(rows),
                    .rgba = std::vector<std::uint8_t>(static_cast<std::size_t>(h->width * rows * 4), 0)};
    // A bottom-up block cut short holds the bottom rows of the picture.
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t source_row = h->top_down ? r : rows - 1 - r;
        const std::uint8_t* p = block.data() + h->pixel_offset + source_row * h->stride;
        std::uint8_t* q = out.rgba.data() + r * h->width * 4;
        for (std::uint64_t x = 0; x < h->width; ++x, p += h->bytes_per_pixel, q += 4) {
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = 255;
        }
    }
    return out;
}

std::vector<std::uint8_t> unicode_text_block(std::string_view utf8) {
    const std::u16string units = core::utf8_to_utf16(utf8);
    std::vector<std::uint8_t> block;
    block.reserve((units.size() + 1) * 2);
    for (const char16_t u : units) {
        block.push_back(static_cast<std::uint8_t>(u & 0xFF));
        block.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    block.insert(block.end(), {0, 0});
    return block;
}

std::size_t unicode_block_units(std::span<const std::uint8_t> block) {
    std::size_t units = 0;
    for (std::size_t at = 0; at + 1 < block.size() && (block[at] | block[at + 1]) != 0; at += 2) {
        ++units;
    }
    return units;
}

std::string unicode_block_text(std::span<const std::uint8_t> block) {
    std::u16string units;
    for (std::size_t at = 0; at + 1 < block.size(); at += 2) {
        const auto unit = static_cast<char16_t>(block[at] | (block[at + 1] << 8));
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    return core::utf16_to_utf8(units);
}

}  // namespace kx::clipboard_hook
