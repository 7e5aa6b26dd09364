#pragma once

// The cleaner window's painter: one full pass over `CleanerState` per paint request, drawn on
// `Canvas` in logical units, rebuilding the hit zones and the scroll limits as it goes. Also the
// conventions every tab painter shares (cards, list offsets, clipped rows and zones, footers).
// Neutral; the window's Direct2D target reaches it through `CleanerRenderTarget`.
#include <cstdint>
#include <string>
#include <string_view>

#include "kx/core/palette.h"
#include "kx/services/cleaner/junk_item.h"
#include "kx/ui/canvas.h"
#include "kx/ui/d2d.h"
#include "kx/ui/cleaner_window/cleaner_state.h"

namespace kx::ui::cleaner_window {

// The fixed colours of the window (0xAABBGGRR).
inline constexpr Color kGreen = 0xFF4AA316;   // safe, freed space, success
inline constexpr Color kAmber = 0xFF0677D9;   // caution, sizes from 50 MiB
inline constexpr Color kRed = 0xFF2626DC;     // high risk, sizes from 500 MiB, danger
inline constexpr Color kBlue = 0xFFEB6325;    // migration, after-cleaning bars, PDF export
inline constexpr Color kSlate = 0xFF8B7464;   // busy or disabled action, before-cleaning bars
inline constexpr Color kOrange = 0xFF0C58EA;  // space shares from 10 %
inline constexpr Color kWhite = 0xFFFFFFFF;   // text on filled buttons and badges

// The window's render target for the length of one paint; owned by the window.
class CleanerRenderTarget {
public:
    virtual ~CleanerRenderTarget() = default;
    // Begins drawing, cleared to `clear`; null when drawing cannot begin (the error is dropped).
    // The canvas stays valid until `end_frame`.
    [[nodiscard]] virtual Canvas* begin_frame(Color clear) = 0;
    // Ends the frame begun last; an error (a lost device) is dropped.
    virtual void end_frame() = 0;
};

// Paints the whole window. A null target paints nothing and keeps the last zones; otherwise the
// zones, `max_scroll`, `history_rect` and the scrollbar rectangles are cleared first, so a frame
// that cannot begin leaves no zone to click.
void paint_cleaner(CleanerState& state, CleanerRenderTarget* target);

// The content of the junk clean tab (below the tab bar), its footer included.
void paint_junk_tab(Canvas& canvas, CleanerState& state);

// The content of the space analysis tab, its footer included; clamps the tab's list offset.
void paint_space_tab(Canvas& canvas, CleanerState& state);

// The content of the reports tab: the history card, and the open report with its footer (or,
// without one, only a hint). Sets `history_rect` and clamps `history_scroll` and the table's offset.
void paint_reports_tab(Canvas& canvas, CleanerState& state);

// The content of the chat migration tab: the list, the guarantees card and the footer. Clamps
// the tab's list offset.
void paint_chat_tab(Canvas& canvas, CleanerState& state);

// ---- Conventions of the tab painters -----------------------------------------------------------

// size / weight / alignment, vertically centred, one line.
[[nodiscard]] TextStyle line_style(float size, FontWeight weight, TextAlign align = TextAlign::Leading);
// size / weight / leading, top-aligned, wrapped.
[[nodiscard]] TextStyle wrapped_style(float size, FontWeight weight);

// Radius 8, `background` face and a solid 1-unit `border` outline.
void draw_card(Canvas& canvas, const palette::ThemePalette& colours, RectF card);
// The clip rectangle of a list inside its card: 1 unit in from each edge.
[[nodiscard]] RectF card_inner(RectF card);

// Lowers a stored list offset to `largest` when it is larger; a negative offset is not raised.
void clamp_list_offset(float& offset, float largest);

// The vertical span of a list's viewport in which rows are drawn and clicked.
struct ListSpan {
    float top = 0;
    float bottom = 0;
};
// A row from `row_top` to `row_bottom` is drawn unless it lies wholly below or above `view`.
[[nodiscard]] bool row_in_view(float row_top, float row_bottom, ListSpan view);
// Appends the zone (`x`, `w`) over the row's span cut to `view`; nothing when no height is left.
void append_clipped_zone(CleanerState& state,
                         std::string id,
                         float x,
                         float w,
                         float row_top,
                         float row_bottom,
                         ListSpan view);

// The band at the bottom `height` units: `background` fill and a `border` line on its top edge.
void draw_footer_band(Canvas& canvas, const CleanerState& state, float height);

// ---- Shared texts ------------------------------------------------------------------------------

// The four tab captions in order; the reports tab's carries the count of saved reports.
[[nodiscard]] std::string cleaner_tab_caption(std::size_t tab, std::size_t report_count);
// "C: 可用 … / …" of the first drive written "C:\" (ASCII case ignored); empty without one.
[[nodiscard]] std::string system_drive_free_text(const std::vector<reports::DriveSpaceSnapshot>& drives);

// The risk's badge, check box and detail colour.
[[nodiscard]] Color risk_colour(cleaner::CleanRisk risk);
// Red from 500 MiB, amber from 50 MiB, else `text`.
[[nodiscard]] Color junk_size_colour(std::uint64_t bytes, const palette::ThemePalette& colours);
// Whether `category_filter` (0 all, 1 to 4 a category) shows the item.
[[nodiscard]] bool junk_filter_shows(std::uint8_t category_filter, const cleaner::JunkItem& item);

}  // namespace kx::ui::cleaner_window
