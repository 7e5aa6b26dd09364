#pragma once

// The space tab's walk as the window starts it, and the tab's view built from the cache of
// finished trees. Both run on the window thread over the window's model.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kx/services/cleaner/clean_tasks.h"
#include "kx/services/cleaner/platform.h"
#include "kx/services/space_scanner/space_scan.h"
#include "kx/ui/cleaner_window/cleaner_state.h"

namespace kx::ui::cleaner_window {

// The drive key that walks every entry of `drives` (exactly these capitals).
inline constexpr std::string_view kAllDrivesKey = "ALL";

// The walk's view of the state's `space_progress` and `space_result`: it holds its own
// references, so it may outlive the window.
[[nodiscard]] std::shared_ptr<space::SpaceScanSlots> window_space_slots(const CleanerState& state);

struct SpaceScanStart {
    std::shared_ptr<space::SpaceScanSlots> slots;
    std::shared_ptr<cleaner::TaskPoster> poster;
    cleaner::ThreadStarter start_thread;  // empty: `core::start_owned_thread`
    // Copied into the walk thread: what its pointers name must outlive the walk.
    space::SpaceWalkEnvironment environment;
};
// A start of the space walk over the state's slots; the environment and the thread starter are
// the program's own unless given.
[[nodiscard]] SpaceScanStart window_space_start(const CleanerState& state,
                                                std::shared_ptr<cleaner::TaskPoster> poster,
                                                space::SpaceWalkEnvironment environment = {},
                                                cleaner::ThreadStarter start_thread = {});

// Selects `drive_key` ("C:\" or "ALL") and shows its cached tree, leaving a running walk alone;
// without a tree, or with `force`, cancels the running walk and starts a new one. A thread that
// cannot start clears `space_scanning` again and says so in `space_status` and `status`.
void start_space_scan(CleanerState& state, std::string drive_key, bool force, const SpaceScanStart& start);

// Shows `folder` (none: the top) of the cached tree of `selected_drive`; without a tree only the
// folder, the selection and the offset change. `platform` says which rows still exist.
void refresh_space_view(CleanerState& state, std::optional<std::string> folder, cleaner::CleanerPlatform& platform);

}  // namespace kx::ui::cleaner_window
