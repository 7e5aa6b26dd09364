/*
 * Turns the id of a clicked zone into a change of CleanerState or a call to one of its services.
 * An id is first looked up whole in a table of fixed commands, then matched by prefix, where the
 * remainder is a row number or a drive letter. Handlers change tabs, ticks and selections
 * directly, while scans, cleaning, migration and export go through the optional actions service.
 * Row selections are stored as plain indexes, so the handlers that use them check them against the
 * current list first. Double clicks take a separate path that handles only the space rows.
 */
#include "kx/ui/cleaner_window/cleaner_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/language.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/services/reports/report_text.h"
#include "kx/ui/cleaner_window/cleaner_frame.h"

namespace kx::ui::cleaner_window {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kJunkTab = static_cast<std::size_t>(CleanerTab::Junk);
constexpr std::size_t kSpaceTab = static_cast<std::size_t>(CleanerTab::Space);
constexpr std::size_t kReportsTab = static_cast<std::size_t>(CleanerTab::Reports);

// Without an actions service the call is skipped silently, so handlers need no null test of their
// own.
void with_actions(CleanerState& state, auto&& call) {
    if (state.services.actions) {
        call(*state.services.actions);
    }
}

// The error_code overload reports failures without throwing. A path that cannot be examined counts
// as no directory, and open_or_reveal then tries to reveal it.
bool is_existing_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && !ec;
}

// A folder opens with its default action; anything else is shown selected in Explorer.
void open_or_reveal(const std::string& path) {
    if (is_existing_directory(core::path_from_utf8(path))) {
        (void)desktop_model::shell_open(path, "", "");
    } else {
        core::native::reveal_in_explorer(core::path_from_utf8(path));
    }
}

// ---- Tabs and filters ----------------------------------------------------------------------

void show_tab(CleanerState& state, CleanerTab tab) {
    state.tab = static_cast<std::uint8_t>(tab);
}

// Scans only when the selected drive has no cached result and no scan is under way, so switching
// back to the tab does not repeat the work.
void tab_space(CleanerState& state) {
    show_tab(state, CleanerTab::Space);
    if (!state.space_cache.contains(state.selected_drive) && !state.space_scanning) {
        with_actions(state, [&](CleanerActions& a) { a.start_space_scan(state, state.selected_drive, false); });
    }
}

void tab_chat(CleanerState& state) {
    show_tab(state, CleanerTab::Chat);
    // An empty list does not record whether a search already ran, so after one that found nothing,
    // showing the tab starts another.
    if (state.chat_locations.empty() && !state.chat_locating) {
        with_actions(state, [&](CleanerActions& a) { a.start_chat_locate(state); });
    }
}

// The history is listed again; an entry still listed keeps its tick (the first remembered one
// of its label), new ones start clear.
void tab_report(CleanerState& state) {
    show_tab(state, CleanerTab::Reports);
    // The ticks are saved by label because the list is replaced as a whole and positions shift.
    // With A ticked and B clear, a new listing of C, A, B gives C clear, A ticked, B clear.
    std::vector<std::pair<std::string, bool>> remembered;
    remembered.reserve(state.reports.size());
    for (const reports::ReportHistoryEntry& entry : state.reports) {
        remembered.emplace_back(entry.label, entry.checked);
    }
    state.reports = reports::list_clean_reports();
    for (reports::ReportHistoryEntry& entry : state.reports) {
        const auto known = std::ranges::find(remembered, entry.label, &std::pair<std::string, bool>::first);
        entry.checked = known != remembered.end() && known->second;
    }
}

// The filter is a template argument so that each instance is a plain function of the state and
// fits the pointer in FixedCommand. The scroll offset goes back to 0 because it belonged to the
// previously filtered list.
template <std::uint8_t Filter>
void category(CleanerState& state) {
    state.category_filter = Filter;
    state.scroll[kJunkTab] = 0;
}

// ---- Junk clean tab ------------------------------------------------------------------------

void set_all_checked(CleanerState& state, bool recommended_only) {
    for (cleaner::JunkItem& item : state.items) {
        item.checked = recommended_only ? item.recommended : false;
    }
}

void open_selected_target(CleanerState& state) {
    // The "row_" command stores its index unchecked, and the list may have changed since, so the
    // range is tested here.
    if (!state.selected_item || *state.selected_item >= state.items.size()) {
        return;
    }
    const cleaner::JunkItem& item = state.items[*state.selected_item];
    if (item.targets.empty()) {
        return;
    }
    // An item can have several targets; only the first is opened.
    open_or_reveal(core::path_to_utf8(item.targets.front()));
}

// ---- Space analysis tab --------------------------------------------------------------------

void space_mode(CleanerState& state, bool files) {
    state.space_files_mode = files;
    state.scroll[kSpaceTab] = 0;
    // The two modes index different lists, rows and top_files, so a kept number would point at an
    // unrelated entry.
    state.selected_space_row.reset();
}

void space_up(CleanerState& state) {
    // Three cases: no parent means there is nowhere to go up to, an empty parent is passed on as
    // no folder, and any other text is passed as the folder to show.
    if (!state.space_view.parent) {
        return;
    }
    std::optional<std::string> folder;
    if (!state.space_view.parent->empty()) {
        folder = *state.space_view.parent;
    }
    with_actions(state, [&](CleanerActions& a) { a.refresh_space_view(state, std::move(folder)); });
}

void open_space_selection(CleanerState& state) {
    if (const std::optional<std::string> path = selected_space_path(state)) {
        open_or_reveal(*path);
    }
}

void drill_space_selection(CleanerState& state) {
    // In file mode the selected index counts top_files, so it must not be used on rows.
    if (state.space_files_mode || !state.selected_space_row ||
        *state.selected_space_row >= state.space_view.rows.size()) {
        return;
    }
    const space::SpaceChildRow& row = state.space_view.rows[*state.selected_space_row];
    if (row.is_dir) {
        // Copied out first: row refers into space_view, which the refresh is given the state to
        // rebuild.
        std::string folder = row.path;
        with_actions(state, [&](CleanerActions& a) { a.refresh_space_view(state, std::move(folder)); });
    }
}

// Moves the selected space item to the recycle bin after the user agreed.
void recycle_space_selection(CleanerState& state) {
    const std::optional<std::string> path = selected_space_path(state);
    if (!path || !state.services.dialogs) {
        return;
    }
    CleanerDialogs& dialogs = *state.services.dialogs;
    const std::string question = core::fill_template(
        "确定要将以下项目移入系统回收站吗？\n\n{}\n\n（移入回收站后如有需要可在回收站中还原）", {*path});
    // Nothing is touched before the user agrees, and the item leaves the view only after the shell
    // reports success. A refusal or a failed move leaves the view as it was.
    if (!dialogs.show_confirm_box("确认移入回收站", question)) {
        return;
    }
    const fs::path item = core::path_from_utf8(*path);
    // The call takes a list of paths; the span presents the single local path as a list of one,
    // without a copy.
    if (!core::native::delete_to_recycle_bin(std::span<const fs::path>(&item, 1))) {
        dialogs.show_warning_box("删除失败", "无法将该项移入回收站（可能正在被占用或权限不足）。");
        return;
    }
    forget_removed_space_item(state, "已移入回收站并即时刷新：", *path);
}

// ---- Chat migration tab --------------------------------------------------------------------

void open_chat_folder(CleanerState& state) {
    if (!state.selected_chat || *state.selected_chat >= state.chat_locations.size()) {
        return;
    }
    const ChatDataLocation& location = state.chat_locations[*state.selected_chat];
    // For a migrated folder the junction target is opened, which is where the files now live,
    // instead of the old path that leads to it.
    const fs::path& folder = location.junction_target ? *location.junction_target : location.data_dir;
    (void)desktop_model::shell_open(core::path_to_utf8(folder), "", "");
}

// ---- Reports tab ---------------------------------------------------------------------------

void set_all_reports_checked(CleanerState& state, bool checked) {
    for (reports::ReportHistoryEntry& entry : state.reports) {
        entry.checked = checked;
    }
}

// Deletes the ticked report files after the user agreed; the shown report stays when it is
// still listed, else the newest one left is shown.
void delete_checked_reports(CleanerState& state) {
    if (!state.services.dialogs) {
        return;
    }
    CleanerDialogs& dialogs = *state.services.dialogs;
    // The paths are copied out of the entries, so they stay valid when state.reports is replaced
    // further down.
    const std::vector<fs::path> paths = checked_report_paths(state.reports);
    if (paths.empty()) {
        dialogs.show_info_box("提示", "请先勾选左侧历史报表前的复选框，再执行批量删除。");
        return;
    }
    const std::string question =
        core::fill_template("确定要永久删除已勾选的 {} 份清理结果报表吗？", {std::to_string(paths.size())});
    if (!dialogs.show_confirm_box("确认批量删除历史报表", question)) {
        return;
    }
    const std::size_t deleted = reports::delete_files(paths);
    // Listed afresh instead of erasing the ticked entries, so a file that could not be deleted
    // shows up again. Unlike tab_report, this carries no ticks over.
    state.reports = reports::list_clean_reports();
    if (!reports_contain_label(state.reports, state.report_id)) {
        if (state.reports.empty()) {
            state.report_id.clear();
            state.report.reset();
        } else {
            state.report_id = state.reports.front().label;
            std::expected<reports::CleanReport, std::string> newest =
                reports::load_clean_report(state.reports.front().path);
            // If the newest report cannot be loaded, no report is shown, yet report_id still names
            // its entry.
            state.report = newest ? std::optional<reports::CleanReport>(std::move(*newest)) : std::nullopt;
        }
    }
    // Gives the number returned by the deletion, which need not equal the number ticked.
    state.status = core::fill_template("已批量删除 {} 份历史清理报表", {std::to_string(deleted)});
}

void copy_shown_report(CleanerState& state) {
    if (!state.report || !state.services.copy_text) {
        return;
    }
    // The status changes only when the copy succeeded; otherwise the previous text stays.
    if (state.services.copy_text(reports::markdown_report(*state.report))) {
        state.status = language::EnglishUi.load() ? "Report copied to clipboard" : "清理结果报表已复制到剪贴板";
    }
}

void export_report(CleanerState& state, std::string_view extension) {
    with_actions(state, [&](CleanerActions& a) { a.export_shown_report(state, extension); });
}

// ---- Dispatch ------------------------------------------------------------------------------

struct FixedCommand {
    std::string_view id;
    void (*run)(CleanerState&);
};

// Compared with the whole id and searched before any prefix. That matters for "wiz_drv_all": as a
// prefix match its argument "all" would become the drive root "a:\".
constexpr auto kFixedCommands = std::to_array<FixedCommand>({
    {"tab_junk", [](CleanerState& s) { show_tab(s, CleanerTab::Junk); }},
    {"tab_wiz", tab_space},
    {"tab_chat", tab_chat},
    {"goto_chat_migrate", tab_chat},
    {"tab_report", tab_report},
    {"cat_all", category<0>},
    {"cat_sys", category<1>},
    {"cat_brw", category<2>},
    {"cat_soc", category<3>},
    {"cat_dev", category<4>},
    {"rescan", [](CleanerState& s) { with_actions(s, [&](CleanerActions& a) { a.start_junk_scan(s); }); }},
    {"select_recommended", [](CleanerState& s) { set_all_checked(s, true); }},
    {"select_none", [](CleanerState& s) { set_all_checked(s, false); }},
    {"clean_now", [](CleanerState& s) { with_actions(s, [&](CleanerActions& a) { a.start_clean(s); }); }},
    {"open_selected_target", open_selected_target},
    {"wiz_drv_all",
     [](CleanerState& s) { with_actions(s, [&](CleanerActions& a) { a.start_space_scan(s, "ALL", false); }); }},
    {"wiz_refresh",
     [](CleanerState& s) {
         // Scans the drive currently selected and passes true as the last argument, where the
         // other scan starts here pass false.
         with_actions(s, [&](CleanerActions& a) { a.start_space_scan(s, s.selected_drive, true); });
     }},
    {"wiz_mode_tree", [](CleanerState& s) { space_mode(s, false); }},
    {"wiz_mode_files", [](CleanerState& s) { space_mode(s, true); }},
    {"wiz_up", space_up},
    {"wiz_open_sel", open_space_selection},
    {"wiz_drill_sel", drill_space_selection},
    {"wiz_recycle_sel", recycle_space_selection},
    {"chat_rescan", [](CleanerState& s) { with_actions(s, [&](CleanerActions& a) { a.start_chat_locate(s); }); }},
    {"chat_migrate_now",
     [](CleanerState& s) { with_actions(s, [&](CleanerActions& a) { a.confirm_chat_migration(s); }); }},
    {"chat_open_dir", open_chat_folder},
    {"rep_sel_all", [](CleanerState& s) { set_all_reports_checked(s, true); }},
    {"rep_sel_none", [](CleanerState& s) { set_all_reports_checked(s, false); }},
    {"rep_batch_del", delete_checked_reports},
    {"report_copy", copy_shown_report},
    {"report_export_pdf", [](CleanerState& s) { export_report(s, ".pdf"); }},
    {"report_export_xlsx", [](CleanerState& s) { export_report(s, ".xlsx"); }},
});

// Ticking also selects the row, so open_selected_target then acts on the item just ticked. An
// index past the end is ignored.
void toggle_item(CleanerState& state, std::size_t n) {
    if (n < state.items.size()) {
        state.items[n].checked = !state.items[n].checked;
        state.selected_item = n;
    }
}

// Changes the tick alone; the report on show stays, unlike with show_history_entry.
void toggle_report(CleanerState& state, std::size_t n) {
    if (n < state.reports.size()) {
        state.reports[n].checked = !state.reports[n].checked;
    }
}

void show_history_entry(CleanerState& state, std::size_t n) {
    if (n >= state.reports.size()) {
        return;
    }
    // Loaded before any state changes, so a file that cannot be read leaves the shown report, its
    // id and the scroll offset alone.
    std::expected<reports::CleanReport, std::string> loaded = reports::load_clean_report(state.reports[n].path);
    if (!loaded) {
        return;
    }
    state.report_id = state.reports[n].label;
    state.report = std::move(*loaded);
    state.scroll[kReportsTab] = 0;
}

// The handler gets the number behind the prefix as parsed, with no check against a list; that is
// left to the handler or to whoever reads the stored index.
struct IndexedCommand {
    std::string_view prefix;
    void (*run)(CleanerState&, std::size_t);
};

// Tried in this order after the fixed ids; "wiz_drv_" sits between "row_" and "wiz_row_".
constexpr auto kIndexedBeforeDrive = std::to_array<IndexedCommand>({
    {"chk_", toggle_item},
    {"row_", [](CleanerState& s, std::size_t n) { s.selected_item = n; }},
});
constexpr std::string_view kDrivePrefix = "wiz_drv_";
// The two selection lambdas store the number as it is. Readers such as open_chat_folder and
// drill_space_selection compare it with the list size before use.
constexpr auto kIndexedAfterDrive = std::to_array<IndexedCommand>({
    {"wiz_row_", [](CleanerState& s, std::size_t n) { s.selected_space_row = n; }},
    {"chat_row_", [](CleanerState& s, std::size_t n) { s.selected_chat = n; }},
    {"hist_chk_", toggle_report},
    {"hist_row_", show_history_entry},
});

// True when `id` carries one of the prefixes (the command ran, or its argument was malformed).
bool run_indexed(CleanerState& state, std::string_view id, std::span<const IndexedCommand> commands) {
    for (const IndexedCommand& command : commands) {
        if (id.starts_with(command.prefix)) {
            if (const std::optional<std::size_t> n = parse_zone_index(id.substr(command.prefix.size()))) {
                command.run(state, *n);
            }
            // Also reached when the number does not parse: the id belongs to this prefix, so the
            // search ends here without running anything.
            return true;
        }
    }
    return false;
}

}  // namespace

// Keeps only the first character of the argument: "D" gives "D:\", and anything after that
// character is dropped. An empty argument skips the loop and gives nullopt.
std::optional<std::string> drive_root_argument(std::string_view argument) {
    // UTF-8 has no character that is the prefix of another: the shortest well-formed prefix is
    // the first character.
    for (std::size_t length = 1; length <= std::min<std::size_t>(argument.size(), 4); ++length) {
        // Lengths 1 to 4 are tried because a UTF-8 character takes at most four bytes. For a
        // two-byte character, length 1 is not valid text and length 2 is.
        const std::string_view first = argument.substr(0, length);
        if (core::is_valid_utf8(first)) {
            return std::string(first) + ":\\";
        }
    }
    return std::nullopt;
}

// Runs at most one handler per id, and the first stage that recognises the id ends the search. An
// id that no stage knows is ignored.
void on_cleaner_command(CleanerState& state, std::string_view id) {
    for (const FixedCommand& command : kFixedCommands) {
        if (command.id == id) {
            command.run(state);
            return;
        }
    }
    if (run_indexed(state, id, kIndexedBeforeDrive)) {
        return;
    }
    if (id.starts_with(kDrivePrefix)) {
        // A drive id without a usable character does nothing, but the id still counts as handled.
        if (std::optional<std::string> root = drive_root_argument(id.substr(kDrivePrefix.size()))) {
            with_actions(state, [&](CleanerActions& a) { a.start_space_scan(state, std::move(*root), false); });
        }
        return;
    }
    (void)run_indexed(state, id, kIndexedAfterDrive);
}

// Works from the row number in the id and not from selected_space_row, so it does not depend on an
// earlier click having selected the row.
void on_cleaner_double_click(CleanerState& state, std::string_view id) {
    constexpr std::string_view kRowPrefix = "wiz_row_";
    if (!id.starts_with(kRowPrefix)) {
        return;
    }
    const std::optional<std::size_t> n = parse_zone_index(id.substr(kRowPrefix.size()));
    if (!n) {
        return;
    }
    // The mode decides which list the number belongs to. Files are revealed in Explorer in either
    // mode, and only a folder row leads into another view.
    if (state.space_files_mode) {
        if (*n < state.space_view.top_files.size()) {
            core::native::reveal_in_explorer(core::path_from_utf8(state.space_view.top_files[*n].path));
        }
        return;
    }
    if (*n >= state.space_view.rows.size()) {
        return;
    }
    const space::SpaceChildRow& row = state.space_view.rows[*n];
    if (row.is_dir) {
        std::string folder = row.path;
        with_actions(state, [&](CleanerActions& a) { a.refresh_space_view(state, std::move(folder)); });
    } else {
        core::native::reveal_in_explorer(core::path_from_utf8(row.path));
    }
}

// Returns copies of the paths in list order; an empty result tells delete_checked_reports that
// nothing is ticked.
std::vector<fs::path> checked_report_paths(std::span<const reports::ReportHistoryEntry> entries) {
    std::vector<fs::path> paths;
    for (const reports::ReportHistoryEntry& entry : entries) {
        if (entry.checked) {
            paths.push_back(entry.path);
        }
    }
    return paths;
}

// Labels serve as the identity of a report across listings, as in tab_report, and must match
// exactly. An empty list gives false.
bool reports_contain_label(std::span<const reports::ReportHistoryEntry> entries, std::string_view label) {
    return std::ranges::any_of(entries, [label](const reports::ReportHistoryEntry& e) { return e.label == label; });
}

}  // namespace kx::ui::cleaner_window
