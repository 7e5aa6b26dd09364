#include "kx/ui/d2d.h"

#include <cmath>
#include <limits>

namespace kx::ui {

std::size_t TextFormatKeyHash::operator()(const TextFormatKey& key) const noexcept {
    std::uint64_t packed = key.size10;
    packed = (packed << 8) | static_cast<std::uint8_t>(key.weight);
    packed = (packed << 8) | static_cast<std::uint8_t>(key.align);
    packed = (packed << 2) | (key.vcentre ? 2u : 0u) | (key.wrap ? 1u : 0u);
    // 64-bit finaliser (splitmix64) so neighbouring sizes spread over the buckets.
    packed ^= packed >> 30;
    packed *= 0xbf58476d1ce4e5b9ULL;
    packed ^= packed >> 27;
    packed *= 0x94d049bb133111ebULL;
    packed ^= packed >> 31;
    return static_cast<std::size_t>(packed);
}

float clamp_text_size(float size) {
    return size >= kMinTextSize ? size : kMinTextSize;
}

TextFormatKey make_text_format_key(float size, FontWeight weight, TextAlign align, bool vcentre, bool wrap) {
    const double tenths = std::round(static_cast<double>(clamp_text_size(size)) * 10.0);
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t size10 =
        tenths >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(tenths);
    return {.size10 = size10, .weight = weight, .align = align, .vcentre = vcentre, .wrap = wrap};
}

std::uint32_t font_weight_value(FontWeight weight) {
    switch (weight) {
        case FontWeight::Semibold:
            return 600;
        case FontWeight::Bold:
            return 700;
        case FontWeight::Normal:
            break;
    }
    return 400;
}

TextSize empty_text_size(float size) {
    return {0.0f, 1.3f * clamp_text_size(size)};
}

std::size_t count_scalar_values(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8) {
        // Every byte but a continuation byte starts a scalar value.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

float estimated_text_width(std::string_view text, float margin, float ascii, float other) {
    float width = margin;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            width += ascii;
        } else if ((byte & 0xC0) != 0x80) {
            width += other;
        }
    }
    return width;
}

TextSize estimate_text_size(std::string_view text, float size) {
    const float clamped = clamp_text_size(size);
    return {static_cast<float>(count_scalar_values(text)) * clamped * 0.6f, 1.35f * clamped};
}

PixelSize render_target_size(std::uint32_t width, std::uint32_t height) {
    return {width == 0 ? 1u : width, height == 0 ? 1u : height};
}

std::optional<PixelSize> render_target_resize(PixelSize current, std::uint32_t width, std::uint32_t height) {
    const PixelSize wanted{width, height == 0 ? 1u : height};
    if (wanted == current) {
        return std::nullopt;
    }
    return wanted;
}

std::vector<std::uint8_t> unpremultiply_bgra(std::span<const std::uint8_t> pixels) {
    const std::size_t whole = pixels.size() / 4 * 4;
    std::vector<std::uint8_t> out(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(whole));
    for (std::size_t i = 0; i < whole; i += 4) {
        const unsigned alpha = out[i + 3];
        if (alpha == 0 || alpha == 255) {
            continue;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            const unsigned straight = out[i + c] * 255u / alpha;
            out[i + c] = static_cast<std::uint8_t>(straight > 255 ? 255 : straight);
        }
    }
    return out;
}

}  // namespace kx::ui
