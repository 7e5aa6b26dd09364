// The cleaner window's painter on the recording canvas: the frame bracket and what a paint clears,
// the header, the tab bar and the system drive's free space, and the junk clean tab (buttons,
// progress band, list with its clipped zones, detail card and footer), and the reports tab
// (history card, report cards, migration box, drive chart, item table and footer).
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/native/elevation.h"
#include "kx/services/reports/report_text.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/cleaner_window/cleaner_paint.h"
#include "kx/ui/cleaner_window/cleaner_widgets.h"
#include "kx/ui/recording_canvas.h"
#include "cleaner_test_support.h"

namespace kx::ui::cleaner_window {
namespace {

using cleaner::CleanCategory;
using cleaner::CleanRisk;
using cleaner::JunkItem;

using testing::kPalette;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Records the frame bracket; `fail` makes the frame's start fail.
struct FakeTarget final : CleanerRenderTarget {
    RecordingCanvas canvas;
    bool fail = false;
    std::vector<Color> begins;
    int ends = 0;

    // The colour is recorded before the failure is decided, so a failed start still shows up in
    // begins. A null canvas is how the painter learns that it can't draw.
    Canvas* begin_frame(Color clear) override {
        begins.push_back(clear);
        return fail ? nullptr : &canvas;
    }
    void end_frame() override { ++ends; }
};

// Layout values come from float products such as shares of a width, so rectangles are compared
// within 0.01 units and not for exact equality.
bool near(float a, float b) {
    return std::fabs(a - b) < 0.01f;
}
bool same_rect(RectF a, RectF b) {
    return near(a.x, b.x) && near(a.y, b.y) && near(a.w, b.w) && near(a.h, b.h);
}
std::string describe(RectF r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
           std::to_string(r.h) + ")";
}

// Returns the first text call whose whole string matches, or null. The pointer looks into the
// canvas's own list of calls, so it must not be used after the next paint, which clears that list.
const DrawCall* find_text(const RecordingCanvas& canvas, std::string_view text) {
    for (const DrawCall& c : canvas.calls()) {
        if (c.op == DrawOp::Text && c.text == text) {
            return &c;
        }
    }
    return nullptr;
}
// Every call of `op` with exactly this rectangle.
std::vector<const DrawCall*> calls_at(const RecordingCanvas& canvas, DrawOp op, RectF rect) {
    // Matches keep their draw order, so front() is the lowest layer at that place and back() the
    // one painted last. Several tests depend on this where a track and its fill share a rectangle.
    std::vector<const DrawCall*> out;
    for (const DrawCall& c : canvas.calls()) {
        if (c.op == op && same_rect(c.rect, rect)) {
            out.push_back(&c);
        }
    }
    return out;
}
const CleanerHitZone* find_zone(const CleanerState& state, std::string_view id) {
    // Returns the first zone with the id in registration order. On the junk tab "rescan" is
    // registered twice, so this finds the toolbar's button and not the footer's.
    for (const CleanerHitZone& z : state.hit_zones) {
        if (z.id == id) {
            return &z;
        }
    }
    return nullptr;
}
RectF zone_rect(const CleanerHitZone& z) {
    return {z.x, z.y, z.w, z.h};
}
bool has_zone_with_prefix(const CleanerState& state, std::string_view prefix) {
    for (const CleanerHitZone& z : state.hit_zones) {
        if (z.id.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Builds an item that counts as scanned with 7 files. Name, description and note carry the id
// behind a fixed prefix, so a test can look for the text of one particular item, such as "后果
// app_qq_media".
JunkItem item(std::string_view id, CleanRisk risk, CleanCategory category, std::uint64_t bytes, bool checked) {
    JunkItem it;
    it.id = id;
    it.name = "项目 " + std::string(id);
    it.description = "说明 " + std::string(id);
    it.note = "后果 " + std::string(id);
    it.tools = "工具";
    it.risk = risk;
    it.category = category;
    it.scanned_bytes = bytes;
    it.scanned_files = 7;
    it.scanned = true;
    it.checked = checked;
    return it;
}

// `n` Safe system items of 1 MiB, none checked.
std::vector<JunkItem> plain_items(std::size_t n) {
    std::vector<JunkItem> items;
    for (std::size_t i = 0; i < n; ++i) {
        // All items share one id. Row and check zones are still distinct, because their ids use
        // the item's index: "row_3", "chk_3".
        items.push_back(item("win_plain", CleanRisk::Safe, CleanCategory::WindowsSystem, kMiB, false));
    }
    return items;
}

class CleanerPaintTest : public ::testing::Test {
protected:
    // W 981.5 and H 664 give L = 600 and LH = 500 without the progress band.
    void make_state(std::vector<JunkItem> items, float width = 981.5f, float height = 664) {
        // Replaces the whole state, so scroll offsets, filter, selection and zones of an earlier
        // case are gone. The size is set afterwards and is read at the next paint.
        state_ = make_cleaner_state({.items = std::move(items)}, kPalette, {});
        state_->width = width;
        state_->height = height;
    }
    void paint() {
        // The canvas is emptied first, so checks see the calls of this paint alone. The begin and
        // end records of the target are left to add up across paints.
        target_.canvas.clear();
        paint_cleaner(*state_, &target_);
    }
    const RecordingCanvas& canvas() const { return target_.canvas; }

    // The elevation override is process-wide; clearing it gives later tests the real answer again.
    void TearDown() override { core::native::set_elevated_for_testing(std::nullopt); }

    FakeTarget target_;
    std::unique_ptr<CleanerState> state_;
};

// ---- The frame -----------------------------------------------------------------------------

TEST_F(CleanerPaintTest, NoTargetKeepsTheZonesAndAFailedFrameStartLeavesNone) {
    make_state(plain_items(41));
    // Values that no paint of this state would produce are planted here, so the checks below can
    // tell "left alone" from "reset".
    state_->hit_zones = {{"row_3", 0, 0, 10, 10}};
    state_->max_scroll = 50;
    state_->history_rect = {1, 2, 3, 4};
    state_->scrollbar_track = {5, 6, 7, 8};
    state_->scrollbar_thumb = {9, 10, 11, 12};

    // With no target the painter returns before it touches the state, so the zones of the last
    // good paint still answer clicks.
    paint_cleaner(*state_, nullptr);
    ASSERT_EQ(state_->hit_zones.size(), 1u);
    EXPECT_EQ(state_->max_scroll, 50);

    target_.fail = true;
    paint();
    // The frame start is tried once with the panel colour. It fails, so the matching end_frame
    // must not follow: begin and end are paired for frames that really opened.
    EXPECT_EQ(target_.begins, std::vector<Color>{kPalette.panel});
    EXPECT_EQ(target_.ends, 0);
    EXPECT_TRUE(target_.canvas.calls().empty());
    EXPECT_TRUE(state_->hit_zones.empty());
    EXPECT_EQ(state_->max_scroll, 0);
    EXPECT_TRUE(same_rect(state_->history_rect, {}));
    EXPECT_TRUE(same_rect(state_->scrollbar_track, {}));
    EXPECT_TRUE(same_rect(state_->scrollbar_thumb, {}));
    // A click now finds nothing.
    EXPECT_EQ(find_hit_zone(state_->hit_zones, {5, 5}), nullptr);

    target_.fail = false;
    paint();
    // begins now holds the failed start and the good one, while ends holds one entry.
    EXPECT_EQ(target_.begins.size(), 2u);
    EXPECT_EQ(target_.begins.back(), kPalette.panel);
    EXPECT_EQ(target_.ends, 1);
    EXPECT_NE(find_zone(*state_, "tab_junk"), nullptr);
}

// Goes through both privilege states in both languages and checks that the header's place and
// colours stay the same while the badge text changes.
TEST_F(CleanerPaintTest, HeaderBandTitleAndPrivilegeBadge) {
    struct Case {
        bool elevated;
        bool english;
        std::string_view badge;
    };
    const Case cases[] = {
        {true, false, "管理员模式"},
        {true, true, "Administrator Mode"},
        {false, false, "标准权限（部分系统项需管理员）"},
        {false, true, "Standard User (Some items need Admin)"},
    };
    make_state(plain_items(3));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.badge));
        kx::testing::UiLanguageScope language(c.english);
        core::native::set_elevated_for_testing(c.elevated);
        paint();
        ASSERT_FALSE(canvas().calls().empty());
        // The band has to be the first call of the frame and its border line the second. Drawn
        // later, the band would cover the title and badge that lie inside its 54 units.
        const DrawCall& band = canvas().calls().front();
        EXPECT_EQ(band.op, DrawOp::FillRect);
        EXPECT_TRUE(same_rect(band.rect, {0, 0, 981.5f, 54})) << describe(band.rect);
        EXPECT_EQ(band.colour, kPalette.background);
        const DrawCall& line = canvas().calls()[1];
        EXPECT_EQ(line.op, DrawOp::Line);
        // A Line call keeps its extent in w and h, so a horizontal line has height 0 here.
        EXPECT_TRUE(same_rect(line.rect, {0, 54, 981.5f, 0}));
        EXPECT_EQ(line.colour, kPalette.border);

        const DrawCall* title = find_text(canvas(), "Scrubbard");
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(same_rect(title->rect, {18, 8, 175, 24}));
        EXPECT_EQ(title->style.size, 16);
        EXPECT_EQ(title->style.weight, FontWeight::Bold);
        const DrawCall* badge = find_text(canvas(), c.badge);
        ASSERT_NE(badge, nullptr);
        EXPECT_TRUE(same_rect(badge->rect, {18, 32, 210, 18}));
        EXPECT_EQ(badge->colour, kPalette.text_muted);
        EXPECT_EQ(badge->style.size, 10.5f);
    }
}

TEST_F(CleanerPaintTest, TabsAreEstimatedWideFrom228WithEightUnitGaps) {
    struct Case {
        bool english;
        std::size_t reports;
        std::array<std::string_view, 4> captions;
        std::array<float, 4> widths;
    };
    const Case cases[] = {
        {false, 0, {"垃圾清理", "空间分析", "聊天数据迁移", "清理结果报表"}, {70, 70, 93, 93}},
        // 6 x 11.5 + 4 x 7.2 for "清理结果报表 (3)".
        {false, 3, {"垃圾清理", "空间分析", "聊天数据迁移", "清理结果报表 (3)"}, {70, 70, 93, 121.8f}},
        {true, 0, {"Junk Clean", "Space Analysis", "Chat Migration", "Clean Reports"}, {96, 124.8f, 124.8f, 117.6f}},
        {true,
         12,
         {"Junk Clean", "Space Analysis", "Chat Migration", "Clean Reports (12)"},
         {96, 124.8f, 124.8f, 153.6f}},
    };
    const std::array<std::string_view, 4> ids{"tab_junk", "tab_wiz", "tab_chat", "tab_report"};
    make_state(plain_items(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.captions[3]));
        kx::testing::UiLanguageScope language(c.english);
        // The entries can be blank, since the caption needs just their number. With none, the
        // brackets are left out, which is why the first case expects the bare caption.
        state_->reports.assign(c.reports, reports::ReportHistoryEntry{});
        paint();
        // Each tab starts where the last one ended plus 8. In the first case that gives 228, 306,
        // 384 and 485, so a wrong width in one tab also shows as a shift of those after it.
        float x = 228;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const CleanerHitZone* zone = find_zone(*state_, ids[i]);
            ASSERT_NE(zone, nullptr);
            const RectF want{x, 12, c.widths[i], 30};
            EXPECT_TRUE(same_rect(zone_rect(*zone), want)) << ids[i] << " " << describe(zone_rect(*zone));
            const DrawCall* caption = find_text(canvas(), c.captions[i]);
            ASSERT_NE(caption, nullptr) << c.captions[i];
            EXPECT_TRUE(same_rect(caption->rect, want));
            EXPECT_EQ(caption->style.align, TextAlign::Centre);
            EXPECT_EQ(caption->style.size, 12.5f);
            x += c.widths[i] + 8;
        }
    }
}

// Tab 1 is active. Hovering tab 0 gives it a panel fill, while hovering the active tab changes
// nothing, because the accent look wins over the hover look.
TEST_F(CleanerPaintTest, ActiveTabIsAccentAndOnlyAnotherHoveredTabTurnsPanel) {
    make_state(plain_items(2));
    state_->tab = 1;
    struct Case {
        std::string_view hover;
        bool junk_filled;  // the first tab (not active) gets the panel fill
    };
    for (const Case c : {Case{"tab_junk", true}, Case{"tab_wiz", false}, Case{"", false}}) {
        SCOPED_TRACE(std::string(c.hover));
        state_->hover_id = std::string(c.hover);
        paint();
        const RectF junk{228, 12, 70, 30};
        // The second tab starts at 228 + 70 + 8 = 306.
        const RectF space{306, 12, 70, 30};
        const auto space_fills = calls_at(canvas(), DrawOp::FillRoundRect, space);
        // Exactly one fill: a hover fill drawn under or over the accent one would make it two.
        ASSERT_EQ(space_fills.size(), 1u);
        EXPECT_EQ(space_fills[0]->colour, kPalette.accent);
        EXPECT_EQ(space_fills[0]->radius, 7);
        const DrawCall* active = find_text(canvas(), "空间分析");
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(active->colour, kWhite);
        EXPECT_EQ(active->style.weight, FontWeight::Semibold);

        const auto junk_fills = calls_at(canvas(), DrawOp::FillRoundRect, junk);
        ASSERT_EQ(junk_fills.size(), c.junk_filled ? 1u : 0u);
        if (c.junk_filled) {
            EXPECT_EQ(junk_fills[0]->colour, kPalette.panel);
        }
        const DrawCall* other = find_text(canvas(), "垃圾清理");
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->colour, kPalette.text);
        EXPECT_EQ(other->style.weight, FontWeight::Normal);
    }
}

TEST_F(CleanerPaintTest, FreeSpaceOfTheFirstThreeByteCRoot) {
    const std::uint64_t gib = 1024 * kMiB;
    struct Case {
        // The first case holds three rules: D: is passed over, "c:\" matches in lower case, and
        // the later "C:\" with one byte is ignored because the first match wins. The next two show
        // that the root must be exactly three bytes: "C:" is too short and "C:\Windows" too long.
        std::vector<reports::DriveSpaceSnapshot> drives;
        std::string want;  // empty: nothing drawn
    };
    const Case cases[] = {
        {{{"D:\\", 10 * gib, 1 * gib}, {"c:\\", 100 * gib, 25 * gib}, {"C:\\", 1, 1}}, "C: 可用 25.00 GB / 100.00 GB"},
        {{{"C:", 100 * gib, 25 * gib}}, ""},
        {{{"C:\\Windows", 100 * gib, 25 * gib}}, ""},
        {{}, ""},
    };
    make_state(plain_items(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(system_drive_free_text(c.drives), c.want);
        state_->drives = c.drives;
        paint();
        const auto texts = calls_at(canvas(), DrawOp::Text, {981.5f - 230, 14, 214, 26});
        // A missing text call and a call with an empty string both count as nothing drawn, since
        // neither shows on screen.
        const bool drawn = !texts.empty() && !texts[0]->text.empty();
        ASSERT_EQ(drawn, !c.want.empty());
        if (drawn) {
            EXPECT_EQ(texts[0]->text, c.want);
            EXPECT_EQ(texts[0]->colour, kPalette.accent_strong);
            EXPECT_EQ(texts[0]->style.align, TextAlign::Trailing);
            EXPECT_EQ(texts[0]->style.weight, FontWeight::Semibold);
        }
    }
    kx::testing::UiLanguageScope english(true);
    // Sizes in GB above have two decimals, while KB has one: 1024 bytes show as 1.0 KB.
    EXPECT_EQ(system_drive_free_text({{"C:\\", 2048, 1024}}), "C: Free 1.0 KB / 2.0 KB");
}

// The scrollbar and history rectangle belong to the tab that drew them. If they outlived a tab
// change, the mouse could still drag a bar or scroll a list that is no longer on screen.
TEST_F(CleanerPaintTest, OtherTabsLeaveNoHistoryRectScrollbarOrJunkZones) {
    make_state(plain_items(41));
    // A junk paint first leaves a scrollbar.
    paint();
    ASSERT_GT(state_->max_scroll, 0);
    for (std::uint8_t tab : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(tab));
        state_->tab = tab;
        // Planted again on each pass, because the paint before it has already cleared the
        // rectangle.
        state_->history_rect = {10, 20, 300, 400};
        paint();
        EXPECT_TRUE(same_rect(state_->history_rect, {}));
        EXPECT_EQ(state_->max_scroll, 0);
        EXPECT_TRUE(same_rect(state_->scrollbar_track, {}));
        EXPECT_FALSE(has_zone_with_prefix(*state_, "row_"));
        EXPECT_EQ(find_zone(*state_, "clean_now"), nullptr);
        EXPECT_NE(find_zone(*state_, "tab_report"), nullptr);
    }
}

// ---- The junk clean tab ----------------------------------------------------------------------

TEST_F(CleanerPaintTest, FilterButtonsAndCommandsInBothLanguages) {
    // The filter widths are 20 units of padding plus 11 for each Chinese character and 7 for each
    // ASCII one. The scanning case changes the rescan caption but not its width or place.
    struct Case {
        bool english;
        bool scanning;
        std::array<float, 5> widths;
        std::string_view rescan;
    };
    const Case cases[] = {
        // "Windows 系统": 20 + 8 x 7 + 2 x 11.
        {false, false, {64, 98, 75, 97, 75}, "重新扫描"},
        {true, false, {83, 118, 76, 118, 97}, "Rescan"},
        {true, true, {83, 118, 76, 118, 97}, "Scanning…"},
    };
    const std::array<std::string_view, 5> ids{"cat_all", "cat_sys", "cat_brw", "cat_soc", "cat_dev"};
    make_state(plain_items(3));
    // The filter value counts in the same order as the ids, with 0 for all, so 2 is "cat_brw" and
    // index 2 is the one that must be accent below.
    state_->category_filter = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rescan));
        kx::testing::UiLanguageScope language(c.english);
        state_->junk_scanning = c.scanning;
        paint();
        // Buttons follow each other with 6 units between them: in Chinese 16, then 16 + 64 + 6 =
        // 86, then 86 + 98 + 6 = 190.
        float x = 16;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const CleanerHitZone* zone = find_zone(*state_, ids[i]);
            ASSERT_NE(zone, nullptr);
            EXPECT_TRUE(same_rect(zone_rect(*zone), {x, 62, c.widths[i], 28})) << ids[i] << describe(zone_rect(*zone));
            const auto fills = calls_at(canvas(), DrawOp::FillRoundRect, zone_rect(*zone));
            ASSERT_EQ(fills.size(), 1u);
            // Only the current filter is active.
            EXPECT_EQ(fills[0]->colour == kPalette.accent, i == 2) << ids[i];
            x += c.widths[i] + 6;
        }
        const float w = 981.5f;
        // These three are placed from the right edge: the last one ends 16 units before it (82 -
        // 66), and the others keep a gap of 6, as with 188 - 100 - 82. A wider window therefore
        // moves them and leaves the filters where they are.
        EXPECT_TRUE(same_rect(zone_rect(*find_zone(*state_, "select_none")), {w - 82, 62, 66, 28}));
        EXPECT_TRUE(same_rect(zone_rect(*find_zone(*state_, "select_recommended")), {w - 188, 62, 100, 28}));
        EXPECT_TRUE(same_rect(zone_rect(*find_zone(*state_, "rescan")), {w - 278, 62, 84, 28}));
        // Captions sit 4 units inside the button on both sides, so the text rectangle is 8
        // narrower than the 84 of the face.
        const auto rescan = calls_at(canvas(), DrawOp::Text, {w - 278 + 4, 62, 84 - 8, 28});
        ASSERT_EQ(rescan.size(), 1u);
        EXPECT_EQ(rescan[0]->text, c.rescan);
    }
}

TEST_F(CleanerPaintTest, ProgressBandShowsWhileBusyAndFillsAtLeastFourPercent) {
    struct Case {
        bool scanning;
        bool cleaning;
        std::uint64_t done;
        std::uint64_t total;
        float fill_share;  // negative: no band
    };
    // The shares are done / total held between 0.04 and 1. With 1 of 100 the bare share would be
    // 0.01 and is raised, a total of 0 gives the minimum without a division, and 50 of 41 stops at
    // a full bar. The idle case has progress numbers too, yet shows no band.
    const Case cases[] = {
        {false, false, 5, 41, -1},         {true, false, 0, 0, 0.04f}, {true, false, 1, 100, 0.04f},
        {false, true, 12, 41, 12.0f / 41}, {true, false, 50, 41, 1},
    };
    make_state(plain_items(3));
    state_->status = "正在扫描 (12/41)：系统临时文件";
    const float track = 981.5f - 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill_share);
        state_->junk_scanning = c.scanning;
        state_->cleaning = c.cleaning;
        state_->progress_done = c.done;
        state_->progress_total = c.total;
        paint();
        const auto tracks = calls_at(canvas(), DrawOp::FillRoundRect, {16, 96, track, 16});
        // The band pushes the list card down by 22, and the card gives up that height, since its
        // bottom stays 66 units above the window's edge.
        const float top = c.fill_share < 0 ? 98 : 120;
        // The list card follows the band.
        EXPECT_EQ(calls_at(canvas(), DrawOp::StrokeRoundRect, {16, top, 600, 664 - top - 66}).size(), 1u);
        if (c.fill_share < 0) {
            EXPECT_TRUE(tracks.empty());
            continue;
        }
        // At a share of 1 the fill has the same rectangle as the track, so this search finds both;
        // hence "at least one" here and back() for the fill, which is drawn second.
        ASSERT_GE(tracks.size(), 1u);
        EXPECT_EQ(tracks[0]->colour, with_alpha(kPalette.border, 0x5A));
        EXPECT_EQ(tracks[0]->radius, 4);
        const auto fill = calls_at(canvas(), DrawOp::FillRoundRect, {16, 96, c.fill_share * track, 16});
        ASSERT_FALSE(fill.empty());
        EXPECT_EQ(fill.back()->colour, with_alpha(kPalette.accent, 0xC8));
        const DrawCall* status = find_text(canvas(), state_->status);
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(same_rect(status->rect, {24, 96, 981.5f - 48, 16}));
        EXPECT_EQ(status->colour, kWhite);
    }
}

TEST_F(CleanerPaintTest, ListOffsetIsClampedToTheLastRowAndNeverRaised) {
    make_state(plain_items(41));
    // L = round(937.5 x 0.64) = 600, LH = 664 - 98 - 66 = 500.
    state_->scroll[0] = 5000;
    paint();
    // 41 rows of 56 units are 2296. Less the 500 visible and plus 12 of padding, that leaves 1808
    // as the largest offset.
    EXPECT_EQ(state_->scroll[0], 41 * 56 - 500 + 12);
    EXPECT_EQ(state_->max_scroll, 1808);
    // The clip is the card less one unit on each side, so scrolled rows can't paint over its
    // border.
    EXPECT_EQ(calls_at(canvas(), DrawOp::PushClip, {17, 99, 598, 498}).size(), 1u);
    // The bar at L + 2 from top + 6, LH - 12 long, with its thumb at the end.
    EXPECT_TRUE(same_rect(state_->scrollbar_track, {600, 104, 14, 488}));
    // At the largest offset the thumb's lower end meets the track's, at 592.
    EXPECT_NEAR(state_->scrollbar_thumb.y + state_->scrollbar_thumb.h, 104 + 488, 0.01);
    // The last row is the last one drawn and clickable.
    EXPECT_NE(find_zone(*state_, "row_40"), nullptr);
    // At offset 1808 row 30 runs from 104 + 30 x 56 - 1808 = -24 to 28, wholly above the card, so
    // it gets no zone.
    EXPECT_EQ(find_zone(*state_, "row_30"), nullptr);

    // The paint lowers an offset that is too large but does not raise a negative one. Code that
    // changes the offset has to keep it at 0 or more itself.
    state_->scroll[0] = -10;
    paint();
    EXPECT_EQ(state_->scroll[0], -10);
    state_->scroll[0] = 100;
    paint();
    EXPECT_EQ(state_->scroll[0], 100);
}

TEST_F(CleanerPaintTest, RowsShowRiskCheckBoxesSizesAndSecondLines) {
    struct Case {
        JunkItem item;
        std::string size;
        Color size_colour;
        std::string second;
    };
    // Zero bytes alone don't tell an item that has not been scanned from an empty one; the scanned
    // flag does. Hence this item shows the scanning text and an empty second line.
    JunkItem unscanned = item("win_temp", CleanRisk::Safe, CleanCategory::WindowsSystem, 0, false);
    unscanned.scanned = false;
    // The size's colour follows the bytes and not the risk: "edge" is Safe yet amber, as exactly
    // 50 MB already counts as large. The win_winsxs item shows a fixed text in place of its zero
    // size.
    const Case cases[] = {
        {item("big", CleanRisk::High, CleanCategory::Browsers, 600 * kMiB, true), "600.0 MB", kRed, "7 个文件"},
        {item("mid", CleanRisk::Caution, CleanCategory::Browsers, 60 * kMiB, false), "60.0 MB", kAmber, "7 个文件"},
        {item("small", CleanRisk::Safe, CleanCategory::Browsers, 5 * kMiB, true), "5.0 MB", kPalette.text, "7 个文件"},
        {item("edge", CleanRisk::Safe, CleanCategory::Browsers, 50 * kMiB, false), "50.0 MB", kAmber, "7 个文件"},
        {item("win_winsxs", CleanRisk::Caution, CleanCategory::WindowsSystem, 0, false), "按需压缩", kPalette.text,
         "系统组件引擎"},
        {unscanned, "扫描中…", kPalette.text, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        make_state({c.item});
        // With no selection the row has no highlight and the detail card doesn't repeat the item's
        // texts, so what is found belongs to the row.
        state_->selected_item = std::nullopt;
        paint();
        // The first row starts 6 units below the card's top at 98.
        const float y = 98 + 6;
        const Color risk = risk_colour(c.item.risk);
        const auto box_fill = calls_at(canvas(), DrawOp::FillRoundRect, {32, y + 16, 20, 20});
        const auto box_line = calls_at(canvas(), DrawOp::StrokeRoundRect, {32, y + 16, 20, 20});
        // A ticked box is filled in the risk colour with a white mark and no outline; an empty one
        // has just the outline. Each branch also checks that the other look is absent.
        if (c.item.checked) {
            ASSERT_EQ(box_fill.size(), 1u);
            EXPECT_EQ(box_fill[0]->colour, risk);
            const DrawCall* mark = find_text(canvas(), "✓");
            ASSERT_NE(mark, nullptr);
            EXPECT_EQ(mark->colour, kWhite);
            EXPECT_EQ(mark->style.weight, FontWeight::Bold);
            EXPECT_TRUE(box_line.empty());
        } else {
            EXPECT_TRUE(box_fill.empty());
            ASSERT_EQ(box_line.size(), 1u);
            EXPECT_EQ(box_line[0]->colour, kPalette.border);
            EXPECT_EQ(box_line[0]->width, 1.5f);
            EXPECT_EQ(find_text(canvas(), "✓"), nullptr);
        }
        const auto badge = calls_at(canvas(), DrawOp::FillRoundRect, {60, y + 7, 56, 18});
        ASSERT_EQ(badge.size(), 1u);
        EXPECT_EQ(badge[0]->colour, with_alpha(risk, 0x28));
        const auto label = calls_at(canvas(), DrawOp::Text, {60, y + 7, 56, 18});
        ASSERT_EQ(label.size(), 1u);
        EXPECT_EQ(label[0]->text, reports::risk_label(c.item.risk));
        EXPECT_EQ(label[0]->colour, risk);

        // The size column starts at 600 - 128 = 472. The name starts at 124 and is 600 - 252 = 348
        // wide, so it ends at 472 too and the two can't overlap.
        const auto size = calls_at(canvas(), DrawOp::Text, {600 - 128, y + 7, 116, 20});
        ASSERT_EQ(size.size(), 1u);
        EXPECT_EQ(size[0]->text, c.size);
        EXPECT_EQ(size[0]->colour, c.size_colour);
        EXPECT_EQ(size[0]->style.align, TextAlign::Trailing);
        const auto second = calls_at(canvas(), DrawOp::Text, {600 - 128, y + 29, 116, 16});
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0]->text, c.second);
        const auto name = calls_at(canvas(), DrawOp::Text, {124, y + 6, 600 - 252, 20});
        ASSERT_EQ(name.size(), 1u);
        EXPECT_EQ(name[0]->text, c.item.name);
    }
    kx::testing::UiLanguageScope english(true);
    make_state({item("win_winsxs", CleanRisk::Caution, CleanCategory::WindowsSystem, 0, false)});
    paint();
    EXPECT_NE(find_text(canvas(), "On Demand"), nullptr);
    EXPECT_NE(find_text(canvas(), "Component Store"), nullptr);
}

TEST_F(CleanerPaintTest, SelectedAndHoveredRowLooks) {
    make_state(plain_items(3));
    state_->selected_item = 0;
    // The hovered zone is the check box, not the row. The painter has to link both ids of a row to
    // the same highlight, or the row would go dark when the mouse reaches its box.
    state_->hover_id = "chk_2";
    paint();
    const float y0 = 104;
    // A row's face is 52 high within a step of 56, which leaves 4 units between neighbours.
    const auto selected = calls_at(canvas(), DrawOp::FillRoundRect, {22, y0, 574, 52});
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]->colour, with_alpha(kPalette.accent, 0x24));
    const auto outline = calls_at(canvas(), DrawOp::StrokeRoundRect, {22, y0, 574, 52});
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_EQ(outline[0]->colour, kPalette.accent);
    // Hovering the check box lights its row.
    const auto hovered = calls_at(canvas(), DrawOp::FillRoundRect, {22, y0 + 112, 574, 52});
    ASSERT_EQ(hovered.size(), 1u);
    EXPECT_EQ(hovered[0]->colour, kPalette.panel);
    // Row 1 is neither selected nor hovered, so its face has no fill at all.
    EXPECT_TRUE(calls_at(canvas(), DrawOp::FillRoundRect, {22, y0 + 56, 574, 52}).empty());
}

TEST_F(CleanerPaintTest, RowZonesAreCutToTheViewportAndTheCheckZoneWins) {
    make_state(plain_items(41));
    // Row 1's top is at 98 + 6 + 56 - 90 = 70: 28 units above the card, 30 inside it.
    state_->scroll[0] = 90;
    paint();
    // Row 0 runs from 14 to 66 at this offset and ends before the card begins.
    EXPECT_EQ(find_zone(*state_, "row_0"), nullptr);  // wholly above: neither drawn nor clickable
    const CleanerHitZone* row = find_zone(*state_, "row_1");
    const CleanerHitZone* check = find_zone(*state_, "chk_1");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(check, nullptr);
    // The row's face runs from 70 to 122 and the viewport starts at 98 + 2 = 100, so 22 units are
    // left. The check zone is cut in the same way, or a click on the toolbar above could tick a
    // hidden box.
    EXPECT_TRUE(same_rect(zone_rect(*row), {22, 100, 574, 22})) << describe(zone_rect(*row));
    EXPECT_TRUE(same_rect(zone_rect(*check), {26, 100, 32, 22})) << describe(zone_rect(*check));
    // Drawn at its own place, clipped by the card's inner rectangle.
    EXPECT_EQ(calls_at(canvas(), DrawOp::Text, {124, 76, 348, 20}).size(), 1u);

    // The point lies in both zones of the row. The check zone is registered after the row zone,
    // and find_hit_zone prefers the later one; swapping the order would make the box impossible to
    // click.
    const CleanerHitZone* at_box = find_hit_zone(state_->hit_zones, {40, 110});
    ASSERT_NE(at_box, nullptr);
    EXPECT_EQ(at_box->id, "chk_1");
    const CleanerHitZone* at_name = find_hit_zone(state_->hit_zones, {200, 110});
    ASSERT_NE(at_name, nullptr);
    EXPECT_EQ(at_name->id, "row_1");
    // Above the card's inset nothing of the row is clickable.
    EXPECT_EQ(find_hit_zone(state_->hit_zones, {40, 99}), nullptr);

    // The bottom row is cut at top + LH - 2.
    const CleanerHitZone* last = nullptr;
    // Zones are added from the top down, so the last assignment leaves the lowest visible row.
    for (const CleanerHitZone& z : state_->hit_zones) {
        if (z.id.starts_with("row_")) {
            last = &z;
        }
    }
    ASSERT_NE(last, nullptr);
    // 98 + 500 - 2 = 596. The lower edge is cut by the same inset of 2 as the upper one.
    EXPECT_NEAR(last->y + last->h, 98 + 500 - 2, 0.01);
}

TEST_F(CleanerPaintTest, FilterWithoutMatchesDrawsNoRowsNorBarButKeepsTheDetail) {
    // The selection is an index into the full item list and not into the filtered view. Item 5
    // therefore keeps its detail card though the filter hides its row.
    std::vector<JunkItem> items = plain_items(41);
    items[5] = item("app_wechat_cache", CleanRisk::Caution, CleanCategory::SocialOffice, 3 * kMiB, true);
    items[5].targets = {"C:/Users/a/WeChat Files/x/Cache"};
    make_state(std::move(items));
    state_->category_filter = 5 - 1;  // Dev & Games: no item
    state_->selected_item = 5;
    state_->scroll[0] = 300;
    paint();
    EXPECT_FALSE(has_zone_with_prefix(*state_, "row_"));
    EXPECT_FALSE(has_zone_with_prefix(*state_, "chk_"));
    EXPECT_EQ(state_->max_scroll, 0);
    // With no rows the largest offset is 0, so the planted 300 is lowered to it.
    EXPECT_EQ(state_->scroll[0], 0);
    EXPECT_TRUE(same_rect(state_->scrollbar_track, {}));
    EXPECT_NE(find_text(canvas(), "项目 app_wechat_cache"), nullptr);
    EXPECT_NE(find_zone(*state_, "goto_chat_migrate"), nullptr);
}

TEST_F(CleanerPaintTest, DetailCardOfTheSelection) {
    std::vector<JunkItem> items = plain_items(3);
    items[1] = item("app_qq_media", CleanRisk::High, CleanCategory::SocialOffice, 3 * kMiB, true);
    items[1].needs_admin = true;
    items[1].targets = {"C:/t/1", "C:/t/2", "C:/t/3", "C:/t/4", "C:/t/5"};
    items[2].targets = {"C:/t/only"};
    make_state(std::move(items));
    // The detail card starts at 628, 12 units right of the list card's edge at 616, and its text
    // is inset by 14 on both sides: x is 628 + 14, and tw is the card's 337.5 less 28 = 309.5.
    const float x = 600 + 42;
    const float dw = 981.5f - 600 - 44;
    const float tw = dw - 28;

    state_->selected_item = 1;
    paint();
    EXPECT_EQ(calls_at(canvas(), DrawOp::StrokeRoundRect, {628, 98, dw, 500}).size(), 1u);
    const DrawCall* name = find_text(canvas(), "项目 app_qq_media");
    ASSERT_NE(name, nullptr);
    const auto heading = calls_at(canvas(), DrawOp::Text, {x, 98 + 14, tw, 40});
    ASSERT_EQ(heading.size(), 1u);
    // The heading has 40 units of height and may wrap, so a long name takes a second line.
    EXPECT_TRUE(heading[0]->style.wrap);
    EXPECT_NE(find_text(canvas(), "分类：社交办公与影音 · 参考：工具 · 需管理员"), nullptr);
    // High risk: a 96-unit box and the item's own note in the Chinese UI.
    const auto box = calls_at(canvas(), DrawOp::StrokeRoundRect, {x, 98 + 84, tw, 96});
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0]->colour, with_alpha(kRed, 0x8C));
    // The same box is filled and outlined in the risk colour at two strengths: a faint 0x1C for
    // the face and a stronger 0x8C for the border.
    EXPECT_EQ(calls_at(canvas(), DrawOp::FillRoundRect, {x, 98 + 84, tw, 96}).front()->colour, with_alpha(kRed, 0x1C));
    EXPECT_NE(find_text(canvas(), "危险程度：高危慎清"), nullptr);
    const auto note = calls_at(canvas(), DrawOp::Text, {x + 10, 98 + 112, tw - 20, 62});
    ASSERT_EQ(note.size(), 1u);
    EXPECT_EQ(note[0]->text, "后果 app_qq_media");
    // The count of places is the full number of targets, 5, although fewer paths are listed below
    // it.
    EXPECT_NE(find_text(canvas(), "扫描结果：3.0 MB (7 个文件, 5 个位置)"), nullptr);
    // Four paths at most.
    const float y = 98 + 84 + 96 + 14;
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(calls_at(canvas(), DrawOp::Text, {x, y + 112 + 18.0f * j, tw, 18}).size(), 1u) << j;
    }
    EXPECT_EQ(find_text(canvas(), "C:/t/5"), nullptr);
    // The chat link in blue, the open-folder button in the theme look.
    const CleanerHitZone* chat = find_zone(*state_, "goto_chat_migrate");
    ASSERT_NE(chat, nullptr);
    // The link is as wide as the text but at most 280, and 309.5 is cut to that here. It sits 36
    // units above the open-folder button: 28 for its own height and a gap of 8.
    EXPECT_TRUE(same_rect(zone_rect(*chat), {x, 98 + 500 - 74, std::min(tw, 280.0f), 28}));
    EXPECT_EQ(calls_at(canvas(), DrawOp::FillRoundRect, zone_rect(*chat)).front()->colour, kBlue);
    const CleanerHitZone* open = find_zone(*state_, "open_selected_target");
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(same_rect(zone_rect(*open), {x, 98 + 500 - 38, 186, 28}));

    // A Safe item without chat link: a 58-unit box; the English note in the English UI.
    {
        // In English the note is a general sentence for the risk level; the item's own note is
        // Chinese text and is shown in the Chinese UI.
        kx::testing::UiLanguageScope english(true);
        state_->selected_item = 2;
        paint();
        EXPECT_EQ(calls_at(canvas(), DrawOp::StrokeRoundRect, {x, 98 + 84, tw, 58}).size(), 1u);
        EXPECT_NE(
            find_text(canvas(), "Safe to clean: files currently locked by running apps are automatically skipped."),
            nullptr);
        EXPECT_EQ(find_zone(*state_, "goto_chat_migrate"), nullptr);
        EXPECT_NE(find_zone(*state_, "open_selected_target"), nullptr);
        EXPECT_NE(find_text(canvas(), "Risk Level: Safe"), nullptr);
    }

    // An index past the list: an empty card.
    state_->selected_item = 3;
    paint();
    EXPECT_EQ(calls_at(canvas(), DrawOp::StrokeRoundRect, {628, 98, dw, 500}).size(), 1u);
    EXPECT_TRUE(calls_at(canvas(), DrawOp::Text, {x, 98 + 14, tw, 40}).empty());
    EXPECT_EQ(find_zone(*state_, "goto_chat_migrate"), nullptr);
    EXPECT_EQ(find_zone(*state_, "open_selected_target"), nullptr);
}

TEST_F(CleanerPaintTest, TargetPathsStopAboveTheCardsButtons) {
    // The list of paths must not run into the buttons at the card's foot. A path is drawn when it
    // ends above the limit, 78 units before the card's lower edge.
    std::vector<JunkItem> items = plain_items(1);
    items[0].targets = {"C:/t/1", "C:/t/2", "C:/t/3", "C:/t/4"};
    // H 300: LH is the floor of 160, so paths must end by 98 + 160 - 78 = 180, above the first.
    make_state(std::move(items), 981.5f, 300);
    paint();
    // For a Safe item the first path would start at 98 + 84 + 58 + 14 + 112 = 366, far below the
    // limit of 180, so not even one fits.
    EXPECT_EQ(find_text(canvas(), "C:/t/1"), nullptr);
    // With more room all four show; a name that is not valid text still shows, mended.
    // A lone byte 0xFF elsewhere, an unpaired surrogate on Windows.
    using Unit = std::filesystem::path::value_type;
    // Built in the path's native character type, so the broken name reaches the painter unchanged;
    // going through a UTF-8 string would fail or mend it too early.
    std::filesystem::path::string_type bad = std::filesystem::path("C:/t/").native();
    bad.push_back(static_cast<Unit>(sizeof(Unit) == 1 ? 0xFF : 0xD800));
    bad.push_back(static_cast<Unit>('4'));
    state_->items[0].targets[3] = std::filesystem::path(bad);
    // The card is now 1000 - 98 - 66 = 836 high and the limit lies at 856, while the fourth path
    // ends at 366 + 3 x 18 + 18 = 438.
    state_->height = 1000;
    paint();
    EXPECT_NE(find_text(canvas(), "C:/t/3"), nullptr);
    // The broken unit becomes one replacement character and the "4" after it survives. An
    // exception from the text conversion would end the paint halfway through the frame.
    EXPECT_NE(find_text(canvas(), "C:/t/\uFFFD4"), nullptr);
}

TEST_F(CleanerPaintTest, FooterSummaryStatusAndCleanButton) {
    struct Case {
        bool english;
        bool high;
        bool scanning;
        bool cleaning;
        std::string summary;
        Color summary_colour;
        Color button;
        std::string caption;
    };
    const Case cases[] = {
        {true, false, false, false, "Scanned: 9.0 MB  |  Selected 2 · Est. Free: 1.5 MB", kPalette.text, kGreen,
         "Clean Now (1.5 MB)"},
        {true, true, false, false, "Scanned: 9.0 MB  |  Selected 3 · Est. Free: 2.5 MB (Includes high-risk items)",
         kRed, kRed, "Clean Now (2.5 MB)"},
        {true, true, true, false, "Scanned: 9.0 MB  |  Selected 3 · Est. Free: 2.5 MB (Includes high-risk items)", kRed,
         kSlate, "Scanning (12/41)…"},
        {false, false, false, true, "已扫描总计：9.0 MB  |  已勾选 2 · 预计释放：1.5 MB", kPalette.text, kSlate,
         "正在清理…"},
        {false, true, false, false,
         "已扫描总计：9.0 MB  |  已勾选 3 · 预计释放：2.5 MB（含高危项，清理前将弹窗告知后果）", kRed, kRed,
         "立即清理 (2.5 MB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        kx::testing::UiLanguageScope language(c.english);
        // The four items add up to 1 + 0.5 + 1 + 6.5 = 9.0 MB scanned. Ticked are 1.5 MB, or 2.5
        // MB with item c. Item d is high risk but not ticked, so it must not turn the summary red.
        std::vector<JunkItem> items{
            item("a", CleanRisk::Safe, CleanCategory::WindowsSystem, kMiB, true),
            item("b", CleanRisk::Caution, CleanCategory::Browsers, kMiB / 2, true),
            item("c", CleanRisk::High, CleanCategory::DevGames, kMiB, c.high),
            item("d", CleanRisk::High, CleanCategory::DevGames, 6 * kMiB + kMiB / 2, false),
        };
        make_state(std::move(items));
        state_->junk_scanning = c.scanning;
        state_->cleaning = c.cleaning;
        state_->progress_done = 12;
        state_->progress_total = 41;
        state_->status = "状态行";
        paint();
        const float w = 981.5f;
        const float h = 664;
        const auto band = calls_at(canvas(), DrawOp::FillRect, {0, h - 58, w, 58});
        // The footer band starts 58 units above the lower edge, 8 below the end of the list card.
        ASSERT_EQ(band.size(), 1u);
        EXPECT_EQ(band[0]->colour, kPalette.background);
        const auto summary = calls_at(canvas(), DrawOp::Text, {18, h - 50, w - 318, 20});
        ASSERT_EQ(summary.size(), 1u);
        // The summary keeps its warning and red colour while a scan runs; just the button goes
        // slate, since a busy state wins over the risk colour there.
        EXPECT_EQ(summary[0]->text, c.summary);
        EXPECT_EQ(summary[0]->colour, c.summary_colour);
        const auto status = calls_at(canvas(), DrawOp::Text, {18, h - 28, w - 318, 18});
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0]->text, "状态行");
        EXPECT_EQ(status[0]->colour, kPalette.text_muted);

        const CleanerHitZone* clean = find_zone(*state_, "clean_now");
        // The zone is registered in busy states too. The paint changes colour and caption, so a
        // click can still arrive during a scan or a clean and its handler has to deal with that.
        ASSERT_NE(clean, nullptr);
        EXPECT_TRUE(same_rect(zone_rect(*clean), {w - 196, h - 46, 178, 34}));
        EXPECT_EQ(calls_at(canvas(), DrawOp::FillRoundRect, zone_rect(*clean)).front()->colour, c.button);
        const auto caption = calls_at(canvas(), DrawOp::Text, {w - 196 + 4, h - 46, 170, 34});
        ASSERT_EQ(caption.size(), 1u);
        EXPECT_EQ(caption[0]->text, c.caption);
        EXPECT_EQ(caption[0]->colour, kWhite);
        // The footer's rescan is the tab's second zone of that id.
        int rescans = 0;
        for (const CleanerHitZone& z : state_->hit_zones) {
            rescans += z.id == "rescan" ? 1 : 0;
        }
        EXPECT_EQ(rescans, 2);
        // Taken by position, second from the end, since a search by id would return the toolbar's
        // rescan button.
        EXPECT_TRUE(same_rect(zone_rect(state_->hit_zones[state_->hit_zones.size() - 2]), {w - 296, h - 46, 92, 34}));
        EXPECT_EQ(state_->hit_zones.back().id, "clean_now");
    }
}

// The hit test depends on registration order, so the full list is fixed here: tab bar, filters and
// commands, rows each followed by their check box, detail card, footer. The two rows fit the card,
// so no scrollbar zone appears.
TEST_F(CleanerPaintTest, ZonesFollowThePaintOrder) {
    std::vector<JunkItem> items = plain_items(2);
    // The test selects nothing itself, yet the expected list has the detail card's two zones: a
    // new state already shows its first item. That item needs this id for the chat link and a
    // target for the open-folder button.
    items[0].id = "app_wechat_media";
    items[0].targets = {"C:/t"};
    make_state(std::move(items));
    paint();
    std::vector<std::string> ids;
    for (const CleanerHitZone& z : state_->hit_zones) {
        ids.push_back(z.id);
    }
    const std::vector<std::string> want{
        "tab_junk", "tab_wiz", "tab_chat",          "tab_report",           "cat_all", "cat_sys",  "cat_brw",
        "cat_soc",  "cat_dev", "select_none",       "select_recommended",   "rescan",  "row_0",    "chk_0",
        "row_1",    "chk_1",   "goto_chat_migrate", "open_selected_target", "rescan",  "clean_now"};
    EXPECT_EQ(ids, want);
}

// ---- The reports tab -------------------------------------------------------------------------

constexpr std::uint64_t kGiB = 1024 * kMiB;

reports::DriveSpaceSnapshot drive(std::string_view name, std::uint64_t total, std::uint64_t free) {
    return {.drive = std::string(name), .total_bytes = total, .free_bytes = free};
}

// The label is "r" plus the number, the value a state's report_id is compared with to mark the
// open entry. The seconds start at 10 so that they keep two digits for the entry counts used here.
reports::ReportHistoryEntry history_entry(std::size_t n, reports::ReportKind kind = reports::ReportKind::Cleanup) {
    reports::ReportHistoryEntry e;
    e.label = "r" + std::to_string(n);
    e.summary = "释放 1.0 MB · 1 项";
    e.started_at = "2026-12-27 10:00:" + std::to_string(10 + n);
    e.report_kind = kind;
    return e;
}

// The id "r0" equals the label of history entry 0, so a tab built with this report shows that
// entry as open. One drive gains 2 GB, and the item rows are identical, since the tests look at
// their number and not at their differences.
reports::CleanReport clean_report(std::size_t items = 2) {
    reports::CleanReport r;
    r.id = "r0";
    r.started_at = "2026-12-27 10:00:10";
    r.finished_at = "2026-12-27 10:00:12";
    // 2345 ms is shown as "2.35 s", rounded to two decimals.
    r.duration_ms = 2345;
    r.total_before_bytes = 3 * kMiB;
    r.total_freed_bytes = 2 * kMiB;
    r.total_cleaned_files = 9;
    r.total_skipped_files = 1;
    r.before_drives = {drive("C:\\", 100 * kGiB, 10 * kGiB)};
    r.after_drives = {drive("C:\\", 100 * kGiB, 12 * kGiB)};
    for (std::size_t i = 0; i < items; ++i) {
        r.items.push_back({.id = "win_temp",
                           .name = "用户临时文件 (%TEMP%)",
                           .risk = CleanRisk::Caution,
                           .before_bytes = 3 * kMiB,
                           .freed_bytes = 2 * kMiB,
                           .cleaned_files = 9,
                           .skipped_files = 1,
                           .status = "完成"});
    }
    return r;
}

class CleanerReportsTabTest : public CleanerPaintTest {
protected:
    // W 1100 and H 700: HL = 574 (entries down to 634), RV = 818.
    void make_tab(std::size_t entries, std::optional<reports::CleanReport> report) {
        // The report cards take what is right of the history card: 1100 - 266 - 16 = 818. The
        // history card runs from 64 down to 700 - 62 = 638.
        make_state({}, 1100, 700);
        state_->tab = 3;
        for (std::size_t n = 0; n < entries; ++n) {
            state_->reports.push_back(history_entry(n));
        }
        state_->report = std::move(report);
        // Read from the state, because the parameter has just been moved from. Without a report
        // the id is empty and matches no entry.
        state_->report_id = state_->report ? state_->report->id : "";
    }
};

// With no report the right side holds a hint in place of the cards. The selection and delete
// buttons stay even for an empty list, while copy and export disappear, as they would have nothing
// to work on.
TEST_F(CleanerReportsTabTest, WithoutAReportOnlyTheHistoryAndTheHintAreDrawn) {
    make_tab(0, std::nullopt);
    state_->history_scroll = 40;
    paint();
    EXPECT_TRUE(same_rect(state_->history_rect, {16, 64, 238, 574}));
    EXPECT_EQ(calls_at(canvas(), DrawOp::StrokeRoundRect, {16, 64, 238, 574}).size(), 1u);
    EXPECT_NE(find_text(canvas(), "历史报表 (0)"), nullptr);
    EXPECT_NE(find_text(canvas(), "暂无已保存的历史报表"), nullptr);
    // The planted offset of 40 is lowered to 0, since an empty list has nothing to scroll.
    EXPECT_EQ(state_->history_scroll, 0);
    // The hint's area is inset by 24 from both edges of the right part: 266 + 24 = 290 and 818 -
    // 48.
    const auto hint = calls_at(canvas(), DrawOp::Text, {290, 150, 818 - 48, 80});
    ASSERT_EQ(hint.size(), 1u);
    EXPECT_TRUE(hint[0]->text.starts_with("尚未生成清理结果报表。\n请先在「垃圾清理」页签")) << hint[0]->text;
    EXPECT_TRUE(hint[0]->style.wrap);
    EXPECT_FALSE(hint[0]->style.vcentre);
    EXPECT_EQ(hint[0]->style.align, TextAlign::Centre);
    for (std::string_view id : {"report_copy", "report_export_xlsx", "report_export_pdf"}) {
        EXPECT_EQ(find_zone(*state_, id), nullptr) << id;
    }
    for (std::string_view id : {"rep_sel_all", "rep_sel_none", "rep_batch_del"}) {
        EXPECT_NE(find_zone(*state_, id), nullptr) << id;
    }
    // No footer band, no cards.
    EXPECT_TRUE(calls_at(canvas(), DrawOp::FillRect, {0, 700 - 54, 1100, 54}).empty());
    EXPECT_TRUE(calls_at(canvas(), DrawOp::StrokeRoundRect, {266, 64, 197, 64}).empty());
}

// Entries are ticked for deletion, so box and button use red here and not the accent colour. At a
// count of 0 the button turns slate but keeps its place.
TEST_F(CleanerReportsTabTest, TickedEntriesAreRedAndCountedOnTheDeleteButton) {
    kx::testing::UiLanguageScope english(true);
    struct Case {
        bool ticked;
        std::string caption;
        Color fill;
    };
    for (const Case& c : {Case{false, "Delete (0)", kSlate}, Case{true, "Delete (1)", kRed}}) {
        SCOPED_TRACE(c.caption);
        make_tab(3, std::nullopt);
        state_->reports[1].checked = c.ticked;
        paint();
        // The first entry's top is at 140 and each takes 54, so entry 1 starts at 194 and its box
        // 15 below that.
        const float y = 140 + 54;
        const RectF box{30, y + 15, 18, 18};
        if (c.ticked) {
            ASSERT_EQ(calls_at(canvas(), DrawOp::FillRoundRect, box).size(), 1u);
            EXPECT_EQ(calls_at(canvas(), DrawOp::FillRoundRect, box)[0]->colour, kRed);
            const auto tick = calls_at(canvas(), DrawOp::Text, box);
            ASSERT_EQ(tick.size(), 1u);
            EXPECT_EQ(tick[0]->text, "✓");
            EXPECT_EQ(tick[0]->colour, kWhite);
        } else {
            const auto outline = calls_at(canvas(), DrawOp::StrokeRoundRect, box);
            ASSERT_EQ(outline.size(), 1u);
            EXPECT_EQ(outline[0]->colour, kPalette.border);
            // The stored width is a float and 1.2 a double; the two are not equal in binary, so an
            // exact comparison would fail.
            EXPECT_NEAR(outline[0]->width, 1.2, 0.001);
        }
        const DrawCall* caption = find_text(canvas(), c.caption);
        ASSERT_NE(caption, nullptr);
        const auto face = calls_at(canvas(), DrawOp::FillRoundRect, {132, 100, 112, 24});
        ASSERT_EQ(face.size(), 1u);
        EXPECT_EQ(face[0]->colour, c.fill);
        EXPECT_NE(find_text(canvas(), "Saved Reports (3)"), nullptr);
        EXPECT_NE(find_text(canvas(), "Clean"), nullptr);  // the kind badge
        // The entry stores its summary in Chinese. The painter rewrites it for the English UI at
        // draw time and the stored text is left as it is.
        EXPECT_NE(find_text(canvas(), "Freed 1.0 MB · 1 items"), nullptr) << "summary in English";
    }
}

TEST_F(CleanerReportsTabTest, OpenEntryIsHighlightedWhenPartlyScrolledOutAndItsZonesAreCut) {
    struct Case {
        std::size_t open;
        float scroll;
        float y;       // the entry's top
        float zone_y;  // its zones, cut to 136 .. 634
        float zone_h;
    };
    // Entry 0 starts at 140 - 20 = 120 and ends at 170, so from 136 on 34 units remain. Entry 9
    // starts at 140 + 9 x 54 - 20 = 606 and would end at 656; cut at 634, it keeps 28. The
    // highlight is drawn at full size in both cases and just the zones are cut.
    for (const Case& c : {Case{0, 20, 120, 136, 34}, Case{9, 20, 606, 606, 28}}) {
        SCOPED_TRACE(c.open);
        make_tab(20, std::nullopt);
        // An entry counts as open when its label equals report_id. That works without a loaded
        // report, so the highlight can be tested alone.
        state_->report_id = state_->reports[c.open].label;
        state_->history_scroll = c.scroll;
        paint();
        const auto fill = calls_at(canvas(), DrawOp::FillRoundRect, {22, c.y, 226, 50});
        ASSERT_EQ(fill.size(), 1u);
        EXPECT_EQ(fill[0]->colour, with_alpha(kPalette.accent, 0x26));
        EXPECT_EQ(calls_at(canvas(), DrawOp::StrokeRoundRect, {22, c.y, 226, 50}).size(), 1u);
        const std::string n = std::to_string(c.open);
        const CleanerHitZone* row = find_zone(*state_, "hist_row_" + n);
        const CleanerHitZone* chk = find_zone(*state_, "hist_chk_" + n);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(chk, nullptr);
        EXPECT_TRUE(same_rect(zone_rect(*row), {22, c.zone_y, 226, c.zone_h})) << describe(zone_rect(*row));
        EXPECT_TRUE(same_rect(zone_rect(*chk), {24, c.zone_y, 28, c.zone_h})) << describe(zone_rect(*chk));
        // The check zone comes after its row zone, so it wins.
        EXPECT_GT(chk, row);
        EXPECT_EQ(find_hit_zone(state_->hit_zones, {30, c.zone_y + 1})->id, "hist_chk_" + n);
        // Entries wholly below the viewport have no zone; no scrollbar is drawn for the list.
        EXPECT_EQ(find_zone(*state_, "hist_row_10"), nullptr);
        EXPECT_TRUE(same_rect(state_->scrollbar_track, {}));
    }
    // The offset is lowered to the last entry: 54 × 20 − 498 + 8.
    state_->history_scroll = 10'000;
    paint();
    EXPECT_FLOAT_EQ(state_->history_scroll, 590);
    // At offset 590 the last entry runs from 576 to 626 and leaves 8 units of padding above 634.
    EXPECT_NE(find_zone(*state_, "hist_row_19"), nullptr);
}

// Checks the tab from top to bottom with 30 rows, enough to make the table scroll: cards, drive
// chart, table, footer. The offset set here is far too large so that the clamp has to act.
TEST_F(CleanerReportsTabTest, CleanupCardsTableAndFooter) {
    kx::testing::UiLanguageScope english(true);
    make_tab(1, clean_report(30));
    state_->scroll[3] = 9'999;
    state_->status = "status line";
    paint();
    // CW = floor(788 / 4) = 197.
    const std::vector<std::pair<std::string, std::string>> cards{{"Selected Before", "3.0 MB"},
                                                                 {"Actual Freed", "2.0 MB"},
                                                                 {"Cleaned / Skipped", "9 / 1"},
                                                                 {"Duration", "2.35 s"}};
    for (std::size_t c = 0; c < cards.size(); ++c) {
        // The step is the card's width of 197 plus a gap of 10.
        const float x = 266 + static_cast<float>(c) * 207;
        SCOPED_TRACE(cards[c].first);
        EXPECT_EQ(calls_at(canvas(), DrawOp::StrokeRoundRect, {x, 64, 197, 64}).size(), 1u);
        const auto label = calls_at(canvas(), DrawOp::Text, {x + 12, 72, 173, 16});
        const auto value = calls_at(canvas(), DrawOp::Text, {x + 12, 92, 173, 26});
        ASSERT_EQ(label.size(), 1u);
        ASSERT_EQ(value.size(), 1u);
        EXPECT_EQ(label[0]->text, cards[c].first);
        EXPECT_EQ(value[0]->text, cards[c].second);
    }
    // The search returns the first "2.0 MB", and the cards are drawn before the table, so this is
    // the value on the card.
    EXPECT_EQ(find_text(canvas(), "2.0 MB")->colour, kGreen);
    // One pair: CHH 86, TT 232, TH 406, VH 372; the table offset is lowered to 28 × 30 − 372 + 8.
    EXPECT_EQ(calls_at(canvas(), DrawOp::StrokeRoundRect, {266, 232, 818, 406}).size(), 1u);
    // The table starts 10 units below the chart, 136 + 86 + 10 = 232, and reaches the shared lower
    // edge at 638, which gives 406. Its header takes 34 of that, so 372 are left for rows.
    EXPECT_FLOAT_EQ(state_->scroll[3], 476);
    EXPECT_FLOAT_EQ(state_->max_scroll, 476);
    EXPECT_TRUE(same_rect(state_->scrollbar_track, {818 + 252 - 2, 232 + 34, 14, 372 - 8}))
        << describe(state_->scrollbar_track);
    // Rows register no zones; the visible ones are drawn.
    EXPECT_NE(find_text(canvas(), "User Temp Files (%TEMP%)"), nullptr);
    EXPECT_NE(find_text(canvas(), "9/1"), nullptr);
    EXPECT_NE(find_text(canvas(), "Caution"), nullptr);
    const std::vector<std::string> want{"rep_sel_all", "rep_sel_none", "rep_batch_del",      "hist_row_0",
                                        "hist_chk_0",  "report_copy",  "report_export_xlsx", "report_export_pdf"};
    std::vector<std::string> ids;
    for (const CleanerHitZone& z : state_->hit_zones) {
        // Tab and scrollbar zones are left out, since other checks cover them. What is left shows
        // that the table's rows register nothing.
        if (!z.id.starts_with("tab_") && !z.id.starts_with("scroll")) {
            ids.push_back(z.id);
        }
    }
    EXPECT_EQ(ids, want);
    // The footer band, status and buttons.
    EXPECT_EQ(calls_at(canvas(), DrawOp::FillRect, {0, 646, 1100, 54}).size(), 1u);
    EXPECT_EQ(calls_at(canvas(), DrawOp::Text, {18, 662, 670, 22}).front()->text, "status line");
    EXPECT_TRUE(same_rect(zone_rect(*find_zone(*state_, "report_copy")), {706, 658, 88, 30}));
    // The three buttons end 18 units before the right edge and stand 8 apart: 706 + 88 + 8 = 802
    // and 802 + 138 + 8 = 948.
    EXPECT_TRUE(same_rect(zone_rect(*find_zone(*state_, "report_export_xlsx")), {802, 658, 138, 30}));
    EXPECT_TRUE(same_rect(zone_rect(*find_zone(*state_, "report_export_pdf")), {948, 658, 134, 30}));
    EXPECT_EQ(calls_at(canvas(), DrawOp::FillRoundRect, {802, 658, 138, 30}).front()->colour, kGreen);
    EXPECT_EQ(calls_at(canvas(), DrawOp::FillRoundRect, {948, 658, 134, 30}).front()->colour, kBlue);
    EXPECT_NE(find_text(canvas(), "Export (.xlsx)"), nullptr);
    EXPECT_NE(find_text(canvas(), "Export PDF"), nullptr);
}

TEST_F(CleanerReportsTabTest, DriveChartPairsAtMostThreeDrivesOfBothLists) {
    struct Case {
        std::string name;
        std::vector<reports::DriveSpaceSnapshot> before;
        std::vector<reports::DriveSpaceSnapshot> after;
        float card_h;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // Pairs follow the order of the "before" list, and a drive missing from either list is
    // dropped. F: is in both but comes fourth, and G: and H: are known just afterwards. The card
    // is 86 high for one pair and grows by 54 for each further one, so three give 194; with no
    // pair it keeps 86.
    const std::vector<Case> cases{
        {"four drives, one only after",
         {drive("C:\\", kGiB, 1), drive("D:\\", kGiB, 1), drive("E:\\", kGiB, 1), drive("F:\\", kGiB, 1)},
         {drive("G:\\", kGiB, 1), drive("C:\\", kGiB, 1), drive("D:\\", kGiB, 1), drive("E:\\", kGiB, 1),
          drive("F:\\", kGiB, 1)},
         194,
         {"C:\\", "D:\\", "E:\\"},
         {"F:\\", "G:\\"}},
        {"an after-only drive",
         {drive("C:\\", kGiB, 1)},
         {drive("H:\\", kGiB, 1), drive("C:\\", kGiB, 1)},
         86,
         {"C:\\"},
         {"H:\\"}},
        {"no common drive", {drive("C:\\", kGiB, 1)}, {drive("D:\\", kGiB, 1)}, 86, {}, {"C:\\", "D:\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports::CleanReport r = clean_report();
        r.before_drives = c.before;
        r.after_drives = c.after;
        make_tab(1, r);
        paint();
        EXPECT_EQ(calls_at(canvas(), DrawOp::StrokeRoundRect, {266, 136, 818, c.card_h}).size(), 1u);
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            const auto label =
                calls_at(canvas(), DrawOp::Text, {278, 136 + 30 + 54 * static_cast<float>(i) + 4, 36, 20});
            ASSERT_EQ(label.size(), 1u);
            EXPECT_EQ(label[0]->text, c.shown[i]);
        }
        for (const std::string& d : c.hidden) {
            EXPECT_EQ(find_text(canvas(), d), nullptr) << d;
        }
        // The heading and the freed-space label are drawn in all three cases, also when no drive
        // could be paired.
        EXPECT_NE(find_text(canvas(), "磁盘可用空间图形对比 (清理前 → 清理后 · 2026-12-27 10:00:12)"), nullptr);
        EXPECT_NE(find_text(canvas(), "本次释放"), nullptr);
    }
}

// A bar shows the used share of a drive. For C: that falls from 90 of 100 GB to 88, and the green
// piece fills the 0.02 gained, right after the blue bar.
TEST_F(CleanerReportsTabTest, FreedSpaceDrawsTheGreenSegmentAndLostSpaceAMinus) {
    kx::testing::UiLanguageScope english(true);
    reports::CleanReport r = clean_report();
    r.before_drives = {drive("C:\\", 100 * kGiB, 10 * kGiB), drive("D:\\", 50 * kGiB, 5 * kGiB)};
    r.after_drives = {drive("C:\\", 100 * kGiB, 12 * kGiB), drive("D:\\", 50 * kGiB, 4 * kGiB)};
    make_tab(1, r);
    paint();
    // G 486, BW 444, TX 842, TW 232; C: ub 0.9, ua 0.88.
    const float c_row = 166;
    // The blue bar is 444 x 0.88 = 390.72 wide and the green piece 444 x 0.02 = 8.88; together
    // they reach the length of the slate bar above, 444 x 0.9 = 399.6.
    const float aw = 444 * 0.88f;
    const auto bar = calls_at(canvas(), DrawOp::FillRoundRect, {388, c_row + 25, aw, 13});
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(bar[0]->colour, kBlue);
    EXPECT_EQ(calls_at(canvas(), DrawOp::FillRoundRect, {388, c_row + 4, 444 * 0.9f, 13}).front()->colour, kSlate);
    const auto segment = calls_at(canvas(), DrawOp::FillRoundRect, {388 + aw, c_row + 25, 444 * 0.02f, 13});
    ASSERT_EQ(segment.size(), 1u);
    EXPECT_EQ(segment[0]->colour, kGreen);
    const auto gained = calls_at(canvas(), DrawOp::Text, {842, c_row + 23, 232, 16});
    ASSERT_EQ(gained.size(), 1u);
    EXPECT_EQ(gained[0]->text, "Free 12.00 GB (+2.00 GB, 88.0% used)");
    EXPECT_EQ(gained[0]->colour, kGreen);
    EXPECT_EQ(calls_at(canvas(), DrawOp::Text, {842, c_row + 2, 232, 16}).front()->text, "Free 10.00 GB (90.0% used)");
    // D: lost 1 GB: a minus, `text`, and no green after its blue bar.
    const float d_row = c_row + 54;
    const auto lost = calls_at(canvas(), DrawOp::Text, {842, d_row + 23, 232, 16});
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0]->text, "Free 4.00 GB (-1.00 GB, 92.0% used)");
    EXPECT_EQ(lost[0]->colour, kPalette.text);
    // Goes over the fills that start at D:'s lower bar, whatever their x or width, so a green
    // piece of an unexpected size would be caught too.
    for (const DrawCall& call : canvas().calls()) {
        if (call.op == DrawOp::FillRoundRect && near(call.rect.y, d_row + 25)) {
            EXPECT_NE(call.colour, kGreen);
        }
    }
}

// A migration report uses the same four cards with other labels and takes their values from
// migration_detail. It also adds a box with both paths, which pushes the chart down.
TEST_F(CleanerReportsTabTest, MigrationReportCardsBoxAndChartLabels) {
    reports::CleanReport r = clean_report(1);
    r.report_kind = reports::ReportKind::ChatMigration;
    r.migration_detail = reports::MigrationReportDetail{.app_name = "WeChat",
                                                        .source_path = "C:\\Users\\u\\Documents\\WeChat Files",
                                                        .dest_path = "D:\\Chat\\WeChat Files",
                                                        .migrated_bytes = 3 * kGiB,
                                                        .migrated_files = 12,
                                                        .junction_type = "Junction",
                                                        .verified = true};
    {
        kx::testing::UiLanguageScope english(true);
        make_tab(1, r);
        paint();
        const std::vector<std::pair<std::string, std::string>> cards{{"Migrated App", "WeChat"},
                                                                     {"Total Migrated", "3.00 GB"},
                                                                     {"Files / Verified", "12 · 100%"},
                                                                     {"Duration", "2.35 s"}};
        for (std::size_t c = 0; c < cards.size(); ++c) {
            const float x = 266 + static_cast<float>(c) * 207;
            EXPECT_EQ(calls_at(canvas(), DrawOp::Text, {x + 12, 72, 173, 16}).front()->text, cards[c].first);
            EXPECT_EQ(calls_at(canvas(), DrawOp::Text, {x + 12, 92, 173, 26}).front()->text, cards[c].second);
        }
        EXPECT_TRUE(cards[2].second.ends_with("· 100%"));
        EXPECT_NE(
            find_text(canvas(), "Migration Path: C:\\Users\\u\\Documents\\WeChat Files   ➜   D:\\Chat\\WeChat Files"),
            nullptr);
    }
    // The English scope has ended, so the tab is built and painted again in Chinese to check the
    // labels that differ from a cleanup report.
    make_tab(1, r);
    paint();
    // The box at 136 moves the chart to 198.
    EXPECT_EQ(calls_at(canvas(), DrawOp::FillRoundRect, {266, 136, 818, 54}).front()->colour, with_alpha(kBlue, 0x14));
    // The box takes 54 units and a gap of 8: 136 + 54 + 8 = 198. The chart's height stays 86, as
    // there is still one drive pair.
    EXPECT_EQ(calls_at(canvas(), DrawOp::StrokeRoundRect, {266, 198, 818, 86}).size(), 1u);
    EXPECT_NE(find_text(canvas(), "磁盘可用空间图形对比 (迁移前 → 迁移后 · 2026-12-27 10:00:12)"), nullptr);
    // The first drive row starts 30 below the chart's top, at 228. The label for "before" stands 2
    // below that and the one for "after" 23 below.
    EXPECT_EQ(calls_at(canvas(), DrawOp::Text, {346, 198 + 30 + 2, 40, 16}).front()->text, "迁移前");
    EXPECT_EQ(calls_at(canvas(), DrawOp::Text, {346, 198 + 30 + 23, 40, 16}).front()->text, "迁移后");
    EXPECT_NE(find_text(canvas(), "迁移聊天软件"), nullptr);
    EXPECT_NE(find_text(canvas(), "联接方式：Junction  ·  状态：已通过完整性校验，聊天软件无需重设路径即可无缝使用"),
              nullptr);
}

}  // namespace
}  // namespace kx::ui::cleaner_window
