/*
 * Prepares and paints overlay frames, and works out text colours, tooltip placement, repaint areas
 * and backdrop brightness for them. The preparing step changes the shared configuration under its
 * lock: it reflows, separates panels or saves a missing layout profile. The painting step then
 * draws boxes, panels and the tooltip from a private copy of that configuration. Painting also
 * renews the hit areas in the overlay state, and brightness sampling later reads the rectangles
 * held there, so sampling reflects the last painted frame.
 */
#include "kx/ui/overlay/compose.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kx/core/config/boxes.h"
#include "kx/core/config/store.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/ui/d2d.h"
#include "kx/ui/overlay_widgets/box_painter.h"
#include "kx/ui/overlay_widgets/widget_primitives.h"

namespace kx::ui::overlay {

namespace {

using overlay_widgets::BoxMode;

[[nodiscard]] bool needs_reflow(const config::AppConfig& config) {
    return config.reflow_pending || config.first_run;
}

// The span points into `lists`, so it must not outlive a change to that classification. An unknown
// id gives an empty span, as does a box with no items.
[[nodiscard]] std::span<const desktop_model::DesktopItem> items_of(const desktop_model::Classification& lists,
                                                                   std::string_view box_id) {
    const auto it = lists.find(std::string(box_id));
    if (it == lists.end()) {
        return {};
    }
    return it->second;
}

// Pin boxes follow the merged box's brightness when it is known; else each samples its own
// region once and keeps the value until the next 6-second sampling.
void settle_pin_brightness(OverlayState& state, const config::BoxSpec& box, RuntimeBox& runtime) {
    const auto merged = state.runtime_boxes.find(kMergedBoxKey);
    // A negative brightness means not known, which is also what sample_backdrop_brightness stores
    // when it cannot sample.
    if (merged != state.runtime_boxes.end() && merged->second.brightness >= 0) {
        runtime.brightness = merged->second.brightness;
        return;
    }
    if (runtime.brightness >= 0 || !state.services.wallpaper_brightness) {
        return;
    }
    // The last two arguments are the region's width and height as fractions of the overlay, fixed
    // here instead of taken from the box's painted size.
    runtime.brightness = state.services.wallpaper_brightness(box.x_ratio, box.y_ratio, 0.16, 0.24);
}

void paint_boxes(OverlayState& state, Canvas& canvas, const config::AppConfig& config) {
    const auto tabs = desktop_model::visible_category_boxes(config.boxes);
    std::span<const desktop_model::DesktopItem> merged_items;
    if (!config.merged.active_tab.empty()) {
        // With no active tab the span stays empty, yet the merged box is still painted with its
        // tabs.
        merged_items = items_of(state.category_items, config.merged.active_tab);
    }
    overlay_widgets::paint_box_contents(canvas, config, state.palette, config.merged, BoxMode::Merged, tabs,
                                        merged_items, get_runtime_box(state, kMergedBoxKey), state.width, state.height);
    // Folder boxes come after the merged box and so are drawn over it where they overlap.
    for (const config::BoxSpec& box : config.boxes) {
        if (!config::is_folder_box(box)) {
            continue;
        }
        const std::span<const desktop_model::DesktopItem> items = items_of(state.pin_box_items, box.id);
        // Skipping before get_runtime_box means a hidden empty box gets no runtime entry from this
        // loop.
        if (items.empty() && box.hide_when_empty) {
            continue;
        }
        RuntimeBox& runtime = get_runtime_box(state, box.id);
        settle_pin_brightness(state, box, runtime);
        overlay_widgets::paint_box_contents(canvas, config, state.palette, box, BoxMode::Folder, {}, items, runtime,
                                            state.width, state.height);
    }
}

// Clears the last frame's targets before anything is painted, so a hidden monitor panel leaves
// nothing to hit.
void reset_monitor_hits(MonitorPanelHits& hits) {
    hits.adapter_labels.clear();
    hits.zones.clear();
    hits.cells.clear();
    hits.panel = {};
    hits.left_column = {};
    hits.right_column.reset();
    hits.done_button = {};
    hits.columns_button = {};
}

void paint_panels(OverlayState& state, Canvas& canvas, const FrameContext& frame) {
    const OverlayServices& services = state.services;
    if (services.paint_date_panel) {
        services.paint_date_panel(canvas, frame, state);
    } else {
        // An empty rectangle marks the panel as absent; sample_backdrop_brightness then records
        // its brightness as unknown.
        state.date_panel.panel = {};
    }

    // The hit list is emptied on both paths, so the painter starts from nothing and rows of the
    // previous frame cannot pile up.
    state.todo_panel.todos.clear();
    if (!frame.config.todos.panel_visible || !services.paint_todo_panel) {
        state.todo_panel.panel = {};
        state.todo_panel.add_button = {};
        state.todo_panel.fold_button = {};
        state.todo_panel.hide_button = {};
    } else {
        services.paint_todo_panel(canvas, frame, state);
    }

    reset_monitor_hits(state.monitor_panel);
    const bool monitor_shown = frame.config.monitor.enabled && !frame.config.monitor.visible_groups().empty();
    // Hiding the panel also ends layout editing and any card drag, which would otherwise still be
    // active when it is shown again.
    if (!monitor_shown) {
        state.monitor_panel.layout_edit = false;
        state.monitor_panel.dragged_group = kNoMonitorGroup;
        state.monitor_panel.card_drag = {};
    } else if (services.paint_monitor_panel) {
        services.paint_monitor_panel(canvas, frame, state);
    }

    state.notes_hits.clear();
    if (services.paint_notes) {
        services.paint_notes(canvas, frame, state);
    }
}

}  // namespace

// Creates a default entry on first use, so callers get a usable reference for any id.
RuntimeBox& get_runtime_box(OverlayState& state, std::string_view box_id) {
    auto it = state.runtime_boxes.find(box_id);
    if (it == state.runtime_boxes.end()) {
        it = state.runtime_boxes.emplace(std::string(box_id), RuntimeBox{}).first;
    }
    return it->second;
}

std::vector<config::NoteLayoutPos> note_positions(const OverlayState& state) {
    if (!state.services.note_positions) {
        return {};
    }
    return state.services.note_positions();
}

PanelColours panel_text_colours(const palette::ThemePalette& palette, std::int32_t opacity_percent, double brightness) {
    const palette::BackdropTextColors backdrop = palette::pick_backdrop_text_colors(brightness, palette.dark);
    // Moves from backdrop colours to theme colours as the panel gets more opaque, finishing at 65
    // percent: 26 gives t = 0.4.
    const double t = std::clamp(static_cast<double>(opacity_percent) / 65.0, 0.0, 1.0);
    // Only the halo's top byte, its alpha, fades. An alpha of 128 at t = 0.4 becomes round(76.8) =
    // 77, and from 65 percent on it is 0.
    const double halo_alpha = std::min(std::round(static_cast<double>(backdrop.halo >> 24) * (1 - t)), 255.0);
    return {
        .text = palette::lerp_color(backdrop.text, palette.text, t),
        .halo = (backdrop.halo & 0x00FFFFFFu) | (static_cast<std::uint32_t>(halo_alpha) << 24),
        .secondary = palette::lerp_color(backdrop.secondary, palette.text_muted, t),
    };
}

RectF tooltip_rect(RectF anchor, float text_width, float overlay_width) {
    // Adds 8 on each side of the text, the inset paint_tooltip uses; a text 30 wide gives 46 and
    // is raised to 52.
    const float width = std::max(text_width + 16, 52.0f);
    const float height = 24;
    // Never below the left margin of 6, because std::clamp needs its lower bound not to exceed its
    // upper one. On a very narrow overlay the tooltip may run past the right edge.
    const float right_limit = std::max(overlay_width - width - 6, 6.0f);
    const float x = std::clamp(anchor.x + (anchor.w - width) / 2, 6.0f, right_limit);
    // Goes above the anchor if there is room: at y = 34 the tooltip starts at 4. An anchor at y =
    // 20 with height 10 puts it below, at 36.
    const float y = anchor.y >= 34 ? anchor.y - height - 6 : anchor.y + anchor.h + 6;
    return {x, y, width, height};
}

void paint_tooltip(Canvas& canvas, const Tooltip& tooltip, float overlay_width) {
    const TextSize size = overlay_widgets::measure_text_cached(tooltip.text, kTooltipTextSize, FontWeight::Normal, 320);
    const RectF box = tooltip_rect(tooltip.anchor, size.width, overlay_width);
    canvas.fill_round_rect(box, 5, 0xEC241C18);
    canvas.stroke_round_rect(box, 5, 0x5FFFFFFF, 0.9f, StrokeDash::Solid);
    const TextStyle style{.size = kTooltipTextSize, .vcentre = true};
    canvas.draw_text(tooltip.text, {box.x + 8, box.y, box.w - 16, box.h}, style, 0xFFFCF7F4);
}

// The pause doubles with each lost frame: 0 or 1 gives 16 ms, 2 gives 32, 8 gives 2048, and from 9
// on it stays at 4000. Capping the doublings also keeps the shift within the type's width.
std::uint32_t lost_device_retry_delay_ms(std::uint32_t lost_frames) {
    constexpr std::uint32_t kFirstMs = 16;
    constexpr std::uint32_t kLongestMs = 4000;
    if (lost_frames <= 1) {
        return kFirstMs;
    }
    // 16 << 8 already passes the longest pause.
    const std::uint32_t doublings = std::min<std::uint32_t>(lost_frames - 1, 8);
    return std::min(kFirstMs << doublings, kLongestMs);
}

// A configured service replaces the direct save entirely, and the result is dropped on both paths.
// prepare_frame calls this with the configuration lock held, so the service runs under that lock.
void save_config_quietly(const OverlayState& state, const config::AppConfig& config) {
    if (state.services.save_config) {
        (void)state.services.save_config(config);
        return;
    }
    (void)config::save_config(config, config::HistoryCopy::Skip);
}

namespace {

std::vector<RectF> seen_panels(const OverlayState& state, RectF work) {
    const WidgetPanelRects rects = widget_panel_rects(state, state.config->config, work);
    std::vector<RectF> seen;
    for (const std::optional<RectF>& panel : {rects.date, rects.todo, rects.monitor}) {
        // A hidden panel is stored as an empty rectangle, so there are always three entries in a
        // fixed order and showing or hiding a panel counts as a change.
        seen.push_back(panel.value_or(RectF{}));
    }
    return seen;
}

[[nodiscard]] bool same_panels(std::span<const RectF> a, std::span<const RectF> b) {
    // Lengths are compared too, so an empty record differs from the three current rectangles.
    // Coordinates must match exactly.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RectF& p, const RectF& q) {
        return p.x == q.x && p.y == q.y && p.w == q.w && p.h == q.h;
    });
}

// Caller holds the configuration lock. Waits while a gesture runs: it may be moving a panel.
void keep_panels_apart_when_changed(OverlayState& state, RectF work) {
    // Returning here leaves both the pending flag and the recorded panels untouched, so the check
    // happens on the first frame after the gesture.
    if (!is_idle(state.drag)) {
        return;
    }
    if (!state.panels_relayout_pending && same_panels(seen_panels(state, work), state.panels_seen)) {
        return;
    }
    state.panels_relayout_pending = false;
    keep_widget_panels_apart(state, state.config->config, work);
    // Recorded after the move. Recording the earlier positions would make the panels' own shift
    // look like a new change on the next frame.
    state.panels_seen = seen_panels(state, work);
}

}  // namespace

void prepare_frame(OverlayState& state, core::native::ScreenRect primary_work) {
    bool reflow = false;
    {
        std::lock_guard lock(state.config->mutex);
        // The answer is taken under the lock but acted on after release, so smart_reflow is not
        // called with the lock held.
        reflow = needs_reflow(state.config->config);
        if (!reflow) {
            keep_panels_apart_when_changed(state, overlay_work_area(state, primary_work));
        }
    }
    if (reflow) {
        state.panels_relayout_pending = false;
        smart_reflow(state, primary_work);
        // A frame that reflows skips the profile check below, which is left to a later frame.
        return;
    }
    bool needs_profile = false;
    // With no display key there is nothing to file a profile under, so none is created.
    if (!state.display_key.empty()) {
        std::lock_guard lock(state.config->mutex);
        needs_profile = !state.config->config.layout_profiles.contains(state.display_key);
    }
    if (!needs_profile) {
        return;
    }
    // Read the notes with the configuration unlocked: the lock then covers only the profile.
    const std::vector<config::NoteLayoutPos> notes = note_positions(state);
    std::lock_guard lock(state.config->mutex);
    config::AppConfig& config = state.config->config;
    // Checked again because the lock was released while the notes were read, and a profile stored
    // meanwhile must not be overwritten.
    if (config.layout_profiles.contains(state.display_key)) {
        return;
    }
    config::save_layout_profile(config, state.display_key, notes);
    save_config_quietly(state, config);
}

void paint_frame(OverlayState& state, Canvas& canvas, core::native::ScreenRect primary_work) {
    config::AppConfig copy;
    {
        std::lock_guard lock(state.config->mutex);
        // Painting from a clone keeps the lock short, and the whole frame sees one consistent
        // configuration even if the shared one changes meanwhile.
        copy = state.config->config.clone();
    }
    paint_boxes(state, canvas, copy);

    const std::size_t open_todos = state.services.open_todo_count ? state.services.open_todo_count() : 0;
    const FrameContext frame{
        .config = copy,
        .palette = state.palette,
        .weather = state.weather.get(),
        .open_todos = open_todos,
        .work_area = overlay_work_area(state, primary_work),
        .width = state.width,
        .height = state.height,
    };
    paint_panels(state, canvas, frame);

    // Drawn last so that it covers boxes and panels.
    if (state.tooltip) {
        paint_tooltip(canvas, *state.tooltip, state.width);
    }
}

// Merges rectangles when one repaint of their bounding box costs at most `slack_area` more than
// separate ones. With no slack, two 10 by 10 squares side by side join (200 against 200), while a
// gap of 10 keeps them apart (300 against 200); a slack of 100 joins those as well. Regions
// without area are dropped.
std::vector<RectF> group_repaint_regions(std::span<const RectF> regions, float slack_area) {
    const auto area = [](RectF r) { return std::max(r.w, 0.0f) * std::max(r.h, 0.0f); };
    const auto bounding = [](RectF a, RectF b) {
        const float left = std::min(a.x, b.x);
        const float top = std::min(a.y, b.y);
        return RectF{left, top, std::max(a.x + a.w, b.x + b.w) - left, std::max(a.y + a.h, b.y + b.h) - top};
    };
    std::vector<RectF> groups;
    for (const RectF& r : regions) {
        if (!rect_has_area(r)) {
            continue;
        }
        groups.push_back(r);
        // The new box may now join others, and the joined box others again.
        for (bool joined = true; joined;) {
            joined = false;
            // Only the newest group needs testing, as the earlier ones have already been tested
            // against each other. The reference is taken anew on each pass because the erase below
            // invalidates it.
            RectF& last = groups.back();
            for (std::size_t i = 0; i + 1 < groups.size(); ++i) {
                const RectF both = bounding(groups[i], last);
                if (area(both) <= area(groups[i]) + area(last) + slack_area) {
                    last = both;
                    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
                    joined = true;
                    break;
                }
            }
        }
    }
    return groups;
}

bool sample_backdrop_brightness(OverlayState& state) {
    // At least 1, so the divisions into overlay fractions never divide by zero.
    const float overlay_w = std::max(state.width, 1.0f);
    const float overlay_h = std::max(state.height, 1.0f);
    bool changed = false;
    const auto sample = [&](const RectF& rect, double& out) {
        // Stays at -1, meaning unknown, when the rectangle is not larger than one unit each way or
        // no sampling service is set.
        double value = -1;
        if (rect.w > 1 && rect.h > 1 && state.services.wallpaper_brightness) {
            value = state.services.wallpaper_brightness(rect.x / overlay_w, rect.y / overlay_h, rect.w / overlay_w,
                                                        rect.h / overlay_h);
        }
        // A NaN sample counts as new each time (it never equals).
        changed |= !(value == out);
        out = value;
    };
    // Every target is sampled even after a change is found, because each call also stores the new
    // value.
    for (auto& [id, runtime] : state.runtime_boxes) {
        sample(runtime.rect, runtime.brightness);
    }
    sample(state.date_panel.panel, state.date_panel.brightness);
    sample(state.todo_panel.panel, state.todo_panel.brightness);
    sample(state.monitor_panel.panel, state.monitor_panel.brightness);
    for (NoteHit& note : state.notes_hits) {
        sample(note.rect, note.brightness);
    }
    return changed;
}

}  // namespace kx::ui::overlay
