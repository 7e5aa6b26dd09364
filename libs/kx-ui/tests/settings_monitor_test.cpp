// The Monitor page: its layout, the group rows and summary, the sliders and the arrangement
// button, the metrics window over a scripted hook, and the sensor host's task both directly
// (elevated, scripted task hooks) and through a launcher standing in for the elevated copy.
#include <algorithm>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/native/elevation.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_monitor.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_elevated.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/settings_window/settings_widgets.h"
#include "kx/ui/ui_scale.h"
#include "settings_elevated_test_support.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using config::MonitorGroup;
using config::MonitorMetricCfg;
using testing::text_call;

// The tests open one settings page over scripted services, paint it into a recording canvas and
// compare texts and hit zones with positions worked out from the constants here. Painting also
// fills the state's zone list, so a test paints before it looks up a button or slider. Commands
// then change the config and the status, and a further paint shows the result. For the scheduled
// task there are two routes: an elevated process calls the scripted hooks itself, while any other
// starts a copy through the sandbox's launcher and reads its outcome.
constexpr float kU = 980;
constexpr float kV = 680;
constexpr float kTop = 86;
// The 58 is the two outer margins of 18 and the gap of 22, so each column is (980 - 58) / 2 = 461
// wide.
const float kColumn = (kU - 58) / 2;
// The right column starts after the margin, the left column and the gap: 18 + 461 + 22 = 501.
const float kRightX = 18 + kColumn + 22;
// Heading, eight checkbox rows, 6: the summary line's y; 24 more: the buttons'.
const float kSummaryY = kTop + 26 + 8 * 28 + 6;
// Heading, four slider rows, 4: the arrangement button's y.
const float kColumnsY = kTop + 26 + 4 * 46 + 4;

constexpr std::string_view kRegistered = "已注册传感器开机静默提权任务（以后开机自动免 UAC 启动）";
constexpr std::string_view kDeleted = "已删除传感器开机静默提权任务";
constexpr std::string_view kEnableTask = "启用传感器随系统提权启动";
constexpr std::string_view kStopTask = "停止传感器提权自启任务";

// Holds both the answers the services give and a record of how they were called. The lambdas from
// services() point into this object, so it must outlive the state that uses them.
struct Script {
    bool task_exists = false;
    int task_queries = 0;
    // Answers for the metrics window, one for each time it is shown; an empty optional stands for
    // a cancelled window.
    std::deque<std::optional<config::MonitorCfg>> metrics_answers;
    std::vector<config::MonitorCfg> metrics_shown;
    std::vector<WindowHandle> metrics_owners;
    // Success by default, so a test sets it only to make the task hooks refuse.
    std::expected<void, std::string> task_answer;
    std::vector<std::string> task_calls;  // "register {folder}", "delete {name}"

    SettingsServices services() {
        SettingsServices s;
        s.show_metrics_window = [this](WindowHandle owner, const config::MonitorCfg& current,
                                       const palette::ThemePalette&) {
            metrics_owners.push_back(owner);
            metrics_shown.push_back(current);
            return testing::next_answer(metrics_answers);
        };
        s.sensor_host_task_exists = [this] {
            // Counted because the tests check how often painting asks, not just what it is told.
            ++task_queries;
            return task_exists;
        };
        s.register_sensor_host_task = [this](const std::filesystem::path& data_dir) {
            // Recorded before the answer is given, so a refused call is in the list too.
            task_calls.push_back("register " + core::path_to_utf8(data_dir));
            return task_answer;
        };
        s.delete_scheduled_task = [this](std::string_view name) {
            task_calls.push_back("delete " + std::string(name));
            return task_answer;
        };
        return s;
    }
};

// Every catalogue metric as an entry, each enabled or not.
std::vector<config::MonitorMetricCfg> all_metrics(bool enabled) {
    std::vector<config::MonitorMetricCfg> metrics;
    for (const config::MetricDef& def : config::METRIC_CATALOG) {
        metrics.push_back({std::string(def.id), enabled, def.default_style});
    }
    return metrics;
}

// Counts from the catalogue itself, so the expected sums follow it when metrics are added to a
// group.
std::size_t catalogue_size(MonitorGroup group) {
    return static_cast<std::size_t>(std::ranges::count_if(
        config::METRIC_CATALOG, [group](const config::MetricDef& def) { return def.group == group; }));
}

void hide_all_groups(config::MonitorCfg& m) {
    for (MonitorGroup g : config::kMonitorGroups) {
        // show_flag gives access to the group's own flag, so the assignment changes the config.
        // The enabled state of the single metrics is left alone.
        m.show_flag(g) = false;
    }
}

class SettingsMonitorTest : public ::testing::Test {
protected:
    // The positions in this file hold at a scale of 1 only, and UiScale is global, so it is set
    // before the page is opened.
    SettingsMonitorTest() {
        core::set_diag_log_path(log_dir_ / "diag.log");
        UiScale.store(1.0);
        open(config::AppConfig::make_default());
    }
    // Undoes the global scale and log path while log_dir_ still exists, because members are
    // destroyed after this body.
    ~SettingsMonitorTest() override {
        UiScale.store(1.0);
        core::set_diag_log_path(std::nullopt);
    }

    // Replaces the state, dropping the old one with its zones and status. The language is set in
    // the config as well as by chinese_, so the two agree.
    void open(config::AppConfig config) {
        config.general.language = "zh-CN";
        state_ = make_settings_state(std::move(config), 8, {}, script_.services());
        // A made-up handle, used only to check that the metrics window is given this window as its
        // owner.
        state_->hwnd = reinterpret_cast<WindowHandle>(0x1234);
    }
    // Besides returning the draw calls, this updates the state's zones, which zone() and slider()
    // search.
    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    // Finds buttons by their id and, failing that, sliders by theirs. The pointer leads into the
    // state's zone list, so use it before the next paint changes that list.
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id) {
                return &z;
            }
            if (const auto* s = std::get_if<SliderZone>(&z.action); s != nullptr && s->id == id) {
                return &z;
            }
        }
        return nullptr;
    }
    // The reference lives in the zone list, so a test that paints again takes a copy first, as the
    // drag test does.
    const SliderZone& slider(std::string_view id) const {
        const HitZone* z = zone(id);
        EXPECT_NE(z, nullptr) << id;
        return std::get<SliderZone>(z->action);
    }
    // The ys of the ticked checkbox rows of the left column.
    static std::set<float> ticked_rows(const RecordingCanvas& canvas) {
        std::set<float> ys;
        for (const DrawCall& call : canvas.calls()) {
            // Ticks at x 18 belong to the left column. A tick is drawn 3 below the top of its row,
            // and taking that off gives the row's y. These are whole numbers, which a float holds
            // exactly, so looking them up in the set is reliable.
            if (call.op == DrawOp::Text && call.text == "✓" && call.rect.x == 18) {
                ys.insert(call.rect.y - 3);
            }
        }
        return ys;
    }
    // The extra 1 skips the row that shows or hides the whole panel. Group 0 is at 86 + 26 + 28 =
    // 140, group 6 at 308.
    static float group_row_y(std::size_t index) { return kTop + 26 + 28 * static_cast<float>(index + 1); }
    static void expect_rect(RectF got, RectF want) {
        EXPECT_FLOAT_EQ(got.x, want.x);
        EXPECT_FLOAT_EQ(got.y, want.y);
        EXPECT_FLOAT_EQ(got.w, want.w);
        EXPECT_FLOAT_EQ(got.h, want.h);
    }

    kx::testing::TempDir log_dir_{"settings-monitor-log"};
    kx::testing::UiLanguageScope chinese_{false};
    // The launcher, the test's temporary and data folders, and `is_elevated` false.
    testing::ElevatedRunSandbox sandbox_;
    Script script_;
    // Last, so that it is destroyed first, while the script its services point into and the
    // sandbox are still there.
    std::unique_ptr<SettingsState> state_;
};

// ---- the painter ----

TEST_F(SettingsMonitorTest, BothColumnsLayTheirControlsOutFromThePageTop) {
    const RecordingCanvas canvas = paint();
    const DrawCall* left = text_call(canvas, "资源监控模块（按需懒加载）");
    const DrawCall* right = text_call(canvas, "缩放、位置与提权传感器");
    // The rectangles below are read through these pointers, so a missing heading has to stop the
    // test here.
    ASSERT_TRUE(left && right);
    expect_rect(left->rect, {18, kTop, kColumn, 22});
    expect_rect(right->rect, {kRightX, kTop, kColumn, 22});
    const DrawCall* summary = text_call(canvas, monitor_summary_text(state_->config.monitor));
    ASSERT_NE(summary, nullptr);
    expect_rect(summary->rect, {18, kSummaryY, kColumn, 20});
    EXPECT_EQ(summary->colour, settings_colors(state_->palette).text_muted);

    // Positions follow from the constants: the customize button is at 342 + 24 = 366 and 250 wide,
    // and the reset button starts 10 to its right at 18 + 250 + 10 = 278.
    const struct {
        const char* id;
        RectF rect;
    } buttons[] = {
        {"m_enabled", {18, kTop + 26, kColumn, 24}},           {"m_clock", {18, group_row_y(0), kColumn, 24}},
        {"m_sys", {18, group_row_y(6), kColumn, 24}},          {"m_customize", {18, kSummaryY + 24, 250, 30}},
        {"m_reset_default", {278, kSummaryY + 24, 114, 30}},   {"m_col_cycle", {kRightX, kColumnsY, 240, 28}},
        {"m_sensor_task", {kRightX, kColumnsY + 36, 240, 28}},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        const HitZone* z = zone(b.id);
        ASSERT_NE(z, nullptr);
        expect_rect(z->rect, b.rect);
    }
    for (const char* label :
         {"在桌面上显示监控面板", "时钟（时分秒 + 日期）", "处理器（负载环 + 温度 / 频率 / 风扇 / 功耗）",
          "显卡（NVML / DXGI 温度 / 负载 / 显存 / 风扇）", "内存（已用 / 总量）", "网络（实时速率 + 60 秒曲线）",
          "磁盘与存储（读写速率 / 空间占用）", "电源与系统（电池 / 运行时间 / 进程数）", "自定义显示内容、样式与排列…",
          "恢复默认显示", "整体缩放", "底板浓度", "横向位置", "纵向位置", "面板排列方式：单列纵向 ▾"}) {
        EXPECT_NE(text_call(canvas, label), nullptr) << label;
    }
    // The sliders work in percent although the config keeps scale and position as ratios, so a
    // scale of 1.0 is shown as "100%" and a position of 0.8 as "80%".
    const struct {
        const char* id;
        double minimum;
        double maximum;
        const char* value_text;
    } sliders[] = {
        {"mon_scale", 70, 240, "100%"}, {"mon_op", 0, 100, "26%"}, {"mon_x", 0, 100, "80%"}, {"mon_y", 0, 100, "58%"}};
    for (const auto& s : sliders) {
        SCOPED_TRACE(s.id);
        EXPECT_EQ(slider(s.id).minimum, s.minimum);
        EXPECT_EQ(slider(s.id).maximum, s.maximum);
        EXPECT_NE(text_call(canvas, s.value_text), nullptr);
    }
}

// A shown group none of whose metrics is enabled is unticked; its click shows it with its
// default metrics. A hidden group with enabled metrics is unticked too.
TEST_F(SettingsMonitorTest, GroupRowsAreTickedOnlyForGroupsWithAnEnabledMetric) {
    config::MonitorCfg& m = state_->config.monitor;
    m.metrics = all_metrics(true);
    for (MonitorMetricCfg& entry : m.metrics) {
        // Every entry comes from the catalogue, so find_metric is sure to find it and the result
        // can be used unchecked.
        if (config::find_metric(entry.id)->group == MonitorGroup::Cpu) {
            entry.enabled = false;
        }
    }
    // The opposite case to the CPU group: its metrics stay enabled but the group is hidden.
    m.show_gpu = false;
    std::set<float> ticked = ticked_rows(paint());
    EXPECT_TRUE(ticked.contains(kTop + 26));  // m_enabled
    for (std::size_t g = 0; g < config::kMonitorGroups.size(); ++g) {
        SCOPED_TRACE(g);
        // 1 is the CPU group, shown without an enabled metric, and 2 the GPU group, hidden with
        // all of its metrics enabled.
        const bool expected = g != 1 && g != 2;
        EXPECT_EQ(ticked.contains(group_row_y(g)), expected);
    }

    // The click goes by what the row shows, not by the raw flag. show_cpu is already true, so
    // simply flipping it would hide the group, where the user expects a tick to appear.
    settings_on_command(*state_, "m_cpu");
    EXPECT_TRUE(m.show_cpu);
    EXPECT_TRUE(m.group_visible(MonitorGroup::Cpu));
    EXPECT_TRUE(ticked_rows(paint()).contains(group_row_y(1)));
    settings_on_command(*state_, "m_gpu");
    EXPECT_TRUE(m.show_gpu);
    // A ticked row does the reverse: the click hides the group.
    settings_on_command(*state_, "m_clock");
    EXPECT_FALSE(m.show_clock);
    EXPECT_FALSE(ticked_rows(paint()).contains(group_row_y(0)));
    settings_on_command(*state_, "m_enabled");
    EXPECT_FALSE(m.enabled);
    EXPECT_FALSE(ticked_rows(paint()).contains(kTop + 26));
}

TEST_F(SettingsMonitorTest, TheSummaryCountsEnabledMetricsOfShownGroupsOnly) {
    config::MonitorCfg& m = state_->config.monitor;
    hide_all_groups(m);
    m.metrics = all_metrics(true);
    // Every metric is enabled, yet none counts while its group is hidden. The 32 is the size of
    // the whole catalogue and does not depend on what is shown.
    EXPECT_NE(text_call(paint(), "已选指标： 0/32 项（当前为默认或自定义配置）  ·  排列： 单列纵向"), nullptr);

    m.show_memory = true;
    m.show_net = true;
    m.columns = 2;
    const std::size_t shown = catalogue_size(MonitorGroup::Memory) + catalogue_size(MonitorGroup::Net);
    // With at least two metrics shown, disabling one still leaves some to count.
    ASSERT_GT(shown, 1u);
    EXPECT_EQ(monitor_summary_text(m),
              "已选指标： " + std::to_string(shown) + "/32 项（当前为默认或自定义配置）  ·  排列： 双列紧凑");
    // A disabled metric of a shown group drops out.
    for (MonitorMetricCfg& entry : m.metrics) {
        if (config::find_metric(entry.id)->group == MonitorGroup::Net) {
            entry.enabled = false;
            // Stops after one entry, so the count must fall by exactly 1.
            break;
        }
    }
    EXPECT_EQ(enabled_metric_count(m), shown - 1);
    for (MonitorGroup g : config::kMonitorGroups) {
        m.show_flag(g) = true;
    }
    m.metrics = all_metrics(true);
    EXPECT_EQ(enabled_metric_count(m), 32u);
}

TEST_F(SettingsMonitorTest, TheArrangementButtonShowsAndCyclesTheColumns) {
    // Any value but 2 is shown as a single column and moves on to 2, while 2 goes back to 1. The
    // values 0 and 3 show that a number outside the two layouts is brought back by one click.
    const struct {
        std::uint8_t columns;
        const char* shown;
        std::uint8_t next;
    } cases[] = {
        {0, "面板排列方式：单列纵向 ▾", 2},
        {1, "面板排列方式：单列纵向 ▾", 2},
        {2, "面板排列方式：双列紧凑 ▾", 1},
        {3, "面板排列方式：单列纵向 ▾", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.columns));
        state_->config.monitor.columns = c.columns;
        EXPECT_NE(text_call(paint(), c.shown), nullptr);
        settings_on_command(*state_, "m_col_cycle");
        EXPECT_EQ(state_->config.monitor.columns, c.next);
    }
}

TEST_F(SettingsMonitorTest, TheSlidersSetScaleInTwentiethsOpacityWholeAndPositionClamped) {
    (void)paint();
    const struct {
        const char* id;
        float at;  // of the track's width; outside 0..1 beyond its ends
        double want;
    } cases[] = {
        {"mon_scale", 0, 0.7},    {"mon_scale", 1, 2.4},  {"mon_scale", -0.5f, 0.7},
        {"mon_scale", 1.5f, 2.4}, {"mon_op", 0.486f, 49}, {"mon_op", 1, 100},
        {"mon_x", 0.25f, 0.25},   {"mon_y", 2, 1},        {"mon_y", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.at));
        // The track comes from the painted zone, so the pointer positions below match the slider
        // as drawn.
        const SliderZone s = slider(c.id);
        // The pointer may lie outside the track, as in a drag that leaves it: at -0.5 the scale
        // stays at its minimum, 70 percent or 0.7. Within the track, 0.486 of the opacity range
        // gives 48.6, which is rounded to 49.
        apply_slider_value(*state_, s.id, s.track.x, s.track.w, s.track.x + c.at * s.track.w, s.minimum, s.maximum);
        const config::MonitorCfg& m = state_->config.monitor;
        // The ids are C strings, and == on two of those would compare addresses; the string_view
        // on one side makes it compare the text.
        const double got = c.id == std::string_view("mon_scale") ? m.scale
                           : c.id == std::string_view("mon_op")  ? m.opacity
                           : c.id == std::string_view("mon_x")   ? m.x_ratio
                                                                 : m.y_ratio;
        EXPECT_DOUBLE_EQ(got, c.want);
    }
}

TEST_F(SettingsMonitorTest, ResetRestoresTheDefaultDisplayAndSaysSo) {
    config::MonitorCfg& m = state_->config.monitor;
    // Groups and metrics are both emptied first, so the reset has to restore each of them.
    hide_all_groups(m);
    m.metrics = all_metrics(false);
    m.x_ratio = 0.1;
    settings_on_command(*state_, "m_reset_default");
    EXPECT_EQ(state_->status, "已恢复资源监控默认显示内容（点击右下角「保存」生效）");
    EXPECT_TRUE(m.show_cpu);
    EXPECT_EQ(m.metrics, config::default_monitor_metrics());
    EXPECT_DOUBLE_EQ(m.x_ratio, 0.1);  // the position is not part of the display
}

// ---- the metrics window ----

TEST_F(SettingsMonitorTest, ACancelledMetricsWindowChangesNothingAnEditedOneReplacesTheSection) {
    // A marker text: a cancelled window must leave even the status alone.
    state_->status = "keep";
    const config::AppConfig before = state_->config;
    script_.metrics_answers = {std::nullopt};
    settings_on_command(*state_, "m_customize");
    EXPECT_EQ(state_->config, before);
    EXPECT_EQ(state_->status, "keep");
    ASSERT_EQ(script_.metrics_shown.size(), 1u);
    // The window is handed the section as it stands in the state, including edits that are not
    // saved yet.
    EXPECT_EQ(script_.metrics_shown[0], before.monitor);
    EXPECT_EQ(script_.metrics_owners[0], state_->hwnd);

    config::MonitorCfg edited = before.monitor;
    edited.columns = 2;
    edited.metrics = all_metrics(false);
    edited.col_left = {"net"};
    script_.metrics_answers = {edited};
    settings_on_command(*state_, "m_customize");
    EXPECT_EQ(state_->config.monitor, edited);
    EXPECT_EQ(state_->status, "已更新监控指标、显示样式与排列（点击右下角「保存」生效）");
    // A copy with the old monitor section put back must equal the earlier config, which shows that
    // nothing outside that section changed.
    config::AppConfig others = state_->config;
    others.monitor = before.monitor;
    EXPECT_EQ(others, before);

    state_->services.show_metrics_window = {};
    settings_on_command(*state_, "m_customize");
    EXPECT_EQ(state_->status, "该功能尚未接入");
    // Still 2, so the last command did not reach the script.
    EXPECT_EQ(script_.metrics_shown.size(), 2u);
}

// ---- the sensor host's task ----

TEST_F(SettingsMonitorTest, TheTaskButtonFollowsTheTaskAskedAtEveryPaint) {
    EXPECT_NE(text_call(paint(), kEnableTask), nullptr);
    script_.task_exists = true;
    EXPECT_NE(text_call(paint(), kStopTask), nullptr);
    // Two paints, two queries: outside a drag the answer is not kept, so a task changed elsewhere
    // shows at the next paint.
    EXPECT_EQ(script_.task_queries, 2);
    state_->services.sensor_host_task_exists = {};
    EXPECT_NE(text_call(paint(), kEnableTask), nullptr);
    // Without the query the page cannot tell whether to register or delete, so the command refuses
    // and no copy is started.
    settings_on_command(*state_, "m_sensor_task");
    EXPECT_EQ(state_->status, "该功能尚未接入");
    EXPECT_TRUE(sandbox_.launcher.requests.empty());
}

// A drag repaints at each pointer move: the task query runs at its first paint only.
TEST_F(SettingsMonitorTest, ASliderDragReusesTheTaskAnswerOfItsFirstPaint) {
    (void)paint();
    const SliderZone s = slider("mon_op");
    // A press inside the track, at half its height, starts the drag. The paint after it is the
    // first of the drag and still asks.
    ASSERT_EQ(settings_left_press(*state_, {s.track.x + 10, s.track.y + s.track.h / 2}), PressOutcome::SliderDrag);
    (void)paint();
    const int at_drag = script_.task_queries;
    // The task appears during the drag. The button keeps its old label and the count stands still
    // until the drag ends.
    script_.task_exists = true;
    for (float x : {20.0f, 40.0f, 60.0f}) {
        ASSERT_TRUE(settings_slider_move(*state_, s.track.x + x));
        EXPECT_NE(text_call(paint(), kEnableTask), nullptr);
    }
    EXPECT_EQ(script_.task_queries, at_drag);
    EXPECT_TRUE(settings_end_drags(*state_));
    // The first paint after the drag asks again and picks up the change, which makes one query
    // more.
    EXPECT_NE(text_call(paint(), kStopTask), nullptr);
    EXPECT_EQ(script_.task_queries, at_drag + 1);
    // The next drag asks again.
    ASSERT_EQ(settings_left_press(*state_, {s.track.x + 10, s.track.y + s.track.h / 2}), PressOutcome::SliderDrag);
    (void)paint();
    EXPECT_EQ(script_.task_queries, at_drag + 2);
}

TEST_F(SettingsMonitorTest, NotElevatedTheElevatedCopyRegistersOrDeletesAndItsOutcomeIsShown) {
    testing::ElevatedCopyLauncher& copy = sandbox_.launcher;
    copy.result_file = elevated_result_path("stask");
    // An error text in the result file wins over the exit code; without a file the code itself is
    // reported. 1223 is the Windows error for a prompt the user cancelled, and in that case the
    // exit code of 0 must not count as success.
    const struct {
        const char* name;
        std::optional<std::uint32_t> start_error;
        std::uint32_t exit_code;
        std::optional<std::string> file;
        std::string status;  // empty: the registration's success
    } cases[] = {
        {"exit 0", std::nullopt, 0, std::nullopt, ""},
        {"exit 1 with the file's error", std::nullopt, 1, R"({"ok":false,"error":"x"})", "操作失败：x"},
        {"exit 1 without a file", std::nullopt, 1, std::nullopt, "操作失败：exit 1"},
        {"timed out", std::nullopt, 259, std::nullopt, "操作失败：exit 259"},
        {"declined prompt", 1223u, 0, std::nullopt, "操作失败：已取消管理员授权"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The launcher keeps collecting requests, so the list is emptied to let each case check
        // for exactly one.
        copy.requests.clear();
        copy.start_error = c.start_error;
        copy.exit_code = c.exit_code;
        copy.writes = c.file;
        // The successful case sets this flag, so it is reset before the config is copied for the
        // comparison.
        state_->config.monitor.sensor_autostart = false;
        const config::AppConfig before = state_->config;
        settings_on_command(*state_, "m_sensor_task");
        ASSERT_EQ(copy.requests.size(), 1u);
        const std::vector<std::string> arguments = {"--sensor-task", "register",
                                                    "--result",      core::path_to_utf8(copy.result_file),
                                                    "--data",        core::path_to_utf8(sandbox_.data_folder())};
        EXPECT_EQ(copy.requests[0].verb, "runas");
        // The complete command line is compared, with its quoting, because the copy is told the
        // action, the result file and the data folder by this alone.
        EXPECT_EQ(copy.requests[0].parameters, core::native::join_windows_arguments(arguments));
        // The result file must be gone after each run, whether or not one was written, so that a
        // later run cannot read an old outcome.
        EXPECT_FALSE(core::path_exists(copy.result_file));
        if (c.status.empty()) {
            EXPECT_EQ(state_->status, kRegistered);
            EXPECT_TRUE(state_->config.monitor.sensor_autostart);
        } else {
            EXPECT_EQ(state_->status, c.status);
            EXPECT_EQ(state_->config, before);
        }
    }
    // In a process without elevation the hooks must not be called at all; the whole change is left
    // to the copy.
    EXPECT_TRUE(script_.task_calls.empty());

    script_.task_exists = true;
    state_->config.monitor.sensor_autostart = true;
    copy.requests.clear();
    // The last case left the declined prompt in place, which would stop this run before it
    // started.
    copy.start_error = std::nullopt;
    copy.exit_code = 0;
    settings_on_command(*state_, "m_sensor_task");
    ASSERT_EQ(copy.requests.size(), 1u);
    // Only the start is compared, as the paths that follow were checked above. An existing task
    // turns the same button into a delete.
    EXPECT_TRUE(copy.requests[0].parameters.starts_with("--sensor-task delete --result "));
    EXPECT_EQ(state_->status, kDeleted);
    EXPECT_FALSE(state_->config.monitor.sensor_autostart);
}

TEST_F(SettingsMonitorTest, ElevatedTheTaskHooksRunDirectlyForTheDataFolder) {
    // Sends the same command down the direct route; the sandbox starts every test without
    // elevation.
    core::native::set_elevated_for_testing(true);
    settings_on_command(*state_, "m_sensor_task");
    // The whole list is compared, so a second or different call would fail the test too.
    EXPECT_EQ(script_.task_calls,
              std::vector<std::string>{"register " + core::path_to_utf8(config::resolve_data_dir())});
    // Makes sure the folder handed to the task is the sandbox's and not the user's own data
    // folder.
    EXPECT_EQ(config::resolve_data_dir(), sandbox_.data_folder());
    EXPECT_EQ(state_->status, kRegistered);
    EXPECT_TRUE(state_->config.monitor.sensor_autostart);

    script_.task_exists = true;
    settings_on_command(*state_, "m_sensor_task");
    EXPECT_EQ(script_.task_calls.back(), "delete Quorrel-SensorHost");
    EXPECT_EQ(state_->status, kDeleted);
    EXPECT_FALSE(state_->config.monitor.sensor_autostart);
    EXPECT_TRUE(sandbox_.launcher.requests.empty());

    // A refused registration (say, of a program in a folder others can write) shows its text.
    script_.task_exists = false;
    script_.task_answer = std::unexpected(std::string("拒绝注册"));
    // Copied after the delete, so sensor_autostart is false here and must stay false when the
    // registration is refused.
    const config::AppConfig before = state_->config;
    settings_on_command(*state_, "m_sensor_task");
    EXPECT_EQ(state_->status, "操作失败：拒绝注册");
    EXPECT_EQ(state_->config, before);

    state_->services.register_sensor_host_task = {};
    settings_on_command(*state_, "m_sensor_task");
    EXPECT_EQ(state_->status, "该功能尚未接入");
    EXPECT_EQ(state_->config, before);
    // One registration, one delete and the refused registration. The command without its hook
    // added nothing.
    EXPECT_EQ(script_.task_calls.size(), 3u);
}

// ---- English ----

TEST_F(SettingsMonitorTest, TheEnglishPageAndItsStatusesHoldNoChinese) {
    // The config still says zh-CN from open(); the texts drawn follow this scope.
    kx::testing::UiLanguageScope english(true);
    // With every group hidden, the summary has the fixed count 0/32 that is expected below.
    hide_all_groups(state_->config.monitor);
    RecordingCanvas canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    for (const char* text :
         {"Resource Monitor (Lazy-Loaded)", "Show Monitor Panel on Desktop", "Clock (Time + Date)",
          "CPU (Load + Temp / Freq / Fan / Power)", "GPU (NVML / DXGI Temp / Load / VRAM)", "Memory (Used / Total)",
          "Network (Live Speed + 60s Graph)", "Disk & Storage (R/W Speed / Space)",
          "Power & System (Battery / Uptime / Procs)", "Metrics: 0/32 enabled  ·  Layout: 1 Column",
          "Customize Metrics, Styles & Layout…", "Reset Defaults", "Scale, Position & Elevated Sensor", "Panel Scale",
          "Backdrop Opacity", "Horizontal Position", "Vertical Position", "Panel Arrangement: 1 Column ▾",
          "Enable Elevated Sensor Task"}) {
        EXPECT_NE(text_call(canvas, text), nullptr) << text;
    }
    // Turns both changing labels to their other wording, so the second scan for Chinese covers
    // them as well.
    state_->config.monitor.columns = 2;
    script_.task_exists = true;
    canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    EXPECT_NE(text_call(canvas, "Panel Arrangement: 2 Columns ▾"), nullptr);
    EXPECT_NE(text_call(canvas, "Stop Elevated Sensor Task"), nullptr);

    settings_on_command(*state_, "m_reset_default");
    EXPECT_EQ(state_->status, "Restored default monitor display settings (click Save to apply)");
    // Returning the section unchanged still counts as accepted, so the status reports an update.
    script_.metrics_answers = {state_->config.monitor};
    settings_on_command(*state_, "m_customize");
    EXPECT_EQ(state_->status, "Updated monitor metrics, styles & layout (click Save to apply)");
    // The task exists from the step above, so the first click deletes it. After task_exists is
    // turned off, the same command registers.
    sandbox_.launcher.exit_code = 0;
    settings_on_command(*state_, "m_sensor_task");
    EXPECT_EQ(state_->status, "Elevated sensor startup task removed");
    script_.task_exists = false;
    settings_on_command(*state_, "m_sensor_task");
    EXPECT_EQ(state_->status, "Elevated sensor startup task registered (silent UAC-free startup)");
    // No result file is set up, so the message falls back to the exit code.
    sandbox_.launcher.exit_code = 1;
    settings_on_command(*state_, "m_sensor_task");
    EXPECT_EQ(state_->status, "Operation failed: exit 1");
}

}  // namespace
}  // namespace kx::ui::settings
