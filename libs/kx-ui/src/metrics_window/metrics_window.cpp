/*
 * Turns string command ids into edits of the metrics window's state and works out the window's
 * scale and placement. A press is matched against state.zones, the zone's id goes to
 * run_metrics_command, and that edits state.working or sets done and accepted for the window's
 * loop to read. Fixed ids are tried first, then the grp_ prefixes, then the m_ prefixes; an id
 * that matches none of them changes nothing. The caller's config stays untouched, because
 * make_metrics_window_state works on a clone.
 */
#include "kx/ui/metrics_window/metrics_window.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "kx/core/language.h"
#include "kx/services/monitor/metric_text.h"
#include "kx/ui/ui_scale.h"

namespace kx::ui::metrics_window {

namespace {

using config::MetricStyle;
using config::MonitorCfg;
using config::MonitorGroup;

// The result is a view into id, so it lives only as long as id's characters do. An id equal to the
// prefix gives an empty view, not nullopt.
std::optional<std::string_view> after_prefix(std::string_view id, std::string_view prefix) {
    if (!id.starts_with(prefix)) {
        return std::nullopt;
    }
    return id.substr(prefix.size());
}

// Shows or hides the group; showing a group none of whose metrics is on turns all of them on.
void toggle_group_shown(MonitorCfg& cfg, MonitorGroup group) {
    bool& flag = cfg.show_flag(group);
    const bool was_shown = flag;
    flag = !was_shown;
    // was_shown holds the old flag, so hiding ends here and leaves the metric choices as they were
    // for the next time the group is shown.
    if (was_shown || !config::enabled_group_metrics(cfg.metrics, group).empty()) {
        return;
    }
    for (const config::MetricDef& def : config::METRIC_CATALOG) {
        if (def.group == group) {
            // The resolved style is passed back in, so only the enabled flag changes.
            cfg.set_metric(def.id, true, config::resolve_metric_setting(cfg.metrics, def.id).style);
        }
    }
}

// Switches off every enabled metric the snapshot has no reading for; group flags stay.
void filter_unavailable(MetricsWindowState& state) {
    int count = 0;
    for (const config::MetricDef& def : config::METRIC_CATALOG) {
        // Availability is judged by the snapshot held at this moment; later readings do not switch
        // a metric back on.
        const bool available = monitor::metric_value_text(state.snapshot, def.id).available;
        const config::MetricSetting setting = config::resolve_metric_setting(state.working.metrics, def.id);
        if (setting.enabled && !available) {
            state.working.set_metric(def.id, false, setting.style);
            ++count;
        }
    }
    if (count > 0) {
        // With three metrics switched off, the English text reads "Disabled 3 unavailable
        // metric(s) on this PC".
        state.status = std::string(language::ui_text("已取消勾选", "Disabled")) + " " + std::to_string(count) + " " +
                       std::string(language::ui_text("项本机暂不可用的指标", "unavailable metric(s) on this PC"));
        return;
    }
    state.status = language::ui_text("当前已勾选的指标在本机均可用", "All enabled metrics are available on this PC");
}

// Returns true as soon as a prefix matches, even when the group name after it does not parse. Such
// an id is then used up here and does not reach run_metric_command.
bool run_group_command(MonitorCfg& cfg, std::string_view id) {
    const auto group_of = [](std::string_view text) { return config::parse_monitor_group(text); };
    if (const auto rest = after_prefix(id, "grp_toggle_")) {
        if (const auto g = group_of(*rest)) {
            toggle_group_shown(cfg, *g);
        }
        return true;
    }
    if (const auto rest = after_prefix(id, "grp_col_")) {
        if (const auto g = group_of(*rest)) {
            cfg.switch_group_column(*g);
        }
        return true;
    }
    using Move = std::pair<std::string_view, int>;
    for (const auto& [prefix, delta] : {Move{"grp_up_", -1}, Move{"grp_dn_", 1}}) {
        if (const auto rest = after_prefix(id, prefix)) {
            if (const auto g = group_of(*rest)) {
                // With two columns the group trades places within its own column; otherwise it
                // moves through the single overall order.
                if (cfg.columns == 2) {
                    cfg.move_group_in_column(*g, delta);
                } else {
                    cfg.move_group(*g, delta);
                }
            }
            return true;
        }
    }
    return false;
}

void run_metric_command(MonitorCfg& cfg, std::string_view id) {
    if (const auto m = after_prefix(id, "m_tog_")) {
        const config::MetricSetting setting = config::resolve_metric_setting(cfg.metrics, *m);
        cfg.set_metric(*m, !setting.enabled, setting.style);
        return;
    }
    if (const auto m = after_prefix(id, "m_up_")) {
        cfg.move_metric(*m, -1);
        return;
    }
    if (const auto m = after_prefix(id, "m_dn_")) {
        cfg.move_metric(*m, 1);
        return;
    }
    if (const auto rest = after_prefix(id, "m_style_")) {
        // The cut is at the first underscore, so a style name cannot contain one but a metric id
        // can: "m_style_A_b_c" gives style text "A" and metric "b_c".
        const std::size_t cut = rest->find('_');
        if (cut == std::string_view::npos) {
            return;
        }
        const std::optional<MetricStyle> style = config::parse_metric_style(rest->substr(0, cut));
        if (!style) {
            return;
        }
        const std::string_view m = rest->substr(cut + 1);
        // The current enabled flag is passed through, so choosing a style for a metric that is off
        // does not turn it on.
        cfg.set_metric(m, config::resolve_metric_setting(cfg.metrics, m).enabled, *style);
    }
}

}  // namespace

MetricsWindowState make_metrics_window_state(const config::MonitorCfg& current, const palette::ThemePalette& palette) {
    MetricsWindowState state;
    // Edits go to a clone, so cancelling needs no undo: the caller just drops the working copy.
    state.working = current.clone();
    state.working.normalize();
    state.palette = palette;
    return state;
}

// Lists every group whatever the config shows, so a group that is switched on while the window is
// open is already being sampled.
std::vector<std::string> metrics_sampler_groups() {
    std::vector<std::string> groups;
    for (const MonitorGroup g : config::kMonitorGroups) {
        groups.emplace_back(config::monitor_group_id(g));
    }
    return groups;
}

std::string_view monitor_group_display_name(config::MonitorGroup group) {
    switch (group) {
        case MonitorGroup::Clock:
            return language::ui_text("时钟与日期", "Clock & Date");
        case MonitorGroup::Cpu:
            return language::ui_text("处理器 (CPU)", "Processor (CPU)");
        case MonitorGroup::Gpu:
            return language::ui_text("显卡 (GPU)", "Graphics (GPU)");
        case MonitorGroup::Memory:
            return language::ui_text("内存", "Memory");
        case MonitorGroup::Net:
            return language::ui_text("网络", "Network");
        case MonitorGroup::Disk:
            return language::ui_text("磁盘与存储", "Disk & Storage");
        case MonitorGroup::System:
            return language::ui_text("电源与系统", "Power & System");
    }
    // Reached only by a value outside the cases above; the caller then gets an empty name.
    return "";
}

std::string_view metric_style_label(config::MetricStyle style) {
    switch (style) {
        case MetricStyle::Ring:
            return language::ui_text("环形", "Ring");
        case MetricStyle::Bar:
            return language::ui_text("条状", "Bar");
        case MetricStyle::Curve:
            return language::ui_text("曲线", "Curve");
        case MetricStyle::Text:
            return language::ui_text("数值", "Text");
    }
    return "";
}

void run_metrics_command(MetricsWindowState& state, std::string_view id) {
    MonitorCfg& cfg = state.working;
    if (id == "close" || id == "cancel") {
        // Leaves accepted alone. Only confirm sets it, so done without accepted means cancelled.
        state.done = true;
        return;
    }
    if (id == "confirm") {
        // The commands edit the working copy piece by piece, so it is normalized once more before
        // the caller may take it.
        cfg.normalize();
        state.accepted = true;
        state.done = true;
        return;
    }
    if (id == "col_1" || id == "col_2") {
        cfg.columns = id == "col_2" ? 2 : 1;
        return;
    }
    if (id == "toggle_auto_hide") {
        cfg.auto_hide_unavailable = !cfg.auto_hide_unavailable;
        return;
    }
    if (id == "filter_avail") {
        filter_unavailable(state);
        return;
    }
    if (id == "reset_default") {
        cfg.reset_display();
        state.status = language::ui_text("已恢复默认显示内容与默认顺序", "Restored default metrics & order");
        return;
    }
    if (run_group_command(cfg, id)) {
        return;
    }
    run_metric_command(cfg, id);
}

const MetricsZone* metrics_zone_at(std::span<const MetricsZone> zones, PointF point) {
    for (const MetricsZone& zone : zones) {
        const RectF& r = zone.rect;
        // All four edges count as inside, so two touching zones share their border and the first
        // in the list wins. With zones spanning x 0 to 10 and 10 to 20, a point at 10 hits the one
        // listed earlier.
        if (point.x >= r.x && point.x <= r.x + r.w && point.y >= r.y && point.y <= r.y + r.h) {
            return &zone;
        }
    }
    return nullptr;
}

PressOutcome metrics_left_press(MetricsWindowState& state, PointF point) {
    if (const MetricsZone* zone = metrics_zone_at(state.zones, point)) {
        // The command may change the zone list's owner state; the id is copied first.
        const std::string id = zone->id;
        run_metrics_command(state, id);
        return PressOutcome::Command;
    }
    // Zones were tested first, so a button inside the top 44 units runs its command, and only the
    // bare part of that strip drags the window.
    return point.y < 44 ? PressOutcome::Drag : PressOutcome::None;
}

void metrics_wheel(MetricsWindowState& state, int wheel_delta) {
    // A wheel step of 120 scrolls 56 units, and a positive delta moves towards the top: from
    // scroll 100, a delta of 120 gives 44.
    const float moved = static_cast<float>(wheel_delta) / 120.0f * 56.0f;
    // std::clamp needs its upper bound to be no less than the lower one, so a negative max_scroll
    // is raised to 0, which pins the scroll at the top.
    state.scroll = std::clamp(state.scroll - moved, 0.0f, std::max(state.max_scroll, 0.0f));
}

double metrics_window_scale(std::uint32_t dpi, double ui_scale) {
    return static_cast<double>(dpi) / 96.0 * clamp_ui_scale(ui_scale);
}

MetricsPlacement metrics_window_placement(double scale, std::int32_t screen_width, std::int32_t screen_height) {
    // The minimum of 800 by 600 keeps the size limits below positive even when the reported screen
    // size is tiny or zero.
    const std::int32_t counted_w = std::max(screen_width, 800);
    const std::int32_t counted_h = std::max(screen_height, 600);
    // The size is 900 by 680 times the scale, capped by the screen less a margin. On a 1920 by
    // 1080 screen, scale 1 gives 900 by 680 at (510, 200); scale 2 gives 1800 by 1032 at (60, 24),
    // the height being cut from 1360.
    const auto width = std::min(static_cast<std::int32_t>(std::lround(900 * scale)), counted_w - 32);
    const auto height = std::min(static_cast<std::int32_t>(std::lround(680 * scale)), counted_h - 48);
    return {.left = (screen_width - width) / 2, .top = (screen_height - height) / 2, .width = width, .height = height};
}

}  // namespace kx::ui::metrics_window
