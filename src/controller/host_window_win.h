#pragma once

// Windows-only: the hidden host window `QuorrelHostWnd`, its procedure, and the Win32 side of the
// controller (window calls, the command sender's wake-up, the posting callbacks).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "controller/controller.h"
#include "controller/ui_command.h"

#include <windows.h>

namespace kx::app {

inline constexpr wchar_t kHostWindowClass[] = L"QuorrelHostWnd";

// The host window's procedure. Without an attached `Controller` every message goes to
// DefWindowProcW (a boxed worker result is still freed); with one, the host's messages return 0.
LRESULT CALLBACK host_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

// Registers the class (once per process) and creates the hidden top-level host window.
[[nodiscard]] std::expected<HWND, std::string> create_host_window(HINSTANCE instance);

// Stores `controller` (not owned; it must outlive the attachment) as the window's user data.
void attach_controller(HWND host, Controller* controller);
// Sets the user data to 0 and returns what was attached.
Controller* detach_controller(HWND host);

// Timers 201 to 205 on the host window; failures are ignored.
void start_host_timers(HWND host);

// Window calls of the host: timers and windows through Win32, the full-screen test and the
// desktop icon list through kx-core native.
[[nodiscard]] std::unique_ptr<HostPlatform> make_win32_host_platform(HWND host);

// A sender whose wake-up posts the drain message to `host`.
[[nodiscard]] UiCommandSender make_ui_command_sender(std::shared_ptr<CommandQueue> queue, HWND host);

// The posting callbacks for the hook and watcher threads. Each returns 0 or the post's error code.
[[nodiscard]] std::function<std::uint32_t()> post_show_search_callback(HWND host);
[[nodiscard]] std::function<std::uint32_t()> post_desktop_folder_changed_callback(HWND host);
[[nodiscard]] std::function<std::uint32_t(std::int32_t x, std::int32_t y)> post_desktop_right_click_callback(
    HWND overlay);

// Hands a worker result over to the host window: the result waits in a process-wide slot and
// the returned ticket (random, 64 bits, never 0; 0 only when the system's generator failed and the
// result was dropped) is the message's lParam. The window procedure takes only results
// handed over this way, so an lParam posted by another process is never read as a pointer.
[[nodiscard]] LPARAM hand_over_update_check_result(std::unique_ptr<UpdateCheckResult> result);
[[nodiscard]] LPARAM hand_over_update_download_result(std::unique_ptr<UpdateDownloadResult> result);
// Hands `result` over and posts it to `host`; a result that cannot be posted is freed.
void post_update_check_result(HWND host, std::unique_ptr<UpdateCheckResult> result);
void post_update_download_result(HWND host, std::unique_ptr<UpdateDownloadResult> result);

// "TaskbarCreated": the shell broadcasts it when Explorer (re)starts; the tray icon is added again.
[[nodiscard]] UINT taskbar_created_message();

}  // namespace kx::app
