#pragma once

// The resource-monitor panel's cards: their order and columns, heights, the panel's size, the
// painting of one card (edit frame, title, move buttons and the five card layouts) and the drop
// slot of an empty column. Everything is scaled by s = clamp(`MonitorCfg::scale`, 0.7, 2.4).
// Nothing survives a paint: cards are rebuilt from the snapshot once per paint, and the zones go into
// the overlay's `MonitorPanelHits` (`cells`, `zones`, `adapter_labels`), which the overlay empties
// before each paint of the panel.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kx/core/config/monitor.h"
#include "kx/core/palette.h"
#include "kx/services/monitor/snapshot.h"
#include "kx/ui/canvas.h"
#include "kx/ui/overlay/overlay_services.h"
#include "kx/ui/overlay/overlay_state.h"
#include "kx/ui/overlay_widgets/monitor_cards.h"

namespace kx::ui::overlay_widgets {

// Level colours of rows (1 warning, 2 critical); level 0 draws in the accent.
inline constexpr Color kMonitorWarning = 0xFF2E8AE0;   // #E08A2E
inline constexpr Color kMonitorCritical = 0xFF4D48E5;  // #E5484D

[[nodiscard]] float monitor_panel_scale(const config::MonitorCfg& monitor);

// The colours the overlay hands the card painter.
struct MonitorCardColours {
    Color text = 0;
    Color secondary = 0;
    Color halo = 0;
    Color faint = 0;  // the text colour's RGB at alpha 36
    Color accent = 0;
    Color accent_strong = 0;
};
// From the palette and the wallpaper brightness under the panel (negative: unknown), blended by
// t = clamp(opacity / 65, 0, 1).
[[nodiscard]] MonitorCardColours monitor_card_colours(const palette::ThemePalette& palette,
                                                      std::int32_t opacity_percent,
                                                      double brightness);

// The cards of the one-column order (`group_order`, missing groups appended).
[[nodiscard]] std::vector<MonitorCard> collect_monitor_cards(const config::MonitorCfg& monitor,
                                                             const monitor::MonitorSnapshot& snapshot);
struct MonitorCardColumns {
    std::vector<MonitorCard> left;
    std::vector<MonitorCard> right;
};
// The cards of `col_left` and `col_right`, in list order, unknown ids skipped.
[[nodiscard]] MonitorCardColumns collect_monitor_card_columns(const config::MonitorCfg& monitor,
                                                              const monitor::MonitorSnapshot& snapshot);

// The cards of one paint, built once: the one-column list, or the two columns.
struct MonitorPanelCards {
    bool two_columns = false;
    std::vector<MonitorCard> single;
    MonitorCardColumns columns;
};
[[nodiscard]] MonitorPanelCards build_monitor_panel_cards(const config::MonitorCfg& monitor,
                                                          const monitor::MonitorSnapshot& snapshot);

enum class CardLayout : std::uint8_t { Clock, CompactMemory, CompactNetwork, RingWithList, General };
[[nodiscard]] CardLayout card_layout(const MonitorCard& card);

// The card's height, 24 s more in edit mode.
[[nodiscard]] float monitor_card_height(const MonitorCard& card, float s, bool edit);
// The cards' heights with `gap` between neighbours; an empty column is 72 s in edit mode, else 0.
[[nodiscard]] float monitor_column_height(std::span<const MonitorCard> cards, float s, float gap, bool edit);

// The panel's width and height (padding 30 s, and 30 s more for the edit header in edit mode).
[[nodiscard]] overlay::PanelSize monitor_panel_size(const config::MonitorCfg& monitor,
                                                    const monitor::MonitorSnapshot& snapshot,
                                                    bool edit);

[[nodiscard]] overlay::PanelSize monitor_panel_size(const config::MonitorCfg& monitor,
                                                    const MonitorPanelCards& cards,
                                                    bool edit);

// What a new snapshot asks of the shown panel: nothing when no shown text or curve changed, the
// cell of each changed card, a little widened (the panel's rectangle when one has no cell), or a
// whole frame when the panel changes size or order, or is being customised.
struct MonitorRepaint {
    enum class Kind : std::uint8_t { None, Region, Full };
    Kind kind = Kind::Full;
    std::vector<RectF> regions;
};
[[nodiscard]] MonitorRepaint monitor_repaint(const config::MonitorCfg& monitor,
                                             const monitor::MonitorSnapshot& before,
                                             const monitor::MonitorSnapshot& after,
                                             const overlay::MonitorPanelHits& hits);

// Where a card stands: its column (0 left or only, 1 right), its index in the column and the
// column's length.
struct CardSlot {
    std::uint8_t column = overlay::kColumnLeft;
    std::size_t index = 0;
    std::size_t count = 1;
    bool two_columns = false;
};

// What one paint of the cards reads besides the cards.
struct MonitorPaintInputs {
    const monitor::MonitorSnapshot& snapshot;
    std::string_view net_adapter;  // `MonitorCfg::net_adapter`, for the adapter chip
    MonitorCardColours colours;
    float s = 1;
};

// Paints one card in `rect` (its height from `monitor_card_height`) and appends its zones to
// `hits`; edit mode and the dragged group come from `hits`.
void paint_monitor_card(Canvas& canvas,
                        const MonitorCard& card,
                        RectF rect,
                        const CardSlot& slot,
                        const MonitorPaintInputs& inputs,
                        overlay::MonitorPanelHits& hits);

// The placeholder of an empty column in edit mode.
void draw_card_drop_slot(Canvas& canvas, RectF rect, float s, const MonitorCardColours& colours);

// The cards of the panel placed from `origin` (the panel's top-left plus the padding, below the
// edit header in edit mode) in one column `width` wide, or in two columns of 270 s, 14 s apart,
// with the divider and, in edit mode, the drop slot of an empty column. Returns the height used.
float paint_monitor_columns(Canvas& canvas,
                            const config::MonitorCfg& monitor,
                            const MonitorPaintInputs& inputs,
                            PointF origin,
                            float width,
                            overlay::MonitorPanelHits& hits);

float paint_monitor_columns(Canvas& canvas,
                            const config::MonitorCfg& monitor,
                            const MonitorPanelCards& cards,
                            const MonitorPaintInputs& inputs,
                            PointF origin,
                            float width,
                            overlay::MonitorPanelHits& hits);

// The group's name ("时钟与日期" / "Clock & Date", ...) in the UI language.
[[nodiscard]] std::string_view monitor_group_name(config::MonitorGroup group);

// The whole panel: empties the panel's hit data first; a disabled panel or one without a visible
// group ends customise mode (`layout_edit`, the dragged group, the drop column) and draws nothing.
// Otherwise places it, paints the background, the customise header and its two buttons, the
// cards in their columns, and while customising the insertion marker and the drag label.
void paint_monitor_panel(Canvas& canvas, const overlay::FrameContext& frame, overlay::OverlayState& state);

// The overlay's `paint_monitor_panel`.
[[nodiscard]] overlay::PanelPainter make_monitor_panel_painter();

// --- card order -------------------------------------------------------------------------

// The cells of one column in on-screen order: by top edge, stable; a comparison with a NaN
// never counts as less, so such a card keeps its place among its neighbours.
[[nodiscard]] std::vector<overlay::MonitorGroupCell> order_column_cells(std::span<const overlay::MonitorGroupCell> cells,
                                                                       std::uint8_t column);

// The action of an "up_" or "dn_" zone: swaps the card with its neighbour before (up) or after
// (down) in its column's on-screen order (`MonitorCfg::swap_groups`), saves without a history copy
// and returns true; the caller repaints. Anything else, or no neighbour, changes nothing. Takes the
// configuration lock.
bool press_monitor_move_button(overlay::OverlayState& state, std::string_view zone_id);

}  // namespace kx::ui::overlay_widgets
