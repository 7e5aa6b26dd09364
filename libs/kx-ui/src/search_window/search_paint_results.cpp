// The result list and grid of the search window's painter.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <variant>

#include "kx/core/time_format.h"
#include "search_paint_parts.h"

namespace kx::ui::search_window {
namespace {

using search::LaunchEntry;
using search::SearchHit;

// The view borrows from the item, so it must not outlive the result it came from. An item that is
// not a SearchHit has to be a LaunchEntry, otherwise std::get throws.
std::string_view display_name(const SearchResultItem& item) {
    if (const auto* hit = std::get_if<SearchHit>(&item)) {
        return hit->name;
    }
    return std::get<LaunchEntry>(item).title;
}

std::string_view display_path(const SearchResultItem& item) {
    if (const auto* hit = std::get_if<SearchHit>(&item)) {
        return hit->path;
    }
    return std::get<LaunchEntry>(item).target;
}

// A launcher entry shows its shortened target, but a window, or an entry without a target, shows
// its subtitle uncut. A file hit with a snippet keeps at most 46 characters of path, so that the
// snippet still has room behind it.
std::string second_line(const SearchResultItem& item, std::size_t max_chars) {
    if (const auto* entry = std::get_if<LaunchEntry>(&item)) {
        if (!entry->target.empty() && entry->kind != search::LaunchKind::Window) {
            return ellipsize_middle(entry->target, max_chars);
        }
        return entry->subtitle;
    }
    const auto& hit = std::get<SearchHit>(item);
    if (hit.snippet.empty()) {
        return ellipsize_middle(hit.path, max_chars);
    }
    return ellipsize_middle(hit.path, std::min<std::size_t>(max_chars, 46)) + "  ·  " + hit.snippet;
}

// Going through unsigned reads a negative mtime as a time after January 2038 instead of one before
// 1970: -1 becomes 4294967295. Zero means no time is known and gives a blank column.
std::string modified_text(std::int32_t mtime) {
    const auto seconds = static_cast<std::uint32_t>(mtime);
    if (seconds == 0) {
        return {};
    }
    return core::format_local_time(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)),
                                   "%Y-%m-%d %H:%M");
}

TextStyle text_style(float size, FontWeight weight, TextAlign align, bool vcentre = true, bool wrap = false) {
    return {.size = size, .weight = weight, .align = align, .vcentre = vcentre, .wrap = wrap};
}

// Both columns hang off name_width: size spans 14 + z to 94 + z, the date 102 + z to 230 + z. A
// negative size is raised to 0 before the cast, because -1 would otherwise print as an enormous
// unsigned number.
void paint_file_columns(PaintContext& p, const SearchHit& hit, float y) {
    const float z = p.layout.name_width;
    const TextStyle style = text_style(11, FontWeight::Normal, TextAlign::Trailing);
    const Color muted = p.colours.palette.text_muted;
    p.canvas.draw_text(
        hit.is_dir ? std::string() : format_size(static_cast<std::uint64_t>(std::max<std::int64_t>(hit.size, 0))),
        {14 + z, y, 80, 48}, style, muted);
    p.canvas.draw_text(modified_text(hit.mtime), {102 + z, y, 128, 48}, style, muted);
}

// Requires j to be a valid result index. The row's rectangle is recorded under j with the same y
// it is drawn at, so the two must change together. Selection wins over the odd-row stripe, and its
// fill is inset by 2 units at the sides and 1 above and below.
void paint_list_row(PaintContext& p, std::uint64_t j, float y) {
    const ThemePalette& pal = p.colours.palette;
    const float x_width = p.layout.list_width;
    const SearchResultItem& item = p.state.results[j];
    p.state.row_rects.push_back({j, 14, y, x_width, kListPitch});
    if (j == p.state.selected) {
        p.canvas.fill_round_rect({16, y + 1, x_width - 4, 46}, 5, with_alpha(pal.accent, 0x2a));
    } else if (j % 2 == 1) {
        p.canvas.fill_rect({14, y, x_width, kListPitch}, with_alpha(p.colours.surface, 0x6e));
    }
    const RectF badge{20, y + 14, 42, 20};
    p.canvas.fill_round_rect(badge, 4, with_alpha(pal.accent, 0x20));
    p.canvas.draw_text(result_kind_label(item), badge, text_style(10, FontWeight::Semibold, TextAlign::Centre),
                       pal.accent_strong);
    // Text starts at x 70 and ends 4 units before the size column. With name_width 300 the text is
    // 240 wide and 240 / 5.4 allows 44 characters; the floors of 60 units and 28 characters take
    // over in narrow windows.
    const float text_width = std::max(p.layout.name_width - 60, 60.0f);
    const auto max_chars = static_cast<std::size_t>(std::max(text_width / 5.4f, 28.0f));
    p.canvas.draw_text(display_name(item), {70, y + 4, text_width, 20},
                       text_style(12.5f, FontWeight::Semibold, TextAlign::Leading), pal.text);
    p.canvas.draw_text(second_line(item, max_chars), {70, y + 24, text_width, 20},
                       text_style(10.5f, FontWeight::Normal, TextAlign::Leading), pal.text_muted);
    if (const auto* hit = std::get_if<SearchHit>(&item)) {
        paint_file_columns(p, *hit, y);
    }
}

// The 130 by 120 cell sits in a 138 by 136 pitch, leaving gaps of 8 across and 16 down. The
// recorded rectangle repeats the cell's numbers, so resizing one means resizing the other.
void paint_grid_cell(PaintContext& p, std::uint64_t i, float x, float y) {
    const ThemePalette& pal = p.colours.palette;
    const SearchResultItem& item = p.state.results[i];
    const RectF cell{x, y, 130, 120};
    p.state.row_rects.push_back({i, x, y, 130, 120});
    if (i == p.state.selected) {
        p.canvas.fill_round_rect(cell, 6, with_alpha(pal.accent, 0x2d));
        p.canvas.stroke_round_rect(cell, 6, pal.accent, 1, StrokeDash::Solid);
    } else {
        p.canvas.fill_round_rect(cell, 6, p.colours.surface);
    }
    p.canvas.draw_text(result_kind_label(item), {x, y + 8, 130, 20},
                       text_style(12, FontWeight::Semibold, TextAlign::Centre), pal.accent_strong);
    p.canvas.draw_text(display_name(item), {x + 6, y + 32, 118, 48},
                       text_style(11, FontWeight::Normal, TextAlign::Centre, false, true), pal.text);
    p.canvas.draw_text(ellipsize_middle(display_path(item), 24), {x + 6, y + 98, 118, 18},
                       text_style(9.5f, FontWeight::Normal, TextAlign::Centre), pal.text_muted);
}

}  // namespace

void paint_result_list(PaintContext& p) {
    const SearchLayout& l = p.layout;
    const auto count = static_cast<std::uint64_t>(p.state.results.size());
    // A negative scroll is raised to 0 before it becomes an unsigned row index, since that
    // conversion would be undefined.
    const double scroll = std::max(0.0, static_cast<double>(p.state.list_scroll));
    const auto first = std::min(count, static_cast<std::uint64_t>(std::floor(scroll / kListPitch)));
    // The two extra rows cover those cut off at the edges. With scroll 100 and height 480, first
    // is 2 and shown is 12, so rows 2 to 13 are painted and row 2 starts 4 units above the area.
    const auto shown = static_cast<std::uint64_t>(std::ceil(l.area_height / kListPitch)) + 2;
    const std::uint64_t last = std::min(count, first + shown);
    for (std::uint64_t j = first; j < last; ++j) {
        paint_list_row(p, j, static_cast<float>(j) * kListPitch + l.area_top - p.state.list_scroll);
    }
}

void paint_result_grid(PaintContext& p) {
    const SearchLayout& l = p.layout;
    // At least one column is kept, so a very narrow list still draws and the division below never
    // meets zero. A width of 600 gives 4 columns.
    const auto columns = static_cast<std::uint64_t>(std::max(std::floor(l.list_width / kGridColumn), 1.0f));
    const auto count = static_cast<std::uint64_t>(p.state.results.size());
    const std::uint64_t rows = (count + columns - 1) / columns;
    const double scroll = p.state.list_scroll;
    const double bottom = l.area_top + l.area_height;
    // The rows whose slot can meet the area, widened by one; each slot is checked exactly below.
    const double lowest = std::floor((scroll - 128) / kGridPitch) - 1;
    // Clamping comes before the cast because a negative double has no unsigned value. With scroll
    // 500 and height 400 the candidates are rows 1 to 7, and the check in the loop leaves rows 3
    // to 6.
    const auto first_row = static_cast<std::uint64_t>(std::clamp(lowest, 0.0, static_cast<double>(rows)));
    const double highest = std::floor((l.area_height + scroll) / kGridPitch) + 2;
    const auto end_row = static_cast<std::uint64_t>(std::clamp(highest, 0.0, static_cast<double>(rows)));
    for (std::uint64_t row = first_row; row < end_row; ++row) {
        const float top = static_cast<float>(row) * kGridPitch + l.area_top - p.state.list_scroll;
        // A slot is 128 high: the 120 cell plus 4 units above and below it.
        if (top > bottom || top + 128 < l.area_top) {
            continue;
        }
        for (std::uint64_t column = 0; column < columns; ++column) {
            const std::uint64_t i = row * columns + column;
            // The last row may be short: 10 results in 4 columns leave indexes 8 and 9 for row 2.
            if (i >= count) {
                break;
            }
            paint_grid_cell(p, i, 18 + static_cast<float>(column) * kGridColumn, top + 4);
        }
    }
}

}  // namespace kx::ui::search_window
