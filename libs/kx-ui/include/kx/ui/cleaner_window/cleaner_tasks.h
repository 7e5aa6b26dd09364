#pragma once

// The junk scan and clean tasks as the window starts them: their workers write into the
// window's own shared slots and post to the window through `poster`.
#include <memory>

#include "kx/services/cleaner/clean_tasks.h"
#include "kx/ui/cleaner_window/cleaner_state.h"

namespace kx::ui::cleaner_window {

// The worker's view of the state's slots (`task_progress`, `measured`, `scan_result`,
// `clean_result`): it holds its own references, so it may outlive the window.
[[nodiscard]] std::shared_ptr<cleaner::TaskSlots> window_task_slots(const CleanerState& state);

// A start of the junk tab's tasks over the state's slots; the environment and the thread
// starter are the program's own unless given.
[[nodiscard]] cleaner::TaskStart window_task_start(const CleanerState& state,
                                                   std::shared_ptr<cleaner::TaskPoster> poster,
                                                   cleaner::TaskEnvironment environment = {},
                                                   cleaner::ThreadStarter start_thread = {});

}  // namespace kx::ui::cleaner_window
