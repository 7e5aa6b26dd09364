#include "controller/host_window_win.h"

#include <cstdint>
#include <cstring>
#include <expected>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "controller/host_dispatch.h"
#include "kx/core/crypto.h"
#include "kx/core/diagnostics.h"
#include "kx/core/native/desktop_win.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/text.h"
#include "kx/core/win/error.h"

namespace kx::app {

namespace {

class Win32HostPlatform : public HostPlatform {
public:
    explicit Win32HostPlatform(HWND host) : host_(host) {}

    bool foreground_is_fullscreen() override { return core::native::is_foreground_fullscreen(); }
    void post_quit() override { PostQuitMessage(0); }
    void set_timer(std::uint32_t id, std::uint32_t period_ms) override {
        (void)SetTimer(host_, id, period_ms, nullptr);
    }
    void kill_timer(std::uint32_t id) override { (void)KillTimer(host_, id); }
    void hide_window(WindowHandle window) override { (void)ShowWindow(static_cast<HWND>(window), SW_HIDE); }
    void destroy_window(WindowHandle window) override { (void)DestroyWindow(static_cast<HWND>(window)); }
    bool hide_desktop_icons() override { return core::native::set_desktop_icons_visible(false); }
    void clear_desktop_window_cache() override { core::native::clear_desktop_window_cache(); }

private:
    HWND host_ = nullptr;
};

std::uint32_t post_to(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
    if (PostMessageW(window, message, wparam, lparam)) {
        return 0;
    }
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_INVALID_WINDOW_HANDLE;
}

Controller* attached(HWND window) {
    return reinterpret_cast<Controller*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// A random 64-bit ticket, never 0; none when the system's generator fails.
std::optional<std::uint64_t> random_ticket() {
    const std::expected<crypto::Bytes, std::string> bytes = crypto::random_bytes(sizeof(std::uint64_t));
    if (!bytes || bytes->size() != sizeof(std::uint64_t)) {
        return std::nullopt;
    }
    std::uint64_t ticket = 0;
    std::memcpy(&ticket, bytes->data(), sizeof ticket);
    return ticket;
}

// Results waiting for the host window, by a ticket another process cannot guess.
template <typename T>
class HandOverSlot {
public:
    // 0 (the result dropped) only when no random ticket could be drawn.
    LPARAM put(std::unique_ptr<T> value) {
        std::lock_guard lock(mutex_);
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::optional<std::uint64_t> ticket = random_ticket();
            if (!ticket) {
                break;
            }
            if (*ticket != 0 && !waiting_.contains(*ticket)) {
                waiting_[*ticket] = std::move(value);
                return static_cast<LPARAM>(*ticket);
            }
        }
        core::diag_log_warn("后台结果无法交给主窗口: 随机数不可用");
        return 0;
    }
    // None for a ticket this process did not hand out, or one already taken.
    std::unique_ptr<T> take(LPARAM ticket) {
        std::lock_guard lock(mutex_);
        const auto it = waiting_.find(static_cast<std::uint64_t>(ticket));
        if (it == waiting_.end()) {
            return nullptr;
        }
        std::unique_ptr<T> value = std::move(it->second);
        waiting_.erase(it);
        return value;
    }

private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::unique_ptr<T>> waiting_;
};

HandOverSlot<UpdateCheckResult>& update_check_slot() {
    static HandOverSlot<UpdateCheckResult> slot;
    return slot;
}

HandOverSlot<UpdateDownloadResult>& update_download_slot() {
    static HandOverSlot<UpdateDownloadResult> slot;
    return slot;
}

// True when the message is one of the host's (it then returns 0).
bool handle_host_message(Controller& c, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            c.platform->post_quit();
            return true;
        case WM_ENDSESSION:
            on_end_session(c, wparam);
            return true;
        case WM_TIMER:
            on_timer(c, wparam);
            return true;
        case WM_HOTKEY:
            on_hotkey(c, static_cast<std::int64_t>(wparam));
            return true;
        case WM_CLIPBOARDUPDATE:
            on_clipboard_update(c);
            return true;
        case kMsgTrayCallback:
            on_tray_callback(c, static_cast<std::uint64_t>(lparam));
            return true;
        case kMsgUiCommand:
            (void)drain_ui_commands(c);
            return true;
        case kMsgWeatherReady:
            on_weather_ready(c);
            return true;
        case kMsgDesktopChanged:
            on_desktop_changed(c);
            return true;
        case kMsgShowSearch:
            on_show_search(c);
            return true;
        case kMsgUpdateCheckResult:
            on_update_check_result(c, update_check_slot().take(lparam));
            return true;
        case kMsgUpdateDownloadResult:
            on_update_download_result(c, update_download_slot().take(lparam));
            return true;
        case kMsgBossPreview:
            on_boss_preview(c, wparam);
            return true;
        case kMsgBlackoutPreview:
            on_blackout_preview(c);
            return true;
        case kMsgFullscreenShotKey:
            on_fullscreen_shot_key(c);
            return true;
        case kMsgTranslatePreview:
            on_translate_preview(c, wparam);
            return true;
        default:
            if (message == taskbar_created_message()) {
                on_taskbar_created(c);
                return true;
            }
            return false;
    }
}

// Without a controller a handed-over result is freed unread.
void drop_handed_over_result(UINT message, LPARAM lparam) {
    if (message == kMsgUpdateCheckResult) {
        (void)update_check_slot().take(lparam);
    } else if (message == kMsgUpdateDownloadResult) {
        (void)update_download_slot().take(lparam);
    }
}

}  // namespace

LRESULT CALLBACK host_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    try {
        Controller* c = attached(window);
        if (c == nullptr) {
            drop_handed_over_result(message, lparam);
            return DefWindowProcW(window, message, wparam, lparam);
        }
        if (handle_host_message(*c, message, wparam, lparam)) {
            return 0;
        }
    } catch (const std::exception& e) {
        core::diag_log_warn(core::fill_template("host_wnd_proc 异常: {}", {e.what()}));
        return 0;
    } catch (...) {
        core::diag_log_warn("host_wnd_proc 异常");
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

std::expected<HWND, std::string> create_host_window(HINSTANCE instance) {
    static std::once_flag registered;
    static DWORD register_error = 0;
    std::call_once(registered, [instance] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = host_wnd_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kHostWindowClass;
        if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            register_error = GetLastError();
        }
    });
    if (register_error != 0) {
        return std::unexpected(core::win::win32_error_text("RegisterClassExW", register_error));
    }
    HWND host = CreateWindowExW(0, kHostWindowClass, L"Velloran", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance,
                                nullptr);
    if (host == nullptr) {
        return std::unexpected(core::win::last_error_text("CreateWindowExW"));
    }
    // An elevated copy still hears Explorer's restart (a failure only loses the re-added icon).
    (void)ChangeWindowMessageFilterEx(host, taskbar_created_message(), MSGFLT_ALLOW, nullptr);
    return host;
}

void attach_controller(HWND host, Controller* controller) {
    SetWindowLongPtrW(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller));
}

Controller* detach_controller(HWND host) {
    return reinterpret_cast<Controller*>(SetWindowLongPtrW(host, GWLP_USERDATA, 0));
}

void start_host_timers(HWND host) {
    for (const HostTimerSpec& timer : kHostTimers) {
        (void)SetTimer(host, timer.id, timer.period_ms, nullptr);
    }
}

std::unique_ptr<HostPlatform> make_win32_host_platform(HWND host) {
    return std::make_unique<Win32HostPlatform>(host);
}

UiCommandSender make_ui_command_sender(std::shared_ptr<CommandQueue> queue, HWND host) {
    return UiCommandSender{std::move(queue), [host] { return post_to(host, kMsgUiCommand); }};
}

std::function<std::uint32_t()> post_show_search_callback(HWND host) {
    return [host] { return post_to(host, kMsgShowSearch); };
}

std::function<std::uint32_t()> post_desktop_folder_changed_callback(HWND host) {
    return [host] { return post_to(host, kMsgDesktopChanged); };
}

std::function<std::uint32_t(std::int32_t, std::int32_t)> post_desktop_right_click_callback(HWND overlay) {
    return [overlay](std::int32_t x, std::int32_t y) {
        return post_to(overlay, kMsgOverlayDesktopRightClick, static_cast<WPARAM>(static_cast<LONG_PTR>(x)),
                       static_cast<LPARAM>(y));
    };
}

LPARAM hand_over_update_check_result(std::unique_ptr<UpdateCheckResult> result) {
    return update_check_slot().put(std::move(result));
}

void post_update_check_result(HWND host, std::unique_ptr<UpdateCheckResult> result) {
    const LPARAM ticket = update_check_slot().put(std::move(result));
    if (ticket != 0 && !PostMessageW(host, kMsgUpdateCheckResult, 0, ticket)) {
        (void)update_check_slot().take(ticket);
    }
}

LPARAM hand_over_update_download_result(std::unique_ptr<UpdateDownloadResult> result) {
    return update_download_slot().put(std::move(result));
}

void post_update_download_result(HWND host, std::unique_ptr<UpdateDownloadResult> result) {
    const LPARAM ticket = update_download_slot().put(std::move(result));
    if (ticket != 0 && !PostMessageW(host, kMsgUpdateDownloadResult, 0, ticket)) {
        (void)update_download_slot().take(ticket);
    }
}

UINT taskbar_created_message() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

}  // namespace kx::app
