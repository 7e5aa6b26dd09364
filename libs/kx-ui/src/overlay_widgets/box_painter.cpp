/*
 * Computes where a box lies and how its grid is divided, then paints it. layout_box turns config,
 * item count and surface size into a rectangle, a column count and a scroll limit without touching
 * the runtime entry. paint_box_contents calls it first, stores the results in the RuntimeBox and
 * clears the old hit zones, and the paint helpers refill those zones as they draw. Within a frame
 * the header buttons come before the title, which gets the room they leave, and the tabs come
 * before the items, whose top they set.
 */
#include "kx/ui/overlay_widgets/box_painter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kx/core/language.h"
#include "kx/core/native/icon_pixels.h"
#include "kx/core/text.h"
#include "kx/ui/d2d.h"
#include "kx/ui/overlay_widgets/widget_primitives.h"

namespace kx::ui::overlay_widgets {

using overlay::HeaderButtonKind;
using overlay::RuntimeBox;

namespace {

// Header heights used for sizing, which must not fall below what paint_body uses up. Without tabs
// the viewport starts at 38.4 + 5 = 43.4, inside 46; with tabs it starts at 73.4, inside 78. The
// difference is slack that keeps the last row from being cut.
constexpr float kHeader = 46;
constexpr float kTabbedHeader = 78;
constexpr float kCollapsedHeight = 52;
constexpr float kEdgeStrip = 7;
// A configured height below this is not used as a height; the box then sizes itself from its
// content.
constexpr float kMinFixedHeight = 80;
// The bytes run alpha, blue, green, red from the top, so the red F5 of the web colour is the
// lowest byte.
constexpr Color kFolderPlaceholder = 0xFF0B9EF5;  // #F59E0B

// A single tab leaves nothing to switch to, so it gets the plain header.
[[nodiscard]] bool has_tab_strip(BoxMode mode, TabList tabs) {
    return mode == BoxMode::Merged && tabs.size() >= 2;
}

// The collapsed flag counts only while auto-hide is on and the box is unlocked, so locking a
// folded box brings it back even if the flag is still set.
[[nodiscard]] bool hidden_at_edge(const config::BoxSpec& box, const RuntimeBox& runtime) {
    return runtime.edge_collapsed && box.autohide && !box.locked;
}

// Raises the upper limit to the lower one when needed, because std::clamp is undefined for a
// reversed range. On a surface 150 wide, 0.85 gives 127.5, so a minimum of 140 wins.
[[nodiscard]] float clamp_to_min(double value, float low, float high) {
    const float top = std::max(high, low);
    return std::clamp(static_cast<float>(value), low, top);
}

// Measures the same translated name that paint_tabs draws.
[[nodiscard]] float tab_label_width(const config::BoxSpec& tab, float size) {
    return measure_text_cached(language::english_box_name(tab.name), size, FontWeight::Normal, 200).width;
}

[[nodiscard]] float auto_width(const config::BoxSpec& box,
                               TabList tabs,
                               std::size_t n,
                               const CellMetrics& cell,
                               float gap_x,
                               float surface_w) {
    const auto rows = static_cast<std::size_t>(std::clamp(box.max_rows, 2, 12));
    // Rounds up to the columns needed to stay within the row limit: 13 items in 6 rows give (13 +
    // 5) / 6 = 3. No items still give 2 columns.
    const std::size_t columns = std::clamp<std::size_t>((n + rows - 1) / rows, 2, 5);
    const auto c = static_cast<float>(columns);
    // 38 is slightly more than the 34 layout_box takes off again, so its rounding down finds the
    // same number of columns. Three cells of 74 with gaps of 8 make 276; then (242 + 8) / 82 is
    // 3.04, which gives 3.
    const float grid = c * cell.width + (c - 1) * gap_x + 38;
    float tab_strip = 24;
    for (const config::BoxSpec& tab : tabs) {
        // Reserves a little more per tab than paint_tabs asks for: a larger font, 20 against 18 of
        // padding and 46 against 44 as the minimum.
        tab_strip += std::max(tab_label_width(tab, 12) + 20, 46.0f) + 4;
    }
    // Half the surface is the last word, even over the minimum of 200: a surface 360 wide gives
    // 180.
    return std::min(0.5f * surface_w, std::max({tab_strip, grid, 200.0f}));
}

struct Heights {
    float h = 0;
    float max_scroll = 0;
};

// The cases are tested in order of strength: folded into the edge, collapsed to the header, fixed
// height, then height from content. The first two have no scroll range. `layout` must already hold
// the header, cell, gap and edge flag.
[[nodiscard]] Heights box_height(const config::BoxSpec& box,
                                 BoxMode mode,
                                 const BoxLayout& layout,
                                 float content,
                                 float surface_h) {
    if (layout.hidden_at_edge) {
        return {kEdgeStrip, 0};
    }
    if (box.collapsed) {
        return {kCollapsedHeight, 0};
    }
    const float u = layout.header;
    const float ch = layout.cell.height;
    float h = 0;
    if (box.height >= kMinFixedHeight) {
        h = std::min(static_cast<float>(box.height), surface_h - 24);
    } else {
        // Automatic height may take about two thirds of the surface; past that the content
        // scrolls.
        const float limit = (mode == BoxMode::Folder ? 0.66f : 0.68f) * surface_h;
        const float natural = u + content + 12;
        if (limit >= natural) {
            h = std::max(u + ch + 12, natural);
        } else {
            // Shows whole rows only. k rows need k cells and k - 1 gaps, hence the extra gap in
            // the division. For a folder box on a surface 800 high, the limit is 528; with header
            // 46, cells of 82 and gaps of 8, 478 / 90 gives 5 rows and a height of 500.
            const float fit = std::floor((limit - u - 12 + layout.gap_y) / (ch + layout.gap_y));
            // One row is kept even when the limit has no room for it.
            const float k = std::max(fit, 1.0f);
            h = u + 12 + k * ch + (k - 1) * layout.gap_y;
        }
    }
    // The scroll range is the content beyond the visible body, never negative. Ten rows of 82 with
    // gaps of 8 are 892 high; a box of 500 with header 46 shows 442, which leaves 450 to scroll.
    return {h, std::max(content - std::max(ch, h - u - 12), 0.0f)};
}

}  // namespace

// Both factors are limited first and the product again, since the extremes go past the range: 96
// at 2.5 would be 240 and becomes 160, and 16 at 0.8 would be 12.8 and becomes 16.
float box_icon_size(std::int32_t icon_size, double icon_scale) {
    const double side = std::clamp(icon_size, 16, 96) * std::clamp(icon_scale, 0.8, 2.5);
    return static_cast<float>(std::clamp(side, 16.0, 160.0));
}

// The cell adds room for the label around the icon: 48 gives 74 by 82. The minimums take over for
// small icons, so 16 gives 70 by 58 instead of 42 by 50.
CellMetrics box_cell_metrics(std::int32_t icon_size, double icon_scale) {
    const float p = box_icon_size(icon_size, icon_scale);
    return {std::max(p + 26, 70.0f), std::max(p + 34, 58.0f)};
}

// The length test comes first, so other kinds are rejected without building a lowered copy.
bool is_dir_kind(std::string_view kind) {
    return kind.size() == 3 && core::ascii_lower(kind) == "dir";
}

// The set must hold ASCII-lowered paths; an entry with capitals in it would never match.
bool selection_contains(const std::set<std::string>& selection, std::string_view path) {
    return selection.contains(core::ascii_lower(path));
}

BoxLayout layout_box(const config::AppConfig& config,
                     const config::BoxSpec& box,
                     BoxMode mode,
                     TabList tabs,
                     std::size_t item_count,
                     const RuntimeBox& runtime,
                     float surface_w,
                     float surface_h) {
    const config::AppearanceCfg& look = config.appearance;
    BoxLayout layout;
    layout.icon = box_icon_size(look.icon_size, look.icon_scale);
    layout.cell = box_cell_metrics(look.icon_size, look.icon_scale);
    layout.gap_x = static_cast<float>(std::clamp(look.icon_gap_x, 0, 32));
    layout.gap_y = static_cast<float>(std::clamp(look.icon_gap_y, 0, 32));
    layout.header = has_tab_strip(mode, tabs) ? kTabbedHeader : kHeader;
    layout.hidden_at_edge = hidden_at_edge(box, runtime);

    float w = 0;
    // Folder boxes ignore `auto_size` and may be narrower than the others.
    if (mode == BoxMode::Folder) {
        w = clamp_to_min(box.width, 140, 0.85f * surface_w);
    } else if (!box.auto_size) {
        w = clamp_to_min(box.width, 200, 0.85f * surface_w);
    } else {
        w = auto_width(box, tabs, item_count, layout.cell, layout.gap_x, surface_w);
    }

    const float step_x = layout.cell.width + layout.gap_x;
    // n columns need n cells and n - 1 gaps, so one gap is added before dividing. A width of 300
    // with cells of 74 and gaps of 8 gives 274 / 82, so 3 columns. The inner maximum and the final
    // one keep at least one column in a very narrow box.
    const float fit = std::floor((std::max(w - 34, layout.cell.width) + layout.gap_x) / step_x);
    layout.columns = static_cast<std::size_t>(std::max(fit, 1.0f));
    // An empty box counts as one row, which leaves room for the hint. Otherwise the division
    // rounds up: 7 items in 3 columns take 3 rows.
    const std::size_t rows = item_count == 0 ? 1 : (item_count + layout.columns - 1) / layout.columns;
    const auto r = static_cast<float>(rows);
    const float content = r * layout.cell.height + (r - 1) * layout.gap_y;

    const Heights heights = box_height(box, mode, layout, content, surface_h);
    // Pulls the box in from the right edge when it would stick out; a box wider than the surface
    // starts at 0.
    const float x = std::min(std::max(static_cast<float>(box.x_ratio) * surface_w, 0.0f), std::max(surface_w - w, 0.0f));
    float y = 0;
    // An unlocked auto-hide box sits at the top edge whatever its ratio says. The edge strip and
    // its hover test both rely on y = 0.
    if (!(box.autohide && !box.locked)) {
        // Uses the final height, so a box that has grown moves up instead of leaving the surface.
        y = std::min(std::max(static_cast<float>(box.y_ratio) * surface_h, 0.0f),
                     std::max(surface_h - heights.h, 0.0f));
    }
    layout.rect = {x, y, w, heights.h};
    layout.max_scroll = heights.max_scroll;
    return layout;
}

namespace {

// Header and label colours after blending the theme with what suits the backdrop.
struct BoxColours {
    Color text = 0;
    Color secondary = 0;
    Color halo = 0;
};

[[nodiscard]] BoxColours box_colours(const palette::ThemePalette& palette, std::int32_t opacity, double brightness) {
    const palette::BackdropTextColors backdrop = palette::pick_backdrop_text_colors(brightness, palette.dark);
    // The more opaque the panel, the less the wallpaper matters: t is 0 at opacity 0, 0.4 at 26,
    // and 1 from 65 up.
    const double t = std::clamp(static_cast<double>(opacity) / 65.0, 0.0, 1.0);
    // The halo fades as the panel takes over. The top byte is its alpha: 200 at t = 0.4 becomes
    // 120, and at t = 1 the halo is gone.
    const double halo_alpha = std::round((1 - t) * static_cast<double>(backdrop.halo >> 24));
    return {palette::lerp_color(backdrop.text, palette.text, t),
            palette::lerp_color(backdrop.secondary, palette.text_muted, t),
            with_alpha(backdrop.halo, static_cast<std::uint32_t>(std::clamp(halo_alpha, 0.0, 255.0)))};
}

// One paint call's shared inputs.
struct BoxPaint {
    // These references and views borrow the arguments and locals of paint_box_contents, so a
    // BoxPaint must not outlive that call.
    Canvas& canvas;
    const config::AppConfig& config;
    const palette::ThemePalette& palette;
    const config::BoxSpec& box;
    BoxMode mode;
    TabList tabs;
    std::span<const desktop_model::DesktopItem> items;
    // Not const, so helpers that take a const BoxPaint can still record hit zones in it.
    RuntimeBox& runtime;
    const BoxLayout& layout;
    BoxColours colours;
};

ButtonState active_if(bool on) {
    return on ? ButtonState::Active : ButtonState::Normal;
}
ButtonAvailability disabled_if(bool off) {
    return off ? ButtonAvailability::Disabled : ButtonAvailability::Enabled;
}

// Returns the leftmost button's left edge.
float paint_title_buttons(const BoxPaint& p) {
    const RectF& r = p.layout.rect;
    const HeaderButtonContext context{.canvas = &p.canvas,
                                      .top = r.y + 8.4f,
                                      .size = 22,
                                      .hovered = p.runtime.hovered_button,
                                      .palette = &p.palette,
                                      .text = p.colours.text,
                                      .secondary = p.colours.secondary,
                                      .box = &p.box,
                                      .zones = &p.runtime.header_buttons};
    // Buttons are placed from the right edge leftwards, so the order of the calls below is the
    // order from right to left.
    float cursor = r.x + r.w - 34;
    float leftmost = cursor;
    auto button = [&](HeaderButtonKind kind, ButtonState state, ButtonAvailability availability) {
        // Noted before drawing, so it holds the position of the button now being placed.
        leftmost = cursor;
        draw_header_button(context, cursor, kind, state, availability);
    };
    auto separator = [&] {
        // The line falls just right of the next button. With the cursor at 200 it is drawn at 221,
        // and the next button, 22 wide, starts at 196 and ends at 218.
        p.canvas.draw_line({cursor + 21, r.y + 14.4f}, {cursor + 21, r.y + 28.4f},
                           with_alpha(p.palette.border_strong, 110), 1);
        cursor -= 4;
    };
    button(HeaderButtonKind::Collapse, active_if(p.box.collapsed), ButtonAvailability::Enabled);
    // Disabled while locked, because a lock overrides auto-hide in the layout too.
    button(HeaderButtonKind::AutoHide, active_if(p.box.autohide), disabled_if(p.box.locked));
    button(HeaderButtonKind::Lock, active_if(p.box.locked), ButtonAvailability::Enabled);
    if (p.mode != BoxMode::Merged) {
        return leftmost;
    }
    separator();
    if (p.config.search.enabled) {
        button(HeaderButtonKind::QuickSearch, ButtonState::Normal, ButtonAvailability::Enabled);
        separator();
    }
    const config::WallpaperCfg& wallpaper = p.config.wallpaper;
    const ButtonAvailability changer = disabled_if(wallpaper.pinned || !wallpaper.enabled);
    // Stays usable while the wallpaper is pinned, otherwise it could not be unpinned; the three
    // buttons that change the picture are disabled then.
    button(HeaderButtonKind::PinWallpaper, active_if(wallpaper.pinned), disabled_if(!wallpaper.enabled));
    button(HeaderButtonKind::RandomWallpaper, ButtonState::Normal, changer);
    button(HeaderButtonKind::NextWallpaper, ButtonState::Normal, changer);
    button(HeaderButtonKind::PreviousWallpaper, ButtonState::Normal, changer);
    return leftmost;
}

void paint_title(const BoxPaint& p, float leftmost_button) {
    const RectF& r = p.layout.rect;
    std::string title = language::english_box_name(p.box.name);
    const std::string count = std::to_string(p.items.size());
    title += p.mode == BoxMode::Merged ? " (" + count + ")" : " · " + count;
    // The title may run from 12 inside the box to 3 before the buttons. With the box at x = 100
    // and the leftmost button at 250 that is 135. At least 40 is kept in a narrow box.
    const float width = std::max(leftmost_button - 3 - (r.x + 12), 40.0f);
    draw_text_shadowed(p.canvas, title, {r.x + 12, r.y + 8.4f, width, 28},
                       {.size = 13, .weight = FontWeight::Semibold, .align = TextAlign::Leading, .vcentre = true},
                       p.colours.text, p.colours.halo);
}

// Returns the strip's bottom: the top of what follows.
float paint_tabs(const BoxPaint& p, float top) {
    const RectF& r = p.layout.rect;
    std::vector<float> widths;
    widths.reserve(p.tabs.size());
    // There are size - 1 gaps. The subtraction is on an unsigned size and needs at least one tab;
    // the caller guarantees two through has_tab_strip.
    float strip = 4.0f * static_cast<float>(p.tabs.size() - 1);
    for (const config::BoxSpec& tab : p.tabs) {
        widths.push_back(std::max(tab_label_width(tab, 11.5f) + 18, 44.0f));
        strip += widths.back();
    }
    const float available = r.w - 24;
    if (strip > available) {
        for (float& width : widths) {
            // Tabs shrink in proportion when the strip is too wide: with 400 needed and 300
            // available, a tab of 80 becomes 60. None goes below 34.
            width = std::max(width * available / strip, 34.0f);
        }
    }
    float x = r.x + 12;
    for (std::size_t i = 0; i < p.tabs.size(); ++i) {
        const config::BoxSpec& tab = p.tabs[i];
        const RectF rect{x, top, widths[i], 24};
        const bool active = tab.id == p.box.active_tab;
        if (active) {
            p.canvas.fill_round_rect(rect, 6, with_alpha(p.palette.accent, 52));
            p.canvas.draw_line({rect.x + 8, top + 22.5f}, {rect.x + rect.w - 8, top + 22.5f}, p.palette.accent, 2);
        }
        draw_text_shadowed(p.canvas, language::english_box_name(tab.name), {rect.x + 2, top, rect.w - 4, 24},
                           {.size = 11.5f,
                            .weight = active ? FontWeight::Semibold : FontWeight::Normal,
                            .align = TextAlign::Centre,
                            .vcentre = true},
                           active ? p.palette.accent_strong : p.colours.text, p.colours.halo);
        // The hit zone is the same rectangle that was painted, after any shrinking, so clicks
        // follow what is seen.
        p.runtime.tab_hits.push_back({tab.id, rect});
        x += widths[i] + 4;
    }
    return top + 30;
}

void paint_item(const BoxPaint& p, std::size_t index, RectF cell) {
    const desktop_model::DesktopItem& item = p.items[index];
    const float icon = p.layout.icon;
    // Selection outranks hover, so a selected item does not change under the pointer.
    if (selection_contains(p.runtime.selection, item.path)) {
        p.canvas.fill_round_rect(cell, 6, with_alpha(p.palette.accent, 58));
        p.canvas.stroke_round_rect(cell, 6, with_alpha(p.palette.accent, 190), 1, StrokeDash::Solid);
    } else if (p.runtime.hovered_item == index) {
        p.canvas.fill_round_rect(cell, 6, with_alpha(p.palette.hover, 110));
    }
    const RectF square{cell.x + (cell.w - icon) / 2, cell.y + 4, icon, icon};
    Color label = p.colours.text;
    // Tested before the cache, so a missing pin is never looked up there.
    if (item.missing) {
        p.canvas.stroke_round_rect(square, 4, with_alpha(p.colours.secondary, 130), 1, StrokeDash::Dashed);
        label = with_alpha(p.colours.text, 120);
    } else if (const auto cached = core::native::get_cached_icon(
                   item.path, item.is_dir ? core::native::ItemKind::Folder : core::native::ItemKind::File)) {
        p.canvas.draw_bgra_bitmap(square, cached->width, cached->height, cached->pixels);
    } else {
        // Stands in until the icon job has delivered; a later repaint then finds the cached
        // pixels. Folders and files get different colours.
        const Color fill = item.is_dir ? with_alpha(kFolderPlaceholder, 180) : with_alpha(p.palette.accent, 180);
        p.canvas.fill_round_rect({square.x + 2, square.y + 2, icon - 4, icon - 4}, 4, fill);
    }
    // The label starts 2 below the icon. Cells are at least 34 higher than the icon, which leaves
    // 26 or more for the text.
    draw_text_shadowed(p.canvas, item.display_name,
                       {cell.x + 3, cell.y + 4 + icon + 2, cell.w - 6, std::max(cell.h - 8 - icon, 24.0f)},
                       {.size = 11, .weight = FontWeight::Normal, .align = TextAlign::Centre, .wrap = true}, label,
                       p.colours.halo);
}

void paint_items(const BoxPaint& p, RectF viewport) {
    const BoxLayout& layout = p.layout;
    const std::size_t columns = layout.columns;
    const auto k = static_cast<float>(columns);
    // Stretches the cells so the columns fill the viewport exactly: 268 wide with 3 columns and
    // gaps of 8 gives cells of 84, although the layout counted them at 74.
    const float cw = (viewport.w - (k - 1) * layout.gap_x) / k;
    const float ch = layout.cell.height;
    const float row_step = ch + layout.gap_y;
    const float bottom = viewport.y + viewport.h;
    // Two units wider on each side so the outlines of the outer cells are not cut; top and bottom
    // stay exact so scrolled rows cannot reach the header.
    p.canvas.push_clip({viewport.x - 2, viewport.y, viewport.w + 4, viewport.h});
    // Rows that end above the viewport are passed over without a look.
    const float hidden_rows = std::floor((p.runtime.scroll - ch) / row_step);
    const std::size_t first_row = hidden_rows > 0 ? static_cast<std::size_t>(hidden_rows) : 0;
    for (std::size_t i = first_row * columns; i < p.items.size(); ++i) {
        const auto column = static_cast<float>(i % columns);
        const auto row = static_cast<float>(i / columns);
        const RectF cell{viewport.x + column * (cw + layout.gap_x), viewport.y + row * row_step - p.runtime.scroll,
                         cw, ch};
        // Rows only go downwards, so the first cell below the viewport ends the work.
        if (cell.y > bottom) {
            break;
        }
        if (cell.y + ch < viewport.y) {
            continue;
        }
        // Only cells that reach the viewport are recorded. The index refers to this frame's item
        // list.
        p.runtime.item_hits.push_back({i, cell});
        paint_item(p, i, cell);
    }
    // Drawn after the items so it lies over them, and inside the clip so it stays off the header.
    if (p.runtime.selecting) {
        p.canvas.fill_rect(p.runtime.selecting_rect, with_alpha(p.palette.accent, 45));
        p.canvas.stroke_round_rect(p.runtime.selecting_rect, 2, with_alpha(p.palette.accent, 200), 1,
                                   StrokeDash::Solid);
    }
    p.canvas.pop_clip();
}

void paint_scroll_bar(const BoxPaint& p, RectF viewport) {
    const float s = p.layout.max_scroll;
    const float a = p.runtime.scrollbar_alpha;
    // No bar when there is next to nothing to scroll or it has faded out. The first test also
    // keeps the division by `s` below away from zero.
    if (!(s > 1) || !(a > 0.02f)) {
        return;
    }
    const float vh = viewport.h;
    // The thumb takes the visible share of the content: 442 seen of 892 gives about 219. It is at
    // least 24 long, but never longer than the track, which may be only 20.
    const float thumb = std::min(vh, std::max(24.0f, vh / (vh + s) * vh));
    const RectF& r = p.layout.rect;
    const float alpha = std::clamp(std::round(180 * a), 0.0f, 220.0f);
    // The thumb travels over the free part of the track, so it touches the bottom exactly when the
    // scroll is at its limit.
    p.canvas.fill_round_rect({r.x + r.w - 8, viewport.y + (vh - thumb) * p.runtime.scroll / s, 4, thumb}, 2,
                             with_alpha(p.palette.accent, static_cast<std::uint32_t>(alpha)));
}

void paint_hint(const BoxPaint& p, RectF viewport) {
    // A pin box invites the user to drop files or add them by right-click; other boxes just say
    // that the category is empty.
    const std::string hint = language::tr(is_dir_kind(p.box.kind) ? "把文件或文件夹拖到这里，或右键添加"
                                                                   : "这个分类里目前是空的");
    draw_text_shadowed(
        p.canvas, hint, viewport,
        {.size = 12, .weight = FontWeight::Normal, .align = TextAlign::Centre, .vcentre = true, .wrap = true},
        p.colours.secondary, p.colours.halo);
}

void paint_grip(const BoxPaint& p) {
    const RectF& r = p.layout.rect;
    // Three parallel diagonals, each longer than the last, in the lower right corner.
    for (const float d : {4.0f, 8.0f, 12.0f}) {
        p.canvas.draw_line({r.x + r.w - d, r.y + r.h - 2}, {r.x + r.w - 2, r.y + r.h - d},
                           with_alpha(p.colours.secondary, 120), 1);
    }
}

void paint_body(const BoxPaint& p) {
    const RectF& r = p.layout.rect;
    float top = r.y + 38.4f;
    if (has_tab_strip(p.mode, p.tabs)) {
        top = paint_tabs(p, top);
    }
    p.canvas.draw_line({r.x + 12, top}, {r.x + r.w - 12, top}, with_alpha(p.palette.border_strong, 95), 1);
    const float v = top + 5;
    // Of the 32 taken off the width, 12 are the left margin and 20 the right, where the scroll bar
    // runs. The minimums keep a usable area in a very small box.
    const RectF viewport{r.x + 12, v, std::max(r.w - 32, 60.0f), std::max(r.y + r.h - 12 - v, 20.0f)};
    if (p.items.empty()) {
        paint_hint(p, viewport);
    } else {
        paint_items(p, viewport);
        paint_scroll_bar(p, viewport);
    }
    // Painted last so the items do not cover it. A locked box shows no grip.
    if (!p.box.locked) {
        paint_grip(p);
    }
}

}  // namespace

void paint_box_contents(Canvas& canvas,
                        const config::AppConfig& config,
                        const palette::ThemePalette& palette,
                        const config::BoxSpec& box,
                        BoxMode mode,
                        TabList tabs,
                        std::span<const desktop_model::DesktopItem> items,
                        RuntimeBox& runtime,
                        float surface_w,
                        float surface_h) {
    const BoxLayout layout = layout_box(config, box, mode, tabs, items.size(), runtime, surface_w, surface_h);
    runtime.rect = layout.rect;
    runtime.max_scroll = layout.max_scroll;
    // The limit may have shrunk since the last frame, for instance after files were removed, and
    // the item painting relies on a valid offset. A folded or collapsed box has a limit of 0, so
    // its list goes back to the top.
    runtime.scroll = std::clamp(runtime.scroll, 0.0f, layout.max_scroll);
    // Cleared before the early return below, so a box folded into the edge keeps no clickable
    // zones from its last full frame.
    runtime.tab_hits.clear();
    runtime.header_buttons.clear();
    runtime.item_hits.clear();

    const RectF& r = layout.rect;
    if (layout.hidden_at_edge) {
        // Only the strip is painted, at the very top of the surface; the background and header are
        // left out.
        canvas.fill_round_rect({r.x, 0, r.w, kEdgeStrip}, 3.5f, with_alpha(palette.accent, 210));
        return;
    }
    const std::int32_t opacity = config.appearance.opacity;
    paint_panel_background(canvas, r, static_cast<float>(config.appearance.corner_radius), opacity, palette,
                           runtime.drop_highlight);
    const BoxPaint paint{canvas, config, palette,  box,    mode,
                         tabs,   items,  runtime,  layout, box_colours(palette, opacity, runtime.brightness)};
    // The argument is evaluated first, so the buttons are drawn and their left edge is known
    // before the title is fitted.
    paint_title(paint, paint_title_buttons(paint));
    // A collapsed box stops after its header, so it has no tab or item zones, but its buttons
    // still work.
    if (!box.collapsed) {
        paint_body(paint);
    }
}

}  // namespace kx::ui::overlay_widgets
