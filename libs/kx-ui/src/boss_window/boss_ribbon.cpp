// The boss window's ribbon groups.
#include "kx/ui/boss_window/boss_window.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "kx/core/language.h"

namespace kx::ui::boss_window {
namespace {

using language::ui_text;

constexpr Color kText = 0xFF3B291E;
constexpr Color kLabel = 0xFF8B7464;
constexpr Color kRule = 0xFFF0E8E2;
constexpr Color kCard = 0xFFFCFAF8;
// Horizontal places of the style cards in logical units: the step exceeds the card width by 6,
// which is the gap between two cards.
constexpr float kStylesLeft = 566;
constexpr float kCardStep = 78;
constexpr float kCardWidth = 72;

// Ribbon text is one unwrapped line centred vertically in its box, so a label is placed by its box
// and not by a text baseline.
TextStyle style_of(float size, FontWeight weight, TextAlign align) {
    return {.size = size, .weight = weight, .align = align, .vcentre = true, .wrap = false};
}

void text(Canvas& canvas,
          std::string_view s,
          RectF box,
          float size,
          TextAlign align = TextAlign::Leading,
          FontWeight weight = FontWeight::Normal,
          Color colour = kText) {
    canvas.draw_text(s, box, style_of(size, weight, align), colour);
}

// Puts the caption 49 below `baseline`, which is the ribbon's height less one: with 83 it spans y
// 132 to 147, just above the rule at 149.
void group_label(Canvas& canvas, std::string_view label, float x, float width, float baseline) {
    canvas.draw_text(label, {x, baseline + 49, width, 15}, style_of(9.5f, FontWeight::Normal, TextAlign::Centre),
                     kLabel);
}

// Runs from y 74 to baseline + 58, so a baseline of 83 gives a line from 74 to 141.
void separator(Canvas& canvas, float x, float baseline) {
    canvas.fill_rect({x, 74, 1, baseline - 16}, kRule);
}

void field_box(Canvas& canvas, RectF box) {
    canvas.fill_round_rect(box, 3, kCard);
    canvas.stroke_round_rect(box, 3, kRule, 1, StrokeDash::Solid);
}

void paint_clipboard_group(Canvas& canvas, float baseline) {
    text(canvas, "📋", {14, 72, 38, 32}, 21, TextAlign::Centre);
    text(canvas, ui_text("粘贴", "Paste"), {12, 106, 42, 18}, 10.5f, TextAlign::Centre);
    text(canvas, ui_text("✂ 剪切", "✂ Cut"), {58, 72, 60, 16}, 10.5f);
    text(canvas, ui_text("📄 复制", "📄 Copy"), {58, 90, 60, 16}, 10.5f);
    text(canvas, ui_text("🖌 格式刷", "🖌 Painter"), {58, 108, 60, 16}, 10.5f);
    group_label(canvas, ui_text("剪贴板", "Clipboard"), 10, 108, baseline);
    separator(canvas, 124, baseline);
}

void paint_font_group(Canvas& canvas, float baseline) {
    field_box(canvas, {136, 74, 122, 22});
    text(canvas, ui_text("等线 (中文正文)", "Calibri (Body)"), {142, 74, 100, 22}, 10.5f);
    text(canvas, "▾", {244, 74, 12, 22}, 10.5f, TextAlign::Centre);
    field_box(canvas, {262, 74, 46, 22});
    text(canvas, ui_text("五号 ▾", "11 ▾"), {262, 74, 46, 22}, 10.5f, TextAlign::Centre);
    text(canvas, "A▲  A▼", {314, 74, 48, 22}, 10.5f, TextAlign::Leading, FontWeight::Semibold);
    text(canvas, "B    I    U    abc    x₂    x²", {138, 102, 158, 18}, 11.5f, TextAlign::Leading, FontWeight::Bold);
    // The plate goes down before its letters, since a later draw covers an earlier one.
    canvas.fill_rect({298, 103, 18, 16}, 0xFF8AF0FE);
    text(canvas, "ab", {298, 103, 18, 16}, 10.5f, TextAlign::Centre);
    text(canvas, "A", {322, 100, 18, 18}, 11.5f, TextAlign::Centre, FontWeight::Bold);
    canvas.fill_rect({324, 118, 14, 3}, 0xFF4444EF);
    text(canvas, "▾", {342, 102, 12, 18}, 10.5f, TextAlign::Centre);
    group_label(canvas, ui_text("字体", "Font"), 136, 224, baseline);
    separator(canvas, 368, baseline);
}

void paint_paragraph_group(Canvas& canvas, float baseline, Color accent) {
    text(canvas, "•≡   1≡   ⋮≡   ⇤   ⇥   ¶", {380, 74, 166, 20}, 10.5f);
    const RectF plate{378, 101, 22, 20};
    // Keeps the accent's low 24 colour bits and swaps its top byte for 0x1C, so the plate is a
    // faint tint under a glyph in the full accent.
    canvas.fill_round_rect(plate, 3, (accent & 0x00FFFFFFu) | 0x1C000000u);
    text(canvas, "≡", plate, 10.5f, TextAlign::Centre, FontWeight::Bold, accent);
    text(canvas, "≣    ≡    ▤    ↕    🪣    ⊞", {404, 101, 142, 20}, 10.5f);
    group_label(canvas, ui_text("段落", "Paragraph"), 380, 166, baseline);
    separator(canvas, 554, baseline);
}

struct StyleCard {
    std::string_view chinese;
    std::string_view english;
};
// Order matters: the first card gets the accent border, those from index 2 on get an accent
// sample, and the array's size caps how many are drawn.
constexpr std::array<StyleCard, 4> kStyleCards = {{
    {"正文", "Normal"},
    {"无间隔", "No Spacing"},
    {"标题 1", "Heading 1"},
    {"标题 2", "Heading 2"},
}};

// The number of cards drawn: two, then the third and fourth while each fits.
int style_card_count(float logical_width) {
    int cards = 2;
    // A further card must end at least 130 short of the window's right edge. The third ends at 566
    // + 156 + 72 = 794 and so needs a width of 924, the fourth ends at 872 and needs 1002; a width
    // of 1000 gives three.
    while (cards < static_cast<int>(kStyleCards.size()) &&
           kStylesLeft + kCardStep * static_cast<float>(cards) + kCardWidth <= logical_width - 130) {
        ++cards;
    }
    return cards;
}

// The styles group's cards; returns how many were drawn.
int paint_styles_group(Canvas& canvas, float logical_width, float baseline, Color accent) {
    const int cards = style_card_count(logical_width);
    for (int i = 0; i < cards; ++i) {
        const float x = kStylesLeft + kCardStep * static_cast<float>(i);
        // The card's bottom is at baseline + 45, which leaves 4 units above the group caption.
        const RectF card{x, 73, kCardWidth, baseline - 28};
        canvas.fill_round_rect(card, 4, kCard);
        if (i == 0) {
            canvas.stroke_round_rect(card, 4, accent, 1.5f, StrokeDash::Solid);
        } else {
            canvas.stroke_round_rect(card, 4, kRule, 1, StrokeDash::Solid);
        }
        const Color sample = i >= 2 ? accent : kText;
        text(canvas, "AaBbCc", {x, 76, kCardWidth, 24}, 12, TextAlign::Centre, FontWeight::Semibold, sample);
        const StyleCard& name = kStyleCards[static_cast<std::size_t>(i)];
        text(canvas, ui_text(name.chinese, name.english), {x, 100, kCardWidth, 16}, 10, TextAlign::Centre);
    }
    const float span = kCardStep * static_cast<float>(cards);
    group_label(canvas, ui_text("样式", "Styles"), kStylesLeft, std::max(span, 80.0f), baseline);
    // With two cards the span is 156, so the separator lands at 726, 10 past the last card's edge
    // at 716.
    separator(canvas, kStylesLeft + span + 4, baseline);
    return cards;
}

void paint_editing_group(Canvas& canvas, float x, float baseline) {
    text(canvas, ui_text("🔍 查找", "🔍 Find"), {x, 74, 80, 16}, 10.5f);
    text(canvas, ui_text("⇄ 替换", "⇄ Replace"), {x, 92, 80, 16}, 10.5f);
    text(canvas, ui_text("⬚ 选择", "⬚ Select"), {x, 110, 80, 16}, 10.5f);
    group_label(canvas, ui_text("编辑", "Editing"), x, 80, baseline);
}

}  // namespace

// Draws the groups from left to right in logical units. The first three have fixed places and are
// drawn at any width; styles and editing depend on the room left.
void paint_fake_ribbon(Canvas& canvas, float logical_width, float baseline, Color accent) {
    paint_clipboard_group(canvas, baseline);
    paint_font_group(canvas, baseline);
    paint_paragraph_group(canvas, baseline, accent);
    // At 820 or less the styles group is left out, and editing with it, since its x comes from the
    // number of cards drawn.
    if (!(logical_width > 820)) {
        return;
    }
    const int cards = paint_styles_group(canvas, logical_width, baseline, accent);
    const float editing = kStylesLeft + kCardStep * static_cast<float>(cards) + 16;
    // Two cards put editing at 566 + 156 + 16 = 738, so it needs a width above 822: at 821 the
    // styles are drawn without it.
    if (logical_width > editing + 84) {
        paint_editing_group(canvas, editing, baseline);
    }
}

}  // namespace kx::ui::boss_window
