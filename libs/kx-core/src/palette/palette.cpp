#include "kx/core/palette.h"

#include <array>
#include <cmath>

#include "kx/core/text.h"

namespace kx::palette {
namespace {

constexpr bool all_hex(std::string_view digits) {
    for (const char c : digits) {
        if (core::hex_digit_value(c) < 0) {
            return false;
        }
    }
    return true;
}

constexpr std::uint32_t hex_byte(std::string_view digits, std::size_t at) {
    return static_cast<std::uint32_t>(core::hex_digit_value(digits[at]) * 16 + core::hex_digit_value(digits[at + 1]));
}

constexpr Color make_color(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return (a << 24) | (b << 16) | (g << 8) | r;
}

// The theme table's own notation: "#RRGGBB", or "#RRGGBBAA" with the alpha last.
// Colour texts typed by users put the alpha first; see `parse_hex_color`.
consteval Color rgba(std::string_view text) {
    const std::string_view digits = text.substr(1);
    if (text[0] != '#' || (digits.size() != 6 && digits.size() != 8) || !all_hex(digits)) {
        throw "bad theme colour";
    }
    const std::uint32_t alpha = digits.size() == 8 ? hex_byte(digits, 6) : 0xFF;
    return make_color(hex_byte(digits, 0), hex_byte(digits, 2), hex_byte(digits, 4), alpha);
}

consteval ThemePalette row(bool dark, std::array<std::string_view, 13> c) {
    return ThemePalette{
        .dark = dark,
        .accent = rgba(c[0]),
        .accent_strong = rgba(c[1]),
        .text = rgba(c[2]),
        .text_secondary = rgba(c[3]),
        .text_muted = rgba(c[4]),
        .panel = rgba(c[5]),
        .background = rgba(c[6]),
        .border = rgba(c[7]),
        .border_strong = rgba(c[8]),
        .border_translucent = rgba(c[9]),
        .hover = rgba(c[10]),
        .success = rgba(c[11]),
        .warning = rgba(c[12]),
    };
}

// clang-format off
constexpr std::array<ThemeRow, 9> kThemes = {{
    {"light", row(false, {"#3B82F6", "#2563EB", "#1B2430", "#2F3A4A", "#6B7688", "#FFFFFF", "#F6F8FC",
                          "#E3E8EF", "#DCE3ED", "#78808C5A", "#F1F5FB", "#1E9E62", "#B45309"})},
    {"dark", row(true, {"#3B82F6", "#93BEFB", "#EDF2FA", "#C7D2E3", "#97A5BC", "#1B2940", "#111C2E",
                        "#33405A", "#33405A", "#96A0AF5A", "#2A4468", "#1E9E62", "#E9A23B"})},
    {"frost_glass", row(false, {"#2563EB", "#1D4ED8", "#122338", "#1E334B", "#5A718C", "#F2F7FC", "#E6EFF9",
                                "#C7DAF0", "#C2D6EC", "#FFFFFF9B", "#DFECFA", "#15803D", "#B45309"})},
    {"obsidian_night", row(true, {"#0284C7", "#38BDF8", "#F0F6FC", "#D5E1F0", "#8BA1BE", "#101726", "#0B111D",
                                  "#263652", "#283956", "#94C0EE6E", "#1C2940", "#22C55E", "#F59E0B"})},
    {"morandi_sage", row(false, {"#2E7D6B", "#216354", "#1A2B24", "#293E35", "#5D7368", "#EDF2EE", "#E1E9E3",
                                 "#C2D2C6", "#BCCEC0", "#A5BEAE91", "#D8E4DC", "#257A56", "#B45309"})},
    {"warm_latte", row(false, {"#C26528", "#A34E18", "#2D2118", "#423327", "#7C6958", "#F8F2E9", "#EFE6D8",
                               "#DECDB8", "#D8C6B0", "#D6BEA091", "#EAE0D0", "#2F7D4E", "#B91C1C"})},
    {"sakura_mist", row(false, {"#CC4472", "#B0305C", "#2E1A24", "#452A38", "#836373", "#FAF2F5", "#F2E5EB",
                                "#E3C8D4", "#DFC1CE", "#F0CEDC96", "#EEDCE5", "#1F8A5B", "#B45309"})},
    {"nordic_slate", row(true, {"#0D9488", "#5EEAD4", "#ECEFF4", "#D4DCE8", "#95A4BC", "#222938", "#1A202D",
                                "#3A4760", "#3B4861", "#A5C4E06E", "#2E384D", "#34D399", "#FBBF24"})},
    {"cyber_dusk", row(true, {"#7C3AED", "#C084FC", "#F3EEFF", "#DDD4F5", "#9E92BF", "#1B172B", "#131020",
                              "#3C315E", "#3F3462", "#BC9EF478", "#2A2344", "#34D399", "#F59E0B"})},
}};
// clang-format on

constexpr const ThemePalette& kLight = kThemes[0].palette;
constexpr const ThemePalette& kDark = kThemes[1].palette;

std::uint32_t lerp_channel(Color a, Color b, int shift, double t) {
    const double from = static_cast<double>((a >> shift) & 0xFF);
    const double to = static_cast<double>((b >> shift) & 0xFF);
    const double value = std::round(from + (to - from) * t);
    if (value <= 0.0) {
        return 0;
    }
    return value >= 255.0 ? 255u : static_cast<std::uint32_t>(value);
}

}  // namespace

std::span<const ThemeRow> theme_table() {
    return kThemes;
}

std::optional<ThemePalette> find_theme(std::string_view name) {
    const std::string lowered = core::ascii_lower(name);
    for (const ThemeRow& theme : kThemes) {
        if (theme.name == lowered) {
            return theme.palette;
        }
    }
    return std::nullopt;
}

ThemePalette resolve_theme_palette(std::string_view theme, AppMode system_mode) {
    if (const std::optional<ThemePalette> named = find_theme(theme)) {
        return *named;
    }
    return system_mode == AppMode::Dark ? kDark : kLight;
}

ThemePalette resolve_theme_palette(std::string_view theme) {
    if (const std::optional<ThemePalette> named = find_theme(theme)) {
        return *named;
    }
    return system_app_mode() == AppMode::Dark ? kDark : kLight;
}

BackdropTextColors pick_backdrop_text_colors(double brightness, bool dark) {
    constexpr Color kDarkText = 0xFF221A14;
    constexpr Color kLightText = 0xFFFBF6F2;
    if (brightness >= 0.72) {
        return {.text = kDarkText, .halo = 0x8CFFFFFF, .secondary = 0xFF4E4239};
    }
    if (brightness >= 0.36) {
        return {.text = kLightText, .halo = 0xD7000000, .secondary = 0xFFEFE4DC};
    }
    // Not sampled (negative, or NaN) follows the palette; a sampled dark wallpaper gets light text.
    if (brightness >= 0.0 || dark) {
        return {.text = kLightText, .halo = 0xCD000000, .secondary = 0xFFEADED5};
    }
    return {.text = kDarkText, .halo = 0x8CFFFFFF, .secondary = 0xFF52453A};
}

Color lerp_color(Color a, Color b, double t) {
    if (!(t >= 0.0)) {
        t = 0.0;
    } else if (t > 1.0) {
        t = 1.0;
    }
    return lerp_channel(a, b, 0, t) | (lerp_channel(a, b, 8, t) << 8) | (lerp_channel(a, b, 16, t) << 16) |
           (lerp_channel(a, b, 24, t) << 24);
}

std::optional<Color> parse_hex_color(std::string_view text) {
    std::string_view digits = core::trim_ascii(text);
    if (digits.starts_with('#')) {
        digits.remove_prefix(1);
    }
    if ((digits.size() != 6 && digits.size() != 8) || !all_hex(digits)) {
        return std::nullopt;
    }
    if (digits.size() == 6) {
        return make_color(hex_byte(digits, 0), hex_byte(digits, 2), hex_byte(digits, 4), 0xFF);
    }
    return make_color(hex_byte(digits, 2), hex_byte(digits, 4), hex_byte(digits, 6), hex_byte(digits, 0));
}

}  // namespace kx::palette
