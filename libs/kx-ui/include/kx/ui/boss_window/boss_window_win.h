#pragma once

// Windows-only: the boss-key window. Its look is `paint_boss_window`; only the document text is a
// real EDIT. Every function runs on the thread that created the window.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kx/ui/canvas.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/win/gdi_handle.h"
#include "kx/ui/win/render_target.h"

#include <windows.h>

namespace kx::ui::boss_window::win {

inline constexpr wchar_t kBossWindowClass[] = L"VelloranBossWnd";

// The window's user data from `create_boss_window` until `destroy_boss_window` frees it.
struct BossWindowState {
    HWND window = nullptr;
    HWND edit = nullptr;  // control 7001; null when it could not be made
    ui::win::UniqueFont font;
    ui::win::UniqueBrush brush;  // white, the EDIT's background
    std::optional<ui::win::WindowRenderTarget> render_target;
    RectF close_glyph;       // logical units, set by every paint
    std::int32_t width = 0;  // client pixels
    std::int32_t height = 0;
    float scale = 1;
    std::int32_t char_count = 0;
    bool wps = false;

    BossWindowState() = default;
    BossWindowState(const BossWindowState&) = delete;
    BossWindowState& operator=(const BossWindowState&) = delete;
};

// Registers the class and creates the window hidden over the work area; the error names the
// failed call.
[[nodiscard]] std::expected<HWND, std::string> create_boss_window(std::string_view style);
// Hides a visible window; otherwise fits it to the work area, takes `style`, shows it in front
// and focuses the EDIT.
void toggle_boss_window(HWND window, std::string_view style);
// Recomputes the scale from the window's DPI and places the EDIT on the page.
void layout_boss_edit(BossWindowState& state);
LRESULT CALLBACK boss_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
// Detaches and destroys the window, then frees its state (the EDIT's font and brush after the
// EDIT is gone). Nothing for a window without state.
void destroy_boss_window(HWND window);

// Null for a window that is not a boss window (or no longer has its state).
[[nodiscard]] const BossWindowState* boss_window_state_for_testing(HWND window);
// While set, every paint of a boss window also draws its frame, afresh, on `recorder`.
void set_boss_frame_recorder_for_testing(RecordingCanvas* recorder);

}  // namespace kx::ui::boss_window::win
