#include "kx/ui/search_window/search_paint.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kx/core/language.h"
#include "kx/core/palette.h"
#include "kx/testing/numbered.h"
#include "search_window_test_support.h"

namespace kx::ui::search_window {
namespace {

using search::LaunchEntry;
using search::LaunchKind;
using search::SearchHit;
using testing::RecordingTarget;

// Paints `state` on a recording canvas at scale 1.
class SearchPaintTest : public ::testing::Test {
protected:
    SearchPaintTest() {
        state.palette = palette::resolve_theme_palette("light");
        auto target = std::make_unique<RecordingTarget>(canvas);
        target_ = target.get();
        state.target = std::move(target);
        state.services.index_status_text = [] { return std::string("索引就绪"); };
    }
    ~SearchPaintTest() override { language::EnglishUi.store(false); }

    void paint(std::uint32_t w = 1160, std::uint32_t h = 680) { paint_search_window(state, {w, h, 1.0}); }

    [[nodiscard]] std::vector<std::string> zone_ids() const {
        std::vector<std::string> ids;
        for (const SearchHitZone& z : state.zones) {
            ids.push_back(z.id);
        }
        return ids;
    }
    [[nodiscard]] const DrawCall* text_call(std::string_view text) const {
        for (const DrawCall& c : canvas->calls()) {
            if (c.op == DrawOp::Text && c.text == text) {
                return &c;
            }
        }
        return nullptr;
    }
    [[nodiscard]] const DrawCall* text_at(float x, float y) const {
        for (const DrawCall& c : canvas->calls()) {
            if (c.op == DrawOp::Text && c.rect.x == x && c.rect.y == y) {
                return &c;
            }
        }
        return nullptr;
    }
    [[nodiscard]] bool has_text(std::string_view text) const { return text_call(text) != nullptr; }
    [[nodiscard]] const SearchHitZone* zone(std::string_view id) const {
        for (const SearchHitZone& z : state.zones) {
            if (z.id == id) {
                return &z;
            }
        }
        return nullptr;
    }

    SearchWindowState state;
    std::shared_ptr<RecordingCanvas> canvas = std::make_shared<RecordingCanvas>();
    RecordingTarget* target_ = nullptr;
};

SearchHit hit(std::string name, std::uint64_t size = 2048, std::int32_t mtime = 1700000000, bool dir = false) {
    SearchHit h;
    h.path = "D:\\docs\\" + name;
    h.dir = "D:\\docs";
    h.name = std::move(name);
    h.size = static_cast<std::int64_t>(size);
    h.mtime = mtime;
    h.is_dir = dir;
    return h;
}

TEST_F(SearchPaintTest, RegistersTheZonesInPaintOrder) {
    state.tab = SearchTab::Content;
    state.config.search.quick_filters = {"图片|*.png|4|0|0", "PDF 文档|*.pdf|3|0|0"};
    paint();
    EXPECT_EQ(zone_ids(),
              (std::vector<std::string>{"close",       "max",   "win_lock",  "preview",    "panel",      "han_py",
                                        "tab_0",       "tab_1", "tab_2",     "tab_3",      "tab_4",      "open_cleaner",
                                        "limit_cycle", "grid",  "regex",     "type_cycle", "time_cycle", "size_cycle",
                                        "qf_0",        "qf_1",  "sort_name", "sort_size",  "sort_mod"}));
    const SearchHitZone* close = zone("close");
    ASSERT_NE(close, nullptr);
    EXPECT_FLOAT_EQ(close->x, 1160 - 12 - 30);
    EXPECT_FLOAT_EQ(zone("max")->x, 1160 - 12 - 30 - 6 - 30);
    EXPECT_FLOAT_EQ(zone("limit_cycle")->x, 1160 - 118);
}

TEST_F(SearchPaintTest, TheRegexToggleShowsOnlyOnTheContentTab) {
    for (std::uint8_t tab = 0; tab < 5; ++tab) {
        SCOPED_TRACE(tab);
        state.tab = static_cast<SearchTab>(tab);
        paint();
        EXPECT_EQ(zone("regex") != nullptr, tab == 2);
        EXPECT_EQ(has_text("正则"), tab == 2);
    }
}

TEST_F(SearchPaintTest, TheCleanerButtonNeedsRoomAfterTheTabs) {
    // The Chinese tabs end at x = 402 with their gap; the button needs W > x + 312.
    state.filters_visible = false;
    state.preview_visible = false;
    paint(714);
    EXPECT_EQ(zone("open_cleaner"), nullptr);
    EXPECT_FALSE(has_text("Scrubbard"));
    paint(715);
    const SearchHitZone* cleaner = zone("open_cleaner");
    ASSERT_NE(cleaner, nullptr);
    EXPECT_FLOAT_EQ(cleaner->x, 402);
    EXPECT_EQ(text_call("Scrubbard")->colour, 0xFF4AA316u);
}

TEST_F(SearchPaintTest, LabelsFollowTheStateInBothLanguages) {
    struct Case {
        bool english;
        std::uint64_t limit;
        std::uint8_t type;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {false, 0, 9, {"显示 不限 ▾", "类型: 常见文档 ▾", "时间: 不限 ▾", "大小: 不限 ▾", "☑ 汉字简拼音", "全部"}},
        {false, 500, 3, {"显示 500 条 ▾", "类型: 文档 ▾"}},
        {true, 0, 9, {"Show All ▾", "Type: Common Docs ▾", "Time: Any ▾", "☑ Pinyin", "Apps & Settings"}},
        {true, 1000, 0, {"Show 1000  ▾", "Type: All ▾"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts.front());
        language::EnglishUi.store(c.english);
        state.result_limit = c.limit;
        state.type_filter = c.type;
        paint();
        for (const std::string& text : c.texts) {
            EXPECT_TRUE(has_text(text)) << text;
        }
    }
}

TEST_F(SearchPaintTest, TheListKeepsItsMinimumWidthBesideAWidePreview) {
    state.preview_width = 2000;
    int pane_calls = 0;
    RectF pane;
    state.services.paint_preview_pane = [&](SearchWindowState&, Canvas&, RectF r) {
        ++pane_calls;
        pane = r;
    };
    paint();
    const SearchHitZone* name = zone("sort_name");
    ASSERT_NE(name, nullptr);
    EXPECT_FLOAT_EQ(name->w, 120) << "Z = max(260 - 224, 120)";
    const auto header = std::find_if(canvas->calls().begin(), canvas->calls().end(), [](const DrawCall& c) {
        return c.op == DrawOp::FillRect && c.rect.x == 14 && c.rect.y == 124;
    });
    ASSERT_NE(header, canvas->calls().end());
    EXPECT_FLOAT_EQ(header->rect.w, 260);
    EXPECT_EQ(pane_calls, 1);
    EXPECT_FLOAT_EQ(pane.x, 22 + 260);
    EXPECT_FLOAT_EQ(pane.w, 1160 - 282 - 14);
    EXPECT_FLOAT_EQ(state.splitter_rect.x, 15 + 260);
    EXPECT_FLOAT_EQ(state.preview_rect.h, 680 - 124 - 34);

    state.preview_visible = false;
    paint();
    EXPECT_EQ(pane_calls, 1);
    EXPECT_FLOAT_EQ(state.preview_rect.w, 0);
    EXPECT_FLOAT_EQ(state.splitter_rect.w, 0);
}

TEST_F(SearchPaintTest, QuickFiltersStopAtFiveAndAtTheRightEdgeAndKeepTheirNumbers) {
    state.config.search.quick_filters = {"图片|*.png|4|0|0",    "|x|0|0|0",           "最近文档||3|2|0",
                                         "大文件 >10MB||1|0|2", "代码|ext:cpp|7|0|0", "Sixth|a|0|0|0",
                                         "Seventh|b|0|0|0"};
    paint();
    std::vector<std::string> quick;
    for (const std::string& id : zone_ids()) {
        if (id.rfind("qf_", 0) == 0) {
            quick.push_back(id);
        }
    }
    EXPECT_EQ(quick, (std::vector<std::string>{"qf_0", "qf_2", "qf_3", "qf_4"}));
    EXPECT_FLOAT_EQ(zone("qf_0")->x, 364);
    EXPECT_FLOAT_EQ(zone("qf_0")->w, 18 + 2 * 11.5f);

    // 364 + 41 + 6 + 64 = 475 must fit before W - 20.
    paint(494);
    quick.clear();
    for (const std::string& id : zone_ids()) {
        if (id.rfind("qf_", 0) == 0) {
            quick.push_back(id);
        }
    }
    EXPECT_EQ(quick, (std::vector<std::string>{"qf_0"}));

    language::EnglishUi.store(true);
    paint();
    EXPECT_TRUE(has_text("Images"));
    EXPECT_TRUE(has_text("Recent Docs"));
    EXPECT_TRUE(has_text("代码")) << "other names stay as they are";
}

TEST_F(SearchPaintTest, EmptyListSaysSearchingThenNoMatches) {
    state.searching = true;
    paint();
    const DrawCall* searching = text_call("搜索中…");
    ASSERT_NE(searching, nullptr);
    EXPECT_FLOAT_EQ(searching->rect.y, 124 + 26 + 24);
    EXPECT_TRUE(state.row_rects.empty());
    state.searching = false;
    paint();
    EXPECT_FALSE(has_text("搜索中…"));
    EXPECT_TRUE(has_text("没有匹配的结果"));
}

TEST_F(SearchPaintTest, ListRowsShowOnlyWhatIsVisibleWithTheirColumns) {
    for (int i = 0; i < 1000; ++i) {
        state.results.emplace_back(hit(kx::testing::numbered("f", i, ".txt")));
    }
    state.results[11] = hit("folder", 0, 0, true);
    state.results[12] =
        LaunchEntry{.title = "Calc", .subtitle = "开始菜单应用", .target = "C:\\calc.exe", .kind = LaunchKind::Program};
    state.selected = 12;
    state.list_scroll = 10 * 48 + 5;
    paint();
    const float area = 680 - 124 - 34 - 26;
    EXPECT_FLOAT_EQ(state.list_view_height, area);
    ASSERT_FALSE(state.row_rects.empty());
    EXPECT_EQ(state.row_rects.front().index, 10u);
    EXPECT_EQ(state.row_rects.size(), static_cast<std::size_t>(std::ceil(area / 48)) + 2);
    EXPECT_FLOAT_EQ(state.row_rects.front().y, 150 - 5);
    EXPECT_TRUE(has_text("目录"));
    EXPECT_TRUE(has_text("应用"));
    EXPECT_TRUE(has_text("C:\\calc.exe"));
    EXPECT_TRUE(has_text("2 KB"));
    // The folder row (11) shows neither a size nor a date; the file rows show both.
    const float folder_y = 11 * 48 + 150 - 485;
    for (const float x : {14.0f + 480, 102.0f + 480}) {
        const DrawCall* column = text_at(x, folder_y);
        ASSERT_NE(column, nullptr) << x;
        EXPECT_EQ(column->text, "") << x;
    }
    const DrawCall* date = text_at(102 + 480, 10 * 48 + 150 - 485);
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->text.size(), 16u) << date->text;
    const auto selected = std::find_if(canvas->calls().begin(), canvas->calls().end(), [&](const DrawCall& c) {
        return c.op == DrawOp::FillRoundRect && c.rect.x == 16 && c.rect.y == 12 * 48 + 150 - 485 + 1;
    });
    ASSERT_NE(selected, canvas->calls().end());
    EXPECT_EQ(selected->colour >> 24, 0x2au);
    const DrawCall* status = nullptr;
    for (const DrawCall& c : canvas->calls()) {
        if (c.op == DrawOp::Text && c.rect.y == 680 - 28) {
            status = &c;
        }
    }
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text, "路径：C:\\calc.exe  |  共 1000 · 索引就绪 · Enter 打开 · Ctrl+Enter 定位");
}

TEST_F(SearchPaintTest, AFileWithoutATimeShowsNoDateAndSnippetsFollowThePath) {
    SearchHit snippet = hit("a.txt", 10, 0);
    snippet.snippet = "the matched line";
    state.results = {snippet};
    state.searching = true;
    state.selected = 5;  // outside: the general status line
    paint();
    EXPECT_TRUE(has_text("D:\\docs\\a.txt  ·  the matched line"));
    EXPECT_TRUE(has_text("10 B"));
    // The list is 1132 - 420 - 8 = 704 wide, so the name column is 480 and the date box starts at 582.
    const DrawCall* date = text_at(582, 150);
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->text, "");
    EXPECT_TRUE(
        has_text("共 1（扫描中…） · 索引就绪 · Enter 打开 · Ctrl+Enter 定位 · Ctrl+E 筛选 · Alt+P 预览 · F11 最大化"));
}

TEST_F(SearchPaintTest, TheGridDrawsOnlyTheCellsInsideTheArea) {
    for (int i = 0; i < 200000; ++i) {
        state.results.emplace_back(hit("g.txt"));
    }
    state.grid = true;
    state.preview_visible = false;
    state.list_scroll = 136 * 5000;
    paint();
    const float columns = std::floor((1160 - 28) / 138.0f);
    ASSERT_FALSE(state.row_rects.empty());
    EXPECT_EQ(state.row_rects.front().index, static_cast<std::uint64_t>(5000 * columns));
    EXPECT_FLOAT_EQ(state.row_rects.front().x, 18);
    EXPECT_FLOAT_EQ(state.row_rects.front().y, 150 + 4);
    const float top = 150;
    const float bottom = 150 + (680 - 86 - 34 - 26);
    for (const ResultRowRect& r : state.row_rects) {
        EXPECT_LE(r.y - 4, bottom);
        EXPECT_GE(r.y - 4 + 128, top);
    }
    EXPECT_LE(state.row_rects.size(), static_cast<std::size_t>(columns) * 5);
}

TEST_F(SearchPaintTest, WithoutAFrameNothingIsDrawnAndTheLastZonesStay) {
    paint();
    const std::vector<std::string> before = zone_ids();
    ASSERT_FALSE(before.empty());
    const std::size_t calls = canvas->calls().size();
    state.grid = true;
    state.tab = SearchTab::Content;
    target_->fail = true;
    paint();
    EXPECT_EQ(zone_ids(), before);
    EXPECT_EQ(canvas->calls().size(), calls);
    EXPECT_EQ(target_->ended, 1);
    ASSERT_NE(state.target, nullptr) << "the target goes back";

    state.target.reset();
    paint();
    EXPECT_EQ(zone_ids(), before);
}

TEST(SearchPaintTextTest, FormatsSizesAndShortensTheMiddle) {
    const std::pair<std::uint64_t, std::string_view> sizes[] = {
        {0, "0 B"},     {512, "512 B"},      {1023, "1023 B"},    {1024, "1 KB"},
        {2048, "2 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}, {2147483648ull, "2.0 GB"},
    };
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(format_size(bytes), text) << bytes;
    }
    const std::string path = "C:\\abcdefghij\\klmnopqrstu\\vwxy";  // 30 characters
    ASSERT_EQ(path.size(), 30u);
    const std::string short24 = ellipsize_middle(path, 24);
    EXPECT_EQ(short24, path.substr(0, 9) + "…" + path.substr(30 - 14));
    EXPECT_EQ(ellipsize_middle(path, 9), path);
    EXPECT_EQ(ellipsize_middle(path, 30), path);
    // Counted in characters, never cutting one.
    EXPECT_EQ(ellipsize_middle("文件夹一二三四五六七八九十甲乙丙", 10), "文件夹…八九十甲乙丙");
}

TEST(SearchPaintTextTest, KindLabelsNameFilesFoldersAndLauncherEntries) {
    const std::pair<SearchResultItem, std::string_view> cases[] = {
        {hit("a.txt"), "文件"},
        {hit("d", 0, 0, true), "目录"},
        {LaunchEntry{.kind = LaunchKind::Program}, "应用"},
        {LaunchEntry{.kind = LaunchKind::SettingsPage}, "设置"},
        {LaunchEntry{.kind = LaunchKind::Window}, "窗口"},
    };
    for (const auto& [item, label] : cases) {
        EXPECT_EQ(result_kind_label(item), label);
    }
}

}  // namespace
}  // namespace kx::ui::search_window
