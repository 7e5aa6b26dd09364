/*
 * Checks the search window's logic without a real window: geometry, showing and hiding, taking
 * over results and previews, the side-by-side mode with QuickLook, and the actions on a selected
 * result. Fixture puts recording seams behind the state, so a test sets fields, calls a handler
 * and compares the state and the recorded calls. Results and previews arrive through slots, and
 * the handlers accept only the generation the state is waiting for. Time comes from a clock the
 * test sets, so the grace after showing can be hit to the millisecond. The last tests look up the
 * QuickLook program in a fake file tree.
 */
#include "kx/ui/search_window/search_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "kx/search/index_builder.h"
#include "search_window_test_support.h"

namespace kx::ui::search_window {
namespace {

using namespace std::chrono_literals;
using search::LaunchEntry;
using search::LaunchKind;
using search::SearchHit;
using testing::FakeQuickLook;
using testing::QuietLink;
using testing::RecordingHost;
using testing::RecordingShell;

// A fixed point instead of the real clock. Being 1000 s away from the zero time point, it cannot
// be mistaken for a SteadyTime that was never set.
const SteadyTime kT0 = SteadyTime{} + 1000s;

SearchHit file_hit(std::string path) {
    SearchHit hit;
    // The name must be cut out before path is moved away in the next line. Without a backslash
    // find_last_of gives npos, npos + 1 wraps to 0 and the whole text becomes the name.
    hit.name = path.substr(path.find_last_of('\\') + 1);
    hit.path = std::move(path);
    return hit;
}

// A window state with recording seams and a clock the test sets.
struct Fixture {
    Fixture() {
        state.services.host = host;
        state.services.shell = shell;
        state.link = link;
        // Not a real handle, it only has to be recognisable: it comes back as 4660 in the recorded
        // properties call.
        state.hwnd = 0x1234;
        // Reads the member at each call, so assigning f.now moves the clock. The lambda holds
        // this, so the fixture has to stay where it is.
        state.services.now = [this] { return now; };
    }
    SearchWindowState state;
    // Kept beside the state's own pointers so that a test can read the recorded calls. These
    // initialisers run before the constructor body that hands the objects out.
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<QuietLink> link = std::make_shared<QuietLink>();
    SteadyTime now = kT0;
};

TEST(SearchWindowGeometryTest, CentresTheWindowAndKeepsItOnSmallScreens) {
    struct Case {
        std::int32_t sw, sh;
        std::uint32_t dpi;
        double ui_scale;
        WindowRect want;
    };
    // The rectangle is left, top, width, height. The window is centred across, but its top takes a
    // third of the free height: (800 - 680) / 3 = 40 and (1080 - 1000) / 3 = 26. The width is
    // limited to the screen less 40 and the height to the screen less 80, so 800 x 600 gives 760 x
    // 520.
    const Case cases[] = {
        {1280, 800, 96, 1.0, {60, 40, 1160, 680}},
        {1920, 1080, 144, 1.0, {90, 26, 1740, 1000}},  // 1.5 x 680 is cut to the screen less 80
        {640, 480, 96, 1.0, {20, 26, 760, 520}},       // taken as 800 x 600
        {1280, 800, 0, 0.5, {176, 85, 928, 544}},      // DPI 0 is 96; the scale is at least 0.8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
        // The 0.5 asked for in the last case becomes 0.8: 1160 x 0.8 = 928 and 680 x 0.8 = 544.
        EXPECT_EQ(search_window_rect(c.sw, c.sh, search_window_scale(c.dpi, c.ui_scale)), c.want);
    }
}

TEST(SearchWindowGeometryTest, EditLayoutKeepsItsMinimumWidth) {
    // The edit width is 1160 - 356 - 16 = 788. The other numbers are constants that grow with the
    // scale: at 1.5, 16 becomes 24, 20 becomes 30 and 26 becomes 39.
    EXPECT_EQ(search_edit_layout(1160, 1.0), (SearchEditLayout{16, 20, 16, 788, 26}));
    // 1000 / 1.5 - 356 = 310.67; - 16 = 294.67; x 1.5 = 442.
    EXPECT_EQ(search_edit_layout(1000, 1.5), (SearchEditLayout{24, 30, 24, 442, 39}));
    // A narrow window keeps the minimum width of 164.
    EXPECT_EQ(search_edit_layout(100, 1.0), (SearchEditLayout{16, 20, 16, 164, 26}));
}

// Saving settings replaced the window's copy of the configuration and undid its lock button.
TEST(SearchWindowDeactivationTest, AppliedSettingsKeepTheLockState) {
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        SearchWindowState state;
        state.visible = true;
        // The two copies get opposite lock states, so the assertion tells which one won.
        state.config.search.window_locked = locked;
        config::AppConfig saved;
        saved.search.window_locked = !locked;
        saved.search.result_limit = 123;
        adopt_search_config(state, saved);
        EXPECT_EQ(state.config.search.window_locked, locked);
        EXPECT_EQ(state.config.search.result_limit, 123);  // the rest is taken
        const ActivationFacts other{
            .deactivated = true, .other_window = true, .same_process = false, .image_name = "explorer.exe"};
        // The flag alone is not enough, the decision that reads it must follow too. 2 s is well
        // past the grace, so here the lock decides.
        EXPECT_EQ(deactivation_hides(state, other, state.shown_at + 2s), !locked);
    }
}

TEST(SearchWindowDeactivationTest, HidesOnlyForAnOutsideClickAfterTheGrace) {
    struct Case {
        const char* name;
        std::function<void(SearchWindowState&)> setup;
        ActivationFacts facts;
        std::chrono::milliseconds since_shown;
        bool hides;
    };
    // The baseline that hides. Several rows below differ from it in a single condition, so the
    // name of a failing row points at the rule that broke.
    const ActivationFacts other{
        .deactivated = true, .other_window = true, .same_process = false, .image_name = "explorer.exe"};
    const auto none = [](SearchWindowState&) {};
    // Side by side more is tolerated: losing the focus to no named window, to wps.exe or to et.exe
    // keeps the search window open, while code.exe still hides it.
    const auto side = [](SearchWindowState& s) { s.quicklook_side = true; };
    // The grace ends at 350 ms exactly: 349 ms keeps the window, 350 ms lets it hide.
    const Case cases[] = {
        {"another program after 400 ms", none, other, 400ms, true},
        {"exactly 350 ms", none, other, 350ms, true},
        {"within 350 ms", none, other, 349ms, false},
        {"locked", [](SearchWindowState& s) { s.config.search.window_locked = true; }, other, 2s, false},
        {"outside click off", [](SearchWindowState& s) { s.config.search.close_on_outside_click = false; }, other, 2s,
         false},
        {"menu open", [](SearchWindowState& s) { s.menu_open = true; }, other, 2s, false},
        {"already hidden", [](SearchWindowState& s) { s.visible = false; }, other, 2s, false},
        {"an activation", none, {.deactivated = false, .other_window = true, .image_name = "explorer.exe"}, 2s, false},
        {"own process",
         none,
         {.deactivated = true, .other_window = true, .same_process = true, .image_name = "velloran.exe"},
         2s,
         false},
        {"quicklook", none, {.deactivated = true, .other_window = true, .image_name = "quicklook.exe"}, 2s, false},
        {"no window named", none, {.deactivated = true, .other_window = false}, 2s, true},
        {"side by side, no window named", side, {.deactivated = true, .other_window = false}, 2s, false},
        {"side by side, WPS", side, {.deactivated = true, .other_window = true, .image_name = "wps.exe"}, 2s, false},
        {"side by side, spreadsheet",
         side,
         {.deactivated = true, .other_window = true, .image_name = "et.exe"},
         2s,
         false},
        {"side by side, own process",
         side,
         {.deactivated = true, .other_window = true, .same_process = true, .image_name = "velloran.exe"},
         2s,
         false},
        {"side by side, another program",
         side,
         {.deactivated = true, .other_window = true, .image_name = "code.exe"},
         2s,
         true},
        {"side by side, quicklook",
         side,
         {.deactivated = true, .other_window = true, .image_name = "quicklook.exe"},
         2s,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchWindowState state;
        state.visible = true;
        state.shown_at = kT0;
        // Runs after the defaults are set, so that a row can take them back, as "already hidden"
        // does with visible.
        c.setup(state);
        EXPECT_EQ(deactivation_hides(state, c.facts, kT0 + c.since_shown), c.hides);
    }
}

TEST(SearchWindowDeactivationTest, HidingClearsThePreviewAndLeavesSideBySide) {
    Fixture f;
    f.state.visible = true;
    f.state.shown_at = kT0;
    f.state.quicklook_side = true;
    f.state.saved_rect = {.valid = true, .rect = {1, 2, 3, 4}};
    // 1 stands for a pane that was visible when the mode began. It must be shown again although it
    // is off now.
    f.state.saved_preview_visible = 1;
    f.state.preview_visible = false;
    f.state.preview = PreviewMessage{"x"};
    // One second is past the grace, otherwise the activation would be ignored.
    f.now = kT0 + 1s;
    on_search_activate(f.state, {.deactivated = true, .other_window = true, .image_name = "code.exe"});
    EXPECT_FALSE(f.state.visible);
    EXPECT_TRUE(preview_is_empty(f.state.preview));
    EXPECT_FALSE(f.state.quicklook_side);
    EXPECT_TRUE(f.state.preview_visible);
    // The window is hidden before it is moved back to its saved place, so the jump is not seen.
    // kill 2 stops the timer that repeats the side-by-side placement.
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"hide", "kill 2", "move 1,2,3,4"}));
}

TEST(SearchWindowToggleTest, ShowsSearchesAndASecondToggleWithinTheGraceStillHides) {
    Fixture f;
    f.host->text = "report";
    toggle_search_window(f.state);
    EXPECT_TRUE(f.state.visible);
    EXPECT_EQ(f.state.shown_at, kT0);
    // The order is part of the check: shown, brought to the front, then the focus for the edit
    // field. The placement timer is stopped first even though none was running.
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"kill 2", "show", "foreground", "focus_edit", "repaint"}));
    EXPECT_TRUE(f.state.searching);
    EXPECT_EQ(f.state.search_generation, 1u);
    // Only the query and the bar after it are compared; what else goes into the signature is left
    // open here.
    EXPECT_EQ(f.state.query_signature.substr(0, 7), "report|");
    // The search answers through the link, so the test waits for its post before going on.
    ASSERT_TRUE(f.link->wait_posts(1));

    f.host->calls.clear();
    f.state.preview = PreviewMessage{"shown"};
    // 100 ms lies inside the 350 ms grace, but the grace holds back hiding by deactivation, not an
    // explicit toggle.
    f.now = kT0 + 100ms;
    toggle_search_window(f.state);
    EXPECT_FALSE(f.state.visible);
    EXPECT_TRUE(preview_is_empty(f.state.preview));
    // trim follows hide for the toggle; the reasons tested next do without it.
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"kill 2", "hide", "trim"}));
}

TEST(SearchWindowToggleTest, OtherHidesLeaveSideBySideExceptTheCloseButton) {
    // The second value says whether the reason ends side by side. Of these three only the close
    // button hides the window and leaves the mode on.
    for (const auto& [reason, leaves] : {std::pair{HideReason::EscOrClose, true}, std::pair{HideReason::Opened, true},
                                         std::pair{HideReason::CloseButton, false}}) {
        SCOPED_TRACE(static_cast<int>(reason));
        Fixture f;
        f.state.visible = true;
        f.state.quicklook_side = true;
        hide_search_window(f.state, reason);
        EXPECT_FALSE(f.state.visible);
        EXPECT_EQ(f.state.quicklook_side, !leaves);
        EXPECT_FALSE(f.host->called("trim"));
    }
}

// The hits are named 0.txt, 1.txt and so on, so any count gives distinct paths. The generation
// decides whether on_search_results takes the batch, and partial says that the search is still
// going on.
SearchResultBatch batch_of(std::size_t count, std::uint64_t generation, bool partial) {
    SearchResultBatch batch{.results = {}, .generation = generation, .partial = partial};
    for (std::size_t i = 0; i < count; ++i) {
        batch.results.emplace_back(file_hit("D:\\f\\" + std::to_string(i) + ".txt"));
    }
    return batch;
}

TEST(SearchWindowResultsTest, KeepsTheSelectionOnlyForTheSameQueryOrAGrowingPartialList) {
    struct Case {
        const char* name;
        std::size_t held, arriving;
        bool same_query, partial;
        std::uint64_t selected_after;
        float scroll_after;
    };
    // Selection 5 and scroll 96 are either both kept or both reset. The last row repeats the query
    // but brings only four results, so index 5 no longer exists and the list goes back to the top.
    const Case cases[] = {
        {"a new query resets to the top", 10, 10, false, false, 0, 0},
        {"the same query keeps", 10, 10, true, false, 5, 96},
        {"a partial batch on a shown list keeps", 10, 12, false, true, 5, 96},
        {"a partial batch on an empty list resets", 0, 12, false, true, 0, 0},
        {"the kept index must still be inside", 10, 4, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.state.results = batch_of(c.held, 0, false).results;
        f.state.selected = 5;
        f.state.list_scroll = 96;
        f.state.same_query = c.same_query;
        f.state.searching = true;
        // Equal to the batch's generation, so the batch is taken and the selection rules alone are
        // under test.
        f.state.search_generation = 3;
        int previews = 0;
        // Counting in place of the real start keeps preview workers out of the test.
        f.state.services.start_preview = [&](SearchWindowState&) { ++previews; };
        ASSERT_TRUE(f.state.result_slot->store(batch_of(c.arriving, 3, c.partial)));
        on_search_results(f.state);
        EXPECT_EQ(f.state.results.size(), c.arriving);
        EXPECT_EQ(f.state.selected, c.selected_after);
        EXPECT_EQ(f.state.list_scroll, c.scroll_after);
        // A partial batch leaves the search running; one that is not partial ends it.
        EXPECT_EQ(f.state.searching, c.partial);
        // The final batch uses up same_query: the second and fifth rows set it and find it false
        // afterwards.
        EXPECT_EQ(f.state.same_query, c.same_query && c.partial);
        // The preview starts anew even where the selected index is kept, since a different item
        // may now stand there.
        EXPECT_EQ(previews, 1);
        EXPECT_TRUE(f.host->called("repaint"));
    }
}

TEST(SearchWindowResultsTest, AnOlderGenerationsBatchLeavesTheListAsItWas) {
    Fixture f;
    f.state.results = batch_of(3, 0, false).results;
    f.state.selected = 2;
    f.state.search_generation = 5;
    f.state.searching = true;
    // Generation 4 arrives while the state waits for 5, as when a slow search is overtaken by the
    // next one. Storing succeeds all the same: it is the handler that drops the batch.
    ASSERT_TRUE(f.state.result_slot->store(batch_of(7, 4, false)));
    on_search_results(f.state);
    EXPECT_EQ(f.state.results.size(), 3u);
    EXPECT_EQ(f.state.selected, 2u);
    EXPECT_TRUE(f.state.searching);
    EXPECT_FALSE(f.state.result_slot->take().has_value()) << "the dropped batch left the slot";
    on_search_results(f.state);  // an empty slot: nothing
    EXPECT_TRUE(f.host->calls.empty());
}

TEST(SearchWindowPreviewTest, TakesOnlyTheCurrentGenerationsPreview) {
    // Generation 7 is the current one, 6 belongs to an earlier request. Both leave the slot empty,
    // but only the first changes the pane and asks for a repaint.
    for (const auto& [generation, taken] : {std::pair{7ull, true}, std::pair{6ull, false}}) {
        SCOPED_TRACE(generation);
        Fixture f;
        f.state.preview_generation = 7;
        f.state.preview_scroll = 40;
        f.state.preview = PreviewMessage{"old"};
        {
            // The inner block releases the lock before on_search_preview is called, so the handler
            // is free to take it.
            const std::scoped_lock hold(f.state.preview_slot->lock);
            f.state.preview_slot->generation = generation;
            f.state.preview_slot->content = PreviewText{.code_view = false, .truncated = false, .text = "new"};
        }
        on_search_preview(f.state);
        EXPECT_TRUE(preview_is_empty(f.state.preview_slot->content));
        EXPECT_EQ(std::holds_alternative<PreviewText>(f.state.preview), taken);
        // New content starts at the top, while a dropped result must not disturb the place the
        // user has scrolled to.
        EXPECT_EQ(f.state.preview_scroll, taken ? 0.0f : 40.0f);
        EXPECT_EQ(f.host->called("repaint"), taken);
    }
}

TEST(SearchWindowQuickLookSideTest, EntersSavesAndRestoresAndTilesAtMostSixTimes) {
    Fixture f;
    auto quicklook = std::make_shared<FakeQuickLook>();
    f.state.services.quicklook = quicklook;
    f.state.visible = true;
    f.now = kT0 + 5s;
    on_quicklook_shown(f.state);
    EXPECT_TRUE(f.state.quicklook_side);
    // Entering the mode sets shown_at to the present, which starts the grace again: a deactivation
    // within the next 350 ms does not hide the window.
    EXPECT_EQ(f.state.shown_at, kT0 + 5s);
    EXPECT_FALSE(f.state.preview_visible);
    EXPECT_EQ(f.state.saved_preview_visible, 1);
    ASSERT_TRUE(f.state.saved_rect.valid);
    // The place the recording host reports for the window, taken when the mode begins.
    EXPECT_EQ(f.state.saved_rect.rect, (WindowRect{60, 40, 1160, 680}));
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"repaint", "timer 2 160"}));

    // A second notice keeps what was saved and starts the placements again.
    f.host->rect = WindowRect{700, 40, 580, 680};
    f.state.tile_ticks = 3;
    enter_quicklook_side(f.state);
    EXPECT_EQ(f.state.saved_rect.rect, (WindowRect{60, 40, 1160, 680}));
    EXPECT_EQ(f.state.tile_ticks, 0);

    f.host->calls.clear();
    // The timer is fired by hand. Each tick places the windows once more and raises tile_ticks;
    // the sixth also stops the timer, which is why kill 2 appears once.
    for (int tick = 0; tick < 6; ++tick) {
        on_quicklook_tile_timer(f.state);
    }
    EXPECT_EQ(f.state.tile_ticks, 6);
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"kill 2"}));
    // Entering placed the windows at once, both times, and the six ticks did the rest: eight in
    // all.
    EXPECT_EQ(std::count(quicklook->calls.begin(), quicklook->calls.end(), "tile"), 2 + 6);

    f.host->calls.clear();
    leave_quicklook_side(f.state);
    EXPECT_FALSE(f.state.quicklook_side);
    EXPECT_TRUE(f.state.preview_visible);
    // Back to the marker for nothing saved, so that the next entry saves afresh.
    EXPECT_EQ(f.state.saved_preview_visible, kNothingSaved);
    EXPECT_FALSE(f.state.saved_rect.valid);
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"kill 2", "move 60,40,1160,680"}));
}

TEST(SearchWindowQuickLookSideTest, AMaximisedWindowIsNeverMovedAndAHiddenOneStopsTiling) {
    Fixture f;
    f.state.visible = true;
    // For a maximised window no rectangle is saved, and so leaving has nothing to move back to.
    f.state.maximized = true;
    enter_quicklook_side(f.state);
    EXPECT_FALSE(f.state.saved_rect.valid);
    leave_quicklook_side(f.state);
    for (const std::string& call : f.host->calls) {
        // Starting at 0, rfind can match only at the beginning of the text, so a result of 0 means
        // that the call begins with "move".
        EXPECT_NE(call.rfind("move", 0), 0u) << call;
    }

    f.state.visible = false;
    on_quicklook_shown(f.state);
    EXPECT_FALSE(f.state.quicklook_side) << "a hidden window ignores the notice";
    f.host->calls.clear();
    // A tick that arrives after the window was hidden ends the timer instead of placing anything.
    on_quicklook_tile_timer(f.state);
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"kill 2"}));
}

TEST(SearchWindowQuickLookTest, SpaceHandsTheFileToQuickLookOrShowsTheBuiltInPane) {
    struct Case {
        const char* name;
        SearchResultItem item;
        // available, toggles and previews are the fake bridge's answers, and found says whether
        // the lookup names a program. side and pane are the outcome: the side-by-side mode and the
        // built-in preview.
        bool bridge, available, toggles, found, previews, use_quicklook;
        bool side, pane;
        std::vector<std::string> bridge_calls;
    };
    const SearchResultItem file = file_hit("D:\\docs\\a.pdf");
    const SearchResultItem app = LaunchEntry{.title = "Calc", .target = "C:\\calc.exe", .kind = LaunchKind::Program};
    const SearchResultItem window = LaunchEntry{.title = "Notes", .handle = 9, .kind = LaunchKind::Window};
    // A running QuickLook is asked to toggle, and the windows are placed afterwards. If it is not
    // available, the found program is started with the file's path or the entry's target, and here
    // the placing comes before the start. If that start fails, the mode stays on and the built-in
    // pane opens as well. An open window has no file to hand over, so it goes straight to the
    // pane.
    const Case cases[] = {
        {"the running QuickLook toggles",
         file,
         true,
         true,
         true,
         false,
         false,
         true,
         true,
         false,
         {"toggle|D:\\docs\\a.pdf", "tile"}},
        {"started from the found exe",
         app,
         true,
         false,
         false,
         true,
         true,
         true,
         true,
         false,
         {"tile", "preview|C:\\QL\\QuickLook.exe|C:\\calc.exe"}},
        {"the start failed",
         file,
         true,
         false,
         false,
         true,
         false,
         true,
         true,
         true,
         {"tile", "preview|C:\\QL\\QuickLook.exe|D:\\docs\\a.pdf"}},
        {"nothing found", file, true, false, false, false, false, true, false, true, {}},
        {"an open window", window, true, true, true, true, true, true, false, true, {}},
        {"QuickLook switched off", file, true, true, true, true, true, false, false, true, {}},
        {"no bridge", file, false, false, false, true, true, true, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto bridge = std::make_shared<FakeQuickLook>();
        bridge->available = c.available;
        bridge->toggles = c.toggles;
        bridge->previews = c.previews;
        if (c.bridge) {
            f.state.services.quicklook = bridge;
        }
        f.state.services.find_quicklook = [&](std::string_view) -> std::optional<std::string> {
            return c.found ? std::optional<std::string>("C:\\QL\\QuickLook.exe") : std::nullopt;
        };
        int previews = 0;
        f.state.services.start_preview = [&](SearchWindowState&) { ++previews; };
        f.state.config.search.use_quicklook = c.use_quicklook;
        f.state.visible = true;
        // Starts switched off, so a true value afterwards can only come from the built-in
        // fallback.
        f.state.preview_visible = false;
        f.state.results = {c.item};
        // True in each case, the failing ones included: once an item is selected, the key counts
        // as handled.
        EXPECT_TRUE(quick_look_selected(f.state));
        EXPECT_EQ(f.state.quicklook_side, c.side);
        EXPECT_EQ(bridge->calls, c.bridge_calls);
        EXPECT_EQ(previews, c.pane ? 1 : 0);
        EXPECT_EQ(f.state.preview_visible, c.pane);
    }
}

TEST(SearchWindowQuickLookTest, SpaceWithoutASelectionGetsDefaultProcessing) {
    Fixture f;
    f.state.results = {file_hit("D:\\a.txt")};
    // With one result, index 1 is just past the end.
    f.state.selected = 1;
    EXPECT_FALSE(quick_look_selected(f.state));
    EXPECT_TRUE(f.host->calls.empty());
}

TEST(SearchWindowActionsTest, SplitsALauncherTargetAfterItsProgram) {
    struct Case {
        std::string_view target;
        LaunchCommand want;
    };
    // In these cases only a leading rundll32.exe is split off, whatever its case, and it keeps its
    // own spelling. Other targets stay whole even with spaces or an .exe in the middle.
    const Case cases[] = {
        {"rundll32.exe sysdm.cpl,EditEnvironmentVariables", {"rundll32.exe", "sysdm.cpl,EditEnvironmentVariables"}},
        {"RUNDLL32.EXE sysdm.cpl", {"RUNDLL32.EXE", "sysdm.cpl"}},
        {"D:\\My Folder\\x y", {"D:\\My Folder\\x y", ""}},
        // Paths from the folder walks carry no parameters: a folder named "x.exe tools" started
        // "D:\x.exe" with the rest as its parameters.
        {"D:\\x.exe tools\\app.exe", {"D:\\x.exe tools\\app.exe", ""}},
        {"C:\\T\\APP.EXE -x", {"C:\\T\\APP.EXE -x", ""}},
        {"C:/Tools/a.exe b/c.lnk", {"C:/Tools/a.exe b/c.lnk", ""}},
        {"notepad.exe", {"notepad.exe", ""}},
        {"ms-settings:display", {"ms-settings:display", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(split_launch_target(c.target), c.want);
    }
}

TEST(SearchWindowActionsTest, OpenSelectedActsByKindThenHides) {
    struct Case {
        const char* name;
        SearchResultItem item;
        std::vector<std::string> shell_calls;
    };
    // An open call is recorded as target, verb and parameters. A file's path is passed whole,
    // spaces included, while a launcher target is split first. An open window is brought to the
    // front by its handle and nothing is started.
    const Case cases[] = {
        {"a file", file_hit("D:\\My Folder\\x y.txt"), {"open|D:\\My Folder\\x y.txt|open|"}},
        {"a program with parameters",
         LaunchEntry{.title = "Env",
                     .target = "rundll32.exe sysdm.cpl,EditEnvironmentVariables",
                     .kind = LaunchKind::SettingsPage},
         {"open|rundll32.exe|open|sysdm.cpl,EditEnvironmentVariables"}},
        {"a program found in a folder",
         LaunchEntry{.title = "app", .target = "D:\\x.exe tools\\app.exe", .kind = LaunchKind::Program},
         {"open|D:\\x.exe tools\\app.exe|open|"}},
        {"an open window", LaunchEntry{.title = "Notes", .handle = 77, .kind = LaunchKind::Window}, {"foreground|77"}},
        {"a window without a handle", LaunchEntry{.title = "Gone", .kind = LaunchKind::Window}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.state.visible = true;
        f.state.quicklook_side = true;
        f.state.results = {c.item};
        open_selected(f.state);
        EXPECT_EQ(f.shell->calls, c.shell_calls);
        // This holds for the window without a handle too: nothing was opened, but the search
        // window closes all the same.
        EXPECT_FALSE(f.state.visible);
        EXPECT_FALSE(f.state.quicklook_side);
        EXPECT_TRUE(f.host->called("hide"));
    }
}

TEST(SearchWindowActionsTest, ActionsOutsideTheListDoNothing) {
    Fixture f;
    f.state.visible = true;
    f.state.results = {file_hit("D:\\a.txt")};
    // Index 3 with a single result. Each action must stop at the index check, and open_selected
    // must then not hide the window either.
    f.state.selected = 3;
    open_selected(f.state);
    reveal_selected(f.state);
    copy_selected_path(f.state);
    copy_selected_name(f.state);
    EXPECT_FALSE(show_selected_properties(f.state));
    EXPECT_TRUE(f.shell->calls.empty());
    EXPECT_TRUE(f.state.visible);
}

TEST(SearchWindowActionsTest, RevealCopyAndPropertiesUseThePathOrTheTarget) {
    const SearchResultItem file = file_hit("D:\\docs\\a b.txt");
    const SearchResultItem app = LaunchEntry{.title = "Calc", .target = "C:\\calc.exe", .kind = LaunchKind::Program};
    const SearchResultItem window = LaunchEntry{.title = "Notes", .handle = 9, .kind = LaunchKind::Window};
    struct Case {
        const char* name;
        SearchResultItem item;
        std::vector<std::string> calls;
        bool properties;
    };
    // The calls stand in the order of the four actions below. The program entry records no reveal
    // although it has a target. The window entry has neither path nor target, so an empty text is
    // copied and no properties are shown.
    const Case cases[] = {
        {"file",
         file,
         {"reveal|D:\\docs\\a b.txt", "copy|D:\\docs\\a b.txt", "copy|a b.txt", "properties|4660|D:\\docs\\a b.txt"},
         true},
        {"program", app, {"copy|C:\\calc.exe", "copy|Calc", "properties|4660|C:\\calc.exe"}, true},
        {"window", window, {"copy|", "copy|Notes"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.state.visible = true;
        f.state.results = {c.item};
        reveal_selected(f.state);
        copy_selected_path(f.state);
        copy_selected_name(f.state);
        EXPECT_EQ(show_selected_properties(f.state), c.properties);
        EXPECT_EQ(f.shell->calls, c.calls);
        EXPECT_TRUE(f.state.visible) << "the window stays";
    }
}

// A fake file tree and environment for the QuickLook lookup.
struct FakeTree {
    // Compared as exact text, case included, so a lookup has to ask for a path in just the
    // spelling listed here.
    std::set<std::string> files;
    // std::less<> lets find take the string_view used below without building a std::string.
    std::map<std::string, std::string, std::less<>> env = {
        {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
        {"ProgramFiles", "C:\\Program Files"},
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
    };
    std::optional<std::string> running;
    std::vector<std::string> indexed;
    // Above zero, so the index counts as filled unless a test says otherwise.
    std::uint64_t entries = 100;

    // The functions hold this, so the tree must outlive the lookup. They read the tree when they
    // are called, not when they are made.
    QuickLookLookup lookup() {
        return {
            .is_file = [this](const std::string& p) { return files.contains(p); },
            .env = [this](std::string_view name) -> std::optional<std::string> {
                const auto it = env.find(name);
                return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            .running_quicklook = [this] { return running; },
            .indexed_entry_count = [this] { return entries; },
            .indexed_quicklooks = [this] { return indexed; },
        };
    }
};

TEST(SearchWindowFindQuickLookTest, TakesTheSourcesInTheirOrder) {
    const std::string local_programs = "C:\\Users\\u\\AppData\\Local\\Programs\\QuickLook\\QuickLook.exe";
    const std::string store = "C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\QuickLook.exe";
    const std::string program_files = "C:\\Program Files\\QuickLook\\QuickLook.exe";
    const std::string x86 = "C:\\Program Files (x86)\\QuickLook\\QuickLook.exe";
    struct Case {
        const char* name;
        std::string dir;
        std::set<std::string> files;
        std::optional<std::string> running;
        std::optional<std::string> want;
    };
    // Several rows also list a file from a later source, so a wrong order would give a different
    // path. The order is the configured file or folder, the running process, local programs, the
    // store folder, Program Files and then its x86 twin. A configured path loses its surrounding
    // spaces, and a running image counts only if its file still exists.
    const Case cases[] = {
        {"the configured file",
         "  D:\\Tools\\quicklook.EXE ",
         {"D:\\Tools\\quicklook.EXE", program_files},
         std::nullopt,
         "D:\\Tools\\quicklook.EXE"},
        {"the configured folder",
         "D:\\QL\\",
         {"D:\\QL\\QuickLook.exe", program_files},
         std::nullopt,
         "D:\\QL\\QuickLook.exe"},
        {"a missing configured folder falls through", "D:\\none", {x86}, std::nullopt, x86},
        {"the running process",
         "",
         {"E:\\ql\\QuickLook.exe", program_files},
         "E:\\ql\\QuickLook.exe",
         "E:\\ql\\QuickLook.exe"},
        {"a running image that is gone", "", {x86}, "E:\\gone\\QuickLook.exe", x86},
        {"local programs before the store", "", {store, local_programs, program_files}, std::nullopt, local_programs},
        {"the store before program files", "", {store, program_files}, std::nullopt, store},
        {"program files before x86", "", {x86, program_files}, std::nullopt, program_files},
        {"nothing", "", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        tree.files = c.files;
        tree.running = c.running;
        // A new memory for each row, so that a path found earlier cannot answer for the next one.
        QuickLookMemory memory;
        EXPECT_EQ(find_quicklook(c.dir, tree.lookup(), memory), c.want);
        // For the last row this says that a lookup without a result leaves the memory empty.
        EXPECT_EQ(memory.get(), c.want) << "a found path is remembered";
    }
}

TEST(SearchWindowFindQuickLookTest, RemembersAndTakesIndexHitsOnlyBelowProgramFolders) {
    FakeTree tree;
    QuickLookMemory memory;
    // Nothing else in this tree leads to F:\Old, so the answer can only come from the memory.
    memory.set("F:\\Old\\QuickLook.exe");
    tree.files = {"F:\\Old\\QuickLook.exe"};
    EXPECT_EQ(find_quicklook("", tree.lookup(), memory), "F:\\Old\\QuickLook.exe");

    QuickLookMemory second;
    const std::string downloads = "C:\\Users\\u\\Downloads\\quicklook.exe";
    // Begins with the program folder but climbs out of it through "..", so comparing the start of
    // the text is not enough.
    const std::string climbing = "C:\\Program Files\\..\\Users\\u\\Downloads\\quicklook.exe";
    // Begins with the same letters as the program folder, yet is a different one: the match has to
    // end at a separator.
    const std::string lookalike = "C:\\Program Files Evil\\quicklook.exe";
    const std::string installed = "C:\\Program Files\\Tools\\QL\\QuickLook.exe";
    const std::string portable = "C:\\Users\\u\\AppData\\Local\\Programs\\ql\\QUICKLOOK.EXE";
    tree.files = {downloads, climbing, lookalike, installed, portable};
    // The first four must be passed over, the fourth because no such file exists in the tree. Of
    // the two that remain, the earlier one in the index wins.
    tree.indexed = {downloads, climbing, lookalike, "C:\\Program Files\\missing\\QuickLook.exe", installed, portable};
    EXPECT_EQ(find_quicklook("", tree.lookup(), second), installed);
    EXPECT_EQ(second.get(), installed);

    // The next two lookups find nothing and so leave this memory empty. All three are therefore
    // decided by the index.
    QuickLookMemory fresh;
    tree.indexed = {downloads};
    EXPECT_EQ(find_quicklook("", tree.lookup(), fresh), std::nullopt) << "a download is never started";
    tree.indexed = {portable};
    // portable would be accepted, as the last check shows; the count of zero alone keeps the index
    // out of it.
    tree.entries = 0;
    EXPECT_EQ(find_quicklook("", tree.lookup(), fresh), std::nullopt) << "an empty index is not asked";
    tree.entries = 5;
    // The file name is found in capitals too, and the path comes back in the spelling of the
    // index.
    EXPECT_EQ(find_quicklook("", tree.lookup(), fresh), portable);
}

TEST(SearchWindowFindQuickLookTest, ListsTheIndexFilesOfOneNameInNodeOrder) {
    // add_entry returns the number that later entries name as their parent, so a folder has to be
    // added before what lies in it.
    search::IndexBuilder builder({}, 0);
    const std::uint32_t root = builder.add_entry("C:", search::kNoParent, search::EntryType::Folder,
                                                 search::EntryRole::Root, 1, search::kNoSize);
    const std::uint32_t apps =
        builder.add_entry("Apps", root, search::EntryType::Folder, search::EntryRole::Child, 1, search::kNoSize);
    builder.add_entry("QuickLook.exe", apps, search::EntryType::File, search::EntryRole::Child, 1, 0);
    // The same name, but a folder: a list of files must pass over it.
    builder.add_entry("quicklook.exe", apps, search::EntryType::Folder, search::EntryRole::Child, 1, search::kNoSize);
    builder.add_entry("other.exe", apps, search::EntryType::File, search::EntryRole::Child, 1, 0);
    builder.add_entry("QUICKLOOK.EXE", root, search::EntryType::File, search::EntryRole::Child, 1, 0);
    // finish is called on an rvalue and may use the builder up, so the builder is not touched
    // again.
    const search::SearchIndex index = std::move(builder).finish(1);
    // Names match whatever their case, and each path keeps its own spelling. The file in Apps was
    // added before the one in the root, so it comes first although it lies deeper.
    EXPECT_EQ(indexed_files_named(index, "quicklook.exe"),
              (std::vector<std::string>{"C:\\Apps\\QuickLook.exe", "C:\\QUICKLOOK.EXE"}));
}

}  // namespace
}  // namespace kx::ui::search_window
