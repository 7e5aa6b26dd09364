#pragma once

// The auto-clicker operations of the `QuickActions` port, served by the process-wide
// auto-clicker (kx-services `autoclicker`). The other operations go on to the rest of the port.
#include <memory>

#include "controller/ports/quick_actions.h"

namespace kx::app {

// `rest` null: the rest of the port is not built.
[[nodiscard]] std::shared_ptr<QuickActions> make_auto_clicker_quick_actions(std::shared_ptr<QuickActions> rest = {});

}  // namespace kx::app
