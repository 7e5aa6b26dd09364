#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/language.h"
#include "kx/ui/search_window/search_input.h"
#include "kx/ui/search_window/search_window.h"
#include "search_window_test_support.h"

namespace kx::ui::search_window {
namespace {

using search::LaunchEntry;
using search::SearchHit;

using testing::QuietLink;
using testing::RecordingHost;
using testing::RecordingShell;

SearchHit file_hit(std::string name) {
    SearchHit hit;
    hit.path = "C:\\T\\" + name;
    hit.name = std::move(name);
    return hit;
}

struct Fixture {
    Fixture() {
        state.link = std::make_shared<QuietLink>();
        state.services.host = host;
        state.services.shell = shell;
        state.services.start_preview = [this](SearchWindowState& s) { previews.push_back(s.selected); };
        state.services.now = [this] { return now; };
        state.visible = true;
        for (int k = 0; k < 10; ++k) {
            state.results.emplace_back(file_hit("f" + std::to_string(k) + ".txt"));
        }
        state.list_view_height = 200;
        env.modifiers = [this] { return mods; };
        env.cursor = [this] { return cursor; };
        env.capture = [this] { events.push_back("capture"); };
        env.release_capture = [this] { events.push_back("release"); };
        env.focus_window = [this] { events.push_back("focus_window"); };
        env.move_window = [this](PointI p) { moves.push_back(p); };
        env.work_area = [this] { return work_area; };
        env.show_menu = [this](PointI at, std::span<const MenuItem> items) {
            menu_open_while_shown = state.menu_open;
            menu_at = at;
            menu_items.assign(items.begin(), items.end());
            return menu_choice;
        };
    }

    [[nodiscard]] std::uint64_t queries() const { return state.search_generation; }

    SearchWindowState state;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    SearchInputEnv env;
    KeyModifiers mods;
    PointI cursor{500, 300};
    std::optional<WindowRect> work_area = WindowRect{0, 0, 1280, 770};
    SteadyTime now = SteadyTime{} + std::chrono::hours(1);
    std::vector<std::uint64_t> previews;
    std::vector<std::string> events;
    std::vector<PointI> moves;
    std::optional<std::uint32_t> menu_choice;
    std::optional<PointI> menu_at;
    std::vector<MenuItem> menu_items;
    bool menu_open_while_shown = false;
};

TEST(SearchInputHandlersTest, UpAndDownStopAtTheEndsWithoutAPreview) {
    struct Case {
        std::uint64_t selected;
        unsigned vk;
        std::uint64_t after;
        bool previewed;
    };
    const Case cases[] = {
        {0, kVkUp, 0, false},
        {9, kVkDown, 9, false},
        {4, kVkDown, 5, true},
        {4, kVkUp, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.selected << " vk " << c.vk);
        Fixture f;
        f.state.selected = c.selected;
        EXPECT_TRUE(on_search_key(f.state, f.env, c.vk));
        EXPECT_EQ(f.state.selected, c.after);
        EXPECT_EQ(f.previews, c.previewed ? std::vector<std::uint64_t>{c.after} : std::vector<std::uint64_t>{});
    }
}

TEST(SearchInputHandlersTest, DownScrollsTheNewRowIntoView) {
    Fixture f;
    f.state.selected = 3;
    ASSERT_TRUE(on_search_key(f.state, f.env, kVkDown));
    // Row 4 spans 192..240 in a 200-unit view.
    EXPECT_FLOAT_EQ(f.state.list_scroll, 40.0f);
    f.state.selected = 1;
    ASSERT_TRUE(on_search_key(f.state, f.env, kVkUp));
    EXPECT_FLOAT_EQ(f.state.list_scroll, 0.0f);
}

TEST(SearchInputHandlersTest, KeysReachTheirActions) {
    Fixture f;
    f.state.selected = 2;
    f.mods = {.ctrl = true};
    EXPECT_TRUE(on_search_key(f.state, f.env, kVkReturn));
    EXPECT_EQ(f.shell->calls.back(), "reveal|C:\\T\\f2.txt");
    EXPECT_TRUE(on_search_key(f.state, f.env, 'C'));
    EXPECT_EQ(f.shell->calls.back(), "copy|C:\\T\\f2.txt");
    EXPECT_TRUE(on_search_key(f.state, f.env, 'E'));
    EXPECT_FALSE(f.state.filters_visible);
    EXPECT_TRUE(on_search_key(f.state, f.env, 'L'));
    EXPECT_EQ(f.host->calls.back(), "focus_edit");
    f.mods = {.alt = true};
    EXPECT_TRUE(on_search_key(f.state, f.env, 'P'));
    EXPECT_FALSE(f.state.preview_visible);
    EXPECT_EQ(f.previews.size(), 1u);
    f.mods = {};
    EXPECT_FALSE(on_search_key(f.state, f.env, 'C'));
    EXPECT_FALSE(on_search_key(f.state, f.env, 'X'));
    EXPECT_TRUE(on_search_key(f.state, f.env, kVkReturn));
    EXPECT_EQ(f.shell->calls.back(), "open|C:\\T\\f2.txt|open|");
    EXPECT_FALSE(f.state.visible);
}

TEST(SearchInputHandlersTest, EscHidesAndSpaceWithoutASelectionIsDefault) {
    Fixture f;
    EXPECT_TRUE(on_search_key(f.state, f.env, kVkEscape));
    EXPECT_FALSE(f.state.visible);
    EXPECT_TRUE(f.host->called("hide"));

    Fixture empty;
    empty.state.results.clear();
    EXPECT_FALSE(on_search_key(empty.state, empty.env, kVkSpace));
}

TEST(SearchInputHandlersTest, LimitCycleStepsAndTellsTheCallbackEachValue) {
    Fixture f;
    std::vector<std::uint64_t> told;
    f.state.on_limit_changed = [&told](std::uint64_t limit) { told.push_back(limit); };
    const std::pair<std::uint64_t, std::uint64_t> steps[] = {{500, 1000}, {5000, 0}, {0, 100}, {300, 1000}};
    for (const auto& [from, to] : steps) {
        SCOPED_TRACE(from);
        f.state.result_limit = from;
        const std::uint64_t before = f.queries();
        on_search_command(f.state, f.env, "limit_cycle");
        EXPECT_EQ(f.state.result_limit, to);
        EXPECT_EQ(f.queries(), before + 1);
    }
    EXPECT_EQ(told, (std::vector<std::uint64_t>{1000, 0, 100, 1000}));
}

TEST(SearchInputHandlersTest, SortHeadersToggleAndStartAQuery) {
    Fixture f;
    on_search_command(f.state, f.env, "sort_name");
    EXPECT_EQ(f.state.sort_mode, 1);
    EXPECT_FALSE(f.state.descending);
    on_search_command(f.state, f.env, "sort_name");
    EXPECT_EQ(f.state.sort_mode, 1);
    EXPECT_TRUE(f.state.descending);
    on_search_command(f.state, f.env, "sort_size");
    EXPECT_EQ(f.state.sort_mode, 2);
    EXPECT_TRUE(f.state.descending);
    EXPECT_EQ(f.queries(), 3u);
}

TEST(SearchInputHandlersTest, CommandsChangeTheirStateAndOnlySomeStartAQuery) {
    struct Case {
        std::string_view id;
        bool query;
        std::function<bool(const SearchWindowState&)> changed;
    };
    const Case cases[] = {
        {"grid", false, [](const SearchWindowState& s) { return s.grid; }},
        {"panel", false, [](const SearchWindowState& s) { return !s.filters_visible; }},
        {"regex", true, [](const SearchWindowState& s) { return s.regex; }},
        {"tab_2", true, [](const SearchWindowState& s) { return s.tab == SearchTab::Content; }},
        {"tab_4", true, [](const SearchWindowState& s) { return s.tab == SearchTab::Windows; }},
        {"tab_5", false, [](const SearchWindowState& s) { return s.tab == SearchTab::All; }},
        {"han_py", true, [](const SearchWindowState& s) { return !s.chinese_first; }},
        {"preview", false, [](const SearchWindowState& s) { return !s.preview_visible; }},
        {"win_lock", false, [](const SearchWindowState& s) { return s.config.search.window_locked; }},
        {"type_cycle", true, [](const SearchWindowState& s) { return s.type_filter == 1; }},
        {"time_cycle", true, [](const SearchWindowState& s) { return s.time_filter == 1; }},
        {"size_cycle", true, [](const SearchWindowState& s) { return s.size_filter == 1; }},
        {"pdf_next", false, [](const SearchWindowState& s) { return s.pdf_page == 1; }},
        {"pdf_prev", false, [](const SearchWindowState& s) { return s.pdf_page == 0; }},
        {"close", false, [](const SearchWindowState& s) { return !s.visible; }},
        {"nonsense", false, [](const SearchWindowState& s) { return s.visible; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id));
        Fixture f;
        f.state.chinese_first = true;
        on_search_command(f.state, f.env, c.id);
        EXPECT_TRUE(c.changed(f.state));
        EXPECT_EQ(f.queries(), c.query ? 1u : 0u);
    }
}

TEST(SearchInputHandlersTest, OpenCleanerCallsTheGivenCallbackWithThePalette) {
    Fixture f;
    f.state.palette.accent = 0xFF123456;
    std::vector<palette::ThemePalette> opened;
    f.state.services.open_cleaner = [&opened](const palette::ThemePalette& p) { opened.push_back(p); };
    on_search_command(f.state, f.env, "open_cleaner");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].accent, 0xFF123456u);
    EXPECT_EQ(f.queries(), 0u);
}

TEST(SearchInputHandlersTest, QuickFiltersApplyOnlyAWholeEntryInRange) {
    struct Case {
        std::string_view id;
        bool applied;
    };
    const Case cases[] = {
        {"qf_7", false},  // four filters only
        {"qf_x", false},
        {"qf_3", false},  // four parts
        {"qf_+1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id));
        Fixture f;
        f.state.config.search.quick_filters = {"图片|*.png|4|0|0", "Big|size:big|9|4|2", "|x|1|1|1", "four|a|1|2"};
        f.state.type_filter = 3;
        f.state.time_filter = 3;
        f.host->text = "old";
        on_search_command(f.state, f.env, c.id);
        if (c.applied) {
            // A type of 9 and a time of 4 are out of range and read as 0.
            EXPECT_EQ(f.host->text, "size:big");
            EXPECT_EQ(f.state.type_filter, 0);
            EXPECT_EQ(f.state.time_filter, 0);
            EXPECT_EQ(f.state.size_filter, 2);
            EXPECT_EQ(f.queries(), 1u);
        } else {
            EXPECT_EQ(f.host->text, "old");
            EXPECT_EQ(f.state.type_filter, 3);
            EXPECT_EQ(f.state.time_filter, 3);
            EXPECT_EQ(f.queries(), 0u);
        }
    }
}

TEST(SearchInputHandlersTest, MaximiseCoversTheWorkAreaAndRestores) {
    Fixture f;
    on_search_key(f.state, f.env, kVkF11);
    EXPECT_TRUE(f.state.maximized);
    EXPECT_EQ(f.host->calls.back(), "move 0,0,1280,770");
    EXPECT_FLOAT_EQ(f.state.preview_width, 537.6f);
    on_search_command(f.state, f.env, "max");
    EXPECT_FALSE(f.state.maximized);
    EXPECT_EQ(f.host->calls.back(), "move 60,40,1160,680");
    EXPECT_FLOAT_EQ(f.state.preview_width, 420.0f);

    // Without a readable work area the window covers 1920 x 1040.
    f.work_area.reset();
    toggle_search_maximize(f.state, f.env);
    EXPECT_EQ(f.host->calls.back(), "move 0,0,1920,1040");
    EXPECT_FLOAT_EQ(f.state.preview_width, 760.0f);
}

TEST(SearchInputHandlersTest, PressesTrySplitterZonesRowsThenTheDrag) {
    Fixture f;
    f.state.splitter_rect = {800, 124, 6, 400};
    f.state.zones = {{"close", 1118, 14, 30, 30}, {"max", 1118, 14, 30, 30}, {"tab_1", 60, 54, 60, 26}};
    f.state.row_rects = {{3, 14, 150, 780, 48}, {4, 14, 198, 780, 48}};
    struct Case {
        float x;
        float y;
        PressKind kind;
        std::string zone;
        std::uint64_t row;
    };
    const Case cases[] = {
        {803, 300, PressKind::Splitter, "", 0},
        {1148, 44, PressKind::Zone, "close", 0},  // edges inclusive, first registered wins
        {60, 80, PressKind::Zone, "tab_1", 0},
        {14, 198, PressKind::Row, "", 3},  // the shared edge belongs to the first row
        {400, 230, PressKind::Row, "", 4},
        {500, 55, PressKind::WindowDrag, "", 0},
        {500, 56, PressKind::Nothing, "", 0},
        {900, 600, PressKind::Nothing, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        const PressTarget t = press_target(f.state, c.x, c.y);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.zone, c.zone);
        EXPECT_EQ(t.row, c.row);
    }
    f.state.maximized = true;
    EXPECT_EQ(press_target(f.state, 500, 55).kind, PressKind::Nothing);
    f.state.preview_visible = false;
    EXPECT_EQ(press_target(f.state, 803, 300).kind, PressKind::Nothing);
}

TEST(SearchInputHandlersTest, RowPressSelectsAndResetsThePreview) {
    Fixture f;
    f.state.row_rects = {{6, 14, 150, 780, 48}};
    f.state.preview_zoom = 2.5f;
    f.state.pdf_page = 3;
    on_search_left_down(f.state, f.env, 100, 170);
    EXPECT_EQ(f.state.selected, 6u);
    EXPECT_FLOAT_EQ(f.state.preview_zoom, 1.0f);
    EXPECT_EQ(f.state.pdf_page, 0u);
    EXPECT_EQ(f.previews, std::vector<std::uint64_t>{6});
    EXPECT_EQ(f.events, std::vector<std::string>{"focus_window"});
}

TEST(SearchInputHandlersTest, SplitterAndWindowDragsFollowTheMouseWhileCaptured) {
    Fixture f;
    f.state.splitter_rect = {800, 124, 6, 400};
    on_search_left_down(f.state, f.env, 803, 200);
    EXPECT_TRUE(f.state.splitter_drag);
    EXPECT_TRUE(on_search_mouse_move(f.state, f.env, 1160, 10));
    EXPECT_FLOAT_EQ(f.state.preview_width, 860.0f);
    EXPECT_TRUE(on_search_mouse_move(f.state, f.env, 1160, 1150));
    EXPECT_FLOAT_EQ(f.state.preview_width, 240.0f);
    on_search_left_up(f.state, f.env);
    EXPECT_FALSE(f.state.splitter_drag);
    EXPECT_FALSE(on_search_mouse_move(f.state, f.env, 1160, 500));

    f.cursor = {500, 30};
    on_search_left_down(f.state, f.env, 440, 20);
    EXPECT_EQ(f.state.drag_mode, 1);
    f.cursor = {530, 10};
    EXPECT_TRUE(on_search_mouse_move(f.state, f.env, 1160, 470));
    ASSERT_EQ(f.moves.size(), 1u);
    EXPECT_EQ(f.moves[0].x, 90);
    EXPECT_EQ(f.moves[0].y, 20);
    on_search_left_up(f.state, f.env);
    EXPECT_EQ(f.state.drag_mode, 0);
    EXPECT_EQ(f.events, (std::vector<std::string>{"capture", "release", "capture", "release"}));
    // A release without a drag releases nothing.
    on_search_left_up(f.state, f.env);
    EXPECT_EQ(f.events.size(), 4u);
}

TEST(SearchInputHandlersTest, DoubleClickResetsZoomInThePreviewOrOpensTheRow) {
    Fixture f;
    f.state.preview_rect = {822, 124, 324, 500};
    f.state.row_rects = {{7, 14, 150, 780, 48}};
    f.state.preview_zoom = 3.0f;
    on_search_double_click(f.state, 900, 300);
    EXPECT_FLOAT_EQ(f.state.preview_zoom, 1.0f);
    EXPECT_TRUE(f.shell->calls.empty());
    on_search_double_click(f.state, 100, 160);
    EXPECT_EQ(f.state.selected, 7u);
    EXPECT_EQ(f.shell->calls, std::vector<std::string>{"open|C:\\T\\f7.txt|open|"});
}

TEST(SearchInputHandlersTest, RightClickOutsideEveryRowShowsNoMenu) {
    Fixture f;
    f.state.row_rects = {{1, 14, 150, 780, 48}};
    EXPECT_FALSE(on_search_right_up(f.state, f.env, 100, 300));
    EXPECT_TRUE(f.menu_items.empty());
    EXPECT_FALSE(f.menu_at.has_value());
}

TEST(SearchInputHandlersTest, ResultMenuRunsWithMenuOpenAndActsOnTheRow) {
    struct Case {
        std::optional<std::uint32_t> choice;
        bool to_front;
    };
    const Case cases[] = {{std::nullopt, true}, {3, true}, {5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.value_or(0));
        Fixture f;
        f.state.row_rects = {{1, 14, 150, 780, 48}, {2, 14, 198, 780, 48}};
        f.menu_choice = c.choice;
        f.state.shown_at = SteadyTime{};
        EXPECT_TRUE(on_search_right_up(f.state, f.env, 100, 220));
        EXPECT_EQ(f.state.selected, 2u);
        EXPECT_EQ(f.previews, std::vector<std::uint64_t>{2});
        EXPECT_TRUE(f.menu_open_while_shown);
        EXPECT_FALSE(f.state.menu_open);
        EXPECT_EQ(f.state.shown_at, f.now);
        ASSERT_TRUE(f.menu_at.has_value());
        EXPECT_EQ(f.menu_at->x, 500);
        EXPECT_EQ(f.menu_items, result_menu_items(language::EnglishUi.load()));
        const bool in_front = f.host->called("foreground");
        EXPECT_EQ(in_front, c.to_front);
        if (c.choice == 3u) {
            EXPECT_EQ(f.shell->calls, std::vector<std::string>{"copy|C:\\T\\f2.txt"});
        }
        if (c.choice == 5u) {
            EXPECT_EQ(f.shell->calls, std::vector<std::string>{"properties|0|C:\\T\\f2.txt"});
        }
    }
}

TEST(SearchInputHandlersTest, WheelZoomsImagesScrollsOtherPreviewsAndTheList) {
    Fixture f;
    f.state.preview_rect = {822, 124, 324, 500};
    f.state.preview = PreviewImage{};
    on_search_wheel(f.state, 900, 300, 1.0f);
    EXPECT_FLOAT_EQ(f.state.preview_zoom, 1.15f);
    EXPECT_FLOAT_EQ(f.state.list_scroll, 0.0f);

    f.state.preview = PreviewText{};
    on_search_wheel(f.state, 900, 300, -2.0f);
    EXPECT_FLOAT_EQ(f.state.preview_scroll, 128.0f);

    // Ten rows in a 200-unit view: at most 280.
    for (int k = 0; k < 5; ++k) {
        on_search_wheel(f.state, 100, 300, -1.0f);
    }
    EXPECT_FLOAT_EQ(f.state.list_scroll, 280.0f);
    // With the preview hidden its rectangle is the list's.
    f.state.preview_visible = false;
    on_search_wheel(f.state, 900, 300, 1.0f);
    EXPECT_FLOAT_EQ(f.state.list_scroll, 184.0f);
}

TEST(SearchInputHandlersTest, GridScrollsByItsPaintedRows) {
    Fixture f;
    f.state.grid = true;
    // Ten results in four columns: three rows of 136, 408 in all, in a 200-unit view.
    for (std::uint64_t i = 0; i < 8; ++i) {
        f.state.row_rects.push_back(
            {i, 18.0f + static_cast<float>(i % 4) * 138.0f, 128.0f + static_cast<float>(i / 4) * 136.0f, 130, 120});
    }
    EXPECT_EQ(scroll_columns(f.state), 4u);
    for (int k = 0; k < 4; ++k) {
        on_search_wheel(f.state, 100, 300, -1.0f);
    }
    EXPECT_FLOAT_EQ(f.state.list_scroll, 208.0f);

    // Result 9 stands in the third row (272..408).
    f.state.list_scroll = 0;
    f.state.selected = 8;
    ASSERT_TRUE(on_search_key(f.state, f.env, kVkDown));
    EXPECT_FLOAT_EQ(f.state.list_scroll, 208.0f);
    f.state.selected = 4;
    ASSERT_TRUE(on_search_key(f.state, f.env, kVkUp));
    EXPECT_FLOAT_EQ(f.state.list_scroll, 0.0f);

    // Before a paint, or in the list, one result per row.
    f.state.row_rects.clear();
    EXPECT_EQ(scroll_columns(f.state), 1u);
    f.state.grid = false;
    EXPECT_EQ(scroll_columns(f.state), 1u);
}

TEST(SearchInputHandlersTest, EditChangesArmTheDebounceAndTheTimerStartsTheQuery) {
    Fixture f;
    on_search_edit_changed(f.state);
    f.state.tab = SearchTab::Content;
    on_search_edit_changed(f.state);
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"timer 1 140", "timer 1 260"}));
    EXPECT_EQ(f.queries(), 0u);
    f.host->text = "report";
    on_search_debounce_timer(f.state);
    EXPECT_TRUE(f.host->called("kill 1"));
    EXPECT_EQ(f.queries(), 1u);
    EXPECT_TRUE(f.state.query_signature.starts_with("report|"));
}

}  // namespace
}  // namespace kx::ui::search_window
