#pragma once

// The search window's painter: draws the whole client area through `Canvas` and rebuilds the hit
// lists (`zones`, `row_rects`) and the rectangles the input handlers clamp and test with.
// Platform-neutral.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx/ui/search_window/search_state.h"

namespace kx::ui::search_window {

// The client size in pixels and the scale (window DPI x clamp(`UiScale`) / 96) of one paint.
struct PaintGeometry {
    std::uint32_t client_width = 0;
    std::uint32_t client_height = 0;
    double scale = 1.0;
};

// Draws one frame on `state.target`. Without a target, or when its frame cannot begin, nothing
// is drawn and the hit lists keep the last paint's contents.
void paint_search_window(SearchWindowState& state, const PaintGeometry& geometry);

// One header button laid right to left: its left edge is `right` − `width`; registers its zone.
// Returns the next button's right edge.
struct HeaderButton {
    std::string_view id;
    float width = 0;
    std::string_view label;
    bool active = false;
};
float draw_header_button(Canvas& canvas,
                         std::vector<SearchHitZone>& zones,
                         const palette::ThemePalette& palette,
                         float right,
                         const HeaderButton& button);

// "目录" / "Dir", "文件" / "File", "应用" / "App", "设置" / "Set", "窗口" / "Win".
[[nodiscard]] std::string_view result_kind_label(const SearchResultItem& item);

// At most `max` characters (code points): the head, "…" and the tail. Unchanged below 10 or when
// the text is short enough.
[[nodiscard]] std::string ellipsize_middle(std::string_view text, std::size_t max);

// "512 B", "2 KB", "1.5 MB", "2.0 GB" (1 KB = 1,024 bytes).
[[nodiscard]] std::string format_size(std::uint64_t bytes);

// The value texts of the filter buttons.
[[nodiscard]] std::string_view type_filter_label(std::uint8_t type_filter);
[[nodiscard]] std::string_view time_filter_label(std::uint8_t time_filter);
[[nodiscard]] std::string_view size_filter_label(std::uint8_t size_filter);

}  // namespace kx::ui::search_window
