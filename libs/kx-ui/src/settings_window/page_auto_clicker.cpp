// The Auto Clicker page's painter.
#include "kx/ui/settings_window/page_auto_clicker.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>

#include "kx/core/text.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

namespace clicker = services::autoclicker;

// Colours carry alpha in the top byte, as `with_alpha` relies on. With red in the lowest byte this
// value is opaque, with E5 red, 48 green and 4D blue; read in the opposite order it would come out
// blue.
constexpr Color kStopRed = 0xFF4D48E5;
constexpr Color kRunningGreen = 0xFF43A02E;
// `key_field` compares this with `pending_capture`. `record_target_key` on the commands side
// stores the same text as its own literal, so the two must change together or the field would not
// show that it is recording.
constexpr std::string_view kTargetKeyId = "ac_target_key";

TextStyle line_style(float size, FontWeight weight = FontWeight::Normal, TextAlign align = TextAlign::Leading) {
    return {.size = size, .weight = weight, .align = align, .vcentre = true, .wrap = false};
}

// Text starts at the top of its box and breaks over lines, for the longer hints; `line_style`
// instead centres a single line in a row of fixed height.
TextStyle wrapped_style(float size) {
    return {.size = size, .weight = FontWeight::Normal, .align = TextAlign::Leading, .vcentre = false, .wrap = true};
}

// `alpha` is a plain 0 to 255 value and is shifted into place here: 0xFF112233 with 0x96 gives
// 0x96112233. The colour's own alpha is dropped, not multiplied in.
Color with_alpha(Color colour, std::uint32_t alpha) {
    return (colour & 0x00FFFFFFU) | (alpha << 24);
}

// Two fixed decimals keep the width steady, so 0.1 reads "0.10". `snprintf` is bounded by the
// buffer and cuts an absurdly large value short instead of overrunning.
std::string two_decimals(double value) {
    char buffer[64] = {};
    (void)std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// A 64-bit value needs at most 16 hex digits, so 20 bytes are enough. `to_chars` writes no
// terminator, which is why the string is cut at `end.ptr`, and its letters are lower case, hence
// the pass through `toupper`.
std::string upper_hex(std::uint64_t value) {
    char buffer[20] = {};
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string text(buffer, end.ptr);
    std::ranges::transform(text, text.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
    return text;
}

// Without the snapshot hook a default status is returned, so the page can still be painted when no
// clicker service is attached.
clicker::AutoClickerStatus take_snapshot(const SettingsState& state) {
    return state.services.auto_clicker_snapshot ? state.services.auto_clicker_snapshot() : clicker::AutoClickerStatus{};
}

// The drawn box and its click zone share one rectangle, so what looks clickable is what reacts.
// The fixed span of 220 to 296 leaves 6 on either side between the buttons of `step_row`, which
// end at 214 and begin at 302.
void value_box(Canvas& canvas, SettingsState& state, std::string_view id, const std::string& text, float y) {
    const SettingsColors c = settings_colors(state.palette);
    const RectF box{220, y, 76, 26};
    canvas.fill_round_rect(box, 5, c.background);
    canvas.stroke_round_rect(box, 5, c.border, 1, StrokeDash::Solid);
    canvas.draw_text(text, box, line_style(11.5f, FontWeight::Semibold, TextAlign::Centre), c.text);
    state.zones.push_back({ButtonZone{std::string(id)}, box});
}

// Text and ids of one "minus, value, plus" row. The ids have to match keys in the page's command
// table. The members are views, so what they point at must outlive the call; the callers pass
// literals.
struct StepRow {
    std::string_view label_zh;
    std::string_view label_en;
    std::string_view dec_id;
    std::string_view dec_text;
    std::string_view edit_id;
    std::string_view inc_id;
    std::string_view inc_text;
};

// The horizontal positions are absolute and ignore the column's width, so this row fits the left
// column only. `value` arrives already formatted with its unit.
void step_row(Canvas& canvas, SettingsState& state, const StepRow& row, const std::string& value, float y) {
    const SettingsColors c = settings_colors(state.palette);
    canvas.draw_text(pick_text(row.label_zh, row.label_en), {32, y, 122, 26}, line_style(11.5f), c.text_secondary);
    draw_settings_button(canvas, state, row.dec_id, row.dec_text, ButtonStyle::Secondary, {156, y, 58, 26});
    value_box(canvas, state, row.edit_id, value, y);
    draw_settings_button(canvas, state, row.inc_id, row.inc_text, ButtonStyle::Secondary, {302, y, 58, 26});
}

// The field begins at 142, just past the "key" radio option that ends at 138, and its right edge
// is w + 4, which is 14 short of the card's edge at w + 18.
void key_field(Canvas& canvas, SettingsState& state, float y, float w) {
    const SettingsColors c = settings_colors(state.palette);
    const config::AutoClickerCfg& ac = state.config.auto_clicker;
    const RectF field{142, y, w - 138, 26};
    const bool recording = state.pending_capture == kTargetKeyId;
    canvas.fill_round_rect(field, 5, c.background);
    canvas.stroke_round_rect(field, 5, recording ? c.accent : c.border, recording ? 1.3f : 1.0f, StrokeDash::Solid);
    const RectF text_box{150, y, w - 154, 26};
    const TextStyle style = line_style(11.5f, FontWeight::Semibold);
    // The recording prompt wins over a stored key. A `key_spec` of nothing but white space counts
    // as unset, yet a set one is drawn untrimmed.
    if (recording) {
        canvas.draw_text(pick_text("请按下任意目标按键…", "Press any target key…"), text_box, style, c.accent_strong);
    } else if (!core::trim_white_space(ac.key_spec).empty()) {
        canvas.draw_text(ac.key_spec, text_box, style, c.text);
    } else {
        canvas.draw_text(pick_text("点击录制按键", "Click to record key"), text_box, style, c.text);
    }
    // The zone is added whichever click button is chosen, so a key can be recorded before "key" is
    // selected; recording leaves `button` as it was.
    state.zones.push_back({ButtonZone{"ac_key_rec"}, field});
}

// Rows sit at 10, 42, 76 and 108 below the card's top. The last is 26 high and ends at 134,
// leaving 10 of the 144; a further row needs a taller card and a lower `start_button`.
void click_card(Canvas& canvas, SettingsState& state, float y2, float w) {
    const SettingsColors c = settings_colors(state.palette);
    const std::string& button = state.config.auto_clicker.button;
    const RectF card{18, y2, w, 144};
    canvas.fill_round_rect(card, 7, with_alpha(c.surface, 0x96));
    canvas.stroke_round_rect(card, 7, c.border, 1, StrokeDash::Solid);
    // Three equal columns inside a margin of 12 on both sides: with w = 324, e is 100 and the
    // options start at 30, 130 and 230. A `button` value other than the four compared below leaves
    // every option unmarked.
    const float e = (w - 24) / 3;
    draw_radio_option(canvas, state, "ac_btn_left", pick_text("鼠标左键", "Left Click"), button == "left", 30, y2 + 10,
                      e);
    draw_radio_option(canvas, state, "ac_btn_middle", pick_text("鼠标中键", "Middle Click"), button == "middle", 30 + e,
                      y2 + 10, e);
    draw_radio_option(canvas, state, "ac_btn_right", pick_text("鼠标右键", "Right Click"), button == "right",
                      30 + 2 * e, y2 + 10, e);
    const float y3 = y2 + 42;
    draw_radio_option(canvas, state, "ac_btn_key", pick_text("键盘按键", "Keyboard Key"), button == "key", 30, y3, 108);
    key_field(canvas, state, y3, w);
    step_row(canvas, state,
             {"每次点击间隔时间：", "Click Interval:", "ac_int_dec", "- 0.1s", "ac_int_edit", "ac_int_inc", "+ 0.1s"},
             two_decimals(state.config.auto_clicker.interval_sec) + " s", y2 + 76);
    step_row(
        canvas, state,
        {"随机偏移像素半径：", "Random Offset (px):", "ac_jit_dec", "- 10px", "ac_jit_edit", "ac_jit_inc", "+ 10px"},
        std::to_string(state.config.auto_clicker.jitter_px) + " px", y2 + 108);
}

// Colour and label follow the clicker's reported state, not the settings. The `{}` in either label
// is filled with the toggle hotkey from the working copy, so an edited hotkey shows here before it
// is saved.
void start_button(Canvas& canvas, SettingsState& state, bool running, float y6) {
    const SettingsColors c = settings_colors(state.palette);
    const RectF rect{18, y6, 180, 32};
    canvas.fill_round_rect(rect, 6, running ? kStopRed : c.accent);
    const std::string_view text =
        running ? pick_text("停止连点 ({})", "Stop Clicking ({})") : pick_text("开始连点 ({})", "Start Clicking ({})");
    canvas.draw_text(core::fill_template(text, {state.config.auto_clicker.toggle_hotkey}), rect,
                     line_style(12, FontWeight::Semibold, TextAlign::Centre), kWhite);
    state.zones.push_back({ButtonZone{"ac_toggle_now"}, rect});
    draw_settings_button(canvas, state, "ac_clear_lock", pick_text("清除锁定窗口", "Clear Locked Window"),
                         ButtonStyle::Secondary, {208, y6, 130, 32});
}

// Everything below the checkbox is placed from `t`, not from `y`: the mode buttons at t + 54, the
// card at t + 92 and the start button at t + 250, ending at t + 282.
void left_column(Canvas& canvas, SettingsState& state, bool running, float t, float w) {
    config::AutoClickerCfg& ac = state.config.auto_clicker;
    float y = t;
    draw_section_heading(canvas, state, pick_text("连点方式与触发设置", "Mode & Click Target"), 18, y, w);
    draw_checkbox_row(canvas, state, "ac_enabled",
                      pick_text("启用鼠标连点全局快捷键", "Enable Auto Clicker Global Hotkeys"), ac.enabled, 18, y, w);
    const float y1 = t + 54;
    // Two halves and the gap of 8 add up to exactly `w`.
    const float half = (w - 8) / 2;
    // Only "cursor" is tested, so any other stored mode is shown as the window mode.
    const bool cursor = ac.mode == "cursor";
    draw_settings_button(canvas, state, "ac_mode_window",
                         pick_text("固定窗口后台连点（不影响真鼠标）", "Background Window (Non-Intrusive)"),
                         cursor ? ButtonStyle::Secondary : ButtonStyle::Primary, {18, y1, half, 28});
    draw_settings_button(canvas, state, "ac_mode_cursor", pick_text("全局跟随当前鼠标位置", "Global At Cursor"),
                         cursor ? ButtonStyle::Primary : ButtonStyle::Secondary, {18 + half + 8, y1, half, 28});
    const float y2 = y1 + 38;
    click_card(canvas, state, y2, w);
    start_button(canvas, state, running, y2 + 158);
}

std::string state_line(const clicker::AutoClickerStatus& now) {
    const std::string n = std::to_string(now.click_count);
    return core::fill_template(now.running
                                   ? pick_text("● 连点运行中  (已触发 {} 次)", "● Running  (Triggered {} times)")
                                   : pick_text("○ 已停止  (上次累计 {} 次)", "○ Stopped  (Last count {} times)"),
                               {n});
}

void status_card(Canvas& canvas,
                 SettingsState& state,
                 const clicker::AutoClickerStatus& now,
                 float r,
                 float z2,
                 float w) {
    const SettingsColors c = settings_colors(state.palette);
    const config::AutoClickerCfg& ac = state.config.auto_clicker;
    const RectF card{r, z2, w, 104};
    canvas.fill_round_rect(card, 7, c.surface);
    canvas.stroke_round_rect(card, 7, c.border, 1, StrokeDash::Solid);
    canvas.draw_text(state_line(now), {r + 12, z2 + 10, w - 24, 20}, line_style(12, FontWeight::Bold),
                     now.running ? kRunningGreen : c.text);
    const RectF lock_box{r + 12, z2 + 36, w - 24, 22};
    // A handle of 0 means no window is locked; the hint then names the lock hotkey from the
    // settings.
    if (now.target_window != 0) {
        // The placeholders are filled in order with title, handle, x and y, so both translations
        // must keep that order.
        const std::string text = core::fill_template(
            pick_text("锁定窗口：{}\n  (HWND 0x{} · {}, {})", "Locked: {}\n  (HWND 0x{} · {}, {})"),
            {now.window_title, upper_hex(now.target_window), std::to_string(now.x), std::to_string(now.y)});
        canvas.draw_text(text, lock_box, line_style(11), c.accent_strong);
    } else {
        canvas.draw_text(core::fill_template(pick_text("尚未锁定窗口 · 将鼠标移到目标窗口按 ({})",
                                                       "Not locked · Hover target window & press ({})"),
                                             {ac.lock_hotkey}),
                         lock_box, line_style(11), c.text_muted);
    }
    // A message from the clicker replaces the tip about saving. The view points into `now`, which
    // the caller keeps alive until the text is drawn.
    const std::string_view status = now.status_text.empty()
                                        ? pick_text("提示：修改快捷键后请点右下角「保存」立即生效。",
                                                    "Tip: Click Save below after changing hotkeys.")
                                        : std::string_view(now.status_text);
    canvas.draw_text(status, {r + 12, z2 + 62, w - 24, 34}, wrapped_style(10.5f), c.text_muted);
}

// Returns the bottom of the usage text.
float right_column(Canvas& canvas,
                   SettingsState& state,
                   const clicker::AutoClickerStatus& now,
                   float r,
                   float t,
                   float w) {
    const SettingsColors c = settings_colors(state.palette);
    float y = t;
    draw_section_heading(canvas, state, pick_text("快捷键设置与冲突检测", "Hotkeys & Conflict Check"), r, y, w);
    draw_hotkey_box(canvas, state, "hk_ac_toggle", pick_text("开始 / 停止连点", "Start / Stop Clicking"), r, y, w);
    draw_hotkey_box(canvas, state, "hk_ac_lock", pick_text("固定 / 锁定目标窗口", "Lock Target Window"), r, y, w);
    float z = t + 96;
    draw_section_heading(canvas, state, pick_text("当前锁定窗口与状态", "Locked Window & Status"), r, z, w);
    // Counted from `t` again, so the status card keeps its place whatever the heading helper does
    // with `z`.
    const float z2 = t + 96 + 26;
    status_card(canvas, state, now, r, z2, w);
    canvas.draw_text(
        pick_text("• 使用流程：1) 将鼠标移到要点击的目标窗口位置，按 Ctrl+F8 锁定；2) 按 F8 "
                  "开始连点，之后您可自由移动真实鼠标操作其他窗口；3) 目标窗口关闭或消失时连点会自动停止。",
                  "• Usage: 1) Hover over target window & press Ctrl+F8 to lock; 2) Press F8 to start background "
                  "clicking while your real mouse stays free; 3) Auto-stops if the locked window closes."),
        {r, z2 + 114, w, 66}, wrapped_style(11), c.text_muted);
    // Comes to t + 302, which is lower than the left column's t + 282; that is why the page
    // measures its height by this column alone. If the left column grows past it, the page must
    // take the larger of the two.
    return z2 + 114 + 66;
}

}  // namespace

// One snapshot serves both columns, so the start button and the status card cannot disagree within
// a single paint. The ids pushed to `zones` along the way are what the command table answers to.
void page_auto_clicker(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    const clicker::AutoClickerStatus now = take_snapshot(state);
    left_column(canvas, state, now.running, top_y, width);
    const float bottom = right_column(canvas, state, now, right_x, top_y, width);
    // `content_min` is only ever raised here. Adding the scroll turns the painted bottom back into
    // a content height, given a `top_y` already moved up by it: a bottom of 380 at scroll 40 needs
    // 420.
    state.content_min = std::max(state.content_min, bottom + state.scroll);
}

}  // namespace kx::ui::settings
