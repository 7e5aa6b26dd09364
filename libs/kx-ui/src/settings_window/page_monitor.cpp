// The Monitor page's painter.
#include "kx/ui/settings_window/page_monitor.h"

#include <array>
#include <cmath>
#include <string>

#include "kx/core/language.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

using config::MonitorGroup;
using language::tr;

struct GroupRow {
    std::string_view id;
    MonitorGroup group;
    std::string_view zh;
    std::string_view en;  // empty: through `tr`
};

constexpr std::array<GroupRow, 7> kGroupRows = {{
    {"m_clock", MonitorGroup::Clock, "时钟（时分秒 + 日期）", ""},
    {"m_cpu", MonitorGroup::Cpu, "处理器（负载环 + 温度 / 频率 / 风扇 / 功耗）", ""},
    {"m_gpu", MonitorGroup::Gpu, "显卡（NVML / DXGI 温度 / 负载 / 显存 / 风扇）", ""},
    {"m_mem", MonitorGroup::Memory, "内存（已用 / 总量）", ""},
    {"m_net", MonitorGroup::Net, "网络（实时速率 + 60 秒曲线）", ""},
    {"m_disk", MonitorGroup::Disk, "磁盘与存储（读写速率 / 空间占用）", "Disk & Storage (R/W Speed / Space)"},
    {"m_sys", MonitorGroup::System, "电源与系统（电池 / 运行时间 / 进程数）",
     "Power & System (Battery / Uptime / Procs)"},
}};

std::string group_label(const GroupRow& row) {
    return row.en.empty() ? tr(row.zh) : std::string(pick_text(row.zh, row.en));
}

std::string percent(double value) {
    return std::to_string(static_cast<long long>(std::llround(value))) + "%";
}

// The query runs at every paint, but a slider drag repaints at every pointer move: it keeps
// the answer of its first paint.
bool task_exists(SettingsState& state) {
    if (state.slider_drag && state.slider_drag->sensor_task_exists) {
        return *state.slider_drag->sensor_task_exists;
    }
    const bool exists = state.services.sensor_host_task_exists && state.services.sensor_host_task_exists();
    if (state.slider_drag) {
        state.slider_drag->sensor_task_exists = exists;
    }
    return exists;
}

void left_column(Canvas& canvas, SettingsState& state, float top, float w) {
    config::MonitorCfg& m = state.config.monitor;
    const SettingsColors colors = settings_colors(state.palette);
    const float x = 18;
    float y = top;
    draw_section_heading(canvas, state, tr("资源监控模块（按需懒加载）"), x, y, w);
    draw_checkbox_row(canvas, state, "m_enabled", tr("在桌面上显示监控面板"), m.enabled, x, y, w);
    for (const GroupRow& row : kGroupRows) {
        draw_checkbox_row(canvas, state, row.id, group_label(row), m.group_visible(row.group), x, y, w);
    }
    y += 6;
    canvas.draw_text(monitor_summary_text(m), {x, y, w, 20},
                     {.size = 11, .weight = FontWeight::Normal, .align = TextAlign::Leading, .vcentre = true},
                     colors.text_muted);
    y += 24;
    draw_settings_button(canvas, state, "m_customize",
                         pick_text("自定义显示内容、样式与排列…", "Customize Metrics, Styles & Layout…"),
                         ButtonStyle::Primary, {x, y, 250, 30});
    draw_settings_button(canvas, state, "m_reset_default", pick_text("恢复默认显示", "Reset Defaults"),
                         ButtonStyle::Secondary, {278, y, 114, 30});
}

void right_column(Canvas& canvas, SettingsState& state, float x, float top, float w) {
    const config::MonitorCfg& m = state.config.monitor;
    float y = top;
    draw_section_heading(canvas, state, tr("缩放、位置与提权传感器"), x, y, w);
    const double scale = m.scale * 100;
    const double across = m.x_ratio * 100;
    const double down = m.y_ratio * 100;
    draw_slider_row(canvas, state, "mon_scale", tr("整体缩放"), scale, {70, 240}, percent(scale), x, y, w);
    draw_slider_row(canvas, state, "mon_op", tr("底板浓度"), m.opacity, {0, 100}, std::to_string(m.opacity) + "%", x, y,
                    w);
    draw_slider_row(canvas, state, "mon_x", tr("横向位置"), across, {0, 100}, percent(across), x, y, w);
    draw_slider_row(canvas, state, "mon_y", tr("纵向位置"), down, {0, 100}, percent(down), x, y, w);
    y += 4;
    draw_settings_button(canvas, state, "m_col_cycle",
                         std::string(pick_text("面板排列方式：", "Panel Arrangement: ")) +
                             std::string(monitor_layout_text(m.columns)) + " ▾",
                         ButtonStyle::Secondary, {x, y, 240, 28});
    y += 36;
    const std::string task_text = task_exists(state) ? tr("停止传感器提权自启任务") : tr("启用传感器随系统提权启动");
    draw_settings_button(canvas, state, "m_sensor_task", task_text, ButtonStyle::Secondary, {x, y, 240, 28});
}

}  // namespace

std::size_t enabled_metric_count(const config::MonitorCfg& monitor) {
    std::size_t count = 0;
    for (const config::MetricDef& def : config::METRIC_CATALOG) {
        if (monitor.show_flag(def.group) && config::resolve_metric_setting(monitor.metrics, def.id).enabled) {
            ++count;
        }
    }
    return count;
}

std::string_view monitor_layout_text(std::uint8_t columns) {
    return columns == 2 ? pick_text("双列紧凑", "2 Columns") : pick_text("单列纵向", "1 Column");
}

std::string monitor_summary_text(const config::MonitorCfg& monitor) {
    return std::string(pick_text("已选指标：", "Metrics:")) + " " + std::to_string(enabled_metric_count(monitor)) +
           "/" + std::to_string(config::METRIC_CATALOG.size()) + " " +
           std::string(pick_text("项（当前为默认或自定义配置）", "enabled")) + "  ·  " +
           std::string(pick_text("排列：", "Layout:")) + " " + std::string(monitor_layout_text(monitor.columns));
}

std::uint8_t next_monitor_columns(std::uint8_t columns) {
    return columns == 2 ? 1 : 2;
}

void page_monitor(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    left_column(canvas, state, top_y, width);
    right_column(canvas, state, right_x, top_y, width);
}

}  // namespace kx::ui::settings
