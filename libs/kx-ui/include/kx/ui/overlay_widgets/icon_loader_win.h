#pragma once

// Windows-only: the icon job that fills the icon cache from the shell and asks the overlay to
// repaint. Runs on the shell-icon threads (single-threaded COM apartments).
#include <string>

#include "kx/ui/overlay/overlay_state.h"
#include "kx/ui/overlay_widgets/icon_loader.h"

#include <windows.h>

namespace kx::ui::overlay_widgets::win {

struct IconJob {
    std::string path;  // full path or qv-sys:// pseudo path, UTF-8
    std::string key;   // `icon_cache_key` of the path and the folder flag
    HWND hwnd = nullptr;
    bool is_dir = false;
};

// The shell's sources: SHCreateItemInKnownFolder or SHCreateItemFromParsingName, then
// IShellItemImageFactory::GetImage at 48 x 48 (SIIGBF_BIGGERSIZEOK | SIIGBF_ICONONLY), and
// SHGetFileInfoW by file attributes. Needs a COM apartment on the calling thread.
[[nodiscard]] IconSources& shell_icon_sources();
// Null puts the shell's sources back. Tests only.
void set_icon_sources_for_testing(IconSources* sources);

// One job's body: the first acceptable image goes into the icon cache under the job's key and
// the overlay's compose message (`overlay::kMsgCompose`, WM_APP+150) is posted to the job's window; the key leaves the pending set whatever happens.
void load_shell_icon(IconJob job);

// Marks the key pending and hands the job to the icon threads; false (nothing queued) when the
// key was already pending or the queue is closed.
bool queue_icon_job(IconJob job);

}  // namespace kx::ui::overlay_widgets::win
