// The space analysis tab on the recording canvas: drive and mode buttons, the up button and the
// path line, the list's share bars, size texts, clamp and clipped zones, the type card and its
// stop rule, the footer's actions, and the English texts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cleaner_test_support.h"
#include "kx/services/cleaner/clean_tasks.h"
#include "kx/services/space_scanner/space_view.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/cleaner_window/cleaner_paint.h"
#include "kx/ui/cleaner_window/cleaner_widgets.h"
#include "kx/ui/recording_canvas.h"

namespace kx::ui::cleaner_window {
namespace {

using testing::kPalette;

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

// Hands out the same canvas for each frame, so the calls of a paint can still be read after the
// frame has ended.
struct FakeTarget final : CleanerRenderTarget {
    RecordingCanvas canvas;
    Canvas* begin_frame(Color) override { return &canvas; }
    void end_frame() override {}
};

// Positions and widths come out of float arithmetic, such as 124 × 0.12 for a bar, so they are
// compared to within a hundredth of a unit instead of exactly.
bool near(float a, float b) {
    return std::fabs(a - b) < 0.01f;
}
bool same_rect(RectF a, RectF b) {
    return near(a.x, b.x) && near(a.y, b.y) && near(a.w, b.w) && near(a.h, b.h);
}

// W 1100 and H 700: FL = 718, CH = 514, VH = 482, RW = 338, TX = 760, TW = 310.
constexpr float kFl = 718;

// Paints the whole window and reads back its two results: the draw calls on the canvas and the hit
// zones in the state. A test changes `state_`, calls paint(), then searches by text, rectangle or
// zone id. The pointers found belong to the last frame and must not be used after the next
// paint().
class CleanerSpaceTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = make_cleaner_state({}, kPalette, {});
        // The rectangles in the tests are worked out from this size, many of them as 1100 or 700
        // less a distance from the right or bottom edge.
        state_->width = 1100;
        state_->height = 700;
        state_->tab = 1;
        state_->drives = {{.drive = "C:\\"}};
    }
    void paint() {
        // Cleared first, so that a search cannot find a call of an earlier frame; several tests
        // paint more than once and expect a text to be gone.
        target_.canvas.clear();
        paint_cleaner(*state_, &target_);
    }
    const std::vector<DrawCall>& calls() const { return target_.canvas.calls(); }
    // Compares the whole string and gives the first match. A text drawn twice, such as the share
    // "0.0%", needs its own loop over the calls with the rectangle as well.
    const DrawCall* text(std::string_view t) const {
        for (const DrawCall& c : calls()) {
            if (c.op == DrawOp::Text && c.text == t) {
                return &c;
            }
        }
        return nullptr;
    }
    // Matches the top-left corner and ignores the size, because a bar's track and its coloured
    // part start at the same point. The draw order is kept: [0] is the track and [1], if there is
    // one, the part on top.
    std::vector<const DrawCall*> fills_at(float x, float y) const {
        std::vector<const DrawCall*> out;
        for (const DrawCall& c : calls()) {
            if (c.op == DrawOp::FillRoundRect && near(c.rect.x, x) && near(c.rect.y, y)) {
                out.push_back(&c);
            }
        }
        return out;
    }
    const DrawCall* fill_exactly(RectF r) const {
        for (const DrawCall& c : calls()) {
            if (c.op == DrawOp::FillRoundRect && same_rect(c.rect, r)) {
                return &c;
            }
        }
        return nullptr;
    }
    const CleanerHitZone* zone(std::string_view id) const {
        for (const CleanerHitZone& z : state_->hit_zones) {
            if (z.id == id) {
                return &z;
            }
        }
        return nullptr;
    }
    // A button is active when its face is the accent.
    bool active(RectF box) const {
        const DrawCall* face = fill_exactly(box);
        // A box with no fill of exactly this size reads as inactive too.
        return face != nullptr && face->colour == kPalette.accent;
    }

    FakeTarget target_;
    std::unique_ptr<CleanerState> state_;
};

space::SpaceChildRow folder_row(std::string name, std::uint64_t size, std::uint64_t files, float percent) {
    return {.path = "C:\\" + name, .name = name, .size = size, .files = files, .percent = percent, .is_dir = true};
}

TEST_F(CleanerSpaceTabTest, FileSharesColourTheirBarsAndATinyShareKeepsTwoUnits) {
    state_->space_files_mode = true;
    state_->space_view.total_bytes = 10000;
    // The track is 124 wide and the total 10000: 3000 gives 0.3 × 124 = 37.2 and 500 gives 6.2. A
    // size of 1 would give 0.0124 and is raised to 2, so that it stays visible, while a size of 0
    // gets no coloured part at all.
    const struct {
        std::uint64_t size;
        std::optional<float> fill_width;
        Color colour;
        const char* share;
    } cases[] = {
        {3000, 37.2f, with_alpha(kRed, 0xBE), "30.0%"},
        {1200, 14.88f, with_alpha(kOrange, 0xBE), "12.0%"},
        {500, 6.2f, with_alpha(kPalette.accent, 0xBE), "5.0%"},
        {1, 2.0f, with_alpha(kPalette.accent, 0xBE), "0.0%"},
        {0, std::nullopt, 0, "0.0%"},
    };
    for (std::size_t j = 0; j < std::size(cases); ++j) {
        state_->space_view.top_files.push_back(
            {.path = "C:\\d\\f" + std::to_string(j), .name = "f" + std::to_string(j), .size = cases[j].size});
    }
    paint();
    for (std::size_t j = 0; j < std::size(cases); ++j) {
        SCOPED_TRACE(cases[j].size);
        // Rows follow each other every 34 units from 160, 32 for the row and 2 for the gap: the
        // third one starts at 228.
        const float y = 160 + 34 * static_cast<float>(j);
        const std::vector<const DrawCall*> bars = fills_at(kFl - 252, y + 8);
        // An assertion that stops the test, since bars[1] is read below when a coloured part is
        // expected.
        ASSERT_EQ(bars.size(), cases[j].fill_width ? 2u : 1u);
        EXPECT_TRUE(same_rect(bars[0]->rect, {kFl - 252, y + 8, 124, 16}));
        EXPECT_EQ(bars[0]->colour, with_alpha(kPalette.border, 0x5A));
        if (cases[j].fill_width) {
            EXPECT_NEAR(bars[1]->rect.w, *cases[j].fill_width, 0.01f);
            EXPECT_EQ(bars[1]->colour, cases[j].colour);
            EXPECT_EQ(bars[1]->radius, 3);
        }
        // In files mode the label carries the full path in brackets after the name, as the listed
        // files can come from different folders.
        const std::string name = "📄 f" + std::to_string(j) + "  (C:\\d\\f" + std::to_string(j) + ")";
        const DrawCall* row = text(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_TRUE(same_rect(row->rect, {30, y, kFl - 286, 32}));
        // The last two rows both read "0.0%", so the text has to be matched together with this
        // row's rectangle.
        bool share_drawn = false;
        for (const DrawCall& c : calls()) {
            share_drawn = share_drawn || (c.op == DrawOp::Text && c.text == cases[j].share &&
                                          same_rect(c.rect, {kFl - 248, y + 8, 116, 16}));
        }
        EXPECT_TRUE(share_drawn) << cases[j].share;
    }
}

TEST_F(CleanerSpaceTabTest, DriveButtonsMatchIgnoringAsciiCaseAndAllDrivesOnlyExactly) {
    state_->drives = {{.drive = "d:\\"}, {.drive = "C:\\"}};
    // The buttons run from the left edge at 16 with gaps of 6: 16 + 48 + 6 = 70 and 70 + 48 + 6 =
    // 124.
    const RectF d_box{16, 62, 48, 28};
    const RectF c_box{70, 62, 48, 28};
    const RectF all_box{124, 62, 76, 28};
    // "D:\" finds the drive stored as "d:\", but "D:" without the backslash is a different string
    // and lights nothing. The all-drives value has no such leeway: "all" in lower case selects no
    // button.
    const struct {
        const char* selected;
        bool d;
        bool c;
        bool all;
    } cases[] = {
        {"D:\\", true, false, false}, {"c:\\", false, true, false}, {"D:", false, false, false},
        {"ALL", false, false, true},  {"all", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        state_->selected_drive = c.selected;
        paint();
        EXPECT_EQ(active(d_box), c.d);
        EXPECT_EQ(active(c_box), c.c);
        EXPECT_EQ(active(all_box), c.all);
    }
    // The zone id keeps the letter as the drive list spells it, so "d:\" gives wiz_drv_d whatever
    // case the selection had.
    ASSERT_NE(zone("wiz_drv_d"), nullptr);
    ASSERT_NE(zone("wiz_drv_C"), nullptr);
    EXPECT_EQ(zone("wiz_drv_C")->x, 70);
    ASSERT_NE(zone("wiz_drv_all"), nullptr);
    EXPECT_EQ(zone("wiz_drv_all")->x, 124);

    // Without drives only the all-drives button is drawn, at the left edge.
    state_->drives.clear();
    paint();
    ASSERT_NE(zone("wiz_drv_all"), nullptr);
    EXPECT_EQ(zone("wiz_drv_all")->x, 16);
    EXPECT_EQ(zone("wiz_drv_C"), nullptr);
}

TEST_F(CleanerSpaceTabTest, ModeAndRescanButtonsFollowTheState) {
    for (const bool files : {false, true}) {
        for (const bool scanning : {false, true}) {
            SCOPED_TRACE(std::to_string(files) + std::to_string(scanning));
            state_->space_files_mode = files;
            state_->space_scanning = scanning;
            paint();
            // These buttons are placed from the right edge: 794 to 886, 892 to 996 and 1002 to
            // 1084, which leaves gaps of 6 and a margin of 16. Exactly one of the two mode buttons
            // is lit, and a running scan does not change which.
            EXPECT_EQ(active({1100 - 306, 62, 92, 28}), !files);
            EXPECT_EQ(active({1100 - 208, 62, 104, 28}), files);
            // A running scan shows in this button's label, not in its face.
            EXPECT_FALSE(active({1100 - 98, 62, 82, 28}));
            EXPECT_NE(text(scanning ? "扫描中…" : "重新扫描"), nullptr);
        }
    }
}

TEST_F(CleanerSpaceTabTest, UpButtonPathLineAndFooterActions) {
    state_->space_view.title = "C:\\Games";
    state_->space_view.total_bytes = 2048;
    state_->space_view.total_files = 7;
    state_->space_view.folder_count = 3;
    state_->space_view.rows = {folder_row("a", 2048, 7, 100)};
    state_->space_view.top_files = {{.path = "C:\\Games\\big.iso", .name = "big.iso", .size = 2048}};
    const std::string line = "当前位置：C:\\Games  |  真实占用：2.0 KB  |  7 个文件 · 3 个目录";
    // Three choices are crossed here. A parent brings the up button and moves the path line from
    // 16 to 130. A status that is not empty takes the path line's place, with or without a scan
    // running. A selection brings the footer buttons, and its path replaces the hint if the index
    // is within the current list.
    const struct {
        std::optional<std::string> parent;
        bool files;
        std::optional<std::size_t> selected;
        bool scanning;
        std::string status;
        float x;
        std::string shown;
        std::string footer;
    } cases[] = {
        {std::nullopt, false, std::nullopt, false, "", 16, line,
         "右键任意文件或文件夹可弹出系统原生菜单（删除后自动刷新）· 双击文件夹逐层下钻"},
        {"C:\\", false, 0, false, "", 130, line, "已选中（右键弹出原生菜单）：C:\\a"},
        {"", true, 0, false, "", 130, line, "已选中（右键弹出原生菜单）：C:\\Games\\big.iso"},
        // An index past the list still shows the buttons, with the hint.
        {std::nullopt, false, 5, true, "正在全量扫描 C:\\ … 4000 个文件 · 1.0 GB", 16,
         "正在全量扫描 C:\\ … 4000 个文件 · 1.0 GB",
         "右键任意文件或文件夹可弹出系统原生菜单（删除后自动刷新）· 双击文件夹逐层下钻"},
        {std::nullopt, false, std::nullopt, false, std::string(cleaner::kThreadFailedStatus), 16,
         std::string(cleaner::kThreadFailedStatus),
         "右键任意文件或文件夹可弹出系统原生菜单（删除后自动刷新）· 双击文件夹逐层下钻"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown + " / " + c.footer);
        state_->space_view.parent = c.parent;
        state_->space_files_mode = c.files;
        state_->selected_space_row = c.selected;
        state_->space_scanning = c.scanning;
        state_->space_status = c.status;
        paint();
        // What counts is that a parent is set, not that it has text: the case with the parent ""
        // shows the button too.
        EXPECT_EQ(zone("wiz_up") != nullptr, c.parent.has_value());
        const DrawCall* path = text(c.shown);
        ASSERT_NE(path, nullptr);
        // The line ends 16 before the right edge wherever it starts, so it is 1068 wide from 16
        // and 954 wide from 130.
        EXPECT_TRUE(same_rect(path->rect, {c.x, 98, 1100 - c.x - 16, 20}));
        const DrawCall* footer = text(c.footer);
        ASSERT_NE(footer, nullptr);
        EXPECT_TRUE(same_rect(footer->rect, {18, 700 - 38, 1100 - 360, 22}));
        EXPECT_EQ(footer->colour, kPalette.text_secondary);
        EXPECT_EQ(zone("wiz_open_sel") != nullptr, c.selected.has_value());
        EXPECT_EQ(zone("wiz_recycle_sel") != nullptr, c.selected.has_value());
        // Drilling down needs a folder list, so files mode leaves this button out although a file
        // is selected.
        EXPECT_EQ(zone("wiz_drill_sel") != nullptr, c.selected.has_value() && !c.files);
        if (c.selected) {
            // The red face covers 980 to 1082, and the drill button ends at 972, 8 before it.
            EXPECT_EQ(fill_exactly({1100 - 120, 700 - 42, 102, 30})->colour, kRed);
            if (!c.files) {
                EXPECT_TRUE(active({1100 - 216, 700 - 42, 88, 30}));
            }
        }
    }
}

TEST_F(CleanerSpaceTabTest, FolderRowsReadTheirSizeWithTheItemCount) {
    state_->space_view.total_bytes = 3 * kGiB;
    // 1610612736 bytes are 1.5 × 1024³, half of the 3 GiB total. The second row is no folder and
    // has no file count, so its size stands alone.
    state_->space_view.rows = {folder_row("Games", 1610612736, 1234, 50),
                               {.path = "C:\\pagefile.sys", .name = "pagefile.sys", .size = 2048, .percent = 0}};
    for (const bool english : {false, true}) {
        // The language has to be set before the paint, because the unit word after the count is
        // chosen while drawing.
        kx::testing::UiLanguageScope language(english);
        paint();
        const DrawCall* size = text(english ? "1.50 GB (1234 items)" : "1.50 GB (1234 项)");
        ASSERT_NE(size, nullptr);
        EXPECT_TRUE(same_rect(size->rect, {kFl - 120, 160, 110, 32}));
        EXPECT_EQ(size->style.align, TextAlign::Trailing);
        EXPECT_NE(text("📁 Games"), nullptr);
        EXPECT_NE(text("📄 pagefile.sys"), nullptr);
        const DrawCall* file_size = text("2.0 KB");
        ASSERT_NE(file_size, nullptr);
        EXPECT_TRUE(same_rect(file_size->rect, {kFl - 120, 194, 110, 32}));
    }
}

TEST_F(CleanerSpaceTabTest, ListOffsetIsClampedRowsSelectedAndZonesCutToTheViewport) {
    for (std::size_t j = 0; j < 20; ++j) {
        state_->space_view.rows.push_back(folder_row("r" + std::to_string(j), 100, 1, 5));
    }
    // Far past the end: the paint itself must bring the offset back into range and store it.
    state_->scroll[1] = 1000;
    state_->selected_space_row = 6;
    state_->hover_id = "wiz_row_7";
    paint();
    // 34 × 20 − 482 + 8.
    EXPECT_EQ(state_->scroll[1], 206);
    EXPECT_EQ(state_->max_scroll, 206);
    // Row 5's top lies at 124: drawn, but only 2 units of it are below 156 and its zone has none
    // left once cut to the row's 32; row 6 (top 158) is whole.
    EXPECT_NE(text("📁 r5"), nullptr);
    // Row 4 would span 90 to 122, wholly above the viewport's top at 156, so it is not drawn.
    EXPECT_EQ(text("📁 r4"), nullptr);
    EXPECT_EQ(zone("wiz_row_5"), nullptr);
    ASSERT_NE(zone("wiz_row_6"), nullptr);
    EXPECT_TRUE(same_rect({zone("wiz_row_6")->x, zone("wiz_row_6")->y, zone("wiz_row_6")->w, zone("wiz_row_6")->h},
                          {22, 158, kFl - 26, 32}));
    // Row 6 is selected and gets the faint accent; row 7, at 160 + 7 × 34 − 206 = 192, is just
    // hovered and gets the panel colour.
    EXPECT_EQ(fill_exactly({22, 158, kFl - 26, 32})->colour, with_alpha(kPalette.accent, 0x26));
    EXPECT_EQ(fill_exactly({22, 192, kFl - 26, 32})->colour, kPalette.panel);
    ASSERT_NE(zone("wiz_row_19"), nullptr);
    // The last row ends at 632, inside the viewport's end at 156 + 482 = 638, so the largest
    // offset shows it whole.
    EXPECT_EQ(zone("wiz_row_19")->y, 600);
    bool clipped = false;
    for (const DrawCall& c : calls()) {
        clipped = clipped || (c.op == DrawOp::PushClip && same_rect(c.rect, {17, 156, kFl - 2, 482}));
    }
    EXPECT_TRUE(clipped);

    // An empty list says so, except while a walk runs.
    const std::string empty = "该目录下暂无文件，或可点击右上角「重新扫描」执行全量实扫。";
    state_->space_view.rows.clear();
    paint();
    ASSERT_NE(text(empty), nullptr);
    EXPECT_TRUE(same_rect(text(empty)->rect, {32, 180, kFl - 64, 24}));
    // With no rows there is nothing to scroll, and the offset left at 206 by the paint above falls
    // back to 0.
    EXPECT_EQ(state_->scroll[1], 0);
    state_->space_scanning = true;
    paint();
    EXPECT_EQ(text(empty), nullptr);
}

TEST_F(CleanerSpaceTabTest, TypeRowsTakeTheirColoursAndStopAboveTheNote) {
    constexpr std::array<Color, 8> kColours{0xFF481DE1, 0xFF0C58EA, 0xFF0677D9, 0xFF4AA316,
                                            0xFFEB6325, 0xFFED3A7C, 0xFFB29108, 0xFF8B7464};
    for (std::size_t k = 0; k < 8; ++k) {
        state_->space_view.type_rows.push_back(
            {.group = space::kFileTypeGroups[k], .bytes = 1000 - k, .files = 1, .percent = k == 7 ? 0.0f : 40.0f});
    }
    // At height 400 the bottoms are 212, 250, 288 and 326 for the first four rows, so three stay
    // above the limit of 294. At 700 the last row ends at 478 and all eight fit.
    const struct {
        float height;
        std::size_t rows;
    } cases[] = {
        {700, 8},
        // CH 214: the rows whose bottom (y + 42) passes 294 are left out.
        {400, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        state_->height = c.height;
        paint();
        // The same height rule as the window's: 700 gives 514 and 400 gives 214, with 160 as the
        // least. It places the note, which follows the card's bottom.
        const float ch = std::max(c.height - 186, 160.0f);
        for (std::size_t k = 0; k < 8; ++k) {
            const float y = 170 + 38 * static_cast<float>(k);
            const std::vector<const DrawCall*> bars = fills_at(760, y + 20);
            if (k >= c.rows) {
                EXPECT_TRUE(bars.empty()) << k;
                continue;
            }
            ASSERT_EQ(bars.size(), 2u) << k;
            EXPECT_TRUE(same_rect(bars[0]->rect, {760, y + 20, 310, 8}));
            EXPECT_EQ(bars[1]->colour, kColours[k]);
            // 40 % of 310 is 124. A share of zero still gets 3 units here, unlike the bars in the
            // list, which leave a zero out.
            EXPECT_NEAR(bars[1]->rect.w, k == 7 ? 3.0f : 124.0f, 0.01f);
        }
        const DrawCall* note = text(
            "无排除全量实扫（含系统/隐藏/AppData/Program Files "
            "等所有真实目录，仅防软链重复统计），关闭窗口自动卸载释放内存");
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(same_rect(note->rect, {760, ch + 84, 310, 36}));
        EXPECT_TRUE(note->style.wrap);
    }
}

TEST_F(CleanerSpaceTabTest, EnglishUiTranslatesThePathLineAndEveryTypeGroup) {
    kx::testing::UiLanguageScope english(true);
    // In the order of space::kFileTypeGroups, since both are read with the same index.
    const std::array<std::string_view, 8> kEnglish{
        "System / Images / VMs", "Videos", "Programs / Libs / Installers", "Archives", "Images",
        "Documents / PDF",       "Audio",  "Code / Databases / Other",
    };
    state_->space_view.title = std::string(space::kAllDrivesTitle);
    state_->space_view.total_bytes = 1024;
    state_->space_view.total_files = 2;
    state_->space_view.folder_count = 1;
    for (std::size_t k = 0; k < 8; ++k) {
        // Eight groups of 128 bytes make up the total of 1024, an eighth or 12.5 % each. The group
        // keeps its stored name and is translated when painted.
        state_->space_view.type_rows.push_back({.group = space::kFileTypeGroups[k], .bytes = 128, .percent = 12.5f});
    }
    paint();
    EXPECT_NE(text("Path: All Drives (Unfiltered Full Scan)  |  Real Size: 1.0 KB  |  2 files · 1 folders"), nullptr);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_NE(text(std::string(kEnglish[k]) + " (12.5%)"), nullptr) << kEnglish[k];
    }
    EXPECT_NE(text("Space by File Type"), nullptr);
    EXPECT_NE(text("All Drives"), nullptr);
}

}  // namespace
}  // namespace kx::ui::cleaner_window
