/*
 * Tables of inputs and expected results pin down the functions that turn keys, clicks, wheel turns
 * and stored settings into the search window's next state. No window is created: each test passes
 * plain values in and compares what comes back, so nothing carries over from one test to another.
 * Within a test, the sort and filter checks feed each result into the next call, so their order
 * matters. The loops name the failing row through a trace, and the expected numbers fix the limits
 * and step sizes the window relies on.
 */
#include "kx/ui/search_window/search_input.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kx::ui::search_window {
namespace {

// The Default rows are near misses: the right letter with its modifier missing or swapped, such as
// Alt+E or Ctrl+P. Return is the one key listed here whose modifier picks between two actions,
// opening when plain and revealing with Ctrl.
TEST(SearchInputTest, KeyTableNeedsCtrlOrAltWhereTheShortcutSaysSo) {
    struct Case {
        unsigned vk;
        KeyModifiers mods;
        KeyAction action;
    };
    const Case cases[] = {
        {kVkReturn, {}, KeyAction::Open},
        {kVkReturn, {.ctrl = true}, KeyAction::Reveal},
        {kVkEscape, {}, KeyAction::Hide},
        {kVkSpace, {}, KeyAction::QuickLook},
        {kVkUp, {}, KeyAction::SelectPrevious},
        {kVkDown, {}, KeyAction::SelectNext},
        {kVkF11, {}, KeyAction::ToggleMaximize},
        {'C', {.ctrl = true}, KeyAction::CopyPath},
        {'C', {}, KeyAction::Default},
        {'E', {.ctrl = true}, KeyAction::ToggleFilters},
        {'E', {.alt = true}, KeyAction::Default},
        {'F', {.ctrl = true}, KeyAction::FocusEdit},
        {'L', {.ctrl = true}, KeyAction::FocusEdit},
        {'L', {}, KeyAction::Default},
        {'P', {.alt = true}, KeyAction::TogglePreview},
        {'P', {.ctrl = true}, KeyAction::Default},
        {'A', {.ctrl = true}, KeyAction::Default},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vk " << c.vk << " ctrl " << c.mods.ctrl << " alt " << c.mods.alt);
        EXPECT_EQ(search_key_action(c.vk, c.mods), c.action);
    }
}

// Having an action is not enough to be forwarded. Space maps to QuickLook in the table above, yet
// here it must stay with the EDIT, or the user could not type a blank.
TEST(SearchInputTest, EditForwardsOnlyNavigationAndWindowShortcuts) {
    struct Case {
        unsigned vk;
        KeyModifiers mods;
        bool forwarded;
    };
    const Case cases[] = {
        {kVkReturn, {}, true},
        {kVkEscape, {}, true},
        {kVkUp, {}, true},
        {kVkDown, {}, true},
        {kVkF11, {}, true},
        {'E', {.ctrl = true}, true},
        {'P', {.alt = true}, true},
        // Space types a blank and Ctrl+C, Ctrl+F, Ctrl+L stay the EDIT's own.
        {kVkSpace, {}, false},
        {'C', {.ctrl = true}, false},
        {'F', {.ctrl = true}, false},
        {'L', {.ctrl = true}, false},
        {'E', {}, false},
        {'P', {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vk " << c.vk);
        EXPECT_EQ(edit_forwards_key(c.vk, c.mods), c.forwarded);
    }
    // Windows delivers the character separately from the key press, so forwarding Return and
    // Escape does not stop codes 13 and 27 from reaching the EDIT. They have to be swallowed on
    // their own.
    EXPECT_TRUE(edit_swallows_char(13));
    EXPECT_TRUE(edit_swallows_char(27));
    EXPECT_FALSE(edit_swallows_char(' '));
    EXPECT_FALSE(edit_swallows_char('a'));
}

TEST(SearchInputTest, DebounceWaitsLongerOnTheContentTab) {
    EXPECT_EQ(debounce_ms(SearchTab::Content), 260u);
    for (SearchTab tab : {SearchTab::All, SearchTab::Files, SearchTab::Apps, SearchTab::Windows}) {
        EXPECT_EQ(debounce_ms(tab), 140u);
    }
}

// Zero is a step of the cycle, between 5000 and 100. A value off the steps goes to 1000 even when
// another step is nearer, as 1 does. The 2^40 row needs the full 64 bits: cut to 32 bits it would
// read as 0 and give 100.
TEST(SearchInputTest, LimitCyclesThroughItsStepsAndStrayValuesGoTo1000) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {100, 200},   {200, 500}, {500, 1000},
        {1000, 5000}, {5000, 0},  {0, 100},
        {300, 1000},  {1, 1000},  {std::uint64_t{1} << 40, 1000},
    };
    for (const auto& [from, to] : cases) {
        SCOPED_TRACE(from);
        EXPECT_EQ(next_limit(from), to);
    }
}

// The second member is true for descending. A click on the current mode flips it, while a click on
// another mode ignores the old direction: mode 1 starts ascending, modes 2 and 3 descending.
TEST(SearchInputTest, SortHeadersFlipTheCurrentModeAndStartOthersInTheirDirection) {
    SortOrder order{3, true};
    order = click_sort(order, 1);
    EXPECT_EQ(order, (SortOrder{1, false}));
    order = click_sort(order, 1);
    EXPECT_EQ(order, (SortOrder{1, true}));
    order = click_sort(order, 2);
    EXPECT_EQ(order, (SortOrder{2, true}));
    order = click_sort(order, 3);
    EXPECT_EQ(order, (SortOrder{3, true}));
    order = click_sort(order, 3);
    EXPECT_EQ(order, (SortOrder{3, false}));
    // From relevance, name still starts ascending.
    EXPECT_EQ(click_sort({0, true}, 1), (SortOrder{1, false}));
}

TEST(SearchInputTest, FilterCyclesWrapAfterTheirLastValue) {
    std::vector<int> types;
    std::uint8_t type = 0;
    std::vector<int> ranges;
    std::uint8_t range = 0;
    // Nine steps carry both cycles past their wrap: the type has eight values and returns to 0 on
    // step 8, the range has four and returns to 0 on steps 4 and 8.
    for (int k = 0; k < 9; ++k) {
        type = next_type_filter(type);
        types.push_back(type);
        range = next_range_filter(range);
        ranges.push_back(range);
    }
    EXPECT_EQ(types, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
    EXPECT_EQ(ranges, (std::vector<int>{1, 2, 3, 0, 1, 2, 3, 0, 1}));
    // A stored value beyond the cycle starts again at 0.
    EXPECT_EQ(next_type_filter(9), 0);
    EXPECT_EQ(next_range_filter(6), 0);
}

// The whole text has to be a number, with at most one leading plus. The index must also be below
// the count, so "3" of 4 passes, "4" does not, and a count of 0 refuses even "0". A number too
// long for the integer type gives no index instead of a wrapped one.
TEST(SearchInputTest, QuickFilterNumberIsADecimalBelowTheCount) {
    struct Case {
        std::string_view text;
        std::size_t count;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {"0", 4, 0},
        {"3", 4, 3},
        {"+1", 4, 1},
        {"4", 4, std::nullopt},
        {"7", 4, std::nullopt},
        {"x", 4, std::nullopt},
        {"", 4, std::nullopt},
        {"+", 4, std::nullopt},
        {"++1", 4, std::nullopt},
        {"-1", 4, std::nullopt},
        {"1x", 4, std::nullopt},
        {" 1", 4, std::nullopt},
        {"0", 0, std::nullopt},
        {"99999999999999999999999", 4, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(quick_filter_index(c.text, c.count), c.index);
    }
}

TEST(SearchInputTest, SplitterKeepsThePreviewBetween240AndWidthLess300) {
    struct Case {
        float width;
        float x;
        float preview;
    };
    // The raw widths are 546, 1126, -4 and 386. In the last row the upper bound, 200, lies below
    // the lower one, and 240 must win; std::clamp has undefined behaviour when its bounds are
    // crossed like that.
    const Case cases[] = {
        {1160, 600, 546},   // W - x - 14
        {1160, 20, 860},    // far left: at most W - 300
        {1160, 1150, 240},  // far right: never below 240
        {500, 100, 240},    // a narrow window: W - 300 is below 240
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_FLOAT_EQ(splitter_preview_width(c.width, c.x), c.preview);
    }
}

TEST(SearchInputTest, MaximisedPreviewIsAShareOfTheWorkAreaWithinItsBounds) {
    // The share is 0.42: 1280 gives 537.6, 800 gives 336 and is raised to 420, and 3840 gives
    // 1612.8 and is cut to 760.
    EXPECT_FLOAT_EQ(maximized_preview_width(1280), 537.6f);
    EXPECT_FLOAT_EQ(maximized_preview_width(800), 420.0f);
    EXPECT_FLOAT_EQ(maximized_preview_width(3840), 760.0f);
}

TEST(SearchInputTest, WheelZoomsWithinBoundsAndScrollsStayInRange) {
    // One notch up multiplies by 1.15 and one down divides by it, so opposite notches cancel out
    // away from the bounds. 4.9 would become 5.635 and stops at 5; 0.26 would become about 0.226
    // and stops at 0.25.
    EXPECT_FLOAT_EQ(wheel_zoom(1.0f, 1.0f), 1.15f);
    EXPECT_FLOAT_EQ(wheel_zoom(1.0f, -1.0f), 0.8695652f);
    EXPECT_FLOAT_EQ(wheel_zoom(4.9f, 1.0f), 5.0f);
    EXPECT_FLOAT_EQ(wheel_zoom(0.26f, -1.0f), 0.25f);

    // A notch moves the preview by 64 units, and a positive delta scrolls towards the top: 100 -
    // 128 is below zero and becomes 0.
    EXPECT_FLOAT_EQ(wheel_preview_scroll(100.0f, -1.0f), 164.0f);
    EXPECT_FLOAT_EQ(wheel_preview_scroll(100.0f, 2.0f), 0.0f);

    // Ten list rows in a 200-unit view scroll from 0 to 280.
    EXPECT_FLOAT_EQ(list_scroll_limit(10, kListRowPitch, 200.0f), 280.0f);
    // A notch moves two rows, which is 96 with the list's pitch of 48 and 272 with the grid's 136.
    // From 200 the step would reach 296 and is held at the limit of 280.
    EXPECT_FLOAT_EQ(wheel_list_scroll(0.0f, -1.0f, kListRowPitch, 10, 200.0f), 96.0f);
    EXPECT_FLOAT_EQ(wheel_list_scroll(200.0f, -1.0f, kListRowPitch, 10, 200.0f), 280.0f);
    EXPECT_FLOAT_EQ(wheel_list_scroll(50.0f, 1.0f, kListRowPitch, 10, 200.0f), 0.0f);
    // A list shorter than its view never scrolls.
    EXPECT_FLOAT_EQ(wheel_list_scroll(0.0f, -3.0f, kListRowPitch, 3, 200.0f), 0.0f);
    EXPECT_FLOAT_EQ(wheel_list_scroll(0.0f, -1.0f, kGridRowPitch, 10, 200.0f), 272.0f);
}

TEST(SearchInputTest, ScrollIntoViewMovesOnlyAsFarAsTheRowNeeds) {
    struct Case {
        float scroll;
        std::uint64_t selected;
        float result;
    };
    const Case cases[] = {
        {0, 0, 0},      // visible
        {0, 3, 0},      // 144..192 inside 0..200
        {0, 4, 40},     // 192..240: bottom edge to 240
        {100, 1, 48},   // above: top to the row
        {100, 3, 100},  // 144..192 inside 100..300
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        EXPECT_FLOAT_EQ(scroll_into_view(c.scroll, c.selected, kListRowPitch, 200.0f), c.result);
    }
    // Row 2 of the grid ends at 3 * 136 = 408, and 408 - 200 brings its bottom edge to the bottom
    // of the view.
    EXPECT_FLOAT_EQ(scroll_into_view(0, 2, kGridRowPitch, 200.0f), 208.0f);
}

TEST(SearchInputTest, WindowDragsOnlyAboveY56AndNeverMaximised) {
    EXPECT_TRUE(starts_window_drag(55.0f, false));
    EXPECT_TRUE(starts_window_drag(0.0f, false));
    EXPECT_FALSE(starts_window_drag(56.0f, false));
    EXPECT_FALSE(starts_window_drag(55.0f, true));
}

TEST(SearchInputTest, PointInRectIncludesItsEdges) {
    // The arguments are the point, then the rectangle's left, top, width and height, so the far
    // corner is 10 + 5 and 20 + 5.
    EXPECT_TRUE(point_in_rect(10, 20, 10, 20, 5, 5));
    EXPECT_TRUE(point_in_rect(15, 25, 10, 20, 5, 5));
    EXPECT_FALSE(point_in_rect(15.01f, 25, 10, 20, 5, 5));
    EXPECT_FALSE(point_in_rect(12, 19.99f, 10, 20, 5, 5));
}

TEST(SearchInputTest, ResultMenuHasItsSixEntriesInBothLanguages) {
    struct Entry {
        MenuItemKind kind;
        std::uint32_t id;
        std::string_view zh;
        std::string_view en;
    };
    // Ids are not positions: the separator takes a place in the list but has id 0, so the fourth
    // entry has id 4 and the sixth has id 5.
    const Entry expected[] = {
        {MenuItemKind::Item, 1, "打开 (Enter)", "Open (Enter)"},
        {MenuItemKind::Item, 2, "打开所在位置 (Ctrl+Enter)", "Open Folder (Ctrl+Enter)"},
        {MenuItemKind::Item, 3, "复制完整路径", "Copy Full Path"},
        {MenuItemKind::Item, 4, "复制文件名", "Copy Filename"},
        {MenuItemKind::Separator, 0, "", ""},
        {MenuItemKind::Item, 5, "属性", "Properties"},
    };
    for (bool english : {false, true}) {
        SCOPED_TRACE(english);
        const std::vector<MenuItem> items = result_menu_items(english);
        // This must stop the test on a mismatch, because the loop below uses the returned length
        // to index the expected table.
        ASSERT_EQ(items.size(), std::size(expected));
        for (std::size_t k = 0; k < items.size(); ++k) {
            EXPECT_EQ(items[k].kind, expected[k].kind);
            EXPECT_EQ(items[k].id, expected[k].id);
            EXPECT_EQ(items[k].text, english ? expected[k].en : expected[k].zh);
        }
    }
}

}  // namespace
}  // namespace kx::ui::search_window
