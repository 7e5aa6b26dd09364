/*
 * Checks the date panel by painting it on a recording canvas and comparing the draw calls and hit
 * rectangles with expected values. Most tests fill a `Paint`, call `run()`, then look up calls by
 * text, operation or colour; icon, name, badge and header tests call the drawing or lookup
 * functions directly. The layout object goes both ways: offset and wallpaper brightness are read
 * from it, and the hit rectangles are written back. Shadowed text is recorded twice, halo first,
 * so the lookups must tell the two apart. Found calls are pointers into the canvas and must be
 * used before the next `run()` clears it.
 */
#include "kx/ui/overlay_widgets/date_panel.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/config/app_config.h"
#include "kx/core/language.h"
#include "kx/core/palette.h"
#include "kx/core/scope_exit.h"
#include "kx/ui/overlay/overlay_services.h"
#include "kx/ui/recording_canvas.h"

namespace kx::ui::overlay_widgets {

// GoogleTest looks this up by argument-dependent lookup when a badge comparison fails, so it
// stands outside the unnamed namespace below, which that lookup would not search. The `std::hex`
// flag stays set on the stream afterwards.
void PrintTo(const DayBadge& badge, std::ostream* out) {
    *out << "\"" << badge.text << "\" 0x" << std::hex << badge.colour;
}

namespace {

using lunar::date_from_ymd;

// Highlights are found by this colour with a changed alpha: 0x26 for the first forecast column,
// 0x3C for today in the week view, 0x48 for today in the month view.
constexpr Color kAccent = 0xFFF6823B;
// Source of the x values used at scale 1: a panel 340 wide with a margin of 14 starts at 1920 -
// 340 - 14 = 1566. Padding of 12 on both sides puts content at 1578 with a width of 316.
constexpr float kSurfaceW = 1920;
constexpr float kSurfaceH = 1080;

// What a paint with no wallpaper sample on a light palette uses.
const palette::BackdropTextColors kColours = palette::pick_backdrop_text_colors(-1, false);

// The colour `draw_text_shadowed` gives the halo of H.
Color halo_colour() {
    // Alpha is the top byte. 255 would give 183.6, rounded to 184. `220L` is a long because
    // `std::lround` returns long and `std::min` needs both arguments of one type.
    const auto alpha = static_cast<std::uint32_t>(std::min(std::lround((kColours.halo >> 24) * 0.72), 220L));
    return with_alpha(kColours.halo, alpha);
}

// A missing temperature is `std::nullopt`, not zero, so the fallback texts can be tested. The wind
// is fixed because no expectation here depends on it.
weather::ForecastDay day(std::string date, std::string text, std::optional<int> high, std::optional<int> low) {
    return {.date = std::move(date), .weather = std::move(text), .wind = "东风3级", .high = high, .low = low};
}

// One paint of the panel on a recording canvas, at the top right of a 1920 x 1080 surface.
struct Paint {
    // The defaults matter: a `Paint` that is run untouched must draw an enabled panel in day view
    // with the weather strip shown. Tests change just the settings they are about.
    config::DatetimeCfg datetime;
    config::WeatherCfg weather_cfg;
    // Left empty, the panel gets a null weather pointer, which is the "click to refresh" state.
    // That differs from a snapshot with no days, which still shows a city line.
    std::optional<weather::WeatherSnapshot> snapshot;
    std::size_t todos = 0;
    // A Tuesday and the first day of the lunar year. `shenzhen()` starts its forecast on the same
    // date, so its first column is today.
    lunar::Date today = date_from_ymd(2026, 2, 17);
    UiLanguage language = UiLanguage::Chinese;
    // Set `month_offset` and `brightness` here before `run()`; the rectangles are results. It is
    // not reset between runs, so what a test puts in stays until the panel overwrites it.
    overlay::DatePanelHits layout;
    RecordingCanvas canvas;

    Paint& run() {
        // Without this a second `run()` on the same object would add to the old calls, and checks
        // that something is no longer drawn would fail.
        canvas.clear();
        // The inputs borrow the snapshot through a pointer into the optional, which lives as long
        // as this `Paint`. The work area has the same origin and width as the surface, so the
        // expected position at the top right is the same measured against either.
        const DatePanelInputs inputs{.datetime = datetime,
                                     .weather_cfg = weather_cfg,
                                     .dark = false,
                                     .accent = kAccent,
                                     .weather = snapshot ? &*snapshot : nullptr,
                                     .open_todos = todos,
                                     .surface_w = kSurfaceW,
                                     .surface_h = kSurfaceH,
                                     .work = {0, 0, 1920, 1040},
                                     .today = today,
                                     .language = language};
        paint_date_panel(canvas, inputs, layout);
        return *this;
    }

    // The drawn (not the halo) call of a text, or null.
    [[nodiscard]] const DrawCall* text(std::string_view wanted) const {
        // Keeps overwriting the match, so the last one wins. As the halo is recorded before its
        // text, that is the real text. If the same string is drawn in several places, the result
        // is the last place; use `text_sized` when that matters.
        const DrawCall* found = nullptr;
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::Text && call.text == wanted) {
                found = &call;
            }
        }
        return found;
    }
    [[nodiscard]] std::vector<const DrawCall*> calls(DrawOp op) const {
        // Recording order is kept, and halos are included when the operation is Text, so shadowed
        // strings count twice.
        std::vector<const DrawCall*> out;
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == op) {
                out.push_back(&call);
            }
        }
        return out;
    }
    // Drawn texts in order, halos left out.
    [[nodiscard]] std::vector<std::string> texts() const {
        std::vector<std::string> out;
        const std::vector<const DrawCall*> all = calls(DrawOp::Text);
        for (std::size_t i = 0; i < all.size(); ++i) {
            // The halo sits half a pixel to the right of its text: for a text at x 1578 it is at
            // 1578.5. A call is dropped when the next text call has the same string and lies 0.5
            // to the left. The bound check comes first because the last call has no successor.
            const bool halo = i + 1 < all.size() && all[i + 1]->text == all[i]->text &&
                              std::abs(all[i + 1]->rect.x - (all[i]->rect.x - 0.5f)) < 1e-3f;
            if (!halo) {
                out.push_back(all[i]->text);
            }
        }
        return out;
    }
    // The first rounded fill in a colour, or null.
    [[nodiscard]] const DrawCall* fill(Color colour) const {
        // Stops at the first match, unlike the text lookups, since fills have no halo copy before
        // them.
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::FillRoundRect && call.colour == colour) {
                return &call;
            }
        }
        return nullptr;
    }
    // The drawn call of a text at a font size, or null.
    [[nodiscard]] const DrawCall* text_sized(std::string_view wanted, float size) const {
        const DrawCall* found = nullptr;
        for (const DrawCall& call : canvas.calls()) {
            // Needed for strings such as "—", which can be the big temperature at size 22 and also
            // a forecast column's text. The size is compared with a tolerance because scaling is
            // done in floats.
            if (call.op == DrawOp::Text && call.text == wanted && std::abs(call.style.size - size) < 1e-3f) {
                found = &call;
            }
        }
        return found;
    }
    // The colours of every drawn (not halo) call of a text.
    [[nodiscard]] std::vector<Color> colours_of(std::string_view wanted) const {
        std::vector<Color> out;
        for (const DrawCall& call : canvas.calls()) {
            // Recognises halos by colour, not position, so it works just for paints that use
            // `kColours`: brightness left at -1 and a light palette. With another brightness the
            // halo colour could differ and slip into the result.
            if (call.op == DrawOp::Text && call.text == wanted && call.colour != halo_colour()) {
                out.push_back(call.colour);
            }
        }
        return out;
    }
    [[nodiscard]] bool has_text_containing(std::string_view piece) const {
        // Searches the list without halos for a part of a string, so that a test can rule out a
        // whole kind of line without knowing its exact wording.
        const std::vector<std::string> all = texts();
        return std::any_of(all.begin(), all.end(),
                           [piece](const std::string& t) { return t.find(piece) != std::string::npos; });
    }
};

void expect_rect(RectF got, RectF want) {
    // The tolerance absorbs float rounding in column widths such as 316 / 7. These are non-fatal
    // checks, so one failure still reports the other sides.
    EXPECT_NEAR(got.x, want.x, 1e-3);
    EXPECT_NEAR(got.y, want.y, 1e-3);
    EXPECT_NEAR(got.w, want.w, 1e-3);
    EXPECT_NEAR(got.h, want.h, 1e-3);
}

// An all-zero rectangle means the element has no hit area. The comparison is exact because such
// rectangles are cleared, not computed.
bool is_zero(RectF r) {
    return r.x == 0 && r.y == 0 && r.w == 0 && r.h == 0;
}

weather::WeatherSnapshot shenzhen(std::size_t days) {
    weather::WeatherSnapshot snapshot{.city = "深圳", .updated = "08:30", .current = {{"23", "多云"}}, .days = {}};
    for (std::size_t i = 0; i < days; ++i) {
        // Highs count up from 20 so that each column has its own text: three days give 20/12°,
        // 21/12° and 22/12°. The day number is added to 17 without a month change, so more than 12
        // days would run past 28 February.
        snapshot.days.push_back(day("2026-02-" + std::to_string(17 + i), "晴", 20 + static_cast<int>(i), 12));
    }
    return snapshot;
}

// ---- frame ----

TEST(DatePanelFrameTest, DisabledPanelDrawsNothingAndClearsItsRectangles) {
    Paint p;
    // Start from non-zero rectangles, as if left by an earlier paint. With fresh ones the test
    // would pass even if a disabled panel left old hit areas in place.
    p.layout.panel = {1, 2, 3, 4};
    p.layout.weather_area = {1, 2, 3, 4};
    p.layout.previous_month = {1, 2, 3, 4};
    p.layout.today = {1, 2, 3, 4};
    p.datetime.enabled = false;
    p.run();
    EXPECT_TRUE(p.canvas.calls().empty());
    EXPECT_TRUE(is_zero(p.layout.panel));
    EXPECT_TRUE(is_zero(p.layout.weather_area));
    EXPECT_TRUE(is_zero(p.layout.previous_month));
    EXPECT_TRUE(is_zero(p.layout.today));
}

TEST(DatePanelFrameTest, PanelStripAndViewRectangles) {
    struct Case {
        const char* label;
        bool weather_on;
        bool show_weather;
        double scale;
        RectF panel, weather, body;
    };
    // With the strip the height is 8 + 118 + 116 + 8 = 250, without it 8 + 116 + 8 = 132. Sizes
    // and padding scale, but the margin of 14 does not: at scale 2 the x is 1920 - 680 - 14 =
    // 1226. A scale of 0.5 is raised to 0.8, which makes the width 272 and the height 105.6.
    // Either weather switch alone removes the strip.
    const Case cases[] = {
        {"weather shown", true, true, 1, {1566, 14, 340, 250}, {1566, 22, 340, 118}, {1566, 140, 340, 116}},
        {"weather off", false, true, 1, {1566, 14, 340, 132}, {}, {1566, 22, 340, 116}},
        {"weather hidden", true, false, 1, {1566, 14, 340, 132}, {}, {1566, 22, 340, 116}},
        {"scale 2", true, true, 2, {1226, 14, 680, 500}, {1226, 30, 680, 236}, {1226, 266, 680, 232}},
        {"scale clamped", false, false, 0.5, {1634, 14, 272, 105.6f}, {}, {1634, 20.4f, 272, 92.8f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Paint p;
        p.weather_cfg.enabled = c.weather_on;
        p.datetime.show_weather = c.show_weather;
        p.datetime.scale = c.scale;
        p.run();
        expect_rect(p.layout.panel, c.panel);
        expect_rect(p.layout.weather_area, c.weather);
        expect_rect(p.layout.view_button, c.body);
        // The day view has no header buttons.
        EXPECT_TRUE(is_zero(p.layout.previous_month));
        EXPECT_TRUE(is_zero(p.layout.next_month));
        EXPECT_TRUE(is_zero(p.layout.today));
        // Fatal, because `front()` on an empty list is undefined behaviour.
        ASSERT_FALSE(p.canvas.calls().empty());
        // The background has to be the first call, or it would be painted over content already
        // drawn.
        const DrawCall& fill = p.canvas.calls().front();
        EXPECT_EQ(fill.op, DrawOp::FillRoundRect);
        EXPECT_EQ(fill.colour, 0x01000000u);
        // The radius follows the clamped scale, not the configured one: 10 at scale 1, 20 at 2,
        // and 8 for the configured 0.5.
        EXPECT_NEAR(fill.radius, 10 * std::clamp(c.scale, 0.8, 2.4), 1e-3);
        expect_rect(fill.rect, c.panel);
        // No snapshot is set, so a visible strip must contain the refresh hint and a hidden one
        // must not. This ties the drawing to the same condition as the rectangle.
        EXPECT_EQ(p.has_text_containing("点击刷新天气"), c.weather_on && c.show_weather);
    }
}

TEST(DatePanelFrameTest, TextColoursFollowTheWallpaperUnderThePanel) {
    // -1 stands for no wallpaper sample; the others run from dark to bright. The expected colours
    // come from the same picker the palette code offers, so this checks that the panel passes the
    // brightness on, not where the thresholds are.
    for (const double brightness : {-1.0, 0.2, 0.5, 0.9}) {
        SCOPED_TRACE(brightness);
        Paint p;
        p.layout.brightness = brightness;
        p.run();
        const palette::BackdropTextColors want = palette::pick_backdrop_text_colors(brightness, false);
        const DrawCall* date = p.text("2月17日");
        ASSERT_NE(date, nullptr);
        EXPECT_EQ(date->colour, want.text);
        const DrawCall* hint = p.text("深圳 · 点击刷新天气…");
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->colour, want.secondary);
        // The halo goes first, in H at 72 % of its alpha.
        const auto& all = p.canvas.calls();
        // Searches by address, since searching by string would stop at the halo, which has the
        // same text. The drawn call must not be the first one, or `at - 1` would be out of range.
        const auto at = std::find_if(all.begin(), all.end(), [&](const DrawCall& c) { return &c == date; });
        ASSERT_NE(at, all.begin());
        EXPECT_EQ((at - 1)->text, "2月17日");
        // The mask leaves alpha out, so this compares just the red, green and blue parts.
        EXPECT_EQ((at - 1)->colour & 0x00FFFFFFu, want.halo & 0x00FFFFFFu);
    }
}

// ---- weather strip ----

TEST(WeatherStripTest, WithoutSnapshotAHintAndTheSeparator) {
    // The city in the hint stays Chinese in both languages. With a snapshot, the English strip
    // translates it to "Shenzhen".
    for (const UiLanguage language : {UiLanguage::Chinese, UiLanguage::English}) {
        Paint p;
        p.language = language;
        p.run();
        const char* want =
            language == UiLanguage::English ? "深圳 · Click to refresh weather…" : "深圳 · 点击刷新天气…";
        SCOPED_TRACE(want);
        const DrawCall* hint = p.text(want);
        ASSERT_NE(hint, nullptr);
        expect_rect(hint->rect, {1578, 36, 316, 24});
        EXPECT_FLOAT_EQ(hint->style.size, 13);
        EXPECT_TRUE(hint->style.vcentre);
        const std::vector<const DrawCall*> lines = p.calls(DrawOp::Line);
        // One line in total: with no snapshot there is no weather icon, whose sun, rain or fog
        // would add lines of its own.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]->points.front().x, 1578);
        EXPECT_EQ(lines[0]->points.back().x, 1894);
        // The separator lies 4 above the lower edge of the strip, which starts at 22 and is 118
        // high: y = 136. It spans the padded width from 1578 to 1894.
        EXPECT_EQ(lines[0]->points.front().y, 22 + 118 - 4);
        EXPECT_EQ(lines[0]->colour, with_alpha(kColours.text, 0x32));
    }
}

TEST(WeatherStripTest, ForecastColumnsLabelsAndTemperatures) {
    struct Case {
        std::size_t days;
        std::size_t columns;
    };
    // Ten days are cut to seven columns. Fewer days share the full width, so one day gets a column
    // 316 wide and seven get about 45.1 each.
    for (const Case c : {Case{10, 7}, Case{3, 3}, Case{1, 1}}) {
        SCOPED_TRACE(c.days);
        Paint p;
        p.snapshot = shenzhen(c.days);
        p.run();
        const float cw = 316.0f / static_cast<float>(c.columns);
        // The first column is highlighted and says "今天".
        const DrawCall* highlight = p.fill(with_alpha(kAccent, 0x26));
        ASSERT_NE(highlight, nullptr);
        // The highlight is 2 narrower than its column, which leaves a gap to the next one. The
        // label's box below uses the full column width.
        expect_rect(highlight->rect, {1578, 22 + 42, cw - 2, 68});
        const DrawCall* today = p.text("今天");
        ASSERT_NE(today, nullptr);
        expect_rect(today->rect, {1578, 22 + 44, cw, 15});
        EXPECT_EQ(today->style.weight, FontWeight::Semibold);
        std::size_t temperature_texts = 0;
        for (const DrawCall* t : p.calls(DrawOp::Text)) {
            // The colour test leaves halos out, so each column counts once. Every low is 12, so
            // the ending fits all temperature texts of this snapshot.
            temperature_texts += t->text.ends_with("/12°") && t->colour == kColours.secondary ? 1 : 0;
        }
        EXPECT_EQ(temperature_texts, c.columns);
        // With ten days the last visible high is 20 + 7 - 1 = 26 in column 6. Finding it there
        // shows that the first seven days are kept, in order.
        const DrawCall* last = p.text(std::to_string(20 + c.columns - 1) + "/12°");
        ASSERT_NE(last, nullptr);
        expect_rect(last->rect, {1578 + cw * static_cast<float>(c.columns - 1), 22 + 86, cw, 16});
    }
}

TEST(WeatherStripTest, DayLabelsAndTemperatureFallbacks) {
    Paint p;
    // Each day covers one case: both temperatures, high without low, low without high, a date that
    // cannot exist, and a normal day after it. The bad date must not drop its column, as its
    // 20/10° is still expected.
    p.snapshot =
        weather::WeatherSnapshot{.city = "深圳",
                                 .updated = "08:30",
                                 .current = std::nullopt,
                                 .days = {day("2026-02-17", "小雨", 18, 11), day("2026-02-18", "阴", 17, std::nullopt),
                                          day("2026-02-19", "晴", std::nullopt, 9), day("2025-13-40", "晴", 20, 10),
                                          day("2026-02-22", "晴", 21, 12)}};
    p.run();
    const std::vector<std::string> texts = p.texts();
    // Without current conditions the first day gives the weather text and the big temperature.
    EXPECT_NE(p.text("18°"), nullptr);
    EXPECT_NE(p.text("深圳 · 小雨"), nullptr);
    EXPECT_NE(p.text("08:30 更新"), nullptr);
    // Weekdays come from the dates, not from the column position: the last entry is 22 February, a
    // Sunday, although it is the fifth column.
    for (const char* want : {"今天", "周三", "周四", "—", "周日", "18/11°", "17°", "20/10°", "21/12°"}) {
        SCOPED_TRACE(want);
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end());
    }
    // A day with only a low shows "—", as does the date that does not exist.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "—"), 2);
    const DrawCall* updated = p.text("08:30 更新");
    EXPECT_EQ(updated->colour, kColours.secondary);
    // The text block starts 104 into the padded width, after the icon and the big temperature, and
    // takes the remaining 212.
    expect_rect(updated->rect, {1578 + 104, 22 + 20, 316 - 104, 14});
}

TEST(WeatherStripTest, CurrentConditionsAndEnglishTexts) {
    struct Case {
        UiLanguage language;
        std::optional<weather::CurrentWeather> current;
        std::vector<weather::ForecastDay> days;
        const char* big;
        const char* city_line;
        const char* updated;
    };
    // The big number and the city line come from the current conditions when they have content,
    // even with an empty forecast. In English a compound text is translated on both sides of "转".
    const Case cases[] = {
        {UiLanguage::Chinese,
         weather::CurrentWeather{"23", "多云转雷阵雨"},
         {},
         "23°",
         "深圳 · 多云转雷阵雨",
         "08:30 更新"},
        {UiLanguage::English,
         weather::CurrentWeather{"23", "多云转雷阵雨"},
         {},
         "23°",
         "Shenzhen · Cloudy to T-Storm",
         "08:30 updated"},
        // An empty current text falls back to the first day, then to "晴" and "—".
        {UiLanguage::Chinese,
         weather::CurrentWeather{"", ""},
         {day("2026-02-17", "雾", std::nullopt, 5)},
         "—",
         "深圳 · 雾",
         "08:30 更新"},
        {UiLanguage::English, std::nullopt, {}, "—", "Shenzhen · Clear", "08:30 updated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.city_line);
        Paint p;
        p.language = c.language;
        p.snapshot = weather::WeatherSnapshot{.city = "深圳", .updated = "08:30", .current = c.current, .days = c.days};
        p.run();
        // Looks up by size because in the third case "—" is also drawn in the forecast column,
        // after the big one, where `text()` would find it instead.
        const DrawCall* big = p.text_sized(c.big, 22);
        ASSERT_NE(big, nullptr);
        expect_rect(big->rect, {1578 + 34, 22, 74, 34});
        EXPECT_FLOAT_EQ(big->style.size, 22);
        EXPECT_EQ(big->style.weight, FontWeight::Bold);
        const DrawCall* city = p.text(c.city_line);
        ASSERT_NE(city, nullptr);
        expect_rect(city->rect, {1578 + 104, 22 + 2, 316 - 104, 18});
        EXPECT_EQ(city->colour, kColours.text);
        EXPECT_NE(p.text(c.updated), nullptr);
    }
    // The English rows of the table have no forecast days, so the column labels are checked here.
    // Two days from 17 February give "Today" and "Wed".
    Paint english;
    english.language = UiLanguage::English;
    english.snapshot = shenzhen(2);
    english.run();
    EXPECT_NE(english.text("Today"), nullptr);
    EXPECT_NE(english.text("Wed"), nullptr);
}

TEST(WeatherIconTest, FirstMatchingRuleDecidesTheDrawing) {
    struct Case {
        const char* text;
        std::size_t ellipses;  // filled
        std::size_t lines;
        std::size_t polylines;
        std::size_t amber;
    };
    // The order of the rules shows in texts that fit several. "雷阵雨" contains rain but must give
    // the thunder drawing with its one polyline, and "雨夹雪" must give snow with no rain lines. "扬沙"
    // fits no special rule and gets the same sun as "晴": one disc and eight rays, all nine amber.
    const Case cases[] = {
        {"雷阵雨", 2, 0, 1, 1}, {"雨夹雪", 4, 0, 0, 0}, {"小雨", 2, 3, 0, 0}, {"雾", 0, 3, 0, 0},   {"霾", 0, 3, 0, 0},
        {"多云", 3, 0, 0, 1},   {"阴", 2, 0, 0, 0},     {"晴", 1, 8, 0, 9},   {"扬沙", 1, 8, 0, 9},
    };
    constexpr Color kText = 0xFF102030;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingCanvas canvas;
        draw_weather_icon(canvas, c.text, {100, 200}, 28, kAccent, kText);
        std::size_t ellipses = 0, lines = 0, polylines = 0, amber = 0;
        for (const DrawCall& call : canvas.calls()) {
            ellipses += call.op == DrawOp::FillEllipse ? 1 : 0;
            lines += call.op == DrawOp::Line ? 1 : 0;
            polylines += call.op == DrawOp::Polyline ? 1 : 0;
            amber += call.colour == kWeatherAmber ? 1 : 0;
        }
        EXPECT_EQ(ellipses, c.ellipses);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(polylines, c.polylines);
        EXPECT_EQ(amber, c.amber);
        // Makes sure no other kind of call was recorded, which the separate counters would miss.
        EXPECT_EQ(canvas.calls().size(), c.ellipses + c.lines + c.polylines);
    }
}

TEST(WeatherIconTest, GeometryOfRainSnowFogAndSun) {
    constexpr Color kText = 0xFF102030;
    // The icon's shapes are multiples of this unit, 6.72 for a size of 28. The centre is the top
    // left corner plus half the size: 100 + 14 and 200 + 14.
    const float m = 0.24f * 28;
    const float cx = 114, cy = 214;
    RecordingCanvas rain;
    draw_weather_icon(rain, "中雨", {100, 200}, 28, kAccent, kText);
    // Two cloud ellipses come first, then three drops, so index 2 is the leftmost drop. The size
    // check is fatal because the indices below rely on it.
    ASSERT_EQ(rain.calls().size(), 5u);
    EXPECT_EQ(rain.calls()[0].colour, with_alpha(kText, 200));
    const DrawCall& drop = rain.calls()[2];
    EXPECT_EQ(drop.colour, kAccent);
    EXPECT_FLOAT_EQ(drop.width, 1.6f);
    EXPECT_FLOAT_EQ(drop.points[0].x, cx - 0.6f * m);
    EXPECT_FLOAT_EQ(drop.points[0].y, cy + 0.55f * m);
    // Drops slant: the lower end is 1.8 further left than the upper one. The first runs from about
    // (109.97, 217.70) to (108.17, 224.08). The slant is a fixed distance here, not a multiple of
    // the unit.
    EXPECT_FLOAT_EQ(drop.points[1].x, cx - 0.6f * m - 1.8f);
    EXPECT_FLOAT_EQ(drop.points[1].y, cy + 1.5f * m);

    RecordingCanvas snow;
    draw_weather_icon(snow, "小雪", {100, 200}, 28, kAccent, kText);
    // Two cloud ellipses and two flakes; index 3 is the second flake. The cloud is slightly
    // fainter than for rain, with alpha 190 against 200.
    ASSERT_EQ(snow.calls().size(), 4u);
    EXPECT_EQ(snow.calls()[0].colour, with_alpha(kText, 190));
    EXPECT_EQ(snow.calls()[3].colour, kSnowBlue);
    EXPECT_FLOAT_EQ(snow.calls()[3].rect.w, 3.6f);  // radius 1.8

    RecordingCanvas fog;
    draw_weather_icon(fog, "雾", {100, 200}, 28, kAccent, kText);
    ASSERT_EQ(fog.calls().size(), 3u);
    // Fog lines are placed from the icon's left edge, not its centre: 16 % to 84 % of the size, so
    // from 104.48 to 123.52.
    EXPECT_FLOAT_EQ(fog.calls()[0].points[0].x, 100 + 0.16f * 28);
    EXPECT_FLOAT_EQ(fog.calls()[0].points[1].x, 100 + 0.84f * 28);
    EXPECT_FLOAT_EQ(fog.calls()[0].points[0].y, cy - 0.8f * m);
    EXPECT_EQ(fog.calls()[0].colour, with_alpha(kText, 190));
    EXPECT_FLOAT_EQ(fog.calls()[0].width, 2);

    RecordingCanvas sun;
    draw_weather_icon(sun, "晴", {100, 200}, 28, kAccent, kText);
    ASSERT_EQ(sun.calls().size(), 9u);
    // The rectangle holds a diameter, hence the factor 2: about 12.77 for a radius of 0.95 units.
    EXPECT_FLOAT_EQ(sun.calls()[0].rect.w, 2 * 0.95f * m);
    const DrawCall& ray = sun.calls()[1];  // angle 0: to the right
    // Rays start at 1.35 units and end at 1.8, outside the disc's 0.95, so a gap remains between
    // disc and rays. These use a tolerance because the ends come from sine and cosine.
    EXPECT_NEAR(ray.points[0].x, cx + 1.35f * m, 1e-4);
    EXPECT_NEAR(ray.points[1].x, cx + 1.8f * m, 1e-4);
    EXPECT_NEAR(ray.points[0].y, cy, 1e-4);
    EXPECT_FLOAT_EQ(ray.width, 1.5f);
}

TEST(WeatherTextTest, EnglishWeatherAndCityNames) {
    // Outer spaces are trimmed before the lookup. Compound texts use shorter names than single
    // ones: "Thunderstorm" alone but "T-Storm" after "to". An unknown text is returned as it is,
    // and an unknown half stays Chinese without spoiling the known half.
    const std::pair<const char*, const char*> weather_cases[] = {
        {"晴", "Clear"},
        {" 雷阵雨 ", "Thunderstorm"},
        {"多云转雷阵雨", "Cloudy to T-Storm"},
        {"多云转晴", "Cloudy to Clear"},
        {"中雨转大雨", "Mod. Rain to Heavy Rain"},
        {"阴转雾", "Overcast to Fog"},
        {"冻雨", "冻雨"},
        {"小雪转雨夹雪", "Light Snow to 雨夹雪"},
    };
    for (const auto& [chinese, english] : weather_cases) {
        SCOPED_TRACE(chinese);
        EXPECT_EQ(weather_text_en(chinese), english);
    }
    // City names are trimmed in the same way. The match is on the whole name, so a name that is
    // not in the table comes back unchanged.
    const std::pair<const char*, const char*> city_cases[] = {{"深圳", "Shenzhen"},   {" 西安 ", "Xi'an"},
                                                              {"乌鲁木齐", "Urumqi"}, {"香港", "Hong Kong"},
                                                              {"佛山市", "佛山市"},   {"", ""}};
    for (const auto& [chinese, english] : city_cases) {
        SCOPED_TRACE(chinese);
        EXPECT_EQ(city_name_en(chinese), english);
    }
}

// ---- day view ----

TEST(DayViewTest, HolidayLines) {
    struct Case {
        lunar::Date today;
        const char* text;  // empty: no holiday line
        Color dot;
    };
    // A day off or a make-up workday wins over the countdown. On 3 October the holiday of 1 to 8
    // October gives day 3 of 8. On 20 September there are 11 days to 1 October. The countdown also
    // crosses the year: 30 December is 2 days before 1 January.
    const Case cases[] = {
        {date_from_ymd(2025, 10, 3), "国庆节、中秋节放假 · 第 3 天 / 共 8 天", kRestRed},
        {date_from_ymd(2025, 9, 28), "国庆节、中秋节调休上班", kWorkdayBlue},
        {date_from_ymd(2025, 9, 20), "距国庆节、中秋节还有 11 天（共 8 天）", kTermGreen},
        {date_from_ymd(2024, 12, 30), "距元旦还有 2 天（共 1 天）", kTermGreen},
        {date_from_ymd(2027, 10, 9), "国庆节调休上班", kWorkdayBlue},
        {date_from_ymd(2027, 10, 10), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Paint p;
        // With the strip hidden, the day view starts at y 22, and no weather icon can add ellipses
        // that would be taken for the holiday dot.
        p.weather_cfg.enabled = false;
        p.today = c.today;
        p.run();
        // 22 is the top of the view, 46 the offset of the lunar line and 24 the step to the next
        // line: y = 92.
        const float line = 22 + 46 + 24;  // below the lunar line
        const std::vector<const DrawCall*> dots = p.calls(DrawOp::FillEllipse);
        if (*c.text == '\0') {
            EXPECT_TRUE(dots.empty());
            EXPECT_FALSE(p.has_text_containing("放假") || p.has_text_containing("调休") || p.has_text_containing("距"));
            continue;
        }
        ASSERT_EQ(dots.size(), 1u);
        EXPECT_EQ(dots[0]->colour, c.dot);
        // Compares the centre of the dot, 4 right of the padding and 10 below the top of the line,
        // which is half of the text box's height of 20.
        EXPECT_FLOAT_EQ(dots[0]->rect.x + dots[0]->rect.w / 2, 1566 + 12 + 4);
        EXPECT_FLOAT_EQ(dots[0]->rect.y + dots[0]->rect.h / 2, line + 10);
        const DrawCall* text = p.text(c.text);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->colour, kColours.secondary);
        expect_rect(text->rect, {1566 + 12 + 14, line, 340 - 24 - 14, 20});
        EXPECT_FLOAT_EQ(text->style.size, 11.5f);
    }
}

TEST(DayViewTest, DateWeekdayAndLunarLine) {
    struct Case {
        UiLanguage language;
        lunar::Date today;
        const char* date;
        const char* weekday;
        const char* lunar;
    };
    // The lunar line has up to three parts: lunar date, year, and a festival or solar term. The
    // third part goes away together with its separator on an ordinary day, as in the last case.
    // The line stays Chinese in the English panel; just the date and weekday change.
    const Case cases[] = {
        {UiLanguage::Chinese, date_from_ymd(2026, 2, 17), "2月17日", "星期二", "农历 正月初一 · 丙午马年 · 春节"},
        {UiLanguage::English, date_from_ymd(2026, 2, 17), "02/17", "Tuesday", "农历 正月初一 · 丙午马年 · 春节"},
        {UiLanguage::Chinese, date_from_ymd(2026, 2, 18), "2月18日", "星期三", "农历 正月初二 · 丙午马年 · 雨水"},
        {UiLanguage::Chinese, date_from_ymd(2025, 10, 6), "10月6日", "星期一", "农历 八月十五 · 乙巳蛇年 · 中秋"},
        {UiLanguage::English, date_from_ymd(2025, 11, 30), "11/30", "Sunday", "农历 十月十一 · 乙巳蛇年"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        Paint p;
        p.weather_cfg.enabled = false;
        p.language = c.language;
        p.today = c.today;
        p.run();
        const DrawCall* date = p.text(c.date);
        ASSERT_NE(date, nullptr);
        // The date's box is 160 wide while the weekday starts 150 after the same left edge, so the
        // boxes overlap by 10. Moving one needs a look at the other.
        expect_rect(date->rect, {1578, 22 + 2, 160, 38});
        EXPECT_EQ(date->style.weight, FontWeight::Bold);
        const DrawCall* weekday = p.text(c.weekday);
        ASSERT_NE(weekday, nullptr);
        expect_rect(weekday->rect, {1578 + 150, 22 + 14, 96, 22});
        const DrawCall* lunar = p.text(c.lunar);
        ASSERT_NE(lunar, nullptr);
        expect_rect(lunar->rect, {1578, 22 + 46, 316, 20});
        EXPECT_EQ(lunar->colour, kColours.text);
    }
}

TEST(DayViewTest, HiddenLunarMovesTheHolidayLineUpAndHiddenHolidaysDropIt) {
    Paint p;
    p.weather_cfg.enabled = false;
    p.today = date_from_ymd(2025, 10, 3);
    // Switches off the line above the holiday line. Instead of leaving a hole, the holiday line
    // takes its place at 22 + 46 = 68 rather than 92.
    p.datetime.show_lunar = false;
    p.run();
    EXPECT_FALSE(p.has_text_containing("农历"));
    const DrawCall* text = p.text("国庆节、中秋节放假 · 第 3 天 / 共 8 天");
    ASSERT_NE(text, nullptr);
    EXPECT_FLOAT_EQ(text->rect.y, 22 + 46);
    // The second paint reuses the object and clears the canvas, so `text` from the first paint
    // must not be read after this.
    p.datetime.show_holiday = false;
    p.run();
    EXPECT_FALSE(p.has_text_containing("放假"));
    EXPECT_TRUE(p.calls(DrawOp::FillEllipse).empty());
}

TEST(DayViewTest, TodoPillOnlyWithOpenTodos) {
    struct Case {
        std::size_t todos;
        UiLanguage language;
        const char* text;
    };
    // Twelve shows that the number is written out in full. Zero must remove the whole pill,
    // background and label, rather than show a zero.
    for (const Case& c : {Case{12, UiLanguage::Chinese, "12 待办"}, Case{12, UiLanguage::English, "12 Todo"},
                          Case{0, UiLanguage::Chinese, ""}}) {
        SCOPED_TRACE(c.text);
        Paint p;
        p.weather_cfg.enabled = false;
        p.todos = c.todos;
        p.language = c.language;
        p.run();
        const auto pills = std::count_if(p.canvas.calls().begin(), p.canvas.calls().end(), [](const DrawCall& d) {
            return d.op == DrawOp::FillRoundRect && d.colour == kTodoPillRed;
        });
        EXPECT_EQ(pills, c.todos > 0 ? 1 : 0);
        EXPECT_FALSE(p.has_text_containing("待办") && c.todos == 0);
        if (c.todos == 0) {
            continue;
        }
        const DrawCall* text = p.text(c.text);
        ASSERT_NE(text, nullptr);
        // The pill is aligned to the right padding: 1566 + 340 - 12 - 58 = 1836. The label has the
        // pill's full width and is centred in it, so the number of digits does not move the pill.
        expect_rect(text->rect, {1566 + 340 - 12 - 58, 22 + 12, 58, 20});
        EXPECT_EQ(text->colour, 0xFFFFFFFFu);
        EXPECT_TRUE(text->style.vcentre);
        EXPECT_EQ(text->style.align, TextAlign::Centre);
        // Plain text: no halo behind the pill's label.
        EXPECT_EQ(std::count_if(p.canvas.calls().begin(), p.canvas.calls().end(),
                                [&](const DrawCall& d) { return d.op == DrawOp::Text && d.text == c.text; }),
                  1);
    }
}

// ---- badges ----

TEST(DayBadgeTest, ChineseAndEnglishRules) {
    constexpr Color kDefault = 0xFF445566;
    struct Case {
        lunar::Date date;
        bool holidays;
        bool lunar;
        UiLanguage language;
        DayBadge want;
    };
    // The first day of a holiday shows its name and later days show "休", so 17 February 2026 is
    // "休" although it is the festival itself. With holidays off, the same date falls through to
    // the festival name. Below that come solar terms, then the lunar day, or the month name on its
    // first day. 20 March 2026 is also the spring equinox, so its caption shows that a festival
    // beats a term.
    const Case cases[] = {
        {date_from_ymd(2026, 2, 15), true, true, UiLanguage::Chinese, {"春节", kRestRed}},
        {date_from_ymd(2026, 2, 16), true, true, UiLanguage::Chinese, {"休", kRestRed}},
        {date_from_ymd(2026, 2, 17), true, true, UiLanguage::Chinese, {"休", kRestRed}},
        {date_from_ymd(2026, 2, 14), true, true, UiLanguage::Chinese, {"班", kWorkdayBlue}},
        {date_from_ymd(2026, 2, 17), false, true, UiLanguage::Chinese, {"春节", kRestRed}},
        {date_from_ymd(2026, 3, 19), false, true, UiLanguage::Chinese, {"二月", kDefault}},
        {date_from_ymd(2026, 3, 20), true, true, UiLanguage::Chinese, {"龙抬头", kRestRed}},
        {date_from_ymd(2026, 4, 20), true, true, UiLanguage::Chinese, {"谷雨", kTermGreen}},
        {date_from_ymd(2026, 3, 21), true, true, UiLanguage::Chinese, {"初三", kDefault}},
        {date_from_ymd(2026, 3, 21), true, false, UiLanguage::Chinese, {"", kDefault}},
        {date_from_ymd(2025, 5, 1), true, true, UiLanguage::English, {"Labor", kRestRed}},
        {date_from_ymd(2025, 5, 2), true, true, UiLanguage::English, {"Off", kRestRed}},
        {date_from_ymd(2025, 4, 27), true, true, UiLanguage::English, {"Work", kWorkdayBlue}},
        {date_from_ymd(2025, 10, 1), true, true, UiLanguage::English, {"National", kRestRed}},
        {date_from_ymd(2025, 12, 25), true, true, UiLanguage::English, {"Xmas", kRestRed}},
        {date_from_ymd(2028, 1, 1), true, true, UiLanguage::English, {"NewYear", kRestRed}},
        {date_from_ymd(2025, 12, 25), true, false, UiLanguage::English, {"", kDefault}},
        {date_from_ymd(2026, 3, 19), true, true, UiLanguage::English, {"", kDefault}},
        // Outside the lunar table there is no lunar caption.
        {date_from_ymd(2101, 6, 1), true, true, UiLanguage::Chinese, {"", kDefault}},
    };
    for (const Case& c : cases) {
        // Splits the date again just for the failure message, as several rows share a date and
        // differ in their switches.
        const lunar::YearMonthDay d = lunar::ymd(c.date);
        SCOPED_TRACE(testing::Message() << d.year << "-" << d.month << "-" << d.day << " holidays " << c.holidays
                                        << " lunar " << c.lunar);
        EXPECT_EQ(day_badge(c.date, {.show_holidays = c.holidays,
                                     .show_lunar = c.lunar,
                                     .default_colour = kDefault,
                                     .language = c.language}),
                  c.want);
    }
}

// ---- week view ----

TEST(WeekViewTest, SundayShowsTheWeekFromThePreviousMonday) {
    Paint p;
    p.weather_cfg.enabled = false;
    p.datetime.mode = "week";
    // Weeks start on Monday. A Sunday is therefore the last cell, and the week is 16 to 22
    // February, not the one that starts on this day.
    p.today = date_from_ymd(2026, 2, 22);  // a Sunday
    p.run();
    const float b = 22;
    const float cw = 316.0f / 7;
    EXPECT_NE(p.text("本周"), nullptr);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        // The lookup returns the last call, so the number is the drawn text and not its halo. Cell
        // i holds day 16 + i, which works because the week stays inside one month.
        const DrawCall* number = p.text(std::to_string(16 + i));
        ASSERT_NE(number, nullptr);
        EXPECT_NEAR(number->rect.x, 1578 + static_cast<float>(i) * cw, 1e-3);
        EXPECT_FLOAT_EQ(number->rect.y, b + 50);
        EXPECT_EQ(number->style.weight, i == 6 ? FontWeight::Bold : FontWeight::Semibold);
    }
    const DrawCall* today_fill = p.fill(with_alpha(kAccent, 0x3C));
    ASSERT_NE(today_fill, nullptr);
    // The highlight leaves 1 free on either side of the column, hence the start at + 1 and the
    // width of cw - 2.
    expect_rect(today_fill->rect, {1578 + 6 * cw + 1, b + 28, cw - 2, 72});
    // Rest days of the 2026 Spring Festival: 02-16 is its second day.
    const DrawCall* rest = p.text("休");
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->colour, kRestRed);
    EXPECT_NE(p.text("周日"), nullptr);
    // At offset zero there is nothing to return to, so the button has no hit area, while both
    // arrows keep theirs.
    EXPECT_TRUE(is_zero(p.layout.today));
    expect_rect(p.layout.next_month, {1566 + 340 - 12 - 22, b + 2, 22, 20});
    // The arrows are laid out from the right: next at 1872, previous 26 further left at 1846. With
    // a width of 22 this leaves a gap of 4.
    expect_rect(p.layout.previous_month, {1566 + 340 - 12 - 22 - 26, b + 2, 22, 20});
}

TEST(WeekViewTest, OffsetTitlesTheRangeAndShowsTheTodayButton) {
    struct Case {
        std::int32_t offset;
        UiLanguage language;
        const char* title;
        const char* today_label;
    };
    // Today is in the week of 16 to 22 February, so offset 1 gives 2/23 to 3/1 across the month
    // end, and -1 gives 2/9 to 2/15. Offset 0 has a name instead of a range.
    const Case cases[] = {
        {1, UiLanguage::Chinese, "2/23 – 3/1", "今天"},
        {-1, UiLanguage::English, "2/9 – 2/15", "Today"},
        {0, UiLanguage::English, "This Week", nullptr},
        // Fault: past 2100 the solar terms land a day off; paging stops at the last week of 2100.
        {100000, UiLanguage::Chinese, "12/27 – 1/2", "今天"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Paint p;
        p.weather_cfg.enabled = false;
        p.datetime.mode = "week";
        p.language = c.language;
        p.today = date_from_ymd(2026, 2, 22);
        // The same field pages weeks here and months in the month view; the mode decides the unit.
        p.layout.month_offset = c.offset;
        p.run();
        const DrawCall* title = p.text(c.title);
        ASSERT_NE(title, nullptr);
        expect_rect(title->rect, {1566 + 12, 22, 140, 24});
        // Weekday names stay Chinese in both languages.
        EXPECT_NE(p.text("周一"), nullptr);
        if (c.today_label == nullptr) {
            EXPECT_TRUE(is_zero(p.layout.today));
            continue;
        }
        // Placed from the previous arrow, at 1846 - 40 = 1806 with a width of 36, which leaves a
        // gap of 4. It must move along if the arrows move.
        const RectF button{p.layout.previous_month.x - 40, 22 + 3, 36, 18};
        expect_rect(p.layout.today, button);
        const DrawCall* label = p.text(c.today_label);
        ASSERT_NE(label, nullptr);
        expect_rect(label->rect, button);
    }
}

// ---- month view ----

TEST(MonthViewTest, GridOfSixWeeksWithDimmedNeighbours) {
    Paint p;
    p.weather_cfg.enabled = false;
    p.datetime.mode = "month";
    // With no leading days from August, cell n holds day n + 1. The 30 days fill cells 0 to 29,
    // and 1 to 12 October fill the last twelve.
    p.today = date_from_ymd(2025, 9, 10);  // September 2025 starts on a Monday
    p.run();
    const float b = 22;
    const float cw = 316.0f / 7;
    // The grid starts 46 below the top of the view, after the title and the weekday heads. Its
    // rows are 28 high.
    const float grid = b + 46;
    EXPECT_NE(p.text("2025年9月"), nullptr);
    std::vector<const DrawCall*> numbers;
    for (const DrawCall* call : p.calls(DrawOp::Text)) {
        // Font size 11 is what marks a day number in this view. If another text were drawn in that
        // size, the count of 84 below would fail.
        if (std::abs(call->style.size - 11) < 1e-3) {
            numbers.push_back(call);
        }
    }
    // Each of the 42 day numbers is drawn twice (halo, then text).
    ASSERT_EQ(numbers.size(), 84u);
    // Cell n has its halo at index 2n and its text at 2n + 1, so index 1 is the text of the first
    // cell and 83 that of cell 41.
    const DrawCall& first = *numbers[1];
    EXPECT_EQ(first.text, "1");
    expect_rect(first.rect, {1578, grid + 1, cw, 14});
    EXPECT_EQ(first.colour, kColours.text);
    const DrawCall& last = *numbers[83];  // row 5, Sunday: 2025-10-12
    EXPECT_EQ(last.text, "12");
    expect_rect(last.rect, {1578 + 6 * cw, grid + 5 * 28 + 1, cw, 14});
    EXPECT_EQ(last.colour, with_alpha(kColours.secondary, 0x6E));
    // 10 September is cell 9, which is row 1, column 2. The highlight below is therefore expected
    // at two columns across and one row of 28 down.
    const DrawCall& today = *numbers[2 * 9 + 1];
    EXPECT_EQ(today.text, "10");
    EXPECT_EQ(today.style.weight, FontWeight::Bold);
    const DrawCall* today_fill = p.fill(with_alpha(kAccent, 0x48));
    ASSERT_NE(today_fill, nullptr);
    expect_rect(today_fill->rect, {1578 + 2 * cw + 2, grid + 28, cw - 4, 26});
    // Badges: in the month at full colour, outside dimmed (2025-10-01 is a rest day).
    const DrawCall* national = p.text("国庆");
    ASSERT_NE(national, nullptr);
    EXPECT_EQ(national->colour, with_alpha(kRestRed, 0x5F));
    // 2025-09-28 in the month, 2025-10-11 after it.
    EXPECT_EQ(p.colours_of("班"), (std::vector<Color>{kWorkdayBlue, with_alpha(kWorkdayBlue, 0x5F)}));
    for (const char* head : {"一", "二", "三", "四", "五", "六", "日"}) {
        EXPECT_NE(p.text(head), nullptr) << head;
    }
}

TEST(MonthViewTest, OffsetsReachOtherYearsAndEnglishTitles) {
    struct Case {
        lunar::Date today;
        std::int32_t offset;
        UiLanguage language;
        const char* title;
        const char* first_number;  // the first cell
    };
    // The first cell is the Monday on or before the first of the month. December 2024 starts on a
    // Sunday, so its grid begins on 25 November. Offsets carry over years in both directions:
    // January 2026 less 13 months is December 2024, and November 2026 plus 2 is January 2027.
    const Case cases[] = {
        {date_from_ymd(2026, 1, 15), -1, UiLanguage::Chinese, "2025年12月", "1"},
        {date_from_ymd(2026, 1, 15), -13, UiLanguage::Chinese, "2024年12月", "25"},
        {date_from_ymd(2026, 11, 3), 2, UiLanguage::English, "2027-01", "28"},
        {date_from_ymd(2026, 2, 17), 0, UiLanguage::English, "2026-02", "26"},
        // Fault: past 2100 the solar terms land a day off; paging stops at December 2100 and January 1900.
        {date_from_ymd(2026, 2, 17), 1000000, UiLanguage::Chinese, "2100年12月", "29"},
        {date_from_ymd(2026, 2, 17), -1000000, UiLanguage::Chinese, "1900年1月", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Paint p;
        p.weather_cfg.enabled = false;
        p.datetime.mode = "month";
        p.language = c.language;
        p.today = c.today;
        p.layout.month_offset = c.offset;
        p.run();
        const DrawCall* title = p.text(c.title);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->style.weight, FontWeight::Bold);
        std::vector<std::string> numbers;
        for (const DrawCall* call : p.calls(DrawOp::Text)) {
            if (std::abs(call->style.size - 11) < 1e-3) {
                numbers.push_back(call->text);
            }
        }
        // Always 42 cells in two calls each, whatever the month's length or first weekday, so the
        // panel keeps its height while paging.
        ASSERT_EQ(numbers.size(), 84u);
        EXPECT_EQ(numbers[1], c.first_number);
        // The button depends on the offset, not on the month shown, and it must remain when a huge
        // offset has been limited, or there would be no quick way back.
        EXPECT_EQ(is_zero(p.layout.today), c.offset == 0);
        if (c.language == UiLanguage::English) {
            EXPECT_NE(p.text("Mon"), nullptr);
            // In the month view the weekday heads follow the language, unlike in the week view,
            // where they stay Chinese.
            EXPECT_EQ(p.text("一"), nullptr);
        }
    }
}

TEST(ViewHeaderTest, PillArrowsAndTodayButton) {
    RecordingCanvas canvas;
    overlay::DatePanelHits layout;
    // Any offset other than zero brings up the "今天" button; at zero the last two entries of the
    // expected order would be gone.
    layout.month_offset = 3;
    const DatePanelColours colours{kColours.text, kColours.halo, kColours.secondary, kAccent};
    // Called with scale 2 and an origin that is not the panel's usual one, so a size left unscaled
    // or a position not taken from the origin shows up.
    paint_view_header(canvas, "2026年5月", 5, layout, {100, 200}, 680, 2, colours, UiLanguage::Chinese);
    // From the right edge: 780 - 24 - 44 = 712 for next, 52 less for previous at 660, and 80 less
    // again for the today button at 580.
    expect_rect(layout.next_month, {100 + 680 - 24 - 44, 204, 44, 40});
    expect_rect(layout.previous_month, {100 + 680 - 24 - 44 - 52, 204, 44, 40});
    expect_rect(layout.today, {layout.previous_month.x - 80, 206, 72, 36});
    std::vector<std::string> texts;
    for (const DrawCall& call : canvas.calls()) {
        if (call.op == DrawOp::FillRoundRect) {
            // Fills are written as words into the same list as the texts, so one comparison checks
            // the drawing order: each background must come before its own label. Halos are left
            // out, and other kinds of call are ignored.
            texts.push_back(call.colour == kTodoPillRed ? "pill" : "button");
        } else if (call.op == DrawOp::Text && call.colour != halo_colour()) {
            texts.push_back(call.text);
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"2026年5月", "pill", "5 待办", "‹", "›", "button", "今天"}));
    const auto pill = std::find_if(canvas.calls().begin(), canvas.calls().end(),
                                   [](const DrawCall& d) { return d.colour == kTodoPillRed; });
    expect_rect(pill->rect, {100 + 240, 206, 92, 36});
    // Half of the pill's height of 36, which makes the ends full half circles.
    EXPECT_FLOAT_EQ(pill->radius, 18);
}

// ---- the overlay's service ----

TEST(DatePanelPainterTest, PaintsTheFrameWithTheGivenDateAndLanguage) {
    // The language flag is shared by the whole process. The guard puts the old value back on every
    // way out of the test, including a failed fatal check, so other tests are not affected.
    const bool english_before = language::EnglishUi.load();
    const auto restore = core::scope_exit([english_before] { language::EnglishUi.store(english_before); });
    config::AppConfig config;
    // The frame still carries a snapshot, so the panel height of 132 expected below shows that the
    // setting wins over available data.
    config.weather.enabled = false;
    const palette::ThemePalette palette = palette::resolve_theme_palette("light", palette::AppMode::Light);
    const weather::WeatherSnapshot snapshot = shenzhen(3);
    // One state for both paints: the painter writes the panel's rectangles into it on each call,
    // and the second pass starts from the first one's results.
    overlay::OverlayState state;
    // The date comes from a callback, which lets the test fix the day instead of depending on the
    // clock.
    const overlay::PanelPainter painter = make_date_panel_painter([] { return date_from_ymd(2025, 10, 3); });
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english);
        // The painter was made before the loop, so this also checks that it reads the language at
        // each paint and does not keep the value from its creation.
        language::EnglishUi.store(english);
        RecordingCanvas canvas;
        const overlay::FrameContext frame{.config = config,
                                          .palette = palette,
                                          .weather = &snapshot,
                                          .open_todos = 2,
                                          .work_area = {0, 0, 1280, 760},
                                          .width = 1280,
                                          .height = 800};
        painter(canvas, frame, state);
        // The position comes from the frame's size: 1280 - 340 - 14 = 926. The day view is 132
        // high without the strip.
        expect_rect(state.date_panel.panel, {1280 - 340 - 14, 14, 340, 132});
        const std::string date = english ? "10/03" : "10月3日";
        const std::string todos = english ? "2 Todo" : "2 待办";
        bool has_date = false, has_todos = false;
        for (const DrawCall& call : canvas.calls()) {
            // Any matching call is enough here, halo included; exact positions and colours are
            // covered by the day view tests.
            has_date = has_date || call.text == date;
            has_todos = has_todos || call.text == todos;
        }
        EXPECT_TRUE(has_date);
        EXPECT_TRUE(has_todos);
    }
}

}  // namespace
}  // namespace kx::ui::overlay_widgets
