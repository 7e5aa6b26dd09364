#pragma once

// Windows-only: the low-level keyboard and mouse hooks. The full-screen key, the desktop right
// click and the double Ctrl each run on a thread of their own that only installs its hook and
// pumps messages, so a busy UI thread never holds up the desktop's input (Windows silently drops
// a low-level hook that misses its time-out). The Win-chord hook lives on the thread that
// installs it (the settings window's, while it records a hotkey). The decisions are the
// process-wide states of kx/core/hotkeys/hook_states.h.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "kx/core/hotkeys/hook_states.h"

#include <windows.h>

namespace kx::core::native {

[[nodiscard]] hotkeys::FullscreenKeyState& fullscreen_key_state();
[[nodiscard]] hotkeys::WinChordState& win_chord_state();
[[nodiscard]] hotkeys::RightClickState& right_click_state();
[[nodiscard]] hotkeys::DoubleCtrlState& double_ctrl_state();

// Full-screen key: `message` is posted to `target` (both parameters 0) when the armed key is
// pressed while another program's full-screen window is in front. Starts thread
// "fullscreen-key-hook" unless it runs. The error names a hook that could not be installed; the
// thread then runs without it.
[[nodiscard]] std::expected<void, std::string> install_fullscreen_hotkey_hook(HWND target, UINT message);
void arm_fullscreen_key(bool active, std::uint32_t modifiers, std::uint32_t vk);
// Disarms, then ends the thread, which removes its hook; waits up to 1 s for it.
void remove_fullscreen_hotkey_hook();

// Desktop right click: `handler` (replacing an earlier one) gets the screen point of a right
// click on the desktop, on a short-lived thread of its own. Enables the takeover and starts
// thread "desktop-rclick" unless it runs.
[[nodiscard]] std::expected<void, std::string> start_right_click_hook(hotkeys::RightClickHandler handler);
// Off also forgets a swallowed press.
void set_desktop_right_click(bool enabled);
// Disables, then ends the thread; waits up to 1 s for it.
void stop_right_click_hook();

// Double Ctrl: `callback` (replacing an earlier one) runs on a short-lived thread of its own.
// Starts thread "double-ctrl-hook" unless it runs.
[[nodiscard]] std::expected<void, std::string> start_double_ctrl_hook(std::function<void()> callback, bool enabled);
// Off also forgets a first tap.
void set_double_ctrl(bool enabled);
// Disables, then ends the thread; waits up to 1 s for it.
void stop_double_ctrl_hook();

// Win chords: removes an earlier chord hook, arms with `callback` and installs the hook on the
// calling thread, whose message loop must run while it records. The callback runs on that
// thread inside the hook: it should only post a message. Disarmed again when the hook cannot be
// installed.
[[nodiscard]] std::expected<void, std::string> install_win_chord_hook(hotkeys::ChordCallback callback);
// Disarms, drops the callback and removes the hook (a failure is ignored). Call on the thread
// that installed it.
void remove_win_chord_hook();

// Thread ids, 0 for a thread that does not run (or a hook not installed / not run yet).
struct HookThreads {
    DWORD fullscreen_key = 0;
    DWORD right_click = 0;
    DWORD double_ctrl = 0;
    DWORD win_chord = 0;
};
// The threads that run the hooks' message loops.
[[nodiscard]] HookThreads hook_threads();
// The thread each hook procedure last ran on.
[[nodiscard]] HookThreads hook_procedure_threads_for_testing();
// A hook thread of `hook_type` with a procedure that passes everything on, started and stopped
// as the real ones are.
[[nodiscard]] std::expected<void, std::string> start_hook_thread_for_testing(int hook_type);
void stop_hook_thread_for_testing();

}  // namespace kx::core::native
