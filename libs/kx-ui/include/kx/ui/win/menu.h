#pragma once

// Windows-only: showing a `MenuItem` list as a native popup menu, the tray helpers and window
// text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/ui/menu.h"
#include "kx/ui/win/gdi_handle.h"

#include <windows.h>

#include <shellapi.h>

namespace kx::ui::win {

inline constexpr wchar_t kPopupMenuHostClass[] = L"QuorrelPopupMenuHost";
// The tray icon's identifier within its host window.
inline constexpr UINT kTrayIconId = 1;

struct TrayIcon {
    HWND host = nullptr;
    bool added = false;
};

// Shows `items` at the screen point (physical pixels) and returns the chosen id, or none when
// the menu was dismissed or could not be shown. Blocks in the system's modal menu loop, which
// dispatches the thread's other messages; call on a thread with a message loop. Afterwards the
// window that was in front before is in front again.
[[nodiscard]] std::optional<std::uint32_t> show_popup_menu(HWND owner, int x, int y, std::span<const MenuItem> items);

// Appends `items` to `menu`. Bitmaps of bitmap rows go into `bitmaps`, which must outlive the
// menu's use. Entries that cannot be made are left out.
void build_popup_menu(HMENU menu, std::span<const MenuItem> items, std::vector<UniqueBitmap>& bitmaps);

// Deletes the icon when `icon.added`, then clears the flag whatever the result.
void remove_tray_icon(TrayIcon& icon);

// The modify request `show_tray_balloon` sends: balloon title and text only, no balloon icon.
[[nodiscard]] NOTIFYICONDATAW tray_balloon_record(HWND host, std::string_view title, std::string_view text);
// Nothing when the icon is not shown.
void show_tray_balloon(HWND host, bool icon_shown, std::string_view title, std::string_view text);

// Fills a fixed UTF-16 field of a system structure; the last unit always stays 0.
void copy_utf8_to_wide_buffer(wchar_t* buffer, std::size_t capacity_units, std::string_view utf8);

// Failures are ignored; nothing for no window.
void remove_clipboard_listener(HWND window);
void set_window_text(HWND window, std::string_view utf8);
// Empty when the window has no text or its length cannot be read.
[[nodiscard]] std::string get_window_text(HWND window);

}  // namespace kx::ui::win
