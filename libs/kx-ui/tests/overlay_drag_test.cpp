/*
 * Runs the overlay's drag gestures without a window: the fixture puts a gesture straight into the
 * state, then feeds pointer moves, a release or a lost capture to the handlers. The handlers
 * change the shared configuration and the runtime boxes, and reach the outside through callbacks
 * that the fixture replaces with recorders. The tests compare three traces: the values left in the
 * state, the ordered log of window calls and the number of configuration saves. A gesture must be
 * in place before the first move, and the log is emptied whenever it is read, so the order of
 * statements inside a test matters.
 */
#include "kx/ui/overlay/drag.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/shared_config.h"
#include "kx/ui/overlay/box_commands.h"
#include "kx/ui/ui_command.h"
#include "overlay_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::overlay {
namespace {

using Log = std::vector<std::string>;

using testing::test_item;
using testing::test_pin_box;

// An overlay of a 1000 x 800 logical screen with the merged box at (100, 100, 400 x 300), a pin
// box "pin_a" at (600, 100, 200 x 200); every call of the window recorded.
class DragTest : public ::testing::Test {
protected:
    DragTest() {
        auto shared = std::make_shared<config::SharedConfig>();
        shared->config.merged.active_tab = "documents";
        shared->config.boxes = {test_pin_box("pin_a"), test_pin_box("pin_b")};
        state_ = make_overlay_state(shared, {}, OverlayGeometry{.scale = 1, .width = 1000, .height = 800}, "key-1");
        // Counts and reports success without storing anything, so the tests read results from the
        // configuration in memory and use the counter to tell when a save was asked for.
        state_.services.save_config = [this](const config::AppConfig&) -> std::expected<void, std::string> {
            ++saves_;
            return {};
        };
        // A fixed answer that the tests look for later: a saved layout profile must hold "n1" at
        // (0.5, 0.25), which shows that note positions were gathered for it.
        state_.services.note_positions = [] {
            return std::vector<config::NoteLayoutPos>{{.id = "n1", .x_ratio = 0.5, .y_ratio = 0.25}};
        };
        state_.send_command = UiCommandSender{commands_, [] { return std::uint32_t{0}; }};
        env_.compose = [this] { log_.push_back("compose"); };
        env_.capture = [this] { log_.push_back("capture"); };
        env_.release_capture = [this] { log_.push_back("release"); };
        // Read at call time, so a test can change mods_ after construction and the next release
        // sees the new keys.
        env_.modifiers = [this] { return mods_; };
        env_.rescan_desktop = [this] { log_.push_back("rescan"); };
        env_.open_system_item = [this](std::string_view path) { log_.push_back("open " + std::string(path)); };
        // 40 units shorter than the 800 high screen. Bottom margins are measured against 760 while
        // y ratios divide by 800, so a mix-up of the two shows in the numbers.
        env_.primary_work_area = [] { return core::native::ScreenRect{0, 0, 1000, 760}; };
        merged().rect = {100, 100, 400, 300};
        state_.runtime_boxes["pin_a"].rect = {600, 100, 200, 200};
        state_.category_items["documents"] = {test_item("C:/D/a.txt"), test_item("C:/D/B.txt"), test_item("C:/D/c.txt")};
        // Cells start at x = 110, 190 and 270, each 70 wide with a gap of 10. The first member is
        // the index into the "documents" items above, so the two lists must stay in step.
        for (std::size_t i = 0; i < 3; ++i) {
            merged().item_hits.push_back({i, {110 + 80 * static_cast<float>(i), 200, 70, 60}});
        }
    }

    RuntimeBox& merged() { return state_.runtime_boxes[std::string(kMergedBoxKey)]; }
    config::AppConfig& cfg() { return state_.config->config; }
    // Hands over the calls since the last read and leaves the log empty, so a test that wants to
    // ignore earlier calls takes the log and drops the result.
    Log take_log() { return std::exchange(log_, {}); }
    // Stands in for the press: no press handler runs, so nothing is logged here and whatever else
    // a press would have set up must be set by the test. A gesture still in progress is
    // overwritten without being ended, so its closing save does not happen.
    void start(DragState gesture, PointF press) {
        state_.drag = std::move(gesture);
        state_.last_pointer = press;
    }
    // Reports the button as held. The same call with LeftButton::Up ends the gesture instead,
    // which the tests at the end rely on.
    void move(float x, float y) { on_pointer_move(state_, env_, {x, y}, LeftButton::Down); }
    void release(float x, float y) { on_left_release(state_, env_, {x, y}); }
    std::vector<UiCommand> commands() { return testing::take_commands(*commands_); }

    OverlayState state_;
    PointerEnv env_;
    Log log_;
    int saves_ = 0;
    Modifiers mods_;
    // Declared last but already built when the constructor body runs, since member initialisers
    // come first; the sender made there gets a real queue.
    std::shared_ptr<CommandQueue> commands_ = std::make_shared<CommandQueue>();
};

// ---- Moves ----

TEST_F(DragTest, ABoxSnapsToAnEdgeBelow24Units) {
    struct Case {
        const char* name;
        float to_x;  // where the pointer takes the left edge
        float to_y;
        bool snap;
        double x_ratio;
        double y_ratio;
    };
    // Ratios are the resulting left and top edge divided by 1000 and 800, so y = 300 gives 0.375.
    // The snap limit is strict: 23 goes to 0, 24 stays at 0.024. On the far sides the target is
    // screen minus box: 580 is 20 short of 600 and gives 0.6, 490 is 10 short of 500 and gives
    // 0.625. A box dragged far outside is held between 0 and 0.95, with snapping on or off.
    const Case cases[] = {
        {"23 from the left edge", 23, 300, true, 0, 0.375},
        {"24 from the left edge", 24, 300, true, 0.024, 0.375},
        {"snapping off", 23, 300, false, 0.023, 0.375},
        {"23 from the top", 300, 23, true, 0.3, 0},
        {"the right edge: 1000 - 400 - 20", 580, 300, true, 0.6, 0.375},
        {"the bottom edge: 800 - 300 - 10", 300, 490, true, 0.3, 500.0 / 800},
        {"far past the right edge", 5000, 300, true, 0.95, 0.375},
        {"far past the top-left", -500, -500, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg().appearance.snap_to_edge = c.snap;
        // Set again for every case, because the move of the case before has turned it off.
        cfg().merged.auto_arrange = true;
        // Pressed 10 units into the header of the box at (100, 100).
        start(drag::BoxMove{std::string(kMergedBoxKey), {110, 110}, 100, 100}, {110, 110});
        // The press was 10 units inside the box, so the pointer goes 10 further than the wanted
        // edge. The gesture carries its own starting position, which keeps the cases independent
        // of where the previous one left the box.
        move(c.to_x + 10, c.to_y + 10);
        EXPECT_NEAR(cfg().merged.x_ratio, c.x_ratio, 1e-6);
        EXPECT_NEAR(cfg().merged.y_ratio, c.y_ratio, 1e-6);
        EXPECT_FALSE(cfg().merged.auto_arrange) << "moving turns automatic arrangement off";
    }
    EXPECT_EQ(saves_, 0) << "moves are saved only when the gesture ends";
}

TEST_F(DragTest, ResizeStopsAt160AndAOneEdgeResizeKeepsTheOtherDrawnSize) {
    cfg().merged.auto_size = true;
    cfg().boxes[0].auto_size = true;
    start(drag::BoxResize{std::string(kMergedBoxKey), {500, 300}, 400, 300, drag::kEdgeRight}, {500, 300});
    // 400 left of the press would make the width 0, so the minimum of 160 applies. The 600
    // downward do not count for a right-edge resize, yet the height is written as well, because
    // automatic sizing ends here and the stored height then takes effect.
    move(100, 900);
    EXPECT_DOUBLE_EQ(cfg().merged.width, 160);
    EXPECT_DOUBLE_EQ(cfg().merged.height, 300) << "the height is fixed at its drawn size";
    EXPECT_FALSE(cfg().merged.auto_size);
    // 400 + 1500 = 1900, cut to 0.85 x 1000.
    move(2000, 300);
    EXPECT_DOUBLE_EQ(cfg().merged.width, 850) << "at most 0.85 of the screen width";

    start(drag::BoxResize{"pin_a", {700, 300}, 200, 200, drag::kEdgeBottom}, {700, 300});
    // 40 up takes the height from 200 to 160; the 250 to the right are ignored for the bottom
    // edge.
    move(950, 260);
    EXPECT_DOUBLE_EQ(cfg().boxes[0].width, 200) << "a bottom-edge resize keeps the drawn width";
    EXPECT_DOUBLE_EQ(cfg().boxes[0].height, 160);
    EXPECT_TRUE(cfg().boxes[0].auto_size) << "a pin box keeps its automatic size flag";
    // 300 up would give -100, so the height stops at its own minimum of 110, lower than the 160
    // for widths.
    move(700, 0);
    EXPECT_DOUBLE_EQ(cfg().boxes[0].height, 110);

    // A logical screen so small that 0.85 x W is below 160: the minimum wins.
    state_.width = 150;
    state_.height = 100;
    // 0.85 x 150 is 127.5, below the minimum width, and 110 is more than the whole screen height
    // of 100. Both edges are dragged outward by 200 and still end at the minimums.
    start(drag::BoxResize{"pin_a", {700, 300}, 200, 200, drag::kEdgeRight | drag::kEdgeBottom}, {700, 300});
    move(900, 500);
    EXPECT_DOUBLE_EQ(cfg().boxes[0].width, 160);
    EXPECT_DOUBLE_EQ(cfg().boxes[0].height, 110);
}

TEST_F(DragTest, AnUnknownBoxWritesNothingAndTheStepStillComposes) {
    // Compared as a whole afterwards, so a write to any part of the configuration would show, not
    // just one to the boxes.
    const config::AppConfig before = cfg().clone();
    start(drag::BoxMove{"gone", {0, 0}, 0, 0}, {0, 0});
    move(50, 50);
    start(drag::BoxResize{"gone", {0, 0}, 200, 200, drag::kEdgeRight}, {0, 0});
    move(50, 50);
    EXPECT_EQ(cfg(), before);
    EXPECT_EQ(take_log(), (Log{"compose", "compose"}));
}

TEST_F(DragTest, TheRubberBandAddsOverlappingValidItemsAndStopsAtRelease) {
    // Index 9 lies past the three items of the tab. The cell is inside the band, so without a
    // range check the selection would read beyond the list.
    merged().item_hits.push_back({9, {110, 280, 70, 60}});  // a stale cell under the band
    start(drag::RubberBand{std::string(kMergedBoxKey), {105, 190}}, {105, 190});
    move(190, 350);  // over a.txt and B.txt's left edge at 190: touching is no overlap
    EXPECT_TRUE(merged().selecting);
    EXPECT_FLOAT_EQ(merged().selecting_rect.w, 85);
    // Selection keys are lower-case paths, although the items are named "C:/D/a.txt" and
    // "C:/D/B.txt".
    EXPECT_EQ(merged().selection, (std::set<std::string>{"c:/d/a.txt"}));
    move(191, 350);
    EXPECT_EQ(merged().selection, (std::set<std::string>{"c:/d/a.txt", "c:/d/b.txt"}));
    // The band shrinks to nothing here, but items it no longer covers stay selected.
    move(105, 190);  // items are only added while the band moves
    EXPECT_EQ(merged().selection.size(), 2u);
    take_log();
    release(105, 190);
    EXPECT_FALSE(merged().selecting);
    EXPECT_EQ(merged().selection.size(), 2u);
    EXPECT_EQ(take_log(), (Log{"release", "compose"}));
    EXPECT_TRUE(is_idle(state_.drag));
}

TEST_F(DragTest, AnItemDragHighlightsUnlockedBoxesUnderThePointer) {
    cfg().boxes[1].locked = true;
    // Exactly the rectangle of pin_a, so the pointer is over both boxes and the lock is the only
    // thing that tells them apart.
    state_.runtime_boxes["pin_b"].rect = {600, 100, 200, 200};
    start(drag::ItemDrag{std::string(kMergedBoxKey), {"C:/D/a.txt"}, "C:/D/a.txt", {120, 210}}, {120, 210});
    move(700, 150);
    EXPECT_TRUE(state_.runtime_boxes["pin_a"].drop_highlight);
    EXPECT_FALSE(state_.runtime_boxes["pin_b"].drop_highlight) << "locked";
    EXPECT_FALSE(merged().drop_highlight);
    release(700, 150);
    EXPECT_FALSE(state_.runtime_boxes["pin_a"].drop_highlight);
}

TEST_F(DragTest, PanelsMoveFreelyAndScaleInSteps) {
    start(drag::DatePanelMove{{710, 20}, 700, 10}, {710, 20});
    // The panel's origin was 10 left of and 10 above the press, so it would land at (1990, -60);
    // the ratios are held at 0.96 and 0.
    move(2000, -50);
    EXPECT_EQ(cfg().datetime.anchor, "free");
    EXPECT_DOUBLE_EQ(cfg().datetime.x_ratio, 0.96) << "a widget stops at 0.96";
    EXPECT_DOUBLE_EQ(cfg().datetime.y_ratio, 0);
    EXPECT_TRUE(cfg().datetime.manual);

    cfg().todos.locked = true;
    // A full copy, so the check also catches a locked panel whose anchor or other fields changed
    // while its position stayed.
    const config::TodosCfg todos = cfg().todos;
    start(drag::TodoPanelMove{{100, 500}, 90, 490}, {100, 500});
    move(300, 600);
    EXPECT_EQ(cfg().todos, todos) << "a locked todo panel stays";

    start(drag::MonitorPanelMove{{800, 600}, 780, 580}, {800, 600});
    // Pressed 20 units inside the panel on both axes: the origin becomes (500, 400), which is half
    // of 1000 and half of 800.
    move(520, 420);
    EXPECT_DOUBLE_EQ(cfg().monitor.x_ratio, 0.5);
    EXPECT_DOUBLE_EQ(cfg().monitor.y_ratio, 0.5);

    struct Scale {
        const char* name;
        double at_press;
        float dx;
        double date;
        double monitor;
    };
    // Results lie on a grid of 0.05, so the change is not proportional to the distance: 20 to the
    // right and 10 to the left both give one step. The two panels share the upper limit of 2.4 but
    // have different lower ones, 0.8 and 0.7.
    const Scale scales[] = {
        {"20 right from 1.0", 1.0, 20, 1.05, 1.05},
        {"far left", 1.0, -1000, 0.8, 0.7},
        {"far right", 1.0, 1000, 2.4, 2.4},
        {"10 left from 1.0", 1.0, -10, 0.95, 0.95},
    };
    for (const Scale& c : scales) {
        SCOPED_TRACE(c.name);
        // The scale is worked out from the value at the press and the press x of 500, not from the
        // scale the previous case left behind.
        start(drag::DatePanelScale{c.at_press, 500}, {500, 0});
        move(500 + c.dx, 0);
        EXPECT_DOUBLE_EQ(cfg().datetime.scale, c.date);
        start(drag::MonitorPanelScale{c.at_press, 500}, {500, 0});
        move(500 + c.dx, 0);
        EXPECT_DOUBLE_EQ(cfg().monitor.scale, c.monitor);
    }
}

// A note drag saved the note store on every mouse move (about 1.4 ms each).
TEST_F(DragTest, ANoteDragMovesLiveAndSavesTheNoteStoreOnceAtItsEnd) {
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "capture lost");
        // Lives for one pass only and is captured by reference, so the callbacks are installed
        // anew in each pass.
        Log store;
        // Must not be called when an unsaved move is available; its entry would break the expected
        // list below.
        state_.services.move_note = [&store](std::string_view, double, double) { store.push_back("saved move"); };
        state_.services.move_note_unsaved = [&store](std::string_view id, double x, double) {
            store.push_back("move " + std::string(id) + " " + std::to_string(x));
        };
        state_.services.save_notes = [&store] { store.push_back("save"); };
        start(drag::NoteMove{"n1", {510, 410}, 500, 400}, {510, 410});
        // The note's origin is 10 left of the press, so x = 260 becomes 250 / 1000 = 0.25, printed
        // with six decimals by std::to_string.
        move(260, 210);
        move(270, 210);
        EXPECT_EQ(store, (Log{"move n1 0.250000", "move n1 0.260000"}));
        if (released) {
            release(270, 210);
        } else {
            on_capture_lost(state_, env_);
        }
        // Checked together with the count: the save comes after the last move and happens once,
        // whichever way the gesture ends.
        EXPECT_EQ(store.back(), "save");
        EXPECT_EQ(std::count(store.begin(), store.end(), "save"), 1);
        EXPECT_TRUE(is_idle(state_.drag));
    }
}

TEST_F(DragTest, NotesMoveAndResizeThroughTheStore) {
    Log store;
    // This test installs just the saving callbacks, and the expected list shows the note steps
    // going through them one by one.
    state_.services.move_note = [&store](std::string_view id, double x, double y) {
        store.push_back("move " + std::string(id) + " " + std::to_string(x) + " " + std::to_string(y));
    };
    state_.services.resize_note = [&store](std::string_view id, double w, double h) {
        store.push_back("resize " + std::string(id) + " " + std::to_string(w) + " " + std::to_string(h));
    };
    start(drag::NoteMove{"n1", {510, 410}, 500, 400}, {510, 410});
    move(260, 210);
    // The second step would put the note at 4990 on both axes and is held at 0.96.
    move(5000, 5000);
    start(drag::NoteResize{"n1", {700, 500}, 200, 150}, {700, 500});
    // 400 less on both axes would make a 200 x 150 note negative in size, so it stops at 168 x 74;
    // the next move stops at 520 x 620.
    move(300, 100);
    move(2000, 2000);
    EXPECT_EQ(store, (Log{"move n1 0.250000 0.250000", "move n1 0.960000 0.960000", "resize n1 168.000000 74.000000",
                          "resize n1 520.000000 620.000000"}));
    take_log();
    release(2000, 2000);
    // The note move was replaced before it ended, so this release belongs to the resize, which
    // saves no configuration. A finished note move does save the layout profile, as a later test
    // shows.
    EXPECT_EQ(saves_, 0) << "the note store saved on every step";
    EXPECT_EQ(take_log(), (Log{"release"}));
}

// ---- Releases ----

TEST_F(DragTest, AnItemReleaseOpensDropsOrDoesNothingByDistance) {
    cfg().general.single_click_open = true;
    struct Case {
        const char* name;
        float dx;
        float dy;
        Modifiers mods;
        Log log;
    };
    // Distance is the sum of both axes, so (4, 4) counts as 8 and (5, 5) as 10. Short distances
    // are clicks and a drop needs 10; the range between does neither, so a slightly shaky click
    // cannot move a file. In the last case the distance is enough, but the pointer is still over
    // the source box and no tab.
    const Case cases[] = {
        {"5 away: a click", 3, 2, {}, {"release", "open C:/D/a.txt", "compose"}},
        {"Ctrl at the release", 3, 2, {.ctrl = true}, {"release", "compose"}},
        {"8 away: nothing", 4, 4, {}, {"release", "compose"}},
        {"10 away but over nothing", 5, 5, {}, {"release", "compose"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mods_ = c.mods;
        start(drag::ItemDrag{std::string(kMergedBoxKey), {"C:/D/a.txt"}, "C:/D/a.txt", {120, 210}}, {120, 210});
        release(120 + c.dx, 210 + c.dy);
        EXPECT_EQ(take_log(), c.log);
    }
    cfg().general.single_click_open = false;
    start(drag::ItemDrag{std::string(kMergedBoxKey), {"C:/D/a.txt"}, "C:/D/a.txt", {120, 210}}, {120, 210});
    release(121, 210);
    EXPECT_EQ(take_log(), (Log{"release", "compose"})) << "without single-click opening";
    EXPECT_EQ(saves_, 0);
}

// Pins are compared without regard to case: "c:/d/A.TXT" already covers a.txt and keeps its
// spelling, while B.txt is appended as it was dragged. Save and re-scan depend on something having
// been added.
TEST_F(DragTest, TenUnitsOverAnotherPinBoxPinsTheItemsOnceAndALockedOneNothing) {
    cfg().boxes[0].pins = std::vector<std::string>{"c:/d/A.TXT"};
    const std::vector<std::string> paths = {"C:/D/a.txt", "C:/D/B.txt"};
    start(drag::ItemDrag{std::string(kMergedBoxKey), paths, std::nullopt, {690, 110}}, {690, 110});
    release(700, 110);  // 10 units, inside pin_a
    EXPECT_EQ(*cfg().boxes[0].pins, (std::vector<std::string>{"c:/d/A.TXT", "C:/D/B.txt"}));
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(take_log(), (Log{"release", "rescan", "compose"}));

    // Nothing new: no save, no re-scan.
    start(drag::ItemDrag{std::string(kMergedBoxKey), paths, std::nullopt, {690, 110}}, {690, 110});
    release(700, 110);
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(take_log(), (Log{"release", "compose"}));

    cfg().boxes[0].locked = true;
    // A path not pinned yet, so the unchanged size can come only from the lock and not from the
    // duplicate check.
    start(drag::ItemDrag{std::string(kMergedBoxKey), {"C:/D/c.txt"}, std::nullopt, {690, 110}}, {690, 110});
    release(700, 110);
    EXPECT_EQ(cfg().boxes[0].pins->size(), 2u);
    EXPECT_EQ(take_log(), (Log{"release", "compose"}));

    // Its own box is never the target.
    cfg().boxes[0].locked = false;
    // The box is unlocked again and the path is new, which leaves the source box itself as the
    // reason for refusing the drop.
    start(drag::ItemDrag{"pin_a", {"C:/x.txt"}, std::nullopt, {690, 110}}, {690, 110});
    release(700, 110);
    EXPECT_EQ(cfg().boxes[0].pins->size(), 2u);
}

TEST_F(DragTest, ATabDropPinsToTheTabAndALockedMergedBoxFallsToTheBoxRule) {
    merged().tab_hits = {{"documents", {110, 150, 60, 20}}, {"images", {180, 150, 60, 20}}};
    // An earlier pin to another tab, which the drop on "images" has to replace instead of skipping
    // the path as already pinned.
    cfg().pinned["C:/D/a.txt"] = "programs";
    const std::vector<std::string> paths = {"C:/D/a.txt", "C:/D/B.txt"};
    start(drag::ItemDrag{std::string(kMergedBoxKey), paths, std::nullopt, {120, 210}}, {120, 210});
    // Inside the "images" tab, which spans x 180 to 240 and y 150 to 170. No pin box lies here
    // yet, so the tab alone takes the items.
    release(200, 160);
    EXPECT_EQ(cfg().pinned, (std::map<std::string, std::string>{{"C:/D/a.txt", "images"}, {"C:/D/B.txt", "images"}}));
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(take_log(), (Log{"release", "rescan", "compose"}));

    // Locked: the tab takes nothing; a pin box lying under the tab does.
    cfg().merged.locked = true;
    // Now covers (200, 160) as well, so the same release point has a second candidate once the
    // locked merged box refuses.
    state_.runtime_boxes["pin_a"].rect = {150, 140, 200, 200};
    start(drag::ItemDrag{std::string(kMergedBoxKey), {"C:/D/c.txt"}, std::nullopt, {120, 210}}, {120, 210});
    release(200, 160);
    EXPECT_FALSE(cfg().pinned.contains("C:/D/c.txt"));
    // Stops the test if no list was created, since dereferencing an empty optional is undefined.
    ASSERT_TRUE(cfg().boxes[0].pins.has_value());
    EXPECT_EQ(*cfg().boxes[0].pins, (std::vector<std::string>{"C:/D/c.txt"}));
}

TEST_F(DragTest, ADatePanelPressUnderFourUnitsIsAClick) {
    state_.date_panel.panel = {700, 10, 280, 200};
    state_.date_panel.weather_area = {700, 150, 280, 60};
    state_.date_panel.view_button = {940, 20, 30, 20};
    state_.date_panel.month_offset = 3;
    // A full gesture with one move in between, ending where the move went. Nothing is drawn in the
    // test, so the panel and button rectangles stay where they were set above.
    const auto press_release = [this](PointF press, PointF at) {
        start(drag::DatePanelMove{press, 700, 10}, press);
        move(at.x, at.y);
        release(at.x, at.y);
    };
    // The expected view after each click, starting from "day"; the fourth click shows that the
    // cycle closes.
    const char* views[] = {"week", "month", "day", "week"};
    cfg().datetime.mode = "day";
    for (const char* view : views) {
        SCOPED_TRACE(view);
        // The pointer moves 3 on both axes and still clicks, so the limit of 4 applies to the
        // larger axis. Item drags add the axes instead, and would count this as 6.
        press_release({950, 25}, {953, 22});  // 3 units: still a click
        EXPECT_EQ(cfg().datetime.mode, view);
        EXPECT_EQ(state_.date_panel.month_offset, 0);
        // Made non-zero again so that the next click has something to reset.
        state_.date_panel.month_offset = 2;
    }
    cfg().datetime.mode = "agenda";
    press_release({950, 25}, {950, 25});
    EXPECT_EQ(cfg().datetime.mode, "day") << "an unknown view becomes the day view";

    EXPECT_TRUE(commands().empty());
    // Inside the weather area and outside the view button. The check just before shows that the
    // view clicks queued no command.
    press_release({800, 170}, {801, 171});
    const std::vector<UiCommand> sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::RefreshWeather>(sent[0]));

    // 4 units is a move: no click, the panel is anchored and the layout saved.
    const int saves = saves_;
    cfg().datetime.mode = "day";
    // Starts and ends on the view button, so only the distance keeps this from being a click. The
    // drawn panel ends at x = 980 and begins at y = 10, close to the top right corner, hence "tr".
    press_release({950, 25}, {954, 25});
    EXPECT_EQ(cfg().datetime.mode, "day");
    EXPECT_EQ(cfg().datetime.anchor, "tr");
    EXPECT_EQ(saves_, saves + 1);
    EXPECT_TRUE(cfg().layout_profiles.contains("key-1"));
}

TEST_F(DragTest, AMovedPanelAnchorsToTheNearCornerAndSavesTheLayout) {
    // The todo panel was drawn 10 from the work area's right and 30 from its bottom (760).
    state_.todo_panel.panel = {690, 530, 300, 200};
    start(drag::TodoPanelMove{{700, 540}, 690, 530}, {700, 540});
    release(700, 540);
    EXPECT_EQ(cfg().todos.anchor, "br");
    // 1000 - (690 + 300) = 10 from the right; the next line is 760 - (530 + 200) = 30, measured
    // from the work area and not from the screen.
    EXPECT_DOUBLE_EQ(cfg().todos.margin_x, 10);
    EXPECT_DOUBLE_EQ(cfg().todos.margin_y, 30);
    EXPECT_EQ(saves_, 1);
    const config::ScreenLayoutSnapshot& profile = cfg().layout_profiles.at("key-1");
    ASSERT_TRUE(profile.todos.has_value());
    EXPECT_EQ(profile.todos->anchor, "br");
    EXPECT_EQ(profile.notes.at("n1"), (config::NotePos{0.5, 0.25}));

    // The monitor panel in the middle of the screen stays free.
    state_.monitor_panel.panel = {400, 300, 200, 150};
    start(drag::MonitorPanelMove{{450, 350}, 400, 300}, {450, 350});
    // No corner is near: the panel is 400 from both sides, 300 from the top and 310 from the
    // bottom. The layout is saved even so.
    release(450, 350);
    EXPECT_EQ(cfg().monitor.anchor, "free");
    EXPECT_EQ(saves_, 2);
}

TEST_F(DragTest, BoxAndScaleGesturesSaveTheLayoutProfileOnce) {
    const DragState gestures[] = {
        drag::BoxMove{"pin_a", {610, 110}, 600, 100},
        drag::BoxResize{"pin_a", {790, 290}, 200, 200, drag::kEdgeRight},
        drag::DatePanelScale{1.0, 500},
        drag::NoteMove{"n1", {500, 400}, 500, 400},
        drag::MonitorPanelScale{1.0, 500},
    };
    for (const DragState& g : gestures) {
        SCOPED_TRACE(g.index());
        saves_ = 0;
        // Emptied for each gesture, so a profile found afterwards must have been written by this
        // one.
        cfg().layout_profiles.clear();
        start(g, {500, 400});
        move(520, 420);
        release(520, 420);
        EXPECT_EQ(saves_, 1);
        ASSERT_TRUE(cfg().layout_profiles.contains("key-1"));
        EXPECT_EQ(cfg().layout_profiles.at("key-1").notes.at("n1"), (config::NotePos{0.5, 0.25}));
    }
    // Read after the last gesture, a monitor scale, yet it holds the box move from the first: a
    // profile records the whole layout. The value is 600 + (520 - 610) = 510, divided by 1000.
    EXPECT_NEAR(cfg().layout_profiles.at("key-1").pin_boxes.at("pin_a").x_ratio, 0.51, 1e-6);
}

TEST_F(DragTest, AMonitorCardDropPlacesTheGroupAndNoTargetChangesNothing) {
    cfg().monitor.columns = 1;
    cfg().monitor.group_order = {"clock", "cpu", "gpu", "memory", "net", "disk", "system"};
    MonitorPanelHits& panel = state_.monitor_panel;
    panel.left_column = {700, 500, 200, 300};
    panel.cells = {{kColumnLeft, config::MonitorGroup::Clock, {700, 500, 200, 40}},
                   {kColumnLeft, config::MonitorGroup::Cpu, {700, 545, 200, 40}},
                   {kColumnLeft, config::MonitorGroup::Memory, {700, 590, 200, 40}}};
    // These two fields mark the card as picked up. They are set by hand because no press handler
    // runs, and the release below has to clear them.
    panel.card_drag.active = 1;
    panel.dragged_group = static_cast<std::uint8_t>(config::MonitorGroup::Memory);
    start(drag::MonitorCardDrag{config::MonitorGroup::Memory}, {750, 600});
    // The first cell spans y 500 to 540, so 510 is above its middle at 520 and the card goes
    // before Clock. The marker is placed slightly above the cell's top edge.
    move(750, 510);  // the upper half of the first cell
    EXPECT_EQ(panel.card_drag.drop_column, kColumnLeft);
    EXPECT_EQ(panel.card_drag.drop_before, static_cast<std::uint8_t>(config::MonitorGroup::Clock));
    EXPECT_FLOAT_EQ(panel.card_drag.marker.y, 495.5f);
    release(750, 510);
    EXPECT_EQ(cfg().monitor.group_order.front(), "memory");
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(panel.dragged_group, kNoMonitorGroup);
    EXPECT_EQ(panel.card_drag.active, 0);
    EXPECT_EQ(panel.card_drag.drop_column, kColumnNone);

    // Without panel geometry no target is shown and the drop changes nothing.
    const std::vector<std::string> order = cfg().monitor.group_order;
    // The cells keep their rectangles, so the empty column alone is what leaves the drop without a
    // target. The unchanged save count shows that such a drop is not written.
    panel.left_column = {};
    start(drag::MonitorCardDrag{config::MonitorGroup::Cpu}, {750, 600});
    move(750, 700);
    release(750, 700);
    EXPECT_EQ(cfg().monitor.group_order, order);
    EXPECT_EQ(saves_, 1);
}

// ---- A release that never came ----

TEST_F(DragTest, AMoveWithoutTheButtonEndsABoxMoveWhereItWasDrawn) {
    // The capture went to a prompt; the release reached another window.
    start(drag::BoxMove{"pin_a", {610, 110}, 600, 100}, {610, 110});
    // 200 left and 100 down from the press puts the box at (400, 200), which gives the ratios 0.4
    // and 0.25 checked below.
    move(410, 210);
    take_log();
    // The position of this move is not applied; it would have put the box at (890, 690). The
    // button state is looked at first, and the gesture ends with the last drawn position.
    on_pointer_move(state_, env_, {900, 700}, LeftButton::Up);
    EXPECT_TRUE(is_idle(state_.drag));
    EXPECT_DOUBLE_EQ(cfg().boxes[0].x_ratio, 0.4) << "where the last move left it";
    EXPECT_DOUBLE_EQ(cfg().boxes[0].y_ratio, 0.25);
    EXPECT_EQ(saves_, 1);
    EXPECT_TRUE(cfg().layout_profiles.contains("key-1"));
    EXPECT_EQ(take_log(), (Log{"release"}));
    // The next moves are hover again, and a late release does nothing.
    on_pointer_move(state_, env_, {900, 700}, LeftButton::Up);
    release(900, 700);
    EXPECT_EQ(saves_, 1);
}

TEST_F(DragTest, ALostCaptureDropsNothingOpensNothingAndStopsTheBand) {
    cfg().general.single_click_open = true;
    // Set up so that a normal release at this point would open the file: single-click opening is
    // on and the distance is 0.
    start(drag::ItemDrag{std::string(kMergedBoxKey), {"C:/D/a.txt"}, "C:/D/a.txt", {120, 210}}, {120, 210});
    on_capture_lost(state_, env_);
    start(drag::ItemDrag{std::string(kMergedBoxKey), {"C:/D/a.txt"}, "C:/D/a.txt", {690, 110}}, {690, 110});
    // Lights up pin_a and is 50 units from the press, far enough for a drop. The lost capture must
    // clear the highlight without pinning.
    move(700, 150);
    on_capture_lost(state_, env_);
    EXPECT_FALSE(cfg().boxes[0].pins.has_value());
    EXPECT_FALSE(state_.runtime_boxes["pin_a"].drop_highlight);

    start(drag::RubberBand{std::string(kMergedBoxKey), {105, 190}}, {105, 190});
    move(300, 350);
    on_capture_lost(state_, env_);
    EXPECT_FALSE(merged().selecting);

    // A date-panel press whose release was lost is no click.
    state_.date_panel.panel = {700, 10, 280, 200};
    state_.date_panel.view_button = {940, 20, 30, 20};
    // Pressed on the view button and not moved; treated as a click, this would have switched the
    // view from "day" to "week".
    start(drag::DatePanelMove{{950, 25}, 700, 10}, {950, 25});
    on_capture_lost(state_, env_);
    EXPECT_EQ(cfg().datetime.mode, "day");

    // Covers the whole test, as the log has not been read before, so the two counts apply to all
    // the lost gestures above.
    const Log log = take_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "open C:/D/a.txt"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "rescan"), 0);
    EXPECT_EQ(saves_, 0);
    // The gestures have all ended by now, so a further loss must not even release the capture
    // again.
    on_capture_lost(state_, env_);
    EXPECT_TRUE(take_log().empty()) << "nothing without a gesture";
}

}  // namespace
}  // namespace kx::ui::overlay
