#pragma once

// Windows-only: the search window's input messages, the held modifiers and the query EDIT's
// subclass procedure.
#include <functional>
#include <optional>

#include "kx/ui/search_window/search_input.h"

#include <windows.h>

namespace kx::ui::search_window::win {

// Ctrl and Alt as held now (the asynchronous key state).
[[nodiscard]] KeyModifiers search_key_modifiers();
// Replaces the key state read by `search_key_modifiers`; an empty function restores it. Tests
// post key messages and say here which modifiers are held.
void set_search_key_modifiers_for_testing(std::function<KeyModifiers()> read);

// The input messages of the window procedure: WM_SIZE, keys, EN_CHANGE, timer 1,
// WM_CTLCOLOREDIT, the mouse and the wheel. None means default processing.
[[nodiscard]] std::optional<LRESULT> search_input_message(SearchWindowState& state,
                                                          HWND hwnd,
                                                          UINT msg,
                                                          WPARAM wp,
                                                          LPARAM lp);

// The query EDIT's subclass: forwards the window's keys and the wheel to the parent, swallows
// the Enter and Esc characters and draws the hint over an empty box; everything else goes to
// `previous`, the EDIT's own procedure (default processing when null).
[[nodiscard]] LRESULT search_edit_message(HWND edit, UINT msg, WPARAM wp, LPARAM lp, WNDPROC previous);

}  // namespace kx::ui::search_window::win
