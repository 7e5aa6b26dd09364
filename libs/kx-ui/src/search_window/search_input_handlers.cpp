// The search window's input handlers on its state: keys, commands, mouse and wheel. The window
// procedure turns messages into these calls; the window's own calls go through the state's
// services and the `SearchInputEnv`.
#include "kx/ui/search_window/search_input.h"

#include <algorithm>
#include <variant>

#include "kx/core/config/search.h"
#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/ui/search_window/search_window.h"
#include "search_state_calls.h"

namespace kx::ui::search_window {
namespace {

// Without a modifiers callback a key is read as pressed alone.
KeyModifiers modifiers_of(const SearchInputEnv& env) {
    return env.modifiers ? env.modifiers() : KeyModifiers{};
}

std::string edit_text(SearchWindowState& state) {
    return state.services.host ? state.services.host->edit_text() : std::string();
}

// The query is read from the EDIT on every call, so a command that changes a filter needs only to
// set the state and call this. Without a host the query is empty.
void search(SearchWindowState& state) {
    start_search(state, edit_text(state));
}

// A new selection: scrolled into view, previewed and painted.
void select(SearchWindowState& state, std::uint64_t index) {
    // Set first, because the scrolling below works from state.selected. Callers pass an index that
    // is already within the results.
    state.selected = index;
    scroll_selection_into_view(state);
    request_preview(state);
    repaint(state);
}

// A row picked by the mouse: the preview starts afresh at its first page and natural size.
void pick_row(SearchWindowState& state, std::uint64_t index) {
    // Unlike `select`, this does not scroll: a clicked row is already on screen. Zoom and page are
    // reset before the preview is requested, so that the request sees the new values.
    state.selected = index;
    state.preview_zoom = 1.0f;
    state.pdf_page = 0;
    request_preview(state);
    repaint(state);
}

// Changes only the state; the caller has to start the query that applies the new order.
void set_sort(SearchWindowState& state, std::uint8_t mode) {
    const SortOrder order = click_sort({state.sort_mode, state.descending}, mode);
    state.sort_mode = order.mode;
    state.descending = order.descending;
}

}  // namespace

float row_pitch(const SearchWindowState& state) {
    return state.grid ? kGridRowPitch : kListRowPitch;
}

// Counts the columns from the laid-out cells: those that share the first cell's y form the first
// row. Seven cells with y values 0, 0, 0, 90, 90, 90, 180 give 3. The comparison is exact, so the
// cells of one row need the identical y. The result is at least 1, also for a list or before any
// layout, because callers divide by it.
std::uint64_t scroll_columns(const SearchWindowState& state) {
    if (!state.grid || state.row_rects.empty()) {
        return 1;
    }
    const float first_row = state.row_rects.front().y;
    const auto cells =
        std::ranges::count_if(state.row_rects, [first_row](const ResultRowRect& r) { return r.y == first_row; });
    return static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(cells, 1));
}

// Where zones overlap, the first in the span wins. The pointer leads into the caller's zones and
// ends with them.
const SearchHitZone* zone_at(std::span<const SearchHitZone> zones, float x, float y) {
    const auto it =
        std::ranges::find_if(zones, [x, y](const SearchHitZone& z) { return point_in_rect(x, y, z.x, z.y, z.w, z.h); });
    return it == zones.end() ? nullptr : &*it;
}

// Returns the index stored in the rectangle, not the rectangle's position in the span.
std::optional<std::uint64_t> row_at(std::span<const ResultRowRect> rows, float x, float y) {
    const auto it =
        std::ranges::find_if(rows, [x, y](const ResultRowRect& r) { return point_in_rect(x, y, r.x, r.y, r.w, r.h); });
    return it == rows.end() ? std::nullopt : std::optional(it->index);
}

// The order of the tests is the priority. The splitter counts only while the preview is visible,
// and the window drag comes last, so the top strip moves the window only where no zone or row
// claims the point.
PressTarget press_target(const SearchWindowState& state, float x, float y) {
    const RectF& split = state.splitter_rect;
    if (state.preview_visible && point_in_rect(x, y, split.x, split.y, split.w, split.h)) {
        return {.kind = PressKind::Splitter};
    }
    if (const SearchHitZone* zone = zone_at(state.zones, x, y)) {
        return {.kind = PressKind::Zone, .zone = zone->id};
    }
    if (const std::optional<std::uint64_t> row = row_at(state.row_rects, x, y)) {
        return {.kind = PressKind::Row, .row = *row};
    }
    if (starts_window_drag(y, state.maximized)) {
        return {.kind = PressKind::WindowDrag};
    }
    return {};
}

// True means the key is used up; false leaves it to the caller. Up on the first row and Down on
// the last change nothing but are still used up.
bool on_search_key(SearchWindowState& state, const SearchInputEnv& env, unsigned vk) {
    switch (search_key_action(vk, modifiers_of(env))) {
        case KeyAction::Default:
            return false;
        case KeyAction::Open:
            open_selected(state);
            return true;
        case KeyAction::Reveal:
            reveal_selected(state);
            return true;
        case KeyAction::Hide:
            hide_search_window(state, HideReason::EscOrClose);
            return true;
        case KeyAction::QuickLook:
            return quick_look_selected(state);
        case KeyAction::SelectPrevious:
            if (state.selected > 0) {
                select(state, state.selected - 1);
            }
            return true;
        case KeyAction::SelectNext:
            // Written as an addition because size() - 1 would wrap to a huge number on an empty
            // list and let the selection move.
            if (state.selected + 1 < state.results.size()) {
                select(state, state.selected + 1);
            }
            return true;
        case KeyAction::CopyPath:
            copy_selected_path(state);
            return true;
        case KeyAction::ToggleFilters:
            state.filters_visible = !state.filters_visible;
            repaint(state);
            return true;
        case KeyAction::FocusEdit:
            if (state.services.host) {
                state.services.host->focus_edit();
            }
            return true;
        case KeyAction::TogglePreview:
            state.preview_visible = !state.preview_visible;
            request_preview(state);
            repaint(state);
            return true;
        case KeyAction::ToggleMaximize:
            toggle_search_maximize(state, env);
            return true;
    }
    return false;
}

// An index out of range or a filter that does not parse returns false before anything in the state
// has changed.
bool apply_quick_filter(SearchWindowState& state, std::size_t index) {
    const std::vector<std::string>& filters = state.config.search.quick_filters;
    if (index >= filters.size()) {
        return false;
    }
    const std::optional<config::QuickFilter> filter = config::parse_quick_filter(filters[index]);
    if (!filter) {
        return false;
    }
    // The EDIT's change notice arms the debounce as well; the query below runs at once.
    if (state.services.host) {
        state.services.host->set_edit_text(filter->pattern);
    }
    // The text and all three filters are in place before the query starts, since `search` reads
    // the pattern back from the EDIT.
    state.type_filter = filter->type;
    state.time_filter = filter->time;
    state.size_filter = filter->size;
    search(state);
    return true;
}

// Runs the command behind a clicked zone. Branches that affect the results only raise `new_query`,
// so one query starts at the end, after the state is complete. An unknown id does nothing. Several
// branches change only the state and leave the painting to the caller.
void on_search_command(SearchWindowState& state, const SearchInputEnv& env, std::string_view id) {
    bool new_query = false;
    if (id == "max") {
        toggle_search_maximize(state, env);
    } else if (id == "grid") {
        state.grid = !state.grid;
    } else if (id == "close") {
        hide_search_window(state, HideReason::CloseButton);
    } else if (id == "panel") {
        state.filters_visible = !state.filters_visible;
    } else if (id == "regex") {
        state.regex = !state.regex;
        new_query = true;
    } else if (id.size() == 5 && id.starts_with("tab_") && id[4] >= '0' && id[4] <= '4') {
        // The length and digit tests keep the cast within 0 to 4: "tab_3" gives 3, and "tab_5" or
        // "tab_12" never gets here.
        state.tab = static_cast<SearchTab>(id[4] - '0');
        new_query = true;
    } else if (id == "han_py") {
        state.chinese_first = !state.chinese_first;
        new_query = true;
    } else if (id == "preview") {
        state.preview_visible = !state.preview_visible;
        request_preview(state);
    } else if (id == "win_lock") {
        state.config.search.window_locked = !state.config.search.window_locked;
    } else if (id == "sort_mod") {
        // From a sort by name the first click gives mode 3 descending, the next one mode 3
        // ascending.
        set_sort(state, 3);
        new_query = true;
    } else if (id == "sort_name") {
        set_sort(state, 1);
        new_query = true;
    } else if (id == "sort_size") {
        set_sort(state, 2);
        new_query = true;
    } else if (id == "pdf_prev") {
        if (state.pdf_page > 0) {
            --state.pdf_page;
            request_preview(state);
        }
    } else if (id == "pdf_next") {
        ++state.pdf_page;
        request_preview(state);
    } else if (id == "type_cycle") {
        state.type_filter = next_type_filter(state.type_filter);
        new_query = true;
    } else if (id == "time_cycle") {
        state.time_filter = next_range_filter(state.time_filter);
        new_query = true;
    } else if (id == "size_cycle") {
        state.size_filter = next_range_filter(state.size_filter);
        new_query = true;
    } else if (id == "limit_cycle") {
        state.result_limit = next_limit(state.result_limit);
        // The listener hears of the new limit before the query that uses it starts.
        if (state.on_limit_changed) {
            state.on_limit_changed(state.result_limit);
        }
        new_query = true;
    } else if (id == "open_cleaner") {
        if (state.services.open_cleaner) {
            state.services.open_cleaner(state.palette);
        } else {
            core::diag_log_warn("search window: no open_cleaner callback");
        }
    } else if (id == "open_selected") {
        open_selected(state);
    } else if (id.starts_with("qf_")) {
        // "qf_2" passes "2" on to the number check. apply_quick_filter starts its own query, so
        // `new_query` stays false here; raising it would run the query twice.
        if (const std::optional<std::size_t> index =
                quick_filter_index(id.substr(3), state.config.search.quick_filters.size())) {
            (void)apply_quick_filter(state, *index);
        }
    }
    if (new_query) {
        search(state);
    }
}

// Switches between the work area and the saved normal rectangle. The flag and the preview width
// change even without a host. Going back sets the default preview width, not the one in use before
// maximizing.
void toggle_search_maximize(SearchWindowState& state, const SearchInputEnv& env) {
    SearchWindowHost* host = state.services.host.get();
    if (state.maximized) {
        if (host != nullptr) {
            host->move_to(state.normal_rect);
        }
        state.maximized = false;
        state.preview_width = kDefaultPreviewWidth;
        return;
    }
    if (host != nullptr) {
        // Has to be read before the move below, or the maximized rectangle would be saved as the
        // normal one. If the window cannot tell its place, the earlier saved rectangle stays.
        if (const std::optional<WindowRect> current = host->window_rect()) {
            state.normal_rect = *current;
        }
    }
    const WindowRect area = env.work_area ? env.work_area().value_or(kFallbackWorkArea) : kFallbackWorkArea;
    if (host != nullptr) {
        host->move_to(area);
    }
    state.maximized = true;
    // The preview grows with the work area: a width of 1600 gives 672.
    state.preview_width = maximized_preview_width(area.width);
}

// Scrolling goes by rows, so the selected index is divided by the columns: index 7 in 3 columns is
// in row 2, counted from 0.
void scroll_selection_into_view(SearchWindowState& state) {
    state.list_scroll = scroll_into_view(state.list_scroll, state.selected / scroll_columns(state), row_pitch(state),
                                         state.list_view_height);
}

// Starts whatever the press stands for. Both drags only record their start and take the mouse
// capture here; on_search_mouse_move carries them on and on_search_left_up ends them.
void on_search_left_down(SearchWindowState& state, const SearchInputEnv& env, float x, float y) {
    const PressTarget target = press_target(state, x, y);
    switch (target.kind) {
        case PressKind::Splitter:
            state.splitter_drag = true;
            if (env.capture) {
                env.capture();
            }
            break;
        case PressKind::Zone:
            on_search_command(state, env, target.zone);
            // Needed because on_search_command does not repaint for each command.
            repaint(state);
            break;
        case PressKind::Row:
            // The query field does not forward Space, so the focus has to leave it before Space
            // can act as QuickLook on the picked row.
            if (env.focus_window) {
                env.focus_window();
            }
            pick_row(state, target.row);
            break;
        case PressKind::WindowDrag: {
            state.drag_mode = 1;
            // The cursor and window positions at the press are the fixed base for the whole drag.
            // Each move is measured from them and not from the previous move, so rounding or
            // skipped messages cannot add up.
            state.drag_cursor_start = env.cursor ? env.cursor() : PointI{};
            const std::optional<WindowRect> rect =
                state.services.host ? state.services.host->window_rect() : std::nullopt;
            state.drag_window_start = rect ? PointI{rect->x, rect->y} : PointI{};
            if (env.capture) {
                env.capture();
            }
            break;
        }
        case PressKind::Nothing:
            break;
    }
}

// True while a drag is under way, which tells the caller that the move is used up.
bool on_search_mouse_move(SearchWindowState& state, const SearchInputEnv& env, float client_width, float x) {
    if (state.splitter_drag) {
        state.preview_width = splitter_preview_width(client_width, x);
        repaint(state);
        return true;
    }
    if (state.drag_mode == 1) {
        // A window that started at (100, 100) with the cursor at (500, 300) goes to (120, 90) once
        // the cursor is at (520, 290). The cursor position must not be relative to the window,
        // which moves along with it. Without a cursor callback the start position is used and the
        // window stays put.
        const PointI cursor = env.cursor ? env.cursor() : state.drag_cursor_start;
        if (env.move_window) {
            env.move_window({state.drag_window_start.x + cursor.x - state.drag_cursor_start.x,
                             state.drag_window_start.y + cursor.y - state.drag_cursor_start.y});
        }
        return true;
    }
    return false;
}

void on_search_left_up(SearchWindowState& state, const SearchInputEnv& env) {
    // Without a drag there is no capture of ours to release.
    if (!state.splitter_drag && state.drag_mode == 0) {
        return;
    }
    // Both flags are cleared before the capture is released, so code that runs during the release
    // no longer sees a drag.
    state.splitter_drag = false;
    state.drag_mode = 0;
    if (env.release_capture) {
        env.release_capture();
    }
}

// In the preview pane a double click only restores the natural zoom. On a row it selects and
// opens; no preview is requested, as opening hides the window.
void on_search_double_click(SearchWindowState& state, float x, float y) {
    const RectF& pane = state.preview_rect;
    if (state.preview_visible && point_in_rect(x, y, pane.x, pane.y, pane.w, pane.h)) {
        state.preview_zoom = 1.0f;
        repaint(state);
        return;
    }
    if (const std::optional<std::uint64_t> row = row_at(state.row_rects, x, y)) {
        state.selected = *row;
        open_selected(state);
    }
}

bool on_search_right_up(SearchWindowState& state, const SearchInputEnv& env, float x, float y) {
    const std::optional<std::uint64_t> row = row_at(state.row_rects, x, y);
    if (!row) {
        return false;
    }
    // The row is selected before the menu opens because each menu action works on the selected
    // result. It stays selected if the menu is dismissed.
    pick_row(state, *row);
    // The language is read each time the menu opens, so a switch shows in the next menu.
    const std::vector<MenuItem> items = result_menu_items(language::EnglishUi.load());
    // Stays set while the menu is up and is cleared only after the chosen action has run and
    // shown_at has been renewed.
    state.menu_open = true;
    const std::optional<std::uint32_t> chosen =
        env.show_menu ? env.show_menu(env.cursor ? env.cursor() : PointI{}, items) : std::nullopt;
    bool properties_opened = false;
    if (chosen) {
        switch (static_cast<ResultMenuId>(*chosen)) {
            case ResultMenuId::Open:
                open_selected(state);
                break;
            case ResultMenuId::Reveal:
                reveal_selected(state);
                break;
            case ResultMenuId::CopyPath:
                copy_selected_path(state);
                break;
            case ResultMenuId::CopyName:
                copy_selected_name(state);
                break;
            case ResultMenuId::Properties:
                properties_opened = show_selected_properties(state);
                break;
        }
    }
    state.shown_at = now_of(state);
    state.menu_open = false;
    // After Properties the window stays back, so that it does not cover the sheet just opened. The
    // test of `visible` keeps a window that Open has hidden from being brought forward again.
    if (!properties_opened && state.visible && state.services.host) {
        state.services.host->bring_to_foreground();
    }
    return true;
}

// Over a visible preview the wheel zooms an image and scrolls any other content; everywhere else
// it scrolls the list.
void on_search_wheel(SearchWindowState& state, float x, float y, float delta) {
    const RectF& pane = state.preview_rect;
    if (state.preview_visible && point_in_rect(x, y, pane.x, pane.y, pane.w, pane.h)) {
        if (std::holds_alternative<PreviewImage>(state.preview)) {
            state.preview_zoom = wheel_zoom(state.preview_zoom, delta);
        } else {
            state.preview_scroll = wheel_preview_scroll(state.preview_scroll, delta);
        }
    } else {
        const std::uint64_t columns = scroll_columns(state);
        // Rounds up so that a partly filled last row can be reached: 7 results in 3 columns give
        // (7 + 2) / 3 = 3 rows. An empty list gives 0 rows and so a scroll offset of 0.
        const std::uint64_t rows = (state.results.size() + columns - 1) / columns;
        state.list_scroll = wheel_list_scroll(state.list_scroll, delta, row_pitch(state), rows, state.list_view_height);
    }
    repaint(state);
}

// Starts no query itself; it only arms the timer, with the delay of the current tab.
// on_search_debounce_timer runs the query later.
void on_search_edit_changed(SearchWindowState& state) {
    if (state.services.host) {
        state.services.host->set_timer(kQueryDebounceTimer, debounce_ms(state.tab));
    }
}

void on_search_debounce_timer(SearchWindowState& state) {
    if (state.services.host) {
        // A window timer repeats until it is killed, so without this the query would run again at
        // every interval.
        state.services.host->kill_timer(kQueryDebounceTimer);
    }
    search(state);
    repaint(state);
}

}  // namespace kx::ui::search_window
