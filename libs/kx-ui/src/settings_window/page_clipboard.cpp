// The Clipboard page's painter and commands.
#include "kx/ui/settings_window/page_clipboard.h"

#include <string>

#include "kx/core/language.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_hotkeys.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

using language::tr;

// Drawn even where `slot_hotkeys` is shorter: those rows show the unset form.
constexpr std::size_t kSlotRows = 10;

// Puts the translated counting word after a number, so 20 reads "20 条" in Chinese. Shared by the
// slider's value and the entry count.
std::string with_unit(std::string number) {
    return number + " " + tr("条");
}

void left_column(Canvas& canvas, SettingsState& state, float top_y, float w) {
    const config::ClipboardCfg& clip = state.config.clipboard;
    float y = top_y;
    draw_section_heading(canvas, state, tr("多粘贴板管理"), 18, y, w);
    draw_checkbox_row(canvas, state, "c_enabled", tr("启用多粘贴板管理（支持文字和图片）"), clip.enabled, 18, y, w);
    draw_checkbox_row(canvas, state, "c_hold_ctrl", tr("按住 Ctrl 不松时，连按数字可连续粘贴"), clip.hold_ctrl_paste,
                      18, y, w);
    draw_slider_row(canvas, state, "clip_max", tr("最多保存条数"), clip.max_items, {1, 100},
                    with_unit(std::to_string(clip.max_items)), 18, y, w);
    // The count is shown only when the program supplied this hook. The step of 28 below is taken
    // either way, so the buttons keep their place without it.
    if (state.services.clipboard_entry_count) {
        const std::size_t count = state.services.clipboard_entry_count();
        canvas.draw_text(tr("当前已记录：") + with_unit(std::to_string(count)), {18, y, w, 22},
                         {.size = 11.5f, .weight = FontWeight::Normal, .align = TextAlign::Leading, .vcentre = true},
                         settings_colors(state.palette).text_muted);
    }
    y += 28;
    draw_settings_button(canvas, state, "c_clear", tr("清空粘贴板历史"), ButtonStyle::Secondary, {18, y, 130, 28});
    draw_settings_button(canvas, state, "c_check_conflicts", tr("检测冲突"), ButtonStyle::Primary, {160, y, 114, 28});
}

// Draws one hotkey box per slot. Ids count from 0 and labels from 1: the row with i = 2 is
// "hk_clip_2" and is labelled as the third newest entry. The first row has a label of its own that
// marks it as the latest.
void right_column(Canvas& canvas, SettingsState& state, float x, float top_y, float w) {
    float y = top_y;
    draw_section_heading(canvas, state, tr("快捷粘贴热键（倒数第 1 ~ 10 条）"), x, y, w);
    for (std::size_t i = 0; i < kSlotRows; ++i) {
        const std::string label = i == 0 ? tr("倒数第 1 条（最新）") : tr("倒数第") + " " + std::to_string(i + 1);
        draw_hotkey_box(canvas, state, "hk_clip_" + std::to_string(i), label, x, y, w);
    }
}

void clear_history(SettingsState& state) {
    // Without the hook the command ends here, so the message about a cleared history appears only
    // after the call was made.
    if (!hook_present(state, state.services.clear_clipboard_history)) {
        return;
    }
    state.services.clear_clipboard_history();
    set_status_tr(state, "已清空粘贴板历史");
}

// The two switches change the settings window's working configuration directly; nothing is written
// to disk here.
constexpr ExactCommand kCommands[] = {
    {"c_enabled", [](SettingsState& s) { s.config.clipboard.enabled = !s.config.clipboard.enabled; }},
    {"c_hold_ctrl", [](SettingsState& s) { s.config.clipboard.hold_ctrl_paste = !s.config.clipboard.hold_ctrl_paste; }},
    {"c_clear", clear_history},
    {"c_check_conflicts", [](SettingsState& s) { check_hotkey_conflicts(s, true); }},
};

}  // namespace

// The columns share only the top edge and the width, so neither depends on the height of the
// other. The page does not touch `content_min`.
void page_clipboard(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    left_column(canvas, state, top_y, width);
    right_column(canvas, state, right_x, top_y, width);
}

std::span<const ExactCommand> clipboard_page_commands() {
    return kCommands;
}

}  // namespace kx::ui::settings
