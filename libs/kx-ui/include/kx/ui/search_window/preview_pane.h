#pragma once

// The search window's preview pane: its frame, title and path, the Open button and the content of
// the window's `preview` in a clipped box. Platform-neutral (drawn through `Canvas`).
#include <string_view>

#include "kx/ui/search_window/search_state.h"

namespace kx::ui::search_window {

// How a line of source code is coloured, from the line alone.
enum class CodeRole : std::uint8_t { Plain, Keyword, String, Import, Comment };
[[nodiscard]] CodeRole code_line_role(std::string_view line);

// The code colours: the light set when the red byte of the palette's `text` is below 151 (dark
// text), else the dark set. `Plain` is the palette's `text_secondary`.
[[nodiscard]] Color code_role_colour(CodeRole role, const palette::ThemePalette& palette);

// Draws the pane in `pane` (logical units) and appends its zones (open_selected, and pdf_prev and
// pdf_next for a PDF of two pages or more) to `state.zones`.
void paint_preview_pane(SearchWindowState& state, Canvas& canvas, RectF pane);

}  // namespace kx::ui::search_window
