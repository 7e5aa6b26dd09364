// The Translate page's painter and commands.
#include "kx/ui/settings_window/page_translate.h"

#include <string>

#include "kx/core/host_messages.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

// Left edge of the left column, in canvas units; the right column's edge comes from the caller as
// right_x.
constexpr float kLeftX = 18;

// Draws wrapped text from the top of rect and reports no height back, so a caller must reserve the
// room itself and place whatever follows by hand.
void paragraph(Canvas& canvas, const SettingsState& state, std::string_view text, RectF rect) {
    canvas.draw_text(text, rect, {.size = 11, .align = TextAlign::Leading, .vcentre = false, .wrap = true},
                     settings_colors(state.palette).text_muted);
}

std::string_view screenshot_help() {
    return pick_text("1. 按区域截图快捷键框选屏幕上的外文或中文段落；\n"
                     "2. 点击截图工具栏的「🌐 翻译」按钮（或按 Ctrl+T）；\n"
                     "3. 程序将自动调用本地离线 OCR 识别图片中的文字，并立即弹出翻译窗口展示译文（按上述语言模式自动互译）。",
                     "1. Press the region screenshot hotkey and drag over any text on screen;\n"
                     "2. Click \"🌐 Trans\" on the toolbar (or press Ctrl+T);\n"
                     "3. Offline Windows OCR extracts the text and opens the translation popup automatically.");
}

// Changes the working copy only; nothing reaches the saved settings before save_settings runs.
void flip_enabled(SettingsState& state) {
    state.config.translate.enabled = !state.config.translate.enabled;
}

// The three mode commands store the texts that translate_direction tells apart. "auto" is not
// tested there by name: it falls through to 0.
void mode_auto(SettingsState& state) {
    state.config.translate.mode = "auto";
}
void mode_zh2en(SettingsState& state) {
    state.config.translate.mode = "zh2en";
}
void mode_en2zh(SettingsState& state) {
    state.config.translate.mode = "en2zh";
}

// Acts at once with the working copy's direction (unsaved edits included).
void open_translate_now(SettingsState& state) {
    // The direction travels as the message's wparam, for example 2 for "en2zh". With no host hook,
    // post_to_host puts the not-available text in the status line.
    post_to_host(state, core::kMsgTranslatePreview, translate_direction(state.config.translate.mode));
}

// The ids must equal those drawn in page_translate. settings_on_command looks here only after its
// own tests, so an id of four characters or fewer, or one starting with "tab_", "rec_" or "hunt_",
// would not be found.
constexpr ExactCommand kTranslateCommands[] = {
    {"tr_enabled", flip_enabled},  {"tr_mode_auto", mode_auto},          {"tr_mode_zh2en", mode_zh2en},
    {"tr_mode_en2zh", mode_en2zh}, {"tr_open_now", open_translate_now},
};

}  // namespace

// Maps the mode text to a number: 1 for "zh2en", 2 for "en2zh", and 0 for everything else, an
// empty or unknown text included.
std::uint64_t translate_direction(std::string_view mode) {
    if (mode == "zh2en") {
        return 1;
    }
    if (mode == "en2zh") {
        return 2;
    }
    return 0;
}

// Both columns start at top_y and keep their own running y, which the heading and row helpers move
// down as they draw.
void page_translate(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    const config::TranslateCfg& tr = state.config.translate;
    float y = top_y;
    draw_section_heading(canvas, state, pick_text("免费快捷翻译", "Free Quick Translate"), kLeftX, y, width);
    draw_checkbox_row(canvas, state, "tr_enabled",
                      pick_text("启用免费快捷翻译（支持全局热键与截图翻译）",
                                "Enable Free Translate (Hotkey & Screenshot Translate)"),
                      tr.enabled, kLeftX, y, width);
    draw_hotkey_box(canvas, state, "hk_translate",
                    pick_text("打开翻译窗口快捷键（默认 Alt+T）", "Open Translate Window Hotkey (default Alt+T)"),
                    kLeftX, y, width);
    // The paragraph is 48 high and the button starts 56 below text_y, which leaves a gap of 8. A
    // taller paragraph needs both numbers changed.
    const float text_y = y + 6;
    paragraph(canvas, state,
              pick_text("完全免费、无需申请 API Key。采用 Google 免费翻译与 MyMemory 双通道自动兜底，支持中英文长文本自动分段翻译。",
                        "100% free with no API key required. Uses Google free translate with automatic MyMemory "
                        "fallback for reliable connectivity."),
              {kLeftX, text_y, width, 48});
    draw_settings_button(canvas, state, "tr_open_now", pick_text("立即打开翻译窗口", "Open Translate Window"),
                         ButtonStyle::Primary, {kLeftX, text_y + 56, 168, 30});

    // The boxes compare the number, not the text, so exactly one of the three is checked even for
    // an unknown mode, which shows as automatic.
    const std::uint64_t direction = translate_direction(tr.mode);
    float ry = top_y;
    draw_section_heading(canvas, state, pick_text("语言互译模式", "Translation Direction"), right_x, ry, width);
    draw_checkbox_row(canvas, state, "tr_mode_auto",
                      pick_text("智能识别（自动判断中文 ↔ 英文，推荐）", "Smart Auto (Detect ZH ↔ EN automatically)"),
                      direction == 0, right_x, ry, width);
    draw_checkbox_row(canvas, state, "tr_mode_zh2en", pick_text("固定：中文 → 英文", "Fixed: Chinese → English"),
                      direction == 1, right_x, ry, width);
    draw_checkbox_row(canvas, state, "tr_mode_en2zh", pick_text("固定：英文 → 中文", "Fixed: English → Chinese"),
                      direction == 2, right_x, ry, width);
    ry += 10;
    draw_section_heading(canvas, state, pick_text("截图翻译说明", "Screenshot Translate"), right_x, ry, width);
    paragraph(canvas, state, screenshot_help(), {right_x, ry, width, 92});
}

// The span refers to a constant array with static storage, so the command tables may keep it for
// the whole run.
std::span<const ExactCommand> translate_page_commands() {
    return kTranslateCommands;
}

}  // namespace kx::ui::settings
