#pragma once

// The search window's input arithmetic: the key table, the commands behind the painted buttons,
// the splitter, wheel and scroll ranges, the drag rule, hit tests and the result menu. Everything
// here is platform-neutral; the window procedure (search_input_win.cpp) reads the messages and
// performs the Windows calls these functions ask for.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/ui/menu.h"
#include "kx/ui/search_window/search_job.h"
#include "kx/ui/search_window/search_state.h"

namespace kx::ui::search_window {

// Row pitch of the scroll arithmetic in logical units.
inline constexpr float kListRowPitch = 48.0f;
inline constexpr float kGridRowPitch = 136.0f;

// A press on empty space above this logical y drags the window.
inline constexpr float kWindowDragBottom = 56.0f;

// Timer 1: the typing pause before a query starts.
inline constexpr unsigned kDebounceMs = 140;
inline constexpr unsigned kContentDebounceMs = 260;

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

// What the input handlers reach beyond the window's own seams: the held modifiers, the cursor,
// the mouse capture, the keyboard focus, moving the window, the work area and the result menu.
// The window procedure fills it with the Windows calls; tests with recording fakes.
struct SearchInputEnv {
    std::function<KeyModifiers()> modifiers;
    // The cursor in screen pixels.
    std::function<PointI()> cursor;
    std::function<void()> capture;
    std::function<void()> release_capture;
    // The keyboard focus to the window itself (off the EDIT).
    std::function<void()> focus_window;
    // Moves the window's top-left corner without sizing, z-order or activation change.
    std::function<void(PointI)> move_window;
    // The primary work area; none when it cannot be read.
    std::function<std::optional<WindowRect>()> work_area;
    // Shows the menu at a screen point and returns the chosen id (none when dismissed).
    std::function<std::optional<std::uint32_t>(PointI, std::span<const MenuItem>)> show_menu;
};

// The work area a maximised window covers when none can be read.
inline constexpr WindowRect kFallbackWorkArea{0, 0, 1920, 1040};

// The scroll pitch of the current view.
[[nodiscard]] float row_pitch(const SearchWindowState& state);
// Results per scroll row: 1 in the list; in the grid the cells the last paint placed in its first
// row (at least 1), so that scrolling and the selection follow the grid's rows.
[[nodiscard]] std::uint64_t scroll_columns(const SearchWindowState& state);

// The first zone or row registered by the last paint that contains the logical point.
[[nodiscard]] const SearchHitZone* zone_at(std::span<const SearchHitZone> zones, float x, float y);
[[nodiscard]] std::optional<std::uint64_t> row_at(std::span<const ResultRowRect> rows, float x, float y);

// What a left press at a logical point does, in the order the window tries them.
enum class PressKind { Splitter, Zone, Row, WindowDrag, Nothing };
struct PressTarget {
    PressKind kind = PressKind::Nothing;
    std::string zone;       // Zone
    std::uint64_t row = 0;  // Row
};
[[nodiscard]] PressTarget press_target(const SearchWindowState& state, float x, float y);

// The key table; false means default processing.
bool on_search_key(SearchWindowState& state, const SearchInputEnv& env, unsigned vk);

// The command behind a painted button; the caller repaints.
void on_search_command(SearchWindowState& state, const SearchInputEnv& env, std::string_view id);

// Quick filter `index` of the window's configuration copy; false when it has fewer than five
// parts (nothing changes then).
bool apply_quick_filter(SearchWindowState& state, std::size_t index);

void toggle_search_maximize(SearchWindowState& state, const SearchInputEnv& env);
void scroll_selection_into_view(SearchWindowState& state);

// Mouse handlers at logical points; `client_width` in logical units.
void on_search_left_down(SearchWindowState& state, const SearchInputEnv& env, float x, float y);
// False when no drag is on (default processing).
bool on_search_mouse_move(SearchWindowState& state, const SearchInputEnv& env, float client_width, float x);
void on_search_left_up(SearchWindowState& state, const SearchInputEnv& env);
void on_search_double_click(SearchWindowState& state, float x, float y);
// The result menu for the row under the point; nothing outside every row. True when a menu was
// shown.
bool on_search_right_up(SearchWindowState& state, const SearchInputEnv& env, float x, float y);
// `delta` is the wheel delta / 120.
void on_search_wheel(SearchWindowState& state, float x, float y, float delta);

// The EDIT changed: timer 1 (re)started with the tab's debounce.
void on_search_edit_changed(SearchWindowState& state);
// Timer 1 fired: the query starts with the EDIT's text.
void on_search_debounce_timer(SearchWindowState& state);

}  // namespace kx::ui::search_window
