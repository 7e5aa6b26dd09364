#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kx::palette {

// 0xAABBGGRR: red in the low byte, alpha in the high byte.
using Color = std::uint32_t;

// Load bearing: the field order is the palette's documented colour order.
struct ThemePalette {
    bool dark = false;
    Color accent = 0;
    Color accent_strong = 0;
    Color text = 0;
    Color text_secondary = 0;
    Color text_muted = 0;
    Color panel = 0;
    Color background = 0;
    Color border = 0;
    Color border_strong = 0;
    Color border_translucent = 0;
    Color hover = 0;
    Color success = 0;
    Color warning = 0;

    friend bool operator==(const ThemePalette&, const ThemePalette&) = default;
};

struct ThemeRow {
    std::string_view name;  // lower case
    ThemePalette palette;
};

// The nine named themes, in table order.
[[nodiscard]] std::span<const ThemeRow> theme_table();

// The named theme whose name equals `name` after ASCII lower-casing (no trimming), or nullopt.
[[nodiscard]] std::optional<ThemePalette> find_theme(std::string_view name);

enum class AppMode { Light, Dark };

// The system's app mode: Dark only when HKCU ...\Themes\Personalize holds AppsUseLightTheme
// as a REG_DWORD 0; Light in every other case. The host build always reports Light.
[[nodiscard]] AppMode system_app_mode();

// A named theme, or for any other name ("system" among them) the light or dark row by
// `system_mode`.
[[nodiscard]] ThemePalette resolve_theme_palette(std::string_view theme, AppMode system_mode);
// Same, reading the system's app mode only when `theme` is not a table name.
[[nodiscard]] ThemePalette resolve_theme_palette(std::string_view theme);

struct BackdropTextColors {
    Color text = 0;
    Color halo = 0;
    Color secondary = 0;
};

// Colours for text drawn over the wallpaper. `brightness` is the mean wallpaper brightness
// under the panel, 0 to 1, or negative when it has not been sampled (then `dark` decides).
[[nodiscard]] BackdropTextColors pick_backdrop_text_colors(double brightness, bool dark);

// Blends each channel from `a` to `b`; `t` is clamped to 0..1 (NaN counts as 0).
[[nodiscard]] Color lerp_color(Color a, Color b, double t);

// "#RRGGBB" (opaque) or "#AARRGGBB", "#" optional, blanks around allowed; nullopt otherwise.
[[nodiscard]] std::optional<Color> parse_hex_color(std::string_view text);

}  // namespace kx::palette
