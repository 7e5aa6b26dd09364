/*
 * Ties the portable re-scan, arrange and snapshot functions to a real window. Icon requests go
 * through a replaceable loader that runs on the icon pool, and repaints are posted to the window
 * as messages. The overloads here supply the window handle or the work area, and the snapshot one
 * also picks between no repaint, a partial one and a full one.
 */
#include "kx/ui/overlay/rescan_win.h"

#include "kx/core/native/foreground_win.h"
#include "kx/core/native/icons_win.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay/compose_win.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace kx::ui::overlay::win {
namespace {

// The loader is shared, so a job already queued keeps its own alive after set_icon_loader replaces
// it.
struct LoaderSlot {
    std::mutex mutex;
    std::shared_ptr<const IconLoader> loader;
};

LoaderSlot& loader_slot() {
    static LoaderSlot slot;
    return slot;
}

// Copies the pointer under the lock and lets the caller run the loader without it.
std::shared_ptr<const IconLoader> current_loader() {
    LoaderSlot& slot = loader_slot();
    std::lock_guard lock(slot.mutex);
    return slot.loader;
}

}  // namespace

void set_icon_loader(IconLoader loader) {
    LoaderSlot& slot = loader_slot();
    std::lock_guard lock(slot.mutex);
    // An empty function clears the slot, and queue then refuses requests.
    slot.loader = loader ? std::make_shared<const IconLoader>(std::move(loader)) : nullptr;
}

void WindowIconSink::request_repaint() {
    (void)PostMessageW(overlay_, kMsgCompose, 0, 0);
}

// False means no job was taken; request_icon then clears the pending mark so a later re-scan can
// ask again.
bool WindowIconSink::queue(IconRequest request) {
    std::shared_ptr<const IconLoader> loader = current_loader();
    if (!loader) {
        return false;
    }
    // The handle is copied so the job does not capture `this`: rescan_desktop keeps its sink on
    // the stack, and it is gone before a late job runs.
    HWND overlay = overlay_;
    return core::native::icon_pool().send(
        [loader, overlay, request = std::move(request)]() mutable { (*loader)(std::move(request), overlay); });
}

std::vector<std::filesystem::path> rescan_desktop(OverlayWindowState& overlay) {
    WindowIconSink icons(overlay.hwnd);
    return rescan_desktop(overlay.state, icons);
}

bool auto_arrange_boxes(OverlayState& state) {
    return auto_arrange_boxes(state, core::native::work_area());
}

void set_monitor_snapshot(OverlayWindowState& overlay, MonitorSnapshot snapshot) {
    set_monitor_snapshot(overlay, std::move(snapshot), SnapshotRepaint{});
}

void set_monitor_snapshot(OverlayWindowState& overlay, MonitorSnapshot snapshot, SnapshotRepaint repaint) {
    // Stored even while the overlay is hidden, so the next full frame has the latest readings.
    set_monitor_snapshot(overlay.state, std::move(snapshot));
    if (!overlay.state.shown || !repaint.needed) {
        return;
    }
    if (!repaint.regions.empty()) {
        // Changes close together share a frame; distant ones (the clock's second, a reading
        // further down) each take their own, so what lies between them is not painted again;
        // the window takes them all at once.
        compose_overlay_regions(overlay, group_repaint_regions(repaint.regions, kRepaintFrameSlackArea));
        return;
    }
    // A repaint without regions means the whole overlay.
    overlay.handlers->compose(overlay);
}

// Uses the same folder list as the re-scan, so both follow the same rules. The list is copied out,
// so the watcher is called without the config mutex.
void watch_desktop_folders(core::native::DirectoryWatcher& watcher, config::SharedConfig& config) {
    std::vector<std::filesystem::path> folders;
    {
        std::lock_guard lock(config.mutex);
        folders = desktop_folders_to_read(config.config.rules);
    }
    watcher.watch_folders(folders);
}

}  // namespace kx::ui::overlay::win
