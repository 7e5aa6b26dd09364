#include "kx/ui/overlay/compose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/palette.h"
#include "kx/services/lunar/date.h"
#include "kx/ui/overlay/drag_state.h"
#include "kx/ui/overlay/timers.h"
#include "kx/ui/overlay_widgets/date_panel.h"
#include "kx/ui/overlay_widgets/monitor_panel.h"
#include "kx/ui/overlay_widgets/todo_panel.h"
#include "kx/ui/overlay_widgets/widget_primitives.h"
#include "kx/ui/recording_canvas.h"

#include <gtest/gtest.h>

namespace kx::ui::overlay {
namespace {

config::BoxSpec pin_box(std::string id, double width = 240) {
    config::BoxSpec box;
    box.id = std::move(id);
    box.kind = "dir";
    box.width = width;
    return box;
}

desktop_model::DesktopItem item(std::string name) {
    desktop_model::DesktopItem it;
    it.path = "C:/Users/u/Desktop/" + name;
    it.name = name;
    it.display_name = name;
    return it;
}

// What the overlay asked of the stores and the wallpaper.
struct Recorder {
    std::vector<NoteGeometry> notes;
    std::map<std::string, std::pair<double, double>> moved;
    int saves = 0;
    std::vector<std::vector<double>> samples;
    double brightness = 0.25;
    PanelSize monitor_base{300, 360};  // at scale 1
};

class OverlayLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::AppConfig config = config::AppConfig::make_default();
        config.boxes = {pin_box("pin_aaaaaa"), pin_box("pin_bbbbbb"), pin_box("pin_cccccc"), pin_box("pin_dddddd")};
        state_.config = config::make_shared_config(std::move(config));
        state_.palette = palette::resolve_theme_palette("dark");
        state_.width = 1920;
        state_.height = 1080;
        state_.display_key = "1920x1080|key";
        OverlayServices& s = state_.services;
        Recorder* r = &rec_;
        s.listed_todo_count = [](std::int32_t) { return std::size_t{3}; };
        s.monitor_panel_size = [r](const config::MonitorCfg& m, const monitor::MonitorSnapshot&) {
            return PanelSize{r->monitor_base.width * static_cast<float>(m.scale),
                             r->monitor_base.height * static_cast<float>(m.scale)};
        };
        s.visible_notes = [r] { return r->notes; };
        s.move_note = [r](std::string_view id, double x, double y) { r->moved[std::string(id)] = {x, y}; };
        s.note_positions = [r] {
            std::vector<config::NoteLayoutPos> out;
            for (const auto& [id, pos] : r->moved) {
                out.push_back({id, pos.first, pos.second});
            }
            return out;
        };
        s.save_config = [r](const config::AppConfig&) -> std::expected<void, std::string> {
            ++r->saves;
            return std::unexpected("disk full");
        };
        s.wallpaper_brightness = [r](double x, double y, double w, double h) {
            r->samples.push_back({x, y, w, h});
            return r->brightness;
        };
    }

    config::AppConfig& cfg() { return state_.config->config; }

    OverlayState state_;
    Recorder rec_;
};

// 1920 x 1040 fits the three panels: normal spacing, scales kept, the right column from the top.
TEST_F(OverlayLayoutTest, ReflowOnAFullHdWorkAreaKeepsScalesAndNormalSpacing) {
    smart_reflow(state_, {0, 0, 1920, 1040});

    const config::AppConfig& c = cfg();
    const overlay_widgets::WidgetSize date = overlay_widgets::date_panel_size(c.datetime, c.weather);
    EXPECT_DOUBLE_EQ(c.datetime.scale, 1.0);
    EXPECT_DOUBLE_EQ(c.monitor.scale, 1.0);
    EXPECT_EQ(c.datetime.anchor, "tr");
    EXPECT_DOUBLE_EQ(c.datetime.margin_x, 14);
    EXPECT_NEAR(c.datetime.x_ratio, (1920 - date.width - 14) / 1920.0, 1e-9);
    EXPECT_NEAR(c.datetime.y_ratio, 14 / 1080.0, 1e-9);
    // Todo panel under the date panel, 12 apart: three todos give 3 * 27 + 76 high.
    EXPECT_NEAR(c.todos.margin_y, 14 + date.height + 12, 1e-4);
    EXPECT_NEAR(c.todos.x_ratio, (1920 - 320 - 14) / 1920.0, 1e-9);
    EXPECT_EQ(c.monitor.anchor, "br");
    EXPECT_NEAR(c.monitor.y_ratio, (1040 - 360 - 14) / 1080.0, 1e-9);
    EXPECT_NEAR(c.merged.x_ratio, 14 / 1920.0, 1e-9);
    EXPECT_NEAR(c.merged.y_ratio, 14 / 1080.0, 1e-9);
    // Pin boxes of 200 from y = 280 + 14 + 12 under the merged box; the fourth (942 + 200 passes
    // 1026) starts a new column one merged-box width and a gap to the right.
    EXPECT_NEAR(c.boxes[0].y_ratio, 306 / 1080.0, 1e-9);
    EXPECT_NEAR(c.boxes[2].y_ratio, (306 + 2 * 212) / 1080.0, 1e-9);
    EXPECT_NEAR(c.boxes[2].x_ratio, 14 / 1920.0, 1e-9);
    EXPECT_NEAR(c.boxes[3].y_ratio, 14 / 1080.0, 1e-9);
    EXPECT_NEAR(c.boxes[3].x_ratio, (14 + c.merged.width + 12) / 1920.0, 1e-9);
    EXPECT_FALSE(c.reflow_pending);
    EXPECT_EQ(rec_.saves, 1);
    EXPECT_TRUE(c.layout_profiles.contains(state_.display_key));
}

// 1280 x 700 does not: compact spacing and one shrink factor for the date and monitor panels.
TEST_F(OverlayLayoutTest, ReflowOnASmallWorkAreaShrinksDateAndMonitorTogether) {
    const double date_h = overlay_widgets::date_panel_size(cfg().datetime, cfg().weather).height;
    const double todo_h = 3 * 27 + 58 + 18;
    const double k = std::clamp(std::max(700 - todo_h - 16 - 20, 160.0) / (date_h + 360), 0.78, 1.0);
    ASSERT_LT(k, 0.975) << "the case must shrink by at least one step";
    const double want = std::round(k * 20) / 20;

    smart_reflow(state_, {0, 0, 1280, 700});

    const config::AppConfig& c = cfg();
    EXPECT_DOUBLE_EQ(c.datetime.margin_x, 10);
    EXPECT_DOUBLE_EQ(c.monitor.margin_y, 10);
    EXPECT_NEAR(c.datetime.scale, want, 1e-12);
    EXPECT_NEAR(c.monitor.scale, want, 1e-12);
    const double monitor_h = 360 * want;
    EXPECT_NEAR(c.monitor.y_ratio, (700 - monitor_h - 10) / 1080.0, 1e-6);
}

TEST_F(OverlayLayoutTest, ShrunkScalesStopAtTheirFloors) {
    cfg().datetime.scale = 0.9;
    cfg().monitor.scale = 0.9;
    rec_.monitor_base = {300, 900};
    smart_reflow(state_, {0, 0, 1280, 320});
    // 0.9 * 0.78 = 0.702: the date panel stops at 0.8, the monitor panel at 0.75.
    EXPECT_DOUBLE_EQ(cfg().datetime.scale, 0.8);
    EXPECT_DOUBLE_EQ(cfg().monitor.scale, 0.75);
}

// Notes that do not fit under the todo panel go to a second column left of the right column,
// filled from the top, the rest bottom-aligned; the boxes' right limit follows that column.
TEST_F(OverlayLayoutTest, ReflowSendsNotesThatDoNotFitIntoASecondColumn) {
    rec_.notes = {{"n1", 200, 300, 0, false}, {"n2", 200, 300, 0, false}, {"n3", 200, 300, 0, false}};
    cfg().merged.width = 900;
    smart_reflow(state_, {0, 0, 1280, 700});

    const config::AppConfig& c = cfg();
    // The monitor panel does not fit under the todo panel: it stands left of it, and the notes'
    // column left of the monitor panel.
    const WidgetPanelRects panels = widget_panel_rects(state_, c, overlay_work_area(state_, {0, 0, 1280, 700}));
    ASSERT_TRUE(panels.todo && panels.monitor);
    EXPECT_LT(panels.monitor->x + panels.monitor->w, panels.todo->x);
    const double column_left = panels.monitor->x;
    const double x = (column_left - 8 - 200) / 1920.0;
    ASSERT_EQ(rec_.moved.size(), 3u);
    EXPECT_NEAR(rec_.moved["n1"].first, x, 1e-9);
    EXPECT_NEAR(rec_.moved["n1"].second, 10 / 1080.0, 1e-9);
    EXPECT_NEAR(rec_.moved["n2"].second, 318 / 1080.0, 1e-9);
    // 626 + 300 passes 690: bottom-aligned at 700 - 300 - 10.
    EXPECT_NEAR(rec_.moved["n3"].second, 390 / 1080.0, 1e-9);
    // The merged box is narrowed to end a gap left of the notes.
    EXPECT_NEAR(c.merged.width, column_left - 8 - 200 - 10 - 8, 1e-9);
    EXPECT_EQ(c.layout_profiles.at(state_.display_key).notes.size(), 3u);
}

TEST_F(OverlayLayoutTest, ReflowPlacesANoteUnderTheWidgetsWhenItFits) {
    cfg().monitor.enabled = false;
    rec_.notes = {{"n1", 100, 50, 0, true}};
    smart_reflow(state_, {0, 0, 1920, 1040});
    const double dh = overlay_widgets::date_panel_size(cfg().datetime, cfg().weather).height;
    // Folded: 34 high; narrow: 168 wide, right-aligned in the right column.
    EXPECT_NEAR(rec_.moved["n1"].first, (1920 - 168 - 14) / 1920.0, 1e-9);
    EXPECT_NEAR(rec_.moved["n1"].second, (14 + dh + 12 + 157 + 12) / 1080.0, 1e-6);
}

TEST_F(OverlayLayoutTest, PinBoxesOverflowingAColumnContinueInANewOne) {
    state_.runtime_boxes["merged"].rect.h = 300;
    smart_reflow(state_, {0, 0, 1920, 700});
    const config::AppConfig& c = cfg();
    // y starts at 300 + 10 + 8 (compact: 28 + panels exceed 700); 318 + 200 fits, 526 + 200 not.
    EXPECT_NEAR(c.boxes[0].y_ratio, 318 / 1080.0, 1e-9);
    EXPECT_NEAR(c.boxes[1].y_ratio, 10 / 1080.0, 1e-9);
    EXPECT_NEAR(c.boxes[1].x_ratio, (10 + c.merged.width + 8) / 1920.0, 1e-9);
    EXPECT_NEAR(c.boxes[2].y_ratio, 218 / 1080.0, 1e-9);
}

TEST_F(OverlayLayoutTest, NewColumnStaysAtTheSameXWhenItWouldReachTheRightColumn) {
    state_.runtime_boxes["merged"].rect.h = 300;
    smart_reflow(state_, {0, 0, 700, 700});
    const config::AppConfig& c = cfg();
    EXPECT_NEAR(c.boxes[1].y_ratio, 10 / 1080.0, 1e-9);
    EXPECT_NEAR(c.boxes[1].x_ratio, c.boxes[0].x_ratio, 1e-12);
}

TEST_F(OverlayLayoutTest, EdgeCollapsingPinBoxKeepsItsPlaceThroughAReflow) {
    cfg().boxes[0].autohide = true;
    cfg().boxes[0].x_ratio = 0.5;
    cfg().boxes[0].width = 900;
    smart_reflow(state_, {0, 0, 1920, 1040});
    EXPECT_DOUBLE_EQ(cfg().boxes[0].x_ratio, 0.5);
    EXPECT_DOUBLE_EQ(cfg().boxes[0].width, 900);
    EXPECT_NEAR(cfg().boxes[1].y_ratio, 306 / 1080.0, 1e-9);
}

TEST_F(OverlayLayoutTest, NewDisplayKeyStoresOneProfileAndSavesOnce) {
    prepare_frame(state_, {0, 0, 1920, 1040});
    prepare_frame(state_, {0, 0, 1920, 1040});
    EXPECT_EQ(rec_.saves, 1);
    EXPECT_EQ(cfg().layout_profiles.size(), 1u);
    EXPECT_TRUE(cfg().layout_profiles.contains(state_.display_key));
}

TEST_F(OverlayLayoutTest, PendingReflowRunsBeforeTheFrameAndOnlyOnce) {
    cfg().reflow_pending = true;
    cfg().merged.x_ratio = 0.5;
    prepare_frame(state_, {0, 0, 1920, 1040});
    EXPECT_NEAR(cfg().merged.x_ratio, 14 / 1920.0, 1e-9);
    EXPECT_FALSE(cfg().reflow_pending);
    cfg().merged.x_ratio = 0.5;
    prepare_frame(state_, {0, 0, 1920, 1040});
    EXPECT_DOUBLE_EQ(cfg().merged.x_ratio, 0.5);
    EXPECT_EQ(rec_.saves, 1);
}

TEST_F(OverlayLayoutTest, WorkAreaIsInLogicalUnitsWithAFloor) {
    state_.scale = 2;
    state_.origin_x = -100;
    const RectF area = overlay_work_area(state_, {0, 40, 1920, 1040});
    EXPECT_FLOAT_EQ(area.x, 50);
    EXPECT_FLOAT_EQ(area.y, 20);
    EXPECT_FLOAT_EQ(area.w, 960);
    EXPECT_FLOAT_EQ(area.h, 500);
    const RectF tiny = overlay_work_area(state_, {0, 0, 100, 100});
    EXPECT_FLOAT_EQ(tiny.w, 320);
    EXPECT_FLOAT_EQ(tiny.h, 240);
}

[[nodiscard]] bool has_call(const RecordingCanvas& canvas, DrawOp op, Color colour) {
    return std::any_of(canvas.calls().begin(), canvas.calls().end(),
                       [&](const DrawCall& c) { return c.op == op && c.colour == colour; });
}

TEST_F(OverlayLayoutTest, FrameDrawsTheMergedBoxAndSkipsAnEmptyHiddenPinBox) {
    cfg().merged.active_tab = "docs";
    cfg().boxes[1].hide_when_empty = true;
    state_.category_items["docs"] = {item("a.txt"), item("b.txt")};
    state_.pin_box_items["pin_aaaaaa"] = {item("c.txt")};
    RecordingCanvas canvas;
    paint_frame(state_, canvas, {0, 0, 1920, 1040});

    ASSERT_TRUE(state_.runtime_boxes.contains("merged"));
    EXPECT_GT(state_.runtime_boxes["merged"].rect.w, 0);
    EXPECT_TRUE(state_.runtime_boxes.contains("pin_aaaaaa"));
    EXPECT_FALSE(state_.runtime_boxes.contains("pin_bbbbbb"));
    // Empty without the flag: drawn with its hint.
    EXPECT_TRUE(state_.runtime_boxes.contains("pin_cccccc"));
    EXPECT_FALSE(canvas.calls().empty());
}

TEST_F(OverlayLayoutTest, PinBoxBrightnessFollowsTheMergedBoxOrIsSampledOnce) {
    cfg().boxes[0].x_ratio = 0.4;
    cfg().boxes[0].y_ratio = 0.2;
    RecordingCanvas canvas;
    paint_frame(state_, canvas, {0, 0, 1920, 1040});
    ASSERT_FALSE(rec_.samples.empty());
    EXPECT_EQ(rec_.samples[0], (std::vector<double>{0.4, 0.2, 0.16, 0.24}));
    EXPECT_DOUBLE_EQ(state_.runtime_boxes["pin_aaaaaa"].brightness, 0.25);
    const std::size_t sampled = rec_.samples.size();
    paint_frame(state_, canvas, {0, 0, 1920, 1040});
    EXPECT_EQ(rec_.samples.size(), sampled);

    state_.runtime_boxes["merged"].brightness = 0.9;
    paint_frame(state_, canvas, {0, 0, 1920, 1040});
    EXPECT_DOUBLE_EQ(state_.runtime_boxes["pin_aaaaaa"].brightness, 0.9);
}

TEST_F(OverlayLayoutTest, HiddenPanelsLeaveNoStaleZones) {
    cfg().todos.panel_visible = false;
    cfg().monitor.enabled = false;
    state_.todo_panel.panel = {1, 1, 100, 100};
    state_.todo_panel.todos.push_back({"t", {1, 1, 10, 10}});
    state_.monitor_panel.panel = {1, 1, 100, 100};
    state_.monitor_panel.layout_edit = true;
    state_.monitor_panel.dragged_group = 2;
    state_.notes_hits.push_back({});
    RecordingCanvas canvas;
    paint_frame(state_, canvas, {0, 0, 1920, 1040});
    EXPECT_FALSE(rect_has_area(state_.todo_panel.panel));
    EXPECT_TRUE(state_.todo_panel.todos.empty());
    EXPECT_FALSE(rect_has_area(state_.monitor_panel.panel));
    EXPECT_FALSE(state_.monitor_panel.layout_edit);
    EXPECT_EQ(state_.monitor_panel.dragged_group, kNoMonitorGroup);
    EXPECT_TRUE(state_.notes_hits.empty());
}

TEST_F(OverlayLayoutTest, PanelPaintersGetTheFrameInTheirOrder) {
    std::vector<std::string> order;
    std::size_t todos_seen = 99;
    state_.services.open_todo_count = [] { return std::size_t{4}; };
    state_.services.paint_date_panel = [&](Canvas&, const FrameContext& f, OverlayState&) {
        order.push_back("date");
        todos_seen = f.open_todos;
    };
    state_.services.paint_todo_panel = [&](Canvas&, const FrameContext&, OverlayState&) { order.push_back("todo"); };
    state_.services.paint_monitor_panel = [&](Canvas&, const FrameContext&, OverlayState&) {
        order.push_back("monitor");
    };
    state_.services.paint_notes = [&](Canvas&, const FrameContext&, OverlayState&) { order.push_back("notes"); };
    state_.tooltip = Tooltip{"Lock", {100, 200, 22, 22}};
    RecordingCanvas canvas;
    paint_frame(state_, canvas, {0, 0, 1920, 1040});
    EXPECT_EQ(order, (std::vector<std::string>{"date", "todo", "monitor", "notes"}));
    EXPECT_EQ(todos_seen, 4u);
    // The tooltip comes last, over everything.
    ASSERT_GE(canvas.calls().size(), 3u);
    const DrawCall& text = canvas.calls().back();
    EXPECT_EQ(text.op, DrawOp::Text);
    EXPECT_EQ(text.text, "Lock");
    EXPECT_EQ(text.colour, 0xFFFCF7F4u);
    EXPECT_TRUE(has_call(canvas, DrawOp::FillRoundRect, 0xEC241C18u));
    EXPECT_TRUE(has_call(canvas, DrawOp::StrokeRoundRect, 0x5FFFFFFFu));
}

TEST_F(OverlayLayoutTest, SamplingGivesEveryDrawnRectItsBrightness) {
    state_.runtime_boxes["merged"].rect = {192, 108, 384, 216};
    state_.runtime_boxes["thin"].rect = {0, 0, 1, 50};
    state_.date_panel.panel = {960, 0, 960, 540};
    sample_backdrop_brightness(state_);
    EXPECT_DOUBLE_EQ(state_.runtime_boxes["merged"].brightness, 0.25);
    EXPECT_DOUBLE_EQ(state_.runtime_boxes["thin"].brightness, -1);
    EXPECT_DOUBLE_EQ(state_.date_panel.brightness, 0.25);
    EXPECT_DOUBLE_EQ(state_.todo_panel.brightness, -1);
    ASSERT_EQ(rec_.samples[0].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(rec_.samples[0][i], (std::array{0.1, 0.1, 0.2, 0.2})[i], 1e-6);
    }
}

TEST(OverlayLostDeviceTest, RetriesWaitLongerEachTimeUpToFourSeconds) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {1, 16}, {2, 32}, {3, 64}, {8, 2048}, {9, 4000}, {10, 4000}, {1'000'000, 4000},
    };
    for (const auto& [lost, delay] : cases) {
        SCOPED_TRACE(lost);
        EXPECT_EQ(lost_device_retry_delay_ms(lost), delay);
    }
}

TEST(OverlayTooltipTest, PlacementFollowsTheAnchorAndTheEdges) {
    struct Case {
        const char* name;
        RectF anchor;
        float text_width;
        RectF want;
    };
    const Case cases[] = {
        {"above, centred", {500, 100, 22, 22}, 60, {473, 70, 76, 24}},
        {"below near the top", {500, 20, 22, 22}, 60, {473, 48, 76, 24}},
        {"at 34 still above", {500, 34, 22, 22}, 60, {473, 4, 76, 24}},
        {"pulled back from the right edge", {1900, 100, 22, 22}, 60, {1920 - 76 - 6, 70, 76, 24}},
        {"kept 6 from the left edge", {0, 100, 10, 10}, 60, {6, 70, 76, 24}},
        {"at least 52 wide", {500, 100, 22, 22}, 10, {485, 70, 52, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RectF got = tooltip_rect(c.anchor, c.text_width, 1920);
        EXPECT_FLOAT_EQ(got.x, c.want.x);
        EXPECT_FLOAT_EQ(got.y, c.want.y);
        EXPECT_FLOAT_EQ(got.w, c.want.w);
        EXPECT_FLOAT_EQ(got.h, c.want.h);
    }
    // Wider than the overlay: the left limit wins.
    EXPECT_FLOAT_EQ(tooltip_rect({10, 100, 10, 10}, 300, 200).x, 6);
}

TEST(OverlayColoursTest, PanelColoursBlendTowardsTheThemeWithOpacityOver65) {
    const palette::ThemePalette palette = palette::resolve_theme_palette("dark");
    const double brightness = 0.8;
    const palette::BackdropTextColors backdrop = palette::pick_backdrop_text_colors(brightness, palette.dark);
    struct Case {
        std::int32_t opacity;
        double t;
    };
    for (const Case c : {Case{0, 0.0}, Case{13, 0.2}, Case{65, 1.0}, Case{130, 1.0}, Case{-20, 0.0}}) {
        SCOPED_TRACE(c.opacity);
        const PanelColours got = panel_text_colours(palette, c.opacity, brightness);
        EXPECT_EQ(got.text, palette::lerp_color(backdrop.text, palette.text, c.t));
        EXPECT_EQ(got.secondary, palette::lerp_color(backdrop.secondary, palette.text_muted, c.t));
        const auto alpha = static_cast<std::uint32_t>(std::round((backdrop.halo >> 24) * (1 - c.t)));
        EXPECT_EQ(got.halo >> 24, alpha);
        EXPECT_EQ(got.halo & 0xFFFFFFu, backdrop.halo & 0xFFFFFFu);
    }
    // Opaque panels take the theme's own colours.
    EXPECT_EQ(panel_text_colours(palette, 65, brightness).text, palette.text);
}

// The real widget painters on a fresh configuration; the painted panels are read back from the hits.
class OverlayPanelSpacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::AppConfig config = config::AppConfig::make_default();
        config.boxes = {pin_box("pin_aaaaaa"), pin_box("pin_bbbbbb")};
        state_ =
            make_overlay_state(config::make_shared_config(std::move(config)), palette::resolve_theme_palette("dark"),
                               OverlayGeometry{.scale = 1, .width = 1920, .height = 1080}, "key");
        OverlayServices& s = state_.services;
        s.listed_todo_count = [this](std::int32_t limit) { return std::min<std::size_t>(todos_, limit); };
        s.monitor_panel_size = [](const config::MonitorCfg& m, const monitor::MonitorSnapshot& snapshot) {
            return overlay_widgets::monitor_panel_size(m, snapshot, false);
        };
        s.paint_date_panel = overlay_widgets::make_date_panel_painter([] { return lunar::date_from_ymd(2026, 9, 28); });
        s.paint_todo_panel = overlay_widgets::make_todo_panel_painter(
            [this](std::int32_t limit) {
                std::vector<todos::TodoItem> items(std::min<std::size_t>(todos_, limit));
                for (std::size_t i = 0; i < items.size(); ++i) {
                    items[i].id = "0000000" + std::to_string(i % 10);
                    items[i].text = "todo " + std::to_string(i);
                }
                return items;
            },
            [] { return core::LocalDateTime{}; });
        s.paint_monitor_panel = overlay_widgets::make_monitor_panel_painter();
    }

    void use_screen(float w, float h) { apply_geometry(state_, OverlayGeometry{.scale = 1, .width = w, .height = h}); }
    // The three panels as painted on the work area.
    std::vector<std::pair<const char*, RectF>> painted(core::native::ScreenRect work) {
        RecordingCanvas canvas;
        paint_frame(state_, canvas, work);
        return {{"date", state_.date_panel.panel},
                {"todo", state_.todo_panel.panel},
                {"monitor", state_.monitor_panel.panel}};
    }
    static void expect_apart(const std::vector<std::pair<const char*, RectF>>& panels, core::native::ScreenRect work) {
        for (std::size_t i = 0; i < panels.size(); ++i) {
            const auto& [name, r] = panels[i];
            SCOPED_TRACE(name);
            ASSERT_GT(r.w * r.h, 0) << "not painted";
            EXPECT_GE(r.x, work.left - 0.5f);
            EXPECT_GE(r.y, work.top - 0.5f);
            EXPECT_LE(r.x + r.w, work.right + 0.5f);
            EXPECT_LE(r.y + r.h, work.bottom + 0.5f);
            for (std::size_t j = i + 1; j < panels.size(); ++j) {
                const RectF& o = panels[j].second;
                const bool meet = r.x < o.x + o.w && o.x < r.x + r.w && r.y < o.y + o.h && o.y < r.y + r.h;
                EXPECT_FALSE(meet) << name << " meets " << panels[j].first;
            }
        }
    }
    static bool meets_any(const std::vector<std::pair<const char*, RectF>>& panels) {
        for (std::size_t i = 0; i < panels.size(); ++i) {
            for (std::size_t j = i + 1; j < panels.size(); ++j) {
                const RectF& r = panels[i].second;
                const RectF& o = panels[j].second;
                if (r.x < o.x + o.w && o.x < r.x + r.w && r.y < o.y + o.h && o.y < r.y + r.h) {
                    return true;
                }
            }
        }
        return false;
    }
    config::AppConfig& cfg() { return state_.config->config; }

    OverlayState state_;
    std::size_t todos_ = 0;
};

struct ScreenCase {
    int w;
    int h;
    int taskbar;
};
constexpr ScreenCase kScreens[] = {
    {1024, 768, 40},  {1024, 768, 0},   {1280, 720, 40},  {1280, 800, 0},   {1280, 800, 40},
    {1280, 1024, 40}, {1366, 768, 40},  {1440, 900, 40},  {1600, 900, 40},  {1680, 1050, 40},
    {1920, 1080, 40}, {1920, 1200, 48}, {2560, 1440, 40}, {3840, 2160, 60},
};

// The default panels overlapped on 1280 x 800: the todo panel over the monitor panel, and the
// monitor panel's clock card over the date panel.
// Both first placements: the reflow of a first run, and the saved (here default) positions of
// a configuration the overlay starts with.
TEST_F(OverlayPanelSpacingTest, TheFirstPlacementKeepsThePanelsApartOnEveryScreenFrom1024x768) {
    for (const bool first_run : {true, false}) {
        for (const std::size_t todos : {std::size_t{0}, std::size_t{6}, std::size_t{20}}) {
            for (const ScreenCase& c : kScreens) {
                SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " taskbar " + std::to_string(c.taskbar) +
                             ", todos " + std::to_string(todos) + (first_run ? ", first run" : ", saved positions"));
                SetUp();
                todos_ = todos;
                cfg().first_run = first_run;
                use_screen(static_cast<float>(c.w), static_cast<float>(c.h));
                const core::native::ScreenRect work{0, 0, c.w, c.h - c.taskbar};
                prepare_frame(state_, work);
                EXPECT_FALSE(cfg().first_run);
                EXPECT_FALSE(state_.panels_relayout_pending);
                expect_apart(painted(work), work);
            }
        }
    }
}

TEST_F(OverlayPanelSpacingTest, ADisplayChangeToASmallerScreenKeepsThePanelsApart) {
    todos_ = 4;
    use_screen(2560, 1440);
    prepare_frame(state_, {0, 0, 2560, 1400});
    const config::AppConfig big = cfg().clone();
    for (const ScreenCase& c : kScreens) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        cfg() = big.clone();
        adopt_display(state_, "new|" + std::to_string(c.w),
                      OverlayGeometry{.scale = 1, .width = static_cast<float>(c.w), .height = static_cast<float>(c.h)});
        const core::native::ScreenRect work{0, 0, c.w, c.h - c.taskbar};
        prepare_frame(state_, work);
        expect_apart(painted(work), work);
        EXPECT_FALSE(state_.panels_relayout_pending);
    }
}

// In the running program the monitor panel is measured only once its wiring is done, and the
// todo list grows later: a panel that changes size is moved apart at the next frame, but not
// while a gesture runs.
TEST_F(OverlayPanelSpacingTest, PanelsThatGrowAfterTheFirstFrameAreMovedApartWhenNoGestureRuns) {
    use_screen(1280, 800);
    const core::native::ScreenRect work{0, 0, 1280, 800};
    const auto monitor_size = state_.services.monitor_panel_size.function();
    state_.services.monitor_panel_size = nullptr;
    prepare_frame(state_, work);
    (void)painted(work);
    state_.services.monitor_panel_size = monitor_size;
    todos_ = 20;
    state_.drag = drag::TodoPanelMove{};
    prepare_frame(state_, work);
    const auto during = painted(work);
    EXPECT_TRUE(meets_any(during)) << "the case must overlap before the gesture ends";
    state_.drag = DragState{};
    prepare_frame(state_, work);
    expect_apart(painted(work), work);
}

// A panel that already lies apart keeps its own anchor and margins.
TEST_F(OverlayPanelSpacingTest, PanelsAlreadyApartAreLeftAsTheyAre) {
    use_screen(1920, 1080);
    prepare_frame(state_, {0, 0, 1920, 1040});
    const config::AppConfig before = cfg().clone();
    keep_widget_panels_apart(state_, cfg(), {0, 0, 1920, 1040});
    EXPECT_EQ(cfg().todos.anchor, before.todos.anchor);
    EXPECT_DOUBLE_EQ(cfg().todos.margin_y, before.todos.margin_y);
    EXPECT_EQ(cfg().monitor.anchor, before.monitor.anchor);
    EXPECT_DOUBLE_EQ(cfg().monitor.margin_x, before.monitor.margin_x);
    EXPECT_DOUBLE_EQ(cfg().datetime.scale, before.datetime.scale);
    EXPECT_DOUBLE_EQ(cfg().monitor.scale, before.monitor.scale);
}

}  // namespace
}  // namespace kx::ui::overlay

namespace kx::ui::overlay {
namespace {

// Changes near each other share a frame; far apart, each keeps its own small one.
TEST(RepaintRegionGroupsTest, NearChangesShareAFrameAndDistantOnesDoNot) {
    struct Case {
        const char* name;
        std::vector<RectF> regions;
        std::vector<RectF> want;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"one", {{10, 10, 50, 20}}, {{10, 10, 50, 20}}},
        {"empty ones dropped", {{10, 10, 0, 20}, {5, 5, 10, 0}}, {}},
        // The clock's second at the top, the uptime 400 below: joining them would repaint 40x400.
        {"far apart", {{0, 0, 40, 20}, {0, 400, 40, 20}}, {{0, 0, 40, 20}, {0, 400, 40, 20}}},
        {"side by side", {{0, 0, 40, 20}, {40, 0, 40, 20}}, {{0, 0, 80, 20}}},
        {"overlapping", {{0, 0, 40, 40}, {20, 20, 40, 40}}, {{0, 0, 60, 60}}},
        // The third bridges the first two, so all three end in one box.
        {"a chain", {{0, 0, 50, 50}, {0, 300, 50, 50}, {0, 40, 50, 270}}, {{0, 0, 50, 350}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<RectF> got = group_repaint_regions(c.regions, 100.0f * 100.0f);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].x, c.want[i].x);
            EXPECT_FLOAT_EQ(got[i].y, c.want[i].y);
            EXPECT_FLOAT_EQ(got[i].w, c.want[i].w);
            EXPECT_FLOAT_EQ(got[i].h, c.want[i].h);
        }
    }
}

}  // namespace
}  // namespace kx::ui::overlay
