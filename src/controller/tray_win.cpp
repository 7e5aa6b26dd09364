#include "controller/tray_win.h"

#include <mutex>
#include <vector>

#include "controller/host_dispatch.h"
#include "kx/core/diagnostics.h"
#include "kx/core/native/child_process.h"
#include "kx/core/native/desktop_win.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/native/shell.h"
#include "kx/core/native/system_changes.h"
#include "kx/core/text.h"
#include "kx/core/win/error.h"
#include "kx/core/win/wide.h"
#include "kx/ui/win/menu.h"

namespace kx::app {

namespace {

std::mutex g_notify_mutex;
NotifyIconCall g_notify_icon;

BOOL notify_icon(DWORD message, NOTIFYICONDATAW& data) {
    NotifyIconCall call;
    {
        std::lock_guard lock(g_notify_mutex);
        call = g_notify_icon;
    }
    if (call) {
        return call(message, data);
    }
    return Shell_NotifyIconW(message, &data);
}

HICON load_tray_icon() {
    if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1))) {
        return icon;
    }
    return LoadIconW(nullptr, IDI_APPLICATION);
}

class Win32HotkeyTarget : public HotkeyTarget {
public:
    explicit Win32HotkeyTarget(HWND host) : host_(host) {}

    bool register_hotkey(std::int32_t id, std::uint32_t modifiers, std::uint32_t vk) override {
        return RegisterHotKey(host_, id, modifiers, vk) != FALSE;
    }
    void unregister_hotkey(std::int32_t id) override { (void)UnregisterHotKey(host_, id); }

private:
    HWND host_ = nullptr;
};

}  // namespace

NOTIFYICONDATAW tray_add_record(HWND host, HICON icon, std::string_view tip) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = host;
    data.uID = ui::win::kTrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kMsgTrayCallback;
    data.hIcon = icon;
    ui::win::copy_utf8_to_wide_buffer(data.szTip, std::size(data.szTip), tip);
    return data;
}

NOTIFYICONDATAW tray_tip_record(HWND host, std::string_view tip) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = host;
    data.uID = ui::win::kTrayIconId;
    data.uFlags = NIF_TIP;
    ui::win::copy_utf8_to_wide_buffer(data.szTip, std::size(data.szTip), tip);
    return data;
}

void set_notify_icon_for_testing(NotifyIconCall call) {
    std::lock_guard lock(g_notify_mutex);
    g_notify_icon = std::move(call);
}

void sync_tray_icon(TrayIconRecord& tray, HWND host, bool wanted, std::string_view tip) {
    tray.window = host;
    if (wanted && !tray.added) {
        NOTIFYICONDATAW data = tray_add_record(host, load_tray_icon(), tip);
        tray.added = notify_icon(NIM_ADD, data) != FALSE;
        if (!tray.added) {
            core::diag_log_warn("托盘图标添加失败");
        }
        return;
    }
    if (!wanted && tray.added) {
        ui::win::TrayIcon icon{.host = host, .added = true};
        ui::win::remove_tray_icon(icon);
        tray.added = icon.added;
        return;
    }
    if (wanted) {
        NOTIFYICONDATAW data = tray_tip_record(host, tip);
        (void)notify_icon(NIM_MODIFY, data);
    }
}

std::shared_ptr<HotkeyTarget> make_win32_hotkey_target(HWND host) {
    return std::make_shared<Win32HotkeyTarget>(host);
}

bool run_schtasks_hidden(std::span<const std::string> arguments) {
    if (const std::expected<int, std::string> run = core::native::system_changes().run_schtasks(arguments); !run) {
        core::diag_log_warn("schtasks.exe 未能运行或未按时结束: " + run.error());
        return false;
    }
    return true;
}

void install_tray_services(Controller& c) {
    TrayApplyServices& shell = c.services.shell;
    shell.sync_tray_icon = [&c](bool wanted, std::string tip) {
        sync_tray_icon(c.tray, static_cast<HWND>(c.hwnd), wanted, tip);
    };
    shell.popup_menu_at_cursor = [&c](std::span<const ui::MenuItem> items) {
        const POINT at = core::native::cursor_pos();
        return ui::win::show_popup_menu(static_cast<HWND>(c.hwnd), at.x, at.y, items);
    };
    shell.hotkeys = make_win32_hotkey_target(static_cast<HWND>(c.hwnd));
    shell.set_desktop_icons_visible = [](bool visible) { (void)core::native::set_desktop_icons_visible(visible); };
    shell.ensure_desktop_view_visible = [] { core::native::ensure_desktop_view_visible(); };
    shell.run_schtasks = [](std::span<const std::string> arguments) { (void)run_schtasks_hidden(arguments); };
    c.services.show_tray_balloon = [&c](std::string title, std::string text) {
        ui::win::show_tray_balloon(static_cast<HWND>(c.hwnd), c.tray.added, title, text);
    };
    c.services.remove_tray_icon = [&c] {
        ui::win::TrayIcon icon{.host = static_cast<HWND>(c.hwnd), .added = c.tray.added};
        ui::win::remove_tray_icon(icon);
        c.tray.added = icon.added;
    };
}

}  // namespace kx::app
