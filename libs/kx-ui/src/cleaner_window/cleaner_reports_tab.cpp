// The reports tab: the history card of saved reports with its check boxes and batch buttons, and
// the open report (summary cards, the migration box, the drive chart, the item table and the
// footer with the copy and export buttons).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/services/reports/report_text.h"
#include "kx/ui/cleaner_window/cleaner_paint.h"
#include "kx/ui/cleaner_window/cleaner_widgets.h"

namespace kx::ui::cleaner_window {

namespace {

using language::ui_text;
using reports::CleanReport;
using reports::DriveSpaceSnapshot;
using reports::ReportKind;

// Top of the scrolling part of the history card, 4 below the line under the batch buttons. The
// clip, the row culling and the hit zones all start here.
constexpr float kHistoryTop = 136;
// Distance from one entry to the next: the painted row is 50 high and 4 stay empty. The scroll
// limit is counted in this distance, not in the painted height.
constexpr float kEntryHeight = 54;
constexpr float kItemHeight = 28;

std::string decimal(double value, int places) {
    char buffer[64];
    (void)std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
    return buffer;
}

// Every kind other than ChatMigration takes the green of a clean report; kind_badge splits the
// kinds in the same way.
Color kind_colour(ReportKind kind) {
    return kind == ReportKind::ChatMigration ? kBlue : kGreen;
}

std::string_view kind_badge(ReportKind kind) {
    return kind == ReportKind::ChatMigration ? ui_text("迁移", "Move") : ui_text("清理", "Clean");
}

// The card starts at 64, so height - 126 ends it at height - 62, which is 8 above the 54 high
// footer band. Windows lower than 326 keep a card of 200.
float history_height(const CleanerState& state) {
    return std::max(state.height - 126, 200.0f);
}

// Here j is the index in state.reports and y the row's top with scrolling already applied. The
// index becomes part of both zone ids, so an id is valid only while the list keeps its order and
// length. The caller has set the clip.
void paint_history_entry(Canvas& canvas, CleanerState& state, std::size_t j, float y, float hl) {
    const palette::ThemePalette& p = state.palette;
    const reports::ReportHistoryEntry& entry = state.reports[j];
    const std::string row_id = "hist_row_" + std::to_string(j);
    const RectF row{22, y, 226, 50};
    // The open report is recognised by its label, not by its index, and its highlight takes
    // precedence over the hover fill.
    if (entry.label == state.report_id) {
        canvas.fill_round_rect(row, 6, with_alpha(p.accent, 0x26));
        canvas.stroke_round_rect(row, 6, p.accent, 1, StrokeDash::Solid);
    } else if (state.hover_id == row_id) {
        canvas.fill_round_rect(row, 6, p.panel);
    }
    const RectF box{30, y + 15, 18, 18};
    if (entry.checked) {
        canvas.fill_round_rect(box, 4, kRed);
        canvas.draw_text("✓", box, line_style(11.5f, FontWeight::Bold, TextAlign::Centre), kWhite);
    } else {
        canvas.stroke_round_rect(box, 4, p.border, 1.2f, StrokeDash::Solid);
    }
    const Color kind = kind_colour(entry.report_kind);
    const RectF badge{52, y + 6, 36, 16};
    canvas.fill_round_rect(badge, 3, with_alpha(kind, 0x26));
    canvas.draw_text(kind_badge(entry.report_kind), badge, line_style(9, FontWeight::Bold, TextAlign::Centre), kind);
    canvas.draw_text(entry.started_at, {92, y + 5, 150, 18}, line_style(10, FontWeight::Semibold), p.text);
    canvas.draw_text(reports::status_display_text(entry.summary), {52, y + 26, 190, 18},
                     line_style(10.5f, FontWeight::Normal), kind);
    // The lower bound hl + 60 equals kHistoryTop plus the viewport of hl - 76, so the zones end
    // exactly where the clip in paint_history ends.
    const ListSpan view{kHistoryTop, hl + 60};
    append_clipped_zone(state, row_id, 22, 226, y, y + 50, view);
    // This zone covers x 24 to 52 and lies inside the row's own zone, so a point on the check box
    // matches both. The row is appended first and the check box second; keep that order in mind
    // when changing how zones are looked up.
    append_clipped_zone(state, "hist_chk_" + std::to_string(j), 24, 28, y, y + 50, view);
}

// Paints the card's fixed head first, then the entries under a clip. It works from the list alone,
// so saved reports stay reachable when none is open.
void paint_history(Canvas& canvas, CleanerState& state) {
    const palette::ThemePalette& p = state.palette;
    const float hl = history_height(state);
    const RectF card{16, 64, 238, hl};
    draw_card(canvas, p, card);
    // reset_paint_outputs empties this rectangle at the start of the frame, so it has to be
    // written again each time the card is painted.
    state.history_rect = card;
    const std::size_t n = state.reports.size();
    canvas.draw_text(core::fill_template("{} ({})", {ui_text("历史报表", "Saved Reports"), std::to_string(n)}),
                     {28, 74, 214, 20}, line_style(12, FontWeight::Bold), p.text);
    draw_button(canvas, state, "rep_sel_all", ui_text("全选", "All"), {26, 100, 48, 24}, false, std::nullopt);
    draw_button(canvas, state, "rep_sel_none", ui_text("清空", "Clear"), {78, 100, 48, 24}, false, std::nullopt);
    // Counted anew in each frame from the entries' own flags, so the caption cannot drift from the
    // check boxes. With none checked the button turns slate but is still passed to draw_button
    // under the same id.
    const auto checked = static_cast<std::size_t>(
        std::ranges::count_if(state.reports, [](const reports::ReportHistoryEntry& e) { return e.checked; }));
    draw_button(canvas, state, "rep_batch_del",
                core::fill_template("{} ({})", {ui_text("批量删除", "Delete"), std::to_string(checked)}),
                {132, 100, 112, 24}, true, checked > 0 ? kRed : kSlate);
    canvas.draw_line({16, 132}, {254, 132}, p.border, 1);

    // The card's height less its head; the view ends 4 above the card's lower edge.
    const float viewport = hl - 76;
    // Pulls the stored offset back when entries were deleted or the window grew. With 20 entries
    // and a window 600 high, hl is 474 and the viewport 398, so the limit is 1080 - 398 + 8 = 690,
    // which leaves the last row 8 above the view's end. A list that fits has limit 0.
    clamp_list_offset(state.history_scroll, std::max(kEntryHeight * static_cast<float>(n) - viewport + 8, 0.0f));
    const float offset = state.history_scroll;
    // Rows at the edges are painted whole and cut by this clip. The pop after the loop must stay
    // paired with it, or the report view would be clipped as well.
    canvas.push_clip({17, kHistoryTop, 236, viewport});
    if (n == 0) {
        canvas.draw_text(ui_text("暂无已保存的历史报表", "No saved reports yet"), {30, 154, 210, 20},
                         line_style(11, FontWeight::Normal), p.text_muted);
    }
    for (std::size_t j = 0; j < n; ++j) {
        const float y = 140 + kEntryHeight * static_cast<float>(j) - offset;
        // Entries wholly outside the view are skipped, so they cost no drawing and add no zones.
        if (y > hl + 60 || y + kEntryHeight < kHistoryTop) {
            continue;
        }
        paint_history_entry(canvas, state, j, y, hl);
    }
    canvas.pop_clip();
}

// Milliseconds become seconds with two decimals, so 2500 gives "2.50 s".
std::string duration_text(std::uint64_t duration_ms) {
    return core::fill_template("{} {}", {decimal(static_cast<double>(duration_ms) / 1000.0, 2), ui_text("秒", "s")});
}

// Fills one list of four cards from either the migration or the clean figures and then paints both
// kinds with the same loop. The layout divides by a fixed four, so a set of another size would not
// fill the row.
void paint_cards(Canvas& canvas, const CleanerState& state, const CleanReport& report, float rv) {
    const palette::ThemePalette& p = state.palette;
    struct Card {
        std::string label;
        std::string value;
        Color colour;
    };
    std::vector<Card> cards;
    const std::string duration = duration_text(report.duration_ms);
    // The presence of migration_detail picks the set of cards, not report_kind. paint_report_view
    // tests the same field before it paints the migration box, so cards and box appear together.
    if (report.migration_detail) {
        const reports::MigrationReportDetail& m = *report.migration_detail;
        cards = {
            {std::string(ui_text("迁移聊天软件", "Migrated App")), m.app_name, p.text},
            {std::string(ui_text("迁移数据总量", "Total Migrated")), reports::format_size(m.migrated_bytes), kGreen},
            {std::string(ui_text("迁移文件 / 校验", "Files / Verified")),
             core::fill_template("{} · 100%", {std::to_string(m.migrated_files)}), p.accent_strong},
            {std::string(ui_text("迁移耗时", "Duration")), duration, p.text},
        };
    } else {
        cards = {
            {std::string(ui_text("清理前勾选占用", "Selected Before")), reports::format_size(report.total_before_bytes),
             p.text},
            {std::string(ui_text("实际释放空间", "Actual Freed")), reports::format_size(report.total_freed_bytes),
             kGreen},
            {std::string(ui_text("已清理 / 跳过文件", "Cleaned / Skipped")),
             core::fill_template(
                 "{} / {}", {std::to_string(report.total_cleaned_files), std::to_string(report.total_skipped_files)}),
             p.accent_strong},
            {std::string(ui_text("清理耗时", "Duration")), duration, p.text},
        };
    }
    // The 30 are the three gaps of 10 between four cards, and floor keeps the edges on whole
    // units. With rv at 718 each card is 172 wide; they start at 266, 448, 630 and 812, and the
    // last ends at 984, level with the blocks below.
    const float cw = std::floor((rv - 30) * 0.25f);
    for (std::size_t c = 0; c < cards.size(); ++c) {
        const float x = 266 + static_cast<float>(c) * (cw + 10);
        draw_card(canvas, p, {x, 64, cw, 64});
        canvas.draw_text(cards[c].label, {x + 12, 72, cw - 24, 16}, line_style(10.5f, FontWeight::Normal),
                         p.text_muted);
        canvas.draw_text(cards[c].value, {x + 12, 92, cw - 24, 26}, line_style(15, FontWeight::Bold), cards[c].colour);
    }
}

// Occupies 136 to 190; paint_report_view moves the chart down to 198 to make room for it.
void paint_migration_box(Canvas& canvas, const CleanerState& state, const reports::MigrationReportDetail& m, float rv) {
    const palette::ThemePalette& p = state.palette;
    const RectF box{266, 136, rv, 54};
    canvas.fill_round_rect(box, 8, with_alpha(kBlue, 0x14));
    canvas.stroke_round_rect(box, 8, with_alpha(kBlue, 0x64), 1, StrokeDash::Solid);
    canvas.draw_text(
        core::fill_template("{}{}   ➜   {}", {ui_text("迁移路径：", "Migration Path: "), m.source_path, m.dest_path}),
        {278, 143, rv - 24, 18}, line_style(11.5f, FontWeight::Semibold), p.text);
    canvas.draw_text(
        core::fill_template("{}{}  ·  {}", {ui_text("联接方式：", "Junction: "), m.junction_type,
                                            ui_text("状态：已通过完整性校验，聊天软件无需重设路径即可无缝使用",
                                                    "Verified 100% complete; apps work without "
                                                    "reconfiguration")}),
        {278, 164, rv - 24, 18}, line_style(10.5f, FontWeight::Normal), p.text_secondary);
}

// A snapshot with more free than total space counts as 0 used, since the unsigned subtraction
// would otherwise wrap to a huge number.
std::uint64_t used_bytes(const DriveSpaceSnapshot& d) {
    return d.free_bytes > d.total_bytes ? 0 : d.total_bytes - d.free_bytes;
}

struct ChartLabels {
    std::string_view before;
    std::string_view after;
};

// Paints one drive as two bars, with b as the state before and a as the state after. ry is the top
// of the drive's 54 high band and rv the width of the report area.
void paint_drive_pair(Canvas& canvas,
                      const CleanerState& state,
                      const DriveSpaceSnapshot& b,
                      const DriveSpaceSnapshot& a,
                      const ChartLabels& labels,
                      float ry,
                      float rv) {
    const palette::ThemePalette& p = state.palette;
    // The bars take the width left beside a text column on the right. With rv at 718, g is 386,
    // the bars are 344 wide from 388 to 732, and the text runs from 742 to 974, 10 inside the
    // card's edge. At the smallest rv of 400 the bars shrink to 78.
    const float g = std::max(rv - 332, 120.0f);
    const float bw = g - 42;
    const float tx = g + 356;
    const float tw = std::max(rv - g - 100, 160.0f);
    // Both bars are measured against the total from before, so their lengths can be compared
    // directly. The floor of 1 avoids dividing by zero for a drive reported with no size, and the
    // shares are capped at 1 so that no bar leaves its track.
    const double total = static_cast<double>(std::max<std::uint64_t>(b.total_bytes, 1));
    const double ub = std::min(static_cast<double>(used_bytes(b)) / total, 1.0);
    const double ua = std::min(static_cast<double>(used_bytes(a)) / total, 1.0);
    const bool grew = a.free_bytes > b.free_bytes;

    canvas.draw_text(b.drive, {278, ry + 4, 36, 20}, line_style(12.5f, FontWeight::Bold), p.text);
    canvas.draw_text(reports::format_size(b.total_bytes), {278, ry + 24, 64, 16}, line_style(9.5f, FontWeight::Normal),
                     p.text_muted);
    canvas.draw_text(labels.before, {346, ry + 2, 40, 16}, line_style(9.5f, FontWeight::Normal), p.text_muted);
    canvas.fill_round_rect({388, ry + 4, bw, 13}, 4, with_alpha(p.border, 0x5A));
    // At least 3 wide, so a nearly empty drive still shows a bar.
    canvas.fill_round_rect({388, ry + 4, std::max(bw * static_cast<float>(ub), 3.0f), 13}, 4, kSlate);
    canvas.draw_text(labels.after, {346, ry + 23, 40, 16}, line_style(9.5f, FontWeight::Semibold), p.text);
    canvas.fill_round_rect({388, ry + 25, bw, 13}, 4, with_alpha(p.border, 0x5A));
    const float aw = std::max(bw * static_cast<float>(ua), 3.0f);
    canvas.fill_round_rect({388, ry + 25, aw, 13}, 4, kBlue);
    // The green piece starts where the blue bar ends and shows the space gained. It is at least 4
    // wide to stay visible, but never wider than the rest of the track. With bars 344 wide and use
    // falling from 80% to 75%, blue takes 258 and green 17.2.
    if (grew) {
        const float s = std::min(std::max(static_cast<float>(ub - ua) * bw, 4.0f), std::max(bw - aw, 0.0f));
        // If blue already fills the track there is no room left, and a sliver of half a unit or
        // less is not drawn.
        if (s > 0.5f) {
            canvas.fill_round_rect({388 + aw, ry + 25, s, 13}, 3, kGreen);
        }
    }
    const std::string_view free_word = ui_text("可用", "Free");
    const std::string_view used_word = ui_text("已用", "used");
    canvas.draw_text(core::fill_template("{} {} ({}% {})", {free_word, reports::format_size(b.free_bytes),
                                                            decimal(ub * 100, 1), used_word}),
                     {tx, ry + 2, tw, 16}, line_style(10, FontWeight::Normal, TextAlign::Trailing), p.text_muted);
    // The smaller value is taken from the larger because both are unsigned; the sign is put in
    // front as text. Equal values give a plus sign with a zero size, in the normal text colour
    // since grew is false.
    const std::uint64_t delta = grew ? a.free_bytes - b.free_bytes : b.free_bytes - a.free_bytes;
    canvas.draw_text(
        core::fill_template("{} {} ({}{}, {}% {})",
                            {free_word, reports::format_size(a.free_bytes), a.free_bytes < b.free_bytes ? "-" : "+",
                             reports::format_size(delta), decimal(ua * 100, 1), used_word}),
        {tx, ry + 23, tw, 16}, line_style(10.5f, FontWeight::Semibold, TextAlign::Trailing), grew ? kGreen : p.text);
}

// Returns the chart card's height.
float paint_drive_chart(Canvas& canvas, const CleanerState& state, const CleanReport& report, float ct, float rv) {
    const palette::ThemePalette& p = state.palette;
    // The list of pairs decides both the card's height and the number of rows painted below.
    const auto pairs = pair_drive_snapshots(report.before_drives, report.after_drives, 3);
    // Each drive adds 54 to a head of 32, so one, two and three pairs give 86, 140 and 194. No
    // pairs still keeps the height of one row, and a fourth would run past the cap of 200.
    const float chh = std::min(static_cast<float>(std::max<std::size_t>(pairs.size(), 1)) * 54 + 32, 200.0f);
    draw_card(canvas, p, {266, ct, rv, chh});
    // The wording of the row labels follows report_kind, while the legend at the top right uses
    // the same words for both kinds.
    const bool migration = report.report_kind == ReportKind::ChatMigration;
    const ChartLabels labels{migration ? ui_text("迁移前", "Before") : ui_text("清理前", "Before"),
                             migration ? ui_text("迁移后", "After") : ui_text("清理后", "After")};
    canvas.draw_text(
        core::fill_template("{} ({} → {} · {})", {ui_text("磁盘可用空间图形对比", "Drive Space Comparison"),
                                                  labels.before, labels.after, report.finished_at}),
        {278, ct + 7, rv - 240, 18}, line_style(11.5f, FontWeight::Semibold), p.text);
    // The card ends at 266 + rv, so the legend starts 248 before that edge and moves with it. Its
    // three entries are 86 apart and use the colours of the bars in paint_drive_pair.
    const float lx = rv + 18;
    canvas.fill_round_rect({lx, ct + 10, 10, 10}, 2, kSlate);
    canvas.fill_round_rect({lx + 86, ct + 10, 10, 10}, 2, kBlue);
    canvas.fill_round_rect({lx + 172, ct + 10, 10, 10}, 2, kGreen);
    canvas.draw_text(ui_text("清理前已用", "Used Before"), {lx + 14, ct + 7, 68, 16},
                     line_style(9.5f, FontWeight::Normal), p.text_muted);
    canvas.draw_text(ui_text("清理后已用", "Used After"), {lx + 100, ct + 7, 68, 16},
                     line_style(9.5f, FontWeight::Normal), p.text_muted);
    canvas.draw_text(ui_text("本次释放", "Freed"), {lx + 186, ct + 7, 56, 16}, line_style(9.5f, FontWeight::Semibold),
                     kGreen);
    for (std::size_t r = 0; r < pairs.size(); ++r) {
        paint_drive_pair(canvas, state, pairs[r].first, pairs[r].second, labels, ct + 30 + 54 * static_cast<float>(r),
                         rv);
    }
    // paint_report_view needs this height to place the item table below the chart.
    return chh;
}

// Paints one line of the table without any hit zone. The numeric columns are placed from rv, and
// their positions and widths must match the headings in paint_item_table, or figures and captions
// no longer line up.
void paint_item_row(Canvas& canvas,
                    const CleanerState& state,
                    const reports::ItemCleanOutcome& item,
                    float y,
                    float rv) {
    const palette::ThemePalette& p = state.palette;
    const Color risk = risk_colour(item.risk);
    const RectF badge{276, y + 5, 50, 18};
    canvas.fill_round_rect(badge, 4, with_alpha(risk, 0x24));
    canvas.draw_text(reports::risk_label(item.risk), badge, line_style(9.5f, FontWeight::Semibold, TextAlign::Centre),
                     risk);
    // The name takes what the columns leave and ends at rv - 124, 4 before the size column, as
    // long as it is wider than its minimum of 120.
    canvas.draw_text(reports::item_display_name(item.name), {332, y, std::max(rv - 456, 120.0f), kItemHeight},
                     line_style(11, FontWeight::Normal), p.text);
    canvas.draw_text(reports::format_size(item.before_bytes), {rv - 120, y, 80, kItemHeight},
                     line_style(10.5f, FontWeight::Normal, TextAlign::Trailing), p.text_muted);
    canvas.draw_text(reports::format_size(item.freed_bytes), {rv - 34, y, 80, kItemHeight},
                     line_style(11, FontWeight::Bold, TextAlign::Trailing), kGreen);
    canvas.draw_text(
        core::fill_template("{}/{}", {std::to_string(item.cleaned_files), std::to_string(item.skipped_files)}),
        {rv + 52, y, 68, kItemHeight}, line_style(10.5f, FontWeight::Normal, TextAlign::Trailing), p.text_secondary);
    canvas.draw_text(reports::status_display_text(item.status), {rv + 126, y, 118, kItemHeight},
                     line_style(10, FontWeight::Normal, TextAlign::Trailing), p.text_muted);
}

// The table takes the height left under the chart, whose size depends on the number of drives, so
// tt differs from report to report.
void paint_item_table(Canvas& canvas, CleanerState& state, const CleanReport& report, float tt, float rv) {
    const palette::ThemePalette& p = state.palette;
    // Ends the card 8 above the 54 high footer band, but never makes it lower than 140.
    const float th = std::max(state.height - tt - 62, 140.0f);
    draw_card(canvas, p, {266, tt, rv, th});
    const TextStyle header = line_style(11, FontWeight::Semibold, TextAlign::Trailing);
    canvas.draw_text(ui_text("清理项目", "Item"), {278, tt + 7, 220, 20}, line_style(11, FontWeight::Semibold),
                     p.text_muted);
    canvas.draw_text(ui_text("清理前", "Before"), {rv - 120, tt + 7, 80, 20}, header, p.text_muted);
    canvas.draw_text(ui_text("实际释放", "Freed"), {rv - 34, tt + 7, 80, 20}, header, p.text_muted);
    canvas.draw_text(ui_text("清/跳", "C/S"), {rv + 52, tt + 7, 68, 20}, header, p.text_muted);
    canvas.draw_text(ui_text("状态", "Status"), {rv + 126, tt + 7, 118, 20}, header, p.text_muted);
    canvas.draw_line({266, tt + 28}, {266 + rv, tt + 28}, p.border, 1);

    const float vh = th - 34;
    const float top = tt + 30;
    const std::size_t k = report.items.size();
    // A reference into the state, so the clamp below is stored for the next frame. This slot
    // belongs to the table; the history card scrolls separately with history_scroll.
    float& offset = state.scroll[static_cast<std::size_t>(CleanerTab::Reports)];
    // With 30 items and a view 300 high the limit is 840 - 300 + 8 = 548. Opening a shorter report
    // lowers the limit, and the stored offset follows.
    clamp_list_offset(offset, std::max(kItemHeight * static_cast<float>(k) - vh + 8, 0.0f));
    canvas.push_clip({267, top, rv - 2, vh});
    for (std::size_t i = 0; i < k; ++i) {
        const float y = tt + 34 + kItemHeight * static_cast<float>(i) - offset;
        // Same test as in the history list: a row that touches the view is still painted and then
        // cut by the clip.
        if (y > top + vh || y + kItemHeight < top) {
            continue;
        }
        paint_item_row(canvas, state, report.items[i], y, rv);
    }
    canvas.pop_clip();
    // Drawn after the clip is removed and after the offset was clamped, so it gets the value the
    // rows were painted with. It starts 8 to the right of the status column.
    draw_scrollbar(canvas, state, rv + 252, tt + 34, vh - 8, offset, kItemHeight * static_cast<float>(k) + 8, vh);
}

// The buttons are placed from the right edge with gaps of 8 and end 18 before it. The status text
// is given w - 430, which stops it 18 short of the first button.
void paint_footer(Canvas& canvas, CleanerState& state) {
    const float w = state.width;
    const float h = state.height;
    draw_footer_band(canvas, state, 54);
    canvas.draw_text(state.status, {18, h - 38, w - 430, 22}, line_style(11.5f, FontWeight::Normal),
                     state.palette.text_secondary);
    draw_button(canvas, state, "report_copy", ui_text("复制文本", "Copy Text"), {w - 394, h - 42, 88, 30}, false,
                std::nullopt);
    draw_button(canvas, state, "report_export_xlsx", ui_text("导出表格 (.xlsx)", "Export (.xlsx)"),
                {w - 298, h - 42, 138, 30}, true, kGreen);
    draw_button(canvas, state, "report_export_pdf", ui_text("导出 PDF 文档", "Export PDF"), {w - 152, h - 42, 134, 30},
                true, kBlue);
}

void paint_report_view(Canvas& canvas, CleanerState& state) {
    // The 282 are the 266 to the left of the report area and a margin of 16 on the right. Below a
    // window width of 682 the area stays 400 wide and runs past that margin.
    const float rv = std::max(state.width - 282, 400.0f);
    // Without an open report only this hint is painted. The return skips the footer too, so the
    // copy and export buttons get painted only when there is a report to act on.
    if (!state.report) {
        canvas.draw_text(
            ui_text("尚未生成清理结果报表。\n请先在「垃圾清理」页签勾选项目并点击「立即清理」，清理结束后会"
                    "自动生成并长期保存报表，支持图形化空间对比与 Excel / PDF 导出。",
                    "No clean report generated yet.\nSelect items in Junk Clean and click Clean Now to "
                    "generate a persistent report with Excel/PDF export."),
            {290, 150, rv - 48, 80},
            {.size = 13, .weight = FontWeight::Normal, .align = TextAlign::Centre, .vcentre = false, .wrap = true},
            state.palette.text_muted);
        return;
    }
    // The painter may change the state's offsets; the report itself is only read.
    const CleanReport& report = *state.report;
    paint_cards(canvas, state, report, rv);
    // The cards end at 128, so the next block starts 8 below them; with the migration box, which
    // ends at 190, it starts at 198.
    float ct = 136;
    if (report.migration_detail) {
        paint_migration_box(canvas, state, *report.migration_detail, rv);
        ct = 198;
    }
    const float chh = paint_drive_chart(canvas, state, report, ct, rv);
    // The chart has to be painted first, because its height is known only from its return value.
    paint_item_table(canvas, state, report, ct + chh + 10, rv);
    paint_footer(canvas, state);
}

}  // namespace

// The history is painted whether or not a report is open; the early return in paint_report_view
// affects only the right side.
void paint_reports_tab(Canvas& canvas, CleanerState& state) {
    paint_history(canvas, state);
    paint_report_view(canvas, state);
}

}  // namespace kx::ui::cleaner_window
