#pragma once

// Windows-only: the re-scan, arrangement and monitor hand-over for the overlay window, the icon
// jobs on the shell-icon threads, and the Desktop folder watch list.
#include <filesystem>
#include <functional>
#include <vector>

#include "kx/core/config/shared_config.h"
#include "kx/core/native/dir_watcher.h"
#include "kx/ui/overlay/overlay_win.h"
#include "kx/ui/overlay/rescan.h"

#include <windows.h>

namespace kx::ui::overlay::win {

// The body of one icon job, run on a shell-icon thread: loads the icon, clears the request's key
// from the pending set, stores the pixels in the icon cache and posts WM_APP+150 to `overlay`.
using IconLoader = std::function<void(IconRequest request, HWND overlay)>;
// Set once by the start-up road. Until a loader is set, re-scans queue no icon jobs (and leave
// no key pending). An empty function unsets it.
void set_icon_loader(IconLoader loader);

// Repaint requests post WM_APP+150 to `overlay`; jobs go to `icon_pool()` and run the loader.
class WindowIconSink final : public IconJobSink {
public:
    explicit WindowIconSink(HWND overlay) : overlay_(overlay) {}
    void request_repaint() override;
    bool queue(IconRequest request) override;

private:
    HWND overlay_ = nullptr;
};

// `rescan_desktop` with icon jobs for this window. Does not compose; callers repaint when needed.
std::vector<std::filesystem::path> rescan_desktop(OverlayWindowState& overlay);

// `auto_arrange_boxes` with the primary work area read now (1920 x 1040 at 0, 0 when the system
// cannot say). The caller re-lays out and repaints.
bool auto_arrange_boxes(OverlayState& state);

// Replaces the monitor readings and composes a frame while the overlay is shown.
void set_monitor_snapshot(OverlayWindowState& overlay, MonitorSnapshot snapshot);

// What new readings repaint: nothing, `regions` alone (overlay units), or (no regions) a whole frame.
struct SnapshotRepaint {
    bool needed = true;
    std::vector<RectF> regions;
};
void set_monitor_snapshot(OverlayWindowState& overlay, MonitorSnapshot snapshot, SnapshotRepaint repaint);

// Hands `watcher` the Desktop folders of the configuration (the user's; the public one when it
// is read). Takes the configuration lock briefly: never call it with the lock held.
void watch_desktop_folders(core::native::DirectoryWatcher& watcher, config::SharedConfig& config);

}  // namespace kx::ui::overlay::win
