#pragma once

// What the painter's pieces share: the colours, the layout of one paint and the result painters.
#include "kx/ui/search_window/search_paint.h"

namespace kx::ui::search_window {

using palette::ThemePalette;

inline constexpr Color kWhite = 0xFFFFFFFF;
// #16A34A at alpha 0x20, 0x96 and opaque.
inline constexpr Color kCleanerFill = 0x204AA316;
inline constexpr Color kCleanerLine = 0x964AA316;
inline constexpr Color kCleanerText = 0xFF4AA316;

inline constexpr float kListPitch = 48;
inline constexpr float kGridPitch = 136;
inline constexpr float kGridColumn = 138;

[[nodiscard]] constexpr Color with_alpha(Color colour, std::uint32_t alpha) {
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}

// The painter's surface and divider are the palette's background and strong border.
struct SearchColours {
    ThemePalette palette;
    Color surface = 0;
    Color divider = 0;
};
[[nodiscard]] SearchColours search_colours(const ThemePalette& palette);

// Logical units. `top` is the column header's y (d); the result area is (14, area_top,
// list_width, area_height); `full_height` is the height below the header line (A).
struct SearchLayout {
    float top = 0;
    float list_width = 0;
    float name_width = 0;
    float full_height = 0;
    float area_top = 0;
    float area_height = 0;
};
[[nodiscard]] SearchLayout search_layout(const SearchWindowState& state, float w, float h);

struct PaintContext {
    SearchWindowState& state;
    Canvas& canvas;
    SearchColours colours;
    SearchLayout layout;
    float w = 0;
    float h = 0;
};

// Only the rows or cells inside the result area are drawn and registered.
void paint_result_list(PaintContext& p);
void paint_result_grid(PaintContext& p);

}  // namespace kx::ui::search_window
