/*
 * Paints one frame of the window: the header, the tab strip and the free space of drive C, then
 * the content of the tab chosen by state.tab. paint_cleaner runs the sequence: it clears what the
 * last frame wrote into the state, begins a frame on the target, paints the common parts before
 * the tab and ends the frame. The state is an output as well as an input, because painting appends
 * clickable areas to state.hit_zones under string ids. The remaining functions are stateless
 * helpers for the tab painters, covering text styles, cards, row clipping, scroll limits, captions
 * and colours.
 */
#include "kx/ui/cleaner_window/cleaner_paint.h"

#include <algorithm>
#include <array>

#include "kx/core/language.h"
#include "kx/core/native/elevation.h"
#include "kx/core/text.h"
#include "kx/services/reports/report_text.h"
#include "kx/ui/cleaner_window/cleaner_widgets.h"

namespace kx::ui::cleaner_window {

namespace {

using language::ui_text;

// The position in this array is the tab number: it is compared with state.tab and passed to
// cleaner_tab_caption, so the order here and the cases there must change together.
constexpr std::array<std::string_view, 4> kTabIds{"tab_junk", "tab_wiz", "tab_chat", "tab_report"};

void paint_header(Canvas& canvas, const CleanerState& state) {
    const palette::ThemePalette& p = state.palette;
    canvas.fill_rect({0, 0, state.width, 54}, p.background);
    canvas.draw_line({0, 54}, {state.width, 54}, p.border, 1);
    canvas.draw_text("Scrubbard", {18, 8, 175, 24}, line_style(16, FontWeight::Bold), p.text);
    const std::string_view badge = core::native::is_elevated() ? ui_text("管理员模式", "Administrator Mode")
                                                               : ui_text("标准权限（部分系统项需管理员）",
                                                                         "Standard User (Some items need Admin)");
    canvas.draw_text(badge, {18, 32, 210, 18}, line_style(10.5f, FontWeight::Normal), p.text_muted);
}

// Lays the tabs out from left to right, each box as wide as the estimate for its caption and 8
// apart. Widths follow the language and the report count, so the zones are rebuilt from the same
// boxes that are painted.
void paint_tab_bar(Canvas& canvas, CleanerState& state) {
    const palette::ThemePalette& p = state.palette;
    float x = 228;
    for (std::size_t i = 0; i < kTabIds.size(); ++i) {
        const std::string caption = cleaner_tab_caption(i, state.reports.size());
        const RectF box{x, 12, estimated_text_width(caption, 24, 7.2f, 11.5f), 30};
        Color colour = p.text;
        FontWeight weight = FontWeight::Normal;
        // The active tab is tested first, so hovering over it does not replace the accent fill.
        if (i == state.tab) {
            canvas.fill_round_rect(box, 7, p.accent);
            colour = kWhite;
            weight = FontWeight::Semibold;
        } else if (state.hover_id == kTabIds[i]) {
            canvas.fill_round_rect(box, 7, p.panel);
        }
        canvas.draw_text(caption, box, line_style(12.5f, weight, TextAlign::Centre), colour);
        state.hit_zones.push_back({std::string(kTabIds[i]), box.x, box.y, box.w, box.h});
        x += box.w + 8;
    }
}

// The text box is tied to the right edge and ends 16 short of it. Without a drive C the text is
// empty.
void paint_system_drive(Canvas& canvas, const CleanerState& state) {
    const std::string text = system_drive_free_text(state.drives);
    canvas.draw_text(text, {state.width - 230, 14, 214, 26},
                     line_style(11.5f, FontWeight::Semibold, TextAlign::Trailing), state.palette.accent_strong);
}

// Load bearing: the outputs are cleared before the frame begins, so a failed begin leaves no zone.
void reset_paint_outputs(CleanerState& state) {
    state.hit_zones.clear();
    state.max_scroll = 0;
    state.history_rect = {};
    state.scrollbar_track = {};
    state.scrollbar_thumb = {};
}

}  // namespace

void paint_cleaner(CleanerState& state, CleanerRenderTarget* target) {
    // This return comes before the reset, so a null target leaves the zones and scroll values of
    // the previous frame in place.
    if (target == nullptr) {
        return;
    }
    reset_paint_outputs(state);
    Canvas* canvas = target->begin_frame(state.palette.panel);
    // A frame that did not begin is not ended either: end_frame is reached only with a canvas.
    if (canvas == nullptr) {
        return;
    }
    paint_header(*canvas, state);
    paint_tab_bar(*canvas, state);
    paint_system_drive(*canvas, state);
    // There is no default case, so a tab number matching none of these paints the common parts
    // only and still reaches end_frame.
    switch (static_cast<CleanerTab>(state.tab)) {
        case CleanerTab::Junk:
            paint_junk_tab(*canvas, state);
            break;
        case CleanerTab::Reports:
            paint_reports_tab(*canvas, state);
            break;
        case CleanerTab::Space:
            paint_space_tab(*canvas, state);
            break;
        case CleanerTab::Chat:
            paint_chat_tab(*canvas, state);
            break;
    }
    target->end_frame();
}

TextStyle line_style(float size, FontWeight weight, TextAlign align) {
    return {.size = size, .weight = weight, .align = align, .vcentre = true, .wrap = false};
}

TextStyle wrapped_style(float size, FontWeight weight) {
    return {.size = size, .weight = weight, .align = TextAlign::Leading, .vcentre = false, .wrap = true};
}

void draw_card(Canvas& canvas, const palette::ThemePalette& colours, RectF card) {
    canvas.fill_round_rect(card, 8, colours.background);
    canvas.stroke_round_rect(card, 8, colours.border, 1, StrokeDash::Solid);
}

// Takes 1 off each side, the width of the border that draw_card strokes.
RectF card_inner(RectF card) {
    return {card.x + 1, card.y + 1, card.w - 2, card.h - 2};
}

// Limits the offset only from above and changes it in place. Negative offsets pass through, and
// callers must not hand in a negative limit, which is why they wrap it in a max with 0.
void clamp_list_offset(float& offset, float largest) {
    if (offset > largest) {
        offset = largest;
    }
}

// A row that only touches an edge of the view still counts as in view, because both comparisons
// are strict.
bool row_in_view(float row_top, float row_bottom, ListSpan view) {
    return !(row_top > view.bottom || row_bottom < view.top);
}

// Adds a zone only for the part of the row inside the view, so a row scrolled under a header
// cannot be hit there. With a view from 136 to 534, a row from 120 to 170 gives a zone at 136 with
// height 34. A row with no overlap adds nothing.
void append_clipped_zone(CleanerState& state,
                         std::string id,
                         float x,
                         float w,
                         float row_top,
                         float row_bottom,
                         ListSpan view) {
    const float top = std::max(row_top, view.top);
    const float bottom = std::min(row_bottom, view.bottom);
    if (bottom - top > 0) {
        state.hit_zones.push_back({std::move(id), x, top, w, bottom - top});
    }
}

void draw_footer_band(Canvas& canvas, const CleanerState& state, float height) {
    const float top = state.height - height;
    canvas.fill_rect({0, top, state.width, height}, state.palette.background);
    canvas.draw_line({0, top}, {state.width, top}, state.palette.border, 1);
}

// Tab numbers 0 to 2 have fixed captions; any other number gets the reports caption. The count is
// appended only when it is not zero, as in "Clean Reports (3)".
std::string cleaner_tab_caption(std::size_t tab, std::size_t report_count) {
    switch (tab) {
        case 0:
            return std::string(ui_text("垃圾清理", "Junk Clean"));
        case 1:
            return std::string(ui_text("空间分析", "Space Analysis"));
        case 2:
            return std::string(ui_text("聊天数据迁移", "Chat Migration"));
        default:
            break;
    }
    const std::string_view name = ui_text("清理结果报表", "Clean Reports");
    if (report_count == 0) {
        return std::string(name);
    }
    return core::fill_template("{} ({})", {name, std::to_string(report_count)});
}

// Looks for the entry whose drive text is "C:\" in either letter case and returns an empty string
// if there is none.
std::string system_drive_free_text(const std::vector<reports::DriveSpaceSnapshot>& drives) {
    const auto c = std::ranges::find_if(
        drives, [](const reports::DriveSpaceSnapshot& d) { return core::iequals_ascii(d.drive, "C:\\"); });
    if (c == drives.end()) {
        return {};
    }
    return core::fill_template("C: {} {} / {}", {ui_text("可用", "Free"), reports::format_size(c->free_bytes),
                                                 reports::format_size(c->total_bytes)});
}

Color risk_colour(cleaner::CleanRisk risk) {
    switch (risk) {
        case cleaner::CleanRisk::Safe:
            return kGreen;
        case cleaner::CleanRisk::Caution:
            return kAmber;
        case cleaner::CleanRisk::High:
            return kRed;
    }
    // Reached only by a value outside the three cases, which is then coloured like Safe.
    return kGreen;
}

// Both limits are inclusive: 500 MiB (524,288,000 bytes) and more is red, 50 MiB (52,428,800
// bytes) and more is amber, and less keeps the normal text colour.
Color junk_size_colour(std::uint64_t bytes, const palette::ThemePalette& colours) {
    if (bytes >= 524'288'000) {
        return kRed;
    }
    if (bytes >= 52'428'800) {
        return kAmber;
    }
    return colours.text;
}

// The filter is the category's number plus one, which frees 0 to mean no filter. Category 0 is
// therefore shown by filter 0 or 1.
bool junk_filter_shows(std::uint8_t category_filter, const cleaner::JunkItem& item) {
    return category_filter == 0 || static_cast<unsigned>(item.category) + 1 == category_filter;
}

}  // namespace kx::ui::cleaner_window
