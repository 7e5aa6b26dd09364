#pragma once

// The typed seams of the subsystems the controller reaches that are not built yet, one object
// per subsystem. The start-up road passes them to `make_controller`; a subsystem that lands
// replaces its `NotBuilt` object with its own implementation.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controller/ports/online_services.h"
#include "controller/ports/quick_actions.h"
#include "controller/ports/scheduled_tasks.h"
#include "controller/ports/sensor_host.h"
#include "controller/ports/watchdogs.h"

namespace kx::app {

struct ControllerPorts {
    std::shared_ptr<QuickActions> quick_actions;
    std::shared_ptr<OnlineServices> online;
    std::shared_ptr<SensorHost> sensors;
    std::shared_ptr<ScheduledTasks> tasks;
    std::shared_ptr<Watchdogs> watchdogs;  // stopped by the shutdown steps
};

// What a port that is not built yet says about itself.
class NotBuiltPort {
public:
    virtual ~NotBuiltPort() = default;
    [[nodiscard]] virtual std::string_view port_name() const = 0;
    // The operations still missing, in declaration order.
    [[nodiscard]] virtual std::span<const std::string_view> operations() const = 0;
    // A port built in part answers true for the operations it does provide.
    [[nodiscard]] virtual bool provides(std::string_view /*operation*/) const { return false; }
};

// Each operation does what an absent subsystem does: it logs "controller: <operation> not
// available" once per process, does nothing and answers none. Timers do not call a port that is
// not built (`is_not_built`), so they write no line.
[[nodiscard]] std::shared_ptr<QuickActions> make_not_built_quick_actions();
[[nodiscard]] std::shared_ptr<OnlineServices> make_not_built_online_services();
[[nodiscard]] std::shared_ptr<SensorHost> make_not_built_sensor_host();
[[nodiscard]] std::shared_ptr<ScheduledTasks> make_not_built_scheduled_tasks();
[[nodiscard]] std::shared_ptr<Watchdogs> make_not_built_watchdogs();

// What a port built in part says: the operations its part carries out (`own`) and what the rest
// (another part, or the port not built) still misses.
class PortPart : public NotBuiltPort {
public:
    [[nodiscard]] std::string_view port_name() const override { return name_; }
    [[nodiscard]] std::span<const std::string_view> operations() const override { return missing_; }
    [[nodiscard]] bool provides(std::string_view operation) const override;

protected:
    PortPart(std::string_view name, const NotBuiltPort* rest, std::vector<std::string_view> own);

private:
    std::string_view name_;
    const NotBuiltPort* rest_;
    std::vector<std::string_view> own_;
    std::vector<std::string_view> missing_;
};

// An OnlineServices built in part: a subclass overrides the operations it carries out and names
// them in `own`; every other operation goes on to `rest` (another part, or the port not built),
// which also says what is still missing.
class OnlineServicesPart : public OnlineServices, public PortPart {
public:
    OnlineServicesPart(std::shared_ptr<OnlineServices> rest, std::vector<std::string_view> own);

    void refresh_weather(bool force) override { rest_->refresh_weather(force); }
    void set_weather_cache_ttl(double seconds) override { rest_->set_weather_cache_ttl(seconds); }
    void start_daily_wallpaper() override { rest_->start_daily_wallpaper(); }
    void start_wallpaper_change(std::filesystem::path file, std::string date) override {
        rest_->start_wallpaper_change(std::move(file), std::move(date));
    }
    std::optional<std::size_t> pick_random_wallpaper(const config::WallpaperCfg& section) override {
        return rest_->pick_random_wallpaper(section);
    }
    std::optional<std::filesystem::path> wallpaper_dir(const std::string& dir) override {
        return rest_->wallpaper_dir(dir);
    }
    double wallpaper_brightness(double x, double y, double w, double h) override {
        return rest_->wallpaper_brightness(x, y, w, h);
    }
    void spawn_update_download(std::string installer_url, std::string page_url, std::string sha256) override {
        rest_->spawn_update_download(std::move(installer_url), std::move(page_url), std::move(sha256));
    }
    std::optional<UpdatePrompt> update_prompt_text(const UpdateInfo& info) override {
        return rest_->update_prompt_text(info);
    }
    std::optional<std::string> update_installer_url(const UpdateInfo& info) override {
        return rest_->update_installer_url(info);
    }
    void check_for_updates_manual() override { rest_->check_for_updates_manual(); }

private:
    OnlineServicesPart(std::shared_ptr<OnlineServices> rest, std::vector<std::string_view> own, int);
    std::shared_ptr<OnlineServices> rest_;
};

// QuickActions built in part, as OnlineServicesPart.
class QuickActionsPart : public QuickActions, public PortPart {
public:
    QuickActionsPart(std::shared_ptr<QuickActions> rest, std::vector<std::string_view> own);

    std::optional<WindowHandle> create_boss_window(std::string style) override {
        return rest_->create_boss_window(std::move(style));
    }
    void toggle_boss_window(WindowHandle window, std::string style) override {
        rest_->toggle_boss_window(window, std::move(style));
    }
    void destroy_boss_window(WindowHandle window) override { rest_->destroy_boss_window(window); }
    std::optional<WindowHandle> create_blackout_window() override { return rest_->create_blackout_window(); }
    void show_blackout(WindowHandle window) override { rest_->show_blackout(window); }
    void toggle_blackout(WindowHandle window) override { rest_->toggle_blackout(window); }
    std::optional<std::expected<bool, std::string>> toggle_auto_clicker(
        const config::AutoClickerCfg& section) override {
        return rest_->toggle_auto_clicker(section);
    }
    std::string auto_clicker_status_text() override { return rest_->auto_clicker_status_text(); }
    std::optional<std::expected<LockedTarget, std::string>> lock_target_window() override {
        return rest_->lock_target_window();
    }
    std::optional<std::string> take_auto_clicker_notice() override { return rest_->take_auto_clicker_notice(); }
    void stop_auto_clicker() override { rest_->stop_auto_clicker(); }

private:
    QuickActionsPart(std::shared_ptr<QuickActions> rest, std::vector<std::string_view> own, int);
    std::shared_ptr<QuickActions> rest_;
};

// SensorHost built in part, as OnlineServicesPart.
class SensorHostPart : public SensorHost, public PortPart {
public:
    SensorHostPart(std::shared_ptr<SensorHost> rest, std::vector<std::string_view> own);

    void start_sensor_host_elevated() override { rest_->start_sensor_host_elevated(); }
    void start_sensor_host_autostart() override { rest_->start_sensor_host_autostart(); }
    std::string sensor_diagnostics_text() override { return rest_->sensor_diagnostics_text(); }
    void write_sensor_diagnostics(const std::filesystem::path& data_dir) override {
        rest_->write_sensor_diagnostics(data_dir);
    }
    std::optional<std::expected<std::filesystem::path, std::string>> export_diagnostics(
        std::string sensor_report) override {
        return rest_->export_diagnostics(std::move(sensor_report));
    }
    std::optional<config::MonitorCfg> show_metrics_window(const config::MonitorCfg& current,
                                                          const palette::ThemePalette& theme) override {
        return rest_->show_metrics_window(current, theme);
    }

private:
    SensorHostPart(std::shared_ptr<SensorHost> rest, std::vector<std::string_view> own, int);
    std::shared_ptr<SensorHost> rest_;
};

// Every null port of `ports` gets its `NotBuilt` object.
[[nodiscard]] ControllerPorts with_not_built_ports(ControllerPorts ports);

struct PortState {
    std::string name;                     // the port's class name
    std::vector<std::string> operations;  // what it is missing; empty when built
    bool built = true;
};

// The five ports in record order and whether each is built.
[[nodiscard]] std::vector<PortState> port_states(const ControllerPorts& ports);

// The start-up line naming the ports not built with their operations; empty when all are built.
[[nodiscard]] std::string not_built_ports_line(const ControllerPorts& ports);

// True when `port` is null or still misses an operation (a `NotBuilt` object, or parts that do not
// carry out every operation yet).
template <typename Port>
[[nodiscard]] bool is_not_built(const std::shared_ptr<Port>& port) {
    if (!port) {
        return true;
    }
    const auto* not_built = dynamic_cast<const NotBuiltPort*>(port.get());
    return not_built != nullptr && !not_built->operations().empty();
}

// True when `port` carries out `operation`: built, or built in part with that operation.
template <typename Port>
[[nodiscard]] bool provides(const std::shared_ptr<Port>& port, std::string_view operation) {
    if (!port) {
        return false;
    }
    const auto* not_built = dynamic_cast<const NotBuiltPort*>(port.get());
    return not_built == nullptr || not_built->provides(operation);
}

}  // namespace kx::app
