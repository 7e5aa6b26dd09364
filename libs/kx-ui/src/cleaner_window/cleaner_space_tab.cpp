// The space analysis tab: drive and mode buttons, the path line with the shown folder's totals,
// the list of children (or of the largest files) with share bars, the card of space by file type
// and the footer with the selected row's actions.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/services/cleaner/clean_tasks.h"
#include "kx/services/reports/report_text.h"
#include "kx/ui/cleaner_window/cleaner_paint.h"
#include "kx/ui/cleaner_window/cleaner_widgets.h"

namespace kx::ui::cleaner_window {

namespace {

using language::ui_text;

// Index of this tab's own offset in state.scroll.
constexpr std::size_t kSpaceTab = static_cast<std::size_t>(CleanerTab::Space);
// Distance between rows: 32 painted and 2 left empty.
constexpr float kRowHeight = 34;
// Top of the scrolling part, 2 below the line under the column headings. The clip, the culling and
// the hit zones share it.
constexpr float kViewTop = 156;

// By a type row's position, modulo 8: rose, orange, amber, green, blue, violet, cyan, slate.
constexpr std::array<Color, 8> kTypeColours{0xFF481DE1, 0xFF0C58EA, 0xFF0677D9, 0xFF4AA316,
                                            0xFFEB6325, 0xFFED3A7C, 0xFFB29108, 0xFF8B7464};

// The tab's layout for the window's size.
struct SpaceLayout {
    float list_w = 0;   // FL
    float card_h = 0;   // CH
    float view_h = 0;   // VH
    float types_w = 0;  // RW
};

// Computed once per frame and handed to both cards, so they agree on their edges. In a window of
// 1000 by 700 the list is 650 wide, the types card 306, and both are 514 high. The list then runs
// from 16 to 666 and the types card from 678 to 984.
SpaceLayout space_layout(const CleanerState& state) {
    SpaceLayout at;
    at.list_w = std::round((state.width - 44) * 0.68f);
    // The cards start at 126, so this ends them 6 above the footer band; low windows keep 160.
    at.card_h = std::max(state.height - 186, 160.0f);
    at.view_h = at.card_h - 32;
    at.types_w = std::max(state.width - at.list_w - 44, 220.0f);
    return at;
}

// One list row as painted, from a folder row or a large file.
struct ListRow {
    std::string text;
    double share = 0;  // percent
    std::string size;
};

// Expects a value already in percent, not a fraction: 12.34 gives "12.3%".
std::string percent_text(double percent) {
    char buffer[32];
    (void)std::snprintf(buffer, sizeof buffer, "%.1f%%", percent);
    return buffer;
}

// The first UTF-8 character of a drive text, "C" for an empty one.
std::string_view first_character(std::string_view text) {
    if (text.empty()) {
        return "C";
    }
    // The high bits of the first byte tell how long the character is: 0xE4 matches the three byte
    // pattern, for example. A byte matching no pattern counts as one.
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
    }
    // A text cut off in the middle of a character is shorter than its first byte promises, so the
    // length is limited to what is there.
    return text.substr(0, std::min(length, text.size()));
}

// The drive buttons run from the left in steps of 54 and push the button for all drives along,
// while the mode and rescan buttons are fixed to the right edge.
void paint_commands(Canvas& canvas, CleanerState& state) {
    const float w = state.width;
    float x = 16;
    for (const reports::DriveSpaceSnapshot& d : state.drives) {
        const bool active = core::iequals_ascii(state.selected_drive, d.drive);
        // The id carries only the drive's first character, so "D:\" becomes wiz_drv_D, while the
        // caption keeps the full text. Code that handles the id has to rebuild the drive from that
        // character.
        draw_button(canvas, state, "wiz_drv_" + std::string(first_character(d.drive)), d.drive, {x, 62, 48, 28}, active,
                    std::nullopt);
        x += 54;
    }
    draw_button(canvas, state, "wiz_drv_all", ui_text("全部磁盘", "All Drives"), {x, 62, 76, 28},
                state.selected_drive == "ALL", std::nullopt);
    draw_button(canvas, state, "wiz_mode_tree", ui_text("目录树下钻", "Folder Tree"), {w - 306, 62, 92, 28},
                !state.space_files_mode, std::nullopt);
    draw_button(canvas, state, "wiz_mode_files", ui_text("大文件前 50", "Top 50 Files"), {w - 208, 62, 104, 28},
                state.space_files_mode, std::nullopt);
    // A running scan changes only the caption; the id stays the same.
    draw_button(canvas, state, "wiz_refresh",
                state.space_scanning ? ui_text("扫描中…", "Scanning…") : ui_text("重新扫描", "Rescan"),
                {w - 98, 62, 82, 28}, false, std::nullopt);
}

std::string path_line(const CleanerState& state) {
    // A walk that could not start says so here until the next start or shown tree.
    if (state.space_scanning || state.space_status == cleaner::kThreadFailedStatus) {
        return state.space_status;
    }
    const space::SpaceView& view = state.space_view;
    // An empty title means that there is no folder to describe, so the line stays blank instead of
    // showing zero totals.
    if (view.title.empty()) {
        return {};
    }
    return core::fill_template(
        "{}{}  |  {}{}  |  {} {} · {} {}",
        {ui_text("当前位置：", "Path: "), language::tr(view.title), ui_text("真实占用：", "Real Size: "),
         reports::format_size(view.total_bytes), std::to_string(view.total_files), ui_text("个文件", "files"),
         std::to_string(view.folder_count), ui_text("个目录", "folders")});
}

void paint_path_line(Canvas& canvas, CleanerState& state) {
    float px = 16;
    // The button appears only when the shown folder has a parent. It ends at 122, and the text
    // moves from 16 to 130 to clear it.
    if (state.space_view.parent) {
        draw_button(canvas, state, "wiz_up", ui_text("⬆ 返回上一级", "⬆ Up"), {16, 96, 106, 24}, false, std::nullopt);
        px = 130;
    }
    canvas.draw_text(path_line(state), {px, 98, state.width - px - 16, 20}, line_style(11.5f, FontWeight::Semibold),
                     state.palette.text);
}

// Turns either source into the same row form, so paint_list need not know the mode. No entry is
// skipped or reordered: a row's index here is its index in top_files or in rows, and the row ids
// and selected_space_row count on that.
std::vector<ListRow> list_rows(const CleanerState& state) {
    const space::SpaceView& view = state.space_view;
    std::vector<ListRow> rows;
    if (state.space_files_mode) {
        // File rows bring no percentage, so it is worked out against the folder's total; the floor
        // of 1 avoids dividing by zero. Child rows bring their own in percent.
        const double total = static_cast<double>(std::max<std::uint64_t>(view.total_bytes, 1));
        for (const space::SpaceFileRow& f : view.top_files) {
            rows.push_back({.text = core::fill_template("📄 {}  ({})", {f.name, f.path}),
                            .share = static_cast<double>(f.size) / total * 100,
                            .size = reports::format_size(f.size)});
        }
        return rows;
    }
    for (const space::SpaceChildRow& r : view.rows) {
        std::string size = reports::format_size(r.size);
        // Only folders get an item count behind the size, as in "1.2 GB (340 items)".
        if (r.is_dir) {
            const std::string count = core::fill_template("{} {}", {std::to_string(r.files), ui_text("项", "items")});
            size = core::fill_template("{} ({})", {size, count});
        }
        rows.push_back({.text = core::fill_template("{}{}", {r.is_dir ? "📁 " : "📄 ", r.name}),
                        .share = r.percent,
                        .size = std::move(size)});
    }
    return rows;
}

// The limits are inclusive: a share of exactly 25 is red, 24.9 is orange, and anything under 10
// takes the theme's accent.
Color share_colour(double percent, const palette::ThemePalette& colours) {
    if (percent >= 25) {
        return kRed;
    }
    if (percent >= 10) {
        return kOrange;
    }
    return colours.accent;
}

// Paints one row at y, scrolling already applied, and adds its zone. j is the row's index in the
// full list, not among the visible rows, so the id does not change while scrolling.
void paint_row(Canvas& canvas, CleanerState& state, const SpaceLayout& at, const ListRow& row, std::size_t j, float y) {
    const palette::ThemePalette& p = state.palette;
    const float fl = at.list_w;
    const std::string id = "wiz_row_" + std::to_string(j);
    const RectF face{22, y, fl - 26, 32};
    // With nothing selected the optional is empty and equals no index. Selection is tested before
    // hover, so a selected row keeps its colour under the pointer.
    if (state.selected_space_row == j) {
        canvas.fill_round_rect(face, 5, with_alpha(p.accent, 0x26));
    } else if (state.hover_id == id) {
        canvas.fill_round_rect(face, 5, p.panel);
    }
    canvas.draw_text(row.text, {30, y, std::max(fl - 286, 100.0f), 32}, line_style(11.5f, FontWeight::Normal), p.text);
    canvas.fill_round_rect({fl - 252, y + 8, 124, 16}, 3, with_alpha(p.border, 0x5A));
    // A share of zero leaves the track empty, while a tiny one still gets 2 units. Shares over 100
    // are held to the track's width of 124; 40% fills 49.6.
    if (row.share > 0) {
        const float fill = std::max(static_cast<float>(std::clamp(row.share / 100, 0.0, 1.0)) * 124, 2.0f);
        canvas.fill_round_rect({fl - 252, y + 8, fill, 16}, 3, with_alpha(share_colour(row.share, p), 0xBE));
    }
    canvas.draw_text(percent_text(row.share), {fl - 248, y + 8, 116, 16},
                     line_style(10, FontWeight::Semibold, TextAlign::Trailing), p.text);
    canvas.draw_text(row.size, {fl - 120, y, 110, 32}, line_style(11, FontWeight::Semibold, TextAlign::Trailing),
                     p.text);
    // Uses the same view as the clip in paint_list, so the hidden part of a row at the edge cannot
    // be hit.
    append_clipped_zone(state, id, 22, fl - 26, y, y + 32, {kViewTop, kViewTop + at.view_h});
}

void paint_list(Canvas& canvas, CleanerState& state, const SpaceLayout& at) {
    const palette::ThemePalette& p = state.palette;
    const float fl = at.list_w;
    draw_card(canvas, p, {16, 126, fl, at.card_h});
    const TextStyle header = line_style(11, FontWeight::Semibold);
    canvas.draw_text(ui_text("名称 / 路径（支持原生右键操作）", "Name / Path (Right-click for Shell menu)"),
                     {28, 132, fl - 280, 20}, header, p.text_muted);
    canvas.draw_text(ui_text("占用比例", "Share"), {fl - 250, 132, 128, 20}, header, p.text_muted);
    canvas.draw_text(ui_text("占用大小", "Size"), {fl - 110, 132, 102, 20},
                     line_style(11, FontWeight::Semibold, TextAlign::Trailing), p.text_muted);
    canvas.draw_line({16, 154}, {16 + fl, 154}, p.border, 1);

    const std::vector<ListRow> rows = list_rows(state);
    const float content = kRowHeight * static_cast<float>(rows.size());
    // A reference, so the clamped value stays in the state and going into a smaller folder cannot
    // leave the list scrolled past its end.
    float& offset = state.scroll[kSpaceTab];
    // With 50 rows in a view 482 high the limit is 1700 - 482 + 8 = 1226; a list that fits has
    // limit 0.
    clamp_list_offset(offset, std::max(content - at.view_h + 8, 0.0f));
    canvas.push_clip({17, kViewTop, fl - 2, at.view_h});
    // During a scan the list may be empty simply because no result has arrived, so the hint waits
    // until scanning is over.
    if (rows.empty() && !state.space_scanning) {
        canvas.draw_text("该目录下暂无文件，或可点击右上角「重新扫描」执行全量实扫。", {32, 180, fl - 64, 24},
                         line_style(12, FontWeight::Normal), p.text_muted);
    }
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const float y = 160 + kRowHeight * static_cast<float>(j) - offset;
        // Only rows that touch the view are painted and given zones, although list_rows has built
        // the text of all of them.
        if (y > kViewTop + at.view_h || y + kRowHeight < kViewTop) {
            continue;
        }
        paint_row(canvas, state, at, rows[j], j, y);
    }
    canvas.pop_clip();
    // Comes after the clip is popped and takes the clamped offset, with the same 8 of extra
    // content that the limit allows.
    draw_scrollbar(canvas, state, fl + 2, 160, at.view_h - 8, offset, content + 8, at.view_h);
}

// This card neither scrolls nor adds zones, so it takes the state as const. Types that do not fit
// are left out.
void paint_types(Canvas& canvas, const CleanerState& state, const SpaceLayout& at) {
    const palette::ThemePalette& p = state.palette;
    const float fl = at.list_w;
    const float rw = at.types_w;
    const float tx = fl + 42;
    const float tw = rw - 28;
    draw_card(canvas, p, {fl + 28, 126, rw, at.card_h});
    canvas.draw_text(ui_text("文件类型空间分布", "Space by File Type"), {tx, 138, tw, 22},
                     line_style(13, FontWeight::Bold), p.text);
    const std::vector<space::SpaceTypeRow>& types = state.space_view.type_rows;
    for (std::size_t k = 0; k < types.size(); ++k) {
        // Rows are 38 apart. In a card 514 high the test below lets y reach 552, which gives
        // eleven rows, and the note starts at 598.
        const float y = 170 + 38 * static_cast<float>(k);
        // The rows end above the note at the card's foot.
        if (y + 42 > at.card_h + 80) {
            break;
        }
        const space::SpaceTypeRow& row = types[k];
        const std::string label = core::fill_template("{} ({})", {language::tr(row.group), percent_text(row.percent)});
        canvas.draw_text(label, {tx, y, rw - 110, 18}, line_style(11, FontWeight::Semibold), p.text);
        canvas.draw_text(reports::format_size(row.bytes), {fl + rw - 68, y, 82, 18},
                         line_style(11, FontWeight::Normal, TextAlign::Trailing), p.text_muted);
        canvas.fill_round_rect({tx, y + 20, tw, 8}, 4, with_alpha(p.border, 0x5A));
        // The percentage is held between 0 and 100 before scaling. Unlike the bars of the list,
        // even a type at 0% shows a stub of 3.
        const float fill = std::max(std::clamp(row.percent / 100.0f, 0.0f, 1.0f) * tw, 3.0f);
        canvas.fill_round_rect({tx, y + 20, fill, 8}, 4, kTypeColours[k % kTypeColours.size()]);
    }
    canvas.draw_text(ui_text("无排除全量实扫（含系统/隐藏/AppData/Program Files 等所有真实目录，仅防软链重复统计），"
                             "关闭窗口自动卸载释放内存",
                             "Unfiltered full disk scan (includes system, hidden, AppData, Program Files; "
                             "symlink-safe). Memory freed on close."),
                     {tx, at.card_h + 84, tw, 36}, wrapped_style(10, FontWeight::Normal), p.text_muted);
}

void paint_footer(Canvas& canvas, CleanerState& state) {
    const float w = state.width;
    const float h = state.height;
    draw_footer_band(canvas, state, 54);
    std::string text;
    // The path is shown when selected_space_path gives one; otherwise the line explains how to use
    // the mouse here.
    if (const std::optional<std::string> path = selected_space_path(state)) {
        text = core::fill_template(
            "{}{}", {ui_text("已选中（右键弹出原生菜单）：", "Selected (right-click for menu): "), *path});
    } else {
        text = ui_text("右键任意文件或文件夹可弹出系统原生菜单（删除后自动刷新）· 双击文件夹逐层下钻",
                       "Right-click any file/folder for Shell menu · Double-click folder to drill down");
    }
    canvas.draw_text(text, {18, h - 38, w - 360, 22}, line_style(11.5f, FontWeight::Normal),
                     state.palette.text_secondary);
    // Without a selected row the action buttons are not painted. This looks at the row itself,
    // whereas the text above depends on whether a path was found.
    if (!state.selected_space_row) {
        return;
    }
    draw_button(canvas, state, "wiz_open_sel", ui_text("打开所在位置", "Open Folder"), {w - 332, h - 42, 108, 30},
                false, std::nullopt);
    // Going into a folder makes sense only in the tree; the file list leaves the button's place
    // empty, and the other two do not move.
    if (!state.space_files_mode) {
        draw_button(canvas, state, "wiz_drill_sel", ui_text("进入目录", "Open"), {w - 216, h - 42, 88, 30}, true,
                    std::nullopt);
    }
    draw_button(canvas, state, "wiz_recycle_sel", ui_text("移入回收站", "Recycle"), {w - 120, h - 42, 102, 30}, false,
                kRed);
}

}  // namespace

// The layout is worked out before anything is painted because both cards need it. The list and the
// types card read the same space_view, so within a frame they describe the same folder.
void paint_space_tab(Canvas& canvas, CleanerState& state) {
    const SpaceLayout at = space_layout(state);
    paint_commands(canvas, state);
    paint_path_line(canvas, state);
    paint_list(canvas, state, at);
    paint_types(canvas, state, at);
    paint_footer(canvas, state);
}

}  // namespace kx::ui::cleaner_window
