/*
 * Runs the overlay's periodic work: on_timer maps a timer id to one step, which changes the state
 * and composes a frame only when something visible may have changed. Window, cursor and idle-time
 * access goes through the optional functions of TimerEnv, so a step must cope with each of them
 * being unset. Config is read and changed inside with_config, while service callbacks are called
 * after it returns. adopt_display is the second half of the display check: it takes over a new
 * screen layout key and restores the positions saved under it.
 */
#include "kx/ui/overlay/timers.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx/core/config/layout.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay_widgets/box_painter.h"

#include "env_helpers.h"

namespace kx::ui::overlay {

namespace {

using detail::with_config;

void compose(const TimerEnv& env) {
    if (env.compose) {
        env.compose();
    }
}

Instant now(const TimerEnv& env) {
    return env.now ? env.now() : Clock::now();
}

// Timer 10: the window visible again, then placed above the desktop; after five failures in a
// row the desktop windows are looked up afresh.
void keep_z_order(OverlayState& state, const TimerEnv& env) {
    if (!state.shown) {
        return;
    }
    // An unset window_visible counts as hidden, so a frame is then composed at each tick.
    if (!(env.window_visible && env.window_visible())) {
        if (env.show_window) {
            env.show_window();
        }
        compose(env);
    }
    // An unset place_above_desktop counts as a failure. One success clears the count, so only
    // failures in a row add up.
    if (env.place_above_desktop && env.place_above_desktop()) {
        state.place_failures = 0;
        return;
    }
    if (++state.place_failures < kPlaceFailureLimit) {
        return;
    }
    if (env.clear_desktop_window_cache) {
        env.clear_desktop_window_cache();
    }
    // Starting again from zero drops the cached windows once per run of failures, not at each
    // later tick.
    state.place_failures = 0;
}

// Returns whether an indicator still moved. Once all are at 0.01 or below it reports no change, so
// an idle overlay is not repainted. With a step of 0.1, an alpha of 0.25 goes to 0.15, 0.05 and
// then 0.
bool fade_scroll_indicators(OverlayState& state) {
    bool changed = false;
    for (auto& [id, box] : state.runtime_boxes) {
        if (box.scrollbar_alpha > 0.01f) {
            box.scrollbar_alpha = std::max(box.scrollbar_alpha - kScrollFadeStep, 0.0f);
            changed = true;
        }
    }
    return changed;
}

// A tab hovered long enough becomes the active tab; its scroll and selection stay.
bool switch_hovered_tab(OverlayState& state, Instant at) {
    if (!state.hover_tab || at - state.hover_tab->since < kTabHoverDelay) {
        return false;
    }
    const std::string tab_id = std::move(state.hover_tab->tab_id);
    // The hover is used up even if the switch is then refused, so the same hover is not tried
    // again at the next tick. The id is moved out first because the reset destroys it.
    state.hover_tab.reset();
    return with_config(state, [&](config::AppConfig& cfg) {
        // Nothing is saved or repainted when hover switching is off or the tab is already active.
        if (!cfg.merged.tab_hover || cfg.merged.active_tab == tab_id) {
            return false;
        }
        cfg.merged.active_tab = tab_id;
        save_config_quietly(state, cfg);
        return true;
    });
}

// The boxes that fold into their edge strip: the merged box, then the pin boxes, each with
// edge auto-collapse on and a runtime entry.
std::vector<std::string> edge_collapse_candidates(const OverlayState& state) {
    // Returns copies of the ids, so the caller can work on the runtime boxes after the config
    // access has ended.
    return with_config(state, [&state](const config::AppConfig& cfg) {
        std::vector<std::string> ids;
        if (uses_edge_collapse(cfg.merged) && state.runtime_boxes.contains(kMergedBoxKey)) {
            ids.emplace_back(kMergedBoxKey);
        }
        for (const config::BoxSpec& box : cfg.boxes) {
            if (overlay_widgets::is_dir_kind(box.kind) && uses_edge_collapse(box) &&
                state.runtime_boxes.contains(box.id)) {
                ids.push_back(box.id);
            }
        }
        return ids;
    });
}

// Works both ways: a folded box opens at once when the cursor touches its strip, and an open one
// folds after the cursor has stayed outside for the whole delay. A drag suspends both, so a box
// does not fold under the user's hand.
bool edge_collapse(OverlayState& state, const TimerEnv& env, Instant at) {
    if (!state.shown || !is_idle(state.drag)) {
        return false;
    }
    const ScreenPoint cursor = env.cursor_pos ? env.cursor_pos() : ScreenPoint{};
    const PointF p = screen_to_logical(state, cursor.x, cursor.y);
    bool changed = false;
    for (const std::string& id : edge_collapse_candidates(state)) {
        // The lookup needs no check: candidates are chosen by having a runtime entry, and the loop
        // removes none.
        RuntimeBox& box = state.runtime_boxes.find(id)->second;
        if (box.edge_collapsed) {
            // The strip is tested at the surface's top edge, where a folded box is painted, across
            // the box's own width.
            if (p.x >= box.rect.x && p.x <= box.rect.x + box.rect.w && p.y >= 0 && p.y <= kEdgeStripHeight) {
                box.edge_collapsed = false;
                box.left_at.reset();
                changed = true;
            }
            continue;
        }
        if (rect_contains(box.rect, p)) {
            // Coming back inside cancels the countdown, so short trips outside do not add up.
            box.left_at.reset();
            continue;
        }
        if (!box.left_at) {
            box.left_at = at;
        }
        if (at - *box.left_at >= kEdgeCollapseDelay) {
            box.edge_collapsed = true;
            box.left_at.reset();
            // The hover marks and the tooltip belong to contents that are no longer painted, so
            // they go with them.
            box.hovered_button = HeaderButtonKind::None;
            box.hovered_item.reset();
            state.tooltip.reset();
            changed = true;
        }
    }
    return changed;
}

// Timer 13: an encrypted, unlocked store locks after `notes.auto_lock_minutes` without input.
void auto_lock_notes(OverlayState& state, const TimerEnv& env) {
    const std::int32_t minutes =
        with_config(state, [](const config::AppConfig& cfg) { return cfg.notes.auto_lock_minutes; });
    const OverlayServices& s = state.services;
    // Zero or negative minutes turn auto-lock off, as does a missing service callback.
    if (minutes <= 0 || !s.notes_encrypted || !s.notes_locked || !s.lock_notes) {
        return;
    }
    if (!s.notes_encrypted() || s.notes_locked()) {
        return;
    }
    // Without an idle source the time counts as 0, so the notes never lock by this timer.
    const std::uint64_t idle_ms = env.idle_time_ms ? env.idle_time_ms() : 0;
    // Widened before multiplying: 5 minutes is 300000 ms, but 35792 minutes would already overflow
    // a signed 32-bit product.
    if (idle_ms < static_cast<std::uint64_t>(minutes) * 60000) {
        return;
    }
    s.lock_notes();
    compose(env);
}

// The new key is not stored here; adopt_display does that. Until it has run, each tick sees the
// difference and asks for the relayout again.
void watch_display_key(const OverlayState& state, const TimerEnv& env) {
    if (!env.screen_layout_key) {
        return;
    }
    const std::string key = env.screen_layout_key();
    if (key != state.display_key && env.relayout_for_display) {
        env.relayout_for_display(key);
    }
}

// A template because the date, to-do and monitor panels are separate types with the same position
// fields. No saved position leaves the panel where it is.
template <typename Panel>
void apply_panel_position(Panel& panel, const std::optional<config::WidgetPosSnap>& saved) {
    if (!saved) {
        return;
    }
    panel.anchor = saved->anchor;
    panel.x_ratio = saved->x_ratio;
    panel.y_ratio = saved->y_ratio;
    panel.margin_x = saved->margin_x;
    panel.margin_y = saved->margin_y;
}

}  // namespace

void on_timer(OverlayState& state, const TimerEnv& env, std::uint32_t timer_id) {
    switch (timer_id) {
        case kTimerZOrder:
            keep_z_order(state, env);
            return;
        case kTimerHover: {
            // One instant serves both time checks of this tick.
            const Instant at = now(env);
            bool changed = fade_scroll_indicators(state);
            // `|=` rather than `||`, so a change in one step does not skip the next. A single
            // frame then shows all the changes.
            changed |= switch_hovered_tab(state, at);
            changed |= edge_collapse(state, env, at);
            if (changed) {
                compose(env);
            }
            return;
        }
        case kTimerBrightness:
            // Sampling is skipped while the overlay is hidden.
            if (state.shown && sample_backdrop_brightness(state)) {
                compose(env);
            }
            return;
        case kTimerNotesLock:
            auto_lock_notes(state, env);
            return;
        case kTimerDisplayKey:
            watch_display_key(state, env);
            return;
        default:
            return;
    }
}

void adopt_display(OverlayState& state, std::string key, const OverlayGeometry& geometry) {
    // Stored first, because the profile lookup below reads it from the state.
    state.display_key = std::move(key);
    apply_geometry(state, geometry);
    state.panels_relayout_pending = true;
    const std::map<std::string, config::NotePos> notes = with_config(state, [&state](config::AppConfig& cfg) {
        const auto profile = cfg.layout_profiles.find(state.display_key);
        // A layout without a profile keeps the current positions; only the geometry and the
        // relayout flag change.
        if (profile == cfg.layout_profiles.end()) {
            return std::map<std::string, config::NotePos>{};
        }
        const config::ScreenLayoutSnapshot& saved = profile->second;
        if (saved.merged) {
            cfg.merged.x_ratio = saved.merged->x_ratio;
            cfg.merged.y_ratio = saved.merged->y_ratio;
        }
        for (config::BoxSpec& box : cfg.boxes) {
            // Boxes the profile does not know, such as ones added after it was saved, keep their
            // ratios.
            if (const auto pos = saved.pin_boxes.find(box.id); pos != saved.pin_boxes.end()) {
                box.x_ratio = pos->second.x_ratio;
                box.y_ratio = pos->second.y_ratio;
            }
        }
        apply_panel_position(cfg.datetime, saved.datetime);
        apply_panel_position(cfg.todos, saved.todos);
        apply_panel_position(cfg.monitor, saved.monitor);
        return saved.notes;
    });
    if (!state.services.move_note) {
        return;
    }
    // Works on a copy of the saved notes, so the callback runs outside the config access.
    for (const auto& [id, pos] : notes) {
        state.services.move_note(id, pos.first, pos.second);
    }
}

}  // namespace kx::ui::overlay
