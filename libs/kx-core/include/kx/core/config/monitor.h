#pragma once

// Resource-monitor section, the metric catalogue and the operations that read and change the
// monitor layout. These operations are the one way every window reads and edits the layout;
// they are plain functions on one value and take no locks.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/json/codec.h"

namespace kx::config {

enum class MetricStyle : std::uint8_t { Ring = 0, Bar = 1, Curve = 2, Text = 3 };

// "ring", "bar", "curve", "text".
[[nodiscard]] std::string_view metric_style_text(MetricStyle style);
// Exact, lower-case names only.
[[nodiscard]] std::optional<MetricStyle> parse_metric_style(std::string_view text);

enum class MonitorGroup : std::uint8_t { Clock = 0, Cpu, Gpu, Memory, Net, Disk, System };

// The seven groups in the default order.
inline constexpr std::array<MonitorGroup, 7> kMonitorGroups = {
    MonitorGroup::Clock, MonitorGroup::Cpu,  MonitorGroup::Gpu,    MonitorGroup::Memory,
    MonitorGroup::Net,   MonitorGroup::Disk, MonitorGroup::System,
};

// "clock", "cpu", "gpu", "memory", "net", "disk", "system".
[[nodiscard]] std::string_view monitor_group_id(MonitorGroup group);
// The group whose id text equals `text` exactly.
[[nodiscard]] std::optional<MonitorGroup> parse_monitor_group(std::string_view text);

// A metric's allowed styles, in the row's own order.
struct MetricStyles {
    std::array<MetricStyle, 4> items{};
    std::uint8_t count = 0;

    constexpr MetricStyles(std::initializer_list<MetricStyle> styles) {
        for (MetricStyle s : styles) {
            items[count++] = s;
        }
    }
    [[nodiscard]] constexpr bool contains(MetricStyle style) const {
        for (std::uint8_t i = 0; i < count; ++i) {
            if (items[i] == style) {
                return true;
            }
        }
        return false;
    }
};

// One row of the built-in catalogue; immutable.
struct MetricDef {
    std::string_view id;
    std::string_view name_zh;
    std::string_view name_en;
    std::string_view label_zh;
    std::string_view label_en;
    std::string_view desc_zh;
    std::string_view desc_en;
    MetricStyles styles;
    MonitorGroup group;
    MetricStyle default_style;
    bool default_enabled;
};

// The 32 metrics in catalogue order. Constant: any thread may read it.
extern const std::array<MetricDef, 32> METRIC_CATALOG;

// The row whose id equals `id` exactly.
[[nodiscard]] const MetricDef* find_metric(std::string_view id);

struct MonitorMetricCfg {
    std::string id;
    bool enabled = true;
    MetricStyle style = MetricStyle::Bar;

    static const json::RecordSchema<MonitorMetricCfg>& json_schema();
    bool operator==(const MonitorMetricCfg&) const = default;
};

struct MetricSetting {
    bool enabled = false;
    MetricStyle style = MetricStyle::Bar;
    bool operator==(const MetricSetting&) const = default;
};

struct GroupMetric {
    const MetricDef* def = nullptr;
    bool enabled = false;
    MetricStyle style = MetricStyle::Bar;
};

struct EnabledMetric {
    const MetricDef* def = nullptr;
    MetricStyle style = MetricStyle::Bar;
};

// The setting that applies to `id`: its first entry (style repaired to one the row allows),
// else the row's defaults; an id outside the catalogue gives (false, bar).
[[nodiscard]] MetricSetting resolve_metric_setting(const std::vector<MonitorMetricCfg>& metrics, std::string_view id);
// Every metric of the group in display order: configured ones first, then the rest of the
// group's rows in catalogue order with their defaults.
[[nodiscard]] std::vector<GroupMetric> group_metric_settings(const std::vector<MonitorMetricCfg>& metrics,
                                                             MonitorGroup group);
[[nodiscard]] std::vector<EnabledMetric> enabled_group_metrics(const std::vector<MonitorMetricCfg>& metrics,
                                                               MonitorGroup group);
// All seven groups in card order: the parsable texts first (first occurrence wins), then the
// missing ones in the default order.
[[nodiscard]] std::vector<MonitorGroup> ordered_monitor_groups(const std::vector<std::string>& ids);
[[nodiscard]] bool group_list_contains(const std::vector<std::string>& ids, MonitorGroup group);

// Default lists, built afresh on each call.
[[nodiscard]] std::vector<std::string> default_group_order();
[[nodiscard]] std::vector<std::string> default_col_left();
[[nodiscard]] std::vector<std::string> default_col_right();
[[nodiscard]] std::vector<MonitorMetricCfg> default_monitor_metrics();

struct MonitorCfg {
    bool enabled = true;
    double x_ratio = 0.8;
    double y_ratio = 0.58;
    double width = 300.0;
    double scale = 1.0;
    std::int32_t opacity = 26;
    bool locked = false;
    std::string anchor = "br";
    double margin_x = 14.0;
    double margin_y = 14.0;
    bool sensor_autostart = false;
    bool show_clock = true;
    bool show_cpu = true;
    bool show_gpu = true;
    bool show_memory = true;
    bool show_net = true;
    bool show_disk = true;
    bool show_system = true;
    std::uint8_t columns = 1;
    bool auto_hide_unavailable = false;
    std::string net_adapter = "auto";
    std::vector<std::string> group_order = default_group_order();
    std::vector<std::string> col_left = default_col_left();
    std::vector<std::string> col_right = default_col_right();
    std::vector<MonitorMetricCfg> metrics = default_monitor_metrics();

    static const json::RecordSchema<MonitorCfg>& json_schema();
    bool operator==(const MonitorCfg&) const = default;
    [[nodiscard]] MonitorCfg clone() const { return *this; }

    [[nodiscard]] bool& show_flag(MonitorGroup group);
    [[nodiscard]] bool show_flag(MonitorGroup group) const;

    // Queries: no normalisation first.
    [[nodiscard]] bool group_visible(MonitorGroup group) const;
    // Id texts of the visible groups, in the default order.
    [[nodiscard]] std::vector<std::string> visible_groups() const;
    // Groups of `col_right` (right) or `col_left`, unparsable texts skipped, duplicates kept.
    [[nodiscard]] std::vector<MonitorGroup> column_groups(bool right) const;

    // Repairs `columns`, the group lists and the metric list; idempotent.
    void normalize();

    // Edits: each normalises first (but `reset_display`) and changes nothing it cannot find.
    void move_group(MonitorGroup group, int delta);
    void move_group_in_column(MonitorGroup group, int delta);
    void swap_groups(MonitorGroup a, MonitorGroup b);
    void switch_group_column(MonitorGroup group);
    void place_group(MonitorGroup group, bool right, std::optional<MonitorGroup> before);
    void toggle_group(MonitorGroup group);
    void set_metric(std::string_view id, bool enabled, MetricStyle style);
    void move_metric(std::string_view id, int delta);
    void reset_display();
};

}  // namespace kx::config

namespace kx::json {

// A style is its text, or an object whose single key is the text with a null value.
template <>
struct JsonType<config::MetricStyle> {
    static std::string_view expected() { return "a metric style"; }
    static bool read(JsonReader& r, config::MetricStyle& out);
    static void write(JsonWriter& w, config::MetricStyle value) { w.string_value(config::metric_style_text(value)); }
};

}  // namespace kx::json
