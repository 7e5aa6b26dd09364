#pragma once

// Windows-only: the cleaner window `PellworthScrubbardWnd` on its own thread "cleaner-module".
// Its procedure translates messages into the neutral handlers of
// kx/ui/cleaner_window/cleaner_frame.h and paints through Direct2D at window DPI x
// clamp(`UiScale`), so painters draw in logical units.
#include <atomic>
#include <functional>

#include "kx/core/palette.h"
#include "kx/ui/cleaner_window/cleaner_state.h"

#include <windows.h>

namespace kx::ui::cleaner_window::win {

inline constexpr wchar_t kCleanerWindowClass[] = L"PellworthScrubbardWnd";

// The open cleaner window (null when none): set right after creation, cleared when its thread ends.
extern std::atomic<HWND> CleanerHwnd;
// An opening is under way: set by `open_cleaner_window`, cleared once creation succeeded or
// failed, and again at the thread's end.
extern std::atomic<bool> CleanerOpening;

// Makes one opening's seams, on the opener's thread.
using CleanerServicesFactory = std::function<CleanerServices()>;

// From any thread: brings the open window to the front, or starts the thread "cleaner-module"
// with a copy of `palette` and the factory's services. Returns at once; reports nothing.
void open_cleaner_window(const palette::ThemePalette& palette, const CleanerServicesFactory& make_services);

// The thread's body: builds the state, creates and shows the window, starts the first junk scan,
// runs the loop until the window closes, then tears everything down and trims the working set.
void run_cleaner_window(palette::ThemePalette palette, CleanerServices services);

LRESULT CALLBACK cleaner_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

// The program's seams: message boxes and the system folder picker, Explorer's context menu,
// the task actions and the painter; `start_index_scan` is the opener's. Tasks not in this program yet are
// logged once as unavailable.
[[nodiscard]] CleanerServices win32_cleaner_services(std::function<void()> start_index_scan);

// After the start-up: on a thread of its own, finishes or undoes a chat migration that was cut
// off (each step logged, a box when it cannot decide). The window's opening does the same.
void recover_chat_migration_at_start();

}  // namespace kx::ui::cleaner_window::win
