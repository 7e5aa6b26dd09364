// Second process for the native Wine tests.
//   desktop progman|workerw|progman-capture READY QUIT
//                                        stand-in desktop windows until QUIT is set; "-capture"
//                                        makes the icon list hold the mouse capture
//   fullscreen INSET READY QUIT          a foreground popup covering the primary monitor less INSET px
//   exit CODE                            exits with CODE
//   hold ALIVE_MUTEX QUIT                holds a named mutex until QUIT is set (at most 30 s)
//   same A B                             exits 0 when both arguments arrived equal, else 1
//   hotkey MODS VK READY QUIT            holds the hotkey (exit code 4 when it is taken) and shows a
//                                        new window each time it fires, until QUIT is set
//   clicktarget X Y LOG READY QUIT       a topmost 300 x 200 window at (X, Y) that appends each mouse
//                                        button and key message it gets to LOG ("msg wparam lparam"
//                                        in hexadecimal), until QUIT is set or the window is closed
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

LRESULT CALLBACK plain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void register_class(const wchar_t* name) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = plain_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    RegisterClassW(&wc);
}

HWND make_top(const wchar_t* cls, int x, int y, int w, int h) {
    register_class(cls);
    return CreateWindowExW(0, cls, L"", WS_POPUP, x, y, w, h, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

HWND make_child(const wchar_t* cls, HWND parent) {
    register_class(cls);
    return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, parent, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
}

HANDLE open_event(const char* name) {
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, wide.c_str());
}

int pump_until(HANDLE quit, DWORD limit_ms) {
    const ULONGLONG end = GetTickCount64() + limit_ms;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end) {
            return 3;
        }
        const DWORD r = MsgWaitForMultipleObjects(1, &quit, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            return 0;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

int run_desktop(const std::string& layout, HANDLE ready, HANDLE quit) {
    HWND host = nullptr;
    if (layout == "workerw") {
        // The wallpaper-worker layout: a Progman without view, an empty WorkerW, the one holding the view.
        ShowWindow(make_top(L"Progman", 900, 600, 40, 40), SW_SHOWNOACTIVATE);
        ShowWindow(make_top(L"WorkerW", 950, 600, 40, 40), SW_SHOWNOACTIVATE);
        host = make_top(L"WorkerW", 1000, 600, 60, 60);
    } else {
        host = make_top(L"Progman", 1000, 600, 60, 60);
    }
    HWND defview = make_child(L"SHELLDLL_DefView", host);
    HWND listview = make_child(L"SysListView32", defview);
    ShowWindow(host, SW_SHOWNOACTIVATE);
    if (layout.ends_with("-capture")) {
        SetCapture(listview);
    }
    SetEvent(ready);
    return pump_until(quit, 60000);
}

int run_fullscreen(int inset, HANDLE ready, HANDLE quit) {
    const int w = GetSystemMetrics(SM_CXSCREEN);
    const int h = GetSystemMetrics(SM_CYSCREEN);
    HWND popup = make_top(L"KxHelperFullscreen", inset, inset, w - 2 * inset, h - 2 * inset);
    ShowWindow(popup, SW_SHOW);
    SetForegroundWindow(popup);
    SetEvent(ready);
    return pump_until(quit, 60000);
}

LRESULT CALLBACK hotkey_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (msg == WM_HOTKEY) {
        static int shown = 0;
        HWND reaction = make_top(L"KxHelperReaction", 300 + 20 * shown, 200, 160, 120);
        ++shown;
        ShowWindow(reaction, SW_SHOW);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

int run_hotkey(UINT modifiers, UINT vk, HANDLE ready, HANDLE quit) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = hotkey_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KxHelperHotkey";
    RegisterClassW(&wc);
    HWND owner = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (owner == nullptr || !RegisterHotKey(owner, 1, modifiers, vk)) {
        return 4;
    }
    SetEvent(ready);
    const int code = pump_until(quit, 60000);
    UnregisterHotKey(owner, 1);
    return code;
}

HANDLE g_click_log = nullptr;

LRESULT CALLBACK click_target_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_KEYDOWN:
        case WM_KEYUP: {
            char line[80] = {};
            const int n = std::snprintf(line, sizeof line, "%X %llX %llX\n", msg, static_cast<unsigned long long>(wp),
                                        static_cast<unsigned long long>(lp));
            DWORD written = 0;
            WriteFile(g_click_log, line, static_cast<DWORD>(n), &written, nullptr);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

int run_click_target(int x, int y, const char* log, HANDLE ready, HANDLE quit) {
    g_click_log = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_click_log == INVALID_HANDLE_VALUE) {
        return 5;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = click_target_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KxHelperClickTarget";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Click target", WS_POPUP, x, y, 300, 200, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return 4;
    }
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SetEvent(ready);
    const ULONGLONG end = GetTickCount64() + 60000;
    while (GetTickCount64() < end) {
        const DWORD r = MsgWaitForMultipleObjects(1, &quit, FALSE, 100, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            return 0;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                return 0;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit" && argc > 2) {
        return std::atoi(argv[2]);
    }
    // Whether the handle value in argv[2] (hexadecimal) names a signalled event here: 3 when it
    // does (it was inherited), 0 when not. Says so on standard output.
    if (mode == "inherited" && argc > 2) {
        const auto value = static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 16));
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        const bool present = GetHandleInformation(handle, &flags) && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
        std::fputs(present ? "inherited\n" : "not inherited\n", stdout);
        std::fflush(stdout);
        return present ? 3 : 0;
    }
    if (mode == "same") {
        return argc == 4 && std::string(argv[2]) == argv[3] ? 0 : 1;
    }
    if (mode == "hold" && argc > 3) {
        std::wstring name(argv[2], argv[2] + std::char_traits<char>::length(argv[2]));
        HANDLE alive = CreateMutexW(nullptr, TRUE, name.c_str());
        HANDLE quit = open_event(argv[3]);
        WaitForSingleObject(quit, 30000);
        CloseHandle(alive);
        return 0;
    }
    if (mode == "desktop" && argc > 4) {
        return run_desktop(argv[2], open_event(argv[3]), open_event(argv[4]));
    }
    if (mode == "hotkey" && argc > 5) {
        return run_hotkey(static_cast<UINT>(std::atoi(argv[2])), static_cast<UINT>(std::atoi(argv[3])),
                          open_event(argv[4]), open_event(argv[5]));
    }
    if (mode == "clicktarget" && argc > 6) {
        return run_click_target(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], open_event(argv[5]),
                                open_event(argv[6]));
    }
    if (mode == "fullscreen" && argc > 4) {
        return run_fullscreen(std::atoi(argv[2]), open_event(argv[3]), open_event(argv[4]));
    }
    return 2;
}
