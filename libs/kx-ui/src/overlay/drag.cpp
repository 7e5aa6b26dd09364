/*
 * Runs mouse gestures on the overlay from the first move to the end. `state.drag` holds the
 * gesture with its press point and starting values. Each move visits it with `Step`, which changes
 * the config or runtime state and redraws; the end takes it out and visits it with `Release`,
 * which saves, drops, snaps or treats it as a click. Steps compute from the values at the press,
 * not from the previous step, so rounding and clamping do not add up. Steps leave the config
 * unsaved, so a gesture that changes it must save on release.
 */
#include "kx/ui/overlay/drag.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kx/core/config/layout.h"
#include "kx/core/text.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay_widgets/widget_primitives.h"

#include "env_helpers.h"

namespace kx::ui::overlay {

namespace {

using detail::compose;
using detail::hits;
using detail::send;
using detail::with_config;

// How a gesture ends: a release that reached the overlay, or one that never came.
enum class GestureEnd : std::uint8_t { Released, Lost };

constexpr double kBoxRatioLimit = 0.95;
constexpr double kWidgetRatioLimit = 0.96;
constexpr float kMaxBoxWidthShare = 0.85f;
constexpr float kMaxBoxHeightShare = 0.9f;
// The size of a box that has no runtime entry.
constexpr float kUnknownBoxWidth = 240;
constexpr float kUnknownBoxHeight = 200;
constexpr float kMinNoteWidth = 168;
constexpr float kMaxNoteWidth = 520;
constexpr float kMinNoteHeight = 74;
constexpr float kMaxNoteHeight = 620;
constexpr double kDateScaleTravel = 340;  // pointer units for +1.0
constexpr double kMonitorScaleTravel = 300;

// A clamp whose lower bound wins when the bounds cross (a very small logical screen).
float bounded(float value, float low, float high) {
    // `std::clamp` is undefined when the bounds cross, this is not: with bounds 200 and 170 the
    // result is 200.
    return std::max(low, std::min(value, high));
}

// Positions are stored as shares of the screen, so they carry over to another size. With a top of
// 0.95, 1900 of 1920 (0.99) becomes 0.95 and a negative position becomes 0. An extent of zero
// would divide by zero and gives 0.
double ratio(float value, float extent, double top) {
    if (extent <= 0) {
        return 0;
    }
    return std::clamp(static_cast<double>(value) / extent, 0.0, top);
}

// Steps of 0.05, halves away from zero.
double round20(double value) {
    // For example 1.23 × 20 = 24.6, which rounds to 25 and gives 1.25.
    return std::round(value * 20) / 20;
}

Modifiers modifiers_now(const PointerEnv& env) {
    return env.modifiers ? env.modifiers() : Modifiers{};
}

// A widget moved by the pointer is placed freely by its ratios.
template <typename Panel>
void move_panel_to(Panel& panel, const OverlayState& state, PointF at) {
    panel.anchor = "free";
    panel.x_ratio = ratio(at.x, state.width, kWidgetRatioLimit);
    panel.y_ratio = ratio(at.y, state.height, kWidgetRatioLimit);
}

// Keeps the grabbed spot under the pointer: a panel at x 100 pressed at 130 and now dragged to 180
// goes to 150.
PointF panel_target(PointF point, PointF press, float panel_x, float panel_y) {
    return {point.x + panel_x - press.x, point.y + panel_y - press.y};
}

// ---- Steps ----

struct Step {
    OverlayState& state;
    PointF p;

    void operator()(const drag::Idle&) const {}

    void operator()(const drag::BoxMove& g) const {
        float left = p.x - g.press.x + g.box_x;
        float top = p.y - g.press.y + g.box_y;
        const auto runtime = state.runtime_boxes.find(g.box_id);
        const bool known = runtime != state.runtime_boxes.end();
        const float w = known ? runtime->second.rect.w : kUnknownBoxWidth;
        const float h = known ? runtime->second.rect.h : kUnknownBoxHeight;
        with_config(state, [&](config::AppConfig& cfg) {
            // Snapping works in pixels and so must come before the conversion to ratios. The right
            // and bottom edges are tested last and win when both sides are near. On a screen 1920
            // wide, a box of width 240 at 1676 is 4 short of the right edge; if that is within the
            // snap distance it moves to 1680, stored as 0.875.
            if (cfg.appearance.snap_to_edge) {
                top = std::abs(top) < kEdgeSnapDistance ? 0 : top;
                left = std::abs(left) < kEdgeSnapDistance ? 0 : left;
                left = std::abs(state.width - (left + w)) < kEdgeSnapDistance ? state.width - w : left;
                top = std::abs(state.height - (top + h)) < kEdgeSnapDistance ? state.height - h : top;
            }
            // The box may have left the config while it was being dragged; the step then changes
            // nothing.
            if (config::BoxSpec* box = find_box_spec(cfg, g.box_id)) {
                box->x_ratio = ratio(left, state.width, kBoxRatioLimit);
                box->y_ratio = ratio(top, state.height, kBoxRatioLimit);
                // A box placed by hand leaves automatic arrangement.
                box->auto_arrange = false;
            }
        });
    }

    void operator()(const drag::BoxResize& g) const {
        // Only the grabbed edges follow the pointer; the other dimension is written back as it was
        // at the press. A corner grab sets both bits. The upper limits depend on the screen, so on
        // a tiny one they can fall below the minimum, which `bounded` allows for.
        const float width = (g.edges & drag::kEdgeRight) != 0
                                ? bounded(g.width + p.x - g.press.x, kMinBoxWidth, kMaxBoxWidthShare * state.width)
                                : g.width;
        const float height = (g.edges & drag::kEdgeBottom) != 0
                                 ? bounded(g.height + p.y - g.press.y, kMinBoxHeight, kMaxBoxHeightShare * state.height)
                                 : g.height;
        with_config(state, [&](config::AppConfig& cfg) {
            if (config::BoxSpec* box = find_box_spec(cfg, g.box_id)) {
                box->width = width;
                box->height = height;
                if (g.box_id == kMergedBoxKey) {
                    box->auto_size = false;
                }
            }
        });
    }

    // Adds every item the band touches to the selection. Nothing is removed here, so an item stays
    // selected when the band shrinks away from it again.
    void operator()(const drag::RubberBand& g) const {
        const auto runtime = state.runtime_boxes.find(g.box_id);
        if (runtime == state.runtime_boxes.end()) {
            return;
        }
        const std::vector<desktop_model::DesktopItem> items = box_items(state, g.box_id);
        RuntimeBox& box = runtime->second;
        // The band may be pulled in any direction. A press at (100, 80) with the pointer at (40,
        // 120) gives x 40, y 80, width 60 and height 40.
        const RectF band{std::min(g.press.x, p.x), std::min(g.press.y, p.y), std::abs(p.x - g.press.x),
                         std::abs(p.y - g.press.y)};
        box.selecting = true;
        box.selecting_rect = band;
        for (const ItemHit& cell : box.item_hits) {
            const RectF& c = cell.rect;
            const bool overlaps =
                band.x + band.w > c.x && band.x < c.x + c.w && band.y + band.h > c.y && band.y < c.y + c.h;
            // The cells come from the box's stored hit list and the items are fetched now, so the
            // index is checked before it is used. Paths enter the selection in ASCII lower case,
            // and lookups must use the same form.
            if (overlaps && cell.index < items.size()) {
                box.selection.insert(core::ascii_lower(items[cell.index].path));
            }
        }
    }

    void operator()(const drag::ItemDrag&) const {
        with_config(state, [this](const config::AppConfig& cfg) {
            for (auto& [id, box] : state.runtime_boxes) {
                // Assigned for every box on each step, which also clears the highlight of the box
                // the pointer has just left.
                box.drop_highlight = rect_contains(box.rect, p) && !box_is_locked(cfg, id);
            }
        });
    }

    void operator()(const drag::DatePanelMove& g) const {
        with_config(state, [&](config::AppConfig& cfg) {
            if (!cfg.datetime.locked) {
                move_panel_to(cfg.datetime, state, panel_target(p, g.press, g.panel_x, g.panel_y));
                cfg.datetime.manual = true;
            }
        });
    }

    void operator()(const drag::DatePanelScale& g) const {
        // Moving 170 units right from scale 1.0 adds 170 / 340 = 0.5 and gives 1.5. Both limits
        // are multiples of 0.05, so rounding after the clamp cannot leave the range.
        const double scale = round20(std::clamp(g.scale_at_press + (p.x - g.press_x) / kDateScaleTravel, 0.8, 2.4));
        with_config(state, [scale](config::AppConfig& cfg) { cfg.datetime.scale = scale; });
    }

    void operator()(const drag::TodoPanelMove& g) const {
        with_config(state, [&](config::AppConfig& cfg) {
            if (!cfg.todos.locked) {
                move_panel_to(cfg.todos, state, panel_target(p, g.press, g.panel_x, g.panel_y));
            }
        });
    }

    void operator()(const drag::NoteMove& g) const {
        const PointF at = panel_target(p, g.press, g.note_x, g.note_y);
        const OverlayServices& s = state.services;
        // The unsaved variant avoids a save on every step, but is used only when `save_notes` can
        // store the result at the end. `Release` tests the same pair of services; the two
        // conditions must stay alike, or moves would go unsaved.
        const auto& move =
            s.move_note_unsaved && s.save_notes ? s.move_note_unsaved.function() : s.move_note.function();
        if (move) {
            move(g.note_id, ratio(at.x, state.width, kWidgetRatioLimit), ratio(at.y, state.height, kWidgetRatioLimit));
        }
    }

    void operator()(const drag::NoteResize& g) const {
        // The limits are constants in the right order, so a plain `std::clamp` will do here.
        const float width = std::clamp(g.width + p.x - g.press.x, kMinNoteWidth, kMaxNoteWidth);
        const float height = std::clamp(g.height + p.y - g.press.y, kMinNoteHeight, kMaxNoteHeight);
        if (state.services.resize_note) {
            state.services.resize_note(g.note_id, width, height);
        }
    }

    void operator()(const drag::MonitorPanelMove& g) const {
        with_config(state, [&](config::AppConfig& cfg) {
            if (!cfg.monitor.locked) {
                move_panel_to(cfg.monitor, state, panel_target(p, g.press, g.panel_x, g.panel_y));
            }
        });
    }

    void operator()(const drag::MonitorPanelScale& g) const {
        // The same calculation as for the date panel, with a shorter travel: 60 units add 60 / 300
        // = 0.2.
        const double scale = round20(std::clamp(g.scale_at_press + (p.x - g.press_x) / kMonitorScaleTravel, 0.7, 2.4));
        with_config(state, [scale](config::AppConfig& cfg) { cfg.monitor.scale = scale; });
    }

    void operator()(const drag::MonitorCardDrag&) const { track_card_drag(state, p); }
};

// ---- Releases ----

// The panel's corner (or "free") and margins for where it was drawn, on the primary work area.
overlay_widgets::SnapResult snap_panel(const OverlayState& state, const PointerEnv& env, const RectF& panel) {
    const core::native::ScreenRect work =
        env.primary_work_area ? env.primary_work_area() : core::native::kFallbackWorkArea;
    // The work area comes in screen coordinates and is converted to those of the overlay, in which
    // the panel rectangle is given.
    const RectF area = overlay_work_area(state, work);
    return overlay_widgets::widget_snap_anchor(panel, {area.x, area.y, area.w, area.h});
}

template <typename Panel>
void anchor_panel(Panel& panel, const overlay_widgets::SnapResult& snap) {
    panel.anchor = snap.anchor;
    panel.margin_x = snap.margin_x;
    panel.margin_y = snap.margin_y;
}

// Pins the paths to the tab under the point; false when no unlocked merged box's tab is there.
bool drop_on_tab(OverlayState& state, const PointerEnv& env, const drag::ItemDrag& g, PointF p) {
    const auto merged = state.runtime_boxes.find(kMergedBoxKey);
    if (merged == state.runtime_boxes.end()) {
        return false;
    }
    const TabHit* tab = tab_at(merged->second.tab_hits, p);
    if (tab == nullptr) {
        return false;
    }
    const std::string tab_id = tab->tab_id;
    const bool pinned = with_config(state, [&](config::AppConfig& cfg) {
        // A locked merged box refuses the drop; the false result lets the caller try a pin box
        // instead.
        if (cfg.merged.locked) {
            return false;
        }
        for (const std::string& path : g.paths) {
            // A path has one pin at most, so dropping it on another tab replaces the earlier one.
            cfg.pinned.insert_or_assign(path, tab_id);
        }
        save_config_quietly(state, cfg);
        return true;
    });
    // The rescan follows the config change, so that it sorts the items by the new pins. It runs
    // after the `with_config` callback has returned.
    if (pinned && env.rescan_desktop) {
        env.rescan_desktop();
    }
    return pinned;
}

void drop_on_pin_box(OverlayState& state, const PointerEnv& env, const drag::ItemDrag& g, PointF p) {
    const std::optional<RuntimeBoxHit> target = drop_target_box(state.runtime_boxes, g.box_id, p);
    if (!target) {
        return;
    }
    const std::string target_id(target->id);
    const bool appended = with_config(state, [&](config::AppConfig& cfg) {
        config::BoxSpec* box = droppable_pin_box(cfg.boxes, target_id);
        // When the target takes no drops or `append_pins` returns false, the config is neither
        // saved nor the desktop scanned again.
        if (box == nullptr || !append_pins(*box, g.paths)) {
            return false;
        }
        save_config_quietly(state, cfg);
        return true;
    });
    if (appended && env.rescan_desktop) {
        env.rescan_desktop();
    }
}

void click_item(OverlayState& state, const PointerEnv& env, const drag::ItemDrag& g) {
    const Modifiers mods = modifiers_now(env);
    // With Ctrl or Shift held, a click does not open the item, whatever the single-click setting
    // says.
    if (mods.ctrl || mods.shift || !g.click_path) {
        return;
    }
    const bool single_click_open =
        with_config(state, [](const config::AppConfig& cfg) { return cfg.general.single_click_open; });
    if (single_click_open && env.open_system_item) {
        env.open_system_item(*g.click_path);
    }
}

// A press on the date panel that did not move: the weather area refreshes, the view button
// cycles the view.
void click_date_panel(OverlayState& state, const PointerEnv& env, PointF p) {
    DatePanelHits& panel = state.date_panel;
    if (hits(panel.weather_area, p)) {
        send(state, cmd::RefreshWeather{});
        return;
    }
    if (!hits(panel.view_button, p)) {
        return;
    }
    with_config(state, [&state](config::AppConfig& cfg) {
        std::string& mode = cfg.datetime.mode;
        // The cycle is day, week, month and back to day; an unknown mode also ends up at day.
        mode = mode == "day" ? "week" : mode == "week" ? "month" : "day";
        save_config_quietly(state, cfg);
    });
    panel.month_offset = 0;
    compose(env);
}

struct Release {
    OverlayState& state;
    const PointerEnv& env;
    PointF p;
    GestureEnd end;

    void operator()(const drag::Idle&) const {}
    void operator()(const drag::BoxMove&) const { persist_layout(state); }
    void operator()(const drag::BoxResize&) const { persist_layout(state); }
    void operator()(const drag::DatePanelScale&) const { persist_layout(state); }
    void operator()(const drag::NoteMove&) const {
        // The counterpart of the unsaved moves in `Step`: one save for the whole drag. With plain
        // `move_note` there is nothing to do here but the layout below.
        if (state.services.move_note_unsaved && state.services.save_notes) {
            state.services.save_notes();
        }
        persist_layout(state);
    }
    void operator()(const drag::MonitorPanelScale&) const { persist_layout(state); }
    // The note store saved on every step.
    void operator()(const drag::NoteResize&) const {}

    void operator()(const drag::RubberBand& g) const {
        if (const auto runtime = state.runtime_boxes.find(g.box_id); runtime != state.runtime_boxes.end()) {
            runtime->second.selecting = false;
        }
        compose(env);
    }

    void operator()(const drag::ItemDrag& g) const {
        for (auto& [id, box] : state.runtime_boxes) {
            box.drop_highlight = false;
        }
        // The sum of both axes: 3 across and 4 down count as 7. Far enough drops the paths, near
        // enough is a click, and a distance that meets neither limit does nothing. A lost gesture
        // does neither, since the user never let go over a target.
        const float distance = std::abs(p.x - g.press.x) + std::abs(p.y - g.press.y);
        if (end == GestureEnd::Released && distance >= kItemDropDistance && !g.paths.empty()) {
            // Tabs are tried first; a pin box gets the paths only when no tab took them.
            if (!drop_on_tab(state, env, g, p)) {
                drop_on_pin_box(state, env, g, p);
            }
        } else if (end == GestureEnd::Released && distance < kItemClickDistance) {
            click_item(state, env, g);
        }
        compose(env);
    }

    void operator()(const drag::DatePanelMove& g) const {
        // Each axis is measured by itself, and one reaching the limit is enough to count as a
        // move. Below it the gesture is a click, and only a real release triggers that.
        const bool moved =
            std::abs(p.x - g.press.x) >= kDateClickDistance || std::abs(p.y - g.press.y) >= kDateClickDistance;
        if (!moved) {
            if (end == GestureEnd::Released) {
                click_date_panel(state, env, p);
            }
            return;
        }
        // During the drag the panel was placed freely by ratios. Now the rectangle it was last
        // drawn at decides whether it attaches to a corner, with margins, or stays free.
        const overlay_widgets::SnapResult snap = snap_panel(state, env, state.date_panel.panel);
        const bool anchored = with_config(state, [&snap](config::AppConfig& cfg) {
            if (cfg.datetime.locked) {
                return false;
            }
            anchor_panel(cfg.datetime, snap);
            return true;
        });
        if (anchored) {
            persist_layout(state);
            compose(env);
        }
    }

    void operator()(const drag::TodoPanelMove&) const {
        const overlay_widgets::SnapResult snap = snap_panel(state, env, state.todo_panel.panel);
        with_config(state, [&snap](config::AppConfig& cfg) { anchor_panel(cfg.todos, snap); });
        persist_layout(state);
        compose(env);
    }

    void operator()(const drag::MonitorPanelMove&) const {
        const overlay_widgets::SnapResult snap = snap_panel(state, env, state.monitor_panel.panel);
        with_config(state, [&snap](config::AppConfig& cfg) { anchor_panel(cfg.monitor, snap); });
        persist_layout(state);
        compose(env);
    }

    void operator()(const drag::MonitorCardDrag& g) const {
        MonitorPanelHits& panel = state.monitor_panel;
        // Reads the drop column and resets it in one go, so the target cannot leak into the next
        // card drag. `kColumnNone` means that the card is over no column, and its place is left as
        // it was.
        const std::uint8_t column = std::exchange(panel.card_drag.drop_column, kColumnNone);
        const std::uint8_t before = panel.card_drag.drop_before;
        if (column != kColumnNone) {
            // Values from `kNoMonitorGroup` up name no group and must not be cast to one;
            // `place_group` then gets no group to insert before.
            const std::optional<config::MonitorGroup> before_group =
                before < kNoMonitorGroup ? std::optional(static_cast<config::MonitorGroup>(before)) : std::nullopt;
            with_config(state, [&](config::AppConfig& cfg) {
                cfg.monitor.place_group(g.group, column == kColumnRight, before_group);
                save_config_quietly(state, cfg);
            });
        }
        panel.dragged_group = kNoMonitorGroup;
        panel.card_drag.active = 0;
        compose(env);
    }
};

// Takes the gesture out of `drag` (leaving `Idle`) and lets the capture go when there was one.
DragState take_gesture(OverlayState& state, const PointerEnv& env) {
    // `drag` becomes `Idle` before the capture is let go. If releasing it leads back into
    // `on_capture_lost`, that call finds no gesture and returns, so the end is not processed
    // twice.
    DragState gesture = std::exchange(state.drag, drag::Idle{});
    if (!is_idle(gesture) && env.release_capture) {
        env.release_capture();
    }
    return gesture;
}

}  // namespace

void on_pointer_move(OverlayState& state, const PointerEnv& env, PointF point, LeftButton button) {
    if (is_idle(state.drag)) {
        on_hover(state, env, point);
        return;
    }
    // The button is up although a gesture is still running, so its release never reached the
    // overlay. It ends as lost at the last point seen with the button down, not at this one.
    if (button == LeftButton::Up) {
        on_capture_lost(state, env);
        return;
    }
    state.last_pointer = point;
    // The steps never change `drag`, so it is visited in place.
    std::visit(Step{state, point}, state.drag);
    compose(env);
}

void on_left_release(OverlayState& state, const PointerEnv& env, PointF point) {
    const DragState gesture = take_gesture(state, env);
    // Visits the local copy, because `state.drag` is already `Idle` by now and the handlers see an
    // overlay without a gesture.
    std::visit(Release{state, env, point, GestureEnd::Released}, gesture);
}

void on_capture_lost(OverlayState& state, const PointerEnv& env) {
    if (is_idle(state.drag)) {
        return;
    }
    const DragState gesture = take_gesture(state, env);
    std::visit(Release{state, env, state.last_pointer, GestureEnd::Lost}, gesture);
}

void persist_layout(OverlayState& state) {
    // The note positions are collected before the config callback is entered.
    const std::vector<config::NoteLayoutPos> notes = note_positions(state);
    with_config(state, [&](config::AppConfig& cfg) {
        // The profile is written into the config first, so the save that follows includes it. It
        // is filed under the current display key.
        config::save_layout_profile(cfg, state.display_key, notes);
        save_config_quietly(state, cfg);
    });
}

}  // namespace kx::ui::overlay
