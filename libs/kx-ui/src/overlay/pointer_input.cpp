#include "kx/ui/overlay/pointer_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "kx/core/config/monitor.h"
#include "kx/core/diagnostics.h"
#include "kx/core/text.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay/context_menus.h"
#include "kx/ui/overlay_widgets/box_painter.h"
#include "kx/ui/overlay_widgets/monitor_panel.h"

#include "env_helpers.h"

namespace kx::ui::overlay {

namespace {

using detail::compose;
using detail::hits;
using detail::with_config;

Modifiers modifiers_now(const PointerEnv& env) {
    return env.modifiers ? env.modifiers() : Modifiers{};
}

Instant now(const PointerEnv& env) {
    return env.now ? env.now() : Clock::now();
}

// Every gesture start drops the previous one, stores the new one and captures the mouse.
void start_gesture(OverlayState& state, const PointerEnv& env, DragState gesture) {
    state.drag = std::move(gesture);
    if (env.capture) {
        env.capture();
    }
}

PointF cursor_logical(const OverlayState& state, const PointerEnv& env) {
    const ScreenPoint at = env.cursor_pos ? env.cursor_pos() : ScreenPoint{};
    return screen_to_logical(state, at.x, at.y);
}

// ---- Notes ----

// The unlock prompt over a locked note, then the overlay back above the desktop and a frame.
void unlock_notes(const OverlayState& state, const PointerEnv& env) {
    if (state.services.prompt_unlock_notes) {
        (void)state.services.prompt_unlock_notes();
    }
    if (env.place_above_desktop) {
        env.place_above_desktop();
    }
    compose(env);
}

bool press_on_notes(OverlayState& state, const PointerEnv& env, PointF p) {
    const OverlayServices& s = state.services;
    if (!s.notes_locked) {
        return false;
    }
    const bool locked = s.notes_locked();
    for (auto it = state.notes_hits.rbegin(); it != state.notes_hits.rend(); ++it) {
        const NoteHit& note = *it;
        if (!hits(note.rect, p)) {
            continue;
        }
        if (locked && p.y > note.rect.y + kNoteTitleStrip) {
            unlock_notes(state, env);
            return true;
        }
        if (!locked && hits(note.fold_button, p)) {
            if (s.flip_note_folded) {
                (void)s.flip_note_folded(note.note_id);
            }
            compose(env);
            return true;
        }
        if (!locked && hits(note.resize_grip, p)) {
            start_gesture(state, env, drag::NoteResize{note.note_id, p, note.rect.w, note.rect.h});
            return true;
        }
        start_gesture(state, env, drag::NoteMove{note.note_id, p, note.rect.x, note.rect.y});
        return true;
    }
    return false;
}

// ---- Monitor panel ----

// "swap_", "up_" or "dn_" followed by a group id.
std::optional<config::MonitorGroup> zone_group(std::string_view zone, std::string_view prefix) {
    if (!zone.starts_with(prefix) || zone.size() < 5) {
        return std::nullopt;
    }
    return config::parse_monitor_group(zone.substr(prefix.size()));
}

bool press_on_layout_controls(OverlayState& state, const PointerEnv& env, PointF p) {
    MonitorPanelHits& panel = state.monitor_panel;
    if (panel.done_button.shown && hits(panel.done_button.rect, p)) {
        panel.layout_edit = false;
        panel.dragged_group = kNoMonitorGroup;
        panel.card_drag.drop_column = kColumnNone;
        compose(env);
        return true;
    }
    if (panel.columns_button.shown && hits(panel.columns_button.rect, p)) {
        with_config(state, [&state](config::AppConfig& cfg) {
            cfg.monitor.columns = cfg.monitor.columns == 2 ? 1 : 2;
            save_config_quietly(state, cfg);
        });
        compose(env);
        return true;
    }
    for (const MonitorZone& zone : panel.zones) {
        if (!hits(zone.rect, p)) {
            continue;
        }
        if (const std::optional<config::MonitorGroup> group = zone_group(zone.zone_id, "swap_")) {
            with_config(state, [&state, group](config::AppConfig& cfg) {
                cfg.monitor.switch_group_column(*group);
                save_config_quietly(state, cfg);
            });
        } else {
            // The one card-order rule; it saves outside the configuration lock.
            (void)overlay_widgets::press_monitor_move_button(state, zone.zone_id);
        }
        compose(env);
        return true;
    }
    for (const MonitorGroupCell& cell : panel.cells) {
        if (!hits(cell.rect, p)) {
            continue;
        }
        panel.card_drag.active = 1;
        track_card_drag(state, p);
        panel.dragged_group = static_cast<std::uint8_t>(cell.group);
        start_gesture(state, env, drag::MonitorCardDrag{cell.group});
        compose(env);
        return true;
    }
    return false;
}

void open_adapter_menu(OverlayState& state, const PointerEnv& env) {
    const std::string choice = with_config(state, [](const config::AppConfig& cfg) { return cfg.monitor.net_adapter; });
    std::vector<NetAdapterInfo> adapters = state.monitor.adapters;
    if (adapters.empty() && state.services.list_network_adapters) {
        adapters = state.services.list_network_adapters();
    }
    const AdapterMenu menu =
        build_adapter_menu(choice, state.monitor.net_label, adapters, state.services.format_rate.function());
    if (!env.popup_menu) {
        return;
    }
    const ScreenPoint at = env.cursor_pos ? env.cursor_pos() : ScreenPoint{};
    if (const std::optional<std::uint32_t> chosen = env.popup_menu(menu.items, at)) {
        apply_adapter_choice(state, env, *chosen, menu.names);
    }
}

bool press_on_monitor_panel(OverlayState& state, const PointerEnv& env, PointF p) {
    MonitorPanelHits& panel = state.monitor_panel;
    if (!hits(panel.panel, p)) {
        return false;
    }
    if (panel.layout_edit && press_on_layout_controls(state, env, p)) {
        return true;
    }
    if (!panel.layout_edit) {
        for (const RectF& label : panel.adapter_labels) {
            if (hits(label, p)) {
                open_adapter_menu(state, env);
                return true;
            }
        }
    }
    const auto [locked, scale] =
        with_config(state, [](const config::AppConfig& cfg) { return std::pair(cfg.monitor.locked, cfg.monitor.scale); });
    if (locked) {
        return true;
    }
    const RectF& r = panel.panel;
    if (p.x >= r.x + r.w - kMonitorGrip && p.y >= r.y + r.h - kMonitorGrip) {
        start_gesture(state, env, drag::MonitorPanelScale{scale, p.x});
    } else {
        start_gesture(state, env, drag::MonitorPanelMove{p, r.x, r.y});
    }
    return true;
}

// ---- Todo and date panels ----

bool press_on_todo_panel(OverlayState& state, const PointerEnv& env, PointF p) {
    TodoPanelHits& panel = state.todo_panel;
    if (!state.services.toggle_todo || !hits(panel.panel, p)) {
        return false;
    }
    if (hits(panel.add_button, p)) {
        add_todo_prompt(state, env);
        return true;
    }
    if (hits(panel.hide_button, p) || hits(panel.fold_button, p)) {
        const bool hide = hits(panel.hide_button, p);
        with_config(state, [&state, hide](config::AppConfig& cfg) {
            if (hide) {
                cfg.todos.panel_visible = false;
            } else {
                cfg.todos.folded = !cfg.todos.folded;
            }
            save_config_quietly(state, cfg);
        });
        compose(env);
        return true;
    }
    for (const TodoHit& todo : panel.todos) {
        if (hits(todo.rect, p)) {
            (void)state.services.toggle_todo(todo.todo_id);
            compose(env);
            return true;
        }
    }
    if (!with_config(state, [](const config::AppConfig& cfg) { return cfg.todos.locked; })) {
        start_gesture(state, env, drag::TodoPanelMove{p, panel.panel.x, panel.panel.y});
    }
    return true;
}

bool press_on_date_panel(OverlayState& state, const PointerEnv& env, PointF p) {
    DatePanelHits& panel = state.date_panel;
    if (!hits(panel.panel, p)) {
        return false;
    }
    if (hits(panel.previous_month, p) || hits(panel.next_month, p) || hits(panel.today, p)) {
        panel.month_offset = hits(panel.today, p) ? 0 : panel.month_offset + (hits(panel.next_month, p) ? 1 : -1);
        compose(env);
        return true;
    }
    const auto [locked, scale] = with_config(
        state, [](const config::AppConfig& cfg) { return std::pair(cfg.datetime.locked, cfg.datetime.scale); });
    const RectF& r = panel.panel;
    if (!locked && p.x >= r.x + r.w - kDateGrip && p.y >= r.y + r.h - kDateGrip) {
        start_gesture(state, env, drag::DatePanelScale{scale, p.x});
        return true;
    }
    // Also when locked: the release may still be a click on the weather or the view button.
    start_gesture(state, env, drag::DatePanelMove{p, r.x, r.y});
    return true;
}

// ---- Boxes ----

// The pin boxes in configuration order, then the merged box.
std::vector<std::string> press_order(const OverlayState& state) {
    std::vector<std::string> ids = with_config(state, [](const config::AppConfig& cfg) {
        std::vector<std::string> pins;
        for (const config::BoxSpec& box : cfg.boxes) {
            if (overlay_widgets::is_dir_kind(box.kind)) {
                pins.push_back(box.id);
            }
        }
        return pins;
    });
    ids.emplace_back(kMergedBoxKey);
    return ids;
}

void select_item(OverlayState& state,
                 const PointerEnv& env,
                 std::string_view box_id,
                 RuntimeBox& box,
                 std::size_t index,
                 PointF p) {
    const std::vector<desktop_model::DesktopItem> items = box_items(state, box_id);
    if (index >= items.size()) {
        return;  // a stale cell: the press has no effect
    }
    const Modifiers mods = modifiers_now(env);
    const std::string key = core::ascii_lower(items[index].path);
    if (mods.shift) {
        const std::size_t anchor = std::min(box.range_anchor.value_or(index), items.size() - 1);
        if (!mods.ctrl) {
            box.selection.clear();
        }
        for (std::size_t i = std::min(anchor, index); i <= std::max(anchor, index); ++i) {
            box.selection.insert(core::ascii_lower(items[i].path));
        }
    } else if (mods.ctrl) {
        if (box.selection.erase(key) == 0) {
            box.selection.insert(key);
        }
        box.range_anchor = index;
    } else {
        if (!box.selection.contains(key)) {
            box.selection = {key};
        }
        box.range_anchor = index;
    }
    std::vector<std::string> paths;
    for (const desktop_model::DesktopItem& item : items) {
        if (box.selection.contains(core::ascii_lower(item.path))) {
            paths.push_back(item.path);
        }
    }
    std::optional<std::string> click_path;
    if (!mods.ctrl && !mods.shift && !items[index].missing) {
        click_path = items[index].path;
    }
    start_gesture(state, env, drag::ItemDrag{std::string(box_id), std::move(paths), std::move(click_path), p});
    compose(env);
}

void choose_tab(OverlayState& state, const PointerEnv& env, RuntimeBox& box, const std::string& tab_id) {
    with_config(state, [&state, &tab_id](config::AppConfig& cfg) {
        cfg.merged.active_tab = tab_id;
        save_config_quietly(state, cfg);
    });
    box.scroll = 0;
    box.selection.clear();
    compose(env);
}

void press_in_box(OverlayState& state, const PointerEnv& env, const std::string& id, RuntimeBox& box, PointF p) {
    for (const HeaderButton& button : box.header_buttons) {
        if (rect_contains(button.rect, p)) {
            if (!button.disabled) {
                run_header_button(state, env, id, button.kind);
            }
            return;
        }
    }
    if (id == kMergedBoxKey) {
        if (const TabHit* tab = tab_at(box.tab_hits, p)) {
            choose_tab(state, env, box, tab->tab_id);
            return;
        }
    }
    const bool locked = with_config(state, [&id](const config::AppConfig& cfg) { return box_is_locked(cfg, id); });
    const RectF& r = box.rect;
    const std::uint8_t edges = (p.x >= r.x + r.w - kResizeEdge ? drag::kEdgeRight : 0) |
                               (p.y >= r.y + r.h - kResizeEdge ? drag::kEdgeBottom : 0);
    if (!locked && edges != 0) {
        start_gesture(state, env, drag::BoxResize{id, p, r.w, r.h, edges});
        return;
    }
    for (const ItemHit& cell : box.item_hits) {
        if (rect_contains(cell.rect, p)) {
            select_item(state, env, id, box, cell.index, p);
            return;
        }
    }
    if (p.y <= r.y + kHeaderStrip) {
        if (!locked) {
            start_gesture(state, env, drag::BoxMove{id, p, r.x, r.y});
        }
        return;
    }
    if (!modifiers_now(env).ctrl) {
        box.selection.clear();
    }
    start_gesture(state, env, drag::RubberBand{id, p});
    compose(env);
}

bool press_on_boxes(OverlayState& state, const PointerEnv& env, PointF p) {
    for (const std::string& id : press_order(state)) {
        const auto it = state.runtime_boxes.find(id);
        if (it != state.runtime_boxes.end() && rect_contains(it->second.rect, p)) {
            press_in_box(state, env, id, it->second, p);
            return true;
        }
    }
    return false;
}

// ---- Hover ----

struct HoverFlags {
    bool merged_tab_hover = false;
    bool wallpaper_pinned = false;
    std::map<std::string, config::BoxSpec, std::less<>> specs;  // the edge-collapse boxes and the hovered one
};

HoverFlags hover_flags(const OverlayState& state) {
    return with_config(state, [&state](const config::AppConfig& cfg) {
        HoverFlags flags;
        flags.merged_tab_hover = cfg.merged.tab_hover;
        flags.wallpaper_pinned = cfg.wallpaper.pinned;
        flags.specs.emplace(std::string(kMergedBoxKey), cfg.merged);
        for (const config::BoxSpec& box : cfg.boxes) {
            if (state.runtime_boxes.contains(box.id) && !flags.specs.contains(box.id)) {
                flags.specs.emplace(box.id, box);
            }
        }
        return flags;
    });
}

void hover_tab(OverlayState& state, const PointerEnv& env, const HoverFlags& flags, PointF p) {
    const auto merged = state.runtime_boxes.find(kMergedBoxKey);
    if (!flags.merged_tab_hover || merged == state.runtime_boxes.end()) {
        return;
    }
    const TabHit* tab = tab_at(merged->second.tab_hits, p);
    if (tab == nullptr) {
        state.hover_tab.reset();
        return;
    }
    if (!state.hover_tab || state.hover_tab->tab_id != tab->tab_id) {
        state.hover_tab = HoverTab{tab->tab_id, now(env)};
    }
}

bool anchor_moved(const RectF& a, const RectF& b) {
    return std::abs(a.x - b.x) > kTooltipSlack || std::abs(a.y - b.y) > kTooltipSlack;
}

// Item and button hover of every box, then the tooltip; true when a frame is needed.
bool hover_boxes(OverlayState& state, const HoverFlags& flags, PointF p) {
    bool changed = false;
    std::optional<Tooltip> wanted;
    for (auto& [id, box] : state.runtime_boxes) {
        std::optional<std::size_t> item;
        for (const ItemHit& cell : box.item_hits) {
            if (rect_contains(cell.rect, p)) {
                item = cell.index;
                break;
            }
        }
        changed |= item != box.hovered_item;
        box.hovered_item = item;
        const HeaderButton* hovered = nullptr;
        for (const HeaderButton& button : box.header_buttons) {
            if (rect_contains(button.rect, p)) {
                hovered = &button;
                break;
            }
        }
        const HeaderButtonKind kind = hovered != nullptr ? hovered->kind : HeaderButtonKind::None;
        changed |= kind != box.hovered_button;
        box.hovered_button = kind;
        if (hovered != nullptr && !wanted) {
            const auto spec = flags.specs.find(id);
            const std::string_view text =
                header_button_tooltip(kind, spec != flags.specs.end() ? &spec->second : nullptr, flags.wallpaper_pinned);
            wanted = Tooltip{std::string(text), hovered->rect};
        }
    }
    if (!wanted) {
        changed |= state.tooltip.has_value();
        state.tooltip.reset();
        return changed;
    }
    if (state.tooltip && state.tooltip->text == wanted->text && !anchor_moved(state.tooltip->anchor, wanted->anchor)) {
        return changed;
    }
    state.tooltip = std::move(wanted);
    return true;
}

// Boxes with edge auto-collapse: folded ones open when the pointer reaches the top strip over
// their span; an open one the pointer is in forgets when it was left.
bool hover_edge_strip(OverlayState& state, const HoverFlags& flags, PointF p) {
    bool changed = false;
    for (const auto& [id, spec] : flags.specs) {
        if (!uses_edge_collapse(spec)) {
            continue;
        }
        if (id != kMergedBoxKey && !overlay_widgets::is_dir_kind(spec.kind)) {
            continue;
        }
        const auto it = state.runtime_boxes.find(id);
        if (it == state.runtime_boxes.end()) {
            continue;
        }
        RuntimeBox& box = it->second;
        if (box.edge_collapsed) {
            if (p.x >= box.rect.x && p.x <= box.rect.x + box.rect.w && p.y >= 0 && p.y <= kEdgeStripHeight) {
                box.edge_collapsed = false;
                box.left_at.reset();
                changed = true;
            }
        } else if (rect_contains(box.rect, p)) {
            box.left_at.reset();
        }
    }
    return changed;
}

}  // namespace

void on_left_press(OverlayState& state, const PointerEnv& env, PointF point) {
    state.last_pointer = point;
    // Load bearing: the first layer that takes the press ends it.
    if (press_on_notes(state, env, point) || press_on_monitor_panel(state, env, point) ||
        press_on_todo_panel(state, env, point) || press_on_date_panel(state, env, point)) {
        return;
    }
    (void)press_on_boxes(state, env, point);
}

void on_double_click(OverlayState& state, const PointerEnv& env, PointF point) {
    const OverlayServices& s = state.services;
    if (s.notes_locked) {
        const bool locked = s.notes_locked();
        for (auto it = state.notes_hits.rbegin(); it != state.notes_hits.rend(); ++it) {
            if (!hits(it->rect, point)) {
                continue;
            }
            if (locked) {
                if (point.y > it->rect.y + kNoteTitleStrip) {
                    unlock_notes(state, env);
                }
            } else if (s.edit_note) {
                // The editor is modal; frames composed meanwhile rebuild the note hits.
                const std::string note_id = it->note_id;
                if (s.edit_note(note_id)) {
                    compose(env);
                }
            }
            return;  // a double click on a note never reaches the boxes
        }
    }
    const bool single_click_open =
        with_config(state, [](const config::AppConfig& cfg) { return cfg.general.single_click_open; });
    for (auto& [id, box] : state.runtime_boxes) {
        if (!rect_contains(box.rect, point)) {
            continue;
        }
        for (const ItemHit& cell : box.item_hits) {
            if (!rect_contains(cell.rect, point)) {
                continue;
            }
            if (!single_click_open) {
                const std::vector<desktop_model::DesktopItem> items = box_items(state, id);
                if (cell.index < items.size() && !items[cell.index].missing && env.open_system_item) {
                    env.open_system_item(items[cell.index].path);
                }
            }
            return;
        }
        if (point.y <= box.rect.y + kRenameStrip) {
            const std::string box_id = id;  // the box may be removed while the prompt is open
            rename_box_prompt(state, env, box_id);
            return;
        }
    }
}

void on_right_release(OverlayState& state, const PointerEnv& env, PointF point) {
    show_context_menu(state, env, point);
}

void on_raw_wheel(OverlayState& state, const PointerEnv& env, std::int16_t wheel_delta) {
    const float notches = static_cast<float>(wheel_delta) / -120.0f;
    const PointF p = cursor_logical(state, env);
    TodoPanelHits& todo = state.todo_panel;
    if (hits(todo.panel, p) && todo.max_scroll > 0) {
        todo.scroll = std::clamp(todo.scroll + notches * kTodoWheelStep, 0.0f, todo.max_scroll);
        compose(env);
        return;
    }
    const float step = with_config(state, [](const config::AppConfig& cfg) {
        const config::AppearanceCfg& a = cfg.appearance;
        return overlay_widgets::box_cell_metrics(a.icon_size, a.icon_scale).height +
               static_cast<float>(std::clamp(a.icon_gap_y, 0, 32));
    });
    for (auto& [id, box] : state.runtime_boxes) {
        if (rect_contains(box.rect, p) && box.max_scroll > 0) {
            box.scroll = std::clamp(box.scroll + notches * step, 0.0f, box.max_scroll);
            box.scrollbar_alpha = 1;
            compose(env);
            return;
        }
    }
}

void on_drop_files(OverlayState& state, const PointerEnv& env, std::span<const std::string> paths) {
    const PointF p = cursor_logical(state, env);
    std::string target;
    for (const auto& [id, box] : state.runtime_boxes) {
        if (id != kMergedBoxKey && rect_contains(box.rect, p)) {
            target = id;
            break;
        }
    }
    if (target.empty()) {
        return;
    }
    const bool appended = with_config(state, [&state, &target, paths](config::AppConfig& cfg) {
        config::BoxSpec* box = droppable_pin_box(cfg.boxes, target);
        if (box == nullptr || !append_pins(*box, paths)) {
            return false;
        }
        save_config_quietly(state, cfg);
        return true;
    });
    if (!appended) {
        return;
    }
    if (env.rescan_desktop) {
        env.rescan_desktop();
    }
    compose(env);
}

void on_hover(OverlayState& state, const PointerEnv& env, PointF point) {
    const HoverFlags flags = hover_flags(state);
    hover_tab(state, env, flags, point);
    bool changed = hover_boxes(state, flags, point);
    changed |= hover_edge_strip(state, flags, point);
    if (changed) {
        compose(env);
    }
}

std::optional<std::int16_t> decode_raw_wheel(std::span<const std::uint8_t> packet) {
    // RAWINPUTHEADER: dwType, dwSize, hDevice, wParam; then RAWMOUSE: usFlags, two bytes of
    // alignment, usButtonFlags, usButtonData, ulRawButtons, lLastX, lLastY, ulExtraInformation.
    constexpr std::size_t kHeaderBytes = 24;
    constexpr std::size_t kMouseBytes = 24;
    constexpr std::size_t kButtonFlagsAt = kHeaderBytes + 4;
    constexpr std::size_t kButtonDataAt = kHeaderBytes + 6;
    constexpr std::uint32_t kTypeMouse = 0;
    constexpr std::uint16_t kWheelFlag = 0x0400;
    if (packet.size() < kHeaderBytes + kMouseBytes) {
        return std::nullopt;
    }
    const auto read16 = [packet](std::size_t at) {
        return static_cast<std::uint16_t>(packet[at] | (packet[at + 1] << 8));
    };
    const std::uint32_t type = static_cast<std::uint32_t>(packet[0]) | (static_cast<std::uint32_t>(packet[1]) << 8) |
                               (static_cast<std::uint32_t>(packet[2]) << 16) |
                               (static_cast<std::uint32_t>(packet[3]) << 24);
    if (type != kTypeMouse || (read16(kButtonFlagsAt) & kWheelFlag) == 0) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(read16(kButtonDataAt));
}

}  // namespace kx::ui::overlay
