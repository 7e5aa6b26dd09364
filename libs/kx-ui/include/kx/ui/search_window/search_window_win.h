#pragma once

// Windows-only: the search window `QuorrelSearchWnd` on the UI thread. Its procedure hands each
// message to the neutral handlers of kx/ui/search_window/search_window.h and paints with
// kx/ui/search_window/search_paint.h through Direct2D at window DPI x clamp(`UiScale`).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kx/core/config/app_config.h"
#include "kx/core/palette.h"
#include "kx/ui/search_window/search_window.h"

#include <windows.h>

namespace kx::ui::search_window::win {

inline constexpr wchar_t kSearchWindowClass[] = L"QuorrelSearchWnd";

// A palette colour (0xAABBGGRR) as GDI takes it: the alpha byte dropped.
[[nodiscard]] constexpr COLORREF gdi_colour(Color colour) {
    return static_cast<COLORREF>(colour & 0x00FFFFFFu);
}

struct SearchWindowOptions {
    // Receives every new result limit the window picks.
    std::function<void(std::uint64_t)> on_limit_changed;
    // "open_cleaner"; empty does nothing.
    std::function<void(const palette::ThemePalette&)> open_cleaner;
    // The query job's link; empty: the engine over the process's search state.
    std::shared_ptr<SearchJobLink> link;
};

struct CreatedSearchWindow {
    std::unique_ptr<SearchWindowState> state;
    HWND hwnd = nullptr;
};

// Creates the window hidden, with its EDIT (id 501) and the program's seams. The error names the
// failed call. UI thread.
[[nodiscard]] std::expected<CreatedSearchWindow, std::string> create_search_window(const config::AppConfig& config,
                                                                                   const palette::ThemePalette& palette,
                                                                                   SearchWindowOptions options = {});

// Clears the window's user data, destroys it (an error is ignored) and frees the state with its
// font, brush and target.
void destroy_search_window(std::unique_ptr<SearchWindowState> state, HWND hwnd);

// A fresh configuration copy (the lock state kept, see `adopt_search_config`) and palette: render
// DPI, the EDIT's font, place and brush; a visible window repaints.
void apply_search_window_config(SearchWindowState& state,
                                const config::AppConfig& config,
                                double ui_scale,
                                const palette::ThemePalette& palette);

// The state of a search window, or null.
[[nodiscard]] SearchWindowState* search_state_of(HWND hwnd);

// The window's scale: window DPI x clamp(`UiScale`) / 96.
[[nodiscard]] double search_window_dpi_scale(HWND hwnd);

// WM_PAINT's drawing: `paint_search_window` at the window's client size and scale.
void paint_search_window(SearchWindowState& state);

// The messages this file handles; none for the others. Input handlers go before it.
[[nodiscard]] std::optional<LRESULT> handle_search_message(SearchWindowState& state,
                                                           HWND hwnd,
                                                           UINT message,
                                                           WPARAM wparam,
                                                           LPARAM lparam);

LRESULT CALLBACK search_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

// The EDIT's subclass procedure; calls the EDIT's previous procedure, kept once per process.
LRESULT CALLBACK search_edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
// The EDIT's previous procedure (null before the first window was made).
[[nodiscard]] WNDPROC previous_edit_proc();

// The QuickLook lookup over this machine: files, environment, running processes, the index.
[[nodiscard]] QuickLookLookup system_quicklook_lookup();

}  // namespace kx::ui::search_window::win
