#include "kx/ui/text_bitmap_cache.h"

#include <cmath>
#include <functional>

namespace kx::ui {

namespace {

void mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

}  // namespace

std::size_t TextBitmapKeyHash::operator()(const TextBitmapKey& key) const {
    std::size_t seed = std::hash<std::string>{}(key.text);
    mix(seed, std::hash<float>{}(key.size));
    mix(seed, (static_cast<std::size_t>(key.weight) << 8) | (static_cast<std::size_t>(key.align) << 4) |
                  (key.vcentre ? 2u : 0u) | (key.wrap ? 1u : 0u));
    mix(seed, key.colour);
    mix(seed, std::hash<float>{}(key.box_w));
    mix(seed, std::hash<float>{}(key.box_h));
    mix(seed, (static_cast<std::size_t>(key.frac_x) << 8) | key.frac_y);
    mix(seed, std::hash<float>{}(key.dpi));
    mix(seed, std::hash<std::uint64_t>{}(key.font));
    return seed;
}

PixelPlace pixel_place(float device) {
    if (!std::isfinite(device) || std::abs(device) > 1e9f) {
        return {};
    }
    const auto sixty_fourths = static_cast<std::int64_t>(std::llround(static_cast<double>(device) * 64.0));
    const std::int64_t pixel = sixty_fourths >= 0 ? sixty_fourths / 64 : -((-sixty_fourths + 63) / 64);
    return {.pixel = pixel, .frac64 = static_cast<std::uint8_t>(sixty_fourths - pixel * 64)};
}

TextBitmapKey text_bitmap_key(std::string_view text,
                              RectF box,
                              const TextStyle& style,
                              Color colour,
                              float device_x,
                              float device_y,
                              float dpi,
                              std::uint64_t font) {
    return TextBitmapKey{.text = std::string(text),
                         .size = style.size,
                         .weight = style.weight,
                         .align = style.align,
                         .vcentre = style.vcentre,
                         .wrap = style.wrap,
                         .colour = colour,
                         .box_w = box.w,
                         .box_h = box.h,
                         .frac_x = pixel_place(device_x).frac64,
                         .frac_y = pixel_place(device_y).frac64,
                         .dpi = dpi,
                         .font = font};
}

}  // namespace kx::ui
