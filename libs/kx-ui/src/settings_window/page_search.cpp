// The Search page's painter: the left column (switches, drives, index status and actions, the
// size limit and the two folder lists).
#include "kx/ui/settings_window/page_search.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/page_search_rules.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_utilities.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

using language::tr;

// Paints the left column top to bottom and hands the right one to page_search_rules. One y passes
// by reference through the section painters, each leaving it where the next begins, so a section
// that grows, such as a wrapped drive list or an extra note, pushes down the rest. Painting also
// corrects state: both list scroll positions are clamped before use and content_min is raised to
// the column's end. Zone ids of list entries carry the entry's index in the full list, not its row
// on screen.
constexpr Color kChipFill = 0x1A3C3CDC;
// The bytes run alpha, blue, green, red, so this is an opaque red. The fill above is a similar red
// at alpha 0x1A, 26 of 255 or about 10 percent.
constexpr Color kChipText = 0xFF3C3CD2;
constexpr float kDriveWidth = 135;
// The drive width plus a gap of 4; the two constants have to change together.
constexpr float kDriveStep = 139;

TextStyle line_style(float size, FontWeight weight) {
    return {.size = size, .weight = weight, .align = TextAlign::Leading, .vcentre = true, .wrap = false};
}

// Until custom_drives is set, the selection list is ignored and every drive shows as checked.
// After that only the letters in selected_drives do, whatever their case.
bool drive_checked(const config::SearchCfg& search, std::string_view letter) {
    return !search.custom_drives || position_ignore_case(search.selected_drives, letter).has_value();
}

void drive_rows(Canvas& canvas, SettingsState& state, float right, float& y) {
    const config::SearchCfg& search = state.config.search;
    float x = 18;
    for (const search::IndexDrive& drive : state.index_drives) {
        // Wraps before a box would cross the right edge. With right = 318 the boxes start at 18
        // and 157; a third at 296 would end at 431, so it opens a new row.
        if (x + kDriveWidth > right) {
            y += 26;
            x = 18;
        }
        // draw_checkbox_row advances the y it is given. Passing a copy keeps the next drive on the
        // same row.
        float row_y = y;
        draw_checkbox_row(canvas, state, "sr_drv_" + drive.letter, language::english_status_text(drive.label),
                          drive_checked(search, drive.letter), x, row_y, kDriveWidth);
        x += kDriveStep;
    }
    // Steps past the last row, which the loop leaves open. The space is taken even when there are
    // no drives.
    y += 34;
}

void status_lines(Canvas& canvas, SettingsState& state, float& y, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    // Without the hook the status is empty and only its label is drawn.
    const std::string status = state.services.index_status_text ? state.services.index_status_text() : std::string();
    canvas.draw_text(tr("索引状态：") + language::english_status_text(status), {18, y, w, 20},
                     line_style(11.5f, FontWeight::Semibold), colors.accent_strong);
    y += 22;
    // The note takes up space only while it is set, so the sections below shift by 20 when it
    // appears or goes.
    if (!state.drive_note.empty()) {
        canvas.draw_text(state.drive_note, {18, y, w, 18}, line_style(11, FontWeight::Semibold), colors.accent_strong);
        y += 20;
    }
}

void action_buttons(Canvas& canvas, SettingsState& state, float& y, float w) {
    draw_settings_button(canvas, state, "sr_rebuild", tr("立即重建索引"), ButtonStyle::Primary, {18, y, 114, 26});
    // The offsets leave gaps of 8: 18 + 114 + 8 = 140, and 140 + 102 + 8 = 250.
    draw_settings_button(canvas, state, "sr_refresh_drives", tr("刷新磁盘"), ButtonStyle::Secondary, {140, y, 102, 26});
    draw_settings_button(canvas, state, "sr_edit_aliases", tr("应用别名…"), ButtonStyle::Secondary, {250, y, 96, 26});
    y += 32;
    // The width is capped at 280 but shrinks with a narrower column.
    draw_settings_button(canvas, state, "sr_max_items", index_limit_button_text(state.config.search.max_index_items),
                         ButtonStyle::Secondary, {18, y, std::min(w, 280.0f), 26});
    y += 34;
}

// The rows of one folder list from `first`, each with its delete chip; the empty text otherwise.
struct ListBox {
    // Only refers to the list, as delete_prefix does to its text, so a ListBox must not outlive
    // either. Both callers build it as a temporary for a single list_rows call.
    const std::vector<std::string>& entries;
    std::uint64_t first = 0;
    std::size_t rows = 0;
    float row_step = 0;
    std::string_view delete_prefix;
};

void list_rows(Canvas& canvas, SettingsState& state, const ListBox& box, float top, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    const float right = 18 + w;
    // Stops at the list's end or after `rows` entries. A `first` at or past the end draws nothing.
    const std::size_t end = std::min<std::size_t>(box.entries.size(), static_cast<std::size_t>(box.first) + box.rows);
    for (std::size_t i = static_cast<std::size_t>(box.first); i < end; ++i) {
        // The row on screen is i - first. With first = 2 and a step of 21, entry 3 lands at top +
        // 4 + 21.
        const float y = top + 4 + box.row_step * static_cast<float>(i - box.first);
        // The text ends at w - 14 and the chip starts at w - 10, so a long path cannot run under
        // the chip if drawing clips to the rectangle.
        canvas.draw_text(box.entries[i], {26, y, w - 40, 20}, line_style(11, FontWeight::Normal),
                         colors.text_secondary);
        const RectF chip{right - 28, y + 1, 20, 18};
        canvas.fill_round_rect(chip, 4, kChipFill);
        canvas.draw_text("×", chip,
                         {.size = 11.5f, .weight = FontWeight::Bold, .align = TextAlign::Centre, .vcentre = true},
                         kChipText);
        // The id holds the index in the full list, so a scrolled list still names the entry shown
        // beside the chip.
        state.zones.push_back({ButtonZone{std::string(box.delete_prefix) + std::to_string(i)}, chip});
    }
}

// Filled with the surface colour, so it has to be drawn before the rows.
void list_frame(Canvas& canvas, const SettingsColors& colors, RectF rect) {
    canvas.fill_round_rect(rect, 6, colors.surface);
    canvas.stroke_round_rect(rect, 6, colors.border, 1, StrokeDash::Solid);
}

void scroll_buttons(Canvas& canvas,
                    SettingsState& state,
                    std::string_view up,
                    std::string_view down,
                    float y,
                    float right) {
    // Measured back from the right edge: 25 wide, a gap of 3, then 26 wide, which is 54 in all.
    draw_settings_button(canvas, state, up, "▲", ButtonStyle::Secondary, {right - 54, y, 25, 22});
    draw_settings_button(canvas, state, down, "▼", ButtonStyle::Secondary, {right - 26, y, 26, 22});
}

std::string excluded_heading(std::size_t count, std::uint64_t first) {
    const std::string label = tr("已排除目录");
    const std::string n = std::to_string(count);
    // True when the whole list fits, and then the count alone is enough.
    if (count < kExcludedRows + 1) {
        return core::fill_template("{} ({})", {label, n});
    }
    // People count from 1: with `first` = 2 the range starts at 3. Its end is capped at the count,
    // so the last screenful does not promise entries that are not there.
    const std::string from = std::to_string(first + 1);
    const std::string to = std::to_string(std::min<std::uint64_t>(count, first + kExcludedRows));
    return core::fill_template("{} ({} · {}-{})", {label, n, from, to});
}

void excluded_list(Canvas& canvas, SettingsState& state, float& y, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    const std::vector<std::string>& entries = state.config.search.exclude_dirs;
    const float right = 18 + w;
    // The list may have become shorter since the last paint. Clamping comes first because the
    // heading and the rows below must use the same corrected position.
    state.excl_scroll = clamp_list_scroll(state.excl_scroll, entries.size(), kExcludedRows);
    // The heading ends at w - 190, just before the first button at right - 206, which is w - 188.
    canvas.draw_text(excluded_heading(entries.size(), state.excl_scroll), {18, y, w - 208, 22},
                     line_style(11.5f, FontWeight::Semibold), colors.text);
    draw_settings_button(canvas, state, "sr_add_excl", tr("+ 选目录"), ButtonStyle::Secondary,
                         {right - 206, y, 72, 22});
    draw_settings_button(canvas, state, "sr_add_excl_kw", tr("+ 输名称"), ButtonStyle::Secondary,
                         {right - 130, y, 72, 22});
    scroll_buttons(canvas, state, "sr_excl_up", "sr_excl_dn", y, right);
    const float box = y + 26;
    list_frame(canvas, colors, {18, box, w, 114});
    if (entries.empty()) {
        canvas.draw_text(tr("暂无排除目录（点击右上角“+ 选目录”或“+ 输名称”添加）"), {28, box + 8, w - 20, 22},
                         line_style(11, FontWeight::Normal), colors.text_muted);
    } else {
        list_rows(canvas, state,
                  {.entries = entries,
                   .first = state.excl_scroll,
                   .rows = kExcludedRows,
                   .row_step = 21.5f,
                   .delete_prefix = "sr_del_excl_"},
                  box, w);
    }
    // The frame's height of 114 plus a gap of 10 before the folder list.
    y = box + 124;
}

// Translates the label itself, so callers pass the untranslated text.
std::string folder_tab_text(std::string_view label, std::size_t count) {
    return core::fill_template("{} ({})", {tr(label), std::to_string(count)});
}

void folder_list(Canvas& canvas, SettingsState& state, float& y, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    const config::SearchCfg& search = state.config.search;
    // Tab 0 is the extra folders; any other value counts as the portable ones.
    const bool portable = state.folder_tab != 0;
    const std::vector<std::string>& entries = portable ? search.portable_app_dirs : search.extra_dirs;
    const float right = 18 + w;
    // Both tabs share one scroll position, so it is clamped against the list now shown. A position
    // from a long list would otherwise leave a shorter one blank.
    state.folder_scroll = clamp_list_scroll(state.folder_scroll, entries.size(), kFolderRows);
    // The open tab is drawn as the primary button. Both tabs show their counts, whichever is open.
    draw_settings_button(canvas, state, "sr_sub_extra", folder_tab_text("额外目录", search.extra_dirs.size()),
                         portable ? ButtonStyle::Secondary : ButtonStyle::Primary, {18, y, 102, 22});
    draw_settings_button(canvas, state, "sr_sub_port", folder_tab_text("便携目录", search.portable_app_dirs.size()),
                         portable ? ButtonStyle::Primary : ButtonStyle::Secondary, {126, y, 102, 22});
    draw_settings_button(canvas, state, "sr_add_sub", tr("+ 选目录"), ButtonStyle::Secondary, {right - 130, y, 72, 22});
    scroll_buttons(canvas, state, "sr_sub_up", "sr_sub_dn", y, right);
    const float box = y + 26;
    list_frame(canvas, colors, {18, box, w, 70});
    if (entries.empty()) {
        const std::string empty = portable ? tr("暂无便携目录（添加绿色免安装软件文件夹，搜索“应用”可直接启动）")
                                           : tr("暂无额外索引目录（用于补充索引未自动包含的特定文件夹）");
        canvas.draw_text(empty, {26, box + 8, w - 16, 44},
                         {.size = 10.5f, .align = TextAlign::Leading, .vcentre = false, .wrap = true},
                         colors.text_muted);
    } else {
        // The delete prefix depends on the tab, because an index alone would not say which of the
        // two lists it belongs to.
        list_rows(canvas, state,
                  {.entries = entries,
                   .first = state.folder_scroll,
                   .rows = kFolderRows,
                   .row_step = 21,
                   .delete_prefix = portable ? "sr_del_port_" : "sr_del_extra_"},
                  box, w);
    }
    // Ends flush with the frame; this bottom edge is what search_left_column returns and adds to
    // content_min.
    y = box + 70;
}

}  // namespace

std::uint64_t clamp_list_scroll(std::uint64_t scroll, std::size_t count, std::size_t rows) {
    // The largest offset that still fills the box. Counts are unsigned, so the comparison guards
    // the subtraction: 8 entries in 5 rows allow up to 3, while 3 entries give 0 instead of
    // wrapping.
    const std::uint64_t last = count > rows ? count - rows : 0;
    return std::min(scroll, last);
}

std::string index_limit_button_text(std::uint64_t max_items) {
    // Clamped for display only; the config keeps its value. A stored 0 is shown as 200000.
    const std::uint64_t v = std::clamp<std::uint64_t>(max_items, 200000, 10000000);
    // The languages count in different units, so this builds the whole text instead of using tr. A
    // limit of 1500000 reads as 150 万 in Chinese and 1.5M in English. The integer division drops
    // any part below 10000.
    if (!language::EnglishUi.load()) {
        return "索引条数上限：" + std::to_string(v / 10000) + " 万条  ▾";
    }
    // The clamp limits the number to "10.0", so the buffer has ample room.
    char millions[32];
    std::snprintf(millions, sizeof(millions), "%.1f", static_cast<double>(v) / 1000000.0);
    return std::string("Max Index Capacity: ") + millions + "M items  ▾";
}

// The order of the calls is the order on screen, since each starts at the y the one before it
// left. content_min is only ever raised here, and adding state.scroll makes it independent of the
// scroll position, provided top_y already has the scroll subtracted.
float search_left_column(Canvas& canvas, SettingsState& state, float top_y, float width) {
    const config::SearchCfg& search = state.config.search;
    const float x = 18;
    float y = top_y;
    draw_section_heading(canvas, state, tr("内置全能极速搜索（零依赖）"), x, y, width);
    draw_checkbox_row(canvas, state, "sr_enabled", tr("启用快速搜索功能"), search.enabled, x, y, width);
    draw_checkbox_row(canvas, state, "sr_dctrl", tr("双击 Ctrl 唤起 / 收起搜索框"), search.double_ctrl, x, y, width);
    draw_checkbox_row(canvas, state, "sr_drives", tr("启用磁盘索引"), search.index_drives, x, y, width);
    draw_checkbox_row(canvas, state, "sr_removable", tr("包含 U 盘和外接移动硬盘（默认关闭）"),
                      search.include_removable, x, y, width);
    // Takes the right edge, not the width, because it compares absolute x positions when wrapping.
    drive_rows(canvas, state, x + width, y);
    status_lines(canvas, state, y, width);
    action_buttons(canvas, state, y, width);
    excluded_list(canvas, state, y, width);
    folder_list(canvas, state, y, width);
    // The folder box has no zone at its foot: the window grows to show all of it.
    state.content_min = std::max(state.content_min, y + state.scroll);
    return y;
}

// The returned bottom can be dropped because search_left_column has already entered it into
// content_min.
void page_search(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    (void)search_left_column(canvas, state, top_y, width);
    page_search_rules(canvas, state, right_x, top_y, width);
}

}  // namespace kx::ui::settings
