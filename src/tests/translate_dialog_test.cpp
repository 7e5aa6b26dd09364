/*
 * Checks the parts of the translate dialog that need no window: mode names, pixel layout,
 * direction labels and the done line. The tests feed tables of inputs to free functions and
 * compare whole results, so a change to a rounding or fallback rule shows up as a changed number.
 * Layout depends only on the scale, DPI and screen size passed in. The texts depend on a UI
 * language set outside the call, which the last test switches through scope objects.
 */
#include "controller/translate_dialog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/testing/ui_language.h"

namespace kx::app {
namespace {

using ui::ControlBox;

// Matching is exact: a different case, a leading space or an unlisted pair falls back to auto
// instead of failing.
TEST(TranslateDialogTest, ModeIsExactlyOneOfTheTwoDirectionsOrAuto) {
    struct Case {
        const char* mode;
        const char* normalized;
        int button;
    };
    const Case cases[] = {
        {"zh2en", "zh2en", 602}, {"en2zh", "en2zh", 603}, {"auto", "auto", 601},  {"ZH2EN", "auto", 601},
        {" zh2en", "auto", 601}, {"", "auto", 601},       {"ja2en", "auto", 601},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string mode = normalize_translate_mode(c.mode);
        EXPECT_EQ(mode, c.normalized);
        // The button is looked up from the normalized mode, so an unknown name such as "ja2en"
        // ends at 601, the button of auto.
        EXPECT_EQ(translate_mode_button(mode), c.button);
    }
}

// 150 % system scale and `UiScale` 1.3 give s = 1.95: 600 s and 480 s are clipped to the
// screen less 32 and 48, and every length is its own units times s, rounded.
TEST(TranslateDialogTest, LayoutAtOneHundredFiftyPercentOnASmallScreen) {
    const TranslateDialogLayout layout = translate_dialog_layout(1.3, 144, {1024, 768});
    // The window is centred with what the clipping leaves: (1024 - 992) / 2 = 16 and (768 - 720) /
    // 2 = 24.
    EXPECT_EQ(layout.window, (ControlBox{16, 24, 992, 720}));
    EXPECT_EQ(layout.large_font, 29);
    EXPECT_EQ(layout.small_font, 25);
    struct Row {
        int id;
        TranslateControlKind kind;
        TranslateFont font;
        ControlBox box;
    };
    using K = TranslateControlKind;
    using F = TranslateFont;
    // m = 31, content width 992 - 62 - 23 = 907, right edge 938.
    const Row rows[] = {
        {601, K::FirstRadio, F::Large, {31, 27, 328, 51}}, {602, K::Radio, F::Large, {370, 27, 187, 51}},
        {603, K::Radio, F::Large, {565, 27, 187, 51}},     {610, K::DefaultButton, F::Large, {575, 21, 152, 59}},
        {611, K::Button, F::Large, {739, 21, 199, 59}},    {0, K::Label, F::Small, {31, 98, 767, 39}},
        {612, K::Button, F::Small, {813, 90, 125, 47}},    {620, K::InputEdit, F::Large, {31, 144, 907, 285}},
        {0, K::Label, F::Small, {31, 449, 907, 39}},       {621, K::OutputEdit, F::Large, {31, 495, 907, 285}},
        {622, K::Label, F::Small, {31, 800, 907, 47}},
    };
    // Fatal, because the loop below indexes `controls` by row. Rows are matched by position since
    // the labels share id 0.
    ASSERT_EQ(layout.controls.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const TranslateControl& got = layout.controls[i];
        EXPECT_EQ(got.id, rows[i].id);
        EXPECT_EQ(got.kind, rows[i].kind);
        EXPECT_EQ(got.font, rows[i].font);
        EXPECT_EQ(got.box, rows[i].box);
    }
}

TEST(TranslateDialogTest, LayoutAtTheDefaultScaleAndOnTinyOrUnknownScreens) {
    struct Case {
        const char* name;
        double ui_scale;
        std::uint32_t dpi;
        core::native::ScreenSize screen;
        ControlBox window;
    };
    // The origins follow from centring: (1920 - 600) / 2 = 660 and (1080 - 480) / 2 = 300. The
    // last two rows centre on 800 x 600, giving 100 and 60.
    const Case cases[] = {
        {"1.0 at 96 DPI", 1.0, 96, {1920, 1080}, {660, 300, 600, 480}},
        {"DPI 0 counts as 96", 1.0, 0, {1920, 1080}, {660, 300, 600, 480}},
        // The scale is clamped to 0.8..2.0.
        {"scale below the range", 0.5, 96, {1920, 1080}, {720, 348, 480, 384}},
        {"scale above the range", 3.0, 96, {3840, 2160}, {1320, 600, 1200, 960}},
        // A screen reported smaller than 800 x 600 counts as that size.
        {"tiny screen", 1.0, 96, {640, 480}, {100, 60, 600, 480}},
        {"no screen", 1.0, 96, {0, 0}, {100, 60, 600, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(translate_dialog_layout(c.ui_scale, c.dpi, c.screen).window, c.window);
    }
    // At scale 1 the content width is 600 - 32 - 12.
    const TranslateDialogLayout one = translate_dialog_layout(1.0, 96, {1920, 1080});
    // Index 7 is the input box, and index 4 the button whose right edge, 470 + 102 = 572, meets
    // the content's, 16 + 556.
    EXPECT_EQ(one.controls[7].box, (ControlBox{16, 74, 556, 146}));
    EXPECT_EQ(one.controls[4].box, (ControlBox{470, 11, 102, 30}));
}

TEST(TranslateDialogTest, DirectionLabelsAndTheDoneLineInBothLanguages) {
    struct Case {
        bool english;
        const char* source;
        const char* target;
        const char* label;
    };
    // Codes without a name of their own are shown as they stand, in either language.
    const Case cases[] = {
        {false, "zh-CN", "en", "中文 → 英文"},      {false, "en", "zh-CN", "英文 → 中文"},
        {true, "zh-CN", "en", "Chinese → English"}, {true, "en", "zh-CN", "English → Chinese"},
        {false, "auto", "auto", "auto → auto"},     {true, "ja", "en", "ja → en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const kx::testing::UiLanguageScope language(c.english);
        EXPECT_EQ(translation_direction_label(c.source, c.target), c.label);
    }
    // No language scope is alive here, so the Chinese text relies on the language in force outside
    // the loop.
    EXPECT_EQ(translate_done_text("zh-CN", "en", "Google"), "✓ 翻译完成 · 中文 → 英文 (Google)");
    const kx::testing::UiLanguageScope english(true);
    EXPECT_EQ(translate_done_text("en", "zh-CN", "MyMemory"), "✓ Done · English → Chinese (MyMemory)");
}

}  // namespace
}  // namespace kx::app
