// The actions on the selected result, Space's QuickLook and the QuickLook lookup.
#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "kx/core/text.h"
#include "kx/search/search_index.h"
#include "kx/ui/search_window/search_window.h"
#include "search_state_calls.h"

namespace kx::ui::search_window {
namespace {

using search::LaunchEntry;
using search::SearchHit;

// An entry of this kind stands for a window to bring forward through its handle, so item_path
// gives it no path and open_selected never passes its target to the shell.
constexpr search::LaunchKind kOpenWindowKind = search::LaunchKind::Window;
constexpr std::string_view kQuickLookExe = "QuickLook.exe";

// The path of a file result, the target of a launcher entry that names one (not an open window).
std::optional<std::string> item_path(const SearchResultItem& item) {
    if (const auto* hit = std::get_if<SearchHit>(&item)) {
        return hit->path;
    }
    const auto& entry = std::get<LaunchEntry>(item);
    if (entry.target.empty() || entry.kind == kOpenWindowKind) {
        return std::nullopt;
    }
    return entry.target;
}

// The result is a view into `path`, valid only as long as the caller's string.
// "C:\Apps\QuickLook.exe" gives "QuickLook.exe", a path without a separator comes back whole, and
// one that ends in a separator gives an empty view.
std::string_view file_name_of(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string join_path(std::string_view folder, std::initializer_list<std::string_view> parts) {
    std::string out(folder);
    for (const std::string_view part : parts) {
        // A separator goes in only where one is needed: "C:\" and "C:" both lead to
        // "C:\QuickLook". An empty folder gets none, so the result is then a relative path.
        if (!out.empty() && out.back() != '\\' && out.back() != '/') {
            out += '\\';
        }
        out += part;
    }
    return out;
}

std::string backslashed(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// Inside `root` (not the root itself), with no ".." step that could climb out of it.
bool path_is_below(std::string_view path, std::string_view root) {
    std::string base = backslashed(root);
    // Trailing separators are trimmed so that exactly one can be put back for the comparison. That
    // closing backslash makes the match stop at a folder boundary: with the root "C:\Program
    // Files", the path "C:\Program Files\a.exe" passes and "C:\Program Files2\a.exe" does not.
    while (!base.empty() && base.back() == '\\') {
        base.pop_back();
    }
    // Without this exit an empty root would turn into a lone backslash and accept every path that
    // starts with one, network paths included.
    if (base.empty()) {
        return false;
    }
    const std::string full = backslashed(path);
    return core::starts_with_ascii_ci(full, base + "\\") && full.find("\\..") == std::string::npos;
}

// An unset variable adds no root, and with no roots at all the answer is false, so a path has to
// match a folder that the environment really names.
bool below_program_folders(std::string_view path, const QuickLookLookup& lookup) {
    std::vector<std::string> roots;
    for (const std::string_view name : {"ProgramFiles", "ProgramFiles(x86)"}) {
        if (std::optional<std::string> root = lookup.env(name)) {
            roots.push_back(*root);
        }
    }
    if (std::optional<std::string> local = lookup.env("LOCALAPPDATA")) {
        roots.push_back(join_path(*local, {"Programs"}));
        roots.push_back(join_path(*local, {"Microsoft", "WindowsApps"}));
    }
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) { return path_is_below(path, root); });
}

// The setting may name either the program or its folder. "D:\Tools\quicklook.EXE" is taken as it
// stands if it is a file, while "D:\Tools" is tried as "D:\Tools\QuickLook.exe". A blank setting
// stops early, since joining it would give a bare relative name.
std::optional<std::string> configured_quicklook(std::string_view quicklook_dir, const QuickLookLookup& lookup) {
    const std::string dir(core::trim_white_space(quicklook_dir));
    if (dir.empty()) {
        return std::nullopt;
    }
    if (core::iequals_ascii(file_name_of(dir), kQuickLookExe) && lookup.is_file(dir)) {
        return dir;
    }
    std::string joined = join_path(dir, {kQuickLookExe});
    if (lookup.is_file(joined)) {
        return joined;
    }
    return std::nullopt;
}

// The order of the candidates is the order of preference: the user's own folders first, then the
// machine-wide ones. The first that is a file wins.
std::optional<std::string> installed_quicklook(const QuickLookLookup& lookup) {
    std::vector<std::string> candidates;
    if (std::optional<std::string> local = lookup.env("LOCALAPPDATA")) {
        candidates.push_back(join_path(*local, {"Programs", "QuickLook", kQuickLookExe}));
        candidates.push_back(join_path(*local, {"Microsoft", "WindowsApps", kQuickLookExe}));
    }
    for (const std::string_view name : {"ProgramFiles", "ProgramFiles(x86)"}) {
        if (std::optional<std::string> root = lookup.env(name)) {
            candidates.push_back(join_path(*root, {"QuickLook", kQuickLookExe}));
        }
    }
    for (std::string& candidate : candidates) {
        if (lookup.is_file(candidate)) {
            return std::move(candidate);
        }
    }
    return std::nullopt;
}

// Needs both index callbacks and a non-empty index, and asks for the entry count before it
// requests the paths. A path is taken only if it lies below a program folder and is a file at this
// moment, because a matching name in the index proves neither.
std::optional<std::string> indexed_quicklook(const QuickLookLookup& lookup) {
    if (!lookup.indexed_entry_count || lookup.indexed_entry_count() == 0 || !lookup.indexed_quicklooks) {
        return std::nullopt;
    }
    for (std::string& path : lookup.indexed_quicklooks()) {
        if (below_program_folders(path, lookup) && lookup.is_file(path)) {
            return std::move(path);
        }
    }
    return std::nullopt;
}

// Stores a successful find and passes it through. A failed one leaves the earlier path in memory
// untouched.
std::optional<std::string> remembered(std::optional<std::string> found, QuickLookMemory& memory) {
    if (found) {
        memory.set(*found);
    }
    return found;
}

}  // namespace

// The pointer leads into state.results and is good only until that list changes. It is null for an
// empty list or a selection past the end, which the actions below test before they read anything.
const SearchResultItem* selected_result(const SearchWindowState& state) {
    return state.selected < state.results.size() ? &state.results[state.selected] : nullptr;
}

LaunchCommand split_launch_target(std::string_view target) {
    // Only the built-in tools carry parameters, after a bare program name; the shortcuts and
    // programs found in folders are paths, opened whole even when a folder name holds ".exe ".
    const std::size_t path_mark = target.find_first_of("\\/:");
    // Each space before the first path mark is tried as the end of the program name. In "my
    // tool.exe -x" the space at 2 leaves "my", which fails, and the one at 11 leaves "my
    // tool.exe", so "-x" becomes the parameters. In "C:\a.exe b\c.exe" the mark is at 1, ahead of
    // any space, so the loop never runs. A target without spaces ends it at once, as npos is not
    // below any mark.
    for (std::size_t at = target.find(' '); at < path_mark; at = target.find(' ', at + 1)) {
        if (core::ends_with_ascii_ci(target.substr(0, at), ".exe")) {
            return {std::string(target.substr(0, at)), std::string(target.substr(at + 1))};
        }
    }
    return {std::string(target), {}};
}

// With a result selected the window is hidden whatever the shell calls return, and even when there
// is no shell. The hide comes after the last use of `item`, which points into the state's results.
void open_selected(SearchWindowState& state) {
    const SearchResultItem* item = selected_result(state);
    if (!item) {
        return;
    }
    if (SearchShell* shell = state.services.shell.get()) {
        if (const auto* hit = std::get_if<SearchHit>(item)) {
            (void)shell->shell_open(hit->path, "open", "");
        } else if (const auto& entry = std::get<LaunchEntry>(*item); entry.kind == kOpenWindowKind) {
            if (entry.handle != 0) {
                (void)shell->force_foreground(entry.handle);
            }
        } else {
            const LaunchCommand command = split_launch_target(entry.target);
            (void)shell->shell_open(command.file, "open", command.parameters);
        }
    }
    hide_search_window(state, HideReason::Opened);
}

// Acts on file hits only; a launcher entry is left alone. The search window stays open.
void reveal_selected(SearchWindowState& state) {
    const SearchResultItem* item = selected_result(state);
    const auto* hit = item ? std::get_if<SearchHit>(item) : nullptr;
    if (hit && state.services.shell) {
        state.services.shell->reveal_in_explorer(hit->path);
    }
}

void copy_selected_path(SearchWindowState& state) {
    const SearchResultItem* item = selected_result(state);
    if (!item || !state.services.shell) {
        return;
    }
    // Unlike item_path, this does not set open windows apart: a launcher entry's target is copied
    // as it stands, parameters included.
    const auto* hit = std::get_if<SearchHit>(item);
    (void)state.services.shell->copy_text(hit ? hit->path : std::get<LaunchEntry>(*item).target);
}

void copy_selected_name(SearchWindowState& state) {
    const SearchResultItem* item = selected_result(state);
    if (!item || !state.services.shell) {
        return;
    }
    const auto* hit = std::get_if<SearchHit>(item);
    (void)state.services.shell->copy_text(hit ? hit->name : std::get<LaunchEntry>(*item).title);
}

// True means that the properties call was made, not that it succeeded. The right-click handler
// relies on this to decide whether to bring the search window forward again.
bool show_selected_properties(SearchWindowState& state) {
    const SearchResultItem* item = selected_result(state);
    if (!item || !state.services.shell) {
        return false;
    }
    const std::optional<std::string> path = item_path(*item);
    if (!path) {
        return false;
    }
    (void)state.services.shell->show_properties(state.hwnd, *path);
    return true;
}

// False only when nothing is selected, so the key counts as unhandled. Otherwise the file is
// offered first to a QuickLook that answers over the bridge, then to one found on disk, and
// whatever is left goes to the built-in pane. The search on disk thus runs only after the bridge
// could not take the file.
bool quick_look_selected(SearchWindowState& state) {
    const SearchResultItem* item = selected_result(state);
    if (!item) {
        return false;
    }
    const std::optional<std::string> path = item_path(*item);
    QuickLookBridge* bridge = state.services.quicklook.get();
    // Without a bridge there is nothing to hand the file to: the built-in pane shows it.
    if (path && bridge && state.config.search.use_quicklook) {
        if (bridge->is_available() && bridge->toggle(*path)) {
            enter_quicklook_side(state);
            return true;
        }
        const std::optional<std::string> exe = state.services.find_quicklook
                                                   ? state.services.find_quicklook(state.config.search.quicklook_dir)
                                                   : std::nullopt;
        if (exe) {
            enter_quicklook_side(state);
            if (bridge->preview(*exe, *path, state.hwnd)) {
                return true;
            }
        }
    }
    // The pane is switched on here rather than toggled, so a repeated press refreshes the preview
    // and does not close it.
    state.preview_visible = true;
    request_preview(state);
    repaint(state);
    return true;
}

// Returns a copy made under the lock, so a later set from another thread cannot change the string
// the caller holds.
std::optional<std::string> QuickLookMemory::get() {
    const std::scoped_lock hold(lock_);
    return path_;
}

void QuickLookMemory::set(std::string path) {
    const std::scoped_lock hold(lock_);
    path_ = std::move(path);
}

// One instance serves the whole process. It is built on the first call, and the language makes
// that first construction thread-safe.
QuickLookMemory& quicklook_memory() {
    static QuickLookMemory memory;
    return memory;
}

// Tries the sources in a fixed order: the user's setting, the running program, the usual install
// folders, the path remembered from an earlier find, and the index last. `lookup.env` and
// `lookup.is_file` are called without a test and have to be set; the running and index callbacks
// may be empty.
std::optional<std::string> find_quicklook(std::string_view quicklook_dir,
                                          const QuickLookLookup& lookup,
                                          QuickLookMemory& memory) {
    if (std::optional<std::string> found = configured_quicklook(quicklook_dir, lookup)) {
        return remembered(std::move(found), memory);
    }
    if (lookup.running_quicklook) {
        if (std::optional<std::string> running = lookup.running_quicklook(); running && lookup.is_file(*running)) {
            return remembered(std::move(running), memory);
        }
    }
    if (std::optional<std::string> found = installed_quicklook(lookup)) {
        return remembered(std::move(found), memory);
    }
    // The remembered path is checked again, since the file may have gone since it was stored. It
    // is already in memory and so is returned without being stored anew.
    if (std::optional<std::string> earlier = memory.get(); earlier && lookup.is_file(*earlier)) {
        return earlier;
    }
    return remembered(indexed_quicklook(lookup), memory);
}

// Walks every node in id order and returns all files of that name, so equal names in different
// folders each give a path. Folders and roots are dropped before their names are read, and the
// full path is built only for a match.
std::vector<std::string> indexed_files_named(const search::SearchIndex& index, std::string_view name) {
    std::vector<std::string> out;
    for (std::uint64_t id = 0; id < index.node_count; ++id) {
        const search::IndexNode& node = index.node(static_cast<std::uint32_t>(id));
        if ((node.flags & (search::kNodeFolder | search::kNodeRoot)) != 0) {
            continue;
        }
        if (core::iequals_ascii(search::read_name_entry(index, node.name_ref).name, name)) {
            out.push_back(search::node_path(index, static_cast<std::uint32_t>(id)).full_path);
        }
    }
    return out;
}

}  // namespace kx::ui::search_window
