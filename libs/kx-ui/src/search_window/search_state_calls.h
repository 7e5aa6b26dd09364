#pragma once

// The state's seams as the window's handlers call them; an empty seam does nothing.
#include <chrono>

#include "kx/ui/search_window/search_state.h"

namespace kx::ui::search_window {

inline void repaint(SearchWindowState& state) {
    if (state.services.host) {
        state.services.host->repaint();
    }
}

// The preview worker's entry for the current selection.
inline void request_preview(SearchWindowState& state) {
    if (state.services.start_preview) {
        state.services.start_preview(state);
    }
}

[[nodiscard]] inline SteadyTime now_of(const SearchWindowState& state) {
    return state.services.now ? state.services.now() : std::chrono::steady_clock::now();
}

}  // namespace kx::ui::search_window
