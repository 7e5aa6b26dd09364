/*
 * Fills the overlay state with what the desktop folders and the pin boxes hold, then asks an icon
 * sink for the pixels that are not cached yet. A re-scan works in two phases: listing, classifying
 * and pin lookup run under the config mutex, and the icon requests follow once it is released.
 * Auto-arranging is separate: it reads the box heights kept in the runtime entries, flows the
 * boxes into columns and stores the result as ratios in the config.
 */
#include "kx/ui/overlay/rescan.h"

#include "desktop_listing.h"
#include "kx/core/config/store.h"
#include "kx/core/native/icon_pixels.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace kx::ui::overlay {
namespace {

namespace fs = std::filesystem;
using desktop_model::Classification;
using desktop_model::DesktopItem;

// Entries must be lower case, because only the candidate name is lowered before the comparison.
constexpr std::string_view kSkippedNames[] = {"desktop.ini", "thumbs.db", ".ds_store"};

bool is_skipped_name(std::string_view name) {
    const std::string lowered = core::ascii_lower(name);
    return std::ranges::find(kSkippedNames, std::string_view(lowered)) != std::end(kSkippedNames);
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The last component, trailing separators ignored; the whole text when there is none.
std::string last_component(std::string_view path) {
    // "C:\Users\a\" gives "a", while "\\" is stripped to nothing and comes back unchanged, so a
    // non-empty path never yields an empty name.
    std::string_view rest = path;
    while (!rest.empty() && is_separator(rest.back())) {
        rest.remove_suffix(1);
    }
    const size_t cut = rest.find_last_of("\\/");
    const std::string_view name = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    return name.empty() ? std::string(path) : std::string(name);
}

// `listed` holds the folders that could be read, which may be fewer than those asked for. An empty
// folder is listed; an unreadable one is not.
struct FolderScan {
    std::vector<DesktopItem> items;
    std::vector<fs::path> listed;
};

FolderScan scan_folders(const std::vector<fs::path>& folders, bool show_hidden) {
    FolderScan scan;
    std::set<std::string> seen;  // ASCII-lower-cased full paths
    for (const fs::path& folder : folders) {
        std::optional<std::vector<platform::FolderEntry>> entries = platform::list_folder(folder);
        if (!entries) {
            continue;
        }
        scan.listed.push_back(folder);
        for (const platform::FolderEntry& entry : *entries) {
            if (is_skipped_name(entry.name) || (!show_hidden && entry.hidden_or_system)) {
                continue;
            }
            // The first occurrence wins, so a path reached through two folders gives one item. The
            // key is stored before the item is read, so a path that fails to read is not tried
            // twice in one scan.
            if (!seen.insert(core::ascii_lower(core::path_to_utf8(entry.path))).second) {
                continue;
            }
            if (std::optional<DesktopItem> item = desktop_model::read_desktop_item(entry.path)) {
                scan.items.push_back(std::move(*item));
            }
        }
    }
    return scan;
}

// Each folder box gets an entry, even with no pins. A pin that cannot be read becomes a missing
// item instead of being dropped, so it stays visible in its box.
Classification pin_box_items_of(const config::AppConfig& config) {
    Classification result;
    for (const config::BoxSpec& box : config.boxes) {
        if (!config::is_folder_box(box)) {
            continue;
        }
        std::vector<DesktopItem> items;
        for (const std::string& pin : box.pins.value_or(std::vector<std::string>{})) {
            std::optional<DesktopItem> item = desktop_model::read_desktop_item(core::path_from_utf8(pin));
            items.push_back(item ? std::move(*item) : missing_pin_item(pin));
        }
        desktop_model::sort_desktop_items(items, box.sort);
        result[box.id] = std::move(items);
    }
    return result;
}

// Queues one job per icon that is neither cached nor pending. Takes the cache lock and the
// pending-set lock one after the other, never together.
void request_icon(const DesktopItem& item, IconJobSink& icons) {
    const core::native::ItemKind kind = item.is_dir ? core::native::ItemKind::Folder : core::native::ItemKind::File;
    if (core::native::get_cached_icon(item.path, kind)) {
        return;
    }
    std::string key = core::native::icon_cache_key(item.path, kind);
    // The icon may have landed in the cache since the first look. Queuing it again would be wasted
    // work, but a frame painted in between shows the placeholder, hence the repaint.
    if (core::native::get_cached_icon(item.path, kind)) {
        icons.request_repaint();  // it arrived meanwhile
        return;
    }
    if (!core::native::mark_icon_pending(key)) {
        return;
    }
    // The key is copied into the request because a refused job still needs it here to clear the
    // mark.
    if (!icons.queue(IconRequest{.path = item.path, .key = key, .is_dir = item.is_dir})) {
        // Nothing will serve it: let the next re-scan try again.
        core::native::clear_icon_pending(key);
    }
}

void request_icons(const Classification& boxes, IconJobSink& icons) {
    for (const auto& [id, items] : boxes) {
        for (const DesktopItem& item : items) {
            // A missing pin has no file to take an icon from; the painter draws a dashed square
            // for it.
            if (!item.missing) {
                request_icon(item, icons);
            }
        }
    }
}

// A box the arrangement moves: `auto_arrange` on, and not an unlocked auto-hide box.
bool is_arranged(const config::BoxSpec& box) {
    // A locked auto-hide box still takes part. An unlocked one is laid out at y = 0 whatever its
    // ratio, so a computed row would have no effect on it.
    return box.auto_arrange && !(box.autohide && !box.locked);
}

std::optional<double> runtime_height(const OverlayState& state, std::string_view id) {
    const auto it = state.runtime_boxes.find(id);
    if (it == state.runtime_boxes.end()) {
        return std::nullopt;
    }
    return it->second.rect.h;
}

}  // namespace

// The order matters: the scan keeps the first of two equal paths, so the user's own folder comes
// before the public one.
std::vector<fs::path> desktop_folders_to_read(const config::RulesCfg& rules) {
    std::vector<fs::path> folders{desktop_model::user_desktop_dir()};
    if (rules.include_public_desktop) {
        folders.push_back(desktop_model::public_desktop_dir());
    }
    return folders;
}

// The path keeps the pin's exact text, while the shown name comes from a sanitized copy. Size and
// time get fixed values, since there is no file to ask.
DesktopItem missing_pin_item(std::string_view path_utf8) {
    DesktopItem item;
    item.path = std::string(path_utf8);
    item.name = last_component(core::sanitize_utf8(path_utf8));
    item.display_name = item.name;
    item.ext = desktop_model::file_extension(item.name);
    item.size = 0;
    item.modified =
        desktop_model::to_local_time(std::chrono::system_clock::time_point{}).value_or(desktop_model::LocalTime{});
    item.is_dir = false;
    item.missing = true;
    return item;
}

// Returns the folders that could be listed, or nothing when the state has no config.
std::vector<fs::path> rescan_desktop(OverlayState& state, IconJobSink& icons) {
    if (!state.config) {
        return {};
    }
    FolderScan scan;
    {
        std::lock_guard lock(state.config->mutex);
        config::AppConfig& config = state.config->config;
        scan = scan_folders(desktop_folders_to_read(config.rules), config.rules.show_hidden);
        state.category_items = desktop_model::classify_desktop_items(config, scan.items, scan.listed);
        state.pin_box_items = pin_box_items_of(config);
    }
    // Runs after the config mutex is released, so the icon cache, the pending set and the sink are
    // not entered while it is held.
    request_icons(state.category_items, icons);
    request_icons(state.pin_box_items, icons);
    // The explicit move is needed: returning a member of a local would otherwise copy it.
    return std::move(scan.listed);
}

bool auto_arrange_boxes(OverlayState& state, core::native::ScreenRect work_area) {
    if (!state.config) {
        return false;
    }
    std::lock_guard lock(state.config->mutex);
    config::AppConfig& config = state.config->config;
    // The lower limits keep the divisions below away from zero when the state has no real size
    // yet.
    const double scale = std::max(static_cast<double>(state.scale), 0.5);
    const double width = std::max(static_cast<double>(state.width), 400.0);
    const double height = std::max(static_cast<double>(state.height), 300.0);

    // Work area edges are screen pixels. Subtracting the origin and dividing by the scale gives
    // logical units, and 16 is the margin on the sides used.
    double x = (work_area.left - state.origin_x) / scale + 16;
    const double top = (work_area.top - state.origin_y) / scale + 16;
    const double bottom = (work_area.bottom - state.origin_y) / scale - 16;
    double y = top;

    if (is_arranged(config.merged)) {
        config.merged.x_ratio = x / width;
        config.merged.y_ratio = top / height;
        const std::optional<double> merged_height = runtime_height(state, kMergedBoxKey);
        // The first box starts 12 below the merged box. With top 16 and a height of 300 that is
        // 328; with no runtime entry, 280 is assumed as the height, giving 308.
        y = merged_height ? top + *merged_height + 12 : top + 292;
    }
    for (config::BoxSpec& box : config.boxes) {
        if (!config::is_folder_box(box) || !is_arranged(box)) {
            continue;
        }
        const double box_height = runtime_height(state, box.id).value_or(200.0);
        // A box that would pass the bottom margin opens a new column. With bottom 1024, a box of
        // 400 at y = 328 fits and moves y to 740; the next one of 400 would end at 1140, so it
        // goes back to the top.
        if (y + box_height > bottom) {
            x += box.width + 14;
            y = top;
        }
        box.x_ratio = std::clamp(x / width, 0.0, 0.85);
        box.y_ratio = std::clamp(y / height, 0.0, 0.85);
        y += box_height + 12;
    }
    (void)config::save_config(config, config::HistoryCopy::Skip);
    // True tells the caller that positions were assigned in memory; the outcome of the save is not
    // reported.
    return true;
}

// Only stores the snapshot. Whether to repaint is decided by the window overload that calls this.
void set_monitor_snapshot(OverlayState& state, MonitorSnapshot snapshot) {
    state.monitor = std::move(snapshot);
}

}  // namespace kx::ui::overlay
