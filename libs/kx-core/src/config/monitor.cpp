#include "kx/core/config/monitor.h"

#include <algorithm>

namespace kx::config {
namespace {

constexpr std::array<std::string_view, 4> kStyleTexts = {"ring", "bar", "curve", "text"};
constexpr std::array<std::string_view, 7> kGroupIds = {"clock", "cpu", "gpu", "memory", "net", "disk", "system"};

std::vector<std::string> id_texts(std::initializer_list<MonitorGroup> groups) {
    std::vector<std::string> out;
    for (MonitorGroup g : groups) {
        out.emplace_back(monitor_group_id(g));
    }
    return out;
}

// First position of the group's id text in `list`.
std::optional<size_t> find_group(const std::vector<std::string>& list, MonitorGroup group) {
    const auto it = std::find(list.begin(), list.end(), monitor_group_id(group));
    if (it == list.end()) {
        return std::nullopt;
    }
    return static_cast<size_t>(it - list.begin());
}

void move_in_list(std::vector<std::string>& list, MonitorGroup group, int delta) {
    const std::optional<size_t> i = find_group(list, group);
    if (!i) {
        return;
    }
    const long long last = static_cast<long long>(list.size()) - 1;
    const long long j = std::clamp(static_cast<long long>(*i) + delta, 0LL, last);
    if (static_cast<size_t>(j) != *i) {
        std::swap(list[*i], list[static_cast<size_t>(j)]);
    }
}

void remove_all(std::vector<std::string>& list, MonitorGroup group) {
    std::erase(list, std::string(monitor_group_id(group)));
}

// Puts the group in front of `before` when it is in the list, else at the end.
void insert_before(std::vector<std::string>& list, MonitorGroup group, std::optional<MonitorGroup> before) {
    const std::optional<size_t> at = before ? find_group(list, *before) : std::nullopt;
    const std::string id(monitor_group_id(group));
    if (at) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(*at), id);
    } else {
        list.push_back(id);
    }
}

MetricStyle allowed_style(const MetricDef& def, MetricStyle style) {
    return def.styles.contains(style) ? style : def.default_style;
}

// A group switched on from nothing shows these metrics besides those on by default.
bool switched_on_with_group(const MetricDef& def) {
    if (def.default_enabled) {
        return true;
    }
    if (def.group == MonitorGroup::Disk) {
        return def.id == "disk_io" || def.id == "disk_sys";
    }
    if (def.group == MonitorGroup::System) {
        return def.id == "sys_battery" || def.id == "sys_uptime";
    }
    return false;
}

}  // namespace

std::string_view metric_style_text(MetricStyle style) {
    return kStyleTexts[static_cast<size_t>(style) & 3];
}

std::optional<MetricStyle> parse_metric_style(std::string_view text) {
    for (size_t i = 0; i < kStyleTexts.size(); ++i) {
        if (kStyleTexts[i] == text) {
            return static_cast<MetricStyle>(i);
        }
    }
    return std::nullopt;
}

std::string_view monitor_group_id(MonitorGroup group) {
    return kGroupIds[static_cast<size_t>(group) % kGroupIds.size()];
}

std::optional<MonitorGroup> parse_monitor_group(std::string_view text) {
    for (size_t i = 0; i < kGroupIds.size(); ++i) {
        if (kGroupIds[i] == text) {
            return static_cast<MonitorGroup>(i);
        }
    }
    return std::nullopt;
}

std::vector<std::string> default_group_order() {
    return id_texts({MonitorGroup::Clock, MonitorGroup::Cpu, MonitorGroup::Gpu, MonitorGroup::Memory,
                     MonitorGroup::Net, MonitorGroup::Disk, MonitorGroup::System});
}

std::vector<std::string> default_col_left() {
    return id_texts({MonitorGroup::Clock, MonitorGroup::Cpu, MonitorGroup::Memory, MonitorGroup::System});
}

std::vector<std::string> default_col_right() {
    return id_texts({MonitorGroup::Gpu, MonitorGroup::Net, MonitorGroup::Disk});
}

std::vector<MonitorMetricCfg> default_monitor_metrics() {
    std::vector<MonitorMetricCfg> out;
    out.reserve(METRIC_CATALOG.size());
    for (const MetricDef& def : METRIC_CATALOG) {
        out.push_back({std::string(def.id), def.default_enabled, def.default_style});
    }
    return out;
}

MetricSetting resolve_metric_setting(const std::vector<MonitorMetricCfg>& metrics, std::string_view id) {
    const MetricDef* def = find_metric(id);
    for (const MonitorMetricCfg& entry : metrics) {
        if (entry.id == id) {
            return {entry.enabled, def ? allowed_style(*def, entry.style) : entry.style};
        }
    }
    if (def == nullptr) {
        return {false, MetricStyle::Bar};
    }
    return {def->default_enabled, def->default_style};
}

std::vector<GroupMetric> group_metric_settings(const std::vector<MonitorMetricCfg>& metrics, MonitorGroup group) {
    std::vector<GroupMetric> out;
    const auto kept = [&out](const MetricDef* def) {
        return std::any_of(out.begin(), out.end(), [def](const GroupMetric& m) { return m.def == def; });
    };
    for (const MonitorMetricCfg& entry : metrics) {
        const MetricDef* def = find_metric(entry.id);
        if (def != nullptr && def->group == group && !kept(def)) {
            out.push_back({def, entry.enabled, allowed_style(*def, entry.style)});
        }
    }
    for (const MetricDef& def : METRIC_CATALOG) {
        if (def.group == group && !kept(&def)) {
            out.push_back({&def, def.default_enabled, def.default_style});
        }
    }
    return out;
}

std::vector<EnabledMetric> enabled_group_metrics(const std::vector<MonitorMetricCfg>& metrics, MonitorGroup group) {
    std::vector<EnabledMetric> out;
    for (const GroupMetric& m : group_metric_settings(metrics, group)) {
        if (m.enabled) {
            out.push_back({m.def, m.style});
        }
    }
    return out;
}

std::vector<MonitorGroup> ordered_monitor_groups(const std::vector<std::string>& ids) {
    std::vector<MonitorGroup> out;
    const auto taken = [&out](MonitorGroup g) { return std::find(out.begin(), out.end(), g) != out.end(); };
    for (const std::string& id : ids) {
        const std::optional<MonitorGroup> g = parse_monitor_group(id);
        if (g && !taken(*g)) {
            out.push_back(*g);
        }
    }
    for (MonitorGroup g : kMonitorGroups) {
        if (!taken(g)) {
            out.push_back(g);
        }
    }
    return out;
}

bool group_list_contains(const std::vector<std::string>& ids, MonitorGroup group) {
    return find_group(ids, group).has_value();
}

bool& MonitorCfg::show_flag(MonitorGroup group) {
    switch (group) {
        case MonitorGroup::Clock: return show_clock;
        case MonitorGroup::Cpu: return show_cpu;
        case MonitorGroup::Gpu: return show_gpu;
        case MonitorGroup::Memory: return show_memory;
        case MonitorGroup::Net: return show_net;
        case MonitorGroup::Disk: return show_disk;
        case MonitorGroup::System: return show_system;
    }
    return show_system;
}

bool MonitorCfg::show_flag(MonitorGroup group) const {
    return const_cast<MonitorCfg*>(this)->show_flag(group);
}

bool MonitorCfg::group_visible(MonitorGroup group) const {
    if (!show_flag(group)) {
        return false;
    }
    return std::any_of(METRIC_CATALOG.begin(), METRIC_CATALOG.end(), [&](const MetricDef& def) {
        return def.group == group && resolve_metric_setting(metrics, def.id).enabled;
    });
}

std::vector<std::string> MonitorCfg::visible_groups() const {
    std::vector<std::string> out;
    for (MonitorGroup g : kMonitorGroups) {
        if (group_visible(g)) {
            out.emplace_back(monitor_group_id(g));
        }
    }
    return out;
}

std::vector<MonitorGroup> MonitorCfg::column_groups(bool right) const {
    std::vector<MonitorGroup> out;
    for (const std::string& id : right ? col_right : col_left) {
        if (const std::optional<MonitorGroup> g = parse_monitor_group(id)) {
            out.push_back(*g);
        }
    }
    return out;
}

void MonitorCfg::normalize() {
    if (columns == 0) {
        columns = 1;
    } else if (columns > 2) {
        columns = 2;
    }

    std::vector<std::string> order;
    for (MonitorGroup g : ordered_monitor_groups(group_order)) {
        order.emplace_back(monitor_group_id(g));
    }
    group_order = std::move(order);

    std::array<bool, 7> placed{};
    std::vector<std::string> left;
    std::vector<std::string> right;
    const auto take = [&placed](const std::vector<std::string>& from, std::vector<std::string>& into) {
        for (const std::string& id : from) {
            const std::optional<MonitorGroup> g = parse_monitor_group(id);
            if (g && !placed[static_cast<size_t>(*g)]) {
                placed[static_cast<size_t>(*g)] = true;
                into.emplace_back(monitor_group_id(*g));
            }
        }
    };
    take(col_left, left);
    take(col_right, right);
    const std::vector<std::string> default_right = default_col_right();
    for (MonitorGroup g : kMonitorGroups) {
        if (!placed[static_cast<size_t>(g)]) {
            (group_list_contains(default_right, g) ? right : left).emplace_back(monitor_group_id(g));
        }
    }
    col_left = std::move(left);
    col_right = std::move(right);

    std::vector<MonitorMetricCfg> list;
    list.reserve(METRIC_CATALOG.size());
    std::array<bool, METRIC_CATALOG.size()> taken{};
    for (const MonitorMetricCfg& entry : metrics) {
        const MetricDef* def = find_metric(entry.id);
        if (def == nullptr || taken[static_cast<size_t>(def - METRIC_CATALOG.data())]) {
            continue;
        }
        taken[static_cast<size_t>(def - METRIC_CATALOG.data())] = true;
        list.push_back({std::string(def->id), entry.enabled, allowed_style(*def, entry.style)});
    }
    for (size_t i = 0; i < METRIC_CATALOG.size(); ++i) {
        if (!taken[i]) {
            const MetricDef& def = METRIC_CATALOG[i];
            list.push_back({std::string(def.id), def.default_enabled, def.default_style});
        }
    }
    metrics = std::move(list);
}

void MonitorCfg::move_group(MonitorGroup group, int delta) {
    normalize();
    move_in_list(group_order, group, delta);
}

void MonitorCfg::move_group_in_column(MonitorGroup group, int delta) {
    normalize();
    move_in_list(group_list_contains(col_right, group) ? col_right : col_left, group, delta);
}

void MonitorCfg::swap_groups(MonitorGroup a, MonitorGroup b) {
    normalize();
    std::vector<std::string>* list = &group_order;
    if (columns == 2) {
        std::vector<std::string>& list_a = group_list_contains(col_right, a) ? col_right : col_left;
        std::vector<std::string>& list_b = group_list_contains(col_right, b) ? col_right : col_left;
        if (&list_a != &list_b) {
            return;
        }
        list = &list_a;
    }
    const std::optional<size_t> i = find_group(*list, a);
    const std::optional<size_t> j = find_group(*list, b);
    if (i && j) {
        std::swap((*list)[*i], (*list)[*j]);
    }
}

void MonitorCfg::switch_group_column(MonitorGroup group) {
    normalize();
    if (const std::optional<size_t> i = find_group(col_left, group)) {
        col_left.erase(col_left.begin() + static_cast<std::ptrdiff_t>(*i));
        col_right.emplace_back(monitor_group_id(group));
        return;
    }
    if (const std::optional<size_t> i = find_group(col_right, group)) {
        col_right.erase(col_right.begin() + static_cast<std::ptrdiff_t>(*i));
        col_left.emplace_back(monitor_group_id(group));
    }
}

void MonitorCfg::place_group(MonitorGroup group, bool right, std::optional<MonitorGroup> before) {
    normalize();
    if (before == group) {
        return;
    }
    if (columns == 2) {
        remove_all(col_left, group);
        remove_all(col_right, group);
        insert_before(right ? col_right : col_left, group, before);
        return;
    }
    remove_all(group_order, group);
    insert_before(group_order, group, before);
}

void MonitorCfg::toggle_group(MonitorGroup group) {
    normalize();
    const bool was_visible = group_visible(group);
    show_flag(group) = !was_visible;
    if (was_visible || !enabled_group_metrics(metrics, group).empty()) {
        return;
    }
    for (MonitorMetricCfg& entry : metrics) {
        const MetricDef* def = find_metric(entry.id);
        if (def != nullptr && def->group == group && switched_on_with_group(*def)) {
            entry.enabled = true;
        }
    }
}

void MonitorCfg::set_metric(std::string_view id, bool enabled_flag, MetricStyle style) {
    normalize();
    const auto it = std::find_if(metrics.begin(), metrics.end(), [id](const MonitorMetricCfg& m) { return m.id == id; });
    if (it == metrics.end()) {
        return;
    }
    it->enabled = enabled_flag;
    const MetricDef* def = find_metric(id);
    if (def == nullptr) {
        return;
    }
    if (def->styles.contains(style)) {
        it->style = style;
    }
    if (enabled_flag) {
        show_flag(def->group) = true;
    }
}

void MonitorCfg::move_metric(std::string_view id, int delta) {
    normalize();
    const MetricDef* def = find_metric(id);
    if (def == nullptr) {
        return;
    }
    std::vector<size_t> positions;
    std::optional<size_t> j;
    for (size_t i = 0; i < metrics.size(); ++i) {
        const MetricDef* row = find_metric(metrics[i].id);
        if (row == nullptr || row->group != def->group) {
            continue;
        }
        if (!j && metrics[i].id == id) {
            j = positions.size();
        }
        positions.push_back(i);
    }
    if (!j) {
        return;
    }
    const long long last = static_cast<long long>(positions.size()) - 1;
    const long long k = std::clamp(static_cast<long long>(*j) + delta, 0LL, last);
    if (static_cast<size_t>(k) != *j) {
        std::swap(metrics[positions[*j]], metrics[positions[static_cast<size_t>(k)]]);
    }
}

void MonitorCfg::reset_display() {
    metrics = default_monitor_metrics();
    group_order = default_group_order();
    col_left = default_col_left();
    col_right = default_col_right();
    net_adapter = "auto";
    columns = 1;
    auto_hide_unavailable = false;
    for (MonitorGroup g : kMonitorGroups) {
        show_flag(g) = true;
    }
}

const json::RecordSchema<MonitorMetricCfg>& MonitorMetricCfg::json_schema() {
    using json::field;
    static const json::RecordSchema<MonitorMetricCfg> schema(
        "MonitorMetricCfg", {
                                field("id", &MonitorMetricCfg::id, json::required),
                                field("enabled", &MonitorMetricCfg::enabled),
                                field("style", &MonitorMetricCfg::style),
                            });
    return schema;
}

const json::RecordSchema<MonitorCfg>& MonitorCfg::json_schema() {
    using json::absent;
    using json::field;
    static const json::RecordSchema<MonitorCfg> schema(
        "MonitorCfg", {
                          field("enabled", &MonitorCfg::enabled),
                          field("x_ratio", &MonitorCfg::x_ratio),
                          field("y_ratio", &MonitorCfg::y_ratio),
                          field("width", &MonitorCfg::width),
                          field("scale", &MonitorCfg::scale),
                          field("opacity", &MonitorCfg::opacity),
                          field("locked", &MonitorCfg::locked),
                          field("anchor", &MonitorCfg::anchor, absent(std::string())),
                          field("margin_x", &MonitorCfg::margin_x, absent(0.0)),
                          field("margin_y", &MonitorCfg::margin_y, absent(0.0)),
                          field("sensor_autostart", &MonitorCfg::sensor_autostart),
                          field("show_clock", &MonitorCfg::show_clock),
                          field("show_cpu", &MonitorCfg::show_cpu),
                          field("show_gpu", &MonitorCfg::show_gpu),
                          field("show_memory", &MonitorCfg::show_memory),
                          field("show_net", &MonitorCfg::show_net),
                          field("show_disk", &MonitorCfg::show_disk),
                          field("show_system", &MonitorCfg::show_system),
                          field("columns", &MonitorCfg::columns),
                          field("auto_hide_unavailable", &MonitorCfg::auto_hide_unavailable),
                          field("net_adapter", &MonitorCfg::net_adapter),
                          field("group_order", &MonitorCfg::group_order),
                          field("col_left", &MonitorCfg::col_left),
                          field("col_right", &MonitorCfg::col_right),
                          field("metrics", &MonitorCfg::metrics),
                      });
    return schema;
}

}  // namespace kx::config

namespace kx::json {

bool JsonType<config::MetricStyle>::read(JsonReader& r, config::MetricStyle& out) {
    const std::optional<JsonKind> kind = r.peek();
    if (!kind) {
        return false;
    }
    std::string text;
    if (*kind == JsonKind::Object) {
        // {"curve": null}: one key naming the style, with no value.
        bool first = true;
        if (!r.begin_object(expected()) || !r.next_member(first, text) || !r.read_null(expected())) {
            return r.ok() ? r.fail("invalid type: map, expected a metric style") : false;
        }
        std::string extra;
        if (r.next_member(first, extra)) {
            return r.fail("invalid length 2, expected map with a single key");
        }
        if (!r.ok()) {
            return false;
        }
    } else if (!r.read_string(text, expected())) {
        return false;
    }
    const std::optional<config::MetricStyle> style = config::parse_metric_style(text);
    if (!style) {
        return r.fail("unknown variant `" + text + "`, expected one of `ring`, `bar`, `curve`, `text`");
    }
    out = *style;
    return true;
}

}  // namespace kx::json
