/*
 * Turns keys, mouse positions and current values into decisions: an action, a next filter, a
 * clamped width, a scroll offset or a menu. The functions hold no state and touch no window; the
 * input handlers pass in the current values and store what comes back. Most results are clamped
 * here, so a handler can store them without a range check of its own.
 */
#include "kx/ui/search_window/search_input.h"

#include <algorithm>
#include <charconv>

#include "kx/core/config/search.h"

namespace kx::ui::search_window {

// All four edges count as inside, so a point on a shared edge lies in both neighbours and the
// caller's search order decides.
bool point_in_rect(float px, float py, float x, float y, float w, float h) {
    return x <= px && px <= x + w && y <= py && py <= y + h;
}

KeyAction search_key_action(unsigned vk, KeyModifiers mods) {
    switch (vk) {
        case kVkReturn:
            return mods.ctrl ? KeyAction::Reveal : KeyAction::Open;
        case kVkEscape:
            return KeyAction::Hide;
        case kVkSpace:
            return KeyAction::QuickLook;
        case kVkUp:
            return KeyAction::SelectPrevious;
        case kVkDown:
            return KeyAction::SelectNext;
        case kVkF11:
            return KeyAction::ToggleMaximize;
        case 'C':
            return mods.ctrl ? KeyAction::CopyPath : KeyAction::Default;
        case 'E':
            return mods.ctrl ? KeyAction::ToggleFilters : KeyAction::Default;
        case 'F':
        case 'L':
            return mods.ctrl ? KeyAction::FocusEdit : KeyAction::Default;
        case 'P':
            return mods.alt ? KeyAction::TogglePreview : KeyAction::Default;
        default:
            return KeyAction::Default;
    }
}

// Space and Ctrl+C are absent although search_key_action maps them, which leaves typing and
// copying to the query field.
bool edit_forwards_key(unsigned vk, KeyModifiers mods) {
    switch (vk) {
        case kVkReturn:
        case kVkEscape:
        case kVkUp:
        case kVkDown:
        case kVkF11:
            return true;
        case 'E':
            return mods.ctrl;
        case 'P':
            return mods.alt;
        default:
            return false;
    }
}

bool edit_swallows_char(unsigned code) {
    return code == 13 || code == 27;
}

unsigned debounce_ms(SearchTab tab) {
    return tab == SearchTab::Content ? kContentDebounceMs : kDebounceMs;
}

// The cap comes before the narrowing, so 5,000,000,000 becomes 1,000,000 and not a wrapped number.
std::uint64_t next_limit(std::uint64_t current) {
    // Above the cycle's values every limit steps to 1000, as any other stray value does.
    const auto narrow = static_cast<std::int32_t>(std::min<std::uint64_t>(current, 1'000'000));
    return static_cast<std::uint64_t>(config::next_result_limit(narrow));
}

// A second click on the same mode flips the direction. A new mode starts descending, except mode
// 1, which starts ascending.
SortOrder click_sort(SortOrder current, std::uint8_t mode) {
    if (current.mode == mode) {
        return {mode, !current.descending};
    }
    return {mode, mode != 1};
}

// Steps through 0 to 7 and wraps; a stray value above 7 also returns to 0.
std::uint8_t next_type_filter(std::uint8_t current) {
    return current >= 7 ? 0 : static_cast<std::uint8_t>(current + 1);
}

std::uint8_t next_range_filter(std::uint8_t current) {
    return current >= 3 ? 0 : static_cast<std::uint8_t>(current + 1);
}

std::optional<std::size_t> quick_filter_index(std::string_view number, std::size_t count) {
    // std::from_chars takes no plus sign, so one is removed first. With a count of 3, "+2" gives
    // 2, while "3", "2x", "-1" and an overflowing number give nothing.
    if (number.starts_with('+')) {
        number.remove_prefix(1);
    }
    if (number.empty() || number.front() < '0' || number.front() > '9') {
        return std::nullopt;
    }
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || value >= count) {
        return std::nullopt;
    }
    return value;
}

// At a client width of 1000, a cursor at 600 gives 386 and one at 100 is held to 700, which leaves
// 300 for the list. The 240 minimum wins in a narrow window.
float splitter_preview_width(float client_width, float cursor_x) {
    return std::min(std::max(240.0f, client_width - cursor_x - 14.0f), std::max(240.0f, client_width - 300.0f));
}

float maximized_preview_width(int work_width_px) {
    return std::clamp(0.42f * static_cast<float>(work_width_px), 420.0f, 760.0f);
}

// The factors are reciprocal, so one step up and one down cancel out within the limits. Only the
// sign of `delta` matters.
float wheel_zoom(float zoom, float delta) {
    return std::clamp(zoom * (delta > 0.0f ? 1.15f : 0.8695652f), 0.25f, 5.0f);
}

float wheel_preview_scroll(float scroll, float delta) {
    return std::max(0.0f, scroll - 64.0f * delta);
}

float list_scroll_limit(std::size_t count, float pitch, float view_height) {
    return std::max(0.0f, static_cast<float>(count) * pitch - view_height);
}

// The limit is never negative, so a list shorter than the view stays at 0.
float wheel_list_scroll(float scroll, float delta, float pitch, std::size_t count, float view_height) {
    return std::min(std::max(0.0f, scroll - 2.0f * delta * pitch), list_scroll_limit(count, pitch, view_height));
}

// Moves no further than needed. With pitch 50 and view height 200, row 6 spans 300 to 350: an
// offset of 0 becomes 150, 400 becomes 300, and 200 stays.
float scroll_into_view(float scroll, std::uint64_t selected, float pitch, float view_height) {
    const float top = static_cast<float>(selected) * pitch;
    if (scroll > top) {
        return top;
    }
    if (scroll + view_height < top + pitch) {
        return std::max(0.0f, top + pitch - view_height);
    }
    return scroll;
}

bool starts_window_drag(float y, bool maximized) {
    return !maximized && y < kWindowDragBottom;
}

// The ids come back as the menu's choice and are cast to ResultMenuId again.
std::vector<MenuItem> result_menu_items(bool english) {
    const auto item = [english](ResultMenuId id, std::string_view zh, std::string_view en) {
        return MenuItem::new_item(static_cast<std::uint32_t>(id), english ? en : zh);
    };
    return {
        item(ResultMenuId::Open, "打开 (Enter)", "Open (Enter)"),
        item(ResultMenuId::Reveal, "打开所在位置 (Ctrl+Enter)", "Open Folder (Ctrl+Enter)"),
        item(ResultMenuId::CopyPath, "复制完整路径", "Copy Full Path"),
        item(ResultMenuId::CopyName, "复制文件名", "Copy Filename"),
        MenuItem{.kind = MenuItemKind::Separator},
        item(ResultMenuId::Properties, "属性", "Properties"),
    };
}

}  // namespace kx::ui::search_window
