// The Monitor page's commands: the panel and group switches, the metrics window, the default
// display, the column arrangement and the sensor host's scheduled task.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/data_dir.h"
#include "kx/core/language.h"
#include "kx/core/native/elevation.h"
#include "kx/services/tasks/tasks.h"
#include "kx/ui/settings_window/page_monitor.h"
#include "kx/ui/settings_window/settings_elevated.h"
#include "kx/ui/settings_window/settings_flows.h"

namespace kx::ui::settings {

namespace {

using config::MonitorGroup;

void flip_enabled(SettingsState& state) {
    state.config.monitor.enabled = !state.config.monitor.enabled;
}

template <MonitorGroup Group>
void toggle(SettingsState& state) {
    state.config.monitor.toggle_group(Group);
}

void customize(SettingsState& state) {
    if (!hook_present(state, state.services.show_metrics_window)) {
        return;
    }
    std::optional<config::MonitorCfg> edited =
        state.services.show_metrics_window(state.hwnd, state.config.monitor, state.palette);
    if (!edited) {
        return;
    }
    state.config.monitor = std::move(*edited);
    set_status(state, "已更新监控指标、显示样式与排列（点击右下角「保存」生效）",
               "Updated monitor metrics, styles & layout (click Save to apply)");
}

void reset_default(SettingsState& state) {
    state.config.monitor.reset_display();
    set_status(state, "已恢复资源监控默认显示内容（点击右下角「保存」生效）",
               "Restored default monitor display settings (click Save to apply)");
}

void cycle_columns(SettingsState& state) {
    std::uint8_t& columns = state.config.monitor.columns;
    columns = next_monitor_columns(columns);
}

// The task changed by this process itself; none when the hook is missing (the status says so).
std::optional<std::expected<void, std::string>> change_task_directly(SettingsState& state, bool existed) {
    if (existed) {
        if (!hook_present(state, state.services.delete_scheduled_task)) {
            return std::nullopt;
        }
        return state.services.delete_scheduled_task(tasks::kSensorHostTask);
    }
    if (!hook_present(state, state.services.register_sensor_host_task)) {
        return std::nullopt;
    }
    return state.services.register_sensor_host_task(config::resolve_data_dir());
}

void sensor_task(SettingsState& state) {
    if (!hook_present(state, state.services.sensor_host_task_exists)) {
        return;
    }
    const bool existed = state.services.sensor_host_task_exists();
    std::optional<std::expected<void, std::string>> outcome;
    if (core::native::is_elevated()) {
        outcome = change_task_directly(state, existed);
    } else {
        const std::vector<std::string> arguments = {"--sensor-task", existed ? "delete" : "register"};
        outcome = run_elevated_action(arguments, "stask");
    }
    if (!outcome) {
        return;
    }
    if (!*outcome) {
        state.status = language::tr("操作失败：") + outcome->error();
        return;
    }
    state.config.monitor.sensor_autostart = !existed;
    set_status_tr(state,
                  existed ? "已删除传感器开机静默提权任务" : "已注册传感器开机静默提权任务（以后开机自动免 UAC 启动）");
}

constexpr ExactCommand kCommands[] = {
    {"m_enabled", flip_enabled},
    {"m_clock", toggle<MonitorGroup::Clock>},
    {"m_cpu", toggle<MonitorGroup::Cpu>},
    {"m_gpu", toggle<MonitorGroup::Gpu>},
    {"m_mem", toggle<MonitorGroup::Memory>},
    {"m_net", toggle<MonitorGroup::Net>},
    {"m_disk", toggle<MonitorGroup::Disk>},
    {"m_sys", toggle<MonitorGroup::System>},
    {"m_customize", customize},
    {"m_reset_default", reset_default},
    {"m_col_cycle", cycle_columns},
    {"m_sensor_task", sensor_task},
};

}  // namespace

std::span<const ExactCommand> monitor_page_commands() {
    return kCommands;
}

}  // namespace kx::ui::settings
