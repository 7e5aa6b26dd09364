#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/config/app_config.h"
#include "kx/core/config/monitor.h"

namespace kx::config {
namespace {

using Texts = std::vector<std::string>;

MonitorCfg read_monitor(std::string_view json) {
    auto parsed = json::parse_json<MonitorCfg>(json);
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return parsed.value_or(MonitorCfg{});
}

Texts metric_ids(const MonitorCfg& cfg) {
    Texts out;
    for (const MonitorMetricCfg& m : cfg.metrics) {
        out.push_back(m.id);
    }
    return out;
}

Texts catalog_ids() {
    Texts out;
    for (const MetricDef& def : METRIC_CATALOG) {
        out.emplace_back(def.id);
    }
    return out;
}

const MonitorMetricCfg& metric(const MonitorCfg& cfg, std::string_view id) {
    for (const MonitorMetricCfg& m : cfg.metrics) {
        if (m.id == id) {
            return m;
        }
    }
    static const MonitorMetricCfg none;
    ADD_FAILURE() << "no metric " << id;
    return none;
}

TEST(MetricCatalogTest, RowsAreUniqueAndConsistent) {
    EXPECT_EQ(METRIC_CATALOG.front().id, "clock_time");
    EXPECT_EQ(METRIC_CATALOG.back().id, "sys_procs");
    Texts enabled;
    for (const MetricDef& def : METRIC_CATALOG) {
        SCOPED_TRACE(std::string(def.id));
        EXPECT_EQ(find_metric(def.id), &def);
        EXPECT_TRUE(def.styles.contains(def.default_style));
        EXPECT_FALSE(def.label_en.empty() || def.desc_zh.empty() || def.name_zh.empty());
        if (def.default_enabled) {
            enabled.emplace_back(def.id);
        }
    }
    EXPECT_EQ(enabled, (Texts{"clock_time", "clock_date", "cpu_load", "cpu_temp", "cpu_clock", "cpu_fan", "cpu_power",
                              "gpu_temp", "gpu_load", "gpu_vram", "gpu_fan", "mem_phys", "net_speed"}));
    EXPECT_EQ(find_metric("CPU_LOAD"), nullptr);
    EXPECT_EQ(parse_monitor_group("net"), MonitorGroup::Net);
    for (std::string_view bad : {"Net", " net", ""}) {
        EXPECT_FALSE(parse_monitor_group(bad).has_value()) << bad;
    }
}

TEST(MonitorCfgTest, DefaultWritesEveryKeyInOrder) {
    std::string out;
    json::write_json(MonitorCfg{}, out, json::JsonStyle::Compact);
    EXPECT_EQ(out.rfind(
                  "{\"enabled\":true,\"x_ratio\":0.8,\"y_ratio\":0.58,\"width\":300.0,\"scale\":1.0,\"opacity\":26,"
                  "\"locked\":false,\"anchor\":\"br\",\"margin_x\":14.0,\"margin_y\":14.0,\"sensor_autostart\":false,"
                  "\"show_clock\":true,\"show_cpu\":true,\"show_gpu\":true,\"show_memory\":true,\"show_net\":true,"
                  "\"show_disk\":true,\"show_system\":true,\"columns\":1,\"auto_hide_unavailable\":false,"
                  "\"net_adapter\":\"auto\",\"group_order\":[\"clock\",\"cpu\",\"gpu\",\"memory\",\"net\",\"disk\","
                  "\"system\"],\"col_left\":[\"clock\",\"cpu\",\"memory\",\"system\"],\"col_right\":[\"gpu\",\"net\","
                  "\"disk\"],\"metrics\":[{\"id\":\"clock_time\",\"enabled\":true,\"style\":\"text\"},",
                  0),
              0u)
        << out;
    EXPECT_NE(out.find("{\"id\":\"net_speed\",\"enabled\":true,\"style\":\"curve\"}"), std::string::npos);
    EXPECT_NE(out.find("{\"id\":\"sys_procs\",\"enabled\":false,\"style\":\"text\"}]}"), std::string::npos);
    const MonitorCfg back = read_monitor(out);
    EXPECT_EQ(back, MonitorCfg{});
    EXPECT_EQ(metric_ids(back), catalog_ids());
}

TEST(MonitorCfgTest, MissingSectionAndEmptyObjectDiffer) {
    const auto missing = parse_app_config("{}");
    ASSERT_TRUE(missing.has_value()) << missing.error();
    EXPECT_EQ(missing->monitor.anchor, "br");
    EXPECT_EQ(missing->monitor.margin_x, 14.0);
    EXPECT_EQ(missing->monitor.margin_y, 14.0);

    MonitorCfg empty = read_monitor("{}");
    EXPECT_EQ(empty.anchor, "");
    EXPECT_EQ(empty.margin_x, 0.0);
    EXPECT_EQ(empty.margin_y, 0.0);
    empty.anchor = "br";
    empty.margin_x = empty.margin_y = 14.0;
    EXPECT_EQ(empty, MonitorCfg{});

    const auto null_section = parse_app_config(R"({"monitor":null})");
    ASSERT_FALSE(null_section.has_value());
    EXPECT_EQ(null_section.error().rfind("invalid type: null, expected struct MonitorCfg", 0), 0u)
        << null_section.error();
}

TEST(MonitorCfgTest, ReadsValuesAsTheyStand) {
    struct Case {
        const char* json;
        bool ok;
        const char* error_part;
    };
    const Case cases[] = {
        {R"({"metrics":[{"id":"cpu_temp","style":{"curve":null}}]})", true, ""},
        {R"({"metrics":[{"id":"cpu_temp","style":"Ring"}]})", false,
         "unknown variant `Ring`, expected one of `ring`, `bar`, `curve`, `text`"},
        {R"({"metrics":[{"id":"cpu_temp","style":"gauge"}]})", false, "`gauge`"},
        {R"({"metrics":[{"id":"cpu_temp","style":{"curve":1}}]})", false, ""},
        {R"({"metrics":[{"id":"cpu_temp","style":{"curve":null,"bar":null}}]})", false, ""},
        {R"({"metrics":[{"enabled":false}]})", false, "missing field `id`"},
        {R"({"metrics":[[]]})", false, "missing field `id`"},
        {R"({"metrics":[["cpu_temp",false,"ring","x"]]})", false, ""},
        {R"({"columns":256})", false, "u8"},
        {R"({"columns":-1})", false, "u8"},
        {R"({"columns":0})", true, ""},
        {R"({"columns":9})", true, ""},
        {R"({"opacity":26.0})", false, "floating point"},
        {R"({"scale":2})", true, ""},
        {R"({"metrics":[]})", true, ""},
        {R"({"anchor":null})", false, "null"},
        {R"({"enabled":true,"enabled":false})", false, "enabled"},
        {R"({"hide_unavailable":true})", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto parsed = json::parse_json<MonitorCfg>(c.json);
        ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error());
        if (!c.ok) {
            EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
        }
    }
    EXPECT_EQ(read_monitor(R"({"metrics":[{"id":"cpu_temp","style":{"curve":null}}]})").metrics[0].style,
              MetricStyle::Curve);
    const MonitorCfg only_id = read_monitor(R"({"metrics":[{"id":"cpu_temp"}, ["gpu_fan", false]]})");
    EXPECT_EQ(only_id.metrics[0], (MonitorMetricCfg{"cpu_temp", true, MetricStyle::Bar}));
    EXPECT_EQ(only_id.metrics[1], (MonitorMetricCfg{"gpu_fan", false, MetricStyle::Bar}));
    EXPECT_EQ(read_monitor(R"({"scale":2})").scale, 2.0);
    EXPECT_EQ(read_monitor(R"({"columns":9})").columns, 9);
}

TEST(MonitorCfgTest, NormalizeRepairsListsAndColumns) {
    MonitorCfg cfg = read_monitor(
        R"({"columns":0,"group_order":["net","cpu","net","x"],"col_left":["gpu"],"col_right":["gpu","cpu"],
            "metrics":[{"id":"cpu_temp","enabled":false,"style":"text"},{"id":"cpu_temp","style":"ring"},
                       {"id":"net_speed","style":"ring"},{"id":"nonsense"}]})");
    cfg.normalize();
    EXPECT_EQ(cfg.columns, 1);
    EXPECT_EQ(cfg.group_order, (Texts{"net", "cpu", "clock", "gpu", "memory", "disk", "system"}));
    EXPECT_EQ(cfg.col_left, (Texts{"gpu", "clock", "memory", "system"}));
    EXPECT_EQ(cfg.col_right, (Texts{"cpu", "net", "disk"}));
    ASSERT_EQ(cfg.metrics.size(), 32u);
    EXPECT_EQ(cfg.metrics[0], (MonitorMetricCfg{"cpu_temp", false, MetricStyle::Text}));
    EXPECT_EQ(cfg.metrics[1], (MonitorMetricCfg{"net_speed", true, MetricStyle::Curve}));
    EXPECT_EQ(cfg.metrics[2].id, "clock_time");
    const MonitorCfg once = cfg;
    cfg.normalize();
    EXPECT_EQ(cfg, once);

    for (unsigned columns : {1u, 2u, 3u, 9u, 255u}) {
        MonitorCfg c;
        c.columns = static_cast<std::uint8_t>(columns);
        c.normalize();
        EXPECT_EQ(c.columns, columns == 1 ? 1 : 2) << columns;
    }
    MonitorCfg empty = read_monitor(R"({"metrics":[]})");
    empty.normalize();
    EXPECT_EQ(empty.metrics, MonitorCfg{}.metrics);
}

TEST(MonitorCfgTest, MetricQueries) {
    const MonitorCfg defaults;
    EXPECT_EQ(defaults.visible_groups(), (Texts{"clock", "cpu", "gpu", "memory", "net"}));
    EXPECT_EQ(resolve_metric_setting(defaults.metrics, "no_such"), (MetricSetting{false, MetricStyle::Bar}));
    EXPECT_EQ(resolve_metric_setting({}, "cpu_load"), (MetricSetting{true, MetricStyle::Ring}));
    EXPECT_EQ(resolve_metric_setting({{"net_speed", false, MetricStyle::Ring}}, "net_speed"),
              (MetricSetting{false, MetricStyle::Curve}));

    const std::vector<MonitorMetricCfg> list = {{"cpu_fan", false, MetricStyle::Ring},
                                                {"mem_phys", true, MetricStyle::Bar},
                                                {"cpu_fan", true, MetricStyle::Text}};
    const std::vector<GroupMetric> cpu = group_metric_settings(list, MonitorGroup::Cpu);
    ASSERT_EQ(cpu.size(), 7u);
    EXPECT_EQ(cpu[0].def->id, "cpu_fan");
    EXPECT_FALSE(cpu[0].enabled);
    EXPECT_EQ(cpu[0].style, MetricStyle::Ring);
    EXPECT_EQ(cpu[1].def->id, "cpu_load");
    EXPECT_EQ(enabled_group_metrics(list, MonitorGroup::Cpu).size(), 4u);  // cpu_fan configured off
    EXPECT_EQ(ordered_monitor_groups({"system", "bogus", "system"}).front(), MonitorGroup::System);
    EXPECT_EQ(ordered_monitor_groups({}).size(), 7u);

    MonitorCfg raw = read_monitor(R"({"col_right":["gpu","x","gpu"]})");
    EXPECT_EQ(raw.column_groups(true), (std::vector<MonitorGroup>{MonitorGroup::Gpu, MonitorGroup::Gpu}));
    raw.show_gpu = false;
    EXPECT_FALSE(raw.group_visible(MonitorGroup::Gpu));
    EXPECT_FALSE(defaults.group_visible(MonitorGroup::Disk));
}

TEST(MonitorCfgTest, GroupMovesAndSwaps) {
    struct Case {
        const char* name;
        void (*edit)(MonitorCfg&);
        Texts order, left, right;
    };
    const Texts order = MonitorCfg{}.group_order;
    const Texts left = MonitorCfg{}.col_left;
    const Texts right = MonitorCfg{}.col_right;
    const Case cases[] = {
        {"first up stays", [](MonitorCfg& c) { c.move_group(MonitorGroup::Clock, -1); }, order, left, right},
        {"last down stays", [](MonitorCfg& c) { c.move_group(MonitorGroup::System, 1); }, order, left, right},
        {"down one", [](MonitorCfg& c) { c.move_group(MonitorGroup::Clock, 1); },
         {"cpu", "clock", "gpu", "memory", "net", "disk", "system"}, left, right},
        {"large delta swaps ends", [](MonitorCfg& c) { c.move_group(MonitorGroup::Clock, 10); },
         {"system", "cpu", "gpu", "memory", "net", "disk", "clock"}, left, right},
        {"in column", [](MonitorCfg& c) { c.move_group_in_column(MonitorGroup::Net, -1); }, order, left,
         {"net", "gpu", "disk"}},
        {"in column at end", [](MonitorCfg& c) { c.move_group_in_column(MonitorGroup::System, 1); }, order, left,
         right},
        {"swap across columns in two-column mode",
         [](MonitorCfg& c) {
             c.columns = 2;
             c.swap_groups(MonitorGroup::Clock, MonitorGroup::Gpu);
         },
         order, left, right},
        {"swap in one-column mode", [](MonitorCfg& c) { c.swap_groups(MonitorGroup::Clock, MonitorGroup::Gpu); },
         {"gpu", "cpu", "clock", "memory", "net", "disk", "system"}, left, right},
        {"swap in one column",
         [](MonitorCfg& c) {
             c.columns = 2;
             c.swap_groups(MonitorGroup::Clock, MonitorGroup::System);
         },
         order, {"system", "cpu", "memory", "clock"}, right},
        {"switch column", [](MonitorCfg& c) { c.switch_group_column(MonitorGroup::Cpu); }, order,
         {"clock", "memory", "system"}, {"gpu", "net", "disk", "cpu"}},
        {"place before itself", [](MonitorCfg& c) { c.place_group(MonitorGroup::Net, true, MonitorGroup::Net); },
         order, left, right},
        {"place before other column's group appends",
         [](MonitorCfg& c) {
             c.columns = 2;
             c.place_group(MonitorGroup::Net, false, MonitorGroup::Disk);
         },
         order, {"clock", "cpu", "memory", "system", "net"}, {"gpu", "disk"}},
        {"place before in target",
         [](MonitorCfg& c) {
             c.columns = 2;
             c.place_group(MonitorGroup::Net, false, MonitorGroup::Cpu);
         },
         order, {"clock", "net", "cpu", "memory", "system"}, {"gpu", "disk"}},
        {"place in one column",
         [](MonitorCfg& c) { c.place_group(MonitorGroup::System, true, MonitorGroup::Cpu); },
         {"clock", "system", "cpu", "gpu", "memory", "net", "disk"}, left, right},
        {"place at end", [](MonitorCfg& c) { c.place_group(MonitorGroup::Clock, false, std::nullopt); },
         {"cpu", "gpu", "memory", "net", "disk", "system", "clock"}, left, right},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorCfg cfg;
        c.edit(cfg);
        EXPECT_EQ(cfg.group_order, c.order);
        EXPECT_EQ(cfg.col_left, c.left);
        EXPECT_EQ(cfg.col_right, c.right);
    }
}

TEST(MonitorCfgTest, ToggleAndMetricEdits) {
    MonitorCfg cfg;
    cfg.toggle_group(MonitorGroup::Disk);
    EXPECT_TRUE(cfg.show_disk);
    EXPECT_TRUE(metric(cfg, "disk_io").enabled);
    EXPECT_TRUE(metric(cfg, "disk_sys").enabled);
    EXPECT_FALSE(metric(cfg, "disk_all").enabled);
    EXPECT_TRUE(cfg.group_visible(MonitorGroup::Disk));
    cfg.toggle_group(MonitorGroup::Disk);
    EXPECT_FALSE(cfg.show_disk);
    EXPECT_TRUE(metric(cfg, "disk_io").enabled);

    MonitorCfg sys;
    sys.toggle_group(MonitorGroup::System);
    EXPECT_TRUE(metric(sys, "sys_battery").enabled && metric(sys, "sys_uptime").enabled);
    EXPECT_FALSE(metric(sys, "sys_procs").enabled);

    MonitorCfg clock;
    for (const char* id : {"clock_time", "clock_date", "clock_lunar"}) {
        clock.set_metric(id, false, MetricStyle::Text);
    }
    clock.toggle_group(MonitorGroup::Clock);
    EXPECT_TRUE(clock.show_clock);
    EXPECT_TRUE(metric(clock, "clock_time").enabled && metric(clock, "clock_date").enabled);
    EXPECT_FALSE(metric(clock, "clock_lunar").enabled);

    MonitorCfg edit;
    edit.set_metric("net_speed", false, MetricStyle::Ring);  // ring not allowed: only the flag changes
    EXPECT_EQ(metric(edit, "net_speed"), (MonitorMetricCfg{"net_speed", false, MetricStyle::Curve}));
    edit.show_gpu = false;
    edit.set_metric("gpu_clock", true, MetricStyle::Ring);
    EXPECT_TRUE(edit.show_gpu);
    EXPECT_EQ(metric(edit, "gpu_clock").style, MetricStyle::Ring);
    edit.set_metric("missing", true, MetricStyle::Bar);

    MonitorCfg moves;
    moves.move_metric("cpu_temp", -1);
    EXPECT_EQ(moves.metrics[3].id, "cpu_temp");
    EXPECT_EQ(moves.metrics[4].id, "cpu_load");
    moves.move_metric("cpu_temp", -1);  // first of its group: stays
    EXPECT_EQ(moves.metrics[3].id, "cpu_temp");
    moves.move_metric("clock_lunar", 1);  // last of its group: stays
    EXPECT_EQ(moves.metrics[2].id, "clock_lunar");
    moves.move_metric("cpu_cores", 20);
    EXPECT_EQ(moves.metrics[9].id, "cpu_cores");
}

TEST(MonitorCfgTest, ResetDisplayKeepsThePlacement) {
    MonitorCfg cfg;
    cfg.x_ratio = 0.1;
    cfg.scale = 1.7;
    cfg.anchor = "free";
    cfg.locked = true;
    cfg.columns = 2;
    cfg.net_adapter = "Ethernet";
    cfg.auto_hide_unavailable = true;
    cfg.show_cpu = false;
    cfg.switch_group_column(MonitorGroup::Cpu);
    cfg.set_metric("disk_all", true, MetricStyle::Bar);
    cfg.reset_display();
    MonitorCfg expected;
    expected.x_ratio = 0.1;
    expected.scale = 1.7;
    expected.anchor = "free";
    expected.locked = true;
    EXPECT_EQ(cfg, expected);
}

}  // namespace
}  // namespace kx::config
