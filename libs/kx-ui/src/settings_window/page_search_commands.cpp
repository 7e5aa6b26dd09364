// The Search page's commands of its left column: the switches and drives, the rebuild and drive
// refresh that act at once, the aliases, the index size limit and the folder lists' edits.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/page_search.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_utilities.h"

namespace kx::ui::settings {

namespace {

using config::SearchCfg;
using language::tr;

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out.append(i == 0 ? "" : separator).append(texts[i]);
    }
    return out;
}

template <bool SearchCfg::*Field>
void flip(SettingsState& state) {
    bool& value = state.config.search.*Field;
    value = !value;
}

void toggle_drive(SettingsState& state, std::string_view letter) {
    SearchCfg& search = state.config.search;
    search.custom_drives = true;
    if (const std::optional<std::size_t> at = position_ignore_case(search.selected_drives, letter)) {
        (void)erase_at_index(search.selected_drives, *at);
        return;
    }
    search.selected_drives.emplace_back(letter);
}

void rebuild_index(SettingsState& state) {
    if (!hook_present(state, state.services.set_search_settings) ||
        !hook_present(state, state.services.start_index_scan)) {
        return;
    }
    state.services.set_search_settings(state.config.search);
    // A scan already running is left to finish; the status reads the same.
    (void)state.services.start_index_scan();
    set_status_tr(state, "已在后台启动全盘快速索引重建…");
}

// "%H:%M:%S" of the local wall-clock seconds.
std::string clock_text(std::int64_t local_secs) {
    const std::int64_t day = ((local_secs % 86400) + 86400) % 86400;
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", static_cast<int>(day / 3600), static_cast<int>(day / 60 % 60),
                  static_cast<int>(day % 60));
    return text;
}

void refresh_drives(SettingsState& state) {
    if (!hook_present(state, state.services.list_index_drives)) {
        return;
    }
    state.index_drives = state.services.list_index_drives();
    std::size_t removable = 0;
    for (const search::IndexDrive& drive : state.index_drives) {
        removable += drive.removable ? 1 : 0;
    }
    const std::size_t count = state.index_drives.size();
    const std::vector<std::string> letters = search::drive_letters(state.index_drives);
    const std::string listed = letters.empty() ? tr("无") : joined(letters, ", ");
    const std::string time = clock_text(settings_now(state));
    const std::string n = std::to_string(count);
    state.drive_note =
        core::fill_template("{} {} ({}: {})", {pick_text("已于", "Refreshed at"), time, n, listed});
    state.status = core::fill_template("{} ({}) — {} ({}, {}/{})",
                                       {pick_text("磁盘列表已刷新", "Drives refreshed"), time, n, listed,
                                        std::to_string(count - removable), std::to_string(removable)});
}

void edit_aliases(SettingsState& state) {
    SearchCfg& search = state.config.search;
    const std::optional<std::string> answer =
        ask_text(state, tr("应用自定义别名"), tr("格式：应用名=别名1 别名2（多条用分号分隔）："),
                 joined(search.app_aliases, "; "));
    if (!answer) {
        return;
    }
    search.app_aliases = split_semicolon_list(*answer);
}

void report_limit_changed(SettingsState& state) {
    set_status(state, "已修改索引上限，点击「保存」并「立即重建索引」生效",
               "Index limit updated; click Save & Rebuild Index to apply");
}

// An unsigned decimal answer with an optional "+", trimmed; none for anything else.
std::optional<std::uint64_t> parse_limit_answer(std::string_view answer) {
    return parse_index_suffix(core::trim_white_space(answer));
}

void ask_custom_limit(SettingsState& state) {
    std::uint64_t& limit = state.config.search.max_index_items;
    const std::optional<std::string> answer =
        ask_text(state, pick_text("自定义索引条数上限", "Custom Max Index Items"),
                 pick_text("请输入最大索引条数（单位：万条，范围 20 ~ 1000，例如 500 表示 500 万条）：",
                           "Enter max items in 10,000s (range 20 ~ 1000, e.g. 500 = 5,000,000):"),
                 std::to_string(std::max<std::uint64_t>(20, limit / 10000)));
    if (!answer) {
        return;
    }
    const std::optional<std::uint64_t> units = parse_limit_answer(*answer);
    if (!units) {
        return;
    }
    limit = std::clamp<std::uint64_t>(*units, 20, 1000) * 10000;
    report_limit_changed(state);
}

void choose_limit(SettingsState& state) {
    std::vector<MenuItem> items =
        index_limit_menu_items(kIndexLimitValues, state.config.search.max_index_items, 1);
    items.push_back(MenuItem{.kind = MenuItemKind::Separator});
    items.push_back(MenuItem::new_item(kCustomIndexLimitId, pick_text("自定义上限（万条）…", "Custom limit (x10,000)…")));
    const std::optional<std::uint32_t> chosen = choose_from_menu(state, items);
    if (!chosen) {
        return;
    }
    if (*chosen == kCustomIndexLimitId) {
        ask_custom_limit(state);
        return;
    }
    if (const std::optional<std::size_t> at = choice_position(*chosen, 0, std::size(kIndexLimitValues))) {
        state.config.search.max_index_items = kIndexLimitValues[*at];
        report_limit_changed(state);
    }
}

// The texts of one folder list's picker and reports.
struct FolderTexts {
    std::string_view title;
    std::string_view exists;
    std::string_view added;
};
constexpr FolderTexts kExcludedTexts = {"添加排除目录", "排除目录已存在：", "已添加排除目录："};
constexpr FolderTexts kExtraTexts = {"添加额外索引目录", "额外目录已存在：", "已添加额外目录："};
constexpr FolderTexts kPortableTexts = {"添加绿色/便携软件目录", "便携软件目录已存在：", "已添加便携软件目录："};

void add_picked_folder(SettingsState& state, std::vector<std::string>& list, const FolderTexts& texts) {
    const std::optional<std::string> folder = ask_folder(state, tr(texts.title));
    if (!folder) {
        return;
    }
    if (position_ignore_case(list, *folder)) {
        state.status = tr(texts.exists) + *folder;
        return;
    }
    list.push_back(*folder);
    state.status = tr(texts.added) + *folder;
}

void add_excluded_folder(SettingsState& state) {
    add_picked_folder(state, state.config.search.exclude_dirs, kExcludedTexts);
}

void add_excluded_names(SettingsState& state) {
    std::vector<std::string>& list = state.config.search.exclude_dirs;
    const std::optional<std::string> answer =
        ask_text(state, tr("添加排除目录名或路径"),
                 tr("支持文件夹名（如 node_modules、WPS网盘）或完整路径（多条用分号 ; 分隔）："), "");
    if (!answer) {
        return;
    }
    std::size_t added = 0;
    for (std::string& piece : split_semicolon_list(*answer)) {
        if (!position_ignore_case(list, piece)) {
            list.push_back(std::move(piece));
            ++added;
        }
    }
    state.status = core::fill_template("+{} ({}: {})", {std::to_string(added), pick_text("排除规则", "Excluded"),
                                                         std::to_string(list.size())});
}

std::vector<std::string>& shown_folders(SettingsState& state) {
    SearchCfg& search = state.config.search;
    return state.folder_tab == 1 ? search.portable_app_dirs : search.extra_dirs;
}

void add_sub_folder(SettingsState& state) {
    const bool portable = state.folder_tab == 1;
    add_picked_folder(state, shown_folders(state), portable ? kPortableTexts : kExtraTexts);
}

void excluded_up(SettingsState& state) {
    state.excl_scroll -= state.excl_scroll > 0 ? 1 : 0;
}
void excluded_down(SettingsState& state) {
    state.excl_scroll =
        clamp_list_scroll(state.excl_scroll + 1, state.config.search.exclude_dirs.size(), kExcludedRows);
}
void show_extra(SettingsState& state) {
    state.folder_tab = 0;
    state.folder_scroll = 0;
}
void show_portable(SettingsState& state) {
    state.folder_tab = 1;
    state.folder_scroll = 0;
}
void folders_up(SettingsState& state) {
    state.folder_scroll -= state.folder_scroll > 0 ? 1 : 0;
}
void folders_down(SettingsState& state) {
    // The list the painter shows: any tab other than 0 is the portable one.
    const SearchCfg& search = state.config.search;
    const std::size_t count = state.folder_tab != 0 ? search.portable_app_dirs.size() : search.extra_dirs.size();
    state.folder_scroll = clamp_list_scroll(state.folder_scroll + 1, count, kFolderRows);
}

// Removes entry `index` of `list` and pulls `scroll` back so the last rows stay filled.
void remove_entry(SettingsState& state,
                  std::vector<std::string>& list,
                  std::uint64_t index,
                  std::uint64_t& scroll,
                  std::size_t rows,
                  std::string_view label) {
    const std::string removed = list[static_cast<std::size_t>(index)];
    (void)erase_at_index(list, index);
    scroll = clamp_list_scroll(scroll, list.size(), rows);
    state.status = core::fill_template("{}: {}", {label, removed});
}

std::uint64_t excluded_count(const SettingsState& state) {
    return state.config.search.exclude_dirs.size();
}
std::uint64_t extra_count(const SettingsState& state) {
    return state.config.search.extra_dirs.size();
}
std::uint64_t portable_count(const SettingsState& state) {
    return state.config.search.portable_app_dirs.size();
}

void delete_excluded(SettingsState& state, std::uint64_t index) {
    remove_entry(state, state.config.search.exclude_dirs, index, state.excl_scroll, kExcludedRows,
                 pick_text("已移除排除目录", "Removed excluded dir"));
}
void delete_extra(SettingsState& state, std::uint64_t index) {
    remove_entry(state, state.config.search.extra_dirs, index, state.folder_scroll, kFolderRows,
                 pick_text("已移除额外目录", "Removed extra dir"));
}
void delete_portable(SettingsState& state, std::uint64_t index) {
    remove_entry(state, state.config.search.portable_app_dirs, index, state.folder_scroll, kFolderRows,
                 pick_text("已移除便携软件目录", "Removed portable dir"));
}

constexpr ExactCommand kCommands[] = {
    {"sr_enabled", flip<&SearchCfg::enabled>},
    {"sr_dctrl", flip<&SearchCfg::double_ctrl>},
    {"sr_drives", flip<&SearchCfg::index_drives>},
    {"sr_removable", flip<&SearchCfg::include_removable>},
    {"sr_rebuild", rebuild_index},
    {"sr_refresh_drives", refresh_drives},
    {"sr_edit_aliases", edit_aliases},
    {"sr_max_items", choose_limit},
    {"sr_add_excl", add_excluded_folder},
    {"sr_add_excl_kw", add_excluded_names},
    {"sr_excl_up", excluded_up},
    {"sr_excl_dn", excluded_down},
    {"sr_sub_extra", show_extra},
    {"sr_sub_port", show_portable},
    {"sr_add_sub", add_sub_folder},
    {"sr_sub_up", folders_up},
    {"sr_sub_dn", folders_down},
};

constexpr FamilyCommand kFamilies[] = {
    {"sr_del_excl_", excluded_count, delete_excluded},
    {"sr_del_extra_", extra_count, delete_extra},
    {"sr_del_port_", portable_count, delete_portable},
};

constexpr TextFamilyCommand kTextFamilies[] = {
    {"sr_drv_", toggle_drive},
};

}  // namespace

std::span<const ExactCommand> search_page_commands() {
    return kCommands;
}

std::span<const FamilyCommand> search_page_families() {
    return kFamilies;
}

std::span<const TextFamilyCommand> search_page_text_families() {
    return kTextFamilies;
}

}  // namespace kx::ui::settings
