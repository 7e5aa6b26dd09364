#include "controller/controller.h"

#include <chrono>
#include <string>

#include "controller/apply_config.h"
#include "controller/hooks.h"
#include "controller/host_dispatch.h"
#include "controller/screenshot_commands.h"
#include "controller/settings_opener.h"
#include "controller/shutdown.h"
#include "controller/tray_menu.h"
#include "kx/core/app_info.h"
#include "kx/core/config/store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"

namespace kx::app {

namespace detail {

void log_missing(std::string_view hook) {
    core::diag_log_once(core::fill_template("controller: {} not available", {hook}));
}

void save_quietly(const config::AppConfig& config) {
    (void)save_config_logging_failure(config);
}

}  // namespace detail

std::expected<void, std::string> save_config_logging_failure(const config::AppConfig& config) {
    std::expected<void, std::string> saved = config::save_config(config, config::HistoryCopy::Skip);
    // A refusal to replace an unread file is logged once by the store itself.
    if (!saved && !config::is_refused_save(saved.error())) {
        core::diag_log_warn(core::fill_template("controller: 保存配置失败: {}", {saved.error()}));
    }
    return saved;
}

using detail::ask;
using detail::call;
using detail::pick;
using detail::toggle_search_when_enabled;
using detail::with_config;

namespace {

ForegroundState foreground_state(Controller& c) {
    return c.platform->foreground_is_fullscreen() ? ForegroundState::OtherFullscreen : ForegroundState::Ordinary;
}

// The boss window, created on first use; none when it cannot be made (the next request tries again).
std::optional<WindowHandle> ensure_boss_window(Controller& c, const std::string& style) {
    if (!c.boss_window) {
        c.boss_window = c.ports.quick_actions->create_boss_window(style);
    }
    return c.boss_window;
}

std::optional<WindowHandle> ensure_blackout_window(Controller& c) {
    if (!c.blackout_window) {
        c.blackout_window = c.ports.quick_actions->create_blackout_window();
    }
    return c.blackout_window;
}

void toggle_boss(Controller& c, const std::string& style) {
    if (std::optional<WindowHandle> window = ensure_boss_window(c, style)) {
        c.ports.quick_actions->toggle_boss_window(*window, style);
    }
}

void toast(Controller& c, std::string_view title, std::string text, std::uint32_t duration_ms, bool alert) {
    call(c.services.show_toast, std::string(title), std::move(text), duration_ms, alert);
}

void auto_clicker_toggle(Controller& c) {
    const config::AutoClickerCfg section =
        with_config(c, [](const config::AppConfig& cfg) { return cfg.auto_clicker; });
    if (!section.enabled) {
        return;
    }
    std::optional<std::expected<bool, std::string>> toggled = c.ports.quick_actions->toggle_auto_clicker(section);
    if (!toggled) {
        return;
    }
    if (!*toggled) {
        toast(c, pick("无法开始连点", "Cannot Start Auto Clicker"), toggled->error(), 4000, true);
        return;
    }
    const bool running = **toggled;
    std::string status = c.ports.quick_actions->auto_clicker_status_text();
    const std::string_view title =
        running ? pick("✓ 开始连点", "✓ Auto Clicker Started") : pick("已停止连点", "Auto Clicker Stopped");
    toast(c, title, std::move(status), 3500, !running);
}

void auto_clicker_lock(Controller& c) {
    if (!with_config(c, [](const config::AppConfig& cfg) { return cfg.auto_clicker.enabled; })) {
        return;
    }
    std::optional<std::expected<LockedTarget, std::string>> locked = c.ports.quick_actions->lock_target_window();
    if (!locked) {
        return;
    }
    if (!*locked) {
        toast(c, pick("锁定窗口失败", "Lock Failed"), locked->error(), 4000, true);
        return;
    }
    const LockedTarget& target = **locked;
    toast(c, pick("✓ 已锁定目标窗口", "✓ Target Window Locked"),
          target_lock_text(target.title, target.window, target.x, target.y), 3800, false);
}

void reorganize(Controller& c) {
    detail::hide_native_icons_when_set(c);
    call(c.services.organize_overlay);
}

void blackout_toggle(Controller& c) {
    c.platform->kill_timer(kTimerBlackoutHide);
    if (std::optional<WindowHandle> window = ensure_blackout_window(c)) {
        c.ports.quick_actions->toggle_blackout(*window);
    }
}

void boss_key(Controller& c) {
    const std::string style = with_config(c, [](const config::AppConfig& cfg) { return cfg.quick_actions.boss_style; });
    toggle_boss(c, style);
}

// Timers skip the work of a subsystem that is not there; the start-up log names its hooks and ports.
void monitor_tick(Controller& c) {
    if (c.monitor && c.services.set_monitor_snapshot) {
        c.services.set_monitor_snapshot(*c.monitor);
    }
    if (!provides(c.ports.quick_actions, "take_auto_clicker_notice")) {
        return;
    }
    const std::optional<std::string> notice = c.ports.quick_actions->take_auto_clicker_notice();
    if (!notice) {
        return;
    }
    const std::string text = *notice;
    toast(c, pick("连点已自动停止", "Auto Clicker Stopped"), text, 4000, true);
    if (with_config(c, [](const config::AppConfig& cfg) { return cfg.general.show_tray_icon; })) {
        call(c.services.show_tray_balloon, std::string(pick("鼠标连点", "Auto Clicker")), text);
    }
}

void icon_hide_tick(Controller& c) {
    if (!with_config(c, [](const config::AppConfig& cfg) { return cfg.general.hide_native_icons; })) {
        return;
    }
    if (!ask(c.services.overlay_shown).value_or(false)) {
        return;
    }
    const bool hidden = c.platform->hide_desktop_icons();
    if (record_icon_hide_result(c.icon_hide_failures, hidden)) {
        c.platform->clear_desktop_window_cache();
    }
}

void wallpaper_tick(Controller& c) {
    if (is_not_built(c.ports.online)) {
        return;
    }
    const std::string today = core::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d");
    const bool due = with_config(
        c, [&today](const config::AppConfig& cfg) { return config::wallpaper_switch_due(cfg.wallpaper, today); });
    if (due) {
        c.ports.online->start_daily_wallpaper();
    }
}

void blackout_hide(Controller& c) {
    c.platform->kill_timer(kTimerBlackoutHide);
    if (c.blackout_window) {
        c.platform->hide_window(*c.blackout_window);
    }
}

void confirm_update(Controller& c, const UpdateInfo& info) {
    std::optional<UpdatePrompt> prompt = c.ports.online->update_prompt_text(info);
    if (!prompt) {
        return;
    }
    if (!ask(c.services.show_confirm_box, prompt->title, prompt->text).value_or(false)) {
        return;
    }
    std::optional<std::string> installer = c.ports.online->update_installer_url(info);
    if (!installer) {
        call(c.services.shell_open, info.url, std::string("open"));
        return;
    }
    c.ports.online->spawn_update_download(*installer, info.url, info.sha256);
}

}  // namespace

std::unique_ptr<Controller> make_controller(std::unique_ptr<HostPlatform> platform,
                                            std::shared_ptr<SharedConfig> config,
                                            std::shared_ptr<CommandQueue> commands,
                                            ControllerPorts ports) {
    auto c = std::make_unique<Controller>();
    c->ports = with_not_built_ports(std::move(ports));
    c->platform = std::move(platform);
    c->config = config ? std::move(config) : std::make_shared<SharedConfig>();
    c->commands = commands ? std::move(commands) : std::make_shared<CommandQueue>();
    c->weather_slot = std::make_shared<WeatherSlot>();
    c->power_warning_open = std::make_shared<std::atomic<bool>>(false);
    return c;
}

void on_end_session(Controller& c, std::uint64_t wparam) {
    // wParam 0: the log-off or shutdown was cancelled.
    if (wparam != 0) {
        controller_shutdown(c, c.shutdown);
    }
}

void on_timer(Controller& c, std::uint64_t id) {
    switch (decide_timer(id)) {
        case HostTimerAction::BlackoutHide:
            blackout_hide(c);
            return;
        case HostTimerAction::MonitorTick:
            monitor_tick(c);
            return;
        case HostTimerAction::IconHide:
            icon_hide_tick(c);
            return;
        case HostTimerAction::Wallpaper:
            wallpaper_tick(c);
            return;
        case HostTimerAction::Weather:
            if (provides(c.ports.online, "refresh_weather")) {
                c.ports.online->refresh_weather(false);
            }
            return;
        case HostTimerAction::PowerAction:
            if (provides(c.ports.tasks, "check_power_action")) {
                c.ports.tasks->check_power_action();
            }
            return;
        case HostTimerAction::HeldConfig:
            if (adopt_held_config(c) || !config::config_file_held()) {
                c.platform->kill_timer(kTimerHeldConfig);
            }
            return;
        case HostTimerAction::Ignore:
            return;
    }
}

void on_hotkey(Controller& c, std::int64_t id) {
    // Id 7 acts under any foreground: no need to ask.
    const ForegroundState foreground = id == 7 ? ForegroundState::Ordinary : foreground_state(c);
    const HotkeyDecision decision = decide_hotkey(id, foreground);
    switch (decision.action) {
        case HotkeyAction::Ignore:
            return;
        case HotkeyAction::ToggleBoxes:
            toggle_boxes(c);
            return;
        case HotkeyAction::Organize:
            reorganize(c);
            return;
        case HotkeyAction::NewNote:
            call(c.services.new_note);
            return;
        case HotkeyAction::ToggleSearch:
            toggle_search_when_enabled(c);
            return;
        case HotkeyAction::NewBox:
            new_box(c);
            return;
        case HotkeyAction::RegionShot:
            region_screenshot(c);
            return;
        case HotkeyAction::FullscreenShot:
            fullscreen_screenshot(c);
            return;
        case HotkeyAction::WindowShot:
            window_screenshot(c);
            return;
        case HotkeyAction::AutoClickerToggle:
            auto_clicker_toggle(c);
            return;
        case HotkeyAction::AutoClickerLock:
            auto_clicker_lock(c);
            return;
        case HotkeyAction::BlackoutToggle:
            blackout_toggle(c);
            return;
        case HotkeyAction::BossKey:
            boss_key(c);
            return;
        case HotkeyAction::QuickTranslate:
            if (with_config(c, [](const config::AppConfig& cfg) { return cfg.translate.enabled; })) {
                call(c.services.open_quick_translate, std::string(), std::optional<std::string>());
            }
            return;
        case HotkeyAction::PasteSlot:
            call(c.services.paste_clipboard_slot, std::uint64_t{decision.slot});
            return;
    }
}

void on_clipboard_update(Controller& c) {
    const bool enabled = with_config(c, [](const config::AppConfig& cfg) { return cfg.clipboard.enabled; });
    if (c.clipboard_listener.present) {
        call(c.services.read_clipboard_update, enabled);
    }
}

void on_tray_callback(Controller& c, std::uint64_t lparam) {
    switch (decide_tray_callback(lparam)) {
        case TrayAction::ToggleBoxes:
            toggle_boxes(c);
            return;
        case TrayAction::ShowMenu:
            show_tray_menu(c);
            return;
        case TrayAction::Ignore:
            return;
    }
}

void on_weather_ready(Controller& c) {
    if (!c.weather_slot) {
        return;
    }
    if (std::optional<WeatherSnapshotPtr> snapshot = c.weather_slot->take()) {
        call(c.services.set_weather_snapshot, std::move(*snapshot));
    }
}

void on_desktop_changed(Controller& c) {
    const bool collect = with_config(
        c, [](const config::AppConfig& cfg) { return cfg.general.auto_collect_new && !cfg.general.paused; });
    if (collect) {
        call(c.services.organize_overlay);
    }
}

void on_show_search(Controller& c) {
    if (!show_search_request_acts(foreground_state(c))) {
        return;
    }
    toggle_search_when_enabled(c);
}

void on_update_check_result(Controller& c, std::unique_ptr<UpdateCheckResult> result) {
    if (!result) {
        return;
    }
    const std::string title(pick("检查更新", "Check for Updates"));
    if (std::holds_alternative<UpdateCheckResult::UpToDate>(result->outcome)) {
        if (result->manual) {
            const std::string text = core::fill_template(
                pick("当前已是最新版本（v{}）。", "You are already on the latest version (v{})."), {core::kAppVersion});
            call(c.services.show_info_box, title, text);
        }
        return;
    }
    if (const auto* failed = std::get_if<UpdateCheckResult::Failed>(&result->outcome)) {
        if (result->manual) {
            const std::string text = std::string(pick("检查更新失败：", "Update check failed: ")) + failed->text;
            call(c.services.show_warning_box, title, text);
        }
        return;
    }
    confirm_update(c, std::get<UpdateInfo>(result->outcome));
}

void on_update_download_result(Controller& c, std::unique_ptr<UpdateDownloadResult> result) {
    if (!result) {
        return;
    }
    if (result->ok) {
        // The program ends so that the replacer can put the new executable in place.
        c.platform->post_quit();
        return;
    }
    const std::string text = std::string(pick("自动下载更新失败：", "Auto-update download failed: ")) + result->error +
                             "\n\n" + std::string(pick("是否打开官网手动下载？", "Open website to download manually?"));
    if (ask(c.services.show_confirm_box, std::string(pick("自动更新", "Auto Update")), text).value_or(false)) {
        call(c.services.shell_open, result->page_url, std::string("open"));
    }
}

void on_boss_preview(Controller& c, std::uint64_t wparam) {
    toggle_boss(c, boss_style_for_preview(wparam));
}

void on_blackout_preview(Controller& c) {
    std::optional<WindowHandle> window = ensure_blackout_window(c);
    if (!window) {
        return;
    }
    c.ports.quick_actions->show_blackout(*window);
    c.platform->set_timer(kTimerBlackoutHide, kBlackoutHideDelayMs);
}

void on_fullscreen_shot_key(Controller& c) {
    fullscreen_screenshot(c);
}

void on_translate_preview(Controller& c, std::uint64_t wparam) {
    call(c.services.open_quick_translate, std::string(), translate_mode_for_preview(wparam));
}

void on_taskbar_created(Controller& c) {
    c.tray.added = false;
    const bool wanted = with_config(c, [](const config::AppConfig& cfg) { return cfg.general.show_tray_icon; });
    call(c.services.shell.sync_tray_icon, wanted, tray_tip_text());
}

void set_search_result_limit(SharedConfig& shared, std::int32_t limit) {
    std::lock_guard lock(shared.mutex);
    shared.config.search.result_limit = limit;
    detail::save_quietly(shared.config);
}

void release_controller(std::unique_ptr<Controller> c) {
    if (!c) {
        return;
    }
    // Load bearing: the order in which the owners let go.
    c->config.reset();
    if (c->clipboard_listener.present) {
        call(c->services.remove_clipboard_listener);
        c->clipboard_listener.present = false;
    }
    call(c->services.remove_tray_icon);
    call(c->services.destroy_overlay_window);
    call(c->services.destroy_search_window);
    if (c->monitor) {
        c->monitor->stop();
        c->monitor.reset();
    }
    c->desktop_watcher.reset();
    c->commands.reset();
    c->weather_slot.reset();
    if (c->boss_window) {
        c->ports.quick_actions->destroy_boss_window(*c->boss_window);
    }
    if (c->blackout_window) {
        c->platform->destroy_window(*c->blackout_window);
    }
    c->power_warning_open.reset();
}

}  // namespace kx::app
