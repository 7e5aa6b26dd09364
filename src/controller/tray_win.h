#pragma once

// Windows-only: the tray icon of the host window, the hotkeys registered on it, showing the tray
// menu at the cursor and the schtasks fallback; `install_tray_services` puts them into the hooks.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "controller/controller.h"
#include "controller/hotkey_registration.h"

#include <windows.h>

#include <shellapi.h>

namespace kx::app {

// The record NIM_ADD sends: icon 1 of `host`, callback message WM_APP+0x65, icon and tip.
[[nodiscard]] NOTIFYICONDATAW tray_add_record(HWND host, HICON icon, std::string_view tip);
// The record NIM_MODIFY sends to refresh the tip alone.
[[nodiscard]] NOTIFYICONDATAW tray_tip_record(HWND host, std::string_view tip);

// Every Shell_NotifyIconW call of `sync_tray_icon` goes through this. Null restores the system's.
using NotifyIconCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW& data)>;
void set_notify_icon_for_testing(NotifyIconCall call);

// Adds the icon when wanted and not added (`added` set only when that succeeds), removes it when
// added and not wanted, and otherwise refreshes only the tip of a shown icon.
void sync_tray_icon(TrayIconRecord& tray, HWND host, bool wanted, std::string_view tip);

// RegisterHotKey / UnregisterHotKey on `host`.
[[nodiscard]] std::shared_ptr<HotkeyTarget> make_win32_hotkey_target(HWND host);

// Runs the system folder's "schtasks.exe" with the arguments through the process's system changes
// (no console window, bounded in time; a dry run only logs it). False when it could not be
// started or did not end in time.
bool run_schtasks_hidden(std::span<const std::string> arguments);

// Fills the hooks of `c.services` this module implements, for the host window `c.hwnd`:
// `shell.sync_tray_icon`, `shell.popup_menu_at_cursor`, `shell.hotkeys`,
// `shell.set_desktop_icons_visible`, `shell.ensure_desktop_view_visible`, `shell.run_schtasks`,
// `show_tray_balloon` and `remove_tray_icon`. `c` must outlive the hooks.
void install_tray_services(Controller& c);

}  // namespace kx::app
