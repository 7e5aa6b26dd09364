// The Date & Weather page's painter.
#include "kx/ui/settings_window/page_date_weather.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <string>

#include "kx/core/language.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

using language::tr;

constexpr Color kHighlightAlpha = 0x28000000;

std::string percent(double value) {
    return std::to_string(static_cast<long long>(std::llround(value))) + "%";
}

std::string mode_text(std::string_view mode) {
    if (mode == "month") {
        return tr("日期显示方式：月视图 ▾");
    }
    if (mode == "week") {
        return tr("日期显示方式：周视图 ▾");
    }
    return tr("日期显示方式：日视图 ▾");
}

void left_column(Canvas& canvas, SettingsState& state, float top, float w) {
    config::AppConfig& c = state.config;
    const float x = 18;
    float y = top;
    draw_section_heading(canvas, state, tr("日期与待办面板"), x, y, w);
    draw_checkbox_row(canvas, state, "dt_enabled", tr("显示日期面板"), c.datetime.enabled, x, y, w);
    draw_checkbox_row(canvas, state, "dt_todo_vis", tr("显示待办窗口"), c.todos.panel_visible, x, y, w);
    draw_checkbox_row(canvas, state, "dt_holiday", tr("法定休息日提示（2025-2027 国办表）"), c.datetime.show_holiday, x,
                      y, w);
    draw_settings_button(canvas, state, "dt_mode_cycle", mode_text(c.datetime.mode), ButtonStyle::Secondary,
                         {x, y, 200, 28});
    y += 36;
    const double scale = c.datetime.scale * 100;
    const double across = c.datetime.x_ratio * 100;
    const double down = c.datetime.y_ratio * 100;
    draw_slider_row(canvas, state, "dt_scale", tr("面板缩放"), scale, {80, 240}, percent(scale), x, y, w);
    draw_slider_row(canvas, state, "dt_x", tr("横向位置"), across, {0, 100}, percent(across), x, y, w);
    draw_slider_row(canvas, state, "dt_y", tr("纵向位置"), down, {0, 100}, percent(down), x, y, w);
}

void city_rows(Canvas& canvas, SettingsState& state, float x, float& y, float w) {
    const SettingsColors colors = settings_colors(state.palette);
    const std::string& current = state.config.weather.city_code;
    const std::size_t shown = std::min(state.city_results.size(), kShownCityRows);
    for (std::size_t n = 0; n < shown; ++n) {
        const weather::CityCandidate& city = state.city_results[n];
        const RectF row{x, y, w, 22};
        if (city.code == current) {
            canvas.fill_round_rect(row, 4, (colors.accent & 0x00FFFFFF) | kHighlightAlpha);
        }
        const std::string code =
            city.code.starts_with("geo:") ? std::string(pick_text("县区/全球", "County/Geo")) : city.code;
        canvas.draw_text(city.name + " · " + city.region + " (" + code + ")", {x + 8, y, w - 16, 22},
                         {.size = 11, .align = TextAlign::Leading, .vcentre = true, .wrap = false},
                         colors.text_secondary);
        state.zones.push_back({ButtonZone{"city_pick_" + std::to_string(n)}, row});
        y += 24;
    }
}

void right_column(Canvas& canvas, SettingsState& state, float x, float top, float w) {
    config::AppConfig& c = state.config;
    float y = top;
    draw_section_heading(canvas, state,
                         pick_text("天气与城市（支持地级市与全国县区）", "Weather & Location (Cities & Counties)"), x, y,
                         w);
    draw_checkbox_row(canvas, state, "w_wea_enabled", tr("启用天气数据"), c.weather.enabled, x, y, w);
    draw_checkbox_row(canvas, state, "dt_lunar", tr("显示农历与节气"), c.datetime.show_lunar, x, y, w);
    draw_checkbox_row(canvas, state, "dt_show_wea", tr("显示 7 天天气条"), c.datetime.show_weather, x, y, w);
    draw_settings_button(canvas, state, "w_city_search",
                         std::string(pick_text("当前地区：", "Location: ")) + c.weather.city + " — " +
                             std::string(pick_text("点击搜索市/县/区", "Search City/County")),
                         ButtonStyle::Secondary, {x, y, w, 28});
    y += 34;
    city_rows(canvas, state, x, y, w);
    y += 6;
    draw_settings_button(canvas, state, "w_refresh_cycle",
                         tr("天气预报更新间隔：") + whole_hours_text(c.weather.refresh_hours) + " " + tr("小时") + " ▾",
                         ButtonStyle::Secondary, {x, y, 220, 28});
}

}  // namespace

std::string whole_hours_text(double hours) {
    if (!std::isfinite(hours)) {
        return "0";
    }
    // Adding 0.0 turns the -0 of a small negative value into 0.
    const double whole = std::trunc(hours) + 0.0;
    char text[400];
    const std::to_chars_result end = std::to_chars(text, text + sizeof(text), whole, std::chars_format::fixed, 0);
    return std::string(text, end.ptr);
}

void page_date_weather(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    left_column(canvas, state, top_y, width);
    right_column(canvas, state, right_x, top_y, width);
}

}  // namespace kx::ui::settings
