#include "kx/ui/search_window/preview_pane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kx/core/language.h"
#include "kx/core/palette.h"
#include "kx/ui/recording_canvas.h"

namespace kx::ui::search_window {
namespace {

// The pane at (500, 124), 420 x 500: the content box is (508, 174), 404 x 444.
constexpr RectF kPane{500, 124, 420, 500};
constexpr float kCx = 508;
constexpr float kCy = 174;
constexpr float kCw = 404;

class PreviewPaneTest : public ::testing::Test {
protected:
    PreviewPaneTest() { state.palette = palette::resolve_theme_palette("light"); }
    ~PreviewPaneTest() override { language::EnglishUi.store(false); }

    void paint(RectF pane = kPane) {
        canvas.clear();
        state.zones.clear();
        paint_preview_pane(state, canvas, pane);
    }
    // The calls inside the content clip.
    [[nodiscard]] std::vector<DrawCall> content() const {
        std::vector<DrawCall> out;
        bool inside = false;
        for (const DrawCall& c : canvas.calls()) {
            if (c.op == DrawOp::PushClip) {
                inside = true;
            } else if (c.op == DrawOp::PopClip) {
                inside = false;
            } else if (inside) {
                out.push_back(c);
            }
        }
        return out;
    }
    [[nodiscard]] const DrawCall* text_call(std::string_view text) const {
        for (const DrawCall& c : canvas.calls()) {
            if (c.op == DrawOp::Text && c.text == text) {
                return &c;
            }
        }
        return nullptr;
    }
    [[nodiscard]] std::vector<std::string> zone_ids() const {
        std::vector<std::string> ids;
        for (const SearchHitZone& z : state.zones) {
            ids.push_back(z.id);
        }
        return ids;
    }

    SearchWindowState state;
    RecordingCanvas canvas;
};

TEST(CodeLineRoleTest, TheFirstMatchingRuleColoursTheLine) {
    struct Case {
        std::string_view line;
        CodeRole want;
    };
    const Case cases[] = {
        {"    #include <x>", CodeRole::Import},
        {"#define N 1", CodeRole::Import},
        {"#[derive(Debug)]", CodeRole::Import},
        {"# x", CodeRole::Comment},
        {"\t// note \"quoted\"", CodeRole::Comment},
        {"-- sql", CodeRole::Comment},
        {" * doc", CodeRole::Comment},
        {"#", CodeRole::Comment},
        {"*", CodeRole::Comment},
        {"use std::io;", CodeRole::Import},
        {"from a import b", CodeRole::Import},
        {"let s = \"x\";", CodeRole::Keyword},  // keywords come before strings
        {"return 'a'", CodeRole::Keyword},
        {"a = 'b'", CodeRole::String},
        {"\"", CodeRole::String},
        {"letter = 1", CodeRole::Plain},
        {"", CodeRole::Plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(code_line_role(c.line), c.want);
    }
}

TEST(CodeLineRoleTest, TheLightSetServesDarkTextBelowRed151) {
    palette::ThemePalette pal;
    pal.text_secondary = 0xFF123456;
    pal.text = 0xFF000096;  // red 150
    EXPECT_EQ(code_role_colour(CodeRole::Import, pal), 0xFFA0288Cu);
    EXPECT_EQ(code_role_colour(CodeRole::Keyword, pal), 0xFFC80000u);
    pal.text = 0xFF000097;  // red 151
    EXPECT_EQ(code_role_colour(CodeRole::Import, pal), 0xFFC086C5u);
    EXPECT_EQ(code_role_colour(CodeRole::String, pal), 0xFF7891CEu);
    EXPECT_EQ(code_role_colour(CodeRole::Comment, pal), 0xFF55996Au);
    EXPECT_EQ(code_role_colour(CodeRole::Plain, pal), 0xFF123456u);
}

TEST_F(PreviewPaneTest, TheFrameShowsTheSelectionAndTheOpenButton) {
    paint();
    EXPECT_NE(text_call("预览"), nullptr);
    EXPECT_NE(text_call("选中文件即可异步预览内容"), nullptr);
    EXPECT_EQ(zone_ids(), std::vector<std::string>{"open_selected"});
    const SearchHitZone& open = state.zones[0];
    EXPECT_EQ(open.x, 500 + 420 - 74);
    EXPECT_EQ(open.y, 130);
    ASSERT_NE(text_call("打开文件"), nullptr);
    EXPECT_EQ(text_call("打开文件")->colour, 0xFFFFFFFFu);

    // A launcher entry: its title, its target as the path line, and its message.
    state.results = {search::LaunchEntry{.title = "Calc", .target = "C:\\calc.exe"}};
    state.preview = PreviewMessage{"Calc\n..."};
    paint();
    EXPECT_NE(text_call("Calc"), nullptr);
    ASSERT_NE(text_call("C:\\calc.exe"), nullptr);
    EXPECT_EQ(text_call("C:\\calc.exe")->colour, state.palette.accent_strong);
    ASSERT_NE(text_call("Calc\n..."), nullptr);
    EXPECT_EQ(text_call("Calc\n...")->rect.y, kCy + 4);

    // A long path is shortened to PW / 5.4 characters.
    search::SearchHit hit;
    hit.name = "f.txt";
    hit.path = std::string(200, 'a');
    state.results = {hit};
    paint();
    bool shortened = false;
    for (const DrawCall& c : canvas.calls()) {
        shortened = shortened || (c.op == DrawOp::Text && c.text.find("…") != std::string::npos && c.rect.y == 152);
    }
    EXPECT_TRUE(shortened);
}

TEST_F(PreviewPaneTest, CodeLinesAreNumberedColouredAndDrawnOnlyInsideTheBox) {
    std::string code = "    #include <a>\n# x\nlet s = \"q\";\na = 'b'\n";
    for (int i = 0; i < 60; ++i) {
        code += "x\n";
    }
    state.preview = PreviewText{.code_view = true, .truncated = true, .text = code};
    state.preview_scroll = 18;  // the first line is scrolled out, the second is cut by the clip
    paint();
    const palette::ThemePalette& pal = state.palette;
    ASSERT_LT(pal.text & 0xFF, 151u);
    const DrawCall* first = text_call("    #include <a>");
    EXPECT_EQ(first, nullptr);
    ASSERT_NE(text_call("# x"), nullptr);
    EXPECT_EQ(text_call("# x")->colour, 0xFF008000u);
    EXPECT_EQ(text_call("# x")->rect.y, kCy - 1);
    EXPECT_EQ(text_call("# x")->rect.x, kCx + 34);
    EXPECT_EQ(text_call("let s = \"q\";")->colour, 0xFFC80000u);
    EXPECT_EQ(text_call("a = 'b'")->colour, 0xFF1515A3u);
    ASSERT_NE(text_call("  2"), nullptr);
    EXPECT_EQ(text_call("  2")->style.align, TextAlign::Trailing);
    // 64 lines of 17 do not fit in 444: the later ones and the note are not drawn.
    EXPECT_EQ(text_call(" 40"), nullptr);
    EXPECT_EQ(text_call("…（仅展示前 300 行）"), nullptr);

    state.preview_scroll = 0;
    state.preview = PreviewText{.code_view = true, .truncated = true, .text = "    #include <a>\nx"};
    paint();
    EXPECT_EQ(text_call("    #include <a>")->colour, 0xFFA0288Cu);
    ASSERT_NE(text_call("…（仅展示前 300 行）"), nullptr);
    EXPECT_EQ(text_call("…（仅展示前 300 行）")->rect.y, kCy + 2 * 17 + 4);
}

TEST_F(PreviewPaneTest, PlainTextIsOneWrappedBlockWithItsNote) {
    state.preview = PreviewText{.code_view = false, .truncated = true, .text = "a\nb"};
    state.preview_scroll = 10;
    paint();
    const DrawCall* block = text_call("a\nb\n\n…（仅展示前 300 行）");
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->style.wrap);
    EXPECT_EQ(block->rect.y, kCy - 10);
    EXPECT_EQ(block->colour, state.palette.text_secondary);
}

TEST_F(PreviewPaneTest, ZoomTwoDrawsA400By300ImageAt800By600Centred) {
    state.preview = PreviewImage{.width = 400,
                                 .height = 300,
                                 .source_width = 4000,
                                 .source_height = 3000,
                                 .pixels = std::vector<std::uint8_t>(400 * 300 * 4)};
    state.preview_zoom = 2;
    paint();
    ASSERT_NE(text_call("4000 × 3000 px · 滚轮缩放 (200%) · 双击复位"), nullptr);
    const std::vector<DrawCall> calls = content();
    const auto bitmap =
        std::find_if(calls.begin(), calls.end(), [](const DrawCall& c) { return c.op == DrawOp::Bitmap; });
    ASSERT_NE(bitmap, calls.end());
    const float h = 444 - 24;
    EXPECT_FLOAT_EQ(bitmap->rect.w, 800);
    EXPECT_FLOAT_EQ(bitmap->rect.h, 600);
    EXPECT_FLOAT_EQ(bitmap->rect.x, kCx + (kCw - 800) / 2);
    EXPECT_FLOAT_EQ(bitmap->rect.y, kCy + 24 + (h - 600) / 2);
    EXPECT_EQ(bitmap->pixel_width, 400u);
    // The clip is the content box, which cuts what lies outside.
    const auto clip = std::find_if(canvas.calls().begin(), canvas.calls().end(),
                                   [](const DrawCall& c) { return c.op == DrawOp::PushClip; });
    ASSERT_NE(clip, canvas.calls().end());
    EXPECT_EQ(clip->rect.h, 444);
}

TEST_F(PreviewPaneTest, PdfPageButtonsOnlyForTwoPagesOrMore) {
    state.preview = PreviewPdfPage{.page_index = 0,
                                   .page_count = 1,
                                   .width = 760,
                                   .height = 1000,
                                   .pixels = std::vector<std::uint8_t>(760 * 1000 * 4)};
    paint();
    EXPECT_EQ(zone_ids(), std::vector<std::string>{"open_selected"});
    EXPECT_EQ(text_call("◀ 上一页"), nullptr);
    std::vector<DrawCall> calls = content();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, DrawOp::Bitmap);
    EXPECT_EQ(calls[0].rect.y, kCy);        // the page starts at the top
    EXPECT_FLOAT_EQ(calls[0].rect.h, 444);  // fitted to the box's height

    state.preview = PreviewPdfPage{.page_index = 1,
                                   .page_count = 3,
                                   .width = 100,
                                   .height = 100,
                                   .pixels = std::vector<std::uint8_t>(100 * 100 * 4)};
    paint();
    EXPECT_EQ(zone_ids(), (std::vector<std::string>{"open_selected", "pdf_prev", "pdf_next"}));
    EXPECT_EQ(state.zones[2].x, kCx + kCw - 72);
    EXPECT_NE(text_call("页 2 / 3"), nullptr);
    calls = content();
    const auto bitmap =
        std::find_if(calls.begin(), calls.end(), [](const DrawCall& c) { return c.op == DrawOp::Bitmap; });
    ASSERT_NE(bitmap, calls.end());
    EXPECT_EQ(bitmap->rect.y, kCy + 28);
    EXPECT_FLOAT_EQ(bitmap->rect.w, 100);  // never enlarged
}

TEST_F(PreviewPaneTest, ADocumentNoteShowsAloneInTheWarningColour) {
    state.preview = PreviewDocument{.blocks = {DocHeading{"H"}, DocParagraph{"P"}}, .note = "旧格式"};
    paint();
    const std::vector<DrawCall> calls = content();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "旧格式");
    EXPECT_EQ(calls[0].colour, state.palette.warning);
    EXPECT_EQ(calls[0].rect.y, kCy + 12);
}

TEST_F(PreviewPaneTest, DocumentBlocksStackAndAnEmptyTableRowStillAdvances) {
    state.preview = PreviewDocument{.blocks = {DocHeading{"Title"}, DocTable{{{}, {"a", "b"}}}, DocParagraph{"after"}}};
    paint();
    ASSERT_NE(text_call("Title"), nullptr);
    EXPECT_EQ(text_call("Title")->rect.y, kCy + 4);
    EXPECT_EQ(text_call("Title")->style.weight, FontWeight::Bold);
    // The first row (no cells) gets its background and 22; the second its two cells.
    const float table_top = kCy + 4 + 28;
    ASSERT_NE(text_call("a"), nullptr);
    EXPECT_EQ(text_call("a")->rect.y, table_top + 22);
    EXPECT_EQ(text_call("a")->style.weight, FontWeight::Normal);
    EXPECT_FLOAT_EQ(text_call("b")->rect.x, kCx + kCw / 2 + 3);
    ASSERT_NE(text_call("after"), nullptr);
    EXPECT_EQ(text_call("after")->rect.y, table_top + 44 + 8);
    int backgrounds = 0;
    for (const DrawCall& c : content()) {
        backgrounds += c.op == DrawOp::FillRect && c.rect.y == table_top && c.rect.w == kCw ? 1 : 0;
    }
    EXPECT_EQ(backgrounds, 1);
}

TEST_F(PreviewPaneTest, ArchivesListTheirHeaderAndEntriesMediaAndEnglishLabels) {
    state.preview = PreviewArchiveListing{.entry_count = 2,
                                          .total_uncompressed = 2048,
                                          .total_compressed = 100,
                                          .entries = {{"dir/", 0, 0, true}, {"a.txt", 512, 100, false}}};
    paint();
    EXPECT_NE(text_call("压缩包 2 · 原始 2 KB / 压缩后 100 B"), nullptr);
    ASSERT_NE(text_call("📄 a.txt  (512 B)"), nullptr);
    EXPECT_EQ(text_call("📄 a.txt  (512 B)")->rect.y, kCy + 26 + 20);
    EXPECT_NE(text_call("📁 dir/  (0 B)"), nullptr);

    language::EnglishUi.store(true);
    state.preview = PreviewMediaFile{.path = "C:\\m.mp4", .ext = ".mp4"};
    paint();
    EXPECT_NE(text_call("Media File (.mp4)\nC:\\m.mp4\n\nClick Open File or press Enter to play"), nullptr);
    EXPECT_NE(text_call("Open File"), nullptr);
}

}  // namespace
}  // namespace kx::ui::search_window
