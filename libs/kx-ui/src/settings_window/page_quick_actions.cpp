// The Quick Actions page's painter and commands.
#include "kx/ui/settings_window/page_quick_actions.h"

#include "kx/core/host_messages.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

// Paints the screen-off settings on the left and the boss-key settings on the right, and supplies
// click handlers for them. The handlers edit the working config, which the painter reads afresh at
// each paint; the two preview buttons change nothing and post a message to the host instead.
// is_wps_style is the one place that interprets the stored style, so the painter and the preview
// cannot disagree about it.
constexpr float kLeftX = 18;

// The text wraps from the top of `rect` and its height is not reported back, so callers reserve a
// fixed height and place the next item below that.
void paragraph(Canvas& canvas, const SettingsState& state, std::string_view text, RectF rect) {
    canvas.draw_text(text, rect, {.size = 11, .align = TextAlign::Leading, .vcentre = false, .wrap = true},
                     settings_colors(state.palette).text_muted);
}

// Takes an accessor that returns a reference, because a pointer to member cannot name a bool
// nested inside quick_actions.
template <bool& (*Field)(config::AppConfig&)>
void flip(SettingsState& state) {
    bool& value = Field(state.config);
    value = !value;
}

bool& screen_off_on(config::AppConfig& c) {
    return c.quick_actions.screen_off_enabled;
}
bool& boss_on(config::AppConfig& c) {
    return c.quick_actions.boss_key_enabled;
}

// The two style boxes behave as a radio pair: each handler sets its own value instead of flipping
// one, so clicking the checked box changes nothing.
void style_office(SettingsState& state) {
    state.config.quick_actions.boss_style = "office";
}
void style_wps(SettingsState& state) {
    state.config.quick_actions.boss_style = "wps";
}

// The two previews act at once with the working copy (unsaved edits included).
void test_screen_off(SettingsState& state) {
    post_to_host(state, core::kMsgBlackoutPreview, 0);
}
void preview_boss(SettingsState& state) {
    // The style travels as a number: 1 for WPS, 0 for any other stored value.
    post_to_host(state, core::kMsgBossPreview, is_wps_style(state.config.quick_actions.boss_style) ? 1 : 0);
}

// These ids must match the ones page_quick_actions draws. The two hotkey boxes, whose ids begin
// with "hk_", have no entry here.
constexpr ExactCommand kQuickActionCommands[] = {
    {"qa_screen_off_en", flip<screen_off_on>}, {"qa_boss_en", flip<boss_on>},
    {"qa_boss_style_office", style_office},    {"qa_boss_style_wps", style_wps},
    {"qa_test_screen_off", test_screen_off},   {"qa_preview_boss", preview_boss},
};

}  // namespace

// Ignores ASCII case, so "WPS" counts too. Anything else, an empty or unknown value included, is
// treated as the Office style.
bool is_wps_style(std::string_view boss_style) {
    return core::iequals_ascii(boss_style, "wps");
}

void page_quick_actions(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    const config::QuickActionCfg& qa = state.config.quick_actions;
    float y = top_y;
    draw_section_heading(canvas, state, pick_text("一键熄屏", "One-Click Screen Off"), kLeftX, y, width);
    draw_checkbox_row(canvas, state, "qa_screen_off_en",
                      pick_text("启用快捷键一键熄屏 / 唤醒", "Enable Screen Off / Wake hotkey"), qa.screen_off_enabled,
                      kLeftX, y, width);
    draw_hotkey_box(canvas, state, "hk_qa_screen_off",
                    pick_text("熄屏 / 亮屏快捷键（默认 Ctrl+Alt+F12）", "Screen Off Hotkey (default Ctrl+Alt+F12)"),
                    kLeftX, y, width);
    // The hotkey box has already moved y past itself; from here on the left column is placed
    // relative to text_y.
    const float text_y = y + 4;
    paragraph(canvas, state,
              pick_text("按一次快捷键立即纯黑熄屏（移动鼠标不会亮屏，电脑后台继续运行），必须再次按同一快捷键才能恢复亮屏。",
                        "Press once to black out displays (moving the mouse will NOT wake it); press the same hotkey "
                        "again to restore."),
              {kLeftX, text_y, width, 40});
    // 48 is the paragraph's reserved 40 plus a gap of 8. Longer text needs both numbers raised
    // together.
    draw_settings_button(canvas, state, "qa_test_screen_off", pick_text("测试立即熄屏", "Test Screen Off Now"),
                         ButtonStyle::Secondary, {kLeftX, text_y + 48, 150, 28});

    // The right column starts again from top_y with its own y, so neither column's height shifts
    // the other.
    float ry = top_y;
    draw_section_heading(canvas, state, pick_text("老板键（伪装新建文档）", "Boss Key (Fake Document)"), right_x, ry,
                         width);
    draw_checkbox_row(canvas, state, "qa_boss_en", pick_text("启用老板键快捷切换", "Enable Boss Key toggle"),
                      qa.boss_key_enabled, right_x, ry, width);
    draw_hotkey_box(canvas, state, "hk_qa_boss",
                    pick_text("老板键快捷键（默认 Ctrl+Alt+F11）", "Boss Key Hotkey (default Ctrl+Alt+F11)"), right_x,
                    ry, width);
    const float label_y = ry + 4;
    canvas.draw_text(pick_text("选择伪装文档界面样式：", "Disguise Interface Style:"), {right_x, label_y, width, 20},
                     {.size = 11.5f, .weight = FontWeight::Semibold, .align = TextAlign::Leading, .vcentre = true},
                     settings_colors(state.palette).text);
    // The label's height of 20 plus a gap of 4.
    ry = label_y + 24;
    // One flag drives both boxes, so exactly one is checked even if the stored style is unknown.
    const bool wps = is_wps_style(qa.boss_style);
    draw_checkbox_row(canvas, state, "qa_boss_style_office",
                      pick_text("Microsoft Word (Office) 新建文档界面", "Microsoft Word (Office) New Document"), !wps,
                      right_x, ry, width);
    draw_checkbox_row(canvas, state, "qa_boss_style_wps",
                      pick_text("WPS Office 文字新建文档界面", "WPS Office Writer New Document"), wps, right_x, ry,
                      width);
    const float boss_text_y = ry + 4;
    paragraph(canvas, state,
              pick_text("按一次弹出仿真新建文档窗口并可直接打字输入；再次按老板键立即隐藏恢复原状。",
                        "Press once to show a realistic editable document window; press again to hide and restore."),
              {right_x, boss_text_y, width, 40});
    // Placed 48 below the paragraph's top, as in the left column, to clear its 40.
    draw_settings_button(canvas, state, "qa_preview_boss", pick_text("预览老板键界面", "Preview Boss Window"),
                         ButtonStyle::Primary, {right_x, boss_text_y + 48, 160, 28});
}

std::span<const ExactCommand> quick_actions_page_commands() {
    return kQuickActionCommands;
}

}  // namespace kx::ui::settings
