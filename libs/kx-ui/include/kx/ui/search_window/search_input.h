#pragma once

// The search window's input arithmetic: the key table, the commands behind the painted buttons,
// the splitter, wheel and scroll ranges, the drag rule, hit tests and the result menu. Everything
// here is platform-neutral; the window procedure (search_input_win.cpp) reads the messages and
// performs the Windows calls these functions ask for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/ui/menu.h"
#include "kx/ui/search_window/search_job.h"

namespace kx::ui::search_window {

// Row pitch of the scroll arithmetic in logical units.
inline constexpr float kListRowPitch = 48.0f;
inline constexpr float kGridRowPitch = 136.0f;

// A press on empty space above this logical y drags the window.
inline constexpr float kWindowDragBottom = 56.0f;

// Timer 1: the typing pause before a query starts.
inline constexpr unsigned kDebounceTimerId = 1;
inline constexpr unsigned kDebounceMs = 140;
inline constexpr unsigned kContentDebounceMs = 260;

inline constexpr float kDefaultPreviewWidth = 420.0f;

// The query EDIT's control id.
inline constexpr int kSearchEditId = 501;

// Virtual-key codes the key table reads (the Windows values).
inline constexpr unsigned kVkReturn = 0x0D;
inline constexpr unsigned kVkEscape = 0x1B;
inline constexpr unsigned kVkSpace = 0x20;
inline constexpr unsigned kVkUp = 0x26;
inline constexpr unsigned kVkDown = 0x28;
inline constexpr unsigned kVkF11 = 0x7A;

// A point is inside when x <= px <= x + w and y <= py <= y + h.
[[nodiscard]] bool point_in_rect(float px, float py, float x, float y, float w, float h);

// Ctrl and Alt as held when the message arrived.
struct KeyModifiers {
    bool ctrl = false;
    bool alt = false;
    friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

enum class KeyAction {
    Default,  // not ours: default processing
    Open,
    Reveal,
    Hide,
    QuickLook,
    SelectPrevious,
    SelectNext,
    CopyPath,
    ToggleFilters,
    FocusEdit,
    TogglePreview,
    ToggleMaximize,
};

// The window's key table.
[[nodiscard]] KeyAction search_key_action(unsigned vk, KeyModifiers mods);

// Whether the query EDIT hands a key-down to the window instead of handling it.
[[nodiscard]] bool edit_forwards_key(unsigned vk, KeyModifiers mods);

// Whether the query EDIT swallows a character (Enter and Esc, which the window acted on).
[[nodiscard]] bool edit_swallows_char(unsigned code);

// The debounce of a change in the query box: 260 ms on the Content tab, else 140 ms.
[[nodiscard]] unsigned debounce_ms(SearchTab tab);

// The limit button: 100, 200, 500, 1000, 5000, unlimited (0), back to 100; a value outside the
// cycle steps to 1000.
[[nodiscard]] std::uint64_t next_limit(std::uint64_t current);

// Sort modes: 0 relevance, 1 name, 2 size, 3 modified.
struct SortOrder {
    std::uint8_t mode = 3;
    bool descending = true;
    friend bool operator==(const SortOrder&, const SortOrder&) = default;
};

// A click on a sort header: the current mode flips its direction; another mode starts descending,
// except name, which starts ascending.
[[nodiscard]] SortOrder click_sort(SortOrder current, std::uint8_t mode);

// The type filter cycles 0..7, the time and size filters 0..3.
[[nodiscard]] std::uint8_t next_type_filter(std::uint8_t current);
[[nodiscard]] std::uint8_t next_range_filter(std::uint8_t current);

// The quick-filter number of a command's text after "qf_": an unsigned decimal number with one
// optional leading "+", below `count`; none otherwise.
[[nodiscard]] std::optional<std::size_t> quick_filter_index(std::string_view number, std::size_t count);

// The preview width while the splitter is dragged to logical x in a client `client_width` wide:
// kept between 240 and max(240, client_width - 300).
[[nodiscard]] float splitter_preview_width(float client_width, float cursor_x);

// The preview width of a maximised window whose work area is `work_width_px` wide.
[[nodiscard]] float maximized_preview_width(int work_width_px);

// Wheel steps: `delta` is the wheel delta / 120, positive away from the user.
[[nodiscard]] float wheel_zoom(float zoom, float delta);
[[nodiscard]] float wheel_preview_scroll(float scroll, float delta);
// The largest list scroll: count x pitch - view height, not below 0.
[[nodiscard]] float list_scroll_limit(std::size_t count, float pitch, float view_height);
[[nodiscard]] float wheel_list_scroll(float scroll, float delta, float pitch, std::size_t count, float view_height);

// The list scroll that shows row `selected` whole, changing `scroll` as little as possible.
[[nodiscard]] float scroll_into_view(float scroll, std::uint64_t selected, float pitch, float view_height);

// A press on empty space starts a window drag only above `kWindowDragBottom` and never while
// maximised.
[[nodiscard]] bool starts_window_drag(float y, bool maximized);

// The result context menu: ids 1 open, 2 open folder, 3 copy full path, 4 copy file name, a
// separator, 5 properties.
enum class ResultMenuId : std::uint32_t { Open = 1, Reveal = 2, CopyPath = 3, CopyName = 4, Properties = 5 };
[[nodiscard]] std::vector<MenuItem> result_menu_items(bool english);

}  // namespace kx::ui::search_window
