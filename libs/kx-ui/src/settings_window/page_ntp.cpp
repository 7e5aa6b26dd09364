// The NTP Sync page's painter.
#include "kx/ui/settings_window/page_ntp.h"

#include <algorithm>
#include <string>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/services/ntp/ntp_sync.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

using language::tr;

// Paints the page's two columns from the working config and the latest test results, and registers
// clickable zones by id. Both columns walk a y downwards: heading and checkbox helpers move it on
// themselves, while buttons and plain text sit in explicit rectangles and are followed by a
// written-out step. page_ntp takes the lower of the two ends to report how tall the content is.
// time_server_lines merges the server lists and also feeds the speed test, so the rows drawn and
// the servers asked agree.
constexpr Color kPinnedAlpha = 0x2D000000;

TextStyle line_style(float size, FontWeight weight = FontWeight::Normal) {
    return {.size = size, .weight = weight, .align = TextAlign::Leading, .vcentre = true, .wrap = false};
}

// Shows the interval the task itself reports, which can differ from the interval button above it:
// the button changes the config at once, the task only when it is registered again. Without the
// status hook a default ScheduledTaskInfo is shown.
std::string task_line(const SettingsState& state) {
    const config::NtpCfg& ntp = state.config.ntp;
    // Asked anew at every paint: the task may change outside the window.
    const tasks::ScheduledTaskInfo task =
        state.services.ntp_task_status
            ? state.services.ntp_task_status(ntp.task_registered, ntp.task_hours, ntp.task_exe)
            : tasks::ScheduledTaskInfo{};
    const std::string status =
        task.registered ? core::fill_template(tr("已启用（每 {} 小时）"), {std::to_string(task.interval_hours)})
                        : tr("未注册");
    return tr("计划任务状态：") + status;
}

void record_lines(Canvas& canvas, const SettingsState& state, float x, float& y, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    const std::vector<config::NtpRecord>& records = state.config.ntp.records;
    const std::size_t shown = std::min(records.size(), kShownNtpRecords);
    for (std::size_t n = 0; n < shown; ++n) {
        // The list is read from its back: with five records the first line shows index 4 and the
        // next index 3. `shown` is at most the size, so the subtraction cannot wrap, and an empty
        // list draws nothing.
        const config::NtpRecord& record = records[records.size() - 1 - n];
        canvas.draw_text(record.time + " · " + record.server + " · " + language::english_status_text(record.detail),
                         {x, y, w, 20}, line_style(10.5f), colors.text_muted);
        y += 22;
    }
}

// Each column returns its bottom.
float left_column(Canvas& canvas, SettingsState& state, float top, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    config::NtpCfg& ntp = state.config.ntp;
    const float x = 18;
    float y = top;
    draw_section_heading(canvas, state, tr("自动对时与后台任务"), x, y, w);
    draw_checkbox_row(canvas, state, "ntp_enabled", tr("启用 NTP 对时"), ntp.enabled, x, y, w);
    draw_checkbox_row(canvas, state, "ntp_auto", tr("后台自动对时（SYSTEM 计划任务）"), ntp.auto_sync, x, y, w);
    draw_settings_button(canvas, state, "ntp_interval",
                         core::fill_template(tr("对时间隔：每 {} 小时 ▾"), {std::to_string(ntp.interval_hours)}),
                         ButtonStyle::Secondary, {x, y, 180, 28});
    // The button's height of 28 plus a gap of 8.
    y += 36;
    canvas.draw_text(task_line(state), {x, y, w, 20}, line_style(11.5f, FontWeight::Semibold), colors.text);
    y += 24;
    draw_settings_button(canvas, state, "ntp_reg_task", tr("启用/更新后台对时"), ButtonStyle::Primary, {x, y, 146, 28});
    // 172 is the left edge 18 plus the first button's width 146 plus a gap of 8, so it has to
    // follow if that width changes.
    draw_settings_button(canvas, state, "ntp_del_task", tr("停止后台任务"), ButtonStyle::Secondary, {172, y, 116, 28});
    y += 38;
    draw_section_heading(canvas, state, tr("最近对时记录"), x, y, w);
    record_lines(canvas, state, x, y, w);
    return y;
}

// The result text of the speed-test row with exactly this name, or "—".
std::string speed_result(const SettingsState& state, std::string_view server) {
    // The comparison is case-sensitive, so a result row must keep the spelling of the name it is
    // shown beside.
    const auto row =
        std::ranges::find_if(state.ntp_speed_rows, [server](const NtpSpeedRow& r) { return r.server == server; });
    return row == state.ntp_speed_rows.end() ? std::string("—") : row->result;
}

void lan_rows(Canvas& canvas, SettingsState& state, float x, float& y, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    y += 6;
    canvas.draw_text(tr("内网发现的 NTP 服务器（点击固定优先使用）："), {x, y, w, 20},
                     line_style(11, FontWeight::Semibold), colors.accent_strong);
    y += 22;
    const std::size_t shown = std::min(state.ntp_lan_found.size(), kShownLanRows);
    for (std::size_t n = 0; n < shown; ++n) {
        const std::string& name = state.ntp_lan_found[n];
        const bool pinned = name == state.config.ntp.lan_pinned;
        const RectF row{x, y, w, 22};
        if (pinned) {
            // The accent's own alpha is masked off and 0x2D put in its place, 45 of 255 or about
            // 18 percent, which tints the row instead of filling it solid. It has to be painted
            // before the text.
            canvas.fill_round_rect(row, 4, (colors.accent & 0x00FFFFFF) | kPinnedAlpha);
        }
        const std::string text = (pinned ? "📌 " : "• ") + name + "   [" + speed_result(state, name) + "]";
        canvas.draw_text(text, {x + 6, y, w - 12, 22}, line_style(11), colors.text_secondary);
        // The id carries the index into ntp_lan_found, which pin_lan uses to look the name up
        // again, so n must stay the list index. The whole row is clickable, not just its text.
        state.zones.push_back({ButtonZone{"ntp_pin_lan_" + std::to_string(n)}, row});
        y += 24;
    }
}

float right_column(Canvas& canvas, SettingsState& state, float x, float top, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    float y = top;
    draw_section_heading(canvas, state, tr("服务器与测速"), x, y, w);
    draw_settings_button(canvas, state, "ntp_speed", tr("测速（含内网侦测）"), ButtonStyle::Secondary, {x, y, 156, 28});
    // The offsets follow from the widths with gaps of 8: 156 + 8 = 164, then 164 + 92 + 8 = 264.
    draw_settings_button(canvas, state, "ntp_sync_now", tr("立即对时"), ButtonStyle::Primary, {x + 164, y, 92, 28});
    draw_settings_button(canvas, state, "ntp_add_custom", tr("+ 自定义"), ButtonStyle::Secondary, {x + 264, y, 84, 28});
    y += 36;
    draw_checkbox_row(canvas, state, "ntp_lan_det", tr("自动侦测内网 NTP 服务器"), state.config.ntp.lan_detect, x, y,
                      w);
    const std::string custom_mark = " (" + tr("自定义") + ")";
    for (const TimeServerLine& line : time_server_lines(ntp::builtin_ntp_servers(), state.config.ntp.servers)) {
        const std::string text =
            line.server + (line.custom ? custom_mark : std::string()) + "   [" + speed_result(state, line.server) + "]";
        canvas.draw_text(text, {x, y, w, 20}, line_style(11), colors.text_secondary);
        y += 22;
    }
    // With no LAN server listed, the block is left out together with its heading.
    if (!state.ntp_lan_found.empty()) {
        lan_rows(canvas, state, x, y, w);
    }
    return y;
}

}  // namespace

// Built-in servers come first, in their own order and unfiltered; custom ones follow if they are
// not listed yet.
std::vector<TimeServerLine> time_server_lines(std::span<const std::string> builtin,
                                              std::span<const std::string> custom) {
    std::vector<TimeServerLine> lines;
    lines.reserve(builtin.size() + custom.size());
    for (const std::string& server : builtin) {
        lines.push_back({server, false});
    }
    for (const std::string& server : custom) {
        // Checks against all lines so far, so a custom entry that repeats a built-in or an earlier
        // custom one is dropped whatever its ASCII case: "Pool" after "pool" leaves one line, with
        // the first spelling and flag.
        const bool seen = std::ranges::any_of(
            lines, [&server](const TimeServerLine& line) { return core::iequals_ascii(line.server, server); });
        if (!seen) {
            lines.push_back({server, true});
        }
    }
    return lines;
}

// Each column starts at top_y with its own y, so the heights do not depend on which argument is
// evaluated first. Adding state.scroll cancels the scroll offset, provided top_y already has it
// subtracted, and max keeps a larger minimum set elsewhere.
void page_ntp(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    const float bottom =
        std::max(left_column(canvas, state, top_y, width), right_column(canvas, state, right_x, top_y, width));
    // The text lines reach below the last zone.
    state.content_min = std::max(state.content_min, bottom + state.scroll + 12);
}

}  // namespace kx::ui::settings
