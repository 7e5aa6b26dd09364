/*
 * Builds the overlay's right-click menus and carries out the chosen entry. show_context_menu finds
 * what lies under the point and calls the matching show function, which copies what it needs into
 * a snapshot, has the entries built from it, waits on popup and passes the chosen id to a run
 * function. Run functions change the configuration, call a service if one is set, or send a
 * command, and compose where a new frame is wanted. Configuration is read in with_config calls
 * that end before a popup or prompt opens. Build and run functions are linked by entry ids, so a
 * changed id range must suit both.
 */
#include "kx/ui/overlay/context_menus.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "kx/core/config/boxes.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/normalize.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/language.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay/desktop_menu.h"
#include "kx/ui/overlay/item_menus.h"
#include "kx/ui/overlay/rescan.h"

#include "menu_helpers.h"

namespace kx::ui::overlay {

namespace {

using detail::compose;
using detail::menu_entry;
using detail::menu_separator;
using detail::popup;
using detail::rescan_and_compose;
using detail::hits;
using detail::pick;
using detail::send;
using detail::with_config;

// Both captions are passed at each call and pick selects one when the entry is made, so a menu
// keeps the language it was built in.
MenuItem check(std::uint32_t id, std::string_view zh, std::string_view en, bool checked) {
    return MenuItem::new_check(id, pick(zh, en), checked);
}

// An entry whose subsystem is missing is shown greyed.
MenuItem item_if(bool available, std::uint32_t id, std::string_view zh, std::string_view en) {
    // The greyed entry is made without an id, so choosing it cannot reach a run function.
    return available ? menu_entry(id, zh, en) : MenuItem::new_disabled(pick(zh, en));
}

// Changes the configuration under its lock and saves it (errors dropped).
template <typename F>
void change_config(OverlayState& state, F&& f) {
    // The change and the save share one lock, so no other holder of it can alter the configuration
    // between them. The save runs even if `f` changed nothing, for example when the box it looked
    // for is gone.
    with_config(state, [&](config::AppConfig& cfg) {
        std::forward<F>(f)(cfg);
        save_config_quietly(state, cfg);
    });
}

// A zoom step kept within its bounds (2.35 + 0.1 gives 2.4).
double zoom(double scale, double step, double low, double high) {
    // The sign of `step` selects the bound to apply: with a low bound of 0.7, 0.75 - 0.1 gives
    // 0.65, which is raised to 0.7.
    return step > 0 ? std::min(scale + step, high) : std::max(scale + step, low);
}

// ---- Notes ----

void update_note(const OverlayState& state, const notes::NoteItem& note) {
    // Services are optional callbacks. Without this one the change is dropped silently, and the
    // callers still compose.
    if (state.services.update_note) {
        state.services.update_note(note);
    }
}

// True only when the notes were really unlocked: a missing service counts as a refusal, so callers
// may go on to touch locked notes only after true.
bool prompt_unlock(const OverlayState& state) {
    return state.services.prompt_unlock_notes && state.services.prompt_unlock_notes();
}

// Deletes a note once the user has confirmed. `locked` is the state the menu was built with; it
// decides whether the notes must be unlocked first and locked again afterwards.
void delete_note(OverlayState& state, const PointerEnv& env, const notes::NoteItem& note, bool locked) {
    // With no confirm callback the answer is no, so a note is not destroyed without a question
    // having been asked.
    const bool yes = env.confirm && env.confirm("销毁便条", "确定要永久销毁这张便条吗？此操作无法恢复。");
    if (!yes) {
        return;
    }
    const OverlayServices& s = state.services;
    if (locked) {
        // A cancelled or failed unlock leaves here with nothing deleted and nothing to lock again.
        if (!prompt_unlock(state)) {
            return;
        }
        if (s.delete_note) {
            (void)s.delete_note(note.id);
        }
        // The unlock was needed just for this deletion, so the notes go back to the locked state
        // they were found in. Skipping this would leave the others readable after a mere delete.
        if (s.lock_notes) {
            s.lock_notes();
        }
    } else if (s.delete_note) {
        (void)s.delete_note(note.id);
    }
    compose(env);
}

// ---- Boxes ----

std::string_view group_caption(std::size_t group, bool english) {
    // Indexed by the number that is also cast to config::MonitorGroup and added to
    // kMonitorGroupBase, so the order of the rows must follow that enum. `group` is not checked
    // here and must be below 7.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kGroups = {{
        {"时钟", "Clock"},
        {"处理器", "CPU"},
        {"显卡", "GPU"},
        {"内存", "Memory"},
        {"网络", "Network"},
        {"磁盘与存储", "Disk & Storage"},
        {"电源与系统", "Power & System"},
    }};
    return english ? kGroups[group].second : kGroups[group].first;
}

// Removes a category tab and moves the merged box to another one. It uses with_config directly
// instead of change_config, so that a refused deletion saves nothing and triggers no rescan.
void delete_tab(OverlayState& state, const PointerEnv& env, std::string_view tab_id) {
    const bool removed = with_config(state, [&](config::AppConfig& cfg) {
        const bool exists = std::any_of(cfg.boxes.begin(), cfg.boxes.end(),
                                        [tab_id](const config::BoxSpec& b) { return b.id == tab_id; });
        // The tab may have gone while the menu was open, and built-in boxes must stay. The menu
        // already hides the entry for built-in tabs; this check holds for other callers too.
        if (!exists || config::is_builtin_box_id(tab_id)) {
            return false;
        }
        std::erase_if(cfg.boxes, [tab_id](const config::BoxSpec& b) { return b.id == tab_id; });
        // Listed after the erase, so the deleted tab cannot be picked as the new active one.
        const auto tabs = desktop_model::visible_category_boxes(cfg.boxes);
        // The first remaining visible tab becomes active. If none is visible the id falls back to
        // "system", so active_tab is not left naming the deleted box.
        cfg.merged.active_tab = tabs.empty() ? std::string("system") : tabs.front().get().id;
        save_config_quietly(state, cfg);
        return true;
    });
    // Done after with_config has returned, so the configuration is not locked during the rescan.
    // The rescan is needed because the boxes that items are sorted into have changed.
    if (removed) {
        rescan_and_compose(env);
    }
}

void rename_tab(OverlayState& state, const PointerEnv& env, std::string_view tab_view) {
    const std::string tab_id(tab_view);  // a command run inside the prompt may free the view
    // The name is copied out so that the prompt can run with the configuration unlocked. A tab
    // that no longer exists gives an empty starting text.
    const std::string current = with_config(state, [tab_id](const config::AppConfig& cfg) {
        const config::BoxSpec* box = find_box_spec(cfg, tab_id);
        return box != nullptr ? box->name : std::string();
    });
    const std::optional<std::string> name = prompt_for_name(env, "重命名页签", "输入新的页签名称：", current);
    if (!name) {
        return;
    }
    change_config(state, [&](config::AppConfig& cfg) {
        // Looked up a second time on purpose: a pointer from the first lookup would not be safe to
        // keep across the prompt, during which the list of boxes may change. If the tab is gone
        // the new name is dropped.
        if (config::BoxSpec* box = find_box_spec(cfg, tab_id)) {
            box->name = *name;
        }
    });
    compose(env);
}

// Adds paths to a box's pins for both the file and the folder entries. Pins decide what the box
// holds, so a rescan follows instead of a plain compose.
void add_pins(OverlayState& state, const PointerEnv& env, std::string_view box_id, std::span<const std::string> paths) {
    // An empty list is what a cancelled file choice amounts to; leaving here avoids a pointless
    // save and rescan.
    if (paths.empty()) {
        return;
    }
    change_config(state, [&](config::AppConfig& cfg) {
        if (config::BoxSpec* box = find_box_spec(cfg, box_id)) {
            (void)append_pins(*box, paths);
        }
    });
    rescan_and_compose(env);
}

}  // namespace

// ---- Note menu ----

std::vector<MenuItem> build_note_color_menu(std::span<const NoteColor> colors, std::string_view color) {
    std::vector<MenuItem> items;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        // The id carries the index: the third colour gets kNoteColorBase + 2, and
        // run_note_menu_command turns it back into a colour through kNoteColors. The colours
        // passed in must therefore be in that table's order. A note whose colour is not in the
        // list shows no tick.
        items.push_back(check(kNoteColorBase + static_cast<std::uint32_t>(i), colors[i].zh, colors[i].en,
                              colors[i].value == color));
    }
    return items;
}

// While the notes are locked, entries that edit the note or change its look are left out, but it
// can still be hidden, pinned or deleted; deletion then asks for the unlock itself.
std::vector<MenuItem> build_note_menu(const NoteMenuSnapshot& s, const notes::NoteItem& note) {
    std::vector<MenuItem> items;
    if (s.locked) {
        items.push_back(menu_entry(kNoteUnlock, "解锁便条…", "Unlock Notes…"));
        items.push_back(menu_entry(kNoteNew, "新建便条", "New Note"));
    } else {
        items.push_back(menu_entry(kNoteEdit, "编辑…", "Edit…"));
        items.push_back(menu_entry(kNoteNew, "新建便条", "New Note"));
        items.push_back(
            MenuItem::new_submenu(pick("背景色", "Background Color"), build_note_color_menu(kNoteColors, note.color)));
        items.push_back(note.folded ? menu_entry(kNoteFold, "展开便条", "Expand Note")
                                    : menu_entry(kNoteFold, "折叠成一条", "Fold Note"));
        items.push_back(menu_entry(kNoteFitHeight, "高度改为跟随内容", "Fit Height to Content"));
        items.push_back(menu_entry(kNoteColorAsDefault, "用当前背景色做默认", "Set Color as Default"));
        // Locking at once makes sense only when the notes are encrypted, so the entry is absent
        // otherwise.
        if (s.encrypted) {
            items.push_back(menu_entry(kNoteLockAll, "立即锁定全部便条", "Lock All Notes Now"));
        }
        items.push_back(menu_separator());
    }
    items.push_back(menu_entry(kNoteHide, "隐藏这张便条", "Hide Note"));
    items.push_back(check(kNotePin, "锁定在桌面", "Pin to Desktop", note.pinned));
    items.push_back(menu_entry(kNoteDelete, "销毁这张便条", "Delete Note"));
    items.push_back(menu_entry(kNoteSettings, "便条设置…", "Note Settings…"));
    return items;
}

// Works on `note` and `locked` as they were when the menu was built. Toggles are computed from
// that copy, so the result is the opposite of the tick or caption the user saw.
void run_note_menu_command(OverlayState& state, const PointerEnv& env, const notes::NoteItem& note, bool locked,
                           std::uint32_t id) {
    const OverlayServices& s = state.services;
    // The colour ids form a range and not single constants, so they are handled before the switch.
    // The upper bound keeps the index inside kNoteColors.
    if (id >= kNoteColorBase && id < kNoteColorBase + kNoteColors.size()) {
        // The note is copied, one field is changed and the whole note is handed to the service.
        // Folding and fitting the height work the same way.
        notes::NoteItem changed = note;
        changed.color = std::string(kNoteColors[id - kNoteColorBase].value);
        update_note(state, changed);
        compose(env);
        return;
    }
    switch (id) {
        case kNoteUnlock:
            (void)prompt_unlock(state);
            // Done whether or not the unlock succeeded, since the prompt has been shown in either
            // case. The callback is optional.
            if (env.place_above_desktop) {
                env.place_above_desktop();
            }
            compose(env);
            return;
        case kNoteNew:
            create_note_from_overlay(state);
            return;
        case kNoteHide:
            if (s.set_note_hidden) {
                (void)s.set_note_hidden(note.id, true);
            }
            compose(env);
            return;
        case kNotePin:
            if (s.set_note_pinned) {
                (void)s.set_note_pinned(note.id, !note.pinned);
            }
            compose(env);
            return;
        case kNoteDelete:
            delete_note(state, env, note, locked);
            return;
        case kNoteSettings:
            send(state, cmd::OpenSettings{.page = "便条"});
            return;
        case kNoteEdit:
            // A false result means there is nothing new to show, so the frame is kept.
            if (s.edit_note && s.edit_note(note.id)) {
                compose(env);
            }
            return;
        case kNoteFold: {
            notes::NoteItem changed = note;
            changed.folded = !note.folded;
            update_note(state, changed);
            compose(env);
            return;
        }
        case kNoteFitHeight: {
            notes::NoteItem changed = note;
            // A height of 0 stands for "follow the content": the fixed height is dropped here and
            // no measured one is stored.
            changed.display_height = 0;
            update_note(state, changed);
            compose(env);
            return;
        }
        case kNoteColorAsDefault:
            // Touches only the configured default. Existing notes keep their colours, so no frame
            // is asked for.
            change_config(state, [&note](config::AppConfig& cfg) { cfg.notes.default_color = note.color; });
            return;
        case kNoteLockAll:
            if (s.lock_notes) {
                s.lock_notes();
            }
            compose(env);
            return;
        default:
            return;
    }
}

// ---- Monitor panel menu ----

std::vector<MenuItem> build_monitor_menu(const MonitorMenuSnapshot& s) {
    // Read once, so all the group captions in this menu come out in the same language even if the
    // setting changes meanwhile.
    const bool english = language::EnglishUi.load();
    std::vector<MenuItem> groups;
    // Each group's id is kMonitorGroupBase plus its index, which the command handler subtracts
    // again to get the group. The count of 7 has to match the caption table and the range test
    // there.
    for (std::size_t g = 0; g < 7; ++g) {
        groups.push_back(MenuItem::new_check(kMonitorGroupBase + static_cast<std::uint32_t>(g),
                                             group_caption(g, english),
                                             s.monitor.group_visible(static_cast<config::MonitorGroup>(g))));
    }
    // The ticks need an exact match: a stored opacity of 20 ticks none of the four. The offsets 0
    // to 3 are the indexes into kMonitorOpacities used when an entry is chosen, so this order must
    // match that table.
    std::vector<MenuItem> opacities = {
        check(kMonitorOpacityBase + 0, "全透明 (0%)", "Transparent (0%)", s.monitor.opacity == 0),
        check(kMonitorOpacityBase + 1, "极轻 (14%)", "Light (14%)", s.monitor.opacity == 14),
        check(kMonitorOpacityBase + 2, "适中 (26%)", "Medium (26%)", s.monitor.opacity == 26),
        check(kMonitorOpacityBase + 3, "浓郁 (46%)", "Dense (46%)", s.monitor.opacity == 46),
    };
    // One column is ticked for any stored count other than 2, so exactly one arrangement is always
    // marked. A running sensor host is shown as a greyed status line in place of the start entry,
    // which keeps it from being started again from here.
    std::vector<MenuItem> items = {
        check(kMonitorLock, "锁定位置", "Lock Position", s.monitor.locked),
        check(kMonitorLayoutEdit, "排版编辑模式（移动模块）", "Layout Edit Mode (Reorder)", s.layout_edit),
        item_if(s.can_customize, kMonitorCustomize, "自定义指标、样式与排列…", "Customize Metrics, Styles & Layout…"),
        MenuItem::new_submenu(pick("显示模块", "Modules"), std::move(groups)),
        MenuItem::new_submenu(pick("切换监控网卡", "Network Adapter"), s.adapter_items),
        MenuItem::new_submenu(pick("面板排列", "Arrangement"),
                              {check(kMonitorOneColumn, "单列纵向", "1 Column", s.monitor.columns != 2),
                               check(kMonitorTwoColumns, "双列紧凑", "2 Columns", s.monitor.columns == 2)}),
        menu_entry(kMonitorZoomIn, "放大 (+10%)", "Zoom In (+10%)"),
        menu_entry(kMonitorZoomOut, "缩小 (-10%)", "Zoom Out (-10%)"),
        menu_entry(kMonitorZoomReset, "恢复原始大小（100%）", "Reset Size (100%)"),
        MenuItem::new_submenu(pick("底板浓度", "Backdrop Opacity"), std::move(opacities)),
        menu_separator(),
        menu_entry(kMonitorSettings, "设置…", "Settings…"),
        item_if(s.can_diagnose, kMonitorSensorDiagnostics, "传感器诊断…", "Sensor Diagnostics…"),
        s.sensor_host_running
            ? MenuItem::new_disabled(pick("✓ 监控传感器（管理员运行中）", "✓ Sensor Host (Running as Admin)"))
            : menu_entry(kMonitorStartSensorHost, "以管理员启动监控传感器（免重启）", "Start Sensor Host as Admin (No Restart)"),
        menu_entry(kMonitorHide, "隐藏监控面板", "Hide Monitor Panel"),
    };
    return items;
}

// Runs a chosen entry in stages: adapters, then the two entries with their own flow, then one
// shared configuration change, and last the effects of each id. `adapter_names` must come from the
// same build_adapter_menu call as the entries shown.
void run_monitor_menu_command(OverlayState& state, const PointerEnv& env, std::uint32_t id,
                              std::span<const std::string> adapter_names) {
    // The adapter range has no upper end, because the number of adapters varies. Ids of other
    // entries must stay below kFirstAdapter, or they would be taken for an adapter here.
    if (id == kAdapterAuto || id == kAdapterAll || id >= kFirstAdapter) {
        apply_adapter_choice(state, env, id, adapter_names);
        return;
    }
    if (id == kMonitorCustomize) {
        if (!state.services.show_metrics_window) {
            return;
        }
        // The window gets a copy, so the configuration stays unlocked while it is open. An empty
        // result means no change; otherwise the returned settings replace the whole monitor
        // section, not just the edited fields.
        const config::MonitorCfg current = with_config(state, [](const config::AppConfig& cfg) { return cfg.monitor; });
        if (std::optional<config::MonitorCfg> changed = state.services.show_metrics_window(current, state.palette)) {
            change_config(state, [&changed](config::AppConfig& cfg) { cfg.monitor = std::move(*changed); });
            send(state, cmd::ApplyMonitorConfig{});
            compose(env);
        }
        return;
    }
    if (id == kMonitorLayoutEdit) {
        MonitorPanelHits& panel = state.monitor_panel;
        // Edit mode lives in the panel state and not in the configuration, so it is not saved.
        panel.layout_edit = !panel.layout_edit;
        // A drag in progress is forgotten on every switch, so that a group picked up in one mode
        // is not still held in the other.
        panel.dragged_group = kNoMonitorGroup;
        panel.card_drag.drop_column = kColumnNone;
        compose(env);
        return;
    }
    const bool group_toggle = id >= kMonitorGroupBase && id < kMonitorGroupBase + 7;
    // The range tests rely on the ids from zoom in to zoom reset, and from settings to hide, being
    // numbered without gaps or strangers. An id added between them counts as known without a
    // change here.
    const bool known = group_toggle || (id >= kMonitorZoomIn && id <= kMonitorZoomReset) || id == kMonitorOneColumn ||
                       id == kMonitorTwoColumns || (id >= kMonitorOpacityBase && id < kMonitorOpacityBase + 4) ||
                       (id >= kMonitorSettings && id <= kMonitorHide) || id == kMonitorLock;
    // Leaves before change_config, which would save the configuration even for an id that means
    // nothing here.
    if (!known) {
        return;
    }
    // Only a matching branch edits the monitor section; an id without one passes through and gets
    // its effect in the tests below.
    change_config(state, [id, group_toggle](config::AppConfig& cfg) {
        config::MonitorCfg& m = cfg.monitor;
        if (group_toggle) {
            m.toggle_group(static_cast<config::MonitorGroup>(id - kMonitorGroupBase));
        } else if (id == kMonitorZoomIn) {
            // Steps of 0.1 between 0.7 and 2.4: 1.0 becomes 1.1, while 2.35 stops at 2.4. Reset
            // writes 1.0 directly and needs no bounds.
            m.scale = zoom(m.scale, 0.1, 0.7, 2.4);
        } else if (id == kMonitorZoomOut) {
            m.scale = zoom(m.scale, -0.1, 0.7, 2.4);
        } else if (id == kMonitorZoomReset) {
            m.scale = 1.0;
        } else if (id == kMonitorOneColumn || id == kMonitorTwoColumns) {
            m.columns = id == kMonitorOneColumn ? 1 : 2;
        } else if (id >= kMonitorOpacityBase && id < kMonitorOpacityBase + 4) {
            // The offset from the base picks the value, so the second opacity entry uses
            // kMonitorOpacities[1]. The range test above keeps the index between 0 and 3.
            m.opacity = kMonitorOpacities[id - kMonitorOpacityBase];
        } else if (id == kMonitorHide) {
            m.enabled = false;
        } else if (id == kMonitorLock) {
            m.locked = !m.locked;
        }
    });
    if (id == kMonitorSettings) {
        send(state, cmd::OpenSettings{.page = "资源监控"});
        return;
    }
    if (id == kMonitorSensorDiagnostics) {
        // The service is given a folder and not a file name, so the "sensors.txt" opened
        // afterwards has to be the name it writes. The report is written before it is opened.
        if (state.services.write_sensor_diagnostics) {
            const std::filesystem::path data = config::resolve_data_dir();
            state.services.write_sensor_diagnostics(data);
            if (env.shell_open) {
                env.shell_open(core::path_to_utf8(data / "sensors.txt"), "open");
            }
        }
        return;
    }
    if (id == kMonitorStartSensorHost) {
        send(state, cmd::StartSensorHost{});
        return;
    }
    // Showing or hiding a group, or the whole panel, is also announced to the application; the
    // zoom, arrangement, opacity and lock entries need just the saved value and a new frame.
    if (group_toggle || id == kMonitorHide) {
        send(state, cmd::ApplyMonitorConfig{});
    }
    compose(env);
}

// ---- Todo panel menu ----

std::vector<MenuItem> build_todo_menu(const TodoMenuSnapshot& s) {
    std::vector<MenuItem> items;
    if (s.todo_hit) {
        items.push_back(menu_entry(kTodoToggle, "切换完成状态", "Toggle Done"));
        items.push_back(menu_entry(kTodoDelete, "删除这条", "Delete Item"));
        items.push_back(menu_separator());
    }
    items.push_back(menu_entry(kTodoAdd, "添加待办…", "Add Todo…"));
    // With nothing completed the entry is left out; with 3 completed it reads "Clear Completed
    // (3)".
    if (s.done > 0) {
        items.push_back(MenuItem::new_item(
            kTodoClearDone,
            core::fill_template("{} ({})", {pick("清除已完成", "Clear Completed"), std::to_string(s.done)})));
    }
    // One id with two captions: the handler flips the stored flag, so the caption only has to name
    // the direction.
    items.push_back(s.folded ? menu_entry(kTodoFold, "展开", "Expand") : menu_entry(kTodoFold, "折叠", "Collapse"));
    items.push_back(check(kTodoLock, "锁定位置", "Lock Position", s.locked));
    items.push_back(menu_entry(kTodoHide, "隐藏待办窗口", "Hide Todo Panel"));
    items.push_back(menu_entry(kTodoSettings, "设置…", "Settings…"));
    return items;
}

void run_todo_menu_command(OverlayState& state, const PointerEnv& env, std::string_view todo_id, std::uint32_t id) {
    const OverlayServices& s = state.services;
    switch (id) {
        case kTodoToggle:
            if (s.toggle_todo) {
                (void)s.toggle_todo(todo_id);
            }
            compose(env);
            return;
        case kTodoDelete:
            if (s.delete_todo) {
                s.delete_todo(todo_id);
            }
            compose(env);
            return;
        case kTodoAdd:
            add_todo_prompt(state, env);
            return;
        case kTodoClearDone:
            if (s.clear_done_todos) {
                s.clear_done_todos();
            }
            compose(env);
            return;
        case kTodoFold:
            change_config(state, [](config::AppConfig& cfg) { cfg.todos.folded = !cfg.todos.folded; });
            compose(env);
            return;
        case kTodoHide:
            change_config(state, [](config::AppConfig& cfg) { cfg.todos.panel_visible = false; });
            compose(env);
            return;
        case kTodoSettings:
            send(state, cmd::OpenSettings{.page = "日期与天气"});
            return;
        case kTodoLock:
            // The lock changes how the panel may be moved and not how the menu's caller draws it,
            // so it is saved without asking for a frame.
            change_config(state, [](config::AppConfig& cfg) { cfg.todos.locked = !cfg.todos.locked; });
            return;
        default:
            return;
    }
}

// ---- Date panel menu ----

std::vector<MenuItem> build_date_menu(const DateMenuSnapshot& s) {
    return {
        menu_entry(kDateAddTodo, "添加待办…", "Add Todo…"),
        check(kDateShowTodos, "显示待办窗口", "Show Todo Panel", s.todos_visible),
        check(kDateLock, "锁定位置", "Lock Position", s.locked),
        menu_separator(),
        menu_entry(kDateZoomIn, "放大 (+10%)", "Zoom In (+10%)"),
        menu_entry(kDateZoomOut, "缩小 (-10%)", "Zoom Out (-10%)"),
        menu_entry(kDateZoomReset, "恢复原始大小（100%）", "Reset Size (100%)"),
        menu_entry(kDateRefreshWeather, "刷新天气", "Refresh Weather"),
        MenuItem::new_submenu(pick("日期视图", "Date View"),
                              {check(kDateViewDay, "日视图", "Day View", s.mode == "day"),
                               check(kDateViewWeek, "周视图", "Week View", s.mode == "week"),
                               check(kDateViewMonth, "月视图", "Month View", s.mode == "month")}),
        menu_separator(),
        menu_entry(kDateSettings, "设置…", "Settings…"),
        menu_entry(kDateHide, "隐藏日期面板", "Hide Date Panel"),
    };
}

// Date entries mostly change the configuration and compose. Refreshing the weather only sends a
// command, so no frame is asked for here.
void run_date_menu_command(OverlayState& state, const PointerEnv& env, std::uint32_t id) {
    switch (id) {
        case kDateAddTodo:
            add_todo_prompt(state, env);
            return;
        case kDateShowTodos:
            change_config(state, [](config::AppConfig& cfg) { cfg.todos.panel_visible = !cfg.todos.panel_visible; });
            compose(env);
            return;
        case kDateZoomIn:
        case kDateZoomOut:
        case kDateZoomReset:
            change_config(state, [id](config::AppConfig& cfg) {
                double& scale = cfg.datetime.scale;
                // Reset skips the bounds; the two zoom ids differ only in the sign of the step.
                // The lower bound is 0.8 here, so 0.85 zoomed out gives 0.75 and is raised to 0.8.
                scale = id == kDateZoomReset ? 1.0 : zoom(scale, id == kDateZoomIn ? 0.1 : -0.1, 0.8, 2.4);
            });
            compose(env);
            return;
        case kDateRefreshWeather:
            send(state, cmd::RefreshWeather{});
            return;
        case kDateViewDay:
        case kDateViewWeek:
        case kDateViewMonth: {
            static constexpr std::array<std::string_view, 3> kModes = {"day", "week", "month"};
            // The three view ids must be consecutive and in the order of kModes: kDateViewWeek
            // minus kDateViewDay is 1, which selects "week". The case labels keep the index within
            // the array.
            const std::string_view mode = kModes[id - kDateViewDay];
            // An offset left over from the previous view is cleared, so the new view starts from
            // 0.
            state.date_panel.month_offset = 0;
            change_config(state, [mode](config::AppConfig& cfg) { cfg.datetime.mode = std::string(mode); });
            compose(env);
            return;
        }
        case kDateSettings:
            send(state, cmd::OpenSettings{.page = "日期与天气"});
            return;
        case kDateHide:
            change_config(state, [](config::AppConfig& cfg) { cfg.datetime.enabled = false; });
            compose(env);
            return;
        case kDateLock:
            change_config(state, [](config::AppConfig& cfg) { cfg.datetime.locked = !cfg.datetime.locked; });
            return;
        default:
            return;
    }
}

// ---- Box menu ----

std::vector<MenuItem> build_box_menu(const BoxMenuSnapshot& s, MenuItem icon_size_submenu, MenuItem clipboard_submenu) {
    std::vector<MenuItem> items;
    // The two submenus come in ready-made and are moved into place, because their contents depend
    // on more than the snapshot.
    items.push_back(menu_entry(kBoxOrganize, "立即整理桌面", "Organize Desktop Now"));
    items.push_back(std::move(icon_size_submenu));
    items.push_back(menu_entry(kBoxNewNote, "新建便条", "New Note"));
    items.push_back(std::move(clipboard_submenu));
    items.push_back(menu_separator());
    items.push_back(menu_entry(kBoxSelectAll, "全选", "Select All"));
    items.push_back(menu_entry(kBoxClearSelection, "取消选择", "Clear Selection"));
    items.push_back(menu_entry(kBoxRename, "重命名窗口…", "Rename Box…"));
    if (s.merged) {
        items.push_back(menu_entry(kBoxNewTab, "新建分类页签…", "New Category Tab…"));
        // The tab entries are there only when an active visible tab was found. The submenu's title
        // names that tab, since the commands act on it and not on the tab under the pointer.
        if (s.tab_name) {
            std::vector<MenuItem> tab = {menu_entry(kBoxRenameTab, "重命名…", "Rename…")};
            if (s.tab_deletable) {
                tab.push_back(menu_entry(kBoxDeleteTab, "删除此页签", "Delete This Tab"));
            }
            items.push_back(MenuItem::new_submenu(
                std::string(pick("当前页签：", "Current Tab: ")) + language::english_box_name(*s.tab_name),
                std::move(tab)));
        }
        items.push_back(check(kBoxAutoSize, "自动大小", "Auto Size", s.auto_size));
    }
    // make_box_menu never sets this flag for the merged box, so the pin entries and the tab
    // entries do not occur together.
    if (s.pin_box) {
        items.push_back(menu_entry(kBoxAddFiles, "添加文件…", "Add Files…"));
        items.push_back(menu_entry(kBoxAddFolder, "添加文件夹…", "Add Folder…"));
        items.push_back(menu_entry(kBoxClear, "清空格子", "Clear Box"));
        items.push_back(menu_entry(kBoxRemove, "从桌面移除这个格子", "Remove Box from Desktop"));
    }
    items.push_back(check(kBoxAutoArrange, "自动排列窗口（贴左上角）", "Auto-Arrange Boxes", s.auto_arrange));
    items.push_back(menu_entry(kBoxFitHeight, "高度自适应内容", "Fit Height to Content"));
    items.push_back(check(kBoxLock, "锁定位置与尺寸", "Lock Position & Size", s.locked));
    items.push_back(check(kBoxAutoHide, "自动隐藏（缩到顶部）", "Auto-Hide (Roll to Top)", s.autohide));
    items.push_back(menu_separator());
    items.push_back(menu_entry(kBoxSettings, "设置…", "Settings…"));
    items.push_back(menu_entry(kBoxHideBoxes, "隐藏桌面窗口", "Hide Desktop Boxes"));
    items.push_back(menu_entry(kBoxExit, "退出", "Exit"));
    return items;
}

// Collects the menu of one box, or nothing if the box no longer exists. The id of the active tab
// travels with the entries, so a tab command acts on the tab that was named in the menu.
std::optional<BoxMenu> make_box_menu(const OverlayState& state, const PointerEnv& env, std::string_view box_id) {
    config::ClipboardCfg clipboard_cfg;
    std::optional<BoxMenu> made = with_config(state, [&](const config::AppConfig& cfg) -> std::optional<BoxMenu> {
        const bool merged = box_id == kMergedBoxKey;
        const config::BoxSpec* box = find_box_spec(cfg, box_id);
        if (box == nullptr) {
            return std::nullopt;
        }
        BoxMenu menu;
        BoxMenuSnapshot& s = menu.snapshot;
        s.merged = merged;
        s.pin_box = !merged && config::is_folder_box(*box);
        s.auto_size = box->auto_size;
        s.auto_arrange = box->auto_arrange;
        s.locked = box->locked;
        s.autohide = box->autohide;
        s.icon_size = cfg.appearance.icon_size;
        if (merged) {
            // Searches the visible tabs only: if the active one is not among them, the tab name
            // and id stay empty and the tab submenu is left out.
            for (const config::BoxSpec& tab : desktop_model::visible_category_boxes(cfg.boxes)) {
                if (tab.id == cfg.merged.active_tab) {
                    s.tab_name = tab.name;
                    s.tab_deletable = !config::is_builtin_box_id(tab.id);
                    menu.tab_id = tab.id;
                    break;
                }
            }
        }
        // Copied out through the capture, so the clipboard submenu can be built after the lock is
        // released.
        clipboard_cfg = cfg.clipboard;
        return menu;
    });
    if (!made) {
        return std::nullopt;
    }
    // Built with the configuration unlocked: the previews may decode pictures.
    MenuItem clipboard =
        build_clipboard_submenu(state.clipboard.get(), clipboard_cfg, state.scale, env.clipboard_previews);
    made->items =
        build_box_menu(made->snapshot, build_icon_size_submenu(made->snapshot.icon_size), std::move(clipboard));
    return made;
}

// `tab_id` is empty when the menu had no tab submenu; only the rename and delete tab entries read
// it. Entries of the icon size and clipboard submenus are expected to be handled before this call.
void run_box_menu_command(OverlayState& state, const PointerEnv& env, std::string_view box_id,
                          std::string_view tab_id, std::uint32_t id) {
    switch (id) {
        case kBoxOrganize:
            rescan_and_compose(env);
            return;
        case kBoxNewNote:
            create_note_from_overlay(state);
            return;
        case kBoxSelectAll: {
            std::set<std::string> all;
            for (const desktop_model::DesktopItem& it : box_items(state, box_id)) {
                // Selections hold paths with ASCII letters in lower case, so code that looks a
                // path up must fold it the same way.
                all.insert(core::ascii_lower(it.path));
            }
            // The new set replaces the old selection whole. Indexing creates the runtime entry if
            // the box has none yet, whereas clearing below looks it up first and adds nothing.
            state.runtime_boxes[std::string(box_id)].selection = std::move(all);
            compose(env);
            return;
        }
        case kBoxClearSelection:
            if (const auto runtime = state.runtime_boxes.find(box_id); runtime != state.runtime_boxes.end()) {
                runtime->second.selection.clear();
            }
            compose(env);
            return;
        case kBoxRename:
            rename_box_prompt(state, env, box_id);
            return;
        case kBoxNewTab:
            new_category_tab_prompt(state, env);
            return;
        case kBoxAutoSize:
            change_config(state, [](config::AppConfig& cfg) { cfg.merged.auto_size = !cfg.merged.auto_size; });
            compose(env);
            return;
        case kBoxRenameTab:
            rename_tab(state, env, tab_id);
            return;
        case kBoxDeleteTab:
            delete_tab(state, env, tab_id);
            return;
        case kBoxAddFiles:
            if (env.pick_files) {
                const std::vector<std::string> files = env.pick_files("添加文件到格子");
                add_pins(state, env, box_id, files);
            }
            return;
        case kBoxAddFolder:
            if (env.pick_folder) {
                if (const std::optional<std::string> folder = env.pick_folder("添加文件夹到格子")) {
                    // The single path is passed as a span of length 1 to share add_pins with the
                    // file entry; `folder` outlives the call.
                    add_pins(state, env, box_id, std::span(&*folder, 1));
                }
            }
            return;
        case kBoxClear:
            change_config(state, [box_id](config::AppConfig& cfg) {
                if (config::BoxSpec* box = find_box_spec(cfg, box_id)) {
                    // Only the box's list of pins is emptied, and the box itself stays. The rescan
                    // then refreshes what it shows.
                    box->pins = std::vector<std::string>{};
                }
            });
            rescan_and_compose(env);
            return;
        case kBoxRemove:
            change_config(state, [box_id](config::AppConfig& cfg) {
                std::erase_if(cfg.boxes, [box_id](const config::BoxSpec& b) { return b.id == box_id; });
            });
            // The runtime entry goes as well, since it holds the removed box's selection and hit
            // areas, which later clicks would otherwise still find.
            if (const auto runtime = state.runtime_boxes.find(box_id); runtime != state.runtime_boxes.end()) {
                state.runtime_boxes.erase(runtime);
            }
            rescan_and_compose(env);
            return;
        // The flag is flipped before the arranging call, so that call works from the new value.
        // Without a work area callback a fallback area is used.
        case kBoxAutoArrange:
            // Saved here too: arranging saves only while the flag is on.
            change_config(state, [box_id](config::AppConfig& cfg) {
                if (config::BoxSpec* box = find_box_spec(cfg, box_id)) {
                    box->auto_arrange = !box->auto_arrange;
                }
            });
            (void)auto_arrange_boxes(state,
                                     env.primary_work_area ? env.primary_work_area() : core::native::kFallbackWorkArea);
            compose(env);
            return;
        case kBoxFitHeight:
            change_config(state, [box_id](config::AppConfig& cfg) {
                if (config::BoxSpec* box = find_box_spec(cfg, box_id)) {
                    // As with notes, 0 drops the fixed height in favour of the content's own.
                    box->height = 0;
                }
            });
            compose(env);
            return;
        case kBoxLock:
            // Goes through the same path as the button in the box's header, so menu and button
            // cannot drift apart. Auto-hide does the same.
            run_header_button(state, env, box_id, HeaderButtonKind::Lock);
            return;
        case kBoxAutoHide:
            run_header_button(state, env, box_id, HeaderButtonKind::AutoHide);
            return;
        case kBoxSettings:
            send(state, cmd::OpenSettings{});
            return;
        case kBoxHideBoxes:
            send(state, cmd::ToggleBoxes{});
            return;
        case kBoxExit:
            send(state, cmd::Exit{});
            return;
        default:
            return;
    }
}

// ---- Dispatch ----

ScreenPoint menu_screen_point(const OverlayState& state, PointF point) {
    // Scales overlay units to pixels, rounds to the nearest and adds the window's origin, which
    // may be negative when a monitor lies left of or above the primary one. With scale 1.5 and
    // origin -1920, x = 101 gives 151.5, rounded to 152, and so -1768.
    return ScreenPoint{state.origin_x + static_cast<int>(std::lround(point.x * state.scale)),
                       state.origin_y + static_cast<int>(std::lround(point.y * state.scale))};
}

namespace {

// Fetches the note afresh by id, as the hit areas hold only the id. The same copy and the same
// locked flag serve both the menu and the command, so the two agree on what was offered.
void show_note_menu(OverlayState& state, const PointerEnv& env, std::string_view note_id, ScreenPoint at) {
    const OverlayServices& s = state.services;
    if (!s.find_note) {
        return;
    }
    const std::optional<notes::NoteItem> note = s.find_note(note_id);
    if (!note) {
        return;  // gone since the frame
    }
    // A missing service counts as "not encrypted" or "not locked".
    const NoteMenuSnapshot snapshot{.encrypted = s.notes_encrypted && s.notes_encrypted(),
                                    .locked = s.notes_locked && s.notes_locked()};
    const std::vector<MenuItem> items = build_note_menu(snapshot, *note);
    if (const std::optional<std::uint32_t> chosen = popup(env, items, at)) {
        run_note_menu_command(state, env, *note, snapshot.locked, *chosen);
    }
}

void show_monitor_menu(OverlayState& state, const PointerEnv& env, ScreenPoint at) {
    MonitorMenuSnapshot snapshot;
    snapshot.monitor = with_config(state, [](const config::AppConfig& cfg) { return cfg.monitor; });
    snapshot.layout_edit = state.monitor_panel.layout_edit;
    std::vector<NetAdapterInfo> adapters = state.monitor.adapters;
    // The list from the monitor state is preferred; the service is asked only when that list is
    // empty, so the submenu can be filled before any adapters have been recorded.
    if (adapters.empty() && state.services.list_network_adapters) {
        adapters = state.services.list_network_adapters();
    }
    AdapterMenu adapter_menu = build_adapter_menu(snapshot.monitor.net_adapter, state.monitor.net_label, adapters,
                                                  state.services.format_rate.function());
    // Only the entries are moved out. The names stay in adapter_menu, because they are needed
    // after the popup to turn an adapter id back into a name.
    snapshot.adapter_items = std::move(adapter_menu.items);
    snapshot.sensor_host_running = env.sensor_host_running && env.sensor_host_running();
    snapshot.can_customize = static_cast<bool>(state.services.show_metrics_window);
    snapshot.can_diagnose = static_cast<bool>(state.services.write_sensor_diagnostics);
    const std::vector<MenuItem> items = build_monitor_menu(snapshot);
    if (const std::optional<std::uint32_t> chosen = popup(env, items, at)) {
        run_monitor_menu_command(state, env, *chosen, adapter_menu.names);
    }
}

void show_todo_menu(OverlayState& state, const PointerEnv& env, PointF point, ScreenPoint at) {
    std::string todo_id;
    for (const TodoHit& hit : state.todo_panel.todos) {
        if (rect_contains(hit.rect, point)) {
            todo_id = hit.todo_id;
            break;
        }
    }
    TodoMenuSnapshot snapshot = with_config(state, [&](const config::AppConfig& cfg) {
        return TodoMenuSnapshot{.todo_hit = !todo_id.empty(), .folded = cfg.todos.folded, .locked = cfg.todos.locked};
    });
    // The todo store is asked with the configuration unlocked.
    snapshot.done = state.services.done_todo_count ? state.services.done_todo_count() : 0;
    const std::vector<MenuItem> items = build_todo_menu(snapshot);
    if (const std::optional<std::uint32_t> chosen = popup(env, items, at)) {
        run_todo_menu_command(state, env, todo_id, *chosen);
    }
}

void show_date_menu(OverlayState& state, const PointerEnv& env, ScreenPoint at) {
    const DateMenuSnapshot snapshot = with_config(state, [](const config::AppConfig& cfg) {
        return DateMenuSnapshot{
            .todos_visible = cfg.todos.panel_visible, .locked = cfg.datetime.locked, .mode = cfg.datetime.mode};
    });
    const std::vector<MenuItem> items = build_date_menu(snapshot);
    if (const std::optional<std::uint32_t> chosen = popup(env, items, at)) {
        run_date_menu_command(state, env, *chosen);
    }
}

void show_box_menu(OverlayState& state, const PointerEnv& env, std::string_view box_id, ScreenPoint at) {
    const std::optional<BoxMenu> menu = make_box_menu(state, env, box_id);
    if (!menu) {
        return;
    }
    const std::optional<std::uint32_t> chosen = popup(env, menu->items, at);
    // The icon size and clipboard entries share handling with the desktop menu and get the first
    // look at the id; only what they do not claim goes on to the box commands.
    if (!chosen || handle_desktop_submenu_command(state, env, *chosen)) {
        return;
    }
    run_box_menu_command(state, env, box_id, menu->tab_id.value_or(std::string()), *chosen);
}

// A box, tab or item under the point: its menu shown, true.
bool show_box_menus(OverlayState& state, const PointerEnv& env, PointF point, ScreenPoint at) {
    // Once a box contains the point, every path below returns, so the loop never goes on over a
    // map that a menu command may have changed. When boxes overlap, the first in map order wins.
    for (auto& [id, box] : state.runtime_boxes) {
        if (!rect_contains(box.rect, point)) {
            continue;
        }
        const std::string box_id = id;  // the map may change while a menu acts
        // Tabs are tested before items, and items before the box itself, so the most specific menu
        // wins.
        if (const TabHit* tab = tab_at(box.tab_hits, point)) {
            const std::string tab_id = tab->tab_id;
            show_tab_menu(state, env, tab_id, at);
            return true;
        }
        const std::vector<desktop_model::DesktopItem> items = box_items(state, box_id);
        for (const ItemHit& cell : box.item_hits) {
            // The cells come from the last frame but the items are listed now, so an index may be
            // out of date: cell 5 of a box that now has 4 items is skipped, and the box's own menu
            // is shown.
            if (rect_contains(cell.rect, point) && cell.index < items.size()) {
                show_item_menu(state, env, box_id, items[cell.index], at);
                return true;
            }
        }
        show_box_menu(state, env, box_id, at);
        return true;
    }
    return false;
}

}  // namespace

void show_context_menu(OverlayState& state, const PointerEnv& env, PointF point) {
    const ScreenPoint at = menu_screen_point(state, point);
    // Walked from the back, so where notes overlap the one recorded last gets the click. The id is
    // copied before the menu opens, because a frame composed meanwhile may rebuild the hit list.
    for (auto note = state.notes_hits.rbegin(); note != state.notes_hits.rend(); ++note) {
        if (rect_contains(note->rect, point)) {
            const std::string id = note->note_id;
            show_note_menu(state, env, id, at);
            return;
        }
    }
    if (hits(state.monitor_panel.panel, point)) {
        show_monitor_menu(state, env, at);
    } else if (hits(state.todo_panel.panel, point)) {
        show_todo_menu(state, env, point, at);
    } else if (hits(state.date_panel.panel, point)) {
        show_date_menu(state, env, at);
    } else if (!show_box_menus(state, env, point, at)) {
        show_desktop_menu(state, env, at);
    }
}

}  // namespace kx::ui::overlay
