// The General page's commands: toggles, the choice menus, the proxy prompt and test, the power
// action's arming and the theme pick.
#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <string>
#include <vector>

#include "kx/core/config/normalize.h"
#include "kx/core/config/quick_actions.h"
#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/services/power_action/power_action.h"
#include "kx/ui/settings_window/page_general.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_utilities.h"
#include "page_general_internal.h"

namespace kx::ui::settings {

namespace general {

namespace {

using config::AppConfig;

// clang-format off
constexpr Toggle kToggles[] = {
    {"g_autostart", "开机自动启动", "Start automatically with Windows",
     [](AppConfig& c) -> bool& { return c.general.auto_start; }},
    {"g_autoorg", "启动时自动整理一次", "Auto-organize once on startup",
     [](AppConfig& c) -> bool& { return c.general.auto_organize_on_start; }},
    {"g_collect", "自动收纳新增文件（桌面变化时立即刷新）", "Auto-collect new desktop files",
     [](AppConfig& c) -> bool& { return c.general.auto_collect_new; }},
    {"g_tray", "显示托盘图标", "Show system tray icon", [](AppConfig& c) -> bool& { return c.general.show_tray_icon; }},
    {"g_paused", "暂停整理（临时冻结，格子保留现状）", "Pause organizing (freeze layout)",
     [](AppConfig& c) -> bool& { return c.general.paused; }},
    {"g_hidenative", "隐藏原生桌面图标（退出时自动恢复）", "Hide native desktop icons (restore on exit)",
     [](AppConfig& c) -> bool& { return c.general.hide_native_icons; }},
    {"g_takeover_rc", "接管桌面空白处右键菜单", "Take over empty desktop right-click menu",
     [](AppConfig& c) -> bool& { return c.general.takeover_desktop_right_click; }},
    {"g_single_click", "单击直接打开桌面格子里的文件/文件夹（默认双击）", "Single-click to open items in boxes",
     [](AppConfig& c) -> bool& { return c.general.single_click_open; }},
    {"g_public", "同时显示「公共桌面」里的条目", "Include Public Desktop items",
     [](AppConfig& c) -> bool& { return c.rules.include_public_desktop; }},
    {"g_hidden", "显示隐藏文件和系统文件", "Show hidden and system files",
     [](AppConfig& c) -> bool& { return c.rules.show_hidden; }},
    {"g_check_update", "定期自动检查更新（可选择暂不更新）", "Check for updates automatically",
     [](AppConfig& c) -> bool& { return c.general.check_update; }},
    {"g_sd_repeat", "每天在此时间重复提醒执行", "Repeat daily at this time",
     [](AppConfig& c) -> bool& { return c.shutdown.repeat_daily; }},
    {"g_sd_warn", "执行前 60 秒弹窗提醒（可取消或延后 15 分钟）", "Show 60s warning before executing (Cancel / Snooze 15m)",
     [](AppConfig& c) -> bool& { return c.shutdown.warn_before; }},
    {"g_snap", "拖动时靠近屏幕边缘自动吸附", "Snap to screen edges when dragging",
     [](AppConfig& c) -> bool& { return c.appearance.snap_to_edge; }},
};
// clang-format on

template <std::size_t I>
void flip(SettingsState& state) {
    bool& value = kToggles[I].field(state.config);
    value = !value;
}

// The power action's target follows a changed mode, countdown or time while it is armed.
void rearm(SettingsState& state) {
    config::ShutdownCfg& sd = state.config.shutdown;
    if (sd.enabled) {
        sd.target_unix_ts = config::next_shutdown_target(sd, settings_now(state));
    }
}

void pick_language(SettingsState& state) {
    std::string& language = state.config.general.language;
    const bool follow = follows_system(language);
    const bool chinese = !follow && !language::is_english_ui(language, ui_language(state));
    const bool english = core::iequals_ascii(language, "en") || core::iequals_ascii(language, "en-US");
    const std::optional<std::uint32_t> chosen = choose_from_menu(
        state, {MenuItem::new_check(1, pick_text("跟随系统（未匹配默认英文）", "Follow System (English fallback)"), follow),
                MenuItem::new_check(2, "简体中文 (zh-CN)", chinese), MenuItem::new_check(3, "English (en-US)", english)});
    if (!chosen || *chosen < 1 || *chosen > 3) {
        return;
    }
    language = *chosen == 2 ? "zh-CN" : *chosen == 3 ? "en-US" : "auto";
    // The window repaints in the chosen language at once.
    language::EnglishUi.store(language::is_english_ui(language, ui_language(state)));
}

// A menu of fixed texts: the chosen row's key goes into `field`.
void pick_keyed(SettingsState& state, std::span<const KeyedChoice> rows, std::string& field) {
    const std::optional<std::uint32_t> chosen = choose_from_menu(state, keyed_choice_items(rows, field));
    for (const KeyedChoice& row : rows) {
        if (chosen == row.id) {
            field = std::string(row.key);
        }
    }
}

void pick_proxy_mode(SettingsState& state) {
    const KeyedChoice rows[] = {
        {"system", 1, pick_text("跟随 Windows 系统代理（默认）", "Use Windows System Proxy (Default)")},
        {"custom", 2, pick_text("自定义代理（HTTP / HTTPS / SOCKS5）", "Custom Proxy (HTTP / HTTPS / SOCKS5)")},
        {"off", 3, pick_text("关闭代理（直接连接）", "Off (Direct Connection)")},
    };
    pick_keyed(state, rows, state.config.proxy.mode);
}

void edit_proxy_url(SettingsState& state) {
    config::ProxyCfg& proxy = state.config.proxy;
    // The prompt shows the URL with its password hidden.
    const std::string shown = config::redact_proxy_url(proxy.url);
    const std::optional<std::string> answer = ask_text(
        state, pick_text("自定义代理地址", "Custom Proxy URL"),
        pick_text("请输入代理地址（支持 http://、https://、socks5://，例如 http://127.0.0.1:7890 或 "
                  "socks5://127.0.0.1:10808）：",
                  "Enter proxy URL (supports http://, https://, socks5://, e.g. http://127.0.0.1:7890 or "
                  "socks5://127.0.0.1:10808):"),
        shown);
    if (!answer) {
        return;
    }
    // A password still "***" is the stored one, also when the host or port was edited.
    const std::string url = config::restore_redacted_password(core::trim_white_space(*answer), proxy.url);
    if (url == proxy.url && !url.empty()) {
        return;
    }
    proxy.url = url;
    if (!url.empty()) {
        proxy.mode = "custom";
    }
}

void show_proxy_test_result(SettingsState& state, const ProxyTestResult& result) {
    state.proxy_test_running = false;
    if (result) {
        state.status = *result;
        info_box(state, pick_text("代理连通性测试", "Proxy Connection Test"), *result);
        return;
    }
    state.status = result.error();
    warning_box(state, pick_text("代理连通性测试失败", "Proxy Test Failed"), result.error());
}

// The request runs on another thread; its result comes back through the mailbox.
void test_proxy(SettingsState& state) {
    if (!hook_present(state, state.services.test_proxy_connection)) {
        return;
    }
    if (state.proxy_test_running) {
        set_status(state, "代理测试进行中，请稍候…", "A proxy test is running, please wait…");
        return;
    }
    const std::shared_ptr<SettingsMailbox> mailbox = state.mailbox;
    state.proxy_test_running = true;
    set_status(state, "正在测试代理连接…", "Testing the proxy connection…");
    const bool started = state.services.test_proxy_connection(state.config.proxy, [mailbox](ProxyTestResult result) {
        mailbox->deliver([result = std::move(result)](SettingsState& s) { show_proxy_test_result(s, result); });
    });
    if (!started) {
        state.proxy_test_running = false;
        set_status(state, "代理测试未能启动", "The proxy test could not be started");
    }
}

void pick_update_days(SettingsState& state) {
    std::int32_t& days = state.config.general.update_interval_days;
    const std::optional<std::uint32_t> chosen =
        choose_from_menu(state, days_choice_items(kUpdateDays, 0, std::max(days, 1)));
    if (const std::optional<std::size_t> at = chosen ? choice_position(*chosen, 0, std::size(kUpdateDays))
                                                     : std::nullopt) {
        days = kUpdateDays[*at];
    }
}

void switch_power_action(SettingsState& state) {
    config::ShutdownCfg& sd = state.config.shutdown;
    const std::int64_t now = settings_now(state);
    config::set_shutdown_armed(sd, !sd.enabled, now);
    if (!sd.enabled) {
        set_status(state, "已关闭定时关机（点击「保存」生效）", "Scheduled shutdown disabled (click Save)");
        return;
    }
    if (sd.target_unix_ts == 0) {
        return;  // no fire time (an at-time mode without a valid time)
    }
    state.status = core::fill_template("{} {}（{}）", {pick_text("已设定定时任务：", "Scheduled for:"),
                                                     power_action::format_power_action_time(sd.target_unix_ts, now),
                                                     pick_text("点击「保存」生效", "click Save to activate")});
}

void pick_power_action(SettingsState& state) {
    const KeyedChoice rows[] = {
        {"shutdown", 1, pick_text("关机", "Shut Down")},
        {"restart", 2, pick_text("重启电脑", "Restart PC")},
        {"sleep", 3, pick_text("睡眠", "Sleep")},
        {"hibernate", 4, pick_text("休眠", "Hibernate")},
    };
    pick_keyed(state, rows, state.config.shutdown.action);
}

void pick_power_mode(SettingsState& state) {
    std::string& mode = state.config.shutdown.mode;
    const bool at_time = mode == "at_time";
    const std::optional<std::uint32_t> chosen = choose_from_menu(
        state, {MenuItem::new_check(1, pick_text("倒计时（N 分钟后）", "Countdown (after N minutes)"), !at_time),
                MenuItem::new_check(2, pick_text("指定时刻（HH:MM）", "At Specific Time (HH:MM)"), at_time)});
    if (chosen != 1u && chosen != 2u) {
        return;
    }
    mode = chosen == 2u ? "at_time" : "countdown";
    rearm(state);
}

std::vector<MenuItem> with_custom_item(std::vector<MenuItem> items, std::string_view zh, std::string_view en) {
    items.push_back(MenuItem{.kind = MenuItemKind::Separator});
    items.push_back(MenuItem::new_item(kCustomItemId, pick_text(zh, en)));
    return items;
}

void pick_power_minutes(SettingsState& state) {
    std::int32_t& minutes = state.config.shutdown.minutes;
    const std::optional<std::uint32_t> chosen = choose_from_menu(
        state, with_custom_item(minutes_choice_items(kPowerMinutes, 0, minutes), "自定义分钟数…", "Custom minutes…"));
    if (chosen == kCustomItemId) {
        if (ask_whole_number(state, pick_text("自定义倒计时分钟", "Custom Countdown Minutes"),
                             pick_text("请输入分钟数（1 ~ 1440）：", "Enter minutes (1 ~ 1440):"), minutes, 1, 1440)) {
            rearm(state);
        }
        return;
    }
    if (const std::optional<std::size_t> at = chosen ? choice_position(*chosen, 0, std::size(kPowerMinutes))
                                                     : std::nullopt) {
        minutes = kPowerMinutes[*at];
        rearm(state);
    }
}

void pick_power_time(SettingsState& state) {
    std::string& time_hm = state.config.shutdown.time_hm;
    const std::optional<std::uint32_t> chosen = choose_from_menu(
        state,
        with_custom_item(text_choice_items(kPowerTimes, 0, time_hm), "自定义时间 (HH:MM)…", "Custom Time (HH:MM)…"));
    if (chosen == kCustomItemId) {
        const std::optional<std::string> answer =
            ask_text(state, pick_text("指定关机时刻", "Scheduled Time"),
                     pick_text("请输入 24 小时制时间（例如 23:30 或 00:45）：", "Enter 24-hour time (e.g. 23:30 or 00:45):"),
                     time_hm);
        if (!answer) {
            return;
        }
        const std::optional<config::HourMinute> time = config::parse_hhmm(*answer);
        if (!time) {
            warning_box(state, pick_text("时间格式错误", "Invalid Time Format"),
                        pick_text("请输入有效的 24 小时制时间，例如 23:30。", "Please enter a valid 24-hour time such as 23:30."));
            return;
        }
        time_hm = power_action::format_hhmm(time->hour, time->minute);
        rearm(state);
        return;
    }
    if (const std::optional<std::size_t> at = chosen ? choice_position(*chosen, 0, std::size(kPowerTimes))
                                                     : std::nullopt) {
        time_hm = std::string(kPowerTimes[*at]);
        rearm(state);
    }
}

void cancel_power_action(SettingsState& state) {
    state.config.shutdown.enabled = false;
    state.config.shutdown.target_unix_ts = 0;
    set_status(state, "已取消定时关机（点击「保存」生效）", "Scheduled shutdown canceled (click Save)");
}

void pick_theme(SettingsState& state) {
    config::AppConfig& c = state.config;
    const std::span<const config::ThemePreset> presets = config::theme_presets();
    const std::optional<std::uint32_t> chosen = choose_from_menu(state, theme_choice_items(presets, 0, c.appearance.theme));
    const std::optional<std::size_t> at = chosen ? choice_position(*chosen, 0, presets.size()) : std::nullopt;
    if (!at) {
        return;
    }
    const config::ThemePreset& preset = presets[*at];
    c.appearance.theme = std::string(preset.id);
    c.appearance.opacity = preset.box_opacity;
    c.todos.opacity = preset.todo_opacity;
    c.notes.opacity = preset.note_opacity;
    c.appearance.corner_radius = preset.corner_radius;
    // Only this window changes colour before Save.
    state.palette = palette::resolve_theme_palette(preset.id);
}

void pick_icon_size(SettingsState& state) {
    std::int32_t& size = state.config.appearance.icon_size;
    std::vector<MenuItem> items;
    for (const IconSize& row : kIconSizes) {
        items.push_back(MenuItem::new_check(static_cast<std::uint32_t>(row.size), language::tr(row.label), row.size == size));
    }
    const std::optional<std::uint32_t> chosen = choose_from_menu(state, items);
    for (const IconSize& row : kIconSizes) {
        if (chosen == static_cast<std::uint32_t>(row.size)) {
            size = row.size;
        }
    }
}

// clang-format off
constexpr ExactCommand kCommands[] = {
    {"g_autostart", flip<0>}, {"g_autoorg", flip<1>}, {"g_collect", flip<2>}, {"g_tray", flip<3>},
    {"g_paused", flip<4>}, {"g_hidenative", flip<5>}, {"g_takeover_rc", flip<6>}, {"g_single_click", flip<7>},
    {"g_public", flip<8>}, {"g_hidden", flip<9>}, {"g_check_update", flip<10>}, {"g_sd_repeat", flip<11>},
    {"g_sd_warn", flip<12>}, {"g_snap", flip<13>},
    {"g_lang_pick", pick_language}, {"g_proxy_mode", pick_proxy_mode}, {"g_proxy_url", edit_proxy_url},
    {"g_proxy_test", test_proxy}, {"g_update_days", pick_update_days}, {"g_sd_en", switch_power_action},
    {"g_sd_action", pick_power_action}, {"g_sd_mode", pick_power_mode}, {"g_sd_mins", pick_power_minutes},
    {"g_sd_time", pick_power_time}, {"g_sd_cancel", cancel_power_action}, {"g_theme_pick", pick_theme},
    {"g_iconsz_pick", pick_icon_size},
};
// clang-format on

}  // namespace

std::span<const Toggle> toggles() {
    return kToggles;
}

const Toggle& toggle(std::string_view id) {
    for (const Toggle& row : kToggles) {
        if (row.id == id) {
            return row;
        }
    }
    assert(false && "not a checkbox of the General page");
    return kToggles[0];
}

std::uint16_t ui_language(const SettingsState& state) {
    return state.services.system_ui_language ? state.services.system_ui_language() : language::system_ui_language();
}

bool follows_system(std::string_view language) {
    return language.empty() || core::iequals_ascii(language, "auto");
}

std::string_view proxy_mode_text(std::string_view mode) {
    if (mode == "off") {
        return pick_text("模式：关闭代理（直连）  ▾", "Mode: Off (Direct)  ▾");
    }
    if (mode == "custom") {
        return pick_text("模式：自定义代理 (HTTP / SOCKS5)  ▾", "Mode: Custom Proxy (HTTP / SOCKS5)  ▾");
    }
    return pick_text("模式：跟随 Windows 系统代理（默认）  ▾", "Mode: Windows System Proxy (Default)  ▾");
}

}  // namespace general

std::span<const ExactCommand> general_page_commands() {
    return general::kCommands;
}

}  // namespace kx::ui::settings
