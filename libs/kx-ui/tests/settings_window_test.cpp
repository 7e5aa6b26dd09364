/*
 * Checks the settings window without opening one: a state object is built from a config, painting
 * records draw calls on a fake canvas and fills the state's list of hit zones, and presses, keys
 * and command ids are then fed back in to see how the state changes. The pure helpers for layout,
 * sizing, scrolling, rounding and id parsing are tested directly with worked numbers. Painting
 * must come before a press that relies on real zones, since presses look the point up in that
 * list. UI language and scale are process-wide, so the fixture resets both around each test.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/language.h"
#include "kx/core/palette.h"
#include "kx/testing/numbered.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/settings_window/settings_hotkeys.h"
#include "kx/ui/settings_window/settings_state.h"
#include "kx/ui/settings_window/settings_widgets.h"
#include "kx/ui/ui_scale.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using testing::numbered;

// Every test starts in Chinese at scale 1 and leaves the process-wide values so.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() {
        language::EnglishUi.store(false);
        UiScale.store(1.0);
    }
    // Resetting here as well as in the constructor matters because some tests switch to English or
    // change the scale through the font slider, and other suites in the same process would
    // otherwise inherit those values.
    ~SettingsTest() override {
        language::EnglishUi.store(false);
        UiScale.store(1.0);
    }

    // Opens on page 0 with empty services, so it suits tests that need no callbacks. Tests that
    // need a service or another start page call make_settings_state themselves.
    static std::unique_ptr<SettingsState> make_state(config::AppConfig config = config::AppConfig::make_default()) {
        return make_settings_state(std::move(config), 0, {}, {});
    }

    // Keeps the registration order, which tests compare because lookup takes the first matching
    // zone. A zone action is either a button or a slider; another alternative would make the
    // second std::get throw.
    static std::vector<std::string> zone_ids(const SettingsState& state) {
        std::vector<std::string> ids;
        for (const HitZone& zone : state.zones) {
            ids.emplace_back(std::holds_alternative<ButtonZone>(zone.action) ? std::get<ButtonZone>(zone.action).id
                                                                             : std::get<SliderZone>(zone.action).id);
        }
        return ids;
    }

    // Matches the whole string and returns the first hit, or null if the text was not drawn. The
    // pointer refers to an entry in the canvas's list, so use it before the canvas is cleared or
    // drawn on again.
    static const DrawCall* text_call(const RecordingCanvas& canvas, std::string_view text) {
        const auto& calls = canvas.calls();
        const auto it = std::ranges::find_if(
            calls, [text](const DrawCall& call) { return call.op == DrawOp::Text && call.text == text; });
        return it == calls.end() ? nullptr : &*it;
    }
};

// ---- pages and the tab strip ----

TEST_F(SettingsTest, PageNamesResolveByLabelOrAliasAfterTrimming) {
    struct Case {
        std::optional<std::string_view> name;
        std::size_t page;
    };
    // Page 0 is also the fallback for a missing, empty or unknown name, so a row expecting 0 does
    // not prove that the name was recognised. " Hotkeys " gives 9 while "hotkeys" gives 0, so
    // matching is case-sensitive after trimming. Trimming also covers the ideographic space
    // U+3000, whose UTF-8 bytes are written out in one row.
    const Case cases[] = {
        {" Hotkeys ", 9},       {"hotkeys", 0},         {"多粘贴板", 2},      {"自定义目录", 5},
        {"截图翻译", 13},       {std::nullopt, 0},      {"快捷键", 9},        {"\xE3\x80\x80" "快捷键\t", 9},
        {"Data & About", 15},   {"数据与关于", 15},      {"目录", 5},          {"外观", 0},
        {"截图", 1},            {"剪贴板", 2},           {"NTP Sync", 11},     {"热键", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.value_or("(none)")));
        EXPECT_EQ(resolve_settings_page(c.name), c.page);
    }
}

TEST_F(SettingsTest, TabsKeepNaturalWidthsUntilTheyNoLongerFit) {
    // The 60 in X is the 15 gaps of 4 units between 16 tabs. The strip starts at x 16, so the
    // second tab begins at 16 + 50 + 4 = 70. With a width of 1000 there are 1000 - 32 = 968 units
    // available, more than 860, so nothing shrinks.
    TabWidths widths;
    widths.fill(50);  // X = 60 + 800 = 860
    const TabStrip wide = layout_tab_strip(widths, 1000);
    EXPECT_FLOAT_EQ(wide.natural_width, 860);
    EXPECT_FLOAT_EQ(wide.label_size, 11);
    EXPECT_FLOAT_EQ(wide.tabs[0].x, 16);
    EXPECT_FLOAT_EQ(wide.tabs[1].x, 70);
    EXPECT_FLOAT_EQ(wide.tabs[15].w, 50);
    EXPECT_FLOAT_EQ(wide.tabs[3].y, 44);
    EXPECT_FLOAT_EQ(wide.tabs[3].h, 25);

    // A = 460 - 32 = 428: f = 428 / 860 < 0.92, so the labels shrink and no tab drops below 28.
    const TabStrip narrow = layout_tab_strip(widths, 460);
    // The scaled width would be 50 * 428 / 860, about 24.9, and the floor raises it to 28. The
    // floor applies to each tab after scaling, so the tabs together can end up wider than the
    // available space.
    EXPECT_FLOAT_EQ(narrow.label_size, 10.2f);
    EXPECT_FLOAT_EQ(narrow.tabs[0].w, 28);
    // A never drops below 200: X = 60 + 3000 + 15.
    widths.fill(1);
    widths[0] = 3000;
    // 100 - 32 leaves 68, which is raised to 200, giving a factor of 200 / 3075. The wide tab
    // shrinks to about 195 while the 1-unit tabs are lifted to 28.
    const TabStrip tiny = layout_tab_strip(widths, 100);
    EXPECT_FLOAT_EQ(tiny.tabs[0].w, 3000 * 200.0f / 3075.0f);
    EXPECT_FLOAT_EQ(tiny.tabs[1].w, 28);
    // f = 0.95 keeps the full label size.
    widths.fill(50);
    // Together with the 460 case this brackets the 0.92 threshold: below it the labels switch to
    // 10.2, while a strip squeezed only to 0.95 narrows its tabs but keeps size 11.
    EXPECT_FLOAT_EQ(layout_tab_strip(widths, 0.95f * 860 + 32).label_size, 11);
}

// ---- zones ----

TEST_F(SettingsTest, FirstRegisteredZoneWinsAndEdgesHit) {
    // The two zones overlap, so the list order decides. The small one covers 10 to 30 on both axes
    // with its edges included; a point at 30.01 falls through to the large one, and 100.01 misses
    // both.
    std::vector<HitZone> zones = {
        {ButtonZone{"tab_3"}, {10, 10, 20, 20}},
        {ButtonZone{"g_page"}, {0, 0, 100, 100}},
    };
    for (const PointF p : {PointF{10, 10}, PointF{30, 30}, PointF{20, 10}}) {
        ASSERT_NE(find_zone(zones, p), nullptr);
        EXPECT_EQ(button_id(*find_zone(zones, p)), "tab_3");
    }
    EXPECT_EQ(button_id(*find_zone(zones, {30.01f, 30})), "g_page");
    EXPECT_EQ(find_zone(zones, {100.01f, 50}), nullptr);
}

TEST_F(SettingsTest, ATabEdgeInsideAPageZoneGivesTheTab) {
    auto state = make_state();
    RecordingCanvas canvas;
    (void)paint_settings(canvas, *state, 980, 680);
    const RectF tab4 = state->zones[5].rect;  // after `close` and tab_0 .. tab_3
    ASSERT_EQ(button_id(state->zones[5]), "tab_4");
    // A page zone registered later that covers the whole strip.
    state->zones.push_back({ButtonZone{"g_snap"}, {0, 0, 980, 200}});
    // The point is the tab's bottom right corner, where an exclusive edge would let the covering
    // page zone take the click. State starts on page 0, so reaching page 4 shows that the tab's
    // command ran.
    EXPECT_EQ(settings_left_press(*state, {tab4.x + tab4.w, tab4.y + tab4.h}), PressOutcome::Command);
    EXPECT_EQ(state->page, 4u);
}

TEST_F(SettingsTest, ContentBottomSkipsTheFrameButtonsAndAddsTheScroll) {
    // The frame buttons end at 910 and would dominate the result if counted. Skipping them leaves
    // the slider bottom, 500 + 20 = 520, as the maximum. They stay at fixed places in the window,
    // so counting them would tie the content height to the window height.
    const std::vector<HitZone> zones = {
        {ButtonZone{"close"}, {0, 900, 10, 10}},
        {ButtonZone{"tab_2"}, {0, 900, 10, 10}},
        {ButtonZone{"save"}, {0, 900, 10, 10}},
        {ButtonZone{"cancel"}, {0, 900, 10, 10}},
        {ButtonZone{"g_tray"}, {0, 300, 10, 24}},
        {ButtonZone{"tab"}, {0, 400, 10, 20}},  // shorter than four bytes: page content
        {SliderZone{"save", {}, 0, 1}, {0, 500, 10, 20}},  // sliders always count
    };
    // Zones are recorded at their scrolled positions, so adding the scroll offset restores the
    // unscrolled bottom: 520 + 100 = 620. The last argument is the floor, returned when there are
    // no zones or only frame buttons.
    EXPECT_FLOAT_EQ(measure_content_bottom(zones, 0, 360), 520);
    EXPECT_FLOAT_EQ(measure_content_bottom(zones, 100, 360), 620);
    EXPECT_FLOAT_EQ(measure_content_bottom({}, 0, 360), 360);
    EXPECT_FLOAT_EQ(measure_content_bottom(std::vector<HitZone>(zones.begin(), zones.begin() + 4), 0, 360), 360);
}

// ---- sizes ----

TEST_F(SettingsTest, RoundingIsHalfAwayFromZeroAndSaturates) {
    // Converting a NaN or an out-of-range double straight to an integer is undefined behaviour in
    // C++, so these inputs need defined results: NaN gives 0 and oversized values stop at the
    // 32-bit limits.
    EXPECT_EQ(round_to_int(2.5), 3);
    EXPECT_EQ(round_to_int(-2.5), -3);
    EXPECT_EQ(round_to_int(2.49), 2);
    EXPECT_EQ(round_to_int(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(round_to_int(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(round_to_int(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(round_to_int(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int32_t>::max());
}

TEST_F(SettingsTest, WantedSizeFollowsContentAndTheScreenCapsIt) {
    struct Case {
        const char* name;
        float tabs;
        float bottom;
        double scale;
        core::native::ScreenSize screen;
        std::int32_t width;
        std::int32_t height;
    };
    // Width is the tabs plus 36, at least 960; height is the content bottom plus 76, at least 460.
    // Both are multiplied by the scale and then capped at the screen minus 32 and minus 36. At
    // scale 1.5, (500 + 76) * 1.5 = 864. With content at 1000, 1076 exceeds the cap of 1080 - 36 =
    // 1044. At scale 2, 920 is cut to 600 - 36 = 564.
    const Case cases[] = {
        {"content at 300 keeps the minimum height", 800, 360, 1.0, {1920, 1080}, 960, 460},
        {"content at 1000 on a 1080 screen", 800, 1000, 1.0, {1920, 1080}, 960, 1044},
        {"wide tabs", 1100, 360, 1.0, {1920, 1080}, 1136, 460},
        {"800 wide screen at scale 2", 800, 360, 2.0, {800, 600}, 768, 564},
        {"scale 1.5", 800, 500, 1.5, {1920, 1080}, 1440, 864},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowPlacement got = wanted_window_size(
            {.tabs_natural_width = c.tabs, .content_bottom = c.bottom, .scale = c.scale, .screen = c.screen});
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
    }
}

TEST_F(SettingsTest, FitMovesOnlyLeftOrUpAndIgnoresSmallDifferences) {
    FitInput in{.tabs_natural_width = 800,
                .content_bottom = 1000,
                .scale = 1.0,
                .screen = {1920, 1080},
                .client_width = 980,
                .client_height = 680,
                .left = 1000,
                .top = 500};
    // The origin is limited so that 16 pixels stay free at the right and bottom: 1920 - 960 - 16 =
    // 944 and 1080 - 1044 - 16 = 20. A window already left of and above those limits keeps its
    // origin, as the next case shows.
    EXPECT_EQ(fit_window(in), (WindowPlacement{944, 20, 960, 1044}));
    in.left = 100;
    in.top = 10;
    EXPECT_EQ(fit_window(in), (WindowPlacement{100, 10, 960, 1044}));
    // Within 6 pixels of height and 6 of width: no change.
    in.client_width = 966;
    in.client_height = 1050;
    EXPECT_EQ(fit_window(in), std::nullopt);
    // The tolerance applies to each axis on its own, so one side being 7 pixels off is enough to
    // trigger a resize. The next case repeats this for height with the width matching exactly.
    in.client_width = 967;  // 7 pixels off in width
    EXPECT_TRUE(fit_window(in).has_value());
    in.client_height = 1051;  // 7 pixels off in height
    in.client_width = 960;
    EXPECT_TRUE(fit_window(in).has_value());
    // The height is still 7 pixels off here, so the empty result comes from the drag alone.
    // Dragging the font slider changes the UI scale as it moves, and a resize at that moment could
    // shift the track under the pointer.
    in.slider_dragging = true;
    EXPECT_EQ(fit_window(in), std::nullopt);
    // Too little room for the margin: 800 - 768 - 16 = 16 is raised to 16.
    FitInput small{.tabs_natural_width = 2000, .content_bottom = 360, .scale = 1.0, .screen = {800, 600},
                   .client_width = 500, .client_height = 460, .left = 300, .top = 300};
    // 2036 wanted units are capped at 800 - 32 = 768. The height keeps its 460 minimum, and the
    // top moves up from 300 to 600 - 460 - 16 = 124.
    EXPECT_EQ(fit_window(small), (WindowPlacement{16, 124, 768, 460}));
}

// The base size 980 x 680 is multiplied by DPI / 96 and by the scale, then capped at the screen
// minus 32 and minus 60, and the remainder is split evenly: (1024 - 992) / 2 = 16 and (768 - 708)
// / 2 = 30. In the last case both caps still bind, so the clamped scale must be at least 540 /
// 680, about 0.794, rather than 0.1.
TEST_F(SettingsTest, OpeningSizeUsesSystemDpiAndScaleAndIsCentred) {
    // 150 % and `UiScale` 1.3: min(1911, 992) x min(1326, 708).
    EXPECT_EQ(opening_placement({1024, 768}, 144, 1.3), (WindowPlacement{16, 30, 992, 708}));
    EXPECT_EQ(opening_placement({1920, 1080}, 96, 1.0), (WindowPlacement{470, 200, 980, 680}));
    // DPI 0 is 96, the scale is clamped and the screen is at least 800 x 600.
    EXPECT_EQ(opening_placement({640, 480}, 0, 0.1), (WindowPlacement{16, 30, 768, 540}));
}

TEST_F(SettingsTest, WheelScrollsBy48PerNotchWithinZeroTo900) {
    // Windows reports 120 per wheel notch, negative when turned towards the user, which scrolls
    // down. Twenty notches would reach 960 and stop at 900. High-resolution wheels send parts of a
    // notch, so -60 moves by 24 instead of being dropped.
    float scroll = 0;
    for (int i = 0; i < 20; ++i) {
        scroll = scroll_after_wheel(scroll, -120);
    }
    EXPECT_FLOAT_EQ(scroll, 900);
    scroll = 0;
    scroll = scroll_after_wheel(scroll_after_wheel(scroll, 120), 120);
    EXPECT_FLOAT_EQ(scroll, 0);
    EXPECT_FLOAT_EQ(scroll_after_wheel(100, -120), 148);
    EXPECT_FLOAT_EQ(scroll_after_wheel(100, -60), 124);
}

TEST_F(SettingsTest, WindowDragFollowsTheCursor) {
    const WindowDrag drag{.active = true, .cursor_x = 500, .cursor_y = 20, .left = 400, .top = 10};
    // The origin is the start position plus the cursor's travel: 400 + 30 and 10 - 15. The
    // negative top shows that a drag is not held inside the screen.
    const WindowPlacement at = dragged_window_origin(drag, 530, 5);
    EXPECT_EQ(at.left, 430);
    EXPECT_EQ(at.top, -5);
}

// ---- the paint cycle ----

TEST_F(SettingsTest, PaintRegistersTheFrameZonesInOrder) {
    auto state = make_state();
    state->page = 3;
    RecordingCanvas canvas;
    const float tabs = paint_settings(canvas, *state, 980, 680);
    // The paint returns the natural width of the tab strip. The gaps alone make 60, so a larger
    // value shows that the label widths were really measured.
    EXPECT_GT(tabs, 60);
    // The close glyph and the tabs come first, the page's own zones next, Save and Cancel last.
    std::vector<std::string> want = {"close"};
    for (int i = 0; i < 16; ++i) {
        want.push_back(numbered("tab_", i));
    }
    // The page's own zones sit in the middle and vary from page to page, so only the 17 leading
    // and 2 trailing ids are compared with fixed names.
    const std::vector<std::string> first = zone_ids(*state);
    ASSERT_GE(first.size(), want.size() + 2);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 17), want);
    EXPECT_EQ(std::vector<std::string>(first.end() - 2, first.end()), (std::vector<std::string>{"save", "cancel"}));
    // A second paint starts from an empty list.
    (void)paint_settings(canvas, *state, 980, 680);
    // If painting appended to the old list, stale zones from the previous frame would come first
    // and win every lookup.
    EXPECT_EQ(zone_ids(*state), first);
    // Each paint starts the content bottom at 360 (the Date & Weather page asks for none of its own).
    state->content_min = 900;
    state->page = 7;
    (void)paint_settings(canvas, *state, 980, 680);
    EXPECT_FLOAT_EQ(state->content_min, 360);
    // The index arithmetic below counts from the end of the list, so page 3 is painted again
    // before the rectangles are read.
    state->page = 3;
    (void)paint_settings(canvas, *state, 980, 680);

    const std::vector<HitZone>& z = state->zones;
    const std::size_t save = z.size() - 2;
    // The frame is placed from the right and bottom edges: the close glyph starts at 980 - 42 =
    // 938, and the footer row at 680 - 42 = 638.
    EXPECT_FLOAT_EQ(z[0].rect.x, 938);
    EXPECT_FLOAT_EQ(z[0].rect.y, 6);
    EXPECT_FLOAT_EQ(z[save].rect.x, 790);  // save at (u - 190, v - 42, 82, 32)
    EXPECT_FLOAT_EQ(z[save].rect.y, 638);
    EXPECT_FLOAT_EQ(z[save].rect.w, 82);
    EXPECT_FLOAT_EQ(z[save + 1].rect.x, 882);  // cancel at (u - 98, v - 42, 80, 32)
    EXPECT_FLOAT_EQ(z[save + 1].rect.w, 80);
}

TEST_F(SettingsTest, PaintDrawsTitleTabsAndFooterInTheUiLanguage) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        // Set before the state is built and painted, so labels in both steps see the same
        // language. The fixture restores Chinese even if an assertion ends the test early.
        language::EnglishUi.store(english);
        auto state = make_state();
        state->page = 9;
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state, 980, 680);
        const char* title = english ? "Velloran · Settings（v2.4.7 · Tessel / Win32 + Direct2D）"
                                    : "Velloran · 设置（v2.4.7 · Tessel / Win32 + Direct2D）";
        const DrawCall* t = text_call(canvas, title);
        ASSERT_NE(t, nullptr);
        EXPECT_FLOAT_EQ(t->rect.w, 900);
        EXPECT_EQ(t->style.weight, FontWeight::Bold);
        const SettingsColors colors = settings_colors(state->palette);
        // Page 9 is the selected tab, so its label is white and semibold, while the label of page
        // 0 stays in the secondary colour. The lookup returns the first match, so this relies on
        // the tab label being drawn before any equal text on the page.
        const DrawCall* selected = text_call(canvas, english ? "Hotkeys" : "快捷键");
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->colour, kWhite);
        EXPECT_EQ(selected->style.weight, FontWeight::Semibold);
        const DrawCall* other = text_call(canvas, english ? "General" : "常规");
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->colour, colors.text_secondary);
        EXPECT_NE(text_call(canvas, english ? "Save" : "保存"), nullptr);
        EXPECT_NE(text_call(canvas, english ? "Cancel" : "取消"), nullptr);
    }
}

TEST_F(SettingsTest, AfterASaveTheRightButtonReadsCloseButStaysCancel) {
    auto state = make_state();
    // The presence of a saved config is what switches the label. The zone id stays the same, so
    // the button runs the same command before and after a save.
    state->saved_config = state->config;
    state->status = "已保存";
    RecordingCanvas canvas;
    (void)paint_settings(canvas, *state, 980, 680);
    EXPECT_NE(text_call(canvas, "关闭"), nullptr);
    EXPECT_EQ(text_call(canvas, "取消"), nullptr);
    EXPECT_EQ(zone_ids(*state).back(), "cancel");
    const DrawCall* status = text_call(canvas, "已保存");
    ASSERT_NE(status, nullptr);
    // The status shares the footer row with the buttons. Its width is 980 - 230 = 750, so it ends
    // at 768, 22 units before Save starts at 790.
    EXPECT_FLOAT_EQ(status->rect.x, 18);
    EXPECT_FLOAT_EQ(status->rect.y, 638);
    EXPECT_FLOAT_EQ(status->rect.w, 750);
    EXPECT_EQ(status->colour, settings_colors(state->palette).accent_strong);
}

TEST_F(SettingsTest, AnEmptyStatusDrawsNoStatusLineAndThePageIsClipped) {
    auto state = make_state();
    RecordingCanvas canvas;
    (void)paint_settings(canvas, *state, 980, 680);
    const auto& calls = canvas.calls();
    // An empty status could still be drawn as an empty string, so the check looks for any text at
    // the status position rather than for a particular wording.
    EXPECT_TRUE(std::ranges::none_of(calls, [](const DrawCall& c) {
        return c.op == DrawOp::Text && c.rect.y == 638 && c.rect.x == 18;
    }));
    const auto clip = std::ranges::find_if(calls, [](const DrawCall& c) { return c.op == DrawOp::PushClip; });
    ASSERT_NE(clip, calls.end());
    // The page area is inset 12 units on each side and runs from y 80 to 628, which is 680 - 132 =
    // 548 high and ends 10 units above the footer row.
    EXPECT_FLOAT_EQ(clip->rect.x, 12);
    EXPECT_FLOAT_EQ(clip->rect.y, 80);
    EXPECT_FLOAT_EQ(clip->rect.w, 956);
    EXPECT_FLOAT_EQ(clip->rect.h, 548);
    // Short windows keep 120 units of page area.
    canvas.clear();
    (void)paint_settings(canvas, *state, 980, 200);
    // The canvas was cleared first, otherwise the search would find the clip of the tall window
    // again. 200 - 132 = 68 is raised to 120.
    const auto short_clip = std::ranges::find_if(canvas.calls(), [](const DrawCall& c) { return c.op == DrawOp::PushClip; });
    EXPECT_FLOAT_EQ(short_clip->rect.h, 120);
}

// ---- clicks and keys ----

TEST_F(SettingsTest, ClicksOutsideZonesDragOnlyInTheTitleStrip) {
    auto state = make_state();
    RecordingCanvas canvas;
    (void)paint_settings(canvas, *state, 980, 680);
    // The title strip ends just before y 42, and the tabs begin at 44, so 42 hits neither. Zones
    // are checked before the strip, which is why a press on the close glyph inside it runs a
    // command instead of starting a drag.
    EXPECT_EQ(settings_left_press(*state, {500, 41}), PressOutcome::WindowDrag);
    EXPECT_EQ(settings_left_press(*state, {500, 42}), PressOutcome::Nothing);
    EXPECT_EQ(settings_left_press(*state, {500, 300}), PressOutcome::Nothing);
    EXPECT_FALSE(state->close_requested);
    EXPECT_EQ(settings_left_press(*state, {950, 20}), PressOutcome::Command);  // the close glyph
    EXPECT_TRUE(state->close_requested);
}

TEST_F(SettingsTest, AnyClickEndsARecordingAndRemovesItsHook) {
    int removed = 0;
    SettingsServices services;
    // The callback holds a reference to the counter, which is declared before the state and
    // therefore outlives it.
    services.remove_capture_hook = [&removed] { ++removed; };
    auto state = make_settings_state(config::AppConfig::make_default(), 0, {}, std::move(services));
    state->pending_capture = "hk_toggle";
    state->capture_hook = true;
    // Nothing has been painted, so there are no zones and the press hits nothing. The recording
    // must end regardless; the hook flag is cleared with it so that the hook is not removed twice.
    EXPECT_EQ(settings_left_press(*state, {500, 300}), PressOutcome::Nothing);
    EXPECT_FALSE(state->pending_capture.has_value());
    EXPECT_FALSE(state->capture_hook);
    EXPECT_EQ(removed, 1);
    // Without a hook nothing is removed again.
    state->pending_capture = "hk_toggle";
    (void)settings_left_press(*state, {500, 300});
    EXPECT_EQ(removed, 1);
}

TEST_F(SettingsTest, SliderPressSetsTheValueAndStartsADragThatFollowsThePointer) {
    auto state = make_state();
    // The track and the hit area are separate rectangles: the track is 6 units high, while the
    // zone around it is 20 and easier to hit. The value comes from the track: (150 - 100) / 200 =
    // 0.25 of 0 to 100, so 25.
    state->zones = {{SliderZone{"grid_op", {100, 50, 200, 6}, 0, 100}, {100, 44, 200, 20}}};
    EXPECT_EQ(settings_left_press(*state, {150, 50}), PressOutcome::SliderDrag);
    EXPECT_EQ(state->config.appearance.opacity, 25);
    ASSERT_TRUE(state->slider_drag.has_value());
    EXPECT_EQ(state->slider_drag->id, "grid_op");
    // The drag keeps the mouse: far outside the track gives the maximum.
    EXPECT_TRUE(settings_slider_move(*state, 5000));
    EXPECT_EQ(state->config.appearance.opacity, 100);
    state->slider_drag.reset();
    // Without an active drag a pointer move is not consumed and leaves the config alone, so plain
    // hovering cannot change a value.
    EXPECT_FALSE(settings_slider_move(*state, 100));
}

TEST_F(SettingsTest, EscapeClosesAndOtherKeysGoToTheDefaultProcedure) {
    auto state = make_state();
    EXPECT_FALSE(settings_key_down(*state, 'A'));
    EXPECT_FALSE(state->close_requested);
    // 27 is the Windows virtual-key code for Escape. The return value says whether the key was
    // handled; false leaves it to the default procedure.
    EXPECT_TRUE(settings_key_down(*state, 27));
    EXPECT_TRUE(state->close_requested);
}

// ---- widgets ----

TEST_F(SettingsTest, WidgetsAdvanceTheCursorByTheirFixedSteps) {
    auto state = make_state();
    RecordingCanvas canvas;
    float y = 100;
    // The cursor is passed by reference and moves 28 units even though the label is far too long
    // for a width of 50, so long text never shifts the rows below. The later rows add 46, 54 and
    // 32.
    draw_checkbox_row(canvas, *state, "g_tray", "一个很长很长很长很长很长很长很长的标签", true, 18, y, 50);
    EXPECT_FLOAT_EQ(y, 128);
    draw_slider_row(canvas, *state, "grid_op", "格子", 40, {0, 100}, "40%", 18, y, 300);
    EXPECT_FLOAT_EQ(y, 174);
    draw_text_box(canvas, *state, "g_proxy_url", "代理", "", "点击填写", 18, y, 300);
    EXPECT_FLOAT_EQ(y, 228);
    draw_hotkey_box(canvas, *state, "hk_toggle", "显示", 18, y, 400);
    EXPECT_FLOAT_EQ(y, 260);
    // Radio options and buttons leave the cursor where it is, so the caller must move it on after
    // a row of them.
    draw_radio_option(canvas, *state, "x_opt", "选项", true, 18, y, 100);
    draw_settings_button(canvas, *state, "x_btn", "按钮", ButtonStyle::Primary, {18, y, 80, 28});
    EXPECT_FLOAT_EQ(y, 260);
    // A hotkey box registers two zones, one that records and one that looks for the owner, both
    // built by prefixing the hotkey's own id.
    EXPECT_EQ(zone_ids(*state), (std::vector<std::string>{"g_tray", "grid_op", "g_proxy_url", "rec_hk_toggle",
                                                          "hunt_hk_toggle", "x_opt", "x_btn"}));
}

TEST_F(SettingsTest, ACheckboxFillsItsBoxOnlyWhenChecked) {
    auto state = make_state();
    const SettingsColors c = settings_colors(state->palette);
    for (const bool checked : {true, false}) {
        // A new canvas for each pass keeps the box as the first recorded call, which front()
        // relies on.
        RecordingCanvas canvas;
        float y = 10;
        draw_checkbox_row(canvas, *state, "g_tray", "托盘", checked, 18, y, 300);
        const DrawCall& box = canvas.calls().front();
        EXPECT_EQ(box.op, checked ? DrawOp::FillRoundRect : DrawOp::StrokeRoundRect);
        EXPECT_EQ(box.colour, checked ? c.accent : c.border);
        EXPECT_FLOAT_EQ(box.rect.y, 14);
        EXPECT_EQ(text_call(canvas, "✓") != nullptr, checked);
        const DrawCall* label = text_call(canvas, "托盘");
        ASSERT_NE(label, nullptr);
        // The label starts 24 units after the row's left edge and gives up the same amount of
        // width: 18 + 24 = 42 and 300 - 24 = 276.
        EXPECT_FLOAT_EQ(label->rect.x, 42);
        EXPECT_FLOAT_EQ(label->rect.w, 276);
    }
}

TEST_F(SettingsTest, TextBoxZoneStopsTwoUnitsAboveTheBoxBottom) {
    auto state = make_state();
    RecordingCanvas canvas;
    float y = 100;
    draw_text_box(canvas, *state, "g_proxy_url", "代理", "  ", "点击填写", 18, y, 300);
    // The caption takes the first 20 units, so the box starts at 100 + 20. The zone covers 28
    // units with its lower edge included, and 29 misses.
    const float box_top = 120;
    EXPECT_EQ(find_zone(state->zones, {20, box_top + 28}) != nullptr, true);
    EXPECT_EQ(find_zone(state->zones, {20, box_top + 29}), nullptr);
    // A blank value shows the placeholder in the muted colour.
    const DrawCall* placeholder = text_call(canvas, "点击填写");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->colour, settings_colors(state->palette).text_muted);
    canvas.clear();
    y = 100;
    draw_text_box(canvas, *state, "g_proxy_url", "代理", " http://a ", "点击填写", 18, y, 300);
    // Blankness is judged after ignoring spaces, but a value that is not blank is drawn with its
    // spaces, so the user sees exactly what is stored.
    EXPECT_NE(text_call(canvas, " http://a "), nullptr);  // the value as it is, untrimmed
}

TEST_F(SettingsTest, HotkeyBoxShowsTheTextNotSetOrThePromptWhileRecording) {
    auto state = make_state();
    state->config.hotkeys.toggle = "Ctrl+Alt+H";
    state->config.hotkeys.organize.clear();
    const SettingsColors c = settings_colors(state->palette);
    RecordingCanvas canvas;
    float y = 0;
    draw_hotkey_box(canvas, *state, "hk_toggle", "显示", 18, y, 400);
    draw_hotkey_box(canvas, *state, "hk_organize", "整理", 18, y, 400);
    EXPECT_NE(text_call(canvas, "Ctrl+Alt+H"), nullptr);
    EXPECT_NE(text_call(canvas, "（未设置）"), nullptr);
    EXPECT_EQ(text_call(canvas, "请按键…"), nullptr);

    canvas.clear();
    // The draw helpers only add to the canvas and the zone list. Both are emptied so that the
    // lookups and indexes below refer to the recording box alone.
    state->zones.clear();
    state->pending_capture = "hk_toggle";
    y = 0;
    draw_hotkey_box(canvas, *state, "hk_toggle", "显示", 18, y, 400);
    const DrawCall* prompt = text_call(canvas, "请按键…");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->colour, c.accent_strong);
    const auto outline = std::ranges::find_if(
        canvas.calls(), [](const DrawCall& call) { return call.op == DrawOp::StrokeRoundRect; });
    EXPECT_EQ(outline->colour, c.accent);
    EXPECT_FLOAT_EQ(outline->width, 1.6f);
    // The recording zone starts after a 140-unit caption, at 18 + 140 = 158, and ends at 332. That
    // leaves 6 units before the owner button at 18 + 400 - 80 = 338, so the two zones do not
    // overlap.
    EXPECT_FLOAT_EQ(state->zones[0].rect.x, 158);
    EXPECT_FLOAT_EQ(state->zones[0].rect.w, 174);
    EXPECT_FLOAT_EQ(state->zones[1].rect.x, 338);  // Find Owner at x + width - 80
}

TEST_F(SettingsTest, SliderKnobIsClampedAndAnEmptyRangeSitsLeft) {
    auto state = make_state();
    struct Case {
        double value;
        SliderRange range;
        float knob_x;
    };
    // The track runs from 18 to 218, so a value of 50 puts the knob at its middle, 118. A range of
    // 7 to 7 would divide by zero if the fraction were computed directly; it is drawn at the left
    // end instead.
    const Case cases[] = {
        {50, {0, 100}, 118},
        {250, {0, 100}, 218},  // a hand-edited value beyond the range
        {-5, {0, 100}, 18},
        {7, {7, 7}, 18},
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas;
        float y = 0;
        draw_slider_row(canvas, *state, "grid_op", "格子", c.value, c.range, "x", 18, y, 200);
        const auto knob = std::ranges::find_if(
            canvas.calls(), [](const DrawCall& call) { return call.op == DrawOp::FillEllipse; });
        ASSERT_NE(knob, canvas.calls().end());
        EXPECT_FLOAT_EQ(knob->rect.x + knob->rect.w / 2, c.knob_x) << c.value;
    }
    // Equal minimum and maximum: every click stores the minimum.
    apply_slider_value(*state, "grid_op", 18, 200, 150, 7, 7);
    EXPECT_EQ(state->config.appearance.opacity, 7);
}

TEST_F(SettingsTest, SliderValuesAreStoredByTheirIdsRules) {
    struct Case {
        const char* id;
        double minimum;
        double maximum;
        float fraction;  // of the 200-wide track at x 0
        double want;
    };
    // Percent positions are divided by 100 for scales and ratios, and then limited by the id
    // whatever range the slider has. The font scale also snaps to steps of 5 percent: 80 + 0.30 *
    // 120 = 116 becomes 1.15. Whole-number settings round halves up: 12.5 is stored as 13 and 50.5
    // as 51. An icon gap of -50 is stored as 0 and one of 100 as 32.
    const Case cases[] = {
        {"font_scale", 80, 200, 0.30f, 1.15},  {"font_scale", 80, 200, 0.375f, 1.25}, {"font_scale", 80, 200, 0.38f, 1.25},
        {"font_scale", 80, 200, 0.0f, 0.8},    {"font_scale", 80, 200, 1.0f, 2.0},    {"font_scale", 0, 400, 1.0f, 2.0},
        {"icon_scale", 79, 79, 0.5f, 0.8},     {"icon_scale", 80, 300, 1.0f, 2.5},    {"icon_gap_x", -50, 50, 0.0f, 0},
        {"icon_gap_y", 0, 100, 1.0f, 32},      {"icon_gap_x", 0, 32, 0.5f, 16},       {"grid_op", 0, 100, 0.125f, 13},
        {"dt_x", 0, 100, 0.25f, 0.25},         {"dt_y", 0, 300, 1.0f, 1.0},           {"mon_scale", 50, 300, 0.5f, 1.75},
        {"dt_scale", 0, 400, 1.0f, 4.0},       {"mon_op", 0, 101, 0.5f, 51},        {"clip_max", 1, 100, 1.0f, 100},
    };
    // Integer settings are widened to double so that one comparison serves every row. An unknown
    // id yields -1, which no row expects, so a mistyped id fails instead of passing unnoticed.
    const auto read = [](const config::AppConfig& c, std::string_view id) -> double {
        if (id == "font_scale") return c.appearance.font_scale;
        if (id == "icon_scale") return c.appearance.icon_scale;
        if (id == "icon_gap_x") return c.appearance.icon_gap_x;
        if (id == "icon_gap_y") return c.appearance.icon_gap_y;
        if (id == "grid_op") return c.appearance.opacity;
        if (id == "dt_x") return c.datetime.x_ratio;
        if (id == "dt_y") return c.datetime.y_ratio;
        if (id == "dt_scale") return c.datetime.scale;
        if (id == "mon_scale") return c.monitor.scale;
        if (id == "mon_op") return c.monitor.opacity;
        if (id == "clip_max") return c.clipboard.max_items;
        return -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.fraction));
        auto state = make_state();
        apply_slider_value(*state, c.id, 0, 200, c.fraction * 200, c.minimum, c.maximum);
        EXPECT_DOUBLE_EQ(read(state->config, c.id), c.want);
    }
}

TEST_F(SettingsTest, FontScaleSliderSetsUiScaleAtOnceAndOtherIdsChangeNothing) {
    auto state = make_state();
    apply_slider_value(*state, "font_scale", 0, 100, 30, 80, 200);
    EXPECT_DOUBLE_EQ(state->config.appearance.font_scale, 1.15);
    // The process-wide scale follows during the drag, before any save, so the interface can show
    // the new size at once.
    EXPECT_DOUBLE_EQ(UiScale.load(), 1.15);
    const config::AppConfig before = state->config;
    apply_slider_value(*state, "no_such_slider", 0, 100, 30, 0, 100);
    // The id has a trailing space. Ids are compared exactly, without trimming, so this one matches
    // no setting.
    apply_slider_value(*state, "grid_op ", 0, 100, 30, 0, 100);
    EXPECT_EQ(state->config, before);
}

// ---- hotkey ids and suffixes ----

TEST_F(SettingsTest, HotkeyIdsNameTheirFieldsAndClipSlotsAreBoundChecked) {
    config::AppConfig c = config::AppConfig::make_default();
    ASSERT_EQ(c.clipboard.slot_hotkeys.size(), 10u);
    // Comparing addresses rather than text proves that the result is the field inside this config,
    // so writing through it changes the config. Resizing the slot list would invalidate a slot
    // pointer.
    EXPECT_EQ(hotkey_field(c, "hk_search"), &c.hotkeys.search);
    EXPECT_EQ(hotkey_field(c, "ac_target_key"), &c.auto_clicker.key_spec);
    EXPECT_EQ(hotkey_field(c, "hk_translate"), &c.translate.hotkey);
    EXPECT_EQ(hotkey_field(c, "hk_clip_0"), &c.clipboard.slot_hotkeys[0]);
    EXPECT_EQ(hotkey_field(c, "hk_clip_+9"), &c.clipboard.slot_hotkeys[9]);
    // With ten slots the last valid index is 9. The longest number does not fit in 64 bits and
    // must be refused, because wrapping round could turn it into a valid slot.
    for (const char* id : {"hk_clip_10", "hk_clip_12", "hk_clip_", "hk_clip_+", "hk_clip_-1", "hk_clip_1a", "hk_nope",
                           "HK_SEARCH", "hk_clip_99999999999999999999"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(hotkey_field(c, id), nullptr);
    }
    auto state = make_state();
    EXPECT_EQ(current_hotkey_text(*state, "hk_ac_toggle"), "F8");
    // Slot indexes start at 0, so slot 1 holds the second default, Ctrl+2. An id that names no
    // field reads as empty text, the same as a hotkey that is not set.
    EXPECT_EQ(current_hotkey_text(*state, "hk_clip_1"), "Ctrl+2");
    EXPECT_EQ(current_hotkey_text(*state, "hk_clip_12"), "");
}

TEST_F(SettingsTest, IndexSuffixTakesAnOptionalPlusAndDigitsWithin64Bits) {
    EXPECT_EQ(parse_index_suffix("+2"), 2u);
    EXPECT_EQ(parse_index_suffix("007"), 7u);
    // This is 2^64 - 1, the largest accepted value. One more is rejected rather than wrapped to 0.
    EXPECT_EQ(parse_index_suffix("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    for (const char* bad : {"18446744073709551616", "", "+", "-1", "3a", " 3", "3 ", "++3", "+-3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse_index_suffix(bad), std::nullopt);
    }
}

TEST_F(SettingsTest, TabCommandsSwitchPagesAndMalformedOnesChangeNothing) {
    auto state = make_state();
    // Writing std::pair in the first entry lets the compiler deduce the list type; the other
    // entries take theirs from it. Index 99 is capped at the last page, 15.
    for (const auto& [id, page] : {std::pair{"tab_3", 3u}, {"tab_+3", 3u}, {"tab_99", 15u}, {"tab_0", 0u}}) {
        SCOPED_TRACE(id);
        // These are reset on each pass so that every id has something to change. Starting from
        // page 7 means that even tab_0 has to switch pages.
        state->page = 7;
        state->scroll = 120;
        state->status = "x";
        settings_on_command(*state, id);
        EXPECT_EQ(state->page, page);
        EXPECT_FLOAT_EQ(state->scroll, 0);
        EXPECT_TRUE(state->status.empty());
    }
    // A bad index is ignored as a whole: the page stays, and so do the scroll position and the
    // status text. The prefix is case-sensitive and must be followed by a number.
    for (const char* id : {"tab_", "tab_+", "tab_-1", "tab_3a", "tab_ 3", "tab", "Tab_3"}) {
        SCOPED_TRACE(id);
        state->page = 7;
        state->scroll = 120;
        state->status = "x";
        settings_on_command(*state, id);
        EXPECT_EQ(state->page, 7u);
        EXPECT_FLOAT_EQ(state->scroll, 120);
        EXPECT_EQ(state->status, "x");
    }
}

TEST_F(SettingsTest, CancelAndCloseOnlyAskToClose) {
    for (const char* id : {"cancel", "close"}) {
        SCOPED_TRACE(id);
        auto state = make_state();
        state->status = "keep";
        const config::AppConfig before = state->config;
        settings_on_command(*state, id);
        // The command only raises a flag. It neither stores a saved config nor reverts the edited
        // one.
        EXPECT_TRUE(state->close_requested);
        EXPECT_EQ(state->status, "keep");
        EXPECT_EQ(state->config, before);
        EXPECT_FALSE(state->saved_config.has_value());
    }
}

TEST_F(SettingsTest, StateAtOpeningTakesPaletteHotkeysAndCapsThePage) {
    config::AppConfig c = config::AppConfig::make_default();
    c.appearance.theme = "dark";
    c.clipboard.slot_hotkeys = {"Ctrl+1", "Ctrl+2"};
    // The config is passed without being moved, because the expected hotkeys are read from it
    // below. Page 40 is past the end and is capped at 15.
    auto state = make_settings_state(c, 40, {}, {});
    EXPECT_EQ(state->page, 15u);
    EXPECT_TRUE(state->palette.dark);
    // The list holds 13 fixed hotkeys followed by one entry per clipboard slot, so two slots give
    // 15. Translate is the last fixed entry at index 12, and index 14 is the second slot. Code
    // that reads this list by index depends on that order.
    ASSERT_EQ(state->active_hotkeys.size(), 15u);
    EXPECT_EQ(state->active_hotkeys[0], c.hotkeys.toggle);
    EXPECT_EQ(state->active_hotkeys[4], c.hotkeys.search);
    EXPECT_EQ(state->active_hotkeys[12], c.translate.hotkey);
    EXPECT_EQ(state->active_hotkeys[14], "Ctrl+2");
    EXPECT_FALSE(state->saved_config.has_value());
    EXPECT_FALSE(state->close_requested);
}

}  // namespace
}  // namespace kx::ui::settings
