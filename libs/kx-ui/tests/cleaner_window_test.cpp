// The cleaner window's neutral core: the size rule, the widgets and hit tests on the recording
// canvas, and the message, key and pointer handlers over the state with recording seams.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cleaner_recorder.h"
#include "cleaner_test_support.h"
#include "kx/core/paths.h"
#include "kx/services/cleaner/clean_tasks.h"
#include "kx/services/reports/report_store.h"
#include "kx/services/reports/report_text.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/cleaner_window/cleaner_frame.h"
#include "kx/ui/cleaner_window/cleaner_state.h"
#include "kx/ui/cleaner_window/cleaner_widgets.h"
#include "kx/ui/recording_canvas.h"

namespace kx::ui::cleaner_window {
namespace {

namespace fs = std::filesystem;

using testing::kPalette;

using testing::Recorder;

// Items with nothing but a name: the sizes, the scanned marks and the checks keep their defaults,
// so a change made by a handler stands out.
std::vector<cleaner::JunkItem> catalogue(std::size_t n) {
    std::vector<cleaner::JunkItem> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        items[i].name = "项目" + std::to_string(i);
    }
    return items;
}

reports::CleanReport report_with_id(std::string id, std::string started_at) {
    reports::CleanReport r;
    r.id = std::move(id);
    r.started_at = std::move(started_at);
    // Read from the report, because the parameter was moved from on the line above.
    r.finished_at = r.started_at;
    // Drives that the states in these tests do not start with, so finding them in the state later
    // shows that a handler took them from the report.
    r.after_drives = {{"C:\\", 100, 60}, {"D:\\", 200, 150}};
    r.total_freed_bytes = 3 * 1024 * 1024;
    r.total_cleaned_files = 12;
    r.total_skipped_files = 2;
    return r;
}

// A state with 41 items and every seam recorded; each test has its own data folder.
class CleanerStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder_ = std::make_shared<Recorder>();
        // One recorder fills all three seams, so calls to the dialogs, the actions and the shell
        // land in one list and their order can be checked.
        CleanerServices services{.dialogs = recorder_, .actions = recorder_, .shell = recorder_};
        // Commands and double clicks go to a list of their own, with a prefix that tells which of
        // the two callbacks ran.
        services.command = [this](CleanerState&, std::string id) { commands_.push_back("command " + id); };
        services.double_click = [this](CleanerState&, std::string id) { commands_.push_back("double " + id); };
        state_ = make_cleaner_state({.items = catalogue(41)}, kPalette, std::move(services));
    }

    kx::testing::TempDir data_{"kx-cleaner-ui"};
    // Declared after `data_`, whose path it needs, and set before SetUp() makes the state. Reports
    // saved and listed by a test therefore stay in its own folder.
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(data_.path())};
    std::shared_ptr<Recorder> recorder_;
    std::vector<std::string> commands_;
    // Declared last and so destroyed first, while the recorder and the list that its callbacks use
    // still exist.
    std::unique_ptr<CleanerState> state_;
};

// ---- The window's size and placement -------------------------------------------------------

TEST(CleanerPlacementTest, SizeIsScaledClampedToTheScreenAndFloored) {
    struct Case {
        std::int32_t screen_w, screen_h;
        std::uint32_t dpi;
        double ui_scale;
        CleanerPlacement want;
    };
    // The base size is 1180 x 760. On 3840 x 2160 at 192 dpi the factor 2 gives 2360 x 1520,
    // centred at (3840 − 2360) / 2 = 740 and 320. On 1024 x 768 the limit is the screen less 40
    // and 60, so 984 x 708. On 800 x 600 the floor of 900 x 600 wins over that limit, which puts x
    // at −50.
    const Case cases[] = {
        {1024, 768, 96, 1.0, {20, 30, 984, 708}},
        {3840, 2160, 192, 1.0, {740, 320, 2360, 1520}},
        {800, 600, 96, 1.0, {-50, 0, 900, 600}},
        // A smaller screen counts as 800 x 600.
        {640, 480, 96, 1.0, {-50, 0, 900, 600}},
        // The harness's screen.
        {1280, 800, 96, 1.0, {50, 30, 1180, 740}},
        // 0.5 counts as 0.8: at 192 dpi the factor is 1.6.
        {3840, 2160, 192, 0.5, {976, 472, 1888, 1216}},
        // ... and at 96 dpi the factor 0.8 is raised to 1.0.
        {1920, 1080, 96, 0.5, {370, 160, 1180, 760}},
        // No system dpi counts as 96.
        {1920, 1080, 0, 1.0, {370, 160, 1180, 760}},
        // 2.5 counts as 2.0.
        {3840, 2160, 96, 2.5, {740, 320, 2360, 1520}},
    };
    for (const Case& c : cases) {
        const CleanerPlacement got = cleaner_placement(c.screen_w, c.screen_h, c.dpi, c.ui_scale);
        SCOPED_TRACE(std::to_string(c.screen_w) + "x" + std::to_string(c.screen_h) + " @" + std::to_string(c.dpi) +
                     " scale " + std::to_string(c.ui_scale));
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.height, c.want.height);
        // Holds for the 0.5 scale too, where the placement raises 0.8 to 1.0.
        EXPECT_GE(got.factor, 1.0);
    }
    // Logical units: a 0.5 scale counts as 0.8 there too, with no floor of 1.0.
    EXPECT_DOUBLE_EQ(cleaner_window_scale(0.5, 96), 0.8);
    // 1.25 × 192 / 96 = 2.5.
    EXPECT_DOUBLE_EQ(cleaner_window_scale(1.25, 192), 2.5);
}

TEST(CleanerStateOpeningTest, InitialValuesFollowTheDrivesAndTheReportHistory) {
    struct Case {
        std::vector<reports::DriveSpaceSnapshot> drives;
        std::string want;
    };
    // Drive C wins wherever it stands and in either case, and is returned as the list spells it.
    // Without it the first drive is taken, and with no drives at all "C:\".
    const Case cases[] = {
        {{}, "C:\\"},
        {{{"D:\\", 1, 1}, {"c:\\", 1, 1}}, "c:\\"},
        {{{"E:\\", 1, 1}, {"F:\\", 1, 1}}, "E:\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(initial_selected_drive(c.drives), c.want);
    }

    auto empty = make_cleaner_state({.items = catalogue(41)}, kPalette, {});
    EXPECT_FALSE(empty->report.has_value());
    EXPECT_EQ(empty->report_id, "");
    EXPECT_EQ(empty->selected_drive, "C:\\");
    EXPECT_EQ(empty->progress_total, 41u);
    // The progress slot starts with the catalogue's size as well, so a progress message that
    // arrives before the first measurement does not lose the total.
    EXPECT_EQ(read_slot(*empty->task_progress).total, 41u);
    EXPECT_EQ(empty->selected_item, std::optional<std::size_t>(0));
    EXPECT_EQ(empty->status, "正在扫描系统与常用软件可清理空间…");
    EXPECT_EQ(empty->palette, kPalette);

    // The newest entry names the report even when it could not be read.
    reports::ReportHistoryEntry newest{.label = "20260101_120000_000"};
    // The entry has a label but no report, which is how the two fields can differ.
    auto unread = make_cleaner_state({.reports = {newest}}, kPalette, {});
    EXPECT_EQ(unread->report_id, "20260101_120000_000");
    EXPECT_FALSE(unread->report.has_value());
}

TEST(CleanerStateOpeningTest, TitleFollowsTheUiLanguage) {
    {
        // In a block of its own, so that this scope ends before the English one starts.
        kx::testing::UiLanguageScope zh(false);
        EXPECT_EQ(cleaner_title(), "Scrubbard · Velloran（按需模块化引擎）");
    }
    kx::testing::UiLanguageScope en(true);
    EXPECT_EQ(cleaner_title(), "Scrubbard · Velloran");
}

// ---- Widgets ---------------------------------------------------------------------------

TEST(CleanerScrollbarTest, ThumbLengthAndPosition) {
    CleanerState state;
    state.palette = kPalette;
    RecordingCanvas canvas;

    // 10,000 in 500 on a 400 track: the share alone would be 20, the floor makes 28.
    draw_scrollbar(canvas, state, 900, 100, 400, 0, 10000, 500);
    // The range is the content less the viewport, 10000 − 500.
    EXPECT_FLOAT_EQ(state.max_scroll, 9500);
    EXPECT_FLOAT_EQ(state.scrollbar_thumb.h, 28);
    EXPECT_FLOAT_EQ(state.scrollbar_thumb.y, 100);
    // The area that takes presses is wider than the bar that is seen: it starts 2 units to the
    // left and is 14 wide, against 10 for the drawn track.
    EXPECT_FLOAT_EQ(state.scrollbar_track.x, 898);
    EXPECT_FLOAT_EQ(state.scrollbar_track.w, 14);
    EXPECT_FLOAT_EQ(state.scrollbar_track.h, 400);
    ASSERT_EQ(canvas.calls().size(), 2u);
    EXPECT_EQ(canvas.calls()[0].colour, with_alpha(kPalette.border, 0x46));
    EXPECT_FLOAT_EQ(canvas.calls()[0].rect.w, 10);
    EXPECT_EQ(canvas.calls()[1].colour, with_alpha(kPalette.text_muted, 0xA5));
    EXPECT_FLOAT_EQ(canvas.calls()[1].rect.x, 901);
    EXPECT_FLOAT_EQ(canvas.calls()[1].rect.w, 8);

    // At the largest offset the thumb ends exactly at y + L; a drag draws it in the accent.
    canvas.clear();
    state.dragging_thumb = true;
    // The offset of 9500 lies past the new range of 2000 − 500 = 1500, so this also shows that the
    // thumb's position is held at the end. Its length is 400 × 500 / 2000 = 100.
    draw_scrollbar(canvas, state, 900, 100, 400, 9500, 2000, 500);
    EXPECT_FLOAT_EQ(state.scrollbar_thumb.h, 100);
    EXPECT_FLOAT_EQ(state.scrollbar_thumb.y + state.scrollbar_thumb.h, 500);
    EXPECT_EQ(canvas.calls().back().colour, kPalette.accent);

    // A 26 track with a large viewport share: the thumb fills the track.
    draw_scrollbar(canvas, state, 900, 100, 26, 0, 1000, 900);
    // The share would be 23.4 and the floor asks for 28, but the thumb cannot be longer than its
    // track.
    EXPECT_FLOAT_EQ(state.scrollbar_thumb.h, 26);
    EXPECT_FLOAT_EQ(scrollbar_thumb_length(26, 1000, 900), 26);
}

TEST(CleanerScrollbarTest, NoBarZeroesBothRectangles) {
    struct Case {
        float track, content, viewport, want_max;
    };
    const Case cases[] = {
        {400, 501, 500, 1},     // content at most one unit taller
        {400, 300, 500, 0},     // content fits
        {23, 5000, 500, 4500},  // track too short; the offset range stays
    };
    for (const Case& c : cases) {
        CleanerState state;
        // Filled beforehand, so the test sees them being zeroed and not just left at their
        // defaults. This matters for the short track, where the offset range stays above 0 and an
        // old rectangle could still take a press.
        state.scrollbar_track = {1, 2, 3, 4};
        state.scrollbar_thumb = {5, 6, 7, 8};
        RecordingCanvas canvas;
        draw_scrollbar(canvas, state, 900, 100, c.track, 0, c.content, c.viewport);
        // The first case has a range of 1 and yet no bar, so the range alone does not tell whether
        // one was drawn.
        EXPECT_FLOAT_EQ(state.max_scroll, c.want_max);
        EXPECT_FALSE(rect_has_area(state.scrollbar_track));
        EXPECT_FALSE(rect_has_area(state.scrollbar_thumb));
        EXPECT_FLOAT_EQ(state.scrollbar_track.x, 0);
        EXPECT_FLOAT_EQ(state.scrollbar_thumb.y, 0);
        EXPECT_TRUE(canvas.calls().empty());
    }
}

TEST(CleanerButtonTest, FaceAndLabelByStateAndZoneAppended) {
    struct Case {
        const char* name;
        bool hovered, active;
        std::optional<Color> fill;
        Color face;
        bool border;
        Color label;
        FontWeight weight;
    };
    // Being active outweighs the hover, and a given fill colour outweighs it too. Both of these
    // drop the border and turn the label white and semibold, while an idle button keeps its text
    // colour when hovered.
    const Case cases[] = {
        {"idle", false, false, std::nullopt, kPalette.background, true, kPalette.text, FontWeight::Normal},
        {"idle hovered", true, false, std::nullopt, with_alpha(kPalette.accent, 0x26), true, kPalette.text,
         FontWeight::Normal},
        {"active hovered", true, true, std::nullopt, kPalette.accent, false, 0xFFFFFFFF, FontWeight::Semibold},
        {"filled hovered", true, false, 0xFF0000CC, 0xFF0000CC, false, 0xFFFFFFFF, FontWeight::Semibold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanerState state;
        state.palette = kPalette;
        // An earlier zone shows that the button appends its own; replacing the list would lose the
        // zones drawn before it.
        state.hit_zones.push_back({"earlier", 0, 0, 1, 1});
        // "rescan2" begins with the button's id, so a hover test that compared just the beginning
        // would light the wrong button.
        state.hover_id = c.hovered ? "rescan" : "rescan2";
        RecordingCanvas canvas;
        draw_button(canvas, state, "rescan", "重新扫描", {10, 20, 100, 30}, c.active, c.fill);
        const std::vector<DrawCall>& calls = canvas.calls();
        // The face comes first, then the border if there is one, and the label last, so that
        // nothing covers the text.
        ASSERT_EQ(calls.size(), c.border ? 3u : 2u);
        EXPECT_EQ(calls[0].op, DrawOp::FillRoundRect);
        EXPECT_EQ(calls[0].colour, c.face);
        EXPECT_FLOAT_EQ(calls[0].radius, 6);
        if (c.border) {
            EXPECT_EQ(calls[1].op, DrawOp::StrokeRoundRect);
            EXPECT_EQ(calls[1].colour, kPalette.border);
            EXPECT_FLOAT_EQ(calls[1].width, 1);
        }
        const DrawCall& text = calls.back();
        EXPECT_EQ(text.op, DrawOp::Text);
        EXPECT_EQ(text.text, "重新扫描");
        EXPECT_EQ(text.colour, c.label);
        EXPECT_EQ(text.style.weight, c.weight);
        EXPECT_FLOAT_EQ(text.style.size, 11.5f);
        EXPECT_EQ(text.style.align, TextAlign::Centre);
        EXPECT_TRUE(text.style.vcentre);
        // The label is inset by 4 on both sides: 10 + 4 = 14 and 100 − 8 = 92.
        EXPECT_FLOAT_EQ(text.rect.x, 14);
        EXPECT_FLOAT_EQ(text.rect.w, 92);
        ASSERT_EQ(state.hit_zones.size(), 2u);
        EXPECT_EQ(state.hit_zones.back().id, "rescan");
        EXPECT_FLOAT_EQ(state.hit_zones.back().x, 10);
        EXPECT_FLOAT_EQ(state.hit_zones.back().h, 30);
    }
}

TEST(CleanerHitZoneTest, LaterZoneWinsEdgesIncluded) {
    // The checkbox lies inside its row and is added after it, as a paint would do. Taking the
    // later zone is what lets the box be clicked apart from the row.
    const std::vector<CleanerHitZone> zones{
        {"row_3", 0, 100, 500, 56},
        {"chk_3", 10, 110, 20, 20},
        {"right", 500, 100, 100, 56},  // shares the row's right edge
    };
    struct Case {
        PointF p;
        const char* want;  // nullptr: none
    };
    // Both far edges belong to a zone: the box reaches to 10 + 20 = 30 and 110 + 20 = 130. At x =
    // 500 the row and its neighbour both match, and the one later in the list is taken.
    const Case cases[] = {
        {{200, 120}, "row_3"}, {{15, 115}, "chk_3"},     {{30, 130}, "chk_3"},   // the box's bottom-right corner
        {{0, 100}, "row_3"},   {{500, 156}, "right"},    {{500, 120}, "right"},  // shared edge: the later
        {{600, 156}, "right"}, {{600.5f, 120}, nullptr}, {{200, 99.9f}, nullptr},
    };
    for (const Case& c : cases) {
        const CleanerHitZone* got = find_hit_zone(zones, c.p);
        SCOPED_TRACE(std::to_string(c.p.x) + "," + std::to_string(c.p.y));
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->id, c.want);
        }
    }
    EXPECT_EQ(find_hit_zone({}, {0, 0}), nullptr);
}

TEST(CleanerHitZoneTest, SpaceRowSearchSkipsOtherZones) {
    // All four cover the same area, so the answer depends on the order and on the id alone.
    const std::vector<CleanerHitZone> zones{
        {"wiz_row_1", 0, 0, 500, 40},
        {"wiz_row_2", 0, 0, 500, 40},
        {"wiz_open_sel", 0, 0, 500, 40},  // later and covering, but no row
        {"wiz_row", 0, 0, 500, 40},       // too short for the prefix
    };
    const CleanerHitZone* row = find_space_row_zone(zones, {100, 20});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->id, "wiz_row_2");
    // The general search has no regard for the prefix and takes the last zone, which is why rows
    // need a search of their own.
    EXPECT_EQ(find_hit_zone(zones, {100, 20})->id, "wiz_row");
    // One unit past the bottom edge at 40.
    EXPECT_EQ(find_space_row_zone(zones, {100, 41}), nullptr);
}

TEST(CleanerDrivePairTest, PairsByteWiseInFirstOrderUpToTheLimit) {
    const std::vector<reports::DriveSpaceSnapshot> before{
        {"C:\\", 100, 10}, {"D:\\", 200, 20}, {"E:\\", 300, 30}, {"F:\\", 400, 40}, {"G:\\", 500, 50}};
    const std::vector<reports::DriveSpaceSnapshot> after{
        {"F:\\", 400, 41}, {"c:\\", 100, 99}, {"E:\\", 300, 31}, {"D:\\", 200, 21}, {"D:\\", 200, 22}};
    // The result follows the first list's order, D, E, F, although the second one starts with F. C
    // has no partner and does not use up one of the three places.
    const auto pairs = pair_drive_snapshots(before, after, 3);
    ASSERT_EQ(pairs.size(), 3u);
    // "c:\" is no match for "C:\"; the first D:\ of the second list is taken.
    EXPECT_EQ(pairs[0].first.drive, "D:\\");
    EXPECT_EQ(pairs[0].second.free_bytes, 21u);
    EXPECT_EQ(pairs[1].second.free_bytes, 31u);
    EXPECT_EQ(pairs[2].second.free_bytes, 41u);
    EXPECT_TRUE(pair_drive_snapshots(before, after, 0).empty());
    // A larger limit adds nothing: C and G still have no partner.
    EXPECT_EQ(pair_drive_snapshots(before, after, 10).size(), 3u);
}

// ---- The cleaner messages --------------------------------------------------------------

TEST_F(CleanerStateTest, ProgressMeasurementBeyondTheCatalogueChangesOnlyProgressAndTexts) {
    CleanerState& s = *state_;
    // The message itself carries no data; the handler reads what a worker left in the slots. A
    // measurement names its item by index, and 45 lies past the 41 items here, so it must be
    // passed over without touching the list.
    fill_slot(*s.measured, {{3, 4096, 2}, {45, 999, 9}});
    fill_slot(*s.task_progress, {.done = 4, .total = 41, .text = "正在测量 5/41"});
    fill_slot(*s.space_progress, std::string("已扫描 10 个文件"));
    // A copy to compare with, since the handler changes the items in place.
    const std::vector<cleaner::JunkItem> before = s.items;
    ASSERT_TRUE(handle_cleaner_message(s, kMsgProgress));
    ASSERT_EQ(s.items.size(), 41u);
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        if (i == 3) {
            EXPECT_EQ(s.items[i].scanned_bytes, 4096u);
            EXPECT_EQ(s.items[i].scanned_files, 2u);
            EXPECT_TRUE(s.items[i].scanned);
        } else {
            EXPECT_EQ(s.items[i].scanned_bytes, before[i].scanned_bytes) << i;
            EXPECT_FALSE(s.items[i].scanned) << i;
        }
    }
    EXPECT_EQ(s.progress_done, 4u);
    EXPECT_EQ(s.progress_total, 41u);
    EXPECT_EQ(s.status, "正在测量 5/41");
    EXPECT_EQ(s.space_status, "已扫描 10 个文件");
    // The handler takes the measurements out, so the next progress message does not apply them a
    // second time.
    EXPECT_TRUE(read_slot(*s.measured).empty());

    // Only index 45, an empty text and a total of 0: nothing but the progress moves.
    fill_slot(*s.measured, {{45, 1, 1}});
    // A total of 0 is raised to 1, while the empty texts leave the last shown ones in place.
    fill_slot(*s.task_progress, {.done = 0, .total = 0, .text = ""});
    fill_slot(*s.space_progress, std::string());
    s.junk_scanning = true;
    handle_cleaner_message(s, kMsgProgress);
    EXPECT_EQ(s.progress_total, 1u);
    EXPECT_EQ(s.status, "正在测量 5/41");
    EXPECT_EQ(s.space_status, "已扫描 10 个文件");
    // Progress does not end a scan; the flag waits for the message that says it is done.
    EXPECT_TRUE(s.junk_scanning);
    EXPECT_FALSE(s.items[3].scanned_bytes == 1);
}

TEST_F(CleanerStateTest, JunkScanDoneSetsTheSummaryInBothLanguages) {
    CleanerState& s = *state_;
    for (const bool english : {false, true}) {
        kx::testing::UiLanguageScope language(english);
        std::vector<cleaner::JunkItem> items = catalogue(3);
        items[0].scanned_bytes = 1024 * 1024;
        items[0].checked = true;
        items[1].scanned_bytes = 2 * 1024 * 1024;
        // Without saturation the sum would wrap round to 3 MiB − 1 and the summary would show a
        // tiny find.
        items[2].scanned_bytes = UINT64_MAX;  // the sum saturates
        fill_slot(*s.scan_result, std::optional(items));
        // With no selection the handler has to choose one, and it takes the first item of the new
        // list.
        s.selected_item.reset();
        s.junk_scanning = true;
        handle_cleaner_message(s, kMsgJunkScanDone);
        const std::string found = reports::format_size(UINT64_MAX);
        // Item 0 is the one that is checked, so the chosen amount is its 1 MiB and not the sum.
        const std::string chosen = reports::format_size(1024 * 1024);
        EXPECT_EQ(s.status, english ? "Scan complete: found " + found + " (selected " + chosen + ")"
                                    : "扫描完成：共发现 " + found + " (已勾选预计释放 " + chosen + ")");
        EXPECT_EQ(s.items.size(), 3u);
        EXPECT_EQ(s.progress_done, 3u);
        EXPECT_EQ(s.progress_total, 3u);
        EXPECT_EQ(s.selected_item, std::optional<std::size_t>(0));
        EXPECT_FALSE(s.junk_scanning);
        // The result is taken out of the slot, so a repeated message would find it empty.
        EXPECT_FALSE(read_slot(*s.scan_result).has_value());
    }
}

TEST_F(CleanerStateTest, EmptySlotsOnlyClearTheirBusyFlags) {
    CleanerState& s = *state_;
    // Each flag belongs to one of the five messages below. A worker that ends without a result
    // must still release its flag, or the window would stay busy.
    s.junk_scanning = s.cleaning = s.migrating = s.space_scanning = s.chat_locating = true;
    s.status = "unchanged";
    s.tab = 1;
    for (const std::uint32_t message :
         {kMsgJunkScanDone, kMsgCleanDone, kMsgSpaceScanDone, kMsgChatLocated, kMsgMigrationDone}) {
        ASSERT_TRUE(handle_cleaner_message(s, message));
    }
    EXPECT_FALSE(s.junk_scanning || s.cleaning || s.migrating || s.space_scanning || s.chat_locating);
    EXPECT_EQ(s.status, "unchanged");
    EXPECT_EQ(s.items.size(), 41u);
    EXPECT_EQ(s.tab, 1);
    EXPECT_TRUE(recorder_->calls.empty());
    // An id outside the cleaner's messages is reported as not handled, so that the caller can deal
    // with it.
    EXPECT_FALSE(handle_cleaner_message(s, 0x8000 + 600));
}

TEST_F(CleanerStateTest, CleanDoneShowsTheNewReportAtTheTopOfTheReportsTab) {
    CleanerState& s = *state_;
    reports::CleanReport report = report_with_id("20261227_010203_004", "2026-12-27 01:02:03");
    // Saved to the test's folder first, because the handler fills the history from the stored
    // reports: the single entry checked below comes from here.
    ASSERT_TRUE(reports::save_clean_report(report).has_value());
    s.tab = 0;
    // Four different offsets show that just the reports tab goes back to the top.
    s.scroll = {10, 20, 30, 40};
    s.cleaning = true;
    fill_slot(*s.clean_result, std::optional(CleanResult{catalogue(2), report}));
    handle_cleaner_message(s, kMsgCleanDone);
    EXPECT_EQ(s.tab, 3);
    EXPECT_FLOAT_EQ(s.scroll[3], 0);
    EXPECT_FLOAT_EQ(s.scroll[0], 10);
    EXPECT_EQ(s.report_id, "20261227_010203_004");
    ASSERT_TRUE(s.report.has_value());
    EXPECT_EQ(*s.report, report);
    ASSERT_EQ(s.reports.size(), 1u);
    EXPECT_EQ(s.reports[0].label, "20261227_010203_004");
    // The free space shown is taken from the report's state after the clean.
    EXPECT_EQ(s.drives, report.after_drives);
    // The two items that came with the result replace the 41 of the start.
    EXPECT_EQ(s.items.size(), 2u);
    EXPECT_EQ(s.status,
              "清理完成！实际释放 " + reports::format_size(report.total_freed_bytes) + " (12 个文件, 2 跳过)");
    EXPECT_FALSE(s.cleaning);
}

// Items the elevated copy gave no result on are named in the status, not only in the report.
TEST_F(CleanerStateTest, CleanDoneNamesTheItemsTheElevatedCopyLeftWithoutResult) {
    CleanerState& s = *state_;
    reports::CleanReport report = report_with_id("20261227_010203_005", "2026-12-27 01:02:03");
    // Two of the three items carry the status that is counted, and the tail of the message names
    // that number.
    report.items.resize(3);
    report.items[0].status = "已彻底清理";
    report.items[1].status = std::string(cleaner::kNoElevatedResultStatus);
    report.items[2].status = std::string(cleaner::kNoElevatedResultStatus);
    s.cleaning = true;
    fill_slot(*s.clean_result, std::optional(CleanResult{catalogue(2), report}));
    handle_cleaner_message(s, kMsgCleanDone);
    // Just the end is compared, since the part before it is the usual summary.
    EXPECT_TRUE(s.status.ends_with("；管理员清理进程未返回结果，未清理：2 项")) << s.status;
}

TEST_F(CleanerStateTest, MigrationDoneSuccessAndFailure) {
    CleanerState& s = *state_;
    // Success: the new report on the reports tab, then the index scan and a new location.
    reports::CleanReport report = report_with_id("20261227_020000_000", "2026-12-27 02:00:00");
    report.report_kind = reports::ReportKind::ChatMigration;
    ASSERT_TRUE(reports::save_clean_report(report).has_value());
    s.migrating = true;
    // A scrolled reports tab, so the return to the top can be seen.
    s.scroll[3] = 90;
    fill_slot(*s.migration_result,
              std::optional<MigrationResult>(MigrationOutcome{.app_name = "微信",
                                                              .source = "C:/Users/u/Documents/WeChat Files",
                                                              .dest = "D:/ChatData/WeChat Files",
                                                              .report = report,
                                                              .migrated_bytes = 1024,
                                                              .migrated_files = 3}));
    handle_cleaner_message(s, kMsgMigrationDone);
    EXPECT_FALSE(s.migrating);
    EXPECT_EQ(s.tab, 3);
    EXPECT_FLOAT_EQ(s.scroll[3], 0);
    EXPECT_EQ(s.report_id, "20261227_020000_000");
    EXPECT_EQ(s.reports.size(), 1u);
    EXPECT_EQ(s.drives, report.after_drives);
    EXPECT_EQ(s.status, "迁移成功并已生成迁移报表！微信（" + reports::format_size(1024) +
                            "）已无缝迁移至 D:/ChatData/WeChat Files");
    // The order counts here: the index scan is asked for first and the new chat location after it.
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"start_index_scan", "start_chat_locate"}));

    // Failure: the status and the warning box, in Chinese whatever the UI language.
    kx::testing::UiLanguageScope en(true);
    recorder_->calls.clear();
    s.tab = 2;
    s.migrating = true;
    // A result that holds a text instead of an outcome is a failure, and the text is the reason
    // shown.
    fill_slot(*s.migration_result, std::optional<MigrationResult>(std::string("目标磁盘空间不足")));
    handle_cleaner_message(s, kMsgMigrationDone);
    EXPECT_FALSE(s.migrating);
    EXPECT_EQ(s.status, "迁移中止：目标磁盘空间不足");
    // A failed migration has no report to show, so the tab stays where it was.
    EXPECT_EQ(s.tab, 2);
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"warning 迁移未执行或已安全回滚 | 目标磁盘空间不足"}));
}

TEST_F(CleanerStateTest, SpaceScanAndChatLocationResults) {
    CleanerState& s = *state_;
    s.selected_drive = "C:\\";
    // The folder the user is in, which the refresh further down must be given so that the view
    // does not jump to the top.
    s.space_folder = "C:\\Users";
    s.space_scanning = true;
    // A tree for another drive is cached but not shown.
    fill_slot(*s.space_result, std::optional(SpaceResult{"D:\\", space::SpaceTree{.label = "D:\\"}}));
    handle_cleaner_message(s, kMsgSpaceScanDone);
    EXPECT_TRUE(s.space_cache.contains("D:\\"));
    EXPECT_TRUE(recorder_->calls.empty());
    EXPECT_FALSE(s.space_scanning);
    // The selected drive's tree replaces the older one and refreshes the view.
    s.space_cache["C:\\"] = space::SpaceTree{.label = "old"};
    fill_slot(*s.space_result, std::optional(SpaceResult{"C:\\", space::SpaceTree{.label = "C:\\"}}));
    handle_cleaner_message(s, kMsgSpaceScanDone);
    // The label tells the new tree from the "old" one under the same key.
    EXPECT_EQ(s.space_cache.at("C:\\").label, "C:\\");
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"refresh_space_view C:\\Users"}));

    kx::testing::UiLanguageScope en(true);
    s.chat_locating = true;
    // Two locations with default values are enough: their number goes into the status, and the
    // first one becomes selected.
    fill_slot(*s.chat_result, std::optional(std::vector<ChatDataLocation>(2)));
    handle_cleaner_message(s, kMsgChatLocated);
    EXPECT_EQ(s.chat_locations.size(), 2u);
    EXPECT_EQ(s.selected_chat, std::optional<std::size_t>(0));
    EXPECT_EQ(s.status, "Detected 2 chat app data folder(s) ready for safe migration");
    EXPECT_FALSE(s.chat_locating);
}

// ---- Closing, keys, wheel and the scrollbar --------------------------------------------------

TEST_F(CleanerStateTest, CloseAndEscapeAreRefusedWhileCleaningOrMigrating) {
    CleanerState& s = *state_;
    s.cleaning = true;
    // The request ends in a box instead of setting `quit`, which is what would end the window.
    cleaner_close_request(s);
    EXPECT_FALSE(s.quit);
    EXPECT_EQ(
        recorder_->calls,
        (std::vector<std::string>{"info 任务进行中 | 正在执行清理或数据迁移，请等待当前任务安全完成再关闭窗口。"}));
    // Default tells the caller that the key was not used, so refusing Escape looks the same as a
    // key the window does not know.
    EXPECT_EQ(cleaner_key_down(s, kVkEscape), KeyOutcome::Default);
    EXPECT_FALSE(s.quit);
    EXPECT_EQ(recorder_->calls.size(), 1u);  // Escape shows no box
    s.cleaning = false;
    // Each of the two flags has to hold the window alone, so cleaning is switched off first.
    s.migrating = true;
    EXPECT_EQ(cleaner_key_down(s, kVkEscape), KeyOutcome::Default);
    s.migrating = false;
    // A junk scan, a space scan or a chat location does not hold the window.
    s.junk_scanning = s.space_scanning = s.chat_locating = true;
    EXPECT_EQ(cleaner_key_down(s, kVkEscape), KeyOutcome::Closed);
    EXPECT_TRUE(s.quit);
    s.quit = false;
    cleaner_close_request(s);
    EXPECT_TRUE(s.quit);
}

// A hung elevated copy kept the window unclosable: while the clean waits for it, a close asks
// and closes on yes; once the clean's own progress comes, the close is refused again.
TEST_F(CleanerStateTest, CloseWhileTheElevatedCopyRunsAsksFirst) {
    CleanerState& s = *state_;
    s.cleaning = true;
    s.elevated_waiting = true;
    // Built from the constants, so the test follows a change of wording and still checks that the
    // right pair is asked.
    const std::string question =
        "confirm " + std::string(kCloseWhileElevatedTitle) + " | " + std::string(kCloseWhileElevatedText);
    recorder_->confirm_answer = false;
    cleaner_close_request(s);
    EXPECT_FALSE(s.quit);
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{question}));
    // Escape does not get the way out that the close request has: it is refused while the clean
    // waits, too.
    EXPECT_EQ(cleaner_key_down(s, kVkEscape), KeyOutcome::Default);
    EXPECT_FALSE(s.quit);
    recorder_->confirm_answer = true;
    cleaner_close_request(s);
    EXPECT_TRUE(s.quit);

    s.quit = false;
    recorder_->calls.clear();
    // Progress with nothing done yet, 0 of 1, is enough to end the waiting: it shows that the
    // clean is working on its own again, and stopping it now would break it off midway.
    fill_slot(*s.task_progress, TaskProgress{.done = 0, .total = 1, .text = "正在清理 (0/1)：用户临时文件"});
    handle_cleaner_message(s, kMsgProgress);
    EXPECT_FALSE(s.elevated_waiting);
    cleaner_close_request(s);
    EXPECT_FALSE(s.quit);
    EXPECT_EQ(
        recorder_->calls,
        (std::vector<std::string>{"info 任务进行中 | 正在执行清理或数据迁移，请等待当前任务安全完成再关闭窗口。"}));
}

TEST_F(CleanerStateTest, KeysAndWheelScrollWithinTheRange) {
    CleanerState& s = *state_;
    s.tab = 0;
    s.max_scroll = 1000;
    struct Step {
        std::uint32_t key;  // 0: a wheel step of `notches`
        float notches;
        float want;
    };
    // An arrow moves 56, a page 280 and a wheel notch 72 against its sign. The steps build on each
    // other: 0 + 56 = 56, + 280 = 336, + 72 = 408, and half a notch up takes 36 off to give 372.
    // The second page up, from 36, stops at 0.
    const Step steps[] = {
        {kVkDown, 0, 56},  {kVkPageDown, 0, 336}, {0, -1, 408},      {0, 0.5f, 372},
        {kVkUp, 0, 316},   {kVkPageUp, 0, 36},    {kVkPageUp, 0, 0}, {0, 2, 0},
        {kVkEnd, 0, 1000}, {kVkDown, 0, 1000},    {0, -3, 1000},     {kVkHome, 0, 0},
    };
    for (const Step& step : steps) {
        if (step.key != 0) {
            EXPECT_EQ(cleaner_key_down(s, step.key), KeyOutcome::Scrolled);
        } else {
            cleaner_wheel(s, step.notches, {100, 100});
        }
        EXPECT_FLOAT_EQ(s.scroll[0], step.want) << step.key << " " << step.notches;
    }
    // A letter key scrolls nothing and is left to the caller.
    EXPECT_EQ(cleaner_key_down(s, 0x41), KeyOutcome::Default);

    // Before a paint `max_scroll` is 0: nothing moves.
    s.tab = 2;
    s.max_scroll = 0;
    cleaner_wheel(s, -5, {100, 100});
    EXPECT_FLOAT_EQ(s.scroll[2], 0);

    // Over the history list of the reports tab the wheel moves only the list, by 60.
    s.tab = 3;
    s.max_scroll = 500;
    // The list spans 20 to 320 across and 200 to 600 down. The first wheel step below sits exactly
    // on its left and bottom edges, which count as inside.
    s.history_rect = {20, 200, 300, 400};
    cleaner_wheel(s, -2, {20, 600});
    EXPECT_FLOAT_EQ(s.history_scroll, 120);
    EXPECT_FLOAT_EQ(s.scroll[3], 0);
    // Five notches up would be 300, more than the 120 scrolled so far, so the list stops at 0.
    cleaner_wheel(s, 5, {100, 300});
    EXPECT_FLOAT_EQ(s.history_scroll, 0);
    // x = 400 lies right of the list, so the page moves instead, by its own step of 72.
    cleaner_wheel(s, -1, {400, 300});
    EXPECT_FLOAT_EQ(s.scroll[3], 72);
    EXPECT_FLOAT_EQ(s.history_scroll, 0);
}

TEST_F(CleanerStateTest, TrackPressCentresTheThumbAndTheReleaseAfterADragRunsNoCommand) {
    CleanerState& s = *state_;
    RecordingCanvas canvas;
    // Track 100..500, content 2000 in 500: thumb 100 long, free 300, max 1500.
    draw_scrollbar(canvas, s, 900, 100, 400, 0, 2000, 500);
    // Covers the bar too, so a release over the bar would find a command to run if the drag did
    // not take it first.
    s.hit_zones.push_back({"row_1", 0, 0, 1000, 700});  // under the bar as well
    ASSERT_FLOAT_EQ(s.scrollbar_thumb.h, 100);

    // A press on the track below the thumb: the thumb's middle jumps under the pointer.
    ASSERT_TRUE(cleaner_left_press(s, {905, 350}));
    EXPECT_TRUE(s.dragging_thumb);
    // (350 − 100 − 50) / 300 × 1500 = 1000: the pointer less the track's top and half the thumb,
    // as a share of the free 300.
    EXPECT_FLOAT_EQ(s.scroll[0], (350.0f - 100 - 50) / 300 * 1500);
    EXPECT_FLOAT_EQ(s.drag_offset, 50);
    // Dragging with the rectangles of the last paint; clamped at both ends.
    EXPECT_TRUE(cleaner_mouse_move(s, {905, 1000}));
    EXPECT_FLOAT_EQ(s.scroll[0], 1500);
    EXPECT_TRUE(cleaner_mouse_move(s, {905, -50}));
    EXPECT_FLOAT_EQ(s.scroll[0], 0);
    EXPECT_EQ(s.hover_id, "");
    // The pointer is over row_1 again, but ending a drag must not count as a click on what lies
    // beneath.
    EXPECT_EQ(cleaner_left_release(s, {905, 350}), ReleaseOutcome::DragEnded);
    EXPECT_FALSE(s.dragging_thumb);
    EXPECT_TRUE(commands_.empty());

    // A press on the thumb keeps the grab point.
    ASSERT_TRUE(cleaner_left_press(s, {899, 130}));
    EXPECT_FLOAT_EQ(s.drag_offset, 30);
    EXPECT_FLOAT_EQ(s.scroll[0], 0);
    (void)cleaner_left_release(s, {899, 130});

    // Off the track a press does nothing and the release runs the zone's command.
    EXPECT_FALSE(cleaner_left_press(s, {500, 350}));
    // The command runs on the release, not on the press, which is why the press before it returned
    // false and left no entry.
    EXPECT_EQ(cleaner_left_release(s, {500, 350}), ReleaseOutcome::Command);
    EXPECT_TRUE(cleaner_double_click(s, {500, 350}));
    EXPECT_EQ(commands_, (std::vector<std::string>{"command row_1", "double row_1"}));
    // The zone is 1000 wide, so nothing lies under x = 1500.
    EXPECT_EQ(cleaner_left_release(s, {1500, 350}), ReleaseOutcome::Nothing);

    // Without a bar (`max_scroll` 0) the track rectangle of an older paint is not pressed.
    s.max_scroll = 0;
    EXPECT_FALSE(cleaner_left_press(s, {905, 350}));
}

TEST_F(CleanerStateTest, HoverRepaintsOnlyWhenTheZoneChanges) {
    CleanerState& s = *state_;
    // Two zones with a gap from 100 to 200, so the pointer can also be over nothing.
    s.hit_zones = {{"rescan", 0, 0, 100, 30}, {"clean_now", 200, 0, 100, 30}};
    EXPECT_TRUE(cleaner_mouse_move(s, {10, 10}));
    EXPECT_EQ(s.hover_id, "rescan");
    // Still in the same zone: false saves a repaint for each small move.
    EXPECT_FALSE(cleaner_mouse_move(s, {90, 20}));
    EXPECT_TRUE(cleaner_mouse_move(s, {250, 10}));
    EXPECT_EQ(s.hover_id, "clean_now");
    // Leaving a zone counts as a change as well, as its highlight has to go.
    EXPECT_TRUE(cleaner_mouse_move(s, {150, 10}));
    EXPECT_EQ(s.hover_id, "");
    EXPECT_FALSE(cleaner_mouse_move(s, {160, 10}));
}

TEST_F(CleanerStateTest, ResizeIgnoresAMinimisedWindow) {
    CleanerState& s = *state_;
    s.width = 1180;
    s.height = 740;
    // One zero side is enough to be ignored; taking it over would leave a layout without any room.
    EXPECT_FALSE(cleaner_resize(s, 0, 700, 1.0));
    EXPECT_FALSE(cleaner_resize(s, 900, 0, 1.0));
    EXPECT_FLOAT_EQ(s.width, 1180);
    // The size arrives in pixels and is kept in logical units: 1800 / 1.5 = 1200 and 1200 / 1.5 =
    // 800.
    EXPECT_TRUE(cleaner_resize(s, 1800, 1200, 1.5));
    EXPECT_FLOAT_EQ(s.width, 1200);
    EXPECT_FLOAT_EQ(s.height, 800);
}

// ---- The right-click menu of a space row --------------------------------------------------

TEST(CleanerZoneIndexTest, ParsesOptionalPlusAndDecimalDigitsOnly) {
    EXPECT_EQ(parse_zone_index("7"), std::optional<std::size_t>(7));
    EXPECT_EQ(parse_zone_index("+12"), std::optional<std::size_t>(12));
    // The last one has twenty digits and exceeds 64 bits, so an overflow is refused instead of
    // wrapping to some other row.
    for (const char* bad : {"", "+", "7x", "-1", "++1", " 1", "99999999999999999999"}) {
        EXPECT_FALSE(parse_zone_index(bad).has_value()) << bad;
    }
}

TEST_F(CleanerStateTest, RightClickOnARowWhoseItemTheMenuRemovesRefreshesTheView) {
    CleanerState& s = *state_;
    // Real files, because the recorder's menu deletes from the disk and the handler then asks
    // whether the item is still there.
    const fs::path file = data_.path() / "big.iso";
    kx::testing::write_text(file, "iso");
    const fs::path kept = data_.path() / "kept.bin";
    kx::testing::write_text(kept, "bin");
    s.tab = 1;
    s.selected_drive = "C:\\";
    s.space_folder = "C:\\Data";
    s.space_cache["C:\\"] = space::SpaceTree{.label = "C:\\"};
    // The number in the zone id is the index into these rows, so wiz_row_1 stands for big.iso.
    s.space_view.rows = {{.path = core::path_to_utf8(kept), .name = "kept.bin"},
                         {.path = core::path_to_utf8(file), .name = "big.iso"}};
    // The button's zone lies over row 1 and comes later, yet a right click must still find the row
    // beneath it.
    s.hit_zones = {{"wiz_row_0", 0, 100, 600, 40}, {"wiz_row_1", 0, 140, 600, 40}, {"wiz_open_sel", 0, 140, 600, 40}};
    recorder_->menu_removes = true;

    // The point in the window finds the row, while 700,480 is passed on unchanged as the place for
    // the menu.
    ASSERT_TRUE(cleaner_right_click(s, {50, 150}, 700, 480));
    EXPECT_EQ(s.selected_space_row, std::optional<std::size_t>(1));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(s.status, "已移除并即时刷新：" + core::path_to_utf8(file));
    // Settling comes right after the menu, before the handler acts on a missing item. The item
    // then leaves the cached tree before the view is refreshed from it, as the other order would
    // show the removed row again.
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"menu " + core::path_to_utf8(file) + " @700,480", "settle",
                                                          "remove_subtree C:\\ " + core::path_to_utf8(file),
                                                          "refresh_space_view C:\\Data", "start_index_scan"}));

    // An item the verb left in place: only the selection changes.
    recorder_->calls.clear();
    recorder_->menu_removes = false;
    s.status = "before";
    ASSERT_TRUE(cleaner_right_click(s, {50, 110}, 10, 20));
    EXPECT_EQ(s.selected_space_row, std::optional<std::size_t>(0));
    EXPECT_EQ(s.status, "before");
    // Just the menu and the settling: without a removal there is no refresh and no index scan.
    EXPECT_EQ(recorder_->calls.size(), 2u);

    // Files mode with no such top file: selected, no menu. Another tab: nothing.
    recorder_->calls.clear();
    // In files mode the index refers to the top files, and that list is empty here, so there is no
    // path to open a menu for.
    s.space_files_mode = true;
    EXPECT_TRUE(cleaner_right_click(s, {50, 150}, 0, 0));
    EXPECT_EQ(s.selected_space_row, std::optional<std::size_t>(1));
    s.tab = 0;
    EXPECT_FALSE(cleaner_right_click(s, {50, 110}, 0, 0));
    // The click on the other tab did not reach row 0, although its zone is still in the list.
    EXPECT_EQ(s.selected_space_row, std::optional<std::size_t>(1));
    EXPECT_TRUE(recorder_->calls.empty());
}

}  // namespace
}  // namespace kx::ui::cleaner_window
