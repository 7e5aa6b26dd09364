// The Wallpaper page's painter.
#include "kx/ui/settings_window/page_wallpaper.h"

#include <algorithm>
#include <string>

#include "kx/core/language.h"
#include "kx/core/paths.h"
#include "kx/services/wallpaper/wallpaper_sync.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

using language::tr;

// The left column's edge, also used by the day list, which runs under both columns.
constexpr float kLeftX = 18;

// Returns the left column's y after the cycle line (the line itself does not advance it).
float left_column(Canvas& canvas, SettingsState& state, float top, float w) {
    config::WallpaperCfg& wp = state.config.wallpaper;
    float y = top;
    draw_section_heading(canvas, state, tr("必应每日壁纸"), kLeftX, y, w);
    draw_checkbox_row(canvas, state, "w_enabled", tr("启用每日壁纸"), wp.enabled, kLeftX, y, w);
    draw_checkbox_row(canvas, state, "w_pinned", tr("固定当前这张（暂停自动切换）"), wp.pinned, kLeftX, y, w);
    // Buttons take a finished rectangle and cannot move y, unlike the rows above; the step after
    // this one is done by hand: 28 of height and a gap of 8.
    draw_settings_button(canvas, state, "w_res_cycle", tr("下载分辨率：") + wp.resolution + " ▾", ButtonStyle::Secondary,
                         {kLeftX, y, 190, 28});
    y += 36;
    draw_settings_button(canvas, state, "w_hist_cycle",
                         tr("后台补") + " " + std::to_string(wp.history_days) + " " + tr("天历史") + " ▾",
                         ButtonStyle::Secondary, {kLeftX, y, 180, 28});
    // Sits on the same line as the history button: 18 + 180 ends at 198, and 208 leaves a gap of
    // 10. Widening that button means moving this one.
    draw_settings_button(canvas, state, "w_keep_cycle",
                         tr("保留") + " " + std::to_string(wp.keep_months) + " " + tr("个月") + " ▾",
                         ButtonStyle::Secondary, {208, y, 140, 28});
    return y;
}

// Returns the right column's y after its buttons.
float right_column(Canvas& canvas, SettingsState& state, float x, float top, float w) {
    float y = top;
    draw_section_heading(canvas, state, tr("目录与操作"), x, y, w);
    // The real default path is passed as the placeholder because choosing the default stores an
    // empty folder setting (see default_folder).
    const std::string placeholder = tr("默认：") + core::path_to_utf8(wallpaper::default_wallpaper_dir());
    // The box gives up 68 of the column's width: 62 for the default button and 6 for the gap.
    draw_text_box(canvas, state, "w_browse_dir", tr("壁纸目录"), state.config.wallpaper.dir, placeholder, x, y, w - 68);
    // y has already moved past the text box, so the button goes back up by 34 to stand beside it.
    draw_settings_button(canvas, state, "w_default_dir", tr("默认"), ButtonStyle::Secondary, {x + w - 62, y - 34, 62, 28});
    draw_settings_button(canvas, state, "w_download", tr("立即下载"), ButtonStyle::Primary, {x, y, 92, 28});
    draw_settings_button(canvas, state, "w_apply_today", tr("换成今天"), ButtonStyle::Secondary, {x + 100, y, 92, 28});
    draw_settings_button(canvas, state, "w_open_dir", tr("打开目录"), ButtonStyle::Secondary, {x + 200, y, 92, 28});
    // 28 for the button row and 10 of space below it.
    return y + 38;
}

// The status line and the newest days across both columns; returns the bottom of the list.
float day_list(Canvas& canvas, const SettingsState& state, float y, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    const config::WallpaperCfg& wp = state.config.wallpaper;
    // The count covers the whole list, while the rows below stop at kListedWallpaperDays. The
    // width of 2 * w lets the line run across both columns.
    canvas.draw_text(tr("已下载") + " " + std::to_string(wp.days.size()) + " · " + tr("最近结果：") +
                         language::english_status_text(wp.last_result),
                     {kLeftX, y, 2 * w, 22},
                     {.size = 11.5f, .weight = FontWeight::Semibold, .align = TextAlign::Leading, .vcentre = true},
                     colors.text_muted);
    y += 26;
    // A shorter list shows all its days, and an empty one leaves only the status line.
    const std::size_t shown = std::min(wp.days.size(), kListedWallpaperDays);
    for (std::size_t i = 0; i < shown; ++i) {
        const config::WallpaperDay& day = wp.days[i];
        canvas.draw_text(day.date + " · " + std::to_string(day.w) + "×" + std::to_string(day.h) + " · " + day.title,
                         {kLeftX, y, 2 * w, 20}, {.size = 11, .align = TextAlign::Leading, .vcentre = true},
                         colors.text_secondary);
        y += 22;
    }
    return y;
}

}  // namespace

// Draws the columns first, because the day list must start below the longer one.
void page_wallpaper(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    const float left_y = left_column(canvas, state, top_y, width);
    const float right_y = right_column(canvas, state, right_x, top_y, width);
    // left_y is still the top of the cycle line, so 42 adds the 28 of its buttons and a gap of 14;
    // right_y already includes its own gap.
    const float bottom = day_list(canvas, state, std::max(left_y + 42, right_y), width);
    // The listed days have no zones; the window still fits them.
    state.content_min = std::max(state.content_min, bottom + state.scroll + 12);
}

}  // namespace kx::ui::settings
