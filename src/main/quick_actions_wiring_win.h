#pragma once

// The boss-key and blackout windows of the running program: those operations of `QuickActions`
// (the auto-clicker's are not built here).
#include <memory>

#include "controller/ports/quick_actions.h"

namespace kx::app {

// The six window operations, on the UI thread; every other operation of the port goes on to
// `rest` (null: not built).
[[nodiscard]] std::shared_ptr<QuickActions> make_window_quick_actions(std::shared_ptr<QuickActions> rest = {});

}  // namespace kx::app
