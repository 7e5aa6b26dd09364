#include "kx/ui/overlay/item_menus.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "kx/core/config/normalize.h"
#include "kx/core/crypto.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/ui/overlay/compose.h"

#include "menu_helpers.h"

namespace kx::ui::overlay {

namespace {

using detail::compose;
using detail::popup;
using detail::rescan_and_compose;
using detail::pick;
using detail::send;
using detail::with_config;

// Tries before giving up on a fresh tab id (only a broken random source repeats itself).
constexpr int kTabIdAttempts = 64;

void copy_text(const PointerEnv& env, std::string_view text) {
    if (env.copy_text) {
        env.copy_text(text);
    }
}

void open_item(const PointerEnv& env, std::string_view path) {
    if (env.open_system_item) {
        env.open_system_item(path);
    }
}

std::vector<std::string> category_tab_names(const config::AppConfig& cfg) {
    std::vector<std::string> names;
    for (const config::BoxSpec& box : desktop_model::visible_category_boxes(cfg.boxes)) {
        names.push_back(box.name);
    }
    return names;
}

// The merged box's active tab is the system box, or the path is a `qv-sys://` id.
bool is_system_item(const OverlayState& state, std::string_view box_id, std::string_view path) {
    if (desktop_model::is_system_item_path(path)) {
        return true;
    }
    if (box_id != kMergedBoxKey) {
        return false;
    }
    return with_config(state, [](const config::AppConfig& cfg) {
        for (const config::BoxSpec& box : cfg.boxes) {
            if (box.id == cfg.merged.active_tab) {
                return core::iequals_ascii(box.kind, "system");
            }
        }
        return false;
    });
}

void pin_to_tab(OverlayState& state, const PointerEnv& env, std::size_t index, std::span<const std::string> targets) {
    const bool pinned = with_config(state, [&](config::AppConfig& cfg) {
        const auto tabs = desktop_model::visible_category_boxes(cfg.boxes);
        if (index >= tabs.size()) {
            return false;  // the tabs changed since the menu was built
        }
        const std::string tab_id = tabs[index].get().id;
        for (const std::string& target : targets) {
            cfg.pinned.insert_or_assign(target, tab_id);
        }
        save_config_quietly(state, cfg);
        return true;
    });
    if (pinned) {
        rescan_and_compose(env);
    }
}

void unpin(OverlayState& state, const PointerEnv& env, std::span<const std::string> targets) {
    with_config(state, [&](config::AppConfig& cfg) {
        std::erase_if(cfg.pinned, [targets](const auto& entry) {
            return std::any_of(targets.begin(), targets.end(),
                               [&entry](const std::string& t) { return core::iequals_ascii(entry.first, t); });
        });
        save_config_quietly(state, cfg);
    });
    rescan_and_compose(env);
}

void run_shell_entry(OverlayState& state,
                     const PointerEnv& env,
                     std::string_view box_id,
                     std::uint32_t id,
                     std::span<const std::string> targets) {
    if (id == kShellCopyPaths) {
        std::string joined;
        for (const std::string& target : targets) {
            joined += joined.empty() ? target : "\r\n" + target;
        }
        copy_text(env, joined);
    } else if (id == kShellRemoveFromBox) {
        remove_box_pins(state, env, box_id, targets);
    } else if (id == kShellUnpin) {
        unpin(state, env, targets);
    } else if (id >= kShellPinToTabBase) {
        pin_to_tab(state, env, id - kShellPinToTabBase, targets);
    }
}

void run_plain_entry(const PointerEnv& env,
                     std::uint32_t id,
                     std::string_view path,
                     std::span<const std::string> targets) {
    switch (id) {
        case kPlainOpen:
            open_item(env, path);
            return;
        case kPlainReveal:
            core::native::reveal_in_explorer(core::path_from_utf8(path));
            return;
        case kPlainProperties:
            if (env.show_properties) {
                env.show_properties(path);
            }
            return;
        case kPlainRecycle: {
            std::vector<std::filesystem::path> paths;
            for (const std::string& target : targets) {
                paths.push_back(core::path_from_utf8(target));
            }
            (void)core::native::delete_to_recycle_bin(paths);
            rescan_and_compose(env);
            return;
        }
        default:
            return;
    }
}

void show_explorer_menu(OverlayState& state,
                        const PointerEnv& env,
                        std::string_view box_id,
                        const desktop_model::DesktopItem& item,
                        ScreenPoint at) {
    const std::vector<std::string> targets = item_menu_targets(state, box_id, item);
    const std::vector<std::string> tabs =
        with_config(state, [](const config::AppConfig& cfg) { return category_tab_names(cfg); });
    const std::vector<core::native::ShellMenuItem> entries =
        build_item_shell_entries(box_id == kMergedBoxKey, targets.size(), tabs);
    const core::native::ShellMenuResult shown =
        env.shell_context_menu ? env.shell_context_menu(targets, at, entries)
                               : core::native::ShellMenuResult(std::unexpected("no Explorer menu"));
    if (shown) {
        if (shown->custom) {
            run_shell_entry(state, env, box_id, shown->id, targets);
        }
        return;
    }
    const std::vector<MenuItem> plain = build_plain_item_menu();
    if (const std::optional<std::uint32_t> chosen = popup(env, plain, at)) {
        run_plain_entry(env, *chosen, item.path, targets);
    }
}

}  // namespace

std::vector<MenuItem> build_system_item_menu(bool system_item_path) {
    std::vector<MenuItem> items = {MenuItem::new_item(kSystemOpen, pick("打开", "Open"))};
    if (!system_item_path) {
        items.push_back(MenuItem::new_item(kSystemCopyPath, pick("复制完整路径", "Copy Full Path")));
    }
    return items;
}

std::vector<MenuItem> build_missing_item_menu() {
    return {
        MenuItem::new_disabled("现在找不到这一项"),
        MenuItem::new_item(kMissingRemove, "从格子里移走"),
        MenuItem::new_item(kMissingCopyPath, "复制路径"),
    };
}

std::vector<MenuItem> build_plain_item_menu() {
    return {
        MenuItem::new_item(kPlainOpen, "打开"),
        MenuItem::new_item(kPlainReveal, "打开文件所在位置"),
        MenuItem::new_item(kPlainProperties, "属性"),
        MenuItem::new_item(kPlainRecycle, "删除到回收站"),
    };
}

std::vector<core::native::ShellMenuItem> build_item_shell_entries(bool merged_box,
                                                                  std::size_t target_count,
                                                                  std::span<const std::string> tab_names) {
    std::vector<core::native::ShellMenuItem> entries;
    entries.push_back({.text = target_count == 1
                                   ? std::string("复制完整路径")
                                   : core::fill_template("复制这 {} 项的路径", {std::to_string(target_count)}),
                       .id = kShellCopyPaths});
    if (!merged_box) {
        entries.push_back({.text = "从这个格子里移走", .id = kShellRemoveFromBox});
        return entries;
    }
    core::native::ShellMenuItem pin{.text = "固定归属到页签"};
    for (std::size_t i = 0; i < tab_names.size(); ++i) {
        pin.children.push_back({.text = tab_names[i], .id = kShellPinToTabBase + static_cast<std::uint32_t>(i)});
    }
    // A submenu needs an entry; without a tab there is nothing to pin to.
    if (!pin.children.empty()) {
        entries.push_back(std::move(pin));
    }
    entries.push_back({.text = "取消固定归属", .id = kShellUnpin});
    return entries;
}

std::vector<MenuItem> build_tab_menu(bool deletable) {
    std::vector<MenuItem> items = {
        MenuItem::new_item(kTabActivate, "切换到这个页签"),
        MenuItem::new_item(kTabRename, "重命名页签…"),
    };
    if (deletable) {
        items.push_back(MenuItem::new_item(kTabDelete, "删除这个页签"));
    }
    items.push_back(MenuItem::new_item(kTabNew, "新建分类页签…"));
    items.push_back(MenuItem::new_item(kTabSettings, "设置…"));
    return items;
}

std::vector<std::string> item_menu_targets(const OverlayState& state,
                                           std::string_view box_id,
                                           const desktop_model::DesktopItem& item) {
    const auto runtime = state.runtime_boxes.find(box_id);
    if (runtime == state.runtime_boxes.end()) {
        return {item.path};
    }
    const std::set<std::string>& selection = runtime->second.selection;
    if (selection.size() < 2 || !selection.contains(core::ascii_lower(item.path))) {
        return {item.path};
    }
    std::vector<std::string> targets;
    for (const desktop_model::DesktopItem& listed : box_items(state, box_id)) {
        if (selection.contains(core::ascii_lower(listed.path))) {
            targets.push_back(listed.path);
        }
    }
    return targets;
}

void show_item_menu(OverlayState& state,
                    const PointerEnv& env,
                    std::string_view box_id,
                    const desktop_model::DesktopItem& item,
                    ScreenPoint at) {
    if (is_system_item(state, box_id, item.path)) {
        const std::vector<MenuItem> items = build_system_item_menu(desktop_model::is_system_item_path(item.path));
        const std::optional<std::uint32_t> chosen = popup(env, items, at);
        if (chosen == kSystemOpen) {
            open_item(env, item.path);
        } else if (chosen == kSystemCopyPath) {
            copy_text(env, item.path);
        }
        return;
    }
    if (item.missing) {
        const std::vector<MenuItem> items = build_missing_item_menu();
        const std::optional<std::uint32_t> chosen = popup(env, items, at);
        if (chosen == kMissingRemove) {
            const std::string paths[] = {item.path};
            remove_box_pins(state, env, box_id, paths);
        } else if (chosen == kMissingCopyPath) {
            copy_text(env, item.path);
        }
        return;
    }
    show_explorer_menu(state, env, box_id, item, at);
}

void show_tab_menu(OverlayState& state, const PointerEnv& env, std::string_view tab_id, ScreenPoint at) {
    const bool deletable = with_config(state, [tab_id](const config::AppConfig& cfg) {
        const bool exists = std::any_of(cfg.boxes.begin(), cfg.boxes.end(),
                                        [tab_id](const config::BoxSpec& box) { return box.id == tab_id; });
        return exists && !config::is_builtin_box_id(tab_id);
    });
    const std::vector<MenuItem> items = build_tab_menu(deletable);
    const std::optional<std::uint32_t> chosen = popup(env, items, at);
    if (chosen == kTabActivate) {
        with_config(state, [&](config::AppConfig& cfg) {
            cfg.merged.active_tab = std::string(tab_id);
            save_config_quietly(state, cfg);
        });
        compose(env);
    } else if (chosen == kTabRename) {
        rename_box_prompt(state, env, tab_id);
    } else if (chosen == kTabDelete && deletable) {
        with_config(state, [&](config::AppConfig& cfg) {
            std::erase_if(cfg.boxes, [tab_id](const config::BoxSpec& box) { return box.id == tab_id; });
            config::normalize_config(cfg);
            save_config_quietly(state, cfg);
        });
        rescan_and_compose(env);
    } else if (chosen == kTabNew) {
        new_category_tab_prompt(state, env);
    } else if (chosen == kTabSettings) {
        send(state, cmd::OpenSettings{.page = "分类"});
    }
}

void new_category_tab_prompt(OverlayState& state, const PointerEnv& env) {
    const std::optional<std::string> answer = prompt_for_name(env, "新建分类页签", "请输入分类页签名称：", "新分类");
    if (!answer) {
        return;
    }
    const std::string& name = *answer;
    const auto fresh_uuid = [&env] { return env.new_uuid ? env.new_uuid() : crypto::uuid_v4_text(); };
    const bool added = with_config(state, [&](config::AppConfig& cfg) {
        for (int attempt = 0; attempt < kTabIdAttempts; ++attempt) {
            const std::string id = "tab_" + fresh_uuid().substr(0, 6);
            // Two boxes of one id would be renamed and deleted together.
            if (find_box_spec(cfg, id) != nullptr) {
                continue;
            }
            config::BoxSpec box = config::BoxSpec::make_default();
            box.id = id;
            box.name = name;
            box.kind = "custom";
            box.recent_days = 7;
            cfg.boxes.push_back(std::move(box));
            cfg.merged.active_tab = id;
            save_config_quietly(state, cfg);
            return true;
        }
        return false;
    });
    if (added) {
        rescan_and_compose(env);
    }
}

void remove_box_pins(OverlayState& state,
                     const PointerEnv& env,
                     std::string_view box_id,
                     std::span<const std::string> paths) {
    with_config(state, [&](config::AppConfig& cfg) {
        const auto box = std::find_if(cfg.boxes.begin(), cfg.boxes.end(),
                                      [box_id](const config::BoxSpec& b) { return b.id == box_id; });
        if (box == cfg.boxes.end()) {
            return;
        }
        if (box->pins) {
            std::erase_if(*box->pins, [paths](const std::string& pin) {
                return std::any_of(paths.begin(), paths.end(),
                                   [&pin](const std::string& path) { return core::iequals_ascii(pin, path); });
            });
        }
        save_config_quietly(state, cfg);
    });
    rescan_and_compose(env);
}

}  // namespace kx::ui::overlay
