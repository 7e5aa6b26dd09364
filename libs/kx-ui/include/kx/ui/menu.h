#pragma once

// Popup menus as data: every menu of the program is a list of `MenuItem` built from a snapshot
// of the state; showing it is the Windows half (kx/ui/win/menu.h).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::ui {

// Every bitmap row carries this command id; owners treat it as a command that does nothing.
inline constexpr std::uint32_t kBitmapRowCommandId = 7090;

// Sizes of the balloon fields of the system's notify-icon record, in UTF-16 units.
inline constexpr std::size_t kBalloonTitleUnits = 64;
inline constexpr std::size_t kBalloonTextUnits = 256;

enum class MenuItemKind { Item, Separator, Submenu, BitmapRow };

struct MenuItem {
    MenuItemKind kind = MenuItemKind::Item;
    // Item and submenu caption, UTF-8.
    std::string text;
    // Item only; 0 never reaches a caller (it means nothing was chosen).
    std::uint32_t id = 0;
    bool checked = false;
    bool disabled = false;
    // Submenu only.
    std::vector<MenuItem> children;
    // Bitmap row only: B, G, R, A per pixel, top row first.
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    [[nodiscard]] static MenuItem new_item(std::uint32_t id, std::string_view text);
    [[nodiscard]] static MenuItem new_check(std::uint32_t id, std::string_view text, bool checked);
    // Id 0, greyed: headings and information lines.
    [[nodiscard]] static MenuItem new_disabled(std::string_view text);
    [[nodiscard]] static MenuItem new_submenu(std::string_view text, std::vector<MenuItem> children);

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// Whether a bitmap row is put into the menu: both sides non-zero and enough pixel bytes.
[[nodiscard]] bool bitmap_row_is_shown(const MenuItem& row);

// The UTF-16 units written into a fixed text field of `capacity_units`: at most capacity - 1
// units, so the terminating 0 always survives. A character whose two units would straddle the
// limit is dropped whole rather than leaving half a surrogate pair.
[[nodiscard]] std::u16string wide_buffer_units(std::string_view utf8, std::size_t capacity_units);

// Zeroes `buffer`, then writes `wide_buffer_units(utf8, buffer.size())` from its start.
void copy_utf8_to_wide_buffer(std::span<char16_t> buffer, std::string_view utf8);

}  // namespace kx::ui
