// The chat migration tab: the introduction and the rescan button, the list of located chat data
// folders with their badges, the guarantees card with the selected folder's facts and buttons,
// and the footer with the status line.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/services/cleaner/folders.h"
#include "kx/services/reports/report_text.h"
#include "kx/ui/cleaner_window/cleaner_paint.h"
#include "kx/ui/cleaner_window/cleaner_widgets.h"

namespace kx::ui::cleaner_window {

namespace {

using language::ui_text;

// A row is 68 high, so this pitch leaves a gap of 6. Row positions, the scroll range and the
// visibility test all build on it.
constexpr float kRowPitch = 74;
constexpr std::size_t kChatTab = static_cast<std::size_t>(CleanerTab::Chat);

struct ChatLayout {
    float list_w = 0;  // CL
    float card_h = 0;  // CH
};

// Derives both sizes from the window. At 1000 by 700 the list is round(956 * 0.62) = 593 wide and
// the cards are 700 - 160 = 540 high; the height does not drop below 180.
ChatLayout chat_layout(const CleanerState& state) {
    return {.list_w = std::round((state.width - 44) * 0.62f), .card_h = std::max(state.height - 160, 180.0f)};
}

struct Badge {
    std::string_view text;
    Color colour;
};

// The first match wins: a migrated folder shows as migrated even while its program runs.
// confirm_chat_migration tests in the same order, so badge and click agree.
Badge chat_badge(const ChatDataLocation& location) {
    if (location.junction_target) {
        return {ui_text("已无缝迁移", "Migrated"), kGreen};
    }
    if (location.running) {
        return {ui_text("运行中 · 需先退出", "Running · Quit first"), kRed};
    }
    return {ui_text("就绪 · 可一键迁移", "Ready · Migrate"), kBlue};
}

std::string files_text(std::uint64_t files) {
    return core::fill_template("{} {}", {std::to_string(files), ui_text("个文件", "files")});
}

// For a migrated folder the line shows both ends, the original place first and the junction target
// after the arrow.
std::string path_line(const ChatDataLocation& location) {
    const std::string dir = cleaner::path_text(location.data_dir);
    if (!location.junction_target) {
        return dir;
    }
    return core::fill_template("{}  ➜  {}", {dir, cleaner::path_text(*location.junction_target)});
}

// Draws one row at window coordinate y, already scrolled, and registers its click zone. The index
// must be within chat_locations.
void paint_entry(Canvas& canvas, CleanerState& state, const ChatLayout& at, std::size_t index, float y) {
    const palette::ThemePalette& p = state.palette;
    const ChatDataLocation& location = state.chat_locations[index];
    const float rw = at.list_w - 28;
    const RectF row{24, y, rw, 68};
    // This id does double duty: it is compared with the hovered zone, and on a click
    // on_cleaner_command cuts off "chat_row_" and stores the rest as selected_chat. "chat_row_3"
    // selects the fourth folder.
    const std::string id = "chat_row_" + std::to_string(index);
    // Selection is tested first, so a selected row keeps its accent frame while hovered.
    if (state.selected_chat == index) {
        canvas.fill_round_rect(row, 7, with_alpha(p.accent, 0x22));
        canvas.stroke_round_rect(row, 7, p.accent, 1.2f, StrokeDash::Solid);
    } else if (state.hover_id == id) {
        canvas.fill_round_rect(row, 7, p.panel);
    }
    canvas.draw_text(location.app_name, {36, y + 8, 180, 20}, line_style(13, FontWeight::Bold), p.text);
    const Badge badge = chat_badge(location);
    const RectF badge_box{220, y + 8, 122, 20};
    canvas.fill_round_rect(badge_box, 4, with_alpha(badge.colour, 0x24));
    canvas.draw_text(badge.text, badge_box, line_style(10, FontWeight::Semibold, TextAlign::Centre), badge.colour);
    canvas.draw_text(reports::format_size(location.size_bytes), {at.list_w - 130, y + 8, 116, 20},
                     line_style(13, FontWeight::Bold, TextAlign::Trailing), p.text);
    canvas.draw_text(files_text(location.file_count), {at.list_w - 130, y + 30, 116, 18},
                     line_style(10, FontWeight::Normal, TextAlign::Trailing), p.text_muted);
    // The width keeps the path clear of the size column: it ends at 36 + (list_w - 28) - 144 =
    // list_w - 136, 6 short of the column starting at list_w - 130.
    canvas.draw_text(path_line(location), {36, y + 32, rw - 144, 18}, line_style(10.5f, FontWeight::Normal),
                     p.text_secondary);
    canvas.draw_text(location.description, {36, y + 49, rw - 144, 16}, line_style(10, FontWeight::Normal),
                     p.text_muted);
    // The zone is limited to the visible part of the card, 2 inside its edges at 98 and 98 +
    // card_h, so a row half scrolled away cannot take clicks outside the list.
    append_clipped_zone(state, id, 24, rw, y, y + 68, {.top = 100, .bottom = at.card_h + 96});
}

void paint_list(Canvas& canvas, CleanerState& state, const ChatLayout& at) {
    const palette::ThemePalette& p = state.palette;
    const RectF card{16, 98, at.list_w, at.card_h};
    draw_card(canvas, p, card);
    const std::size_t n = state.chat_locations.size();
    // A reference into the state, so the clamped value is what the rows below and the next paint
    // start from.
    float& offset = state.scroll[kChatTab];
    // Clamped before any row is placed, since the list may have become shorter. Ten rows in a card
    // 540 high allow 740 - 540 + 12 = 212; a list that fits gives a negative number, which max
    // turns into 0.
    clamp_list_offset(offset, std::max(kRowPitch * static_cast<float>(n) - at.card_h + 12, 0.0f));
    canvas.push_clip(card_inner(card));
    if (n == 0) {
        // An empty list means either that the search is still going or that it found nothing, and
        // chat_locating tells the two apart.
        const std::string_view text =
            state.chat_locating ? ui_text("正在全盘定位聊天软件数据目录并计算空间占用，请稍候…",
                                          "Scanning chat application data folders across drives, please wait…")
                                : ui_text("暂未检测到常见聊天软件数据目录（可点击右上角「重新扫描」）。",
                                          "No chat application data folders detected (click Rescan above).");
        canvas.draw_text(text, {30, 126, at.list_w - 60, 40}, wrapped_style(12, FontWeight::Normal), p.text_muted);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float y = 106 + kRowPitch * static_cast<float>(i) - offset;
        // A row out of view is neither drawn nor given a click zone, as paint_entry does both.
        if (row_in_view(y, y + kRowPitch, {.top = 98, .bottom = 98 + at.card_h})) {
            paint_entry(canvas, state, at, i, y);
        }
    }
    canvas.pop_clip();
    // The content height includes the same 12 as the scroll limit: for ten rows 752 - 540 = 212,
    // so bar and offset reach the end together.
    draw_scrollbar(canvas, state, at.list_w + 2, 104, at.card_h - 12, offset, kRowPitch * static_cast<float>(n) + 12,
                   at.card_h);
}

constexpr std::string_view kGuaranteesZh =
    "1. 进程锁定检查：迁移前自动检测对应聊天软件是否退出，杜绝数据库损坏。\n\n"
    "2. 完整复制 + 数量校验：原盘数据全程只读不改，确认目标盘空间充裕且文件 100% 完整复制。\n\n"
    "3. 无缝目录联接：将原目录无缝指向新分区，聊天软件无需更改任何路径设置，图片/视频/文档照常秒开；"
    "若任何一步失败立即自动回滚！";
constexpr std::string_view kGuaranteesEn =
    "1. Process Lock Check: Ensures the chat app is closed before migrating to prevent database corruption.\n\n"
    "2. Full Copy + Verify: Original data stays read-only until target space and 100% file count/bytes are "
    "verified.\n\n"
    "3. Seamless NTFS Junction: Links the original folder to the new drive so apps work without reconfiguration; "
    "auto-rolls back on any failure!";

// Requires selected_chat to be set and within the list, because it is dereferenced unchecked;
// paint_info_card tests this before calling.
void paint_selection(Canvas& canvas, CleanerState& state, const ChatLayout& at, float gx, float gw) {
    const palette::ThemePalette& p = state.palette;
    // A copy: the buttons below may not keep a reference into the list.
    const ChatDataLocation location = state.chat_locations[*state.selected_chat];
    const RectF box{gx, 318, gw, 86};
    canvas.fill_round_rect(box, 6, with_alpha(p.accent, 0x14));
    canvas.stroke_round_rect(box, 6, with_alpha(p.accent, 0x5A), 1, StrokeDash::Solid);
    canvas.draw_text(core::fill_template("{}{}", {ui_text("当前选中：", "Selected: "), location.app_name}),
                     {gx + 10, 326, gw - 20, 20}, line_style(12, FontWeight::Bold), p.text);
    canvas.draw_text(
        core::fill_template("{}{} ({} {})", {ui_text("数据大小：", "Size: "), reports::format_size(location.size_bytes),
                                             std::to_string(location.file_count), ui_text("个文件", "files")}),
        {gx + 10, 350, gw - 20, 18}, line_style(11, FontWeight::Normal), p.text_secondary);
    canvas.draw_text(
        core::fill_template("{}{}", {ui_text("当前位置：", "Path: "), cleaner::path_text(location.data_dir)}),
        {gx + 10, 372, gw - 20, 22}, line_style(10.5f, FontWeight::Normal), p.text_muted);
    // Slate changes only the colour handed to the button. The click is turned away in
    // confirm_chat_migration, silently while a migration runs and with a message for a folder
    // already moved.
    const bool slate = state.migrating || location.junction_target.has_value();
    const std::string_view caption = state.migrating
                                         ? ui_text("正在安全迁移中…", "Migrating safely…")
                                         : ui_text("选择目标分区并一键安全迁移…", "Choose Target Drive & Migrate…");
    // Both buttons hang from the card's bottom edge, not from the box above. With a card height of
    // 540 they span 556 to 590 and 598 to 626, and the card ends at 638.
    draw_button(canvas, state, "chat_migrate_now", caption, {gx, at.card_h + 16, gw, 34}, true,
                slate ? kSlate : kGreen);
    draw_button(canvas, state, "chat_open_dir", ui_text("在资源管理器打开此目录", "Open Folder in Explorer"),
                {gx, at.card_h + 58, gw, 28}, false, std::nullopt);
}

void paint_info_card(Canvas& canvas, CleanerState& state, const ChatLayout& at) {
    const palette::ThemePalette& p = state.palette;
    // What the list and the margins leave over, but at least 260. At a window width of 1000 this
    // is 1000 - 593 - 44 = 363, so the card runs from 621 to 984 and keeps a margin of 16 on the
    // right.
    const float iw = std::max(state.width - at.list_w - 44, 260.0f);
    draw_card(canvas, p, {at.list_w + 28, 98, iw, at.card_h});
    const float gx = at.list_w + 44;
    const float gw = iw - 32;
    canvas.draw_text(ui_text("一键安全迁移保障机制", "Safe 1-Click Migration Guarantees"), {gx, 114, gw, 22},
                     line_style(13.5f, FontWeight::Bold), p.text);
    canvas.draw_text(ui_text(kGuaranteesZh, kGuaranteesEn), {gx, 142, gw, 168}, wrapped_style(11, FontWeight::Normal),
                     p.text_secondary);
    // The stored index can outlive the list it was chosen from, so it is checked against the
    // present size on each paint.
    if (state.selected_chat && *state.selected_chat < state.chat_locations.size()) {
        paint_selection(canvas, state, at, gx, gw);
    }
}

}  // namespace

void paint_chat_tab(Canvas& canvas, CleanerState& state) {
    const palette::ThemePalette& p = state.palette;
    // Computed once per paint and passed to both cards, so the list and the info card share one
    // edge and one height.
    const ChatLayout at = chat_layout(state);
    canvas.draw_text(ui_text("安全迁移微信、企业微信、QQ、飞书、钉钉等聊天图片/视频/"
                             "文档目录到其他分区（系统无缝目录联接，无需重设软件）",
                             "Safely migrate WeChat, WeCom, QQ, Feishu, DingTalk, Telegram, Discord, WhatsApp, Slack, "
                             "Teams data via NTFS junction"),
                     {16, 66, state.width - 160, 22}, line_style(12, FontWeight::Semibold), p.text);
    // The caption follows chat_locating but the button keeps its id; start_chat_locate ignores a
    // request made while a search is running.
    draw_button(canvas, state, "chat_rescan",
                state.chat_locating ? ui_text("扫描中…", "Scanning…") : ui_text("重新扫描", "Rescan"),
                {state.width - 116, 62, 100, 28}, false, std::nullopt);
    paint_list(canvas, state, at);
    paint_info_card(canvas, state, at);
    draw_footer_band(canvas, state, 54);
    // Shows whatever was last written to state.status, including the texts set by the locate and
    // migration tasks.
    canvas.draw_text(state.status, {18, state.height - 38, state.width - 36, 22}, line_style(11.5f, FontWeight::Normal),
                     p.text_secondary);
}

}  // namespace kx::ui::cleaner_window
