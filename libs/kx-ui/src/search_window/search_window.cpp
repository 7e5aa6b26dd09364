/*
 * Decides how the search window behaves, independent of the platform: where it sits, when it shows
 * or hides, and how arriving results and previews are taken over. The functions work on one shared
 * SearchWindowState and reach the system through state.services, skipping a host that is null.
 * Results and previews carry a generation number, and answers to an older request are dropped.
 * Entering side-by-side mode saves the window rectangle and preview flag, and leaving it puts them
 * back.
 */
#include "kx/ui/search_window/search_window.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kx/ui/ui_scale.h"
#include "search_state_calls.h"

namespace kx::ui::search_window {
namespace {

std::int32_t rounded(double value) {
    return static_cast<std::int32_t>(std::lround(value));
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

void clear_preview(SearchWindowState& state) {
    state.preview = PreviewEmpty{};
}

void hide_window(SearchWindowState& state) {
    state.visible = false;
    if (state.services.host) {
        state.services.host->hide();
    }
}

bool quicklook_image(const ActivationFacts& facts) {
    return contains(facts.image_name, "quicklook");
}

// The office programs QuickLook hands documents to; they may take the focus in side-by-side mode.
bool office_image(const ActivationFacts& facts) {
    return contains(facts.image_name, "wps") || contains(facts.image_name, "et") || contains(facts.image_name, "wpp");
}

}  // namespace

double search_window_scale(std::uint32_t system_dpi, double ui_scale) {
    // A DPI of 0 counts as 96, which is scale 1. At 144 DPI with a clamped factor of 1.0 the
    // result is 144 / 96 = 1.5.
    const double dpi = system_dpi == 0 ? 96.0 : static_cast<double>(system_dpi);
    return dpi / 96.0 * clamp_ui_scale(ui_scale);
}

WindowRect search_window_rect(std::int32_t screen_width, std::int32_t screen_height, double scale) {
    // The floors keep the sizes positive when a screen metric is 0. On 1920x1080 at scale 1 the
    // window is 1160x680 at x = 380, y = 400 / 3 = 133. At scale 2 it is cut to 1880x1000 at x =
    // 20, y = 26.
    const std::int32_t w = std::max(800, screen_width);
    const std::int32_t h = std::max(600, screen_height);
    WindowRect rect;
    rect.width = std::min(rounded(1160 * scale), w - 40);
    rect.height = std::min(rounded(680 * scale), h - 80);
    rect.x = (w - rect.width) / 2;
    rect.y = std::max(24, (h - rect.height) / 3);
    return rect;
}

SearchEditLayout search_edit_layout(std::int32_t client_width, double s) {
    // Dividing by s gives unscaled units, which are scaled back in the return, so s must not be 0.
    // A client width of 1160 at scale 1 gives 1160 - 356 - 16 = 788; a width of 0 ends at the
    // minimum of 164.
    const double w = std::max(std::max(client_width / s - 356.0, 180.0) - 16.0, 164.0);
    return {rounded(16 * s), rounded(20 * s), rounded(16 * s), rounded(w * s), rounded(26 * s)};
}

void adopt_search_config(SearchWindowState& state, const config::AppConfig& config) {
    // The window's current lock survives the copy; the value in the incoming config is ignored.
    const bool locked = state.config.search.window_locked;
    state.config = config;
    state.config.search.window_locked = locked;
}

void toggle_search_window(SearchWindowState& state) {
    SearchWindowHost* host = state.services.host.get();
    if (state.visible) {
        state.visible = false;
        clear_preview(state);
        leave_quicklook_side(state);
        if (host) {
            host->hide();
            host->trim_working_set();
        }
        return;
    }
    state.visible = true;
    // Starts the grace period that deactivation_hides checks, so focus changes while the window is
    // opening do not close it again.
    state.shown_at = now_of(state);
    // A hide by the close button keeps side-by-side mode, so it is ended here and the old
    // rectangle is back before the window shows.
    leave_quicklook_side(state);
    if (!host) {
        return;
    }
    host->show();
    host->bring_to_foreground();
    host->focus_edit();
    // The text typed before stays and is searched again.
    start_search(state, host->edit_text());
    host->repaint();
}

void hide_search_window(SearchWindowState& state, HideReason reason) {
    hide_window(state);
    // After the close button the saved values stay for the next toggle. A tile timer still running
    // stops at its next tick, because the window is no longer visible.
    if (reason != HideReason::CloseButton) {
        leave_quicklook_side(state);
    }
}

bool deactivation_hides(const SearchWindowState& state, const ActivationFacts& facts, SteadyTime now) {
    if (quicklook_image(facts)) {
        return false;
    }
    // Side-by-side mode is stricter: losing the focus to no window, or to an office program, keeps
    // the search open. In normal mode a missing other window counts as a click outside.
    if (state.quicklook_side) {
        if (!facts.other_window || office_image(facts) || !facts.deactivated || facts.same_process) {
            return false;
        }
    } else if (!facts.deactivated || facts.same_process) {
        return false;
    }
    const config::SearchCfg& search = state.config.search;
    return state.visible && !state.menu_open && search.close_on_outside_click && !search.window_locked &&
           now - state.shown_at >= kOutsideClickGrace;
}

void on_search_activate(SearchWindowState& state, const ActivationFacts& facts) {
    if (!deactivation_hides(state, facts, now_of(state))) {
        return;
    }
    hide_window(state);
    clear_preview(state);
    leave_quicklook_side(state);
}

void on_search_results(SearchWindowState& state) {
    std::optional<SearchResultBatch> batch = state.result_slot->take();
    if (!batch || batch->generation != state.search_generation) {
        return;
    }
    const bool held_results = !state.results.empty();
    state.results = std::move(batch->results);
    // The selection survives a repeated query, or a partial batch that follows results already
    // held, as long as the index still fits. With row 7 selected and 5 new results it falls back
    // to row 0.
    const bool keep = (state.same_query || (batch->partial && held_results)) && state.selected < state.results.size();
    if (!keep) {
        state.selected = 0;
        state.list_scroll = 0;
    }
    // The flag lasts until the final batch, so the partial batches of a repeated query keep the
    // selection too.
    if (!batch->partial) {
        state.same_query = false;
    }
    state.searching = batch->partial;
    request_preview(state);
    repaint(state);
}

void on_search_preview(SearchWindowState& state) {
    PreviewContent content = PreviewEmpty{};
    std::uint64_t generation = 0;
    {
        const std::scoped_lock hold(state.preview_slot->lock);
        if (preview_is_empty(state.preview_slot->content)) {
            return;
        }
        // Leaves the slot empty, so a second message for the same preview returns early. The lock
        // covers just this exchange and the generation read, not the repaint.
        content = std::exchange(state.preview_slot->content, PreviewEmpty{});
        generation = state.preview_slot->generation;
    }
    if (generation != state.preview_generation) {
        return;
    }
    state.preview = std::move(content);
    state.preview_scroll = 0;
    repaint(state);
}

void on_quicklook_shown(SearchWindowState& state) {
    if (state.visible) {
        enter_quicklook_side(state);
    }
}

void enter_quicklook_side(SearchWindowState& state) {
    // Renewed even when the mode is already on, so each QuickLook window that appears gets a fresh
    // grace period.
    state.shown_at = now_of(state);
    SearchWindowHost* host = state.services.host.get();
    // Saving happens on the first entry alone. A second save would record the tiled rectangle and
    // the preview flag already turned off.
    if (!state.quicklook_side) {
        if (!state.maximized && host) {
            if (const std::optional<WindowRect> rect = host->window_rect()) {
                state.saved_rect = {.valid = true, .rect = *rect};
            }
        }
        state.saved_preview_visible = state.preview_visible ? 1 : 0;
        state.preview_visible = false;
        clear_preview(state);
        state.quicklook_side = true;
        repaint(state);
    }
    state.tile_ticks = 0;
    if (state.services.quicklook) {
        state.services.quicklook->tile(state.hwnd);
    }
    if (host) {
        host->set_timer(kQuickLookTileTimer, kQuickLookTileMs);
    }
}

void leave_quicklook_side(SearchWindowState& state) {
    state.quicklook_side = false;
    state.tile_ticks = 0;
    SearchWindowHost* host = state.services.host.get();
    if (host) {
        host->kill_timer(kQuickLookTileTimer);
    }
    if (state.saved_preview_visible != kNothingSaved) {
        state.preview_visible = state.saved_preview_visible == 1;
        state.saved_preview_visible = kNothingSaved;
    }
    if (state.saved_rect.valid) {
        // The saved rectangle is used up even when the window is maximized and therefore not
        // moved.
        state.saved_rect.valid = false;
        if (!state.maximized && host) {
            host->move_to(state.saved_rect.rect);
        }
    }
}

void on_quicklook_tile_timer(SearchWindowState& state) {
    SearchWindowHost* host = state.services.host.get();
    if (!state.visible) {
        if (host) {
            host->kill_timer(kQuickLookTileTimer);
        }
        return;
    }
    if (state.tile_ticks < 255) {
        state.tile_ticks += 1;
    }
    if (state.services.quicklook) {
        state.services.quicklook->tile(state.hwnd);
    }
    // Entering the mode placed the windows once already; the timer repeats that on each tick until
    // the count reaches the limit.
    if (state.tile_ticks >= kQuickLookTilePlacements && host) {
        host->kill_timer(kQuickLookTileTimer);
    }
}

}  // namespace kx::ui::search_window
