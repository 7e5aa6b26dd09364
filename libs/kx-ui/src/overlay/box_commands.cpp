/*
 * Carries out commands on the overlay's boxes and finds what lies under the pointer during drags.
 * The functions that edit the shared config do so under state.config->mutex, save before releasing
 * it, and call compose(env) only after that. Prompts are opened without the lock. Functions that
 * are handed a config or a list of boxes take no lock themselves, so the caller must hold it if
 * that data is shared. The pointers they return lead into the caller's containers and last no
 * longer than the elements there.
 */
#include "kx/ui/overlay/box_commands.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay_widgets/box_painter.h"
#include "kx/ui/overlay_widgets/monitor_panel.h"
#include "kx/ui/ui_command.h"

#include "env_helpers.h"

namespace kx::ui::overlay {

namespace {

using detail::compose;
using detail::pick;
using detail::send;

// Docks the box to the top edge or brings it back, and leaves a locked box alone. From y_ratio
// 0.4, the first call stores 0.4 in y_before_dock and sets y_ratio to 0; the second puts 0.4 back
// and empties y_before_dock.
void toggle_edge_collapse(config::BoxSpec& box) {
    if (box.locked) {
        return;
    }
    box.autohide = !box.autohide;
    if (box.autohide) {
        box.y_before_dock = box.y_ratio;
        box.y_ratio = 0;
        return;
    }
    // Without a remembered position the box stays where it is.
    if (box.y_before_dock) {
        box.y_ratio = *box.y_before_dock;
    }
    box.y_before_dock.reset();
}

void toggle_lock(config::BoxSpec& box) {
    box.locked = !box.locked;
    if (box.locked) {
        // Together with the locked test in toggle_edge_collapse, this keeps either function from
        // switching autohide on for a locked box. Unlocking does not bring autohide back.
        box.autohide = false;
    }
}

// Kinds 0 to 2 change the box's flags; an unknown id changes nothing but still saves.
void edit_box_flags(OverlayState& state, std::string_view box_id, HeaderButtonKind kind) {
    // Held through the save, so no other holder of this mutex can change the config between the
    // edit and the write.
    std::lock_guard lock(state.config->mutex);
    config::AppConfig& config = state.config->config;
    if (config::BoxSpec* box = find_box_spec(config, box_id)) {
        switch (kind) {
            case HeaderButtonKind::Collapse:
                box->collapsed = !box->collapsed;
                break;
            case HeaderButtonKind::AutoHide:
                toggle_edge_collapse(*box);
                break;
            case HeaderButtonKind::Lock:
                toggle_lock(*box);
                break;
            default:
                break;
        }
    }
    save_config_quietly(state, config);
}

std::string adapter_status(const NetAdapterInfo& adapter, const std::function<std::string(double)>& format_rate) {
    if (!adapter.is_up) {
        return std::string(pick("未连接", "Disconnected"));
    }
    // Rates are shown only when a formatter is given and the two add up to more than 64. With 40
    // down and 20 up the sum is 60, so the text is just "Connected".
    if (format_rate && adapter.rx_rate + adapter.tx_rate > 64) {
        return core::fill_template("↓{} ↑{}", {format_rate(adapter.rx_rate),
                                                format_rate(adapter.tx_rate)});
    }
    return std::string(pick("已连接", "Connected"));
}

// The first `count` characters (not bytes) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        // UTF-8 continuation bytes have the form 10xxxxxx, and taking them along with their lead
        // byte means the cut never splits a character. For "é", stored as C3 A9, a count of 1
        // returns both bytes.
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
    }
    return std::string(text.substr(0, i));
}

// The adapter the automatic choice shows: the first connected physical one that is not virtual.
std::string automatic_adapter(std::span<const NetAdapterInfo> adapters) {
    for (const NetAdapterInfo& adapter : adapters) {
        if (adapter.is_up && adapter.is_physical && !adapter.is_virtual_or_tunnel) {
            return adapter.alias;
        }
    }
    // No adapter qualifies; apply_adapter_choice then shows an empty label.
    return {};
}

}  // namespace

config::BoxSpec* find_box_spec(config::AppConfig& config, std::string_view box_id) {
    // The merged box is kept outside config.boxes, so its key has to be tested separately.
    if (box_id == kMergedBoxKey) {
        return &config.merged;
    }
    for (config::BoxSpec& box : config.boxes) {
        if (box.id == box_id) {
            return &box;
        }
    }
    return nullptr;
}

const config::BoxSpec* find_box_spec(const config::AppConfig& config, std::string_view box_id) {
    // The const_cast only lets both overloads share one search. The search writes nothing, and the
    // result is const again for the caller.
    return find_box_spec(const_cast<config::AppConfig&>(config), box_id);
}

bool append_pins(config::BoxSpec& box, std::span<const std::string> paths) {
    // An absent list is created here, even if no path ends up being added.
    std::vector<std::string>& pins = box.pins ? *box.pins : box.pins.emplace();
    bool any = false;
    for (const std::string& path : paths) {
        // pins grows inside the loop, so repeats within paths are caught too. The comparison
        // ignores ASCII case: of "C:\A" and "c:\a" only the first is added.
        const bool known = std::any_of(pins.begin(), pins.end(),
                                       [&path](const std::string& pin) { return core::iequals_ascii(pin, path); });
        if (!known && !path.empty()) {
            pins.push_back(path);
            any = true;
        }
    }
    // True only if the list gained an entry, which lets a caller skip work when nothing changed.
    return any;
}

bool box_is_locked(const config::AppConfig& config, std::string_view box_id) {
    const config::BoxSpec* box = find_box_spec(config, box_id);
    // An unknown id counts as not locked.
    return box != nullptr && box->locked;
}

std::vector<desktop_model::DesktopItem> box_items(const OverlayState& state, std::string_view box_id) {
    std::string key(box_id);
    const desktop_model::Classification* lists = &state.pin_box_items;
    if (box_id == kMergedBoxKey) {
        std::lock_guard lock(state.config->mutex);
        // The merged box shows the items of its active tab, so both the key and the list change.
        // The tab name is copied because the lock ends before the look-up.
        key = state.config->config.merged.active_tab;
        lists = &state.category_items;
    }
    const auto it = lists->find(key);
    // The items are returned as a copy, so the caller can keep them while the state's lists
    // change. An unknown key gives an empty list.
    return it != lists->end() ? it->second : std::vector<desktop_model::DesktopItem>{};
}

void run_header_button(OverlayState& state, const BoxCommandEnv& env, std::string_view box_id, HeaderButtonKind kind) {
    switch (kind) {
        case HeaderButtonKind::Collapse:
        case HeaderButtonKind::Lock:
            edit_box_flags(state, box_id, kind);
            compose(env);
            return;
        case HeaderButtonKind::AutoHide:
            edit_box_flags(state, box_id, kind);
            // edit_box_flags changes only the stored box. The live one must drop its edge-collapse
            // state as well, or it would carry the old state into the new mode. A box with no live
            // entry needs nothing.
            if (const auto it = state.runtime_boxes.find(box_id); it != state.runtime_boxes.end()) {
                it->second.edge_collapsed = false;
                it->second.left_at.reset();
            }
            compose(env);
            return;
        case HeaderButtonKind::QuickSearch:
            // Search and the wallpaper buttons touch neither the config nor the layout here; they
            // are sent on as commands, with no save or compose.
            send(state, cmd::ToggleSearch{});
            return;
        case HeaderButtonKind::PinWallpaper:
            send(state, cmd::Wallpaper{2});
            return;
        case HeaderButtonKind::RandomWallpaper:
            send(state, cmd::Wallpaper{0});
            return;
        case HeaderButtonKind::NextWallpaper:
            send(state, cmd::Wallpaper{1});
            return;
        case HeaderButtonKind::PreviousWallpaper:
            send(state, cmd::Wallpaper{-1});
            return;
        case HeaderButtonKind::None:
            return;
    }
}

// A missing prompt callback, a cancelled prompt and an answer of only white space all give
// nullopt, so callers need a single test before they use the name.
std::optional<std::string> prompt_for_name(const BoxCommandEnv& env,
                                           std::string_view title,
                                           std::string_view message,
                                           std::string_view default_text) {
    if (!env.prompt) {
        return std::nullopt;
    }
    const std::optional<std::string> answer = env.prompt(title, message, default_text);
    if (!answer) {
        return std::nullopt;
    }
    const std::string_view trimmed = core::trim_white_space(*answer);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // trimmed is a view into answer, which ends with this function, so the text is copied out.
    return std::string(trimmed);
}

void rename_box_prompt(OverlayState& state, const BoxCommandEnv& env, std::string_view box_id) {
    // Load bearing: callers pass keys of containers that a command run while the prompt is open
    // may erase.
    const std::string id(box_id);
    std::string name;
    {
        // The lock covers only the reading of the old name. Commands can run while the prompt is
        // open, and one that takes this mutex would hang if it were still held.
        std::lock_guard lock(state.config->mutex);
        if (const config::BoxSpec* box = find_box_spec(state.config->config, id)) {
            name = box->name;
        }
    }
    const std::optional<std::string> answer = prompt_for_name(env, "重命名窗口", "请输入新的名称：", name);
    if (!answer) {
        return;
    }
    {
        std::lock_guard lock(state.config->mutex);
        config::AppConfig& config = state.config->config;
        // Looked up afresh, because the box found before the prompt may have moved or gone. If it
        // has gone, the new name is dropped, though the save and the compose still run.
        if (config::BoxSpec* box = find_box_spec(config, id)) {
            box->name = *answer;
        }
        save_config_quietly(state, config);
    }
    compose(env);
}

void add_todo_prompt(OverlayState& state, const BoxCommandEnv& env) {
    // Both callbacks are checked before the prompt opens, so the user is not asked for text that
    // could not be stored.
    if (!env.prompt || !state.services.add_todo) {
        return;
    }
    const std::optional<std::string> text = env.prompt("添加待办", "请输入待办内容：", "");
    // Compose runs only when the service reports that the item was added.
    if (text && state.services.add_todo(*text)) {
        compose(env);
    }
}

AdapterMenu build_adapter_menu(std::string_view choice,
                               std::string_view active_name,
                               std::span<const NetAdapterInfo> adapters,
                               const std::function<std::string(double)>& format_rate) {
    const std::string_view trimmed = core::trim_ascii(choice);
    // An empty or blank choice counts as automatic, and "auto" and "all" match in any ASCII letter
    // case.
    const bool automatic = trimmed.empty() || core::iequals_ascii(trimmed, "auto");
    const bool all = core::iequals_ascii(trimmed, "all");
    AdapterMenu menu;
    const std::string auto_text =
        automatic && !active_name.empty()
            ? core::fill_template("{}（{}：{}）", {pick("智能选择", "Smart Auto"), pick("当前", "Active"), active_name})
            : std::string(pick("智能选择（自动主网卡）", "Smart Auto (Primary Adapter)"));
    menu.items.push_back(MenuItem::new_check(kAdapterAuto, auto_text, automatic));
    menu.items.push_back(
        MenuItem::new_check(kAdapterAll, std::string(pick("全部物理网卡汇总", "All Physical Adapters")), all));
    // Returning here keeps a separator from ending up as the last item with nothing below it.
    if (adapters.empty()) {
        return menu;
    }
    menu.items.push_back({.kind = MenuItemKind::Separator});
    const std::size_t shown = std::min(adapters.size(), kMaxAdapterItems);
    for (std::size_t i = 0; i < shown; ++i) {
        const NetAdapterInfo& adapter = adapters[i];
        const std::string status = adapter_status(adapter, format_rate);
        const std::string text =
            adapter.description.empty()
                ? core::fill_template("{}  [{}]", {adapter.alias, status})
                : core::fill_template("{}  [{}]  ({})", {adapter.alias, status, first_chars(adapter.description, 28)});
        // At most one kind of choice is ticked: an adapter is compared only when the choice is
        // neither automatic nor "all". Unlike those two words, the alias must match exactly,
        // including case.
        const bool checked = !automatic && !all && trimmed == adapter.alias;
        // The item's id is kFirstAdapter plus its index, and the alias goes to the same index in
        // menu.names. apply_adapter_choice relies on that pairing, so an adapter must not be
        // skipped in one list alone.
        menu.items.push_back(MenuItem::new_check(kFirstAdapter + static_cast<std::uint32_t>(i), text, checked));
        menu.names.push_back(adapter.alias);
    }
    return menu;
}

void apply_adapter_choice(OverlayState& state,
                          const BoxCommandEnv& env,
                          std::uint32_t chosen_id,
                          std::span<const std::string> adapter_names) {
    std::string setting;
    if (chosen_id == kAdapterAuto) {
        setting = "auto";
    } else if (chosen_id == kAdapterAll) {
        setting = "all";
    } else if (chosen_id >= kFirstAdapter && chosen_id - kFirstAdapter < adapter_names.size()) {
        // The id is unsigned, so the test against kFirstAdapter has to come before the
        // subtraction, which would otherwise wrap to a huge number. With two names, only
        // kFirstAdapter and kFirstAdapter + 1 get here.
        setting = adapter_names[chosen_id - kFirstAdapter];
    } else {
        // An id that stands for no choice leaves before anything is saved or sent.
        return;
    }
    {
        std::lock_guard lock(state.config->mutex);
        state.config->config.monitor.net_adapter = setting;
        save_config_quietly(state, state.config->config);
    }
    // The snapshot is patched by hand so that the compose below already shows the new choice,
    // without waiting for the next reading.
    MonitorSnapshot& snapshot = state.monitor;
    snapshot.net_choice = setting;
    if (setting == "auto") {
        snapshot.net_label = automatic_adapter(snapshot.adapters);
    } else if (setting == "all") {
        snapshot.net_label = std::string(pick("全部物理网卡", "All Adapters"));
    } else {
        snapshot.net_label = setting;
    }
    // The old rates belong to the previous adapter and must not appear under the new label.
    snapshot.net_down_bps = 0;
    snapshot.net_up_bps = 0;
    send(state, cmd::ApplyMonitorConfig{});
    compose(env);
}

std::optional<CardDropTarget> card_drop_target(const OverlayState& state, PointF point) {
    std::uint8_t columns = 1;
    {
        std::lock_guard lock(state.config->mutex);
        // Copied out so the lock is not held during the geometry below.
        columns = state.config->config.monitor.columns;
    }
    const MonitorPanelHits& panel = state.monitor_panel;
    // An empty left column means there is no panel area to drop on.
    if (panel.left_column.w <= 0 || panel.left_column.h <= 0) {
        return std::nullopt;
    }
    std::uint8_t column = kColumnLeft;
    RectF area = panel.left_column;
    // The columns are split halfway across the gap: with the left column ending at 210 and the
    // right one starting at 220, points from x = 215 on belong to the right. The right column
    // counts only if the config asks for two and the panel has laid it out.
    if (columns == 2 && panel.right_column) {
        const RectF& right = *panel.right_column;
        // Beyond the middle of the gap between the columns.
        if (point.x >= (panel.left_column.x + panel.left_column.w + right.x) / 2) {
            column = kColumnRight;
            area = right;
        }
    }
    // The one card-order rule: on-screen order, well defined with a NaN edge.
    const std::vector<MonitorGroupCell> cells = overlay_widgets::order_column_cells(panel.cells, column);
    CardDropTarget target{.column = column, .x = area.x, .width = area.w};
    // An empty column takes the card at its top; before_group keeps its default because there is
    // no card to go in front of.
    if (cells.empty()) {
        target.y = area.y + 4;
        return target;
    }
    for (const MonitorGroupCell& cell : cells) {
        // The card goes before the first one whose middle lies below the pointer. With cards at y
        // 0 to 100 and 110 to 210, a point at 60 is past 50 but above 160, so it lands before the
        // second, with the marker at 105.5.
        if (point.y < cell.rect.y + cell.rect.h / 2) {
            target.before_group = static_cast<std::uint8_t>(cell.group);
            target.y = cell.rect.y - 4.5f;
            return target;
        }
    }
    // The pointer is below every card's middle, so the card goes last. The marker sits just under
    // the last card and before_group stays at its default.
    const RectF& last = cells.back().rect;
    target.y = last.y + last.h + 2.5f;
    return target;
}

void track_card_drag(OverlayState& state, PointF point) {
    const std::optional<CardDropTarget> target = card_drop_target(state, point);
    MonitorCardDragHits& drag = state.monitor_panel.card_drag;
    drag.point = point;
    // With no target, the column, the group and the marker are all reset, so a marker from an
    // earlier pointer position does not linger.
    drag.drop_column = target ? target->column : kColumnNone;
    drag.drop_before = target ? target->before_group : kNoMonitorGroup;
    drag.marker = target ? RectF{target->x, target->y, target->width, target->thickness} : RectF{};
}

const TabHit* tab_at(std::span<const TabHit> tab_hits, PointF point) {
    for (const TabHit& tab : tab_hits) {
        // Where tabs overlap, the first in the list wins.
        if (rect_contains(tab.rect, point)) {
            return &tab;
        }
    }
    return nullptr;
}

std::optional<RuntimeBoxHit> drop_target_box(std::map<std::string, RuntimeBox, std::less<>>& boxes,
                                             std::string_view source_box_id,
                                             PointF point) {
    for (auto& [id, box] : boxes) {
        // The merged box and the box the drag came from are passed over, so a drop on either finds
        // no target unless another box lies under the same point. Overlapping boxes resolve to the
        // first id in map order.
        if (id != kMergedBoxKey && id != source_box_id && rect_contains(box.rect, point)) {
            // The pointer leads into the map; std::map keeps it valid through other inserts and
            // erases, until this very entry is removed.
            return RuntimeBoxHit{.id = id, .box = &box};
        }
    }
    return std::nullopt;
}

config::BoxSpec* droppable_pin_box(std::vector<config::BoxSpec>& boxes, std::string_view box_id) {
    for (config::BoxSpec& box : boxes) {
        // A matching id is not enough: a locked box, or one whose kind is_dir_kind rejects, yields
        // nullptr just like an unknown id, so the caller needs no checks of its own for these.
        if (box.id == box_id && overlay_widgets::is_dir_kind(box.kind) && !box.locked) {
            return &box;
        }
    }
    return nullptr;
}

}  // namespace kx::ui::overlay
