// The boss-key window's layout and painter on the recording canvas: the EDIT on the page, the
// window over the work area, the two looks, the ribbon's width thresholds and the status bar.
#include "kx/ui/boss_window/boss_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"

namespace kx::ui::boss_window {
namespace {

using core::native::ScreenBounds;
using core::native::ScreenRect;

constexpr Color kWhite = 0xFFFFFFFF;

std::vector<DrawCall> paint(float width, float height, bool wps, std::int32_t count = 0) {
    RecordingCanvas canvas;
    (void)paint_boss_window(canvas, {.width = width, .height = height, .char_count = count, .wps = wps});
    return canvas.calls();
}

const DrawCall* find_text(const std::vector<DrawCall>& calls, std::string_view text) {
    const auto it = std::find_if(calls.begin(), calls.end(),
                                 [text](const DrawCall& c) { return c.op == DrawOp::Text && c.text == text; });
    return it == calls.end() ? nullptr : &*it;
}

// Style cards are the 72-wide outlined plates at y 73.
int style_cards(const std::vector<DrawCall>& calls) {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const DrawCall& c) {
        return c.op == DrawOp::StrokeRoundRect && c.rect.y == 73 && c.rect.w == 72;
    }));
}

TEST(BossWindowTest, TheEditSitsOnThePageForTheSizeAndScale) {
    struct Case {
        int width;
        int height;
        float scale;
        bool wps;
        EditPlacement edit;
    };
    const Case cases[] = {
        {1280, 800, 1, false, {294, 242, 692, 470}},
        // The page is never narrower than 520 and the text field never lower than 120.
        {960, 640, 2, true, {88, 468, 784, 240}},
        {400, 300, 1, false, {4, 242, 392, 120}},
        // Wide screens keep the page at 820.
        {2560, 1400, 1, true, {934, 234, 692, 1078}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(layout_boss_edit(c.width, c.height, c.scale, c.wps), c.edit);
    }
    EXPECT_EQ(boss_page(480, true).width, 520);
    EXPECT_EQ(boss_page(480, true).left, -20);
}

// The EDIT the layout places lies inside the white page the painter draws, for both looks.
TEST(BossWindowTest, TheDrawnPageHoldsTheEdit) {
    for (const bool wps : {false, true}) {
        SCOPED_TRACE(wps);
        const float scale = 1.5f;
        const EditPlacement edit = layout_boss_edit(1920, 1040, scale, wps);
        const std::vector<DrawCall> calls = paint(1920 / scale, 1040 / scale, wps);
        const BossPage page = boss_page(1920 / scale, wps);
        const auto sheet = std::find_if(calls.begin(), calls.end(), [&](const DrawCall& c) {
            return c.op == DrawOp::FillRoundRect && c.colour == kWhite && c.rect.x == page.left &&
                   c.rect.w == page.width;
        });
        ASSERT_NE(sheet, calls.end());
        EXPECT_EQ(sheet->rect.y, page.top);
        EXPECT_GE(static_cast<float>(edit.x) / scale, sheet->rect.x);
        EXPECT_GE(static_cast<float>(edit.y) / scale, sheet->rect.y);
        EXPECT_LE(static_cast<float>(edit.x + edit.width) / scale, sheet->rect.x + sheet->rect.w);
        EXPECT_LE(static_cast<float>(edit.y + edit.height) / scale, sheet->rect.y + sheet->rect.h);
    }
}

TEST(BossWindowTest, TheWindowCoversTheWorkAreaAtLeast960By640) {
    struct Case {
        ScreenRect work;
        ScreenBounds window;
    };
    const Case cases[] = {
        {{0, 0, 1280, 770}, {0, 0, 1280, 770}},
        {{0, 0, 800, 560}, {0, 0, 960, 640}},
        {{-1366, 40, 0, 768}, {-1366, 40, 1366, 728}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.work.left);
        EXPECT_EQ(boss_window_bounds(c.work), c.window);
    }
}

TEST(BossWindowTest, ScaleIsTheClampedUiScaleTimesTheDpiAndAtLeastOne) {
    struct Case {
        double ui_scale;
        std::uint32_t dpi;
        float scale;
    };
    const Case cases[] = {{1.0, 96, 1}, {0.8, 96, 1}, {1.5, 96, 1.5f}, {1.0, 192, 2},
                          {3.0, 96, 2}, {1.0, 0, 1},  {0.8, 144, 1.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ui_scale);
        EXPECT_FLOAT_EQ(boss_scale(c.ui_scale, c.dpi), c.scale);
    }
}

TEST(BossWindowTest, OnlyWpsInAnyCaseGivesTheWpsLook) {
    struct Case {
        std::string_view style;
        bool wps;
    };
    const Case cases[] = {{"wps", true},   {"WPS", true},     {"Wps", true},   {"", false},
                          {"word", false}, {"office", false}, {"wps ", false}, {"wpsx", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style));
        ASSERT_EQ(is_wps_style(c.style), c.wps);
        const std::vector<DrawCall> calls = paint(1280, 770, is_wps_style(c.style));
        // Each look's own title and accent.
        EXPECT_EQ(find_text(calls, "文字文稿1.docx") != nullptr, c.wps);
        EXPECT_EQ(find_text(calls, "文档1 - Word") != nullptr, !c.wps);
        const Color title_bar = c.wps ? 0xFFF2EEEC : kOfficeAccent;
        EXPECT_EQ(calls.front().op, DrawOp::FillRect);
        EXPECT_EQ(calls.front().colour, title_bar);
        EXPECT_EQ(calls.front().rect.h, c.wps ? 38 : 36);
    }
    EXPECT_NE(boss_clear_colour(true), boss_clear_colour(false));
}

TEST(BossWindowTest, OfficeHomeTabSitsOnItsWhitePlate) {
    const std::vector<DrawCall> calls = paint(1280, 770, false);
    const DrawCall* home = find_text(calls, "开始");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->rect.x, 62);
    EXPECT_EQ(home->rect.w, 46);
    EXPECT_EQ(home->colour, kOfficeAccent);
    EXPECT_EQ(home->style.weight, FontWeight::Semibold);
    const auto plate = std::find_if(calls.begin(), calls.end(), [](const DrawCall& c) {
        return c.op == DrawOp::FillRoundRect && c.colour == kWhite && c.rect.x == 62 && c.rect.y == 39;
    });
    ASSERT_NE(plate, calls.end());
    EXPECT_EQ(plate->rect.w, 46);
    EXPECT_EQ(plate->rect.h, 27);
    // A tab's width counts characters, not bytes: "会员专享" is 4 wide in the wps look.
    const std::vector<DrawCall> wps = paint(1280, 770, true);
    const DrawCall* member = find_text(wps, "会员专享");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->rect.w, 4 * 13 + 20);
}

TEST(BossWindowTest, RibbonGroupsFollowTheLogicalWidth) {
    struct Case {
        float width;
        int cards;
        bool editing;
    };
    const Case cases[] = {
        {820, 0, false}, {821, 2, false}, {822, 2, false}, {823, 2, true},  {923, 2, true},
        {924, 3, true},  {1001, 3, true}, {1002, 4, true}, {1280, 4, true},
    };
    for (const bool wps : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.width << (wps ? " wps" : " office"));
            const std::vector<DrawCall> calls = paint(c.width, 700, wps);
            EXPECT_EQ(style_cards(calls), c.cards);
            EXPECT_EQ(find_text(calls, "样式") != nullptr, c.cards > 0);
            EXPECT_EQ(find_text(calls, "🔍 查找") != nullptr, c.editing);
            // The groups before them always draw.
            EXPECT_NE(find_text(calls, "剪贴板"), nullptr);
            EXPECT_NE(find_text(calls, "段落"), nullptr);
        }
    }
}

TEST(BossWindowTest, RibbonEditingGroupFollowsTheLastCard) {
    RecordingCanvas canvas;
    paint_fake_ribbon(canvas, 1280, 91, kOfficeAccent);
    const DrawCall* find = find_text(canvas.calls(), "🔍 查找");
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->rect.x, 566 + 78 * 4 + 16);
    const DrawCall* label = find_text(canvas.calls(), "编辑");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->rect.y, 91 + 49);
    // Only the first card has the accent border.
    int accent_borders = 0;
    for (const DrawCall& c : canvas.calls()) {
        accent_borders += c.op == DrawOp::StrokeRoundRect && c.colour == kOfficeAccent ? 1 : 0;
    }
    EXPECT_EQ(accent_borders, 1);
}

TEST(BossWindowTest, OfficeSearchBoxAndShareButtonsDrawOnlyWhereTheyFit) {
    struct Case {
        float width;
        bool search;
        bool share;
    };
    const Case cases[] = {{705, false, false}, {706, false, true}, {890, false, true}, {891, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::vector<DrawCall> calls = paint(c.width, 640, false);
        const DrawCall* search = find_text(calls, "🔍  搜索 (Alt+Q)");
        EXPECT_EQ(search != nullptr, c.search);
        if (search != nullptr) {
            EXPECT_EQ(search->rect.x, 390);
        }
        EXPECT_EQ(find_text(calls, "共享") != nullptr, c.share);
        EXPECT_EQ(find_text(calls, "💬 批注") != nullptr, c.share);
    }
    // At 1280 the box is centred: x = 1280 / 2 - 160.
    const std::vector<DrawCall> wide = paint(1280, 640, false);
    const DrawCall* centred = find_text(wide, "🔍  搜索 (Alt+Q)");
    ASSERT_NE(centred, nullptr);
    EXPECT_EQ(centred->rect.x, 490);
}

TEST(BossWindowTest, StatusBarShowsTheCountInEachLookAndLanguage) {
    struct Case {
        bool wps;
        bool english;
        std::string_view text;
    };
    const Case cases[] = {
        {true, false, "页: 1/1   |   字数: 5   |   拼写检查   |   就绪"},
        {true, true, "Page: 1/1   |   Words: 5   |   Spell Check   |   Ready"},
        {false, false, "第 1 页，共 1 页   |   5 个字   |   中文(中国)   |   辅助功能: 良好"},
        {false, true, "Page 1 of 1   |   5 words   |   English (United States)   |   Accessibility: Good to go"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const kx::testing::UiLanguageScope language(c.english);
        const std::vector<DrawCall> calls = paint(1280, 770, c.wps, 5);
        const DrawCall* status = find_text(calls, c.text);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->rect.x, 16);
        EXPECT_EQ(status->rect.y, 770 - 26);
        EXPECT_EQ(status->rect.w, 620);
        EXPECT_EQ(find_text(calls, c.english ? "文字文稿1.docx" : "Document1.docx"), nullptr);
    }
}

TEST(BossWindowTest, ZoomControlsNeedRoomBesideTheStatusText) {
    for (const float width : {830.0f, 831.0f}) {
        SCOPED_TRACE(width);
        const std::vector<DrawCall> calls = paint(width, 640, true);
        EXPECT_EQ(find_text(calls, "📖    📄    🌐") != nullptr, width > 830);
        const DrawCall* zoom = find_text(calls, "100%");
        ASSERT_NE(zoom, nullptr);
        EXPECT_EQ(zoom->style.align, TextAlign::Trailing);
    }
}

TEST(BossWindowTest, TheCloseGlyphIsTheTitleBarsRightCorner) {
    for (const bool wps : {false, true}) {
        RecordingCanvas canvas;
        const RectF close = paint_boss_window(canvas, {.width = 1000, .height = 700, .wps = wps});
        EXPECT_EQ(close.x, 956);
        EXPECT_EQ(close.w, 44);
        EXPECT_EQ(close.h, wps ? 38 : 36);
        const DrawCall* glyph = find_text(canvas.calls(), "✕");
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->rect.x, close.x);
        EXPECT_EQ(glyph->rect.h, close.h);
    }
}

}  // namespace
}  // namespace kx::ui::boss_window
