#pragma once

// Drawing-layer rules that need no Windows API: text-format keys, text measuring, surface sizes
// and pixel conversion. The Direct2D halves live in kx/ui/win/.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kx/ui/canvas.h"

namespace kx::ui {

// The family every piece of the program's own text is set in, then the fallbacks tried in order
// when it is not installed (DirectWrite draws nothing for a missing family).
inline constexpr std::string_view kUiFontFamily = "Microsoft YaHei UI";
inline constexpr std::string_view kUiFontFamilies[] = {"Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI",
                                                       "WenQuanYi Micro Hei", "DejaVu Sans"};
inline constexpr std::string_view kUiLocale = "zh-CN";

inline constexpr float kMinTextSize = 6.0f;
// Measuring wraps at the maximum width only below this width.
inline constexpr float kNoWrapWidth = 10000.0f;

struct TextFormatKey {
    std::uint32_t size10 = 0;  // tenths of a pixel
    FontWeight weight = FontWeight::Normal;
    TextAlign align = TextAlign::Leading;
    bool vcentre = false;
    bool wrap = false;

    friend bool operator==(const TextFormatKey&, const TextFormatKey&) = default;
};

struct TextFormatKeyHash {
    [[nodiscard]] std::size_t operator()(const TextFormatKey& key) const noexcept;
};

// Sizes below 6 (and NaN) are 6.
[[nodiscard]] float clamp_text_size(float size);
// size10 = round(clamped size * 10), saturating at the 32-bit limit.
[[nodiscard]] TextFormatKey make_text_format_key(float size,
                                                 FontWeight weight,
                                                 TextAlign align,
                                                 bool vcentre,
                                                 bool wrap);
[[nodiscard]] std::uint32_t font_weight_value(FontWeight weight);  // 400, 600, 700

struct TextSize {
    float width = 0;
    float height = 0;
};

// The laid-out size of `text` in device-independent pixels, trailing spaces included. A
// `max_width` of 10000 or more measures one unwrapped line. Never fails: when no layout can be
// made, the estimate below comes back. Any thread.
[[nodiscard]] TextSize measure_text(std::string_view text,
                                    float size,
                                    FontWeight weight = FontWeight::Normal,
                                    float max_width = kNoWrapWidth);
// (0, 1.3 * size) for the empty text.
[[nodiscard]] TextSize empty_text_size(float size);
// (scalar values * size * 0.6, 1.35 * size).
[[nodiscard]] TextSize estimate_text_size(std::string_view text, float size);
[[nodiscard]] std::size_t count_scalar_values(std::string_view utf8);
// A width guessed without a layout: `margin` plus, per scalar value, `ascii` below U+0080 and
// `other` for the rest.
[[nodiscard]] float estimated_text_width(std::string_view text, float margin, float ascii, float other);

// The first of `preferred` that `installed` accepts, or none.
template <typename Installed>
[[nodiscard]] std::optional<std::string_view> pick_font_family(std::span<const std::string_view> preferred,
                                                               Installed&& installed) {
    for (std::string_view family : preferred) {
        if (installed(family)) {
            return family;
        }
    }
    return std::nullopt;
}

// 0 (the system could not tell) counts as 96.
[[nodiscard]] constexpr std::uint32_t dpi_or_default(std::uint32_t dpi) {
    return dpi == 0 ? 96 : dpi;
}

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};
// A window target's size: 0 becomes 1 in each dimension.
[[nodiscard]] PixelSize render_target_size(std::uint32_t width, std::uint32_t height);
// The size a resize to (width, height) asks for (height 0 becomes 1), or none when it is `current`.
[[nodiscard]] std::optional<PixelSize> render_target_resize(PixelSize current,
                                                            std::uint32_t width,
                                                            std::uint32_t height);

// Off-screen surface sides are at least 1.
[[nodiscard]] constexpr int clamp_surface_extent(int extent) {
    return extent < 1 ? 1 : extent;
}

// Premultiplied BGRA to straight alpha: each colour byte c of a pixel with 0 < A < 255 becomes
// min(255, c * 255 / A) truncated; pixels with A 0 or 255 are copied. Trailing bytes of an
// incomplete pixel are dropped.
[[nodiscard]] std::vector<std::uint8_t> unpremultiply_bgra(std::span<const std::uint8_t> pixels);

}  // namespace kx::ui
