// The Notes page's painter.
#include "kx/ui/settings_window/page_notes.h"

#include <cstddef>
#include <optional>
#include <string>

#include "kx/core/language.h"
#include "kx/core/note_store.h"
#include "kx/core/palette.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

using language::tr;

constexpr float kX = 18;
constexpr float kSwatchStep = 32;
constexpr float kSwatchSize = 24;

Color swatch_color(std::size_t index) {
    std::optional<Color> parsed = palette::parse_hex_color(kNoteColorPresets[index]);
    if (!parsed) {
        parsed = palette::parse_hex_color(kNoteColorPresets[0]);
    }
    return parsed.value_or(kWhite);
}

std::string store_state_text(notes::NoteStore& store) {
    if (!store.notes_encrypted()) {
        return tr("当前未加密（明文 notes.json）");
    }
    return store.notes_unlocked() ? tr("已加密（当前已解锁）") : tr("已加密（当前已锁定）");
}

void password_block(Canvas& canvas, SettingsState& state, float& y, float w) {
    const SettingsColors c = settings_colors(state.palette);
    draw_section_heading(canvas, state, tr("密码与指纹（AES-256-GCM）"), kX, y, w);
    notes::NoteStore& store = notes_page_store(state);
    canvas.draw_text(store_state_text(store), {kX, y, w, 22},
                     {.size = 11.5f, .weight = FontWeight::Semibold, .align = TextAlign::Leading, .vcentre = true},
                     c.text);
    y += 26;
    if (store.notes_encrypted()) {
        draw_settings_button(canvas, state, "n_chg_pwd", tr("修改密码…"), ButtonStyle::Secondary, {18, y, 92, 28});
        draw_settings_button(canvas, state, "n_rm_pwd", tr("移除密码…"), ButtonStyle::Secondary, {116, y, 92, 28});
        draw_settings_button(canvas, state, "n_lock_now", tr("立即锁定"), ButtonStyle::Primary, {214, y, 86, 28});
    } else {
        draw_settings_button(canvas, state, "n_set_pwd", tr("设置密码…"), ButtonStyle::Primary, {18, y, 110, 28});
    }
    y += 36;
    const config::NotesCfg& notes = state.config.notes;
    draw_checkbox_row(canvas, state, "n_hello", tr("允许用指纹 / Windows Hello 解锁"), notes.allow_hello, kX, y, w);
    const std::string auto_lock = core::fill_template(
        "{} {} {}", {tr("闲置自动锁定："), std::to_string(notes.auto_lock_minutes), tr("分钟（0=关）")});
    draw_settings_button(canvas, state, "n_autolock", auto_lock, ButtonStyle::Secondary, {kX, y, 230, 26});
    y += 34;
}

void swatch_row(Canvas& canvas, SettingsState& state, float& y) {
    const SettingsColors c = settings_colors(state.palette);
    const std::string& chosen = state.config.notes.default_color;
    for (std::size_t i = 0; i < kNoteColorPresets.size(); ++i) {
        const float x = kX + kSwatchStep * static_cast<float>(i);
        canvas.fill_round_rect({x, y, kSwatchSize, kSwatchSize}, 5, swatch_color(i));
        if (core::iequals_ascii(chosen, kNoteColorPresets[i])) {
            canvas.stroke_round_rect({x - 2, y - 2, 28, 28}, 6, c.accent, 2, StrokeDash::Solid);
        }
        state.zones.push_back({ButtonZone{"n_col_" + std::to_string(i)}, {x, y, kSwatchSize, kSwatchSize}});
    }
    y += 32;
}

void appearance_block(Canvas& canvas, SettingsState& state, float& y, float w) {
    draw_section_heading(canvas, state, tr("外观与数量"), kX, y, w);
    swatch_row(canvas, state, y);
    const config::NotesCfg& notes = state.config.notes;
    draw_checkbox_row(canvas, state, "n_visible", tr("在桌面上显示便条"), notes.visible, kX, y, w);
    draw_checkbox_row(canvas, state, "n_edit_on_create", tr("新建后立刻打开编辑窗口"), notes.edit_on_create, kX, y, w);
    const std::string count = core::fill_template("{} {}", {std::to_string(notes.max_count), pick_text("张", "notes")});
    draw_slider_row(canvas, state, "note_max", tr("桌面最多显示便条张数"), notes.max_count, {1, 10}, count, kX, y, w);
}

}  // namespace

void page_notes(Canvas& canvas, SettingsState& state, float, float top_y, float width) {
    float y = top_y;
    password_block(canvas, state, y, width);
    appearance_block(canvas, state, y, width);
}

}  // namespace kx::ui::settings
