#pragma once

// The Monitor page (8): whether the resource-monitor panel shows, its seven metric groups, the
// summary, the metrics window and the default display on the left; scale, backdrop opacity,
// position, the column arrangement and the sensor host's scheduled task on the right. The task
// button acts on the system at once; every other edit waits for Save.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kx/core/config/monitor.h"
#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// Asks `sensor_host_task_exists` at each paint, but only at the first paint of a slider drag.
void page_monitor(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// Its exact ids.
[[nodiscard]] std::span<const ExactCommand> monitor_page_commands();

// The catalogue metrics of groups whose show flag is on that resolve to enabled.
[[nodiscard]] std::size_t enabled_metric_count(const config::MonitorCfg& monitor);
// "已选指标： {n}/32 项（当前为默认或自定义配置）  ·  排列： {layout}" (or the English pieces).
[[nodiscard]] std::string monitor_summary_text(const config::MonitorCfg& monitor);
// "双列紧凑" / "2 Columns" for 2 columns, else "单列纵向" / "1 Column".
[[nodiscard]] std::string_view monitor_layout_text(std::uint8_t columns);
// 1 after 2, else 2.
[[nodiscard]] std::uint8_t next_monitor_columns(std::uint8_t columns);

}  // namespace kx::ui::settings
