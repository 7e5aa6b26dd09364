// The Data & About page's painter.
#include "kx/ui/settings_window/page_data_about.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kx/core/app_info.h"
#include "kx/core/config/backups.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"
#include "kx/core/language.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

// Limits how many backups are drawn, not how many are kept. A full list takes 6 * 27 = 162 below
// its heading.
constexpr std::size_t kListedBackups = 6;
// Rows are 24 high, which leaves 3 between them.
constexpr float kBackupRowStep = 27;

// Single-line text, centred vertically and never wrapped; a caller names weight and alignment only
// where they differ from normal and leading.
TextStyle line_style(float size, FontWeight weight = FontWeight::Normal, TextAlign align = TextAlign::Leading) {
    return {.size = size, .weight = weight, .align = align, .vcentre = true, .wrap = false};
}

// The file the configuration was read from and is written to.
std::filesystem::path config_path(const config::AppConfig& config) {
    // A configuration without a path of its own falls back to the default file, so the path shown
    // and the snapshots counted belong to the same file.
    return config.save_path.empty() ? config::config_file_path() : config.save_path;
}

void configuration_block(Canvas& canvas, SettingsState& state, float t, float w) {
    const SettingsColors c = settings_colors(state.palette);
    // Only the heading uses `y`. Everything else sits at fixed offsets from `t`, down to the
    // buttons' lower edge at t + 132, and `backup_block` starts at t + 144. A line added here
    // means shifting that block too.
    float y = t;
    draw_section_heading(canvas, state, pick_text("配置文件与版本", "Configuration & Version"), 18, y, w);
    canvas.draw_text(core::fill_template("{}{} {} ({})", {pick_text("版本：", "Version: "), core::kAppName,
                                                          core::kAppVersion, core::kAppEdition}),
                     {18, t + 26, w, 22}, line_style(12, FontWeight::Semibold), c.text);
    const std::filesystem::path file = config_path(state.config);
    canvas.draw_text(std::string(pick_text("配置路径：", "Config Path: ")) + core::path_to_utf8(file),
                     {18, t + 50, w, 22}, line_style(11), c.text_muted);
    // The history is listed again on every paint, so the number is current after an undo or a save
    // without any cached state.
    const std::size_t copies = config::list_config_history(file).size();
    canvas.draw_text(std::string(pick_text("历史快照：", "Snapshots: ")) + std::to_string(copies), {18, t + 74, w, 22},
                     line_style(11), c.text_muted);
    const float by = t + 104;
    draw_settings_button(canvas, state, "d_open_dir", pick_text("打开配置文件夹", "Open Config Dir"),
                         ButtonStyle::Secondary, {18, by, 122, 28});
    draw_settings_button(canvas, state, "d_undo", pick_text("撤销上次修改", "Undo Last Edit"), ButtonStyle::Secondary,
                         {148, by, 108, 28});
    draw_settings_button(canvas, state, "d_reset", pick_text("重置布局", "Reset Layout"), ButtonStyle::Secondary,
                         {264, by, 92, 28});
}

void backup_block(Canvas& canvas, SettingsState& state, float t, float w) {
    const SettingsColors c = settings_colors(state.palette);
    const config::GeneralCfg& general = state.config.general;
    // Takes the same `t` as `configuration_block` and adds that block's height itself. Its own
    // buttons end at t + 252, just inside the 260 that `page_data_about` reserves for the left
    // column.
    float y = t + 144;
    draw_section_heading(canvas, state, pick_text("配置文件、便条与粘贴板备份", "Config, Notes & Clipboard Backup"), 18,
                         y, w);
    canvas.draw_text(pick_text("备份范围：网格布局（不含本机文件路径/内容）、设置、便条（含密钥）与粘贴板",
                               "Scope: box layout, settings, notes (with key), and clipboard"),
                     {18, t + 170, w, 20}, line_style(11), c.text_secondary);
    // A setting of only white space counts as not set, and the button back to the default folder
    // is then not drawn.
    const bool folder_set = !core::trim_white_space(general.backup_dir).empty();
    // Room kept free to the right of the path for one or two buttons. With both, the path ends at
    // right - 148 and the first button starts at right - 142; with one, the pair is right - 94 and
    // right - 88. Either way 6 remain between them.
    const float narrower = folder_set ? 148 : 94;
    canvas.draw_text(std::string(pick_text("备份目录：", "Backup Dir: ")) +
                         core::path_to_utf8(config::backup_root_dir(general.backup_dir)),
                     {18, t + 194, w - narrower, 22}, line_style(11), c.text_muted);
    const float right = 18 + w;
    const std::string_view choose = pick_text("指定目录…", "Choose…");
    if (folder_set) {
        draw_settings_button(canvas, state, "d_bk_dir", choose, ButtonStyle::Secondary, {right - 142, t + 192, 86, 24});
        draw_settings_button(canvas, state, "d_bk_dir_reset", pick_text("默认", "Default"), ButtonStyle::Secondary,
                             {right - 50, t + 192, 50, 24});
    } else {
        draw_settings_button(canvas, state, "d_bk_dir", choose, ButtonStyle::Secondary, {right - 88, t + 192, 86, 24});
    }
    const float by = t + 224;
    // Clamped for display only: a stored 0 shows as 1 and a stored 500 as 100, while the setting
    // itself is not changed.
    const std::int32_t keep = std::clamp(general.backup_keep_count, 1, 100);
    draw_settings_button(canvas, state, "d_bk_keep",
                         core::fill_template(pick_text("保留记录数：{} ▾", "Keep: {} ▾"), {std::to_string(keep)}),
                         ButtonStyle::Secondary, {18, by, 134, 28});
    draw_settings_button(canvas, state, "d_bk_now", pick_text("立即备份", "Backup Now"), ButtonStyle::Primary,
                         {158, by, 88, 28});
    draw_settings_button(canvas, state, "d_bk_restore", pick_text("还原备份…", "Restore…"), ButtonStyle::Secondary,
                         {252, by, 86, 28});
    draw_settings_button(canvas, state, "d_bk_open", pick_text("打开目录", "Open Dir"), ButtonStyle::Secondary,
                         {344, by, 78, 28});
}

// The newest backups; returns the list's bottom.
float backup_list(Canvas& canvas, SettingsState& state, float x, float t, float w) {
    const SettingsColors c = settings_colors(state.palette);
    float y = t;
    draw_section_heading(canvas, state, pick_text("最近备份记录", "Recent Backups"), x, y, w);
    // The backup folder is listed on each paint, so a new backup shows up at the next one. The
    // order is taken as `list_backups` returns it.
    const std::vector<config::BackupEntry> backups = config::list_backups(state.config.general.backup_dir);
    if (backups.empty()) {
        canvas.draw_text(pick_text("暂无备份记录，点击左侧「立即备份」即可生成完整备份。",
                                   "No backups yet. Click Backup Now on the left."),
                         {x, y, w, 22}, line_style(11), c.text_muted);
        // The hint takes the place of the rows, and the bottom returned still lets the card below
        // be placed under it.
        return y + 26;
    }
    const std::size_t shown = std::min(backups.size(), kListedBackups);
    for (std::size_t i = 0; i < shown; ++i) {
        const config::BackupEntry& entry = backups[i];
        canvas.fill_round_rect({x, y, w, 24}, 4, c.surface);
        // The name's width of w - 76 makes it end at x + w - 68, exactly where the file count
        // begins. The count is aligned to its trailing edge, 8 inside the row.
        canvas.draw_text(entry.name, {x + 8, y, w - 76, 24}, line_style(11), c.text);
        canvas.draw_text(core::fill_template("{} {}", {std::to_string(entry.file_count), pick_text("个文件", "files")}),
                         {x + w - 68, y, 60, 24}, line_style(10.5f, FontWeight::Semibold, TextAlign::Trailing),
                         c.accent_strong);
        y += kBackupRowStep;
    }
    return y;
}

// The project's card across both columns, from `top`.
void project_card(Canvas& canvas, SettingsState& state, float top, float right_x, float w) {
    const SettingsColors c = settings_colors(state.palette);
    // The card's width, not its right edge: it starts at 18 and ends at right_x + w, level with
    // the right column. Texts of width k - 28 starting at 32 leave 14 on both sides.
    const float k = right_x + w - 18;
    const RectF card{18, top, k, 110};
    canvas.fill_round_rect(card, 8, c.surface);
    canvas.stroke_round_rect(card, 8, c.border, 1, StrokeDash::Solid);
    canvas.draw_text(pick_text("Velloran · 桌面整理与效率工具箱", "Velloran · Desktop organizer and toolbox"),
                     {32, top + 10, k - 28, 22}, line_style(12, FontWeight::Bold), c.text);
    canvas.draw_text(pick_text("Velloran 项目组出品", "Made by the Velloran project"), {32, top + 32, 160, 20},
                     line_style(11.5f, FontWeight::Semibold), c.text_secondary);
    // Reaches to the same inner margin as the other lines, since 198 + k - 194 = k + 4, but stays
    // at least 200 wide on a narrow page.
    const float site_w = std::max(k - 194, 200.0f);
    canvas.draw_text(std::string(pick_text("官网：", "Website: ")) + std::string(project_website_url()),
                     {198, top + 32, site_w, 20}, line_style(11.5f, FontWeight::Semibold), c.accent);
    // The link is plain text, so its click zone is added by hand. It is limited to 260 wide, so
    // that the empty rest of a wide line does not react to clicks.
    state.zones.push_back({ButtonZone{"open_website"}, {194, top + 30, std::min(site_w, 260.0f), 24}});
    // Width set aside for the sentence in the current language. The badge starts right after it at
    // 32 + f, and the text behind the badge at 49 + f, so this one value moves both.
    const float f = language::EnglishUi.load() ? 156 : 188;
    canvas.draw_text(pick_text("问题反馈与功能建议，欢迎来信", "Feedback and ideas, write to"), {32, top + 54, f, 20},
                     line_style(11, FontWeight::Semibold), c.text_secondary);
    canvas.fill_round_rect({32 + f, top + 57, 14, 14}, 4, c.accent);
    canvas.draw_text("@", {32 + f, top + 56, 14, 15}, line_style(9.5f, FontWeight::Bold, TextAlign::Centre), kWhite);
    canvas.draw_text("feedback@velloran.app", {49 + f, top + 54, std::max(k - 34 - f, 160.0f), 20}, line_style(11),
                     c.text_secondary);
    canvas.draw_text(language::tr("本软件免费使用，所有数据只保存在本机。© 2026 Velloran 项目组，保留所有权利。"),
                     {32, top + 78, k - 28, 24}, line_style(11), c.text_muted);
}

}  // namespace

void page_data_about(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    configuration_block(canvas, state, top_y, width);
    backup_block(canvas, state, top_y, width);
    const float list_bottom = backup_list(canvas, state, right_x, top_y, width);
    // The card goes below the taller column. With `top_y` 60 and a list ending at 250, the left
    // column's 320 decides and the card starts at 334; a list ending at 340 would push it to 354.
    const float card_top = std::max(top_y + 260, list_bottom) + 14;
    project_card(canvas, state, card_top, right_x, width);
    // Card top plus its height of 110, with the scroll offset added back. The value is assigned,
    // not merged with an earlier minimum as on the Categories page.
    state.content_min = card_top + 110 + state.scroll;
}

}  // namespace kx::ui::settings
