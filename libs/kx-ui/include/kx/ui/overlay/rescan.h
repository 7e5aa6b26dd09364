#pragma once

// Desktop items into the overlay: the re-scan of both Desktop folders and the pinned paths, the
// icon requests it makes, the automatic arrangement of the user's boxes and the monitor snapshot
// hand-over. Platform-neutral; the window side is kx/ui/overlay/rescan_win.h.
#include <filesystem>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/core/native/screen.h"
#include "kx/ui/overlay/monitor_snapshot.h"
#include "kx/ui/overlay/overlay_state.h"

namespace kx::ui::overlay {

// One icon for the icon threads to load: the item, its `icon_cache_key` and its kind.
struct IconRequest {
    std::string path;
    std::string key;
    bool is_dir = false;
};

// Where a re-scan sends its icon work. Called on the UI thread, never with a lock held.
class IconJobSink {
public:
    IconJobSink() = default;
    IconJobSink(const IconJobSink&) = delete;
    IconJobSink& operator=(const IconJobSink&) = delete;
    virtual ~IconJobSink() = default;

    // Asks the overlay for a frame; a failure is ignored.
    virtual void request_repaint() = 0;
    // Queues the job; false when it was not queued. A queued job ends by clearing its key from the
    // pending set (`clear_icon_pending`), whatever its outcome.
    virtual bool queue(IconRequest request) = 0;
};

// The Desktop folders a re-scan reads, in order: the user's, then the public one when
// `rules.include_public_desktop` is on.
[[nodiscard]] std::vector<std::filesystem::path> desktop_folders_to_read(const config::RulesCfg& rules);

// The item shown for a pinned path that cannot be read: its last component as the name, size 0,
// dated at the Unix epoch, marked missing.
[[nodiscard]] desktop_model::DesktopItem missing_pin_item(std::string_view path_utf8);

// Re-reads both Desktop folders (skipping desktop.ini, thumbs.db and .ds_store, hidden and system
// entries unless `rules.show_hidden`, and paths seen before in this scan) and the pins of every
// folder box, replaces `category_items` and `pin_box_items`, then asks `icons` for every icon
// that is neither cached nor pending. Stale pins under the folders listed are dropped from
// `pinned` in memory; nothing is saved. Takes the configuration lock (never call it with the
// lock held) and releases it before the icon work. Returns the folders it listed successfully;
// every failure inside is silent.
std::vector<std::filesystem::path> rescan_desktop(OverlayState& state, IconJobSink& icons);

// Places the merged box and the folder boxes with `auto_arrange` in columns from the top-left of
// `work_area` (screen pixels), then saves the configuration without a history copy (a failed
// save keeps the new positions in memory). Takes the configuration lock for its whole run.
bool auto_arrange_boxes(OverlayState& state, core::native::ScreenRect work_area);

// Replaces the overlay's copy of the monitor readings.
void set_monitor_snapshot(OverlayState& state, MonitorSnapshot snapshot);

}  // namespace kx::ui::overlay
