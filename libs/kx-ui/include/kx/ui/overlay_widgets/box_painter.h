#pragma once

// The desktop boxes' contents: layout, frame, title buttons, tabs, item grid, hints, scroll bar
// and grip, with the hit zones written into the box's runtime entry. Paints from the icon cache
// only; loads nothing and changes no configuration.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "kx/core/config/app_config.h"
#include "kx/core/config/boxes.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/palette.h"
#include "kx/ui/canvas.h"
#include "kx/ui/overlay/overlay_state.h"

namespace kx::ui::overlay_widgets {

struct CellMetrics {
    float width = 0;   // base cell width: max(icon + 26, 70)
    float height = 0;  // cell height: max(icon + 34, 58)
    friend bool operator==(const CellMetrics&, const CellMetrics&) = default;
};

// clamp(clamp(icon_size, 16, 96) * clamp(icon_scale, 0.8, 2.5), 16, 160).
[[nodiscard]] float box_icon_size(std::int32_t icon_size, double icon_scale);
// The cell of the item grid; the overlay scrolls one height + vertical gap per wheel step.
[[nodiscard]] CellMetrics box_cell_metrics(std::int32_t icon_size, double icon_scale);

// True for exactly "dir" in any ASCII case: the folder-box test.
[[nodiscard]] bool is_dir_kind(std::string_view kind);
// The path, its ASCII letters lower-cased, is in the set.
[[nodiscard]] bool selection_contains(const std::set<std::string>& selection, std::string_view path);

enum class BoxMode : std::uint8_t {
    Merged,  // the merged box: every visible category box as a tab
    Folder,  // a box of kind "dir"
};

using TabList = std::span<const std::reference_wrapper<const config::BoxSpec>>;

// The box's geometry for one paint, before anything is drawn.
struct BoxLayout {
    RectF rect;
    float header = 46;      // 78 for the merged box with two tabs or more
    float max_scroll = 0;
    std::size_t columns = 1;
    float icon = 0;         // icon square side
    CellMetrics cell;
    float gap_x = 0;
    float gap_y = 0;
    bool hidden_at_edge = false;
};

[[nodiscard]] BoxLayout layout_box(const config::AppConfig& config,
                                   const config::BoxSpec& box,
                                   BoxMode mode,
                                   TabList tabs,
                                   std::size_t item_count,
                                   const overlay::RuntimeBox& runtime,
                                   float surface_w,
                                   float surface_h);

// Lays out and paints one box (of each item: path, display name, folder and missing flags), then leaves in `runtime` its rectangle, maximum scroll, clamped
// scroll offset and the tab, title-button and item zones in drawing order.
void paint_box_contents(Canvas& canvas,
                        const config::AppConfig& config,
                        const palette::ThemePalette& palette,
                        const config::BoxSpec& box,
                        BoxMode mode,
                        TabList tabs,
                        std::span<const desktop_model::DesktopItem> items,
                        overlay::RuntimeBox& runtime,
                        float surface_w,
                        float surface_h);

}  // namespace kx::ui::overlay_widgets
