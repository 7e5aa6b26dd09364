#pragma once

// Recording fakes of the controller's ports: each call adds one line to the test's log (the
// plain reads add none) and answers what its fields say.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/ports/ports.h"
#include "kx/core/paths.h"

namespace kx::app {

using PortLog = std::vector<std::string>;

class FakeQuickActions : public QuickActions {
public:
    explicit FakeQuickActions(PortLog& log) : log_(log) {}
    std::optional<WindowHandle> boss;
    std::optional<WindowHandle> blackout;
    std::expected<bool, std::string> toggled = true;
    std::string status;
    std::expected<LockedTarget, std::string> locked = LockedTarget{"Notepad", 0x1A2B, 10, -4};
    std::optional<std::string> notice;

    std::optional<WindowHandle> create_boss_window(std::string style) override {
        log_.push_back("create_boss " + style);
        return boss;
    }
    void toggle_boss_window(WindowHandle, std::string style) override { log_.push_back("toggle_boss " + style); }
    void destroy_boss_window(WindowHandle) override { log_.push_back("destroy_boss"); }
    std::optional<WindowHandle> create_blackout_window() override {
        log_.push_back("create_blackout");
        return blackout;
    }
    void show_blackout(WindowHandle) override { log_.push_back("show_blackout"); }
    void toggle_blackout(WindowHandle) override { log_.push_back("toggle_blackout"); }
    std::optional<std::expected<bool, std::string>> toggle_auto_clicker(const config::AutoClickerCfg&) override {
        log_.push_back("toggle_auto_clicker");
        return toggled;
    }
    std::string auto_clicker_status_text() override { return status; }
    std::optional<std::expected<LockedTarget, std::string>> lock_target_window() override {
        log_.push_back("lock_target");
        return locked;
    }
    std::optional<std::string> take_auto_clicker_notice() override { return std::exchange(notice, std::nullopt); }
    void stop_auto_clicker() override { log_.push_back("stop_auto_clicker"); }

private:
    PortLog& log_;
};

class FakeOnlineServices : public OnlineServices {
public:
    explicit FakeOnlineServices(PortLog& log) : log_(log) {}
    std::optional<std::size_t> random_day;
    std::optional<std::filesystem::path> dir;
    bool prompts = true;  // the prompt's text is the version
    std::optional<std::string> installer;

    void refresh_weather(bool force) override { log_.push_back(force ? "weather force" : "weather"); }
    void set_weather_cache_ttl(double seconds) override {
        log_.push_back("weather ttl " + std::to_string(static_cast<int>(seconds)));
    }
    void start_daily_wallpaper() override { log_.push_back("daily_wallpaper"); }
    void start_wallpaper_change(std::filesystem::path file, std::string date) override {
        log_.push_back("wallpaper_change " + core::path_to_utf8(file.filename()) + " " + date);
    }
    std::optional<std::size_t> pick_random_wallpaper(const config::WallpaperCfg&) override {
        log_.push_back("random_wallpaper");
        return random_day;
    }
    std::optional<std::filesystem::path> wallpaper_dir(const std::string&) override { return dir; }
    double wallpaper_brightness(double, double, double, double) override { return 0.5; }
    void spawn_update_download(std::string installer_url, std::string page_url, std::string sha256) override {
        log_.push_back("download " + installer_url + " " + page_url + " " + sha256);
    }
    std::optional<UpdatePrompt> update_prompt_text(const UpdateInfo& info) override {
        if (!prompts) {
            return std::nullopt;
        }
        return UpdatePrompt{"t", info.version};
    }
    std::optional<std::string> update_installer_url(const UpdateInfo&) override { return installer; }
    void check_for_updates_manual() override { log_.push_back("check_updates"); }

private:
    PortLog& log_;
};

class FakeSensorHost : public SensorHost {
public:
    explicit FakeSensorHost(PortLog& log) : log_(log) {}
    std::string text;
    std::optional<std::expected<std::filesystem::path, std::string>> exported;
    std::optional<config::MonitorCfg> metrics_choice;

    void start_sensor_host_elevated() override { log_.push_back("sensor elevated"); }
    void start_sensor_host_autostart() override { log_.push_back("sensor autostart"); }
    std::string sensor_diagnostics_text() override { return text; }
    void write_sensor_diagnostics(const std::filesystem::path&) override { log_.push_back("write diagnostics"); }
    std::optional<std::expected<std::filesystem::path, std::string>> export_diagnostics(
        std::string sensor_report) override {
        log_.push_back("export " + sensor_report);
        return exported;
    }
    std::optional<config::MonitorCfg> show_metrics_window(const config::MonitorCfg&,
                                                          const palette::ThemePalette&) override {
        log_.push_back("metrics window");
        return metrics_choice;
    }

private:
    PortLog& log_;
};

class FakeScheduledTasks : public ScheduledTasks {
public:
    explicit FakeScheduledTasks(PortLog& log) : log_(log) {}
    std::map<std::string, ScheduledTaskInfo, std::less<>> tasks;

    std::optional<ScheduledTaskInfo> read_task_definition(std::string_view name) override {
        log_.push_back("read task " + std::string(name));
        const auto it = tasks.find(name);
        if (it == tasks.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    std::expected<void, std::string> delete_scheduled_task(std::string_view name) override {
        log_.push_back("delete task " + std::string(name));
        return {};
    }
    void check_power_action() override { log_.push_back("power check"); }

private:
    PortLog& log_;
};

class FakeWatchdogs : public Watchdogs {
public:
    explicit FakeWatchdogs(PortLog& log) : log_(log) {}
    void stop_watchdog_threads() override { log_.push_back("stop_watchdog_threads"); }

private:
    PortLog& log_;
};

}  // namespace kx::app
