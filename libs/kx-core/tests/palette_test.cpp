/*
 * Pins down the colour values and rules of the palette code with tables of inputs and expected
 * results. Colours are packed as 0xAABBGGRR, with red in the lowest byte, so the constants here
 * read in reverse of the usual web notation. The tests cover looking up a theme by name with a
 * fallback to the system mode, choosing text colours for a backdrop, blending two colours and
 * parsing hex text. Much of the weight lies on the edges: exact thresholds, NaN, out-of-range
 * factors and malformed text.
 */
#include "kx/core/palette.h"

#include <array>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kx::palette {
namespace {

// Flattens a palette so that one comparison covers 13 colours. The order here must match the
// expected arrays in the test below. The dark flag is not part of it and is checked separately.
std::array<Color, 13> colors_of(const ThemePalette& p) {
    return {p.accent, p.accent_strong, p.text,   p.text_secondary, p.text_muted,
            p.panel,  p.background,    p.border, p.border_strong,  p.border_translucent,
            p.hover,  p.success,       p.warning};
}

TEST(ThemePaletteTest, LightAndDarkRowsHoldTheirColoursInOrder) {
    // The first entry, 0xFFF6823B, is alpha FF, blue F6, green 82, red 3B, or #3B82F6 in web
    // notation. This row also tells border from border_strong, which are equal in the dark row.
    const std::array<Color, 13> light = {0xFFF6823B, 0xFFEB6325, 0xFF30241B, 0xFF4A3A2F, 0xFF88766B,
                                         0xFFFFFFFF, 0xFFFCF8F6, 0xFFEFE8E3, 0xFFEDE3DC, 0x5A8C8078,
                                         0xFFFBF5F1, 0xFF629E1E, 0xFF0953B4};
    const std::array<Color, 13> dark = {0xFFF6823B, 0xFFFBBE93, 0xFFFAF2ED, 0xFFE3D2C7, 0xFFBCA597,
                                        0xFF40291B, 0xFF2E1C11, 0xFF5A4033, 0xFF5A4033, 0x5AAFA096,
                                        0xFF68442A, 0xFF629E1E, 0xFF3BA2E9};
    // Each name is paired with the opposite system mode, so a result taken from the mode instead
    // of the name would fail.
    const ThemePalette light_row = resolve_theme_palette("light", AppMode::Dark);
    const ThemePalette dark_row = resolve_theme_palette("dark", AppMode::Light);
    EXPECT_FALSE(light_row.dark);
    EXPECT_TRUE(dark_row.dark);
    EXPECT_EQ(colors_of(light_row), light);
    EXPECT_EQ(colors_of(dark_row), dark);
}

TEST(ThemePaletteTest, TableHoldsNineDistinctThemes) {
    const struct {
        std::string_view name;
        bool dark;
        Color accent;
        Color border_translucent;
        Color warning;
    } cases[] = {
        {"light", false, 0xFFF6823B, 0x5A8C8078, 0xFF0953B4},
        {"dark", true, 0xFFF6823B, 0x5AAFA096, 0xFF3BA2E9},
        {"frost_glass", false, 0xFFEB6325, 0x9BFFFFFF, 0xFF0953B4},
        {"obsidian_night", true, 0xFFC78402, 0x6EEEC094, 0xFF0B9EF5},
        {"morandi_sage", false, 0xFF6B7D2E, 0x91AEBEA5, 0xFF0953B4},
        {"warm_latte", false, 0xFF2865C2, 0x91A0BED6, 0xFF1C1CB9},
        {"sakura_mist", false, 0xFF7244CC, 0x96DCCEF0, 0xFF0953B4},
        {"nordic_slate", true, 0xFF88940D, 0x6EE0C4A5, 0xFF24BFFB},
        {"cyber_dusk", true, 0xFFED3A7C, 0x78F49EBC, 0xFF0B9EF5},
    };
    // Must stop the test on a mismatch, since the loop indexes the table by the position of each
    // case. The order of the themes is therefore checked too.
    ASSERT_EQ(theme_table().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(theme_table()[i].name, c.name);
        const std::optional<ThemePalette> theme = find_theme(c.name);
        ASSERT_TRUE(theme.has_value());
        EXPECT_EQ(theme->dark, c.dark);
        EXPECT_EQ(theme->accent, c.accent);
        EXPECT_EQ(theme->border_translucent, c.border_translucent);
        EXPECT_EQ(theme->warning, c.warning);
        // Compares each theme with those before it, 36 pairs for 9 themes. Whole palettes must
        // differ; single colours may repeat, as the warning colour does.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(theme_table()[j].palette, *theme);
        }
    }
}

// Names match whatever their case, and the system mode counts only when no theme has that name.
// "system", the empty text and unknown names all take that same path.
TEST(ThemePaletteTest, ResolvesNamesAndFallsBackToTheSystemMode) {
    const ThemePalette light = *find_theme("light");
    const ThemePalette dark = *find_theme("dark");
    const ThemePalette nordic = *find_theme("nordic_slate");
    const struct {
        std::string_view theme;
        AppMode system;
        ThemePalette expected;
    } cases[] = {
        {"Nordic_Slate", AppMode::Light, nordic},
        {"NORDIC_SLATE", AppMode::Dark, nordic},
        {"LIGHT", AppMode::Dark, light},
        {"system", AppMode::Dark, dark},
        {"system", AppMode::Light, light},
        {"", AppMode::Dark, dark},
        {"transparent", AppMode::Light, light},
        // No trimming: a blank makes it an unknown name.
        {" dark", AppMode::Light, light},
        {" dark", AppMode::Dark, dark},
        {"light ", AppMode::Dark, dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.theme));
        EXPECT_EQ(resolve_theme_palette(c.theme, c.system), c.expected);
    }
    // The lookup itself finds nothing for these, so the fallback belongs to resolve_theme_palette
    // alone.
    EXPECT_FALSE(find_theme(" dark").has_value());
    EXPECT_FALSE(find_theme("system").has_value());
}

// Brightness decides first, with inclusive lower bounds: 0.72 and up gives dark text, 0.36 up to
// 0.72 light text, and less than that light text with a fainter halo. The palette's dark flag
// matters only when brightness is negative or NaN, which is why 1.0 with a dark palette still
// gives dark text.
TEST(BackdropTextColorsTest, PicksByBrightnessAndPalette) {
    const struct {
        double brightness;
        bool dark;
        BackdropTextColors expected;
    } cases[] = {
        {1.0, true, {0xFF221A14, 0x8CFFFFFF, 0xFF4E4239}},
        {0.72, false, {0xFF221A14, 0x8CFFFFFF, 0xFF4E4239}},
        {0.7199, false, {0xFFFBF6F2, 0xD7000000, 0xFFEFE4DC}},
        {0.36, true, {0xFFFBF6F2, 0xD7000000, 0xFFEFE4DC}},
        {0.3599, false, {0xFFFBF6F2, 0xCD000000, 0xFFEADED5}},
        {0.0, false, {0xFFFBF6F2, 0xCD000000, 0xFFEADED5}},
        {-1.0, true, {0xFFFBF6F2, 0xCD000000, 0xFFEADED5}},
        {-1.0, false, {0xFF221A14, 0x8CFFFFFF, 0xFF52453A}},
        {std::numeric_limits<double>::quiet_NaN(), false, {0xFF221A14, 0x8CFFFFFF, 0xFF52453A}},
    };
    for (const auto& c : cases) {
        // The flag is in the trace because -1.0 occurs twice, with different results.
        SCOPED_TRACE(std::to_string(c.brightness) + (c.dark ? " dark" : " light"));
        const BackdropTextColors got = pick_backdrop_text_colors(c.brightness, c.dark);
        EXPECT_EQ(got.text, c.expected.text);
        EXPECT_EQ(got.halo, c.expected.halo);
        EXPECT_EQ(got.secondary, c.expected.secondary);
    }
}

// Alpha is blended like the other channels. In the last row, with t = 0.25, 0x10 goes to 0x40 as
// 16 + 0.25 * 48 = 28 = 0x1C, and the falling 0x40 to 0x10 gives 64 - 12 = 52 = 0x34. A t beyond 0
// to 1 yields the nearer end, and NaN yields the first colour.
TEST(LerpColorTest, BlendsEachChannelAndClampsT) {
    const struct {
        Color a;
        Color b;
        double t;
        Color expected;
    } cases[] = {
        {0xFF000000, 0xFFFFFFFF, 0.5, 0xFF808080},
        {0xFF000000, 0xFFFFFFFF, 2.0, 0xFFFFFFFF},
        {0xFF000000, 0xFFFFFFFF, -1.0, 0xFF000000},
        {0xFF000000, 0xFFFFFFFF, std::numeric_limits<double>::quiet_NaN(), 0xFF000000},
        {0x00000000, 0xFF000000, 0.5, 0x80000000},
        // Falling channels round half away from zero too: 255 - 127.5 = 127.5 -> 128.
        {0xFFFFFFFF, 0xFF000000, 0.5, 0xFF808080},
        {0x5A8C8078, 0xFFEFE8E3, 0.0, 0x5A8C8078},
        {0x5A8C8078, 0xFFEFE8E3, 1.0, 0xFFEFE8E3},
        {0x10203040, 0x40302010, 0.25, 0x1C242C34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.t));
        EXPECT_EQ(lerp_color(c.a, c.b, c.t), c.expected);
    }
}

// Text is in the order alpha, red, green, blue, so red and blue swap places: "#123456" becomes
// 0xFF563412, with alpha FF when only six digits are given. Outer blanks are dropped and inner
// ones refused, and 3, 7 or 9 digits are refused as well.
TEST(ParseHexColorTest, ReadsRgbAndArgbTexts) {
    const struct {
        std::string_view text;
        std::optional<Color> expected;
    } cases[] = {
        {"#FF0000", 0xFF0000FF},     {"80FF0000", 0x800000FF},     {"#80FF0000", 0x800000FF},
        {"  #00ff00 ", 0xFF00FF00},  {"#123456", 0xFF563412},      {"#aBcDeF", 0xFFEFCDAB},
        {"#00000000", 0x00000000},   {"#FFF", std::nullopt},       {"#GG0000", std::nullopt},
        {"", std::nullopt},          {"#", std::nullopt},          {"##FF0000", std::nullopt},
        {"#FF00000", std::nullopt},  {"#FF0000000", std::nullopt}, {"#FF 0000", std::nullopt},
        {"#ＦＦ0000", std::nullopt}, {"0x FF0000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        // Comparing optionals keeps "#00000000", a valid colour of value 0, apart from text that
        // fails to parse.
        EXPECT_EQ(parse_hex_color(c.text), c.expected);
    }
}

}  // namespace
}  // namespace kx::palette
