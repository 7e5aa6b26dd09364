#pragma once

// Windows-only: the settings window `QuorrelSettingsWnd`. Its procedure translates messages
// into the neutral handlers of kx/ui/settings_window/settings_frame.h and paints through
// Direct2D at window DPI x clamp(`UiScale`), so painters draw in logical units.
#include <cstddef>
#include <memory>
#include <optional>

#include "kx/ui/settings_window/settings_state.h"

#include <windows.h>

namespace kx::ui::settings::win {

inline constexpr wchar_t kSettingsWindowClass[] = L"QuorrelSettingsWnd";
// wParam: modifier flags, lParam: virtual key; posted by the Win-chord capture hook.
inline constexpr UINT kMsgCapturedHotkey = WM_USER + 77;
// Posted when a worker delivered a step to the window's mailbox.
inline constexpr UINT kMsgMailbox = WM_USER + 78;
inline constexpr UINT_PTR kSettingsTimerId = 90;
inline constexpr UINT kSettingsTimerMs = 1000;

LRESULT CALLBACK settings_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

// Creates the window for `state`, shows it and runs its loop on the calling (UI) thread until
// the state asks to close or a quit message arrives; every other window of the thread is served
// meanwhile. Then removes a capture hook left installed, kills timer 90 and destroys the window.
[[nodiscard]] SettingsRunResult run_settings_window(std::unique_ptr<SettingsState> state,
                                                    const SettingsRunOptions& options);

// The window's hooks served by the dialogs, the popup menu, the power clock, the proxy settings
// and the Win-chord hook; `post_to_host` is the start-up road's, which knows the host window.
[[nodiscard]] SettingsServices win32_settings_services();

// Brings this thread's open settings window to the front, switched to `page` when one is given.
// False when none is open.
bool raise_settings_window(std::optional<std::size_t> page);

}  // namespace kx::ui::settings::win
