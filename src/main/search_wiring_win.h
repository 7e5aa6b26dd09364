#pragma once

// The start-up road's search window: the controller's hooks that reach it, and its creation once
// the overlay shows.
#include <expected>
#include <memory>
#include <string>

#include "controller/controller.h"
#include "kx/core/palette.h"
#include "kx/ui/search_window/search_state.h"

#include <windows.h>

namespace kx::app {

// The one search window of the run; empty until `create_program_search_window` and after
// `destroy_search_window`. UI thread only.
struct SearchWindowHolder {
    std::unique_ptr<ui::search_window::SearchWindowState> state;
    HWND hwnd = nullptr;
};

// Fills `toggle_search_window`, `destroy_search_window` and `shell.apply_search_window_config`
// over `holder`; before the window exists they only log that it is missing.
void wire_search_window(Controller& c, std::shared_ptr<SearchWindowHolder> holder);

// Creates the window hidden from a copy of the configuration, its limit button saving through
// `set_search_result_limit` and its cleaner button opening the controller's cleaner window.
[[nodiscard]] std::expected<void, std::string> create_program_search_window(Controller& c,
                                                                            SearchWindowHolder& holder,
                                                                            const palette::ThemePalette& palette);

}  // namespace kx::app
