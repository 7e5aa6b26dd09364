#include "kx/ui/overlay/pointer_input.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/shared_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/overlay/box_commands.h"
#include "kx/ui/overlay/context_menus.h"
#include "kx/ui/overlay/drag.h"
#include "kx/ui/overlay_widgets/box_painter.h"
#include "kx/ui/ui_command.h"
#include "overlay_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::overlay {
namespace {

using Log = std::vector<std::string>;

using testing::test_item;
using testing::test_pin_box;

// An overlay state of a 1920 x 1080 logical screen, every call of its window recorded.
class PointerInputTest : public ::testing::Test {
protected:
    PointerInputTest() {
        auto shared = std::make_shared<config::SharedConfig>();
        shared->config.merged.active_tab = "documents";
        shared->config.boxes = {test_pin_box("pin_a"), test_pin_box("pin_b")};
        state_ = make_overlay_state(shared, {}, OverlayGeometry{.scale = 1, .width = 1920, .height = 1080}, "key");
        state_.services.save_config = [this](const config::AppConfig&) -> std::expected<void, std::string> {
            ++saves_;
            return {};
        };
        state_.send_command = UiCommandSender{commands_, [] { return std::uint32_t{0}; }};
        env_.compose = [this] { log_.push_back("compose"); };
        env_.capture = [this] { log_.push_back("capture"); };
        env_.release_capture = [this] { log_.push_back("release"); };
        env_.modifiers = [this] { return mods_; };
        env_.cursor_pos = [this] { return cursor_; };
        env_.place_above_desktop = [this] { log_.push_back("place"); };
        env_.rescan_desktop = [this] { log_.push_back("rescan"); };
        env_.open_system_item = [this](std::string_view path) { log_.push_back("open " + std::string(path)); };
        env_.prompt = [this](std::string_view title, std::string_view, std::string_view text) {
            log_.push_back("prompt " + std::string(title) + " [" + std::string(text) + "]");
            return answer_;
        };
        merged().rect = {100, 100, 400, 300};
        state_.category_items["documents"] = {test_item("C:/D/a.txt"), test_item("C:/D/B.txt"), test_item("C:/D/c.txt"),
                                              test_item("C:/D/gone.txt", true)};
        // Four cells in the body of the merged box, one per item.
        for (std::size_t i = 0; i < 4; ++i) {
            merged().item_hits.push_back({i, {110 + 80 * static_cast<float>(i), 200, 70, 60}});
        }
    }

    RuntimeBox& merged() { return state_.runtime_boxes[std::string(kMergedBoxKey)]; }
    config::AppConfig& cfg() { return state_.config->config; }
    Log take_log() { return std::exchange(log_, {}); }
    void press(float x, float y) { on_left_press(state_, env_, {x, y}); }

    OverlayState state_;
    PointerEnv env_;
    Log log_;
    int saves_ = 0;
    Modifiers mods_;
    ScreenPoint cursor_;
    std::optional<std::string> answer_;
    std::shared_ptr<CommandQueue> commands_ = std::make_shared<CommandQueue>();
};

// ---- Hit order ----

TEST_F(PointerInputTest, ANoteOverABoxAndTheMonitorPanelOverABoxTakeThePress) {
    state_.services.notes_locked = [] { return false; };
    state_.notes_hits.push_back({.note_id = "n1", .rect = {150, 150, 100, 100}});
    press(160, 220);
    ASSERT_TRUE(std::holds_alternative<drag::NoteMove>(state_.drag));
    EXPECT_EQ(std::get<drag::NoteMove>(state_.drag).note_id, "n1");

    state_.drag = drag::Idle{};
    state_.notes_hits.clear();
    state_.monitor_panel.panel = {300, 150, 150, 120};
    press(320, 220);
    EXPECT_TRUE(std::holds_alternative<drag::MonitorPanelMove>(state_.drag));

    // Without the note store the notes take no press: the box gets it.
    state_.services.notes_locked = nullptr;
    state_.monitor_panel.panel = {};
    state_.notes_hits.push_back({.note_id = "n1", .rect = {150, 150, 100, 100}});
    state_.drag = drag::Idle{};
    press(160, 330);
    EXPECT_TRUE(std::holds_alternative<drag::RubberBand>(state_.drag));
}

TEST_F(PointerInputTest, NotesLockedUnlockedFoldAndGrip) {
    bool locked = true;
    Log store;
    state_.services.notes_locked = [&locked] { return locked; };
    state_.services.prompt_unlock_notes = [&store] {
        store.push_back("unlock");
        return true;
    };
    state_.services.flip_note_folded = [&store](std::string_view id) {
        store.push_back("fold " + std::string(id));
        return true;
    };
    state_.notes_hits.push_back(
        {.note_id = "n1", .rect = {600, 100, 200, 200}, .fold_button = {770, 104, 20, 20}, .resize_grip = {780, 280, 20, 20}});
    press(650, 150);  // 50 below the top of a locked note: the unlock prompt
    EXPECT_EQ(store, (Log{"unlock"}));
    EXPECT_EQ(take_log(), (Log{"place", "compose"}));
    EXPECT_TRUE(is_idle(state_.drag));
    press(650, 120);  // the locked title strip moves it
    EXPECT_TRUE(std::holds_alternative<drag::NoteMove>(state_.drag));

    locked = false;
    store.clear();
    take_log();
    press(775, 110);
    EXPECT_EQ(store, (Log{"fold n1"}));
    EXPECT_EQ(take_log(), (Log{"compose"}));
    press(790, 290);
    ASSERT_TRUE(std::holds_alternative<drag::NoteResize>(state_.drag));
    EXPECT_FLOAT_EQ(std::get<drag::NoteResize>(state_.drag).width, 200);
    EXPECT_EQ(take_log(), (Log{"capture"}));
}

TEST_F(PointerInputTest, EdgesResizeWithinTenUnitsAndALockedBoxOnlySelects) {
    struct Case {
        const char* name;
        float x;
        float y;
        bool locked;
        std::size_t variant;  // the gesture's number
        std::uint8_t edges;
    };
    const Case cases[] = {
        {"9 from the right edge", 491, 330, false, 2, drag::kEdgeRight},
        {"11 from the right edge", 489, 330, false, 3, 0},
        {"in the corner", 495, 395, false, 2, drag::kEdgeRight | drag::kEdgeBottom},
        {"locked: the edge is body", 491, 330, true, 3, 0},
        {"locked: the header does nothing", 300, 120, true, 0, 0},
        {"unlocked header", 300, 120, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg().merged.locked = c.locked;
        state_.drag = drag::Idle{};
        press(c.x, c.y);
        EXPECT_EQ(state_.drag.index(), c.variant);
        if (const auto* resize = std::get_if<drag::BoxResize>(&state_.drag)) {
            EXPECT_EQ(resize->edges, c.edges);
            EXPECT_FLOAT_EQ(resize->width, 400);
        }
    }
}

TEST_F(PointerInputTest, PinBoxesComeBeforeTheMergedBox) {
    state_.pin_box_items["pin_b"] = {test_item("C:/P/x.txt")};
    RuntimeBox& pin = state_.runtime_boxes["pin_b"];
    pin.rect = {100, 100, 200, 200};
    pin.item_hits.push_back({0, {110, 200, 70, 60}});
    press(120, 210);
    ASSERT_TRUE(std::holds_alternative<drag::ItemDrag>(state_.drag));
    EXPECT_EQ(std::get<drag::ItemDrag>(state_.drag).box_id, "pin_b");
    EXPECT_EQ(std::get<drag::ItemDrag>(state_.drag).paths, (std::vector<std::string>{"C:/P/x.txt"}));
}

// ---- Selection ----

TEST_F(PointerInputTest, ShiftRangesFromTheAnchorOrTheClickedItem) {
    mods_.shift = true;
    press(120 + 80, 210);  // item 1, no anchor
    EXPECT_EQ(merged().selection, (std::set<std::string>{"c:/d/b.txt"}));
    EXPECT_FALSE(merged().range_anchor.has_value());

    // An anchor beyond the list (items deleted at its end) counts as the last item.
    merged().range_anchor = 9;
    press(120, 210);
    EXPECT_EQ(merged().selection,
              (std::set<std::string>{"c:/d/a.txt", "c:/d/b.txt", "c:/d/c.txt", "c:/d/gone.txt"}));
    EXPECT_EQ(merged().range_anchor, std::optional<std::size_t>(9));
    const auto& gesture = std::get<drag::ItemDrag>(state_.drag);
    EXPECT_EQ(gesture.paths, (std::vector<std::string>{"C:/D/a.txt", "C:/D/B.txt", "C:/D/c.txt", "C:/D/gone.txt"}));
    EXPECT_FALSE(gesture.click_path.has_value());
}

TEST_F(PointerInputTest, CtrlDeselectsAndStillDragsTheRestInListOrder) {
    merged().selection = {"c:/d/a.txt", "c:/d/b.txt", "c:/d/c.txt"};
    mods_.ctrl = true;
    press(120 + 80, 210);  // B.txt, selected
    EXPECT_EQ(merged().selection, (std::set<std::string>{"c:/d/a.txt", "c:/d/c.txt"}));
    EXPECT_EQ(merged().range_anchor, std::optional<std::size_t>(1));
    const auto& gesture = std::get<drag::ItemDrag>(state_.drag);
    EXPECT_EQ(gesture.paths, (std::vector<std::string>{"C:/D/a.txt", "C:/D/c.txt"}));
    EXPECT_EQ(take_log(), (Log{"capture", "compose"}));
}

TEST_F(PointerInputTest, PlainClickKeepsAMultiSelectionAndAMissingItemGivesNoClickPath) {
    merged().selection = {"c:/d/a.txt", "c:/d/c.txt"};
    press(120, 210);
    EXPECT_EQ(merged().selection.size(), 2u);
    EXPECT_EQ(std::get<drag::ItemDrag>(state_.drag).click_path, std::optional<std::string>("C:/D/a.txt"));

    press(120 + 240, 210);  // the missing placeholder
    EXPECT_EQ(merged().selection, (std::set<std::string>{"c:/d/gone.txt"}));
    EXPECT_FALSE(std::get<drag::ItemDrag>(state_.drag).click_path.has_value());

    // A cell whose index is past the list has no effect.
    state_.drag = drag::Idle{};
    merged().item_hits.push_back({7, {440, 200, 40, 60}});
    take_log();
    press(450, 210);
    EXPECT_TRUE(is_idle(state_.drag));
    EXPECT_TRUE(take_log().empty());
}

TEST_F(PointerInputTest, BodyPressClearsTheSelectionUnlessCtrlAndStartsARubberBand) {
    merged().selection = {"c:/d/a.txt"};
    mods_.ctrl = true;
    press(300, 330);
    EXPECT_EQ(merged().selection.size(), 1u);
    mods_.ctrl = false;
    press(300, 330);
    EXPECT_TRUE(merged().selection.empty());
    ASSERT_TRUE(std::holds_alternative<drag::RubberBand>(state_.drag));
}

TEST_F(PointerInputTest, ATabPressSavesTheActiveTabAndResetsScrollAndSelection) {
    merged().tab_hits = {{"documents", {110, 150, 60, 20}}, {"images", {180, 150, 60, 20}}};
    merged().scroll = 40;
    merged().selection = {"c:/d/a.txt"};
    press(200, 160);
    EXPECT_EQ(cfg().merged.active_tab, "images");
    EXPECT_EQ(saves_, 1);
    EXPECT_FLOAT_EQ(merged().scroll, 0);
    EXPECT_TRUE(merged().selection.empty());
    EXPECT_TRUE(is_idle(state_.drag));
}

// ---- Wheel ----

TEST_F(PointerInputTest, OneNotchAtIconSize24ScrollsARowAndTheGapAndStopsAtTheEnd) {
    cfg().appearance.icon_size = 24;
    cfg().appearance.icon_scale = 1.0;
    cfg().appearance.icon_gap_y = 6;
    const float row = overlay_widgets::box_cell_metrics(24, 1.0).height + 6;
    merged().max_scroll = row * 1.5f;
    cursor_ = {300, 300};
    on_raw_wheel(state_, env_, -120);  // towards the user: down
    EXPECT_FLOAT_EQ(merged().scroll, row);
    EXPECT_FLOAT_EQ(merged().scrollbar_alpha, 1);
    on_raw_wheel(state_, env_, -120);
    EXPECT_FLOAT_EQ(merged().scroll, row * 1.5f);
    on_raw_wheel(state_, env_, 240);
    EXPECT_FLOAT_EQ(merged().scroll, 0);
    // Outside any scrollable box nothing changes.
    cursor_ = {1500, 900};
    take_log();
    on_raw_wheel(state_, env_, -120);
    EXPECT_TRUE(take_log().empty());
}

TEST_F(PointerInputTest, TheTodoPanelScrollsFirstBy54PerNotch) {
    state_.todo_panel.panel = {200, 200, 100, 100};
    state_.todo_panel.max_scroll = 100;
    cursor_ = {250, 250};
    on_raw_wheel(state_, env_, -120);
    EXPECT_FLOAT_EQ(state_.todo_panel.scroll, 54);
    EXPECT_FLOAT_EQ(merged().scroll, 0);
}

TEST(RawWheelTest, DecodesTheWheelOfAMousePacketOnly) {
    // A wheel packet as the 64-bit GetRawInputData gives it: header (type 0, size 48, device,
    // wParam), then usFlags, alignment, usButtonFlags 0x0400, usButtonData 0xFF88 (-120).
    std::vector<std::uint8_t> packet = {
        0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x88, 0xFF,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(decode_raw_wheel(packet), std::optional<std::int16_t>(-120));
    std::vector<std::uint8_t> up = packet;
    up[30] = 0x78;
    up[31] = 0x00;
    EXPECT_EQ(decode_raw_wheel(up), std::optional<std::int16_t>(120));
    std::vector<std::uint8_t> move = packet;
    move[29] = 0x00;  // a plain move: no wheel flag
    EXPECT_EQ(decode_raw_wheel(move), std::nullopt);
    std::vector<std::uint8_t> keyboard = packet;
    keyboard[0] = 1;
    EXPECT_EQ(decode_raw_wheel(keyboard), std::nullopt);
    EXPECT_EQ(decode_raw_wheel(std::span(packet).first(40)), std::nullopt);
}

// ---- Drops, double click, right release ----

TEST_F(PointerInputTest, DroppedFilesArePinnedOnceIntoAnUnlockedPinBoxOnly) {
    cfg().boxes[0].pins = std::vector<std::string>{"C:/Desk/Report.docx"};
    state_.runtime_boxes["pin_a"].rect = {700, 100, 200, 200};
    cursor_ = {750, 150};
    const std::vector<std::string> two = {"C:/x/one.txt", "C:/x/two.txt"};
    on_drop_files(state_, env_, two);
    on_drop_files(state_, env_, two);
    EXPECT_EQ(*cfg().boxes[0].pins,
              (std::vector<std::string>{"C:/Desk/Report.docx", "C:/x/one.txt", "C:/x/two.txt"}));
    EXPECT_EQ(take_log(), (Log{"rescan", "compose"}));
    EXPECT_EQ(saves_, 1);

    const std::vector<std::string> variant = {"c:/desk/REPORT.docx"};
    on_drop_files(state_, env_, variant);
    EXPECT_EQ(cfg().boxes[0].pins->size(), 3u);
    EXPECT_TRUE(take_log().empty()) << "no re-scan for a pin it already had";

    cfg().boxes[0].locked = true;
    const std::vector<std::string> third = {"C:/x/three.txt"};
    on_drop_files(state_, env_, third);
    cursor_ = {300, 300};  // the merged box
    on_drop_files(state_, env_, third);
    EXPECT_EQ(cfg().boxes[0].pins->size(), 3u);
    EXPECT_TRUE(take_log().empty());
}

TEST_F(PointerInputTest, DoubleClickOpensOnlyWithoutSingleClickOpenAndRenamesInTheHeader) {
    on_double_click(state_, env_, {120, 210});
    EXPECT_EQ(take_log(), (Log{"open C:/D/a.txt"}));
    on_double_click(state_, env_, {120 + 240, 210});  // a missing item opens nothing
    EXPECT_TRUE(take_log().empty());
    cfg().general.single_click_open = true;
    on_double_click(state_, env_, {120, 210});
    EXPECT_TRUE(take_log().empty());

    cfg().merged.name = "桌面";
    answer_ = "  Work  ";
    on_double_click(state_, env_, {300, 130});
    EXPECT_EQ(take_log(), (Log{"prompt 重命名窗口 [桌面]", "compose"}));
    EXPECT_EQ(cfg().merged.name, "Work");
}

TEST_F(PointerInputTest, RightReleaseOpensTheMenuOfThePoint) {
    std::vector<ScreenPoint> shown;
    env_.popup_menu = [&shown](std::span<const MenuItem>, ScreenPoint at) -> std::optional<std::uint32_t> {
        shown.push_back(at);
        return std::nullopt;
    };
    on_right_release(state_, env_, {10, 20});
    ASSERT_EQ(shown.size(), 1u);
    const ScreenPoint expected = menu_screen_point(state_, {10, 20});
    EXPECT_EQ(shown[0].x, expected.x);
    EXPECT_EQ(shown[0].y, expected.y);
}

// ---- Hover ----

TEST_F(PointerInputTest, TooltipStaysWithinHalfAUnitAndHoverNeedsAFrameOnlyOnChange) {
    merged().header_buttons = {{{400, 110, 20, 20}, HeaderButtonKind::Lock, false}};
    on_hover(state_, env_, {405, 115});
    ASSERT_TRUE(state_.tooltip.has_value());
    EXPECT_EQ(state_.tooltip->text, "锁定格子位置（防止误拖）");
    EXPECT_EQ(take_log(), (Log{"compose"}));
    on_hover(state_, env_, {408, 116});
    EXPECT_TRUE(take_log().empty()) << "same button, same anchor";
    // The drawn button moved by 0.4 units: no new frame; by 0.6: a new one.
    merged().header_buttons[0].rect.x = 400.4f;
    on_hover(state_, env_, {408, 116});
    EXPECT_TRUE(take_log().empty());
    merged().header_buttons[0].rect.x = 400.6f;
    on_hover(state_, env_, {408, 116});
    EXPECT_EQ(take_log(), (Log{"compose"}));
    on_hover(state_, env_, {300, 330});
    EXPECT_FALSE(state_.tooltip.has_value());
    EXPECT_EQ(merged().hovered_button, HeaderButtonKind::None);
    EXPECT_EQ(take_log(), (Log{"compose"}));
}

TEST_F(PointerInputTest, AFoldedBoxOpensFromTheTopStripOverItsSpan) {
    cfg().merged.autohide = true;
    merged().edge_collapsed = true;
    merged().left_at = Instant{};
    on_hover(state_, env_, {600, 10});  // beside its span
    EXPECT_TRUE(merged().edge_collapsed);
    on_hover(state_, env_, {300, 15});  // below the strip
    EXPECT_TRUE(merged().edge_collapsed);
    on_hover(state_, env_, {300, 14});
    EXPECT_FALSE(merged().edge_collapsed);
    EXPECT_FALSE(merged().left_at.has_value());
}

TEST_F(PointerInputTest, TabHoverWaitsWithTheInstantItFirstSawTheTab) {
    cfg().merged.tab_hover = true;
    merged().tab_hits = {{"images", {180, 150, 60, 20}}};
    Instant at{};
    env_.now = [&at] { return at; };
    at += std::chrono::milliseconds(5);
    on_hover(state_, env_, {200, 160});
    ASSERT_TRUE(state_.hover_tab.has_value());
    const Instant first = state_.hover_tab->since;
    at += std::chrono::milliseconds(50);
    on_hover(state_, env_, {210, 160});
    EXPECT_EQ(state_.hover_tab->since, first);
    on_hover(state_, env_, {300, 330});
    EXPECT_FALSE(state_.hover_tab.has_value());
}

// ---- Box, header and widget commands ----

TEST_F(PointerInputTest, EdgeCollapseButtonDocksAtTheTopAndBringsTheBoxBack) {
    cfg().boxes[0].y_ratio = 0.4;
    state_.runtime_boxes["pin_a"].edge_collapsed = true;
    run_header_button(state_, env_, "pin_a", HeaderButtonKind::AutoHide);
    EXPECT_TRUE(cfg().boxes[0].autohide);
    EXPECT_DOUBLE_EQ(cfg().boxes[0].y_ratio, 0);
    EXPECT_EQ(cfg().boxes[0].y_before_dock, std::optional<double>(0.4));
    EXPECT_FALSE(state_.runtime_boxes["pin_a"].edge_collapsed);
    run_header_button(state_, env_, "pin_a", HeaderButtonKind::AutoHide);
    EXPECT_FALSE(cfg().boxes[0].autohide);
    EXPECT_DOUBLE_EQ(cfg().boxes[0].y_ratio, 0.4);
    EXPECT_FALSE(cfg().boxes[0].y_before_dock.has_value());
    EXPECT_EQ(saves_, 2);

    // Locking switches edge auto-collapse off; while locked the button changes nothing.
    run_header_button(state_, env_, "pin_a", HeaderButtonKind::AutoHide);
    run_header_button(state_, env_, "pin_a", HeaderButtonKind::Lock);
    EXPECT_TRUE(cfg().boxes[0].locked);
    EXPECT_FALSE(cfg().boxes[0].autohide);
    run_header_button(state_, env_, "pin_a", HeaderButtonKind::AutoHide);
    EXPECT_FALSE(cfg().boxes[0].autohide);
    // An unknown id changes nothing but still saves and composes.
    const int before = saves_;
    take_log();
    run_header_button(state_, env_, "no such box", HeaderButtonKind::Collapse);
    EXPECT_EQ(saves_, before + 1);
    EXPECT_EQ(take_log(), (Log{"compose"}));
}

TEST_F(PointerInputTest, SearchAndWallpaperButtonsSendTheirCommands) {
    const std::pair<HeaderButtonKind, std::optional<std::int32_t>> cases[] = {
        {HeaderButtonKind::QuickSearch, std::nullopt}, {HeaderButtonKind::PinWallpaper, 2},
        {HeaderButtonKind::RandomWallpaper, 0},        {HeaderButtonKind::NextWallpaper, 1},
        {HeaderButtonKind::PreviousWallpaper, -1},
    };
    for (const auto& [kind, step] : cases) {
        run_header_button(state_, env_, "merged", kind);
        std::optional<UiCommand> sent = commands_->take_front();
        ASSERT_TRUE(sent.has_value());
        if (step) {
            ASSERT_TRUE(std::holds_alternative<cmd::Wallpaper>(*sent));
            EXPECT_EQ(std::get<cmd::Wallpaper>(*sent).step, *step);
        } else {
            EXPECT_TRUE(std::holds_alternative<cmd::ToggleSearch>(*sent));
        }
    }
    EXPECT_EQ(saves_, 0);
}

TEST_F(PointerInputTest, RenamingToBlanksOrCancellingKeepsTheName) {
    cfg().boxes[1].name = "Work";
    // Full-width spaces (U+3000) and no-break spaces were stored as a name.
    const std::optional<std::string> answers[] = {"   ", std::nullopt, "\u3000\u3000", " \u00A0\t\u3000 "};
    for (const std::optional<std::string>& answer : answers) {
        answer_ = answer;
        rename_box_prompt(state_, env_, "pin_b");
        EXPECT_EQ(cfg().boxes[1].name, "Work");
    }
    EXPECT_EQ(saves_, 0);
    EXPECT_EQ(take_log().size(), std::size(answers));
}

TEST_F(PointerInputTest, NamePromptsTrimUnicodeSpacesAtBothEnds) {
    answer_ = "\u3000 新 名\u2003\u00A0";
    rename_box_prompt(state_, env_, "pin_b");
    EXPECT_EQ(cfg().boxes[1].name, "新 名");
    for (const std::optional<std::string>& blank :
         {std::optional<std::string>("\u3000"), std::optional<std::string>()}) {
        answer_ = blank;
        EXPECT_EQ(prompt_for_name(env_, "t", "m", ""), std::nullopt);
    }
    EXPECT_EQ(prompt_for_name(BoxCommandEnv{}, "t", "m", "x"), std::nullopt) << "no prompt: as if cancelled";
}

// "Remove Box from Desktop" chosen while the box's rename prompt was open freed the id the prompt
// held (heap-use-after-free in `find_box_spec` under AddressSanitizer).
TEST_F(PointerInputTest, RemovingTheBoxWhileItsRenamePromptIsOpenRenamesNothing) {
    struct Case {
        const char* name;
        std::function<void()> open_prompt;
    };
    const Case cases[] = {
        {"a double click on the header",
         [this] {
             on_double_click(state_, env_, {700, 110});
         }},
        {"the map's own key", [this] { rename_box_prompt(state_, env_, state_.runtime_boxes.find("pin_b")->first); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg().boxes = {test_pin_box("pin_a"), test_pin_box("pin_b")};
        cfg().boxes[1].name = "Work";
        state_.runtime_boxes["pin_b"].rect = {600, 100, 300, 200};
        std::vector<std::uint32_t> chosen;
        env_.popup_menu = [&chosen](std::span<const MenuItem> items, ScreenPoint) -> std::optional<std::uint32_t> {
            for (const MenuItem& item : items) {
                if (item.id == kBoxRemove) {
                    chosen.push_back(kBoxRemove);
                    return kBoxRemove;
                }
            }
            return std::nullopt;
        };
        env_.prompt = [this](std::string_view, std::string_view, std::string_view) -> std::optional<std::string> {
            on_right_release(state_, env_, {700, 250});  // the box's body: its menu
            return "Renamed";
        };
        c.open_prompt();
        EXPECT_EQ(chosen, (std::vector<std::uint32_t>{kBoxRemove}));
        EXPECT_FALSE(state_.runtime_boxes.contains("pin_b"));
        ASSERT_EQ(cfg().boxes.size(), 1u);
        EXPECT_EQ(cfg().boxes[0].id, "pin_a");
        EXPECT_NE(cfg().boxes[0].name, "Renamed");
    }
}

TEST_F(PointerInputTest, TheTodoPanelAddsTogglesAndTakesNoPressWithoutItsStore) {
    state_.todo_panel.panel = {800, 100, 200, 200};
    state_.todo_panel.add_button = {810, 110, 20, 20};
    state_.todo_panel.todos = {{"t1", {810, 150, 180, 24}}};
    press(815, 115);
    EXPECT_TRUE(is_idle(state_.drag)) << "no store: the panel takes no press, nothing lies below";
    Log store;
    state_.services.toggle_todo = [&store](std::string_view id) {
        store.push_back("toggle " + std::string(id));
        return true;
    };
    state_.services.add_todo = [&store](std::string_view text) {
        store.push_back("add " + std::string(text));
        return true;
    };
    answer_ = "buy milk";
    take_log();
    press(815, 115);
    press(900, 160);
    EXPECT_EQ(store, (Log{"add buy milk", "toggle t1"}));
    EXPECT_EQ(take_log(), (Log{"prompt 添加待办 []", "compose", "compose"}));
    press(900, 250);
    EXPECT_TRUE(std::holds_alternative<drag::TodoPanelMove>(state_.drag));
}

TEST(AdapterMenuTest, StatusesChecksAndIds) {
    language::EnglishUi = false;
    const std::vector<NetAdapterInfo> adapters = {
        {.alias = "Ethernet", .description = "Intel(R) Ethernet Connection I219-LM Gigabit", .rx_rate = 40,
         .tx_rate = 20, .is_up = true},
        {.alias = "Wi-Fi", .rx_rate = 50, .tx_rate = 20, .is_up = true},
        {.alias = "VPN", .is_up = false},
    };
    const auto rate = [](double bps) { return std::to_string(static_cast<int>(bps)) + " B/s"; };
    const AdapterMenu menu = build_adapter_menu("AUTO", "Ethernet", adapters, rate);
    ASSERT_EQ(menu.items.size(), 6u);
    EXPECT_EQ(menu.items[0], MenuItem::new_check(kAdapterAuto, "智能选择（当前：Ethernet）", true));
    EXPECT_EQ(menu.items[1], MenuItem::new_check(kAdapterAll, "全部物理网卡汇总", false));
    EXPECT_EQ(menu.items[2].kind, MenuItemKind::Separator);
    EXPECT_EQ(menu.items[3].text, "Ethernet  [已连接]  (Intel(R) Ethernet Connection)");
    EXPECT_EQ(menu.items[4].text, "Wi-Fi  [↓50 B/s ↑20 B/s]");
    EXPECT_EQ(menu.items[5].text, "VPN  [未连接]");
    EXPECT_EQ(menu.items[5].id, kFirstAdapter + 2);
    EXPECT_EQ(menu.names, (std::vector<std::string>{"Ethernet", "Wi-Fi", "VPN"}));
    EXPECT_FALSE(menu.items[3].checked);

    const AdapterMenu exact = build_adapter_menu(" Wi-Fi ", "", adapters, {});
    EXPECT_FALSE(exact.items[0].checked);
    EXPECT_EQ(exact.items[0].text, "智能选择（自动主网卡）");
    EXPECT_TRUE(exact.items[4].checked);
    EXPECT_FALSE(exact.items[3].checked);
    // Without the rate formatter a busy adapter still reads connected.
    EXPECT_EQ(exact.items[4].text, "Wi-Fi  [已连接]");
    EXPECT_TRUE(build_adapter_menu("all", "", {}, {}).items[1].checked);
}

TEST_F(PointerInputTest, AnAdapterChoiceIsStoredShownAtOnceAndSent) {
    state_.monitor.adapters = {{.alias = "vEthernet", .is_up = true, .is_physical = true, .is_virtual_or_tunnel = true},
                               {.alias = "Ethernet", .is_up = true, .is_physical = true}};
    state_.monitor.net_down_bps = 900;
    const std::vector<std::string> names = {"vEthernet", "Ethernet"};
    apply_adapter_choice(state_, env_, kAdapterAuto, names);
    EXPECT_EQ(cfg().monitor.net_adapter, "auto");
    EXPECT_EQ(state_.monitor.net_label, "Ethernet");
    EXPECT_DOUBLE_EQ(state_.monitor.net_down_bps, 0);
    std::optional<UiCommand> sent = commands_->take_front();
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(std::holds_alternative<cmd::ApplyMonitorConfig>(*sent));
    apply_adapter_choice(state_, env_, kFirstAdapter, names);
    EXPECT_EQ(cfg().monitor.net_adapter, "vEthernet");
    EXPECT_EQ(state_.monitor.net_label, "vEthernet");
    const int before = saves_;
    apply_adapter_choice(state_, env_, kFirstAdapter + 2, names);  // past the list
    EXPECT_EQ(saves_, before);
}

// Fault: the overlay's own up/down rule sorted with a NaN edge (undefined) and saved inside the
// configuration lock.
TEST_F(PointerInputTest, UpAndDownButtonsSwapByScreenOrderAndSaveOutsideTheLock) {
    bool lock_free_when_saved = false;
    state_.services.save_config = [this, &lock_free_when_saved](const config::AppConfig&)
        -> std::expected<void, std::string> {
        ++saves_;
        lock_free_when_saved = state_.config->mutex.try_lock();
        if (lock_free_when_saved) {
            state_.config->mutex.unlock();
        }
        return {};
    };
    MonitorPanelHits& panel = state_.monitor_panel;
    panel.panel = {100, 100, 300, 400};
    panel.layout_edit = true;
    float y = 110;
    for (const config::MonitorGroup g : config::kMonitorGroups) {
        panel.cells.push_back({kColumnLeft, g, {100, y, 300, 50}});
        y += 55;
    }
    panel.cells[2].rect.y = 900;  // gpu painted last
    panel.zones = {{"dn_cpu", {300, 170, 20, 20}}};
    const std::vector<std::string> before = cfg().monitor.group_order;
    on_left_press(state_, env_, {310, 180});
    // On screen memory follows cpu; in the list gpu does.
    EXPECT_EQ(cfg().monitor.group_order,
              (std::vector<std::string>{"clock", "memory", "gpu", "cpu", "net", "disk", "system"}));
    EXPECT_EQ(saves_, 1);
    EXPECT_TRUE(lock_free_when_saved);
    EXPECT_NE(before, cfg().monitor.group_order);
}

TEST_F(PointerInputTest, ACardGoesBeforeTheCellWhoseUpperHalfItIsOver) {
    MonitorPanelHits& panel = state_.monitor_panel;
    panel.left_column = {100, 100, 200, 300};
    panel.cells = {{kColumnLeft, config::MonitorGroup::Memory, {100, 220, 200, 80}},
                   {kColumnLeft, config::MonitorGroup::Cpu, {100, 120, 200, 80}}};
    struct Case {
        float y;
        std::uint8_t before;
        float marker_y;
    };
    const Case cases[] = {
        {130, static_cast<std::uint8_t>(config::MonitorGroup::Cpu), 115.5f},
        {200, static_cast<std::uint8_t>(config::MonitorGroup::Memory), 215.5f},
        {261, kNoMonitorGroup, 302.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        const std::optional<CardDropTarget> target = card_drop_target(state_, {150, c.y});
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->column, kColumnLeft);
        EXPECT_EQ(target->before_group, c.before);
        EXPECT_FLOAT_EQ(target->y, c.marker_y);
        EXPECT_FLOAT_EQ(target->x, 100);
        EXPECT_FLOAT_EQ(target->width, 200);
        EXPECT_FLOAT_EQ(target->thickness, 3);
    }
    // A cell with a NaN edge keeps its place and the others still order (a sort with it was undefined).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    panel.cells.push_back({kColumnLeft, config::MonitorGroup::Gpu, {100, nan, 200, 80}});
    EXPECT_EQ(card_drop_target(state_, {150, 200})->before_group, static_cast<std::uint8_t>(config::MonitorGroup::Memory));
    EXPECT_EQ(card_drop_target(state_, {150, 130})->before_group, static_cast<std::uint8_t>(config::MonitorGroup::Cpu));
    panel.cells.pop_back();

    // Two columns: beyond the middle of the gap is the right one, empty here.
    cfg().monitor.columns = 2;
    panel.right_column = RectF{340, 100, 200, 300};
    const std::optional<CardDropTarget> right = card_drop_target(state_, {321, 150});
    ASSERT_TRUE(right.has_value());
    EXPECT_EQ(right->column, kColumnRight);
    EXPECT_EQ(right->before_group, kNoMonitorGroup);
    EXPECT_FLOAT_EQ(right->y, 104);
    EXPECT_EQ(card_drop_target(state_, {319, 150})->column, kColumnLeft);
    panel.left_column = {};
    EXPECT_FALSE(card_drop_target(state_, {150, 150}).has_value());
}

TEST_F(PointerInputTest, DragHitTestsSkipTheMergedBoxTheSourceAndLockedBoxes) {
    state_.runtime_boxes["pin_a"].rect = {700, 100, 200, 200};
    state_.runtime_boxes["pin_b"].rect = {700, 100, 200, 200};
    const std::optional<RuntimeBoxHit> hit = drop_target_box(state_.runtime_boxes, "pin_a", {750, 150});
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->id, "pin_b");
    EXPECT_FALSE(drop_target_box(state_.runtime_boxes, "pin_b", {300, 300}).has_value()) << "only the merged box";
    EXPECT_EQ(droppable_pin_box(cfg().boxes, "pin_b"), &cfg().boxes[1]);
    cfg().boxes[1].locked = true;
    EXPECT_EQ(droppable_pin_box(cfg().boxes, "pin_b"), nullptr);
    cfg().boxes[0].kind = "custom";
    EXPECT_EQ(droppable_pin_box(cfg().boxes, "pin_a"), nullptr);
    const std::vector<TabHit> tabs = {{"a", {0, 0, 10, 10}}, {"b", {10, 0, 10, 10}}};
    EXPECT_EQ(tab_at(tabs, {10, 10})->tab_id, "a");  // edges inside: the first one wins
    EXPECT_EQ(tab_at(tabs, {21, 5}), nullptr);
    EXPECT_TRUE(box_is_locked(cfg(), "pin_b"));
    EXPECT_FALSE(box_is_locked(cfg(), "unknown"));
}

TEST_F(PointerInputTest, AReleaseEndsTheGestureAndReleasesTheCapture) {
    press(300, 330);
    take_log();
    on_left_release(state_, env_, {300, 330});
    EXPECT_TRUE(is_idle(state_.drag));
    EXPECT_EQ(take_log(), (Log{"release", "compose"}));
    on_left_release(state_, env_, {300, 330});
    EXPECT_TRUE(take_log().empty()) << "nothing to release without a gesture";
}

}  // namespace
}  // namespace kx::ui::overlay
