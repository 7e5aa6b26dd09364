/*
 * Checks the date panel and to-do panel sections: their JSON form, the defaults for missing parts,
 * the errors for wrong values, and where a panel ends up on the overlay. Reading goes through the
 * whole config parser and keeps values as they are, without limiting them. Limits apply later,
 * when a section's position fields are passed to the placement function, which works from a corner
 * of the work area or from ratios of the overlay. The default tests and the placement test belong
 * together, since the anchor decides which of the two is used.
 */
#include "kx/core/config/widgets.h"

#include "config_section_support.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using kx::config::DatetimeCfg;
using kx::config::PanelPoint;
using kx::config::PanelPosition;
using kx::config::PanelRect;
using kx::config::TodosCfg;
using kx::config::testing::compact;
using kx::config::testing::expect_read_error;
using kx::config::testing::expect_round_trip;
using kx::config::testing::parse_with;

TEST(WidgetsCfgTest, FreshSectionsWriteEveryKeyInTableOrder) {
    // Floating point fields keep a decimal point even for whole numbers, as in `14.0`, while
    // integer fields such as `max_items` have none.
    EXPECT_EQ(compact(DatetimeCfg::make_default()),
              R"({"enabled":true,"mode":"day","show_lunar":true,"show_weather":true,"show_holiday":true,)"
              R"("x_ratio":0.78,"y_ratio":0.015,"manual":false,"scale":1.0,"locked":false,"anchor":"tr",)"
              R"("margin_x":14.0,"margin_y":14.0})");
    EXPECT_EQ(compact(TodosCfg::make_default()),
              R"({"panel_visible":true,"x_ratio":0.3,"y_ratio":0.34,"width":320.0,"folded":false,"max_items":20,)"
              R"("opacity":0,"locked":false,"anchor":"tr","margin_x":14.0,"margin_y":360.0})");
    // Adding or removing a field changes these counts as well as the texts above.
    EXPECT_EQ(kx::config::testing::written_keys(DatetimeCfg::make_default()).size(), 13u);
    EXPECT_EQ(kx::config::testing::written_keys(TodosCfg::make_default()).size(), 11u);
}

// A missing section and a section without keys are placed differently.
TEST(WidgetsCfgTest, MissingKeysTakeKeyDefaultsNotSectionDefaults) {
    const auto without = kx::config::parse_app_config("{}");
    ASSERT_TRUE(without.has_value()) << without.error();
    EXPECT_EQ(without->datetime, DatetimeCfg::make_default());
    EXPECT_EQ(without->todos, TodosCfg::make_default());
    EXPECT_EQ(without->datetime.anchor, "tr");
    EXPECT_EQ(without->datetime.margin_x, 14.0);
    EXPECT_EQ(without->todos.margin_y, 360.0);

    // An empty array counts as a section that is present but has no values, just like an empty
    // object.
    for (const std::string_view empty : {"{}", "[]"}) {
        SCOPED_TRACE(empty);
        const auto config = kx::config::parse_app_config("{\"datetime\": " + std::string(empty) +
                                                         ", \"todos\": " + std::string(empty) + "}");
        ASSERT_TRUE(config.has_value()) << config.error();
        // Starts from the section defaults and replaces only the fields whose key default differs.
        // The empty anchor has the largest effect: the panel no longer sits at the top right
        // corner but is placed by its ratios. For the to-do panel the ratios are the same in both
        // sets, so only anchor and margins change.
        DatetimeCfg datetime = DatetimeCfg::make_default();
        datetime.x_ratio = 0.62;
        datetime.y_ratio = 0.06;
        datetime.anchor = "";
        datetime.margin_x = 0.0;
        datetime.margin_y = 0.0;
        EXPECT_EQ(config->datetime, datetime);
        TodosCfg todos = TodosCfg::make_default();
        todos.anchor = "";
        todos.margin_x = 0.0;
        todos.margin_y = 0.0;
        EXPECT_EQ(config->todos, todos);
    }
}

TEST(WidgetsCfgTest, ValuesReadAsTheyStand) {
    // The array fills `enabled` and `mode` by position. The remaining fields get the key defaults,
    // 0.62 and an empty anchor, not the section's 0.78 and `tr`.
    const auto week = parse_with("datetime", R"([false, "week"])");
    ASSERT_TRUE(week.has_value()) << week.error();
    EXPECT_FALSE(week->datetime.enabled);
    EXPECT_EQ(week->datetime.mode, "week");
    EXPECT_EQ(week->datetime.x_ratio, 0.62);
    EXPECT_EQ(week->datetime.anchor, "");

    // A whole number is accepted for a floating point field, so 2 reads as 2.0. Texts keep their
    // case, which matters later because `TR` is not taken as a corner.
    const auto odd = parse_with("datetime", R"({"scale": 2, "mode": "Week", "anchor": "TR", "margin_x": -3})");
    ASSERT_TRUE(odd.has_value()) << odd.error();
    EXPECT_EQ(odd->datetime.scale, 2.0);
    EXPECT_EQ(odd->datetime.mode, "Week");
    EXPECT_EQ(odd->datetime.anchor, "TR");
    EXPECT_EQ(odd->datetime.margin_x, -3.0);

    // Reading does not clamp, so code that uses these fields must be ready for values such as an
    // opacity of -1.
    const auto todos = parse_with("todos", R"({"max_items": 99, "opacity": -1, "width": 9000})");
    ASSERT_TRUE(todos.has_value()) << todos.error();
    EXPECT_EQ(todos->todos.max_items, 99);
    EXPECT_EQ(todos->todos.opacity, -1);
    EXPECT_EQ(todos->todos.width, 9000.0);
}

TEST(WidgetsCfgTest, WrongValuesFailTheWholeFile) {
    struct Case {
        std::string_view key;
        std::string_view text;
        std::string_view error_begins;
    };
    // The array rows have one value more than the section has keys, 14 for 13 and 12 for 11. A
    // repeated key is refused even when both values are equal. 2147483648 is one above the largest
    // 32-bit integer, and 1 does not stand in for true.
    const Case cases[] = {
        {"datetime", "null", "invalid type: null, expected struct DatetimeCfg"},
        {"todos", "\"x\"", "invalid type: string \"x\", expected struct TodosCfg"},
        {"datetime", "[true,\"day\",true,true,true,0.78,0.015,false,1.0,false,\"tr\",14.0,14.0,1]",
         "trailing characters"},
        {"todos", "[true,0.3,0.34,320.0,false,20,0,false,\"tr\",14.0,360.0,0]", "trailing characters"},
        {"todos", R"({"max_items": 20, "max_items": 20})", "duplicate field `max_items`"},
        {"todos", R"({"max_items": 20.0})", "invalid type: floating point `20.0`, expected i32"},
        {"todos", R"({"opacity": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {"datetime", R"({"anchor": null})", "invalid type: null, expected a string"},
        {"datetime", R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_read_error(parse_with(c.key, c.text), c.error_begins);
    }
}

TEST(WidgetsCfgTest, ChangedSectionsReadBackEqual) {
    // The values differ from the section defaults, so a field that was lost on the way would come
    // back changed.
    DatetimeCfg datetime;
    datetime.mode = "month";
    datetime.anchor = "free";
    datetime.x_ratio = 0.5;
    datetime.margin_x = 0.0;
    datetime.scale = 2.4;
    expect_round_trip(datetime);

    TodosCfg todos;
    // An empty anchor and zero margins are what missing keys would give, but a fresh section has
    // `tr`, 14 and 360. The round trip shows that these values are not replaced by the section
    // defaults.
    todos.anchor = "";
    todos.margin_x = 0.0;
    todos.margin_y = 0.0;
    todos.folded = true;
    todos.max_items = 7;
    expect_round_trip(todos);
}

TEST(WidgetsCfgTest, PanelsStandAtTheirCornerOrTheirRatios) {
    // Overlay 2000 x 1000; the work area leaves a 40 px task bar at the bottom and starts at x 100.
    const PanelRect work_area{100.0, 0.0, 1900.0, 960.0};
    struct Case {
        std::string_view name;
        // The values are the anchor, the two ratios and then the two margins. A corner anchor uses
        // only the margins, any other text only the ratios.
        PanelPosition position;
        double panel_width;
        double panel_height;
        PanelPoint expected;
    };
    // Corners measure from the work area: top right gives x = 100 + 1900 - 300 - 14 = 1686, and
    // bottom left gives y = 960 - 200 - 30 = 730. Ratios multiply the overlay size, so 0.3 of 2000
    // is 600. The result is then kept inside the overlay, not the work area: 0.95 of 2000 is 1900,
    // cut to 2000 - 300 = 1700, and huge margins end at x 0, left of the work area. A panel larger
    // than the overlay is put at 0.
    const Case cases[] = {
        {"top left", {"tl", 0.5, 0.5, 14.0, 20.0}, 300.0, 200.0, {114.0, 20.0}},
        {"top right", {"tr", 0.5, 0.5, 14.0, 14.0}, 300.0, 200.0, {1686.0, 14.0}},
        {"bottom left", {"bl", 0.5, 0.5, 10.0, 30.0}, 300.0, 200.0, {110.0, 730.0}},
        {"bottom right", {"br", 0.5, 0.5, 0.0, 0.0}, 300.0, 200.0, {1700.0, 760.0}},
        {"negative margins count as 0", {"tl", 0.5, 0.5, -50.0, -1.0}, 300.0, 200.0, {100.0, 0.0}},
        {"upper case is no corner", {"TR", 0.62, 0.06, 14.0, 14.0}, 300.0, 200.0, {1240.0, 60.0}},
        {"free uses the overlay's size", {"free", 0.3, 0.34, 0.0, 0.0}, 300.0, 200.0, {600.0, 340.0}},
        {"empty anchor", {"", 0.0, 0.0, 14.0, 14.0}, 300.0, 200.0, {0.0, 0.0}},
        {"kept inside the overlay", {"", 0.95, 0.95, 0.0, 0.0}, 300.0, 200.0, {1700.0, 800.0}},
        {"negative ratios clamp to 0", {"", -0.5, -1.0, 0.0, 0.0}, 300.0, 200.0, {0.0, 0.0}},
        {"huge margins stay inside", {"br", 0.0, 0.0, 5000.0, 5000.0}, 300.0, 200.0, {0.0, 0.0}},
        {"panel larger than the overlay", {"tr", 0.0, 0.0, 14.0, 14.0}, 2500.0, 1200.0, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PanelPoint at =
            kx::config::place_panel(c.position, c.panel_width, c.panel_height, 2000.0, 1000.0, work_area);
        // Compares with a small tolerance, since products such as 0.34 * 1000 need not be exact.
        EXPECT_DOUBLE_EQ(at.x, c.expected.x);
        EXPECT_DOUBLE_EQ(at.y, c.expected.y);
    }

    // The sections' position fields feed the placement as stored.
    const PanelPoint date = kx::config::place_panel(kx::config::panel_position(DatetimeCfg::make_default()), 300.0,
                                                    200.0, 2000.0, 1000.0, work_area);
    // The fresh date panel uses its `tr` anchor and 14 px margins, so its ratios of 0.78 and 0.015
    // play no part.
    EXPECT_DOUBLE_EQ(date.x, 1686.0);
    EXPECT_DOUBLE_EQ(date.y, 14.0);
    const PanelPoint todo = kx::config::place_panel(kx::config::panel_position(TodosCfg::make_default()), 320.0, 200.0,
                                                    2000.0, 1000.0, work_area);
    // The right edge at 2000 minus the width of 320 and the margin of 14. The top margin of 360
    // puts this panel below the date panel, which ends at 14 + 200 = 214 here.
    EXPECT_DOUBLE_EQ(todo.x, 1666.0);
    EXPECT_DOUBLE_EQ(todo.y, 360.0);
}

}  // namespace
