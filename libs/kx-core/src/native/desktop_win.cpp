#include "kx/core/native/desktop_win.h"

#include "kx/core/native/foreground_win.h"
#include "kx/core/native/screen.h"
#include "kx/core/win/wide.h"

#include <mutex>
#include <optional>

namespace kx::core::native {
namespace {

using Clock = std::chrono::steady_clock;

struct DesktopHostCache {
    HWND host = nullptr;
    HWND defview = nullptr;
    HWND listview = nullptr;
    std::optional<Clock::time_point> last_lookup;
};

struct CacheState {
    std::mutex mutex;
    DesktopHostCache cache;
    std::function<Clock::time_point()> clock;
};

CacheState& state() {
    static CacheState s;
    return s;
}

Clock::time_point now_locked(CacheState& s) {
    return s.clock ? s.clock() : Clock::now();
}

HWND defview_of(HWND top) {
    return FindWindowExW(top, nullptr, L"SHELLDLL_DefView", nullptr);
}

BOOL CALLBACK take_first_view_host(HWND top, LPARAM out) noexcept {
    if (defview_of(top) != nullptr) {
        *reinterpret_cast<HWND*>(out) = top;
        return FALSE;
    }
    return TRUE;
}

DesktopHostCache look_up_desktop() {
    DesktopHostCache found;
    HWND progman = FindWindowW(L"Progman", nullptr);
    if (progman != nullptr && defview_of(progman) != nullptr) {
        found.host = progman;
    } else {
        HWND host = nullptr;
        EnumWindows(take_first_view_host, reinterpret_cast<LPARAM>(&host));
        found.host = host;
    }
    if (found.host != nullptr) {
        found.defview = defview_of(found.host);
        found.listview = FindWindowExW(found.defview, nullptr, L"SysListView32", nullptr);
    }
    return found;
}

bool has_visible_style(HWND window) {
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

}  // namespace

HWND find_desktop_windows() {
    CacheState& s = state();
    std::lock_guard lock(s.mutex);
    DesktopHostCache& c = s.cache;
    if (c.host != nullptr) {
        if (IsWindow(c.host) && defview_of(c.host) != nullptr) {
            return c.host;
        }
        if (c.last_lookup && desktop_lookup_throttled(now_locked(s) - *c.last_lookup)) {
            return nullptr;
        }
    }
    const Clock::time_point now = now_locked(s);
    DesktopHostCache found = look_up_desktop();
    found.last_lookup = now;
    c = found;
    return c.host;
}

void clear_desktop_window_cache() {
    CacheState& s = state();
    std::lock_guard lock(s.mutex);
    s.cache.host = nullptr;
    s.cache.defview = nullptr;
    s.cache.listview = nullptr;
}

void ensure_desktop_view_visible() {
    (void)find_desktop_windows();
    HWND defview = nullptr;
    {
        CacheState& s = state();
        std::lock_guard lock(s.mutex);
        defview = s.cache.defview;
    }
    if (defview != nullptr && IsWindow(defview) && !has_visible_style(defview)) {
        ShowWindow(defview, SW_SHOW);
    }
}

bool set_desktop_icons_visible(bool visible) {
    ensure_desktop_view_visible();
    (void)find_desktop_windows();
    HWND listview = nullptr;
    {
        CacheState& s = state();
        std::lock_guard lock(s.mutex);
        listview = s.cache.listview;
    }
    if (listview == nullptr || !IsWindow(listview)) {
        return false;
    }
    ShowWindow(listview, visible ? SW_SHOW : SW_HIDE);
    return true;
}

bool place_above_desktop(HWND window) {
    if (window == nullptr) {
        return false;
    }
    HWND host = find_desktop_windows();
    if (host == nullptr) {
        return false;
    }
    HWND prev = GetWindow(host, GW_HWNDPREV);
    if (prev == window) {
        return true;
    }
    HWND insert_after = prev != nullptr ? prev : HWND_NOTOPMOST;
    return SetWindowPos(window, insert_after, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE) != FALSE;
}

std::string window_class_name(HWND window) {
    if (window == nullptr) {
        return {};
    }
    wchar_t buffer[129] = {};
    const int length = GetClassNameW(window, buffer, 129);
    if (length <= 0) {
        return {};
    }
    return win::from_wide(std::wstring_view(buffer, static_cast<size_t>(length)));
}

std::string release_desktop_capture() {
    if ((GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0) {
        return "右键正被按下，跳过";
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        HWND host = find_desktop_windows();
        if (host == nullptr) {
            break;
        }
        const DWORD thread = GetWindowThreadProcessId(host, nullptr);
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (thread == 0 || !GetGUIThreadInfo(thread, &info) || info.hwndCapture == nullptr ||
            !is_desktop_class(window_class_name(info.hwndCapture))) {
            break;
        }
        const DWORD self = GetCurrentThreadId();
        const bool attached = AttachThreadInput(self, thread, TRUE) != FALSE;
        ReleaseCapture();
        PostMessageW(info.hwndCapture, WM_CANCELMODE, 0, 0);
        if (attached) {
            AttachThreadInput(self, thread, FALSE);
        }
        Sleep(60);
    }
    HWND host = find_desktop_windows();
    if (host == nullptr) {
        return "(无)";
    }
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const DWORD thread = GetWindowThreadProcessId(host, nullptr);
    if (thread == 0 || !GetGUIThreadInfo(thread, &info) || info.hwndCapture == nullptr) {
        return "(无)";
    }
    return describe_window(info.hwndCapture);
}

void set_desktop_clock_for_testing(std::function<Clock::time_point()> clock) {
    CacheState& s = state();
    std::lock_guard lock(s.mutex);
    s.clock = std::move(clock);
}

}  // namespace kx::core::native
