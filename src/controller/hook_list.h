#pragma once

// The hooks the start-up road fills, by name, so that a test of the real wiring can compare the
// filled set with the list of what has landed, and the road can log what is still empty.
#include <cstddef>
#include <string>
#include <vector>

#include "controller/services.h"
#include "controller/shutdown.h"
#include "kx/ui/overlay/overlay_services.h"

namespace kx::app {

struct HookState {
    std::string name;  // the member's declared name; "settings.", "shell.", "shots.", "overlay." and "shutdown."
                       // before the others'
    bool filled = false;
};

// Every hook of the three records, in declaration order.
[[nodiscard]] std::vector<HookState> hook_states(const ControllerServices& services,
                                                 const ui::overlay::OverlayServices& overlay,
                                                 const ShutdownHooks& shutdown);

// How many entries `hook_states` has: every hook of the records (and the tray's hotkey target).
[[nodiscard]] std::size_t declared_hook_count();

// The names of the filled (or the empty) hooks, in declaration order.
[[nodiscard]] std::vector<std::string> filled_hooks(const std::vector<HookState>& states);
[[nodiscard]] std::vector<std::string> empty_hooks(const std::vector<HookState>& states);

}  // namespace kx::app
