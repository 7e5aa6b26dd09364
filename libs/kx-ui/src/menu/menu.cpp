#include "kx/ui/menu.h"

#include <algorithm>
#include <utility>

#include "kx/core/text.h"

namespace kx::ui {

MenuItem MenuItem::new_item(std::uint32_t id, std::string_view text) {
    MenuItem item;
    item.text = std::string(text);
    item.id = id;
    return item;
}

MenuItem MenuItem::new_check(std::uint32_t id, std::string_view text, bool checked) {
    MenuItem item = new_item(id, text);
    item.checked = checked;
    return item;
}

MenuItem MenuItem::new_disabled(std::string_view text) {
    MenuItem item = new_item(0, text);
    item.disabled = true;
    return item;
}

MenuItem MenuItem::new_submenu(std::string_view text, std::vector<MenuItem> children) {
    MenuItem item;
    item.kind = MenuItemKind::Submenu;
    item.text = std::string(text);
    item.children = std::move(children);
    return item;
}

bool bitmap_row_is_shown(const MenuItem& row) {
    if (row.kind != MenuItemKind::BitmapRow || row.width == 0 || row.height == 0) {
        return false;
    }
    // Two 32-bit sides fit a 64-bit product; times 4 might not, so compare whole pixels.
    const std::uint64_t pixel_count = std::uint64_t{row.width} * row.height;
    return row.pixels.size() / 4 >= pixel_count;
}

namespace {

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

}  // namespace

std::u16string wide_buffer_units(std::string_view utf8, std::size_t capacity_units) {
    if (capacity_units == 0) {
        return {};
    }
    std::u16string wide = core::utf8_to_utf16(utf8);
    const std::size_t limit = capacity_units - 1;
    if (wide.size() <= limit) {
        return wide;
    }
    std::size_t keep = limit;
    // The conversion pairs every surrogate, so a high one at the cut has its partner beyond it.
    if (keep > 0 && is_high_surrogate(wide[keep - 1])) {
        --keep;
    }
    wide.resize(keep);
    return wide;
}

void copy_utf8_to_wide_buffer(std::span<char16_t> buffer, std::string_view utf8) {
    std::fill(buffer.begin(), buffer.end(), u'\0');
    const std::u16string units = wide_buffer_units(utf8, buffer.size());
    std::copy(units.begin(), units.end(), buffer.begin());
}

}  // namespace kx::ui
