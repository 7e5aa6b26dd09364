// The junk clean tab: filter and selection buttons, the progress band, the item list, the detail
// card of the selected item and the footer with the totals and the clean button.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/services/cleaner/folders.h"
#include "kx/services/reports/report_text.h"
#include "kx/ui/cleaner_window/cleaner_frame.h"
#include "kx/ui/cleaner_window/cleaner_paint.h"
#include "kx/ui/cleaner_window/cleaner_widgets.h"

namespace kx::ui::cleaner_window {

namespace {

using cleaner::CleanRisk;
using cleaner::JunkItem;
using language::ui_text;

// Distance from one row's top to the next. A row is painted 52 high, which leaves a gap of 4.
constexpr float kRowHeight = 56;

// The id names the button's hit zone. Both captions are kept because the language is chosen at
// each paint.
struct FilterButton {
    std::string_view id;
    std::string_view chinese;
    std::string_view english;
};
// The order carries meaning: a button's position is compared with category_filter, and the same
// number goes to junk_filter_shows. Moving an entry would make the highlighted button disagree
// with the listed items.
constexpr std::array<FilterButton, 5> kFilters{{
    {"cat_all", "全部项目", "All Items"},
    {"cat_sys", "Windows 系统", "Windows System"},
    {"cat_brw", "主流浏览器", "Browsers"},
    {"cat_soc", "社交办公与影音", "Social & Media"},
    {"cat_dev", "开发与游戏", "Dev & Games"},
}};

// Items whose detail card links to the chat migration tab.
constexpr std::array<std::string_view, 7> kChatItemIds{
    "app_wechat_cache", "app_wechat_media",    "app_qq_cache",        "app_qq_media",
    "app_im_office",    "app_intl_chat_cache", "app_intl_chat_media",
};

// The tab's layout for the window's size and the band's presence.
struct JunkLayout {
    float top = 98;
    float list_w = 0;  // L
    float list_h = 0;  // LH
};

// The list and the detail card share this geometry. The 44 units taken off the width are the two
// outer margins of 16 and the gap of 12 between the cards. A width of 1144 gives a list of 704,
// and the detail card then runs from 732 to 1128.
JunkLayout junk_layout(const CleanerState& state) {
    JunkLayout at;
    // The progress band fills y 96 to 112, so the cards start at 120 while it is shown and move up
    // to 98 otherwise.
    at.top = state.junk_scanning || state.cleaning ? 120 : 98;
    at.list_w = std::round((state.width - 44) * 0.64f);
    // The 66 units are the footer band of 58 and a gap of 8. A height of 700 without the band
    // gives 536; a very low window still gets 160, even if the cards then reach into the footer.
    at.list_h = std::max(state.height - at.top - 66, 160.0f);
    return at;
}

// Shared by the button in the top row and the one in the footer, so the two always read the same.
std::string_view rescan_caption(const CleanerState& state) {
    return state.junk_scanning ? ui_text("扫描中…", "Scanning…") : ui_text("重新扫描", "Rescan");
}

// Replaces the item's own note when the interface is English. The return after the switch covers a
// value outside the three levels.
std::string_view english_risk_note(CleanRisk risk) {
    switch (risk) {
        case CleanRisk::Safe:
            return "Safe to clean: files currently locked by running apps are automatically skipped.";
        case CleanRisk::Caution:
            return "Caution: cleared items cannot be recovered or may need to be re-downloaded/re-indexed.";
        case CleanRisk::High:
            return "High risk: permanently deletes personal/system rollback or media files. Review targets carefully!";
    }
    return {};
}

void paint_commands(Canvas& canvas, CleanerState& state) {
    float x = 16;
    for (std::size_t i = 0; i < kFilters.size(); ++i) {
        const std::string_view caption = ui_text(kFilters[i].chinese, kFilters[i].english);
        // The width follows the caption, so x has to be carried along from button to button in
        // either language.
        const float w = estimated_text_width(caption, 20, 7, 11);
        draw_button(canvas, state, kFilters[i].id, caption, {x, 62, w, 28}, state.category_filter == i, std::nullopt);
        x += w + 6;
    }
    const float width = state.width;
    // These three are placed from the right edge, each 6 units from its neighbour. They do not
    // depend on where the filter buttons end.
    draw_button(canvas, state, "select_none", ui_text("全不选", "Clear"), {width - 82, 62, 66, 28}, false,
                std::nullopt);
    draw_button(canvas, state, "select_recommended", ui_text("勾选安全推荐", "Select Safe"), {width - 188, 62, 100, 28},
                false, std::nullopt);
    draw_button(canvas, state, "rescan", rescan_caption(state), {width - 278, 62, 84, 28}, false, std::nullopt);
}

void paint_progress_band(Canvas& canvas, const CleanerState& state) {
    const palette::ThemePalette& p = state.palette;
    const float track = state.width - 32;
    canvas.fill_round_rect({16, 96, track, 16}, 4, with_alpha(p.border, 0x5A));
    const double total = static_cast<double>(std::max<std::uint64_t>(state.progress_total, 1));
    // The bar never falls below 4 percent, so it can be seen from the start: 0 of 200 paints 0.04
    // and 50 of 200 paints 0.25. The upper limit keeps it inside the track if more is done than
    // was announced.
    const auto share = static_cast<float>(std::clamp(static_cast<double>(state.progress_done) / total, 0.04, 1.0));
    canvas.fill_round_rect({16, 96, share * track, 16}, 4, with_alpha(p.accent, 0xC8));
    canvas.draw_text(state.status, {24, 96, state.width - 48, 16}, line_style(10, FontWeight::Semibold), kWhite);
}

std::string size_text(const JunkItem& item) {
    // This test comes first, so even the component store row reads as scanning until its
    // measurement has arrived. files_text asks in the other order and names the component store at
    // once.
    if (!item.scanned) {
        return std::string(ui_text("扫描中…", "Scanning…"));
    }
    if (item.id == "win_winsxs") {
        return std::string(ui_text("按需压缩", "On Demand"));
    }
    return reports::format_size(item.scanned_bytes);
}

std::string files_text(const JunkItem& item) {
    if (item.id == "win_winsxs") {
        return std::string(ui_text("系统组件引擎", "Component Store"));
    }
    if (!item.scanned) {
        // The size column already says that the scan is running, so the file column stays empty
        // instead of showing a count of 0.
        return {};
    }
    return core::fill_template("{} {}", {std::to_string(item.scanned_files), ui_text("个文件", "files")});
}

// One row with its top at `y`; its zones are cut to `view`.
void paint_row(Canvas& canvas, CleanerState& state, const JunkLayout& at, std::size_t index, float y, ListSpan view) {
    const palette::ThemePalette& p = state.palette;
    const JunkItem& item = state.items[index];
    const float l = at.list_w;
    const RectF row{22, y, l - 26, 52};
    // The ids carry the index into state.items, not the position on screen, so they still name the
    // right item when a filter hides some rows.
    const std::string row_id = "row_" + std::to_string(index);
    const std::string check_id = "chk_" + std::to_string(index);
    if (state.selected_item == index) {
        canvas.fill_round_rect(row, 6, with_alpha(p.accent, 0x24));
        // The selected row keeps this look under the pointer, since hover is tested only for the
        // others.
        canvas.stroke_round_rect(row, 6, p.accent, 1, StrokeDash::Solid);
    } else if (state.hover_id == row_id || state.hover_id == check_id) {
        // Hovering the tick box has its own id but lights up the whole row as well.
        canvas.fill_round_rect(row, 6, p.panel);
    }
    const Color risk = risk_colour(item.risk);
    const RectF box{32, y + 16, 20, 20};
    if (item.checked) {
        canvas.fill_round_rect(box, 4, risk);
        canvas.draw_text("✓", box, line_style(12.5f, FontWeight::Bold, TextAlign::Centre), kWhite);
    } else {
        canvas.stroke_round_rect(box, 4, p.border, 1.5f, StrokeDash::Solid);
    }
    const RectF badge{60, y + 7, 56, 18};
    canvas.fill_round_rect(badge, 4, with_alpha(risk, 0x28));
    canvas.draw_text(reports::risk_label(item.risk), badge, line_style(10, FontWeight::Semibold, TextAlign::Centre),
                     risk);
    // The name ends at l - 128, where the size column starts; the floor of 80 keeps some of it
    // readable in a narrow list.
    canvas.draw_text(item.display_name(), {124, y + 6, std::max(l - 252, 80.0f), 20},
                     line_style(12, FontWeight::Semibold), p.text);
    canvas.draw_text(item.display_description(), {60, y + 29, l - 188, 18}, line_style(10.5f, FontWeight::Normal),
                     p.text_muted);
    canvas.draw_text(size_text(item), {l - 128, y + 7, 116, 20},
                     line_style(12.5f, FontWeight::Bold, TextAlign::Trailing), junk_size_colour(item.scanned_bytes, p));
    canvas.draw_text(files_text(item), {l - 128, y + 29, 116, 16},
                     line_style(10, FontWeight::Normal, TextAlign::Trailing), p.text_muted);
    // Both zones are cut to the visible span, so the hidden part of a half-scrolled row does not
    // react. The tick zone covers x 26 to 58, wider than the painted box, and overlaps the row
    // zone that is appended before it; keep that in mind when changing the order.
    append_clipped_zone(state, row_id, 22, l - 26, y, y + 52, view);
    append_clipped_zone(state, check_id, 26, 32, y, y + 52, view);
}

void paint_list(Canvas& canvas, CleanerState& state, const JunkLayout& at) {
    // Positions in items are collected first, because the content height and the scroll limit
    // depend on how many rows pass the filter.
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < state.items.size(); ++i) {
        if (junk_filter_shows(state.category_filter, state.items[i])) {
            visible.push_back(i);
        }
    }
    const RectF card{16, at.top, at.list_w, at.list_h};
    draw_card(canvas, state.palette, card);
    const float content = static_cast<float>(visible.size()) * kRowHeight;
    // The limit is worked out at every paint, since a filter change or a resize can shorten the
    // range. The 12 is a padding of 6 above and below: 20 rows make 1120, and in a card of 536 the
    // largest offset is 596, which puts the last row's slot 6 above the card's end.
    clamp_list_offset(state.scroll[0], std::max(content - at.list_h + 12, 0.0f));
    const float offset = state.scroll[0];
    // Two units short of the card at each end, so that no zone reaches onto its border.
    const ListSpan view{at.top + 2, at.top + at.list_h - 2};
    canvas.push_clip(card_inner(card));
    for (std::size_t k = 0; k < visible.size(); ++k) {
        const float y = at.top + 6 + kRowHeight * static_cast<float>(k) - offset;
        // Rows wholly outside the card are skipped, which saves their drawing and leaves them
        // without hit zones.
        if (!row_in_view(y, y + kRowHeight, {at.top, at.top + at.list_h})) {
            continue;
        }
        paint_row(canvas, state, at, visible[k], y, view);
    }
    canvas.pop_clip();
    // The content height gets the same 12 as the clamp above, so the bar and the list agree on
    // where the end is.
    draw_scrollbar(canvas, state, at.list_w + 2, at.top + 6, at.list_h - 12, offset, content + 12, at.list_h);
}

void paint_detail_texts(Canvas& canvas, const CleanerState& state, const JunkItem& item, RectF text, float bottom) {
    const palette::ThemePalette& p = state.palette;
    const float x = text.x;
    const float top = text.y;
    const float tw = text.w;
    canvas.draw_text(item.display_name(), {x, top + 14, tw, 40}, wrapped_style(13.5f, FontWeight::Bold), p.text);
    const std::string facts = core::fill_template(
        "{}{} · {}{} · {}",
        {ui_text("分类：", "Category: "), reports::category_display_name(item.category), ui_text("参考：", "Ref: "),
         item.tools, item.needs_admin ? ui_text("需管理员", "Admin") : ui_text("普通权限", "Standard")});
    canvas.draw_text(facts, {x, top + 58, tw, 20}, line_style(10.5f, FontWeight::Normal), p.text_muted);

    const Color risk = risk_colour(item.risk);
    // The caution and high-risk notes get a taller box than the safe one. What follows is placed
    // from this height: with a top of 98 the description starts at 254 or at 292.
    const float rh = item.risk == CleanRisk::Safe ? 58 : 96;
    const RectF box{x, top + 84, tw, rh};
    canvas.fill_round_rect(box, 6, with_alpha(risk, 0x1C));
    canvas.stroke_round_rect(box, 6, with_alpha(risk, 0x8C), 1, StrokeDash::Solid);
    canvas.draw_text(
        core::fill_template("{}{}", {ui_text("危险程度：", "Risk Level: "), reports::risk_label(item.risk)}),
        {x + 10, top + 92, tw - 20, 18}, line_style(11.5f, FontWeight::Bold), risk);
    const std::string_view note = language::EnglishUi.load() ? english_risk_note(item.risk) : item.note;
    canvas.draw_text(note, {x + 10, top + 112, tw - 20, rh - 34}, wrapped_style(11, FontWeight::Normal), p.text);

    const float y = top + 84 + rh + 14;
    canvas.draw_text(ui_text("项目作用", "Description"), {x, y, tw, 18}, line_style(11.5f, FontWeight::Semibold),
                     p.accent_strong);
    canvas.draw_text(item.display_description(), {x, y + 20, tw, 62}, wrapped_style(11, FontWeight::Normal),
                     p.text_secondary);
    const std::string scan = core::fill_template(
        "{}{} ({} {}, {} {})", {ui_text("扫描结果：", "Scan Result: "), reports::format_size(item.scanned_bytes),
                                std::to_string(item.scanned_files), ui_text("个文件", "files"),
                                std::to_string(item.targets.size()), ui_text("个位置", "locations")});
    canvas.draw_text(scan, {x, y + 88, tw, 20}, line_style(11.5f, FontWeight::Semibold), p.text);
    // At most four targets are listed, and fewer when the card is low: a line must end at or above
    // bottom - 78, because paint_detail puts its buttons from bottom - 74 downwards. The scan line
    // above still gives the full number of locations.
    for (std::size_t j = 0; j < std::min<std::size_t>(item.targets.size(), 4); ++j) {
        const float path_y = y + 112 + 18 * static_cast<float>(j);
        if (path_y + 18 > bottom - 78) {
            break;
        }
        canvas.draw_text(cleaner::path_text(item.targets[j]), {x, path_y, tw, 18}, line_style(10, FontWeight::Normal),
                         p.text_muted);
    }
}

void paint_detail(Canvas& canvas, CleanerState& state, const JunkLayout& at) {
    // Takes what the list and the margins leave, but never less than 240, so in a very narrow
    // window the card runs past the right edge.
    const float dw = std::max(state.width - at.list_w - 44, 240.0f);
    draw_card(canvas, state.palette, {at.list_w + 28, at.top, dw, at.list_h});
    // A selection can outlast the list it was made in, so the index is checked before use. Without
    // a valid one only the empty card is painted.
    if (!state.selected_item || *state.selected_item >= state.items.size()) {
        return;
    }
    const JunkItem& item = state.items[*state.selected_item];
    const float x = at.list_w + 42;
    const float tw = dw - 28;
    const float bottom = at.top + at.list_h;
    paint_detail_texts(canvas, state, item, {x, at.top, tw, at.list_h}, bottom);
    if (std::ranges::find(kChatItemIds, item.id) != kChatItemIds.end()) {
        // This button ends at bottom - 46, 8 above the next one, so an item can show both.
        draw_button(canvas, state, "goto_chat_migrate",
                    ui_text("不想删除？去「聊天数据迁移」移到其他盘 →", "Don't delete? Move via Chat Migration →"),
                    {x, bottom - 74, std::min(tw, 280.0f), 28}, false, kBlue);
    }
    // The button opens the first target, so it is left out when the item has none.
    if (!item.targets.empty()) {
        draw_button(canvas, state, "open_selected_target",
                    ui_text("在资源管理器打开首个目录", "Open Folder in Explorer"), {x, bottom - 38, 186, 28}, false,
                    std::nullopt);
    }
}

// Cleaning is tested before scanning, so it wins if both flags are set. When idle, the caption
// shows the bytes of the ticked items.
std::string clean_caption(const CleanerState& state, const JunkTotals& sums) {
    if (state.cleaning) {
        return std::string(ui_text("正在清理…", "Cleaning…"));
    }
    if (state.junk_scanning) {
        return core::fill_template("{} ({}/{})…", {ui_text("扫描中", "Scanning"), std::to_string(state.progress_done),
                                                   std::to_string(state.progress_total)});
    }
    return core::fill_template("{} ({})", {ui_text("立即清理", "Clean Now"), reports::format_size(sums.selected)});
}

void paint_footer(Canvas& canvas, CleanerState& state) {
    const palette::ThemePalette& p = state.palette;
    const float w = state.width;
    const float h = state.height;
    draw_footer_band(canvas, state, 58);
    // The sums cover all items, not just those the filter shows, so a ticked item hidden by the
    // filter still counts in the summary and in the button's caption.
    const JunkTotals sums = junk_totals(state.items);
    const std::string summary = core::fill_template(
        "{}{}  |  {} {} · {}{}{}",
        {ui_text("已扫描总计：", "Scanned: "), reports::format_size(sums.total), ui_text("已勾选", "Selected"),
         std::to_string(sums.count), ui_text("预计释放：", "Est. Free: "), reports::format_size(sums.selected),
         sums.high ? ui_text("（含高危项，清理前将弹窗告知后果）", " (Includes high-risk items)") : ""});
    // The text starts at 18 and ends at w - 300, just before the rescan button at w - 296. Red
    // appears as soon as one high-risk item is ticked.
    canvas.draw_text(summary, {18, h - 50, w - 318, 20}, line_style(12.5f, FontWeight::Semibold),
                     sums.high ? kRed : p.text);
    canvas.draw_text(state.status, {18, h - 28, w - 318, 18}, line_style(10.5f, FontWeight::Normal), p.text_muted);
    draw_button(canvas, state, "rescan", rescan_caption(state), {w - 296, h - 46, 92, 34}, false, std::nullopt);
    // Work in progress takes precedence over the risk colour: slate while busy, else red with a
    // high-risk item ticked, else green.
    const Color fill = state.cleaning || state.junk_scanning ? kSlate : sums.high ? kRed : kGreen;
    draw_button(canvas, state, "clean_now", clean_caption(state, sums), {w - 196, h - 46, 178, 34}, true, fill);
}

}  // namespace

// The state is not const because painting also clamps the list's scroll offset and adds the hit
// zones that the mouse handlers later search.
void paint_junk_tab(Canvas& canvas, CleanerState& state) {
    const JunkLayout at = junk_layout(state);
    paint_commands(canvas, state);
    // The same condition lowers the cards in junk_layout. The two must change together, or the
    // band would lie over the cards or leave an empty strip.
    if (state.junk_scanning || state.cleaning) {
        paint_progress_band(canvas, state);
    }
    paint_list(canvas, state, at);
    paint_detail(canvas, state, at);
    paint_footer(canvas, state);
}

}  // namespace kx::ui::cleaner_window
