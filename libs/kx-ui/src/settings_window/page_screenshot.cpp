// The Screenshot page's painter and commands.
#include "kx/ui/settings_window/page_screenshot.h"

#include <string>

#include "kx/core/language.h"
#include "kx/core/palette.h"
#include "kx/core/paths.h"
#include "kx/core/screenshot/files.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_hotkeys.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

using language::tr;
namespace shots = core::screenshot;

// Paints capture, path and format settings on the left and annotation settings on the right, and
// supplies the page's click handlers. The painter only reads the config and registers zones;
// handlers write the config, and the next paint shows the result. A pen colour is identified by
// its position in this array: swatches puts the index into a zone id, pen_count gives the limit
// and pick_pen turns the index back into the text, so all three depend on the same order.
constexpr std::string_view kPenColors[] = {"#E53935", "#FB8C00", "#FDD835", "#43A047",
                                           "#1E88E5", "#8E24AA", "#FFFFFF", "#212121"};
// The bytes run alpha, blue, green, red, so the text form's red E5 ends up last.
constexpr Color kFallbackPen = 0xFF3539E5;  // #E53935
constexpr std::string_view kTemplatePlaceholder = "Screenshot_{yyyy}{MM}{dd}_{HH}{mm}{ss}";

TextStyle line_style(float size) {
    return {.size = size, .weight = FontWeight::Normal, .align = TextAlign::Leading, .vcentre = true, .wrap = false};
}

std::string pixels(std::int32_t value) {
    return std::to_string(value) + " px";
}

void left_column(Canvas& canvas, SettingsState& state, float top_y, float w) {
    const config::ScreenshotCfg& shot = state.config.screenshot;
    float y = top_y;
    draw_section_heading(canvas, state, tr("截图开关与快捷键"), 18, y, w);
    draw_checkbox_row(canvas, state, "s_enabled", tr("启用截图（关掉后热键、托盘入口都不出现）"), shot.enabled, 18, y,
                      w);
    draw_hotkey_box(canvas, state, "hk_shot", tr("区域截图热键"), 18, y, w);
    draw_hotkey_box(canvas, state, "hk_shot_full", tr("全屏截图热键"), 18, y, w);
    draw_hotkey_box(canvas, state, "hk_shot_win", tr("窗口截图热键（智能识别）"), 18, y, w);
    draw_section_heading(canvas, state, tr("保存路径与格式"), 18, y, w);
    draw_text_box(canvas, state, "s_browse_dir", tr("保存目录（点击选择）"), shot.save_dir,
                  tr("默认：") + core::path_to_utf8(shots::default_screenshot_dir()), 18, y, w - 68);
    // draw_text_box has already moved y below its row, so y - 34 lifts the button back beside the
    // box. With w = 300 the box is given 18 to 250 and the button takes 256 to 318, flush with the
    // column's right edge.
    draw_settings_button(canvas, state, "s_default_dir", tr("默认"), ButtonStyle::Secondary,
                         {18 + w - 62, y - 34, 62, 28});
    draw_text_box(canvas, state, "s_edit_tpl", tr("文件名模板（不含扩展名）"), shot.file_name, kTemplatePlaceholder, 18,
                  y, w);
    // Built from the current settings at every paint, so an edited template shows its effect
    // straight away. The line starts 4 higher than y to sit closer to its box.
    canvas.draw_text(tr("预览：") + shots::screenshot_file_name(shot), {18, y - 4, w, 18}, line_style(10.5f),
                     settings_colors(state.palette).text_muted);
    y += 22;
    draw_settings_button(
        canvas, state, "s_fmt_toggle",
        shots::is_jpeg_format(shot.format) ? tr("图片格式：JPG（体积小） ▾") : tr("图片格式：PNG（无损，推荐） ▾"),
        ButtonStyle::Secondary, {18, y, 230, 28});
    y += 36;
    // The slider's bounds are 30 to 100. Slider ids have no entry in kCommands, and the same goes
    // for the two sliders on the right.
    draw_slider_row(canvas, state, "jpg_q", tr("JPG 质量"), shot.jpg_quality, {30, 100},
                    std::to_string(shot.jpg_quality), 18, y, w);
}

void swatches(Canvas& canvas, SettingsState& state, float x, float& y) {
    const SettingsColors c = settings_colors(state.palette);
    const std::string& chosen = state.config.screenshot.annot_color;
    for (std::size_t i = 0; i < std::size(kPenColors); ++i) {
        // A square of 24 plus a gap of 8 gives the step of 32, so the third swatch starts at x +
        // 64 and all eight take 248.
        const float cx = x + 32 * static_cast<float>(i);
        const RectF square{cx, y, 24, 24};
        canvas.fill_round_rect(square, 5, palette::parse_hex_color(kPenColors[i]).value_or(kFallbackPen));
        // Case is ignored, so a stored "#e53935" still gets its ring. A colour outside the array
        // leaves every swatch without one. The ring lies 2 outside the square on each side, hence
        // 28, and is not part of the clickable zone.
        if (core::iequals_ascii(chosen, kPenColors[i])) {
            canvas.stroke_round_rect({cx - 2, y - 2, 28, 28}, 6, c.accent, 2, StrokeDash::Solid);
        }
        state.zones.push_back({ButtonZone{"s_col_" + std::to_string(i)}, square});
    }
    y += 36;
}

void right_column(Canvas& canvas, SettingsState& state, float x, float top_y, float w) {
    const config::ScreenshotCfg& shot = state.config.screenshot;
    float y = top_y;
    draw_section_heading(canvas, state, tr("标注与行为"), x, y, w);
    draw_checkbox_row(canvas, state, "s_autosave", tr("自动存盘（按左侧目录与文件名）"), shot.auto_save, x, y, w);
    draw_checkbox_row(canvas, state, "s_copy", tr("同时放进剪贴板（可直接 Ctrl+V）"), shot.copy_to_clipboard, x, y, w);
    draw_checkbox_row(canvas, state, "s_cursor", tr("把鼠标指针也画进图里"), shot.include_cursor, x, y, w);
    canvas.draw_text(tr("画笔颜色"), {x, y, w, 20}, line_style(11.5f), settings_colors(state.palette).text_secondary);
    y += 24;
    // swatches moves y past its row, so the sliders can follow directly.
    swatches(canvas, state, x, y);
    draw_slider_row(canvas, state, "annot_w", tr("线条粗细"), shot.annot_width, {1, 12}, pixels(shot.annot_width), x, y,
                    w);
    draw_slider_row(canvas, state, "mosaic_b", tr("马赛克块大小"), shot.mosaic_block, {4, 40},
                    pixels(shot.mosaic_block), x, y, w);
}

void choose_folder(SettingsState& state) {
    // A cancelled dialog returns no value and keeps the old folder.
    if (const std::optional<std::string> folder = ask_folder(state, tr("选择截图保存目录"))) {
        state.config.screenshot.save_dir = *folder;
    }
}

void edit_template(SettingsState& state) {
    // A reference into the config: it supplies the dialog's starting text and then receives the
    // answer. Cancelling keeps the old template, whereas an empty answer is stored as empty.
    std::string& name = state.config.screenshot.file_name;
    // Stored as typed: the expansion replaces what a file name cannot hold.
    if (const std::optional<std::string> typed =
            ask_text(state, tr("文件名模板"), tr("支持 {yyyy}{MM}{dd}{HH}{mm}{ss}{fff}/{date}/{time}："), name)) {
        name = *typed;
    }
}

void flip_format(SettingsState& state) {
    std::string& format = state.config.screenshot.format;
    // Whatever is_jpeg_format accepts becomes "png" and whatever it rejects becomes "jpg", so the
    // stored value is one of these two after the first click.
    format = shots::is_jpeg_format(format) ? "png" : "jpg";
}

// The state is unused because the array is fixed; the parameter is there to fit the family table.
std::uint64_t pen_count(const SettingsState&) {
    return std::size(kPenColors);
}

void pick_pen(SettingsState& state, std::uint64_t index) {
    // The index must be below pen_count, as it is not checked here. The array's own spelling is
    // stored.
    state.config.screenshot.annot_color = std::string(kPenColors[index]);
}

// The lambdas capture nothing, so they convert to the plain function pointers this constant table
// holds. Restoring the default folder means clearing save_dir, not writing the default path into
// the config.
constexpr ExactCommand kCommands[] = {
    {"s_enabled", [](SettingsState& s) { s.config.screenshot.enabled = !s.config.screenshot.enabled; }},
    {"s_autosave", [](SettingsState& s) { s.config.screenshot.auto_save = !s.config.screenshot.auto_save; }},
    {"s_copy",
     [](SettingsState& s) { s.config.screenshot.copy_to_clipboard = !s.config.screenshot.copy_to_clipboard; }},
    {"s_cursor", [](SettingsState& s) { s.config.screenshot.include_cursor = !s.config.screenshot.include_cursor; }},
    {"s_browse_dir", choose_folder},
    {"s_default_dir", [](SettingsState& s) { s.config.screenshot.save_dir.clear(); }},
    {"s_edit_tpl", edit_template},
    {"s_fmt_toggle", flip_format},
};

// The number after the prefix is the array index: "s_col_3" picks "#43A047".
constexpr FamilyCommand kFamilies[] = {
    {"s_col_", pen_count, pick_pen},
};

}  // namespace

void page_screenshot(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    left_column(canvas, state, top_y, width);
    right_column(canvas, state, right_x, top_y, width);
}

std::span<const ExactCommand> screenshot_page_commands() {
    return kCommands;
}

std::span<const FamilyCommand> screenshot_page_families() {
    return kFamilies;
}

// Returned in index order, so a position in this span is also the number in an "s_col_" id.
std::span<const std::string_view> pen_colors() {
    return kPenColors;
}

}  // namespace kx::ui::settings
