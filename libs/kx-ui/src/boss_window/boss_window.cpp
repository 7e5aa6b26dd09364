/*
 * Draws an imitation word processor in one of two looks and computes where its parts go, without
 * touching a window itself. `paint_boss_window` paints the chrome, then ruler, page and status
 * bar, and returns the close button's rectangle. Painting works in logical units; `boss_scale`
 * gives the factor to pixels, and `layout_boss_edit` uses it to place the real text field on the
 * painted page. `boss_page` serves both painting and layout, so that the two agree.
 */
#include "kx/ui/boss_window/boss_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/ui/d2d.h"
#include "kx/ui/ui_scale.h"

namespace kx::ui::boss_window {
namespace {

using language::ui_text;

constexpr Color kWhite = 0xFFFFFFFF;
constexpr Color kInk = 0xFF695547;
constexpr Color kMuted = 0xFF8B7464;
constexpr Color kFaint = 0xFFB8A394;
constexpr Color kBar = 0xFFF1F2F3;
constexpr Color kOfficeTabText = 0xFFFFF6F0;

TextStyle text_style(float size, FontWeight weight, TextAlign align) {
    return {.size = size, .weight = weight, .align = align, .vcentre = true, .wrap = false};
}

void centred(Canvas& canvas,
             std::string_view text,
             RectF box,
             float size,
             Color colour,
             FontWeight weight = FontWeight::Normal) {
    canvas.draw_text(text, box, text_style(size, weight, TextAlign::Centre), colour);
}

void leading(Canvas& canvas,
             std::string_view text,
             RectF box,
             float size,
             Color colour,
             FontWeight weight = FontWeight::Normal) {
    canvas.draw_text(text, box, text_style(size, weight, TextAlign::Leading), colour);
}

// A menu tab is as wide as its label's characters allow.
float tab_width(std::string_view label) {
    // Counts characters rather than UTF-8 bytes: "File" gives 4 * 13 + 20 = 72, and a
    // two-character Chinese label gives 46 though it takes six bytes.
    return static_cast<float>(count_scalar_values(label)) * 13.0f + 20.0f;
}

// The views point at string literals, so they outlive the returned array. The first two places
// have a meaning: `paint_wps_tabs` draws index 0 as a filled pill and index 1 as the open tab.
std::array<std::string_view, 9> wps_tabs() {
    if (language::EnglishUi.load()) {
        return {"File", "Home", "Insert", "Page", "References", "Review", "View", "Tools", "WPS AI"};
    }
    return {"文件", "开始", "插入", "页面", "引用", "审阅", "视图", "效率", "会员专享"};
}

std::array<std::string_view, 11> office_tabs() {
    if (language::EnglishUi.load()) {
        return {"File",       "Home",     "Insert", "Draw", "Design", "Layout",
                "References", "Mailings", "Review", "View", "Help"};
    }
    return {"文件", "开始", "插入", "绘图", "设计", "布局", "引用", "邮件", "审阅", "视图", "帮助"};
}

void paint_wps_tabs(Canvas& canvas) {
    float x = 14;
    int index = 0;
    for (std::string_view label : wps_tabs()) {
        const float w = tab_width(label);
        if (index == 0) {
            const RectF pill{x, 41, w, 22};
            canvas.fill_round_rect(pill, 4, kWpsAccent);
            centred(canvas, label, pill, 11.5f, kWhite, FontWeight::Semibold);
        } else if (index == 1) {
            centred(canvas, label, {x, 38, w, 26}, 12, kWpsAccent, FontWeight::Bold);
            // Ends at y 66, where the ribbon begins; the ribbon's background is filled after the
            // tabs and would cover anything lower.
            canvas.fill_rect({x + 8, 64, w - 16, 2}, kWpsAccent);
        } else {
            centred(canvas, label, {x, 38, w, 26}, 12, 0xFF554133);
        }
        x += w + 4;
        ++index;
    }
}

RectF paint_wps_chrome(Canvas& canvas, float width) {
    canvas.fill_rect({0, 0, width, 38}, 0xFFF2EEEC);
    canvas.fill_round_rect({12, 8, 22, 22}, 5, kWpsAccent);
    centred(canvas, "W", {12, 8, 22, 22}, 12, kWhite, FontWeight::Bold);
    centred(canvas, "🏠", {42, 8, 24, 24}, 13, kInk);
    canvas.fill_round_rect({72, 6, 196, 32}, 7, kWhite);
    leading(canvas, ui_text("文字文稿1.docx", "Document1.docx"), {86, 8, 150, 28}, 11.5f, 0xFF3B291E,
            FontWeight::Semibold);
    centred(canvas, "×", {244, 8, 18, 28}, 12, kFaint);
    centred(canvas, "+", {274, 7, 24, 26}, 15, kMuted);
    centred(canvas, "👕   👤", {width - 188, 0, 60, 38}, 12, kMuted);
    centred(canvas, "─     □", {width - 120, 0, 72, 38}, 12, kInk);
    const RectF close = boss_close_glyph(width, true);
    centred(canvas, "✕", close, 12, kInk);
    canvas.fill_rect({0, 38, width, 28}, kWhite);
    paint_wps_tabs(canvas);
    canvas.fill_rect({0, 66, width, 84}, kWhite);
    canvas.fill_rect({0, 149, width, 1}, 0xFFF0E8E2);
    paint_fake_ribbon(canvas, width, 83, kWpsAccent);
    return close;
}

// The tabs' right end.
float paint_office_tabs(Canvas& canvas) {
    float x = 14;
    float end = x;
    int index = 0;
    for (std::string_view label : office_tabs()) {
        const float w = tab_width(label);
        if (index == 1) {
            const RectF plate{x, 39, w, 27};
            canvas.fill_round_rect(plate, 4, kWhite);
            centred(canvas, label, plate, 12, kOfficeAccent, FontWeight::Semibold);
        } else {
            centred(canvas, label, {x, 38, w, 28}, 12, kOfficeTabText);
        }
        // Leaves out the gap of 2 after the last tab: the eleven two-character Chinese labels end
        // at 14 + 11 * 46 + 10 * 2 = 540.
        end = x + w;
        x += w + 2;
        ++index;
    }
    return end;
}

void paint_office_search_box(Canvas& canvas, float width) {
    // Centred, but never left of 380, because the document title's box reaches to 378.
    const float x = std::max(width / 2 - 160, 380.0f);
    // Keeps the box clear of the buttons on the right. With x held at 380 that takes a width above
    // 890; narrower windows go without it.
    if (!(width - 190 > x + 320)) {
        return;
    }
    canvas.fill_round_rect({x, 6, 320, 24}, 4, 0xE1FFFFFF);
    leading(canvas, ui_text("🔍  搜索 (Alt+Q)", "🔍  Search (Alt+Q)"), {x + 10, 6, 300, 24}, 11, kInk);
}

RectF paint_office_chrome(Canvas& canvas, float width) {
    canvas.fill_rect({0, 0, width, 36}, kOfficeAccent);
    canvas.fill_round_rect({12, 8, 20, 20}, 3, 0xFF8A3D0F);
    centred(canvas, "W", {12, 8, 20, 20}, 11.5f, kWhite, FontWeight::Bold);
    leading(canvas, "💾   ↶   ↷   ▾", {42, 0, 118, 36}, 12, kOfficeTabText);
    leading(canvas, ui_text("文档1 - Word", "Document1 - Word"), {168, 0, 210, 36}, 12, 0xFFFFF8F5);
    paint_office_search_box(canvas, width);
    canvas.fill_round_rect({width - 156, 7, 22, 22}, 11, 0x46FFFFFF);
    centred(canvas, "👤", {width - 156, 7, 22, 22}, 11, kWhite);
    centred(canvas, "─     □", {width - 122, 0, 74, 36}, 12, kWhite);
    const RectF close = boss_close_glyph(width, false);
    centred(canvas, "✕", close, 12, kWhite);
    canvas.fill_rect({0, 36, width, 30}, kOfficeAccent);
    const float tabs_end = paint_office_tabs(canvas);
    // The two buttons start 154 from the right edge, so this keeps more than 11 units between them
    // and the tabs. Tabs ending at 540 need a width above 705; the English ones end at 1060 and
    // need more than 1225.
    if (width - tabs_end > 165) {
        const RectF comments{width - 154, 41, 66, 21};
        canvas.fill_round_rect(comments, 4, 0x2DFFFFFF);
        centred(canvas, ui_text("💬 批注", "💬 Comments"), comments, 10.5f, kWhite);
        const RectF share{width - 80, 41, 66, 21};
        canvas.fill_round_rect(share, 4, kWhite);
        centred(canvas, ui_text("共享", "Share"), share, 10.5f, kOfficeAccent, FontWeight::Semibold);
    }
    canvas.fill_rect({0, 66, width, 92}, kWhite);
    canvas.fill_rect({0, 157, width, 1}, 0xFFDDDFE1);
    paint_fake_ribbon(canvas, width, 91, kOfficeAccent);
    return close;
}

void paint_ruler(Canvas& canvas, float width, float v, const BossPage& page) {
    const float l = page.left;
    const float n = page.width;
    canvas.fill_rect({0, v, width, 22}, kBar);
    canvas.fill_rect({0, v + 21, width, 1}, 0xFFE6DFDC);
    canvas.fill_rect({l, v + 3, n, 16}, 0xFFE6E1DE);
    canvas.fill_rect({l + 60, v + 3, n - 120, 16}, kWhite);
    // Ticks stand 12 apart between the page's margins of 60, and the test inside is the loop's
    // only exit. A page 820 wide has 700 between its margins, so i runs from 0 to 58.
    for (int i = 0;; ++i) {
        const float x = l + 60 + 12.0f * static_cast<float>(i);
        if (x > l + n - 60) {
            break;
        }
        if (i % 4 != 0) {
            canvas.fill_rect({x, v + 10, 1, 4}, 0xFFE1D5CB);
            continue;
        }
        canvas.fill_rect({x, v + 7, 1, 8}, kFaint);
        // Each fourth tick is tall and, from the second tall one on, carries i / 2: i = 4 shows 2
        // and i = 8 shows 4.
        if (i >= 4) {
            centred(canvas, std::to_string(i / 2), {x - 8, v + 3, 16, 16}, 9, kMuted);
        }
    }
}

void paint_page(Canvas& canvas, float height, float v, const BossPage& page) {
    const float l = page.left;
    const float n = page.width;
    // Must equal the top that `boss_page` gives, from which the text field is placed: 150 + 36 =
    // 186 and 158 + 36 = 194. The height below likewise repeats the rule in `layout_boss_edit`;
    // changing one alone would part the text from its paper.
    const float t = v + 36;
    const float p = std::max(height - t - 40, 200.0f);
    canvas.fill_round_rect({l + 2, t + 3, n, p}, 2, 0x1A000000);
    canvas.fill_round_rect({l, t, n, p}, 1, kWhite);
    canvas.stroke_round_rect({l, t, n, p}, 1, 0xFFDDD5D0, 1, StrokeDash::Solid);
    constexpr Color kMark = 0xFFE1D5CB;
    // The marks' corners lie 60 in from the sides and 42 down; the text field starts at 64 and 48,
    // just inside them.
    const float y = t + 42;
    canvas.draw_line({l + 50, y}, {l + 60, y}, kMark, 1);
    canvas.draw_line({l + 60, y - 10}, {l + 60, y}, kMark, 1);
    canvas.draw_line({l + n - 60, y}, {l + n - 50, y}, kMark, 1);
    canvas.draw_line({l + n - 60, y - 10}, {l + n - 60, y}, kMark, 1);
}

void paint_status_bar(Canvas& canvas, const BossFrame& frame) {
    const float w = frame.width;
    const float h = frame.height;
    canvas.fill_rect({0, h - 26, w, 26}, kBar);
    canvas.fill_rect({0, h - 26, w, 1}, 0xFFDDDFE1);
    leading(canvas, boss_status_text(frame.wps, frame.char_count), {16, h - 26, 620, 26}, 11, kInk);
    if (w - 210 > 620) {
        centred(canvas, "📖    📄    🌐", {w - 210, h - 26, 76, 26}, 11, kInk);
        canvas.fill_rect({w - 124, h - 13.5f, 68, 1.5f}, kFaint);
        canvas.fill_rect({w - 91, h - 18, 2, 10}, kInk);
    }
    canvas.draw_text("100%", {w - 56, h - 26, 44, 26}, text_style(11, FontWeight::Normal, TextAlign::Trailing), kInk);
}

}  // namespace

// ASCII case is ignored, and any other style, an empty one included, means the Office look.
bool is_wps_style(std::string_view style) {
    return core::iequals_ascii(style, "wps");
}

// Pixels per logical unit, never below 1: a clamped UI factor of 1.5 at 120 DPI gives 1.5 * 1.25 =
// 1.875.
float boss_scale(double ui_scale, std::uint32_t dpi) {
    const double scale = clamp_ui_scale(ui_scale) * static_cast<double>(dpi_or_default(dpi)) / 96.0;
    return static_cast<float>(std::max(1.0, scale));
}

// Keeps the work area's corner and raises a too small size, so the window may then reach past the
// area's right or bottom edge.
core::native::ScreenBounds boss_window_bounds(core::native::ScreenRect work) {
    return {.x = work.left,
            .y = work.top,
            .width = std::max(work.right - work.left, kMinBossWidth),
            .height = std::max(work.bottom - work.top, kMinBossHeight)};
}

// A window 1200 wide gives a page of 820 at left 190, one 800 wide gives 704 at 48. Below 520 the
// page stays 520 wide and left turns negative.
BossPage boss_page(float logical_width, bool wps) {
    const float width = std::clamp(logical_width - 96, 520.0f, 820.0f);
    return {.top = wps ? 186.0f : 194.0f, .left = (logical_width - width) / 2, .width = width};
}

// Takes and returns pixels: the size is divided by the scale, laid out in logical units and
// multiplied back. A window of 1200 by 900 at scale 1 in the WPS look gives x 254, y 234, width
// 692 and height 578; 1800 by 1350 at 1.5 gives 381, 351, 1038 and 867.
EditPlacement layout_boss_edit(int width_px, int height_px, float scale, bool wps) {
    const float s = scale > 0 ? scale : 1.0f;
    const float w = static_cast<float>(width_px) / s;
    const float h = static_cast<float>(height_px) / s;
    const BossPage page = boss_page(w, wps);
    // The page's height less 96, with 120 as the floor: a page at its minimum of 200 would leave
    // 104 and gets 120.
    const float text_height = std::max(std::max(h - page.top - 40, 200.0f) - 96, 120.0f);
    const auto px = [s](float logical) { return static_cast<int>(std::lround(logical * s)); };
    return {.x = px(page.left + 64),
            .y = px(page.top + 48),
            .width = px(std::max(page.width - 128, 200.0f)),
            .height = px(text_height)};
}

// Painting and the click test both take the close button from here, so the visible glyph and its
// target coincide.
RectF boss_close_glyph(float logical_width, bool wps) {
    return {logical_width - 44, 0, 44, wps ? 38.0f : 36.0f};
}

Color boss_clear_colour(bool wps) {
    return wps ? 0xFFF0ECEA : 0xFFECE8E6;
}

std::string boss_status_text(bool wps, std::int32_t char_count) {
    const std::string n = std::to_string(char_count);
    const bool english = language::EnglishUi.load();
    if (wps) {
        return english ? "Page: 1/1   |   Words: " + n + "   |   Spell Check   |   Ready"
                       : "页: 1/1   |   字数: " + n + "   |   拼写检查   |   就绪";
    }
    return english ? "Page 1 of 1   |   " + n + " words   |   English (United States)   |   Accessibility: Good to go"
                   : "第 1 页，共 1 页   |   " + n + " 个字   |   中文(中国)   |   辅助功能: 良好";
}

// The area around the page is left unpainted and shows whatever the caller cleared the canvas to.
RectF paint_boss_window(Canvas& canvas, const BossFrame& frame) {
    const RectF close = frame.wps ? paint_wps_chrome(canvas, frame.width) : paint_office_chrome(canvas, frame.width);
    const float v = frame.wps ? 150.0f : 158.0f;
    const BossPage page = boss_page(frame.width, frame.wps);
    paint_ruler(canvas, frame.width, v, page);
    paint_page(canvas, frame.height, v, page);
    // Comes last because in a low window the page runs under it: at height 400 in the WPS look the
    // page ends at 386 and the bar starts at 374.
    paint_status_bar(canvas, frame);
    return close;
}

}  // namespace kx::ui::boss_window
