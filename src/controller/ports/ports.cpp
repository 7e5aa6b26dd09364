#include "controller/ports/ports.h"

#include <algorithm>
#include <array>
#include <utility>

#include "controller/hooks.h"

namespace kx::app {

namespace {

using detail::log_missing;

template <std::size_t N>
class NotBuiltNames : public NotBuiltPort {
public:
    NotBuiltNames(std::string_view name, std::array<std::string_view, N> operations)
        : name_(name), operations_(operations) {}
    std::string_view port_name() const override { return name_; }
    std::span<const std::string_view> operations() const override { return operations_; }

private:
    std::string_view name_;
    std::array<std::string_view, N> operations_;
};

class NotBuiltQuickActions final : public QuickActions, public NotBuiltNames<11> {
public:
    NotBuiltQuickActions()
        : NotBuiltNames("QuickActions",
                        {"create_boss_window", "toggle_boss_window", "destroy_boss_window", "create_blackout_window",
                         "show_blackout", "toggle_blackout", "toggle_auto_clicker", "auto_clicker_status_text",
                         "lock_target_window", "take_auto_clicker_notice", "stop_auto_clicker"}) {}

    std::optional<WindowHandle> create_boss_window(std::string) override {
        log_missing("create_boss_window");
        return std::nullopt;
    }
    void toggle_boss_window(WindowHandle, std::string) override { log_missing("toggle_boss_window"); }
    void destroy_boss_window(WindowHandle) override { log_missing("destroy_boss_window"); }
    std::optional<WindowHandle> create_blackout_window() override {
        log_missing("create_blackout_window");
        return std::nullopt;
    }
    void show_blackout(WindowHandle) override { log_missing("show_blackout"); }
    void toggle_blackout(WindowHandle) override { log_missing("toggle_blackout"); }
    std::optional<std::expected<bool, std::string>> toggle_auto_clicker(const config::AutoClickerCfg&) override {
        log_missing("toggle_auto_clicker");
        return std::nullopt;
    }
    std::string auto_clicker_status_text() override {
        log_missing("auto_clicker_status_text");
        return {};
    }
    std::optional<std::expected<LockedTarget, std::string>> lock_target_window() override {
        log_missing("lock_target_window");
        return std::nullopt;
    }
    std::optional<std::string> take_auto_clicker_notice() override {
        log_missing("take_auto_clicker_notice");
        return std::nullopt;
    }
    void stop_auto_clicker() override { log_missing("stop_auto_clicker"); }
};

class NotBuiltOnlineServices final : public OnlineServices, public NotBuiltNames<11> {
public:
    NotBuiltOnlineServices()
        : NotBuiltNames("OnlineServices",
                        {"refresh_weather", "set_weather_cache_ttl", "start_daily_wallpaper", "start_wallpaper_change",
                         "pick_random_wallpaper", "wallpaper_dir", "wallpaper_brightness", "spawn_update_download",
                         "update_prompt_text", "update_installer_url", "check_for_updates_manual"}) {}

    void refresh_weather(bool) override { log_missing("refresh_weather"); }
    void set_weather_cache_ttl(double) override { log_missing("set_weather_cache_ttl"); }
    void start_daily_wallpaper() override { log_missing("start_daily_wallpaper"); }
    void start_wallpaper_change(std::filesystem::path, std::string) override { log_missing("start_wallpaper_change"); }
    std::optional<std::size_t> pick_random_wallpaper(const config::WallpaperCfg&) override {
        log_missing("pick_random_wallpaper");
        return std::nullopt;
    }
    std::optional<std::filesystem::path> wallpaper_dir(const std::string&) override {
        log_missing("wallpaper_dir");
        return std::nullopt;
    }
    double wallpaper_brightness(double, double, double, double) override {
        log_missing("wallpaper_brightness");
        return -1;
    }
    void spawn_update_download(std::string, std::string, std::string) override { log_missing("spawn_update_download"); }
    std::optional<UpdatePrompt> update_prompt_text(const UpdateInfo&) override {
        log_missing("update_prompt_text");
        return std::nullopt;
    }
    std::optional<std::string> update_installer_url(const UpdateInfo&) override {
        log_missing("update_installer_url");
        return std::nullopt;
    }
    void check_for_updates_manual() override { log_missing("check_for_updates_manual"); }
};

class NotBuiltSensorHost final : public SensorHost, public NotBuiltNames<6> {
public:
    NotBuiltSensorHost()
        : NotBuiltNames("SensorHost",
                        {"start_sensor_host_elevated", "start_sensor_host_autostart", "sensor_diagnostics_text",
                         "write_sensor_diagnostics", "export_diagnostics", "show_metrics_window"}) {}

    void start_sensor_host_elevated() override { log_missing("start_sensor_host_elevated"); }
    void start_sensor_host_autostart() override { log_missing("start_sensor_host_autostart"); }
    std::string sensor_diagnostics_text() override {
        log_missing("sensor_diagnostics_text");
        return {};
    }
    void write_sensor_diagnostics(const std::filesystem::path&) override { log_missing("write_sensor_diagnostics"); }
    std::optional<std::expected<std::filesystem::path, std::string>> export_diagnostics(std::string) override {
        log_missing("export_diagnostics");
        return std::nullopt;
    }
    std::optional<config::MonitorCfg> show_metrics_window(const config::MonitorCfg&,
                                                          const palette::ThemePalette&) override {
        log_missing("show_metrics_window");
        return std::nullopt;
    }
};

class NotBuiltScheduledTasks final : public ScheduledTasks, public NotBuiltNames<3> {
public:
    NotBuiltScheduledTasks()
        : NotBuiltNames("ScheduledTasks", {"read_task_definition", "delete_scheduled_task", "check_power_action"}) {}

    std::optional<ScheduledTaskInfo> read_task_definition(std::string_view) override {
        log_missing("read_task_definition");
        return std::nullopt;
    }
    std::expected<void, std::string> delete_scheduled_task(std::string_view) override {
        log_missing("delete_scheduled_task");
        return std::unexpected(std::string("delete_scheduled_task not available"));
    }
    void check_power_action() override { log_missing("check_power_action"); }
};

class NotBuiltWatchdogs final : public Watchdogs, public NotBuiltNames<1> {
public:
    NotBuiltWatchdogs() : NotBuiltNames("Watchdogs", {"stop_watchdog_threads"}) {}

    void stop_watchdog_threads() override { log_missing("stop_watchdog_threads"); }
};

template <typename Port>
PortState state_of(std::string_view fallback_name, const std::shared_ptr<Port>& port) {
    const auto* not_built = dynamic_cast<const NotBuiltPort*>(port.get());
    // Parts that together carry out every operation make a built port.
    if (port && (not_built == nullptr || not_built->operations().empty())) {
        return {.name = std::string(fallback_name), .operations = {}, .built = true};
    }
    PortState state{.name = std::string(not_built != nullptr ? not_built->port_name() : fallback_name),
                    .operations = {},
                    .built = false};
    if (not_built != nullptr) {
        for (std::string_view operation : not_built->operations()) {
            state.operations.emplace_back(operation);
        }
    }
    return state;
}

}  // namespace

std::shared_ptr<QuickActions> make_not_built_quick_actions() {
    return std::make_shared<NotBuiltQuickActions>();
}
std::shared_ptr<OnlineServices> make_not_built_online_services() {
    return std::make_shared<NotBuiltOnlineServices>();
}
std::shared_ptr<SensorHost> make_not_built_sensor_host() {
    return std::make_shared<NotBuiltSensorHost>();
}
std::shared_ptr<ScheduledTasks> make_not_built_scheduled_tasks() {
    return std::make_shared<NotBuiltScheduledTasks>();
}
std::shared_ptr<Watchdogs> make_not_built_watchdogs() {
    return std::make_shared<NotBuiltWatchdogs>();
}

PortPart::PortPart(std::string_view name, const NotBuiltPort* rest, std::vector<std::string_view> own)
    : name_(name), rest_(rest), own_(std::move(own)) {
    if (rest_ != nullptr) {
        for (const std::string_view operation : rest_->operations()) {
            if (std::ranges::find(own_, operation) == own_.end()) {
                missing_.push_back(operation);
            }
        }
    }
}

bool PortPart::provides(std::string_view operation) const {
    return std::ranges::find(own_, operation) != own_.end() || rest_ == nullptr || rest_->provides(operation);
}

OnlineServicesPart::OnlineServicesPart(std::shared_ptr<OnlineServices> rest, std::vector<std::string_view> own)
    : OnlineServicesPart(rest ? std::move(rest) : make_not_built_online_services(), std::move(own), 0) {}

OnlineServicesPart::OnlineServicesPart(std::shared_ptr<OnlineServices> rest, std::vector<std::string_view> own, int)
    : PortPart("OnlineServices", dynamic_cast<const NotBuiltPort*>(rest.get()), std::move(own)),
      rest_(std::move(rest)) {}

QuickActionsPart::QuickActionsPart(std::shared_ptr<QuickActions> rest, std::vector<std::string_view> own)
    : QuickActionsPart(rest ? std::move(rest) : make_not_built_quick_actions(), std::move(own), 0) {}

QuickActionsPart::QuickActionsPart(std::shared_ptr<QuickActions> rest, std::vector<std::string_view> own, int)
    : PortPart("QuickActions", dynamic_cast<const NotBuiltPort*>(rest.get()), std::move(own)),
      rest_(std::move(rest)) {}

SensorHostPart::SensorHostPart(std::shared_ptr<SensorHost> rest, std::vector<std::string_view> own)
    : SensorHostPart(rest ? std::move(rest) : make_not_built_sensor_host(), std::move(own), 0) {}

SensorHostPart::SensorHostPart(std::shared_ptr<SensorHost> rest, std::vector<std::string_view> own, int)
    : PortPart("SensorHost", dynamic_cast<const NotBuiltPort*>(rest.get()), std::move(own)),
      rest_(std::move(rest)) {}

ControllerPorts with_not_built_ports(ControllerPorts ports) {
    if (!ports.quick_actions) {
        ports.quick_actions = make_not_built_quick_actions();
    }
    if (!ports.online) {
        ports.online = make_not_built_online_services();
    }
    if (!ports.sensors) {
        ports.sensors = make_not_built_sensor_host();
    }
    if (!ports.tasks) {
        ports.tasks = make_not_built_scheduled_tasks();
    }
    if (!ports.watchdogs) {
        ports.watchdogs = make_not_built_watchdogs();
    }
    return ports;
}

std::vector<PortState> port_states(const ControllerPorts& ports) {
    return {
        state_of("QuickActions", ports.quick_actions), state_of("OnlineServices", ports.online),
        state_of("SensorHost", ports.sensors),         state_of("ScheduledTasks", ports.tasks),
        state_of("Watchdogs", ports.watchdogs),
    };
}

std::string not_built_ports_line(const ControllerPorts& ports) {
    std::string names;
    std::size_t count = 0;
    for (const PortState& state : port_states(ports)) {
        if (state.built) {
            continue;
        }
        ++count;
        std::string operations;
        for (const std::string& operation : state.operations) {
            operations += operations.empty() ? operation : ", " + operation;
        }
        names += (names.empty() ? "" : "; ") + state.name + " [" + operations + "]";
    }
    if (count == 0) {
        return {};
    }
    return "启动: 尚未实现的端口 (" + std::to_string(count) + "): " + names;
}

}  // namespace kx::app
