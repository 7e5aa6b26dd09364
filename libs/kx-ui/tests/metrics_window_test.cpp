// The metrics customisation window without a window: its commands on the working copy, the
// press and wheel arithmetic, its placement, and its painter on the recording canvas.
#include "kx/ui/metrics_window/metrics_window.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/language.h"
#include "kx/services/monitor/metric_text.h"
#include "kx/ui/recording_canvas.h"
#include "monitor_snapshots.h"

namespace kx::ui::metrics_window {
namespace {

using config::MetricStyle;
using config::MonitorCfg;
using config::MonitorGroup;

// Builds the state the way the window itself would, with the light palette resolved up front. The
// default argument gives tests a default-constructed configuration, and a test that needs odd
// input passes its own.
MetricsWindowState light_state(const MonitorCfg& cfg = {}) {
    return make_metrics_window_state(cfg, palette::resolve_theme_palette("light"));
}

// Reads the flag through the resolver on the working copy, so a test sees the outcome of a command
// and not how the metrics list stores it.
bool enabled(const MetricsWindowState& s, std::string_view id) {
    return config::resolve_metric_setting(s.working.metrics, id).enabled;
}

MetricStyle style_of(const MetricsWindowState& s, std::string_view id) {
    return config::resolve_metric_setting(s.working.metrics, id).style;
}

// Shared fixture whose destructor puts the process-wide language flag back to Chinese. Tests that
// switch to English would otherwise leak that choice into later tests, which compare exact Chinese
// status texts.
class MetricsWindowTest : public ::testing::Test {
protected:
    ~MetricsWindowTest() override { language::EnglishUi.store(false); }
};

// Feeds in a section broken in three ways and checks each repair: zero columns become 1, the
// repeated cpu and the unknown group give way to a full list of 7, and an emptied metrics list is
// refilled to catalogue size. The valid entry cpu keeps its place at the front.
TEST_F(MetricsWindowTest, TheWorkingCopyIsANormalisedCloneAndTheCallersSectionStaysAsItWas) {
    MonitorCfg current;
    current.columns = 0;
    current.group_order = {"cpu", "cpu", "nonsense"};
    current.metrics.clear();
    // Taken before the state is made, so the later comparison covers both the normalising and the
    // col_2 command. Either one writing through to the caller's section would show up here.
    const MonitorCfg before = current;
    MetricsWindowState s = light_state(current);
    EXPECT_EQ(s.working.columns, 1);
    EXPECT_EQ(s.working.group_order.size(), 7u);
    EXPECT_EQ(s.working.group_order.front(), "cpu");
    EXPECT_EQ(s.working.metrics.size(), config::METRIC_CATALOG.size());
    run_metrics_command(s, "col_2");
    EXPECT_EQ(current, before);
    EXPECT_EQ(metrics_sampler_groups(),
              (std::vector<std::string>{"clock", "cpu", "gpu", "memory", "net", "disk", "system"}));
}

// Hiding changes the group flag and leaves the metric list alone. The three edits differ in kind
// (one turned on, one turned off, one restyled), so a show that reset the group to its defaults
// would be caught whichever part it touched.
TEST_F(MetricsWindowTest, HidingAGroupAndShowingItAgainKeepsItsChoices) {
    MetricsWindowState s = light_state();
    run_metrics_command(s, "m_tog_cpu_voltage");  // on (off by default)
    run_metrics_command(s, "m_tog_cpu_temp");     // off
    run_metrics_command(s, "m_style_curve_cpu_load");
    // Copied after the edits and before the first toggle, then compared once hidden and once
    // shown, so a loss on either half of the round trip is told apart.
    const std::vector<config::MonitorMetricCfg> chosen = s.working.metrics;
    run_metrics_command(s, "grp_toggle_cpu");
    EXPECT_FALSE(s.working.show_cpu);
    EXPECT_EQ(s.working.metrics, chosen);
    run_metrics_command(s, "grp_toggle_cpu");
    EXPECT_TRUE(s.working.show_cpu);
    EXPECT_EQ(s.working.metrics, chosen);
    EXPECT_TRUE(enabled(s, "cpu_voltage"));
    EXPECT_FALSE(enabled(s, "cpu_temp"));
    EXPECT_EQ(style_of(s, "cpu_load"), MetricStyle::Curve);
}

// The exception to the rule that a toggle leaves the metrics alone: a group with nothing enabled
// would come back as an empty card, so showing it turns on mem_phys, mem_avail and mem_commit
// together.
TEST_F(MetricsWindowTest, ShowingAGroupWhoseMetricsAreAllOffEnablesEveryOneOfThem) {
    MetricsWindowState s = light_state();
    // The style is changed from its default first, so that the later check can tell "kept its
    // style" from "was reset to the default style".
    run_metrics_command(s, "m_style_text_mem_phys");
    run_metrics_command(s, "m_tog_mem_phys");  // the only one on by default
    // Fatal on purpose: if another memory metric were on by default, the show below would take the
    // ordinary path and the test would prove nothing.
    ASSERT_TRUE(config::enabled_group_metrics(s.working.metrics, MonitorGroup::Memory).empty());
    run_metrics_command(s, "grp_toggle_memory");  // hide
    EXPECT_FALSE(s.working.show_memory);
    // Hiding must not do the enabling. The list is still empty here, so the change seen afterwards
    // belongs to the show alone.
    EXPECT_TRUE(config::enabled_group_metrics(s.working.metrics, MonitorGroup::Memory).empty());
    run_metrics_command(s, "grp_toggle_memory");  // show
    EXPECT_TRUE(s.working.show_memory);
    for (const char* id : {"mem_phys", "mem_avail", "mem_commit"}) {
        EXPECT_TRUE(enabled(s, id)) << id;
    }
    // Each keeps the style it had.
    EXPECT_EQ(style_of(s, "mem_phys"), MetricStyle::Text);
    // mem_commit was never restyled, so enabling it brings it up in its default Bar.
    EXPECT_EQ(style_of(s, "mem_commit"), MetricStyle::Bar);
}

// A chip's zone id carries both the style and the metric. The command applies the style when the
// catalogue row offers it, and otherwise leaves the row as it was.
TEST_F(MetricsWindowTest, AStyleChipSetsOnlyAStyleTheRowOffersAndKeepsTheEnabledFlag) {
    struct Case {
        const char* zone;
        const char* metric;
        MetricStyle expected;
        bool enabled;
    };
    // The first two cases are accepted and the last two refused. For example, cpu_voltage becomes
    // Text yet stays off, while net_speed asked for Ring keeps its Curve.
    const Case cases[] = {
        {"m_style_curve_cpu_load", "cpu_load", MetricStyle::Curve, true},
        {"m_style_text_cpu_voltage", "cpu_voltage", MetricStyle::Text, false},
        // The clock's rows offer text only.
        {"m_style_curve_clock_time", "clock_time", MetricStyle::Text, true},
        // Ring is not a style of the net speed row.
        {"m_style_ring_net_speed", "net_speed", MetricStyle::Curve, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        // A fresh state for each case keeps an earlier style change from hiding a later one that
        // failed.
        MetricsWindowState s = light_state();
        run_metrics_command(s, c.zone);
        EXPECT_EQ(style_of(s, c.metric), c.expected);
        EXPECT_EQ(enabled(s, c.metric), c.enabled);
    }
}

// Each id breaks at a different point of the parsing: an unknown group, an unknown style, an empty
// group name, wrong letter case, a group name where a metric is due, a missing metric, an unknown
// metric, and an unknown command. All must fall through without an edit, a status text or closing
// the window.
TEST_F(MetricsWindowTest, ZoneIdsThatNameNoGroupStyleOrMetricChangeNothing) {
    for (const char* id : {"grp_toggle_foo", "m_style_wide_cpu_load", "grp_col_", "grp_up_Cpu", "m_tog_cpu",
                           "m_style_curve", "m_style_bar_nothing", "m_up_x", "unknown"}) {
        SCOPED_TRACE(id);
        MetricsWindowState s = light_state();
        const MonitorCfg before = s.working;
        run_metrics_command(s, id);
        EXPECT_EQ(s.working, before);
        EXPECT_TRUE(s.status.empty());
        EXPECT_FALSE(s.done);
    }
}

// The filter judges by the snapshot, so an empty one makes every metric that needs a reading
// unavailable. The test works out the expected count from what is left on, so it needs no fixed
// number when the catalogue grows.
TEST_F(MetricsWindowTest, OnAnEmptySnapshotTheFilterTurnsOffEveryMetricThatNeedsAReadingAndCountsThem) {
    MetricsWindowState s = light_state();
    s.snapshot = monitor::testing::new_snapshot();
    // Turning on the whole catalogue first makes the arithmetic below hold: each metric that is
    // off afterwards was turned off by the filter, so catalogue size minus those still on equals
    // the reported count.
    for (const config::MetricDef& def : config::METRIC_CATALOG) {
        s.working.set_metric(def.id, true, def.default_style);
    }
    // A hidden group is still filtered, which the check on gpu_temp below proves. The flag itself
    // must come through unchanged.
    s.working.show_gpu = false;
    run_metrics_command(s, "filter_avail");
    int still_on = 0;
    for (const config::MetricDef& def : config::METRIC_CATALOG) {
        if (enabled(s, def.id)) {
            ++still_on;
            EXPECT_TRUE(monitor::metric_value_text(s.snapshot, def.id).available) << def.id;
        }
    }
    // The clock needs no reading; the processor's and the graphics card's do, hidden or not.
    EXPECT_TRUE(enabled(s, "clock_time"));
    EXPECT_FALSE(enabled(s, "cpu_load"));
    EXPECT_FALSE(enabled(s, "gpu_temp"));
    const int off = static_cast<int>(config::METRIC_CATALOG.size()) - still_on;
    // Guards against a filter that did nothing, where the count would be 0.
    ASSERT_GT(off, 0);
    EXPECT_EQ(s.status, "已取消勾选 " + std::to_string(off) + " 项本机暂不可用的指标");
    EXPECT_FALSE(s.working.show_gpu);  // group flags stay
    EXPECT_TRUE(s.working.show_cpu);

    // A second run finds nothing left to turn off, so it takes the other status text instead of
    // reporting a count of 0.
    run_metrics_command(s, "filter_avail");
    EXPECT_EQ(s.status, "当前已勾选的指标在本机均可用");

    // The status is worded when the command runs, so switching the language here affects the next
    // command. Turning cpu_load back on gives the filter exactly one metric to remove, hence the 1
    // in the text.
    language::EnglishUi.store(true);
    run_metrics_command(s, "m_tog_cpu_load");
    run_metrics_command(s, "filter_avail");
    EXPECT_EQ(s.status, "Disabled 1 unavailable metric(s) on this PC");
}

// Four edits of different kinds (layout, option, group flag, metric) are made first, so a reset
// that missed one of them would show.
TEST_F(MetricsWindowTest, ResetRestoresTheDefaultsAndSaysSo) {
    MetricsWindowState s = light_state();
    run_metrics_command(s, "col_2");
    run_metrics_command(s, "toggle_auto_hide");
    run_metrics_command(s, "grp_toggle_net");
    run_metrics_command(s, "m_tog_cpu_load");
    run_metrics_command(s, "reset_default");
    // The expected value starts from the result and is reset once more. Equality means the command
    // left nothing that reset_display would still change, and fields outside the display settings
    // compare equal to themselves. The explicit checks that follow pin the actual default values.
    MonitorCfg expected = s.working;
    expected.reset_display();
    EXPECT_EQ(s.working, expected);
    EXPECT_EQ(s.working.columns, 1);
    EXPECT_FALSE(s.working.auto_hide_unavailable);
    EXPECT_TRUE(s.working.show_net);
    EXPECT_TRUE(enabled(s, "cpu_load"));
    EXPECT_EQ(s.status, "已恢复默认显示内容与默认顺序");
}

// Duplicates and unknown names enter in two ways: through the caller's section, which is
// normalised on entry, and through edits made afterwards, which have to be cleaned up by confirm.
TEST_F(MetricsWindowTest, TwoColumnsThenConfirmAcceptsTheNormalisedCopy) {
    MonitorCfg current;
    current.col_left = {"cpu", "cpu", "bogus"};
    current.col_right = {"gpu"};
    MetricsWindowState s = light_state(current);
    s.working.col_left.push_back("net");  // an edit made unnormalised on purpose
    // gpu is already in the right column, so this puts one group in both columns. The sorted union
    // below must still hold it once.
    s.working.col_left.push_back("gpu");
    run_metrics_command(s, "col_2");
    // Changing the layout leaves the window open; confirm is what sets done and accepted.
    EXPECT_FALSE(s.done);
    run_metrics_command(s, "confirm");
    EXPECT_TRUE(s.accepted);
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.working.columns, 2);
    // Joined and sorted because the test cares that each of the seven groups sits in exactly one
    // column, not which column it landed in.
    std::vector<std::string> all = s.working.col_left;
    all.insert(all.end(), s.working.col_right.begin(), s.working.col_right.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"clock", "cpu", "disk", "gpu", "memory", "net", "system"}));
    // Normalising the accepted copy again must change nothing, so a caller can store it as it
    // stands.
    MonitorCfg normalised = s.working;
    normalised.normalize();
    EXPECT_EQ(s.working, normalised);
}

// An edit comes first, so that the working copy differs from the caller's. The caller tells the
// two endings apart by accepted, since done is set in both.
TEST_F(MetricsWindowTest, CloseAndCancelEndWithoutAccepting) {
    for (const char* id : {"close", "cancel"}) {
        MetricsWindowState s = light_state();
        run_metrics_command(s, "col_2");
        run_metrics_command(s, id);
        EXPECT_TRUE(s.done) << id;
        EXPECT_FALSE(s.accepted) << id;
    }
}

// The same up and down commands act on different lists: group_order in one column, col_left or
// col_right in two. Metric moves act on the metrics list in either mode.
TEST_F(MetricsWindowTest, GroupAndMetricMovesFollowTheColumnMode) {
    MetricsWindowState s = light_state();
    run_metrics_command(s, "grp_dn_clock");
    EXPECT_EQ(config::ordered_monitor_groups(s.working.group_order)[1], MonitorGroup::Clock);
    run_metrics_command(s, "col_2");
    // Saved after the switch to two columns, to show that the moves below leave the one-column
    // order alone.
    const std::vector<std::string> order = s.working.group_order;
    // In two columns the column list moves: cpu goes above clock in the left column.
    run_metrics_command(s, "grp_up_cpu");
    EXPECT_EQ(s.working.group_order, order);
    EXPECT_EQ(s.working.col_left.front(), "cpu");
    // Switching columns appends at the end of the other list, so cpu leaves the left column and
    // becomes the last of the right.
    run_metrics_command(s, "grp_col_cpu");
    EXPECT_EQ(s.working.col_right.back(), "cpu");
    run_metrics_command(s, "m_dn_cpu_load");
    // cpu_load starts first and trades places with its lower neighbour cpu_temp; the up command
    // then undoes it.
    const std::vector<config::GroupMetric> rows = config::group_metric_settings(s.working.metrics, MonitorGroup::Cpu);
    EXPECT_EQ(rows[0].def->id, "cpu_temp");
    EXPECT_EQ(rows[1].def->id, "cpu_load");
    run_metrics_command(s, "m_up_cpu_load");
    EXPECT_EQ(config::group_metric_settings(s.working.metrics, MonitorGroup::Cpu)[0].def->id, "cpu_load");
}

// The size is 900 x 680 times the scale, limited to the screen less 32 across and 48 down, then
// centred.
TEST_F(MetricsWindowTest, PlacementScalesClampsAndCentresWithIntegerHalves) {
    struct Case {
        double scale;
        std::int32_t screen_w;
        std::int32_t screen_h;
        MetricsPlacement expected;
    };
    // Traced for the second row: 900 * 1.5 = 1350 is cut to 1280 - 32 = 1248, and 680 * 1.5 = 1020
    // to 800 - 48 = 752, leaving margins of 16 and 24. In the third, the limits come from 800 x
    // 600 but centring uses the real screen, so (700 - 768) / 2 = -34. In the last, 281 / 2 and
    // 257 / 2 drop their halves to 140 and 128.
    const Case cases[] = {
        {1.0, 1920, 1080, {510, 200, 900, 680}},
        {1.5, 1280, 800, {16, 24, 1248, 752}},
        // A small screen counts as 800 x 600.
        {1.0, 700, 500, {-34, -26, 768, 552}},
        {0.8, 1001, 801, {140, 128, 720, 544}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen_w);
        const MetricsPlacement got = metrics_window_placement(c.scale, c.screen_w, c.screen_h);
        EXPECT_EQ(got.left, c.expected.left);
        EXPECT_EQ(got.top, c.expected.top);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
    }
    // The scale is DPI / 96 times the user's factor, and that factor is held between 0.8 and 2.0:
    // 144 / 96 * 1.0 = 1.5, while 3.0 counts as 2.0 and 0.5 as 0.8.
    EXPECT_DOUBLE_EQ(metrics_window_scale(144, 1.0), 1.5);
    EXPECT_DOUBLE_EQ(metrics_window_scale(96, 3.0), 2.0);
    EXPECT_DOUBLE_EQ(metrics_window_scale(96, 0.5), 0.8);
}

// ---- The painter ----

class MetricsPaintTest : public MetricsWindowTest {
protected:
    // Starts from a desktop snapshot so that rows have readings. Nothing is painted yet, so a test
    // must call paint() before it looks at zones or the scroll limit.
    MetricsPaintTest() : state(light_state()) { state.snapshot = monitor::testing::desktop_snapshot(); }

    // Clears the canvas first, so that lookups see the last frame alone. Painting also rewrites
    // the state: its zones, the maximum scroll and the clamped offset, which presses and the wheel
    // then use.
    void paint(float w = 900, float h = 680) {
        canvas.clear();
        paint_metrics_window(canvas, state, w, h);
    }
    [[nodiscard]] std::vector<std::string> zone_ids() const {
        std::vector<std::string> ids;
        for (const MetricsZone& z : state.zones) {
            ids.push_back(z.id);
        }
        return ids;
    }
    [[nodiscard]] bool has_zone(std::string_view id) const {
        return std::any_of(state.zones.begin(), state.zones.end(), [id](const MetricsZone& z) { return z.id == id; });
    }
    // Finds the first text drawn with exactly this wording. The pointer leads into the canvas's
    // own list, so it is good until the next paint() clears that list.
    [[nodiscard]] const DrawCall* text_call(std::string_view text) const {
        for (const DrawCall& c : canvas.calls()) {
            if (c.op == DrawOp::Text && c.text == text) {
                return &c;
            }
        }
        return nullptr;
    }

    MetricsWindowState state;
    RecordingCanvas canvas;
};

// The order matters because a press runs the first zone that contains the point, and the slices
// below fix it position by position.
TEST_F(MetricsPaintTest, ZonesComeInTheirRegistrationOrder) {
    paint(900, 4000);  // tall enough for every card
    const std::vector<std::string> ids = zone_ids();
    ASSERT_GT(ids.size(), 10u);
    EXPECT_EQ(
        std::vector<std::string>(ids.begin(), ids.begin() + 6),
        (std::vector<std::string>{"close", "col_1", "col_2", "toggle_auto_hide", "filter_avail", "reset_default"}));
    // The footer buttons are registered last, after all the cards, so they are counted from the
    // end.
    EXPECT_EQ(std::vector<std::string>(ids.end() - 2, ids.end()), (std::vector<std::string>{"confirm", "cancel"}));
    // The clock: its heading and down button, then its rows (one style each: no chips).
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 6, ids.begin() + 20),
              (std::vector<std::string>{"grp_toggle_clock", "grp_dn_clock", "m_tog_clock_time", "m_dn_clock_time",
                                        "m_tog_clock_date", "m_up_clock_date", "m_dn_clock_date", "m_tog_clock_lunar",
                                        "m_up_clock_lunar", "grp_toggle_cpu", "grp_up_cpu", "grp_dn_cpu",
                                        "m_tog_cpu_load", "m_style_ring_cpu_load"}));
    // cpu_load offers four styles and so has four chips, with the ring chip ending the slice
    // before. As the first row of its card it has a down button but no up button.
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 20, ids.begin() + 24),
              (std::vector<std::string>{"m_style_bar_cpu_load", "m_style_curve_cpu_load", "m_style_text_cpu_load",
                                        "m_dn_cpu_load"}));
    // Groups follow the one-column order.
    std::vector<std::string> headings;
    for (const std::string& id : ids) {
        // The prefix is 11 characters long, so what remains after substr(11) is the group id.
        if (id.starts_with("grp_toggle_")) {
            headings.push_back(id.substr(11));
        }
    }
    EXPECT_EQ(headings, (std::vector<std::string>{"clock", "cpu", "gpu", "memory", "net", "disk", "system"}));
    // Every catalogue row has its toggle.
    EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](const std::string& id) { return id.starts_with("m_tog_"); }),
              32);
}

// With two columns the ends are judged per column: gpu loses its up button because it heads the
// right column, although it stands third in the one-column order.
TEST_F(MetricsPaintTest, TheFirstGroupOfEachColumnHasNoUpAndTheLastNoDownButton) {
    struct Case {
        std::uint8_t columns;
        std::vector<std::string> firsts;
        std::vector<std::string> lasts;
    };
    const Case cases[] = {
        {1, {"clock"}, {"system"}},
        {2, {"clock", "gpu"}, {"system", "disk"}},
    };
    // The loop ends on the two-column case, and the checks after it read that last frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        state.working.columns = c.columns;
        paint(900, 4000);
        for (const MonitorGroup g : config::kMonitorGroups) {
            const std::string id(config::monitor_group_id(g));
            const bool first = std::find(c.firsts.begin(), c.firsts.end(), id) != c.firsts.end();
            const bool last = std::find(c.lasts.begin(), c.lasts.end(), id) != c.lasts.end();
            EXPECT_EQ(has_zone("grp_up_" + id), !first) << id;
            EXPECT_EQ(has_zone("grp_dn_" + id), !last) << id;
            EXPECT_EQ(has_zone("grp_col_" + id), c.columns == 2) << id;
        }
    }
    // Two columns: the left column's groups, then the right's; the right's switch is selected.
    const std::vector<std::string> ids = zone_ids();
    const auto at = [&ids](std::string_view id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(at("grp_toggle_system"), at("grp_toggle_gpu"));
    ASSERT_NE(text_call("右列 ⇄"), nullptr);
    EXPECT_EQ(text_call("右列 ⇄")->colour, 0xFFFFFFFFu);
    EXPECT_EQ(text_call("左列 ⇄")->colour, state.palette.text);
}

// Zones follow what is painted, so a heading that has scrolled out of view must not be pressable
// even though its rows still are.
TEST_F(MetricsPaintTest, AHeadingScrolledAboveTheViewportRegistersNoZone) {
    paint();
    ASSERT_GT(state.max_scroll, 20);
    state.scroll = 20;  // the clock's heading at y 81, above 86
    paint();
    EXPECT_FALSE(has_zone("grp_toggle_clock"));
    EXPECT_FALSE(has_zone("grp_dn_clock"));
    EXPECT_TRUE(has_zone("m_tog_clock_time"));
    // A press there falls through to nothing.
    const MonitorCfg before = state.working;
    // The card has moved from y 96 up to 76, so this point lies where the heading would be drawn.
    // The press is tried on the stale spot to show that no invisible button is left.
    EXPECT_EQ(metrics_left_press(state, {40, 76 + 5 + 12}), PressOutcome::None);
    EXPECT_EQ(state.working, before);
    // Unscrolled, the same press hides the clock.
    state.scroll = 0;
    paint();
    EXPECT_EQ(metrics_left_press(state, {40, 96 + 5 + 12}), PressOutcome::Command);
    EXPECT_FALSE(state.working.show_clock);
}

// The viewport takes the window's height less 150 but at least 120: a height of 200 would leave 50
// and is raised to 120, while 680 leaves 530.
TEST_F(MetricsPaintTest, ALowWindowKeepsAViewportOf120) {
    paint(900, 200);
    const auto clip = std::find_if(canvas.calls().begin(), canvas.calls().end(),
                                   [](const DrawCall& c) { return c.op == DrawOp::PushClip; });
    ASSERT_NE(clip, canvas.calls().end());
    EXPECT_FLOAT_EQ(clip->rect.x, 14);
    EXPECT_FLOAT_EQ(clip->rect.y, 96);
    EXPECT_FLOAT_EQ(clip->rect.w, 900 - 38);
    EXPECT_FLOAT_EQ(clip->rect.h, 120);
    paint(900, 680);
    const auto tall = std::find_if(canvas.calls().begin(), canvas.calls().end(),
                                   [](const DrawCall& c) { return c.op == DrawOp::PushClip; });
    EXPECT_FLOAT_EQ(tall->rect.h, 530);
}

// The expected green differs per theme, so the colour has to come from the palette in the state at
// paint time.
TEST_F(MetricsPaintTest, AvailableValuesTakeThePalettesGreenAndUnavailableOnesSayNoData) {
    struct Case {
        const char* theme;
        Color green;
    };
    for (const Case& c : {Case{"dark", 0xFF91E164}, Case{"light", 0xFF448214}}) {
        SCOPED_TRACE(c.theme);
        state.palette = palette::resolve_theme_palette(c.theme);
        paint();
        // Asks the same formatter for the wording, so the test follows the snapshot's reading
        // instead of a fixed text.
        const std::string value = monitor::metric_value_text(state.snapshot, "cpu_load").text;
        const DrawCall* pill = text_call(value);
        ASSERT_NE(pill, nullptr) << value;
        EXPECT_EQ(pill->colour, c.green);
        EXPECT_FLOAT_EQ(pill->rect.x, 309);
    }
    state.snapshot = monitor::testing::new_snapshot();
    paint();
    const DrawCall* missing = text_call("— · 本机无数据");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->colour, state.palette.text_muted);
    // The pill's background is a separate call, matched by its left edge at 302 and the text's own
    // y. The text starts 7 further in, at 309.
    const auto fill = std::find_if(canvas.calls().begin(), canvas.calls().end(), [missing](const DrawCall& d) {
        return d.op == DrawOp::FillRoundRect && d.rect.x == 302 && d.rect.y == missing->rect.y;
    });
    ASSERT_NE(fill, canvas.calls().end());
    EXPECT_EQ(fill->colour, 0x18A09696u);
    // The processor's tip shows while no elevated sensor reads.
    EXPECT_NE(text_call("提示：温度/功耗/风扇需提权传感器以读取完整内核数据"), nullptr);
}

// Hiding a group takes its enabled metrics out of the first number but leaves the total of 32 and
// the available count alone.
TEST_F(MetricsPaintTest, TheEnglishFooterCountsEnabledAndAvailableMetrics) {
    language::EnglishUi.store(true);
    state.snapshot = monitor::testing::laptop_snapshot();
    state.working.show_net = false;  // its enabled metric is not counted
    paint();
    EXPECT_NE(text_call("Enabled 12/32 metrics  ·  Available on this PC: 20   ·  Layout: 1 Column"), nullptr);
    EXPECT_NE(text_call("Customize Monitor Metrics, Display Styles & Arrangement"), nullptr);
    state.working.columns = 2;
    paint();
    EXPECT_NE(text_call("Enabled 12/32 metrics  ·  Available on this PC: 20   ·  Layout: 2 Columns"), nullptr);
    // A status text takes the footer's place.
    run_metrics_command(state, "reset_default");
    paint();
    EXPECT_NE(text_call("Restored default metrics & order"), nullptr);
    // The reset brings net back, so the count would now be 13, and the layout one column. This is
    // the exact footer that would be drawn if the status text had not replaced it.
    EXPECT_EQ(text_call("Enabled 13/32 metrics  ·  Available on this PC: 20   ·  Layout: 1 Column"), nullptr);
}

// One wheel notch of 120 scrolls by 56, and a negative delta scrolls down. Two notches up from 56
// would give -56, which is held at 0.
TEST_F(MetricsPaintTest, TheWheelStopsAtZeroAndAtTheLastMaxScroll) {
    paint();
    ASSERT_GT(state.max_scroll, 112);
    metrics_wheel(state, -120);
    EXPECT_FLOAT_EQ(state.scroll, 56);
    metrics_wheel(state, 240);
    EXPECT_FLOAT_EQ(state.scroll, 0);
    for (int i = 0; i < 100; ++i) {
        metrics_wheel(state, -120);
    }
    EXPECT_FLOAT_EQ(state.scroll, state.max_scroll);
    // A taller window: the next paint lowers the max scroll and clamps the offset to it.
    const float old_max = state.max_scroll;
    // The window grows by 220, all of which goes to the viewport, so the scrollable rest shrinks
    // by the same 220. The offset stood at the old maximum and has to follow it down.
    paint(900, 900);
    EXPECT_FLOAT_EQ(state.max_scroll, old_max - 220);
    EXPECT_FLOAT_EQ(state.scroll, state.max_scroll);
}

// The title strip is 900 wide and holds the close button too, so zones are tried before the drag:
// x 300 starts a drag, while x 873 at the same height closes the window.
TEST_F(MetricsPaintTest, PressesRunTheFirstZoneAndTheTitleStripStartsADrag) {
    paint();
    const MetricsZone* close = metrics_zone_at(state.zones, {900 - 42, 8});  // its corner
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->id, "close");
    EXPECT_EQ(metrics_left_press(state, {300, 20}), PressOutcome::Drag);
    // A point on the body outside every zone does nothing, and in particular does not drag.
    EXPECT_EQ(metrics_left_press(state, {850, 400}), PressOutcome::None);
    EXPECT_FALSE(state.done);
    EXPECT_EQ(metrics_left_press(state, {174 + 38, 53 + 12}), PressOutcome::Command);
    EXPECT_EQ(state.working.columns, 2);
    EXPECT_EQ(metrics_left_press(state, {900 - 42 + 15, 20}), PressOutcome::Command);
    EXPECT_TRUE(state.done);
    EXPECT_FALSE(state.accepted);
}

}  // namespace
}  // namespace kx::ui::metrics_window
