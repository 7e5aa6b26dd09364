#include "kx/ui/menu.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kx::ui {
namespace {

TEST(MenuItemTest, ConstructorsSetIdAndFlags) {
    const MenuItem item = MenuItem::new_item(9001, "设置");
    EXPECT_EQ(item.kind, MenuItemKind::Item);
    EXPECT_EQ(item.id, 9001u);
    EXPECT_FALSE(item.checked);
    EXPECT_FALSE(item.disabled);

    EXPECT_TRUE(MenuItem::new_check(7, "a", true).checked);
    EXPECT_FALSE(MenuItem::new_check(7, "a", false).checked);

    const MenuItem heading = MenuItem::new_disabled("Heading");
    EXPECT_EQ(heading.id, 0u);
    EXPECT_TRUE(heading.disabled);
    EXPECT_FALSE(heading.checked);

    const MenuItem sub = MenuItem::new_submenu("More", {MenuItem::new_item(1, "x"), MenuItem{}});
    EXPECT_EQ(sub.kind, MenuItemKind::Submenu);
    ASSERT_EQ(sub.children.size(), 2u);
    EXPECT_EQ(sub.children[0], MenuItem::new_item(1, "x"));
}

TEST(MenuItemTest, BitmapRowIsShownOnlyWithBothSidesAndEnoughBytes) {
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        std::size_t bytes;
        bool shown;
    };
    const Case cases[] = {
        {"exact bytes", 3, 2, 24, true},
        {"more bytes than needed", 3, 2, 40, true},
        {"one byte short", 3, 2, 23, false},
        {"zero width", 0, 2, 24, false},
        {"zero height", 3, 0, 24, false},
        // width * height * 4 wraps 64 bits; a wrapped product would let 16 bytes pass.
        {"sides whose byte count overflows", 0xFFFFFFFFu, 0xFFFFFFFFu, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuItem row;
        row.kind = MenuItemKind::BitmapRow;
        row.width = c.width;
        row.height = c.height;
        row.pixels.assign(c.bytes, 0x7F);
        EXPECT_EQ(bitmap_row_is_shown(row), c.shown);
    }
    EXPECT_FALSE(bitmap_row_is_shown(MenuItem::new_item(1, "not a bitmap row")));
}

std::string repeat(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

TEST(WideBufferTest, TextIsCutSoTheLastUnitStaysZero) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    struct Case {
        const char* name;
        std::string text;
        std::size_t capacity;
        std::size_t units;
    };
    const Case cases[] = {
        {"70-character balloon title", repeat("T", 70), kBalloonTitleUnits, 63},
        {"70 Chinese characters", repeat("中", 70), kBalloonTitleUnits, 63},
        {"256-character balloon text", repeat("x", 256), kBalloonTextUnits, 255},
        {"text that fits", "Velloran", kBalloonTitleUnits, 8},
        {"exactly capacity - 1", repeat("a", 63), kBalloonTitleUnits, 63},
        {"pair that ends right at the limit", repeat("a", 61) + emoji, kBalloonTitleUnits, 63},
        // Half a pair would be an invalid character in the field: the whole pair goes.
        {"pair straddling the limit", repeat("a", 62) + emoji, kBalloonTitleUnits, 62},
        {"capacity one keeps only the zero", "abc", 1, 0},
        {"empty text", "", kBalloonTitleUnits, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char16_t> buffer(c.capacity, u'#');
        copy_utf8_to_wide_buffer(buffer, c.text);
        const std::u16string written(buffer.data());
        EXPECT_EQ(written.size(), c.units);
        EXPECT_EQ(written, wide_buffer_units(c.text, c.capacity));
        // Everything after the text is zeroed, not just the one terminator.
        for (std::size_t i = c.units; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], u'\0') << "at " << i;
        }
    }
}

TEST(WideBufferTest, KeptUnitsAreTheTextsOwnAndPairsStayWhole) {
    std::array<char16_t, 6> buffer{};
    copy_utf8_to_wide_buffer(buffer,
                             "ab\xF0\x9F\x98\x80"
                             "cd");
    EXPECT_EQ(std::u16string(buffer.data()), u"ab\U0001F600c");
    std::array<char16_t, 4> small{};
    copy_utf8_to_wide_buffer(small, "ab\xF0\x9F\x98\x80");
    EXPECT_EQ(std::u16string(small.data()), u"ab");
    EXPECT_TRUE(wide_buffer_units("abc", 0).empty());
}

}  // namespace
}  // namespace kx::ui
