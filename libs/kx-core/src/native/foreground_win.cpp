#include "kx/core/native/foreground_win.h"

#include "kx/core/native/desktop_win.h"
#include "kx/core/native/input_win.h"
#include "kx/core/text.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"

#include <mutex>
#include <vector>

namespace kx::core::native {
namespace {

struct Overrides {
    std::mutex mutex;
    std::function<bool()> fullscreen_test;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

void tap_alt() {
    constexpr hotkeys::KeyInput kTap[] = {{.vk = VK_MENU, .key_up = false}, {.vk = VK_MENU, .key_up = true}};
    (void)send_keys(kTap);
}

ScreenRect from_rect(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

ForegroundFacts read_foreground_facts() {
    ForegroundFacts facts;
    HWND fg = GetForegroundWindow();
    if (fg == nullptr) {
        return facts;
    }
    facts.exists = true;
    facts.minimized = IsIconic(fg) != FALSE;
    facts.visible = IsWindowVisible(fg) != FALSE;
    DWORD pid = 0;
    GetWindowThreadProcessId(fg, &pid);
    facts.own_process = pid == 0 || pid == GetCurrentProcessId();
    facts.class_name = window_class_name(fg);
    RECT window{};
    if (GetWindowRect(fg, &window)) {
        facts.window_rect = from_rect(window);
    }
    HMONITOR monitor = MonitorFromWindow(fg, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
        facts.monitor_rect = from_rect(info.rcMonitor);
    }
    return facts;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM out) noexcept {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        reinterpret_cast<std::vector<MonitorRects>*>(out)->push_back(
            {from_rect(info.rcMonitor), from_rect(info.rcWork)});
    }
    return TRUE;
}

}  // namespace

bool force_foreground(HWND window) {
    if (window == nullptr || !IsWindow(window)) {
        return false;
    }
    if (IsIconic(window)) {
        ShowWindow(window, SW_RESTORE);
    } else if (!IsWindowVisible(window)) {
        ShowWindow(window, SW_SHOW);
    }
    if (!IsWindowEnabled(window)) {
        return false;
    }
    const DWORD self = GetCurrentThreadId();
    DWORD fg_thread = 0;
    if (HWND fg = GetForegroundWindow(); fg != nullptr) {
        fg_thread = GetWindowThreadProcessId(fg, nullptr);
    }
    const bool attached = fg_thread != 0 && fg_thread != self && AttachThreadInput(self, fg_thread, TRUE) != FALSE;
    BringWindowToTop(window);
    SetForegroundWindow(window);
    SetFocus(window);
    if (attached) {
        AttachThreadInput(self, fg_thread, FALSE);
    }
    return GetForegroundWindow() == window;
}

bool bring_to_foreground(HWND window) {
    if (force_foreground(window) || force_foreground(window)) {
        return true;
    }
    tap_alt();
    if (force_foreground(window)) {
        return true;
    }
    if (window == nullptr || !IsWindow(window)) {
        return false;
    }
    // Read before the topmost pass: a window created topmost goes back to topmost.
    const bool was_topmost = (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    constexpr UINT kZOnly = SWP_NOMOVE | SWP_NOSIZE;
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, kZOnly);
    const bool ok = force_foreground(window);
    SetWindowPos(window, was_topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, kZOnly);
    return ok;
}

bool is_foreground_fullscreen() {
    std::function<bool()> test;
    {
        std::lock_guard lock(overrides().mutex);
        test = overrides().fullscreen_test;
    }
    if (test) {
        return test();
    }
    return is_fullscreen_foreground(read_foreground_facts());
}

void set_fullscreen_test_for_testing(std::function<bool()> test) {
    std::lock_guard lock(overrides().mutex);
    overrides().fullscreen_test = std::move(test);
}

ScreenSize primary_screen_size() {
    return clamp_primary_size({GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
}

ScreenRect work_area() {
    RECT r{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) {
        return kFallbackWorkArea;
    }
    return from_rect(r);
}

ScreenBounds virtual_screen_bounds() {
    const ScreenBounds reported{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                                GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    return choose_virtual_bounds(reported, primary_screen_size());
}

ScreenLayout current_screen_layout() {
    ScreenLayout layout;
    layout.primary = primary_screen_size();
    layout.work_area = work_area();
    layout.dpi = GetDpiForSystem();
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&layout.monitors));
    return layout;
}

std::string screen_layout_key() {
    return build_screen_layout_key(current_screen_layout());
}

std::uint32_t idle_time_ms() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!GetLastInputInfo(&info)) {
        return 0;
    }
    return idle_elapsed_ms(GetTickCount(), info.dwTime);
}

POINT cursor_pos() {
    POINT p{};
    if (!GetCursorPos(&p)) {
        return POINT{0, 0};
    }
    return p;
}

std::string window_title(HWND window) {
    if (window == nullptr) {
        return {};
    }
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return {};
    }
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, buffer.data(), length + 1);
    if (copied <= 0) {
        return {};
    }
    buffer.resize(static_cast<size_t>(copied));
    return win::from_wide(buffer);
}

std::string describe_window(HWND window) {
    if (window == nullptr) {
        return std::string(kNoWindowText);
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return describe_window_text(reinterpret_cast<std::uintptr_t>(window), window_class_name(window),
                                window_title(window), pid);
}

bool window_process_matches(HWND window, std::string_view needle_lower) {
    if (window == nullptr) {
        return false;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    const std::optional<std::filesystem::path> image = process_image_path(pid);
    if (!image) {
        return false;
    }
    const std::string name = ascii_lower(win::from_wide(image->filename().wstring()));
    return name.find(needle_lower) != std::string::npos;
}

std::expected<void, std::string> post_message(HWND window, UINT message) {
    if (!PostMessageW(window, message, 0, 0)) {
        return std::unexpected(win::last_error_text("PostMessageW"));
    }
    return {};
}

std::optional<std::filesystem::path> process_image_path(std::uint32_t pid) {
    if (pid == 0) {
        return std::nullopt;
    }
    win::UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        return std::nullopt;
    }
    std::wstring buffer(1024, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size) || size == 0) {
        return std::nullopt;
    }
    buffer.resize(size);
    return std::filesystem::path(buffer);
}

}  // namespace kx::core::native
