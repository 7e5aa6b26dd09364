// The Date & Weather page's commands: the switches, the calendar view and refresh cycles, the city
// search and the pick of a candidate.
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "kx/core/language.h"
#include "kx/ui/settings_window/page_date_weather.h"
#include "kx/ui/settings_window/settings_flows.h"

namespace kx::ui::settings {

namespace {

using config::AppConfig;

constexpr std::array<double, 6> kRefreshHours = {1, 2, 3, 6, 12, 24};

template <bool& (*Field)(AppConfig&)>
void flip(SettingsState& state) {
    bool& value = Field(state.config);
    value = !value;
}

bool& date_panel(AppConfig& c) {
    return c.datetime.enabled;
}
bool& todo_panel(AppConfig& c) {
    return c.todos.panel_visible;
}
bool& holidays(AppConfig& c) {
    return c.datetime.show_holiday;
}
bool& weather_on(AppConfig& c) {
    return c.weather.enabled;
}
bool& lunar(AppConfig& c) {
    return c.datetime.show_lunar;
}
bool& weather_strip(AppConfig& c) {
    return c.datetime.show_weather;
}

void cycle_mode(SettingsState& state) {
    state.config.datetime.mode = std::string(next_calendar_mode(state.config.datetime.mode));
}

void cycle_refresh(SettingsState& state) {
    double& hours = state.config.weather.refresh_hours;
    hours = next_refresh_hours(hours);
}

void search_city(SettingsState& state) {
    // Without the weather subsystem the prompt is not offered.
    if (!hook_present(state, state.services.geocode_city)) {
        return;
    }
    const std::optional<std::string> entry =
        ask_text(state, pick_text("搜索城市 / 县区", "Search City / County / District"),
                 pick_text("输入地级市、县、区或镇名称（如：海淀、阳朔、昆山、深圳）：", "Enter city, county, or district name:"),
                 state.city_query);
    if (!entry) {
        return;
    }
    state.city_query = *entry;
    state.city_results = state.services.geocode_city(*entry);
    if (state.city_results.empty()) {
        set_status(state, "未找到匹配地区，请尝试简化名称或检查网络。", "No matching location found.");
        return;
    }
    state.status = std::string(pick_text("已找到地区数：", "Locations found:")) + " " +
                   std::to_string(state.city_results.size());
}

std::uint64_t city_count(const SettingsState& state) {
    return state.city_results.size();
}

void pick_city(SettingsState& state, std::uint64_t index) {
    const weather::CityCandidate city = state.city_results[static_cast<std::size_t>(index)];
    state.config.weather.city_code = city.code;
    state.config.weather.city = city.name;
    state.status = language::tr("已选择城市：") + city.name + " (" + city.code + ")";
}

constexpr ExactCommand kCommands[] = {
    {"dt_enabled", flip<date_panel>},   {"dt_todo_vis", flip<todo_panel>},     {"dt_holiday", flip<holidays>},
    {"w_wea_enabled", flip<weather_on>}, {"dt_lunar", flip<lunar>},             {"dt_show_wea", flip<weather_strip>},
    {"dt_mode_cycle", cycle_mode},       {"w_refresh_cycle", cycle_refresh},    {"w_city_search", search_city},
};

constexpr FamilyCommand kFamilies[] = {
    {"city_pick_", city_count, pick_city},
};

}  // namespace

std::string_view next_calendar_mode(std::string_view mode) {
    if (mode == "day") {
        return "week";
    }
    if (mode == "week") {
        return "month";
    }
    return "day";
}

double next_refresh_hours(double hours) {
    for (std::size_t i = 0; i < kRefreshHours.size(); ++i) {
        if (std::fabs(hours - kRefreshHours[i]) <= 0.1) {
            return kRefreshHours[(i + 1) % kRefreshHours.size()];
        }
    }
    return 6;
}

std::span<const ExactCommand> date_weather_page_commands() {
    return kCommands;
}

std::span<const FamilyCommand> date_weather_page_families() {
    return kFamilies;
}

}  // namespace kx::ui::settings
