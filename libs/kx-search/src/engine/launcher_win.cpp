// The launcher's Windows half: UTF-16 names and the top-level windows.
#include "kx/core/native/foreground_win.h"
#include "kx/core/paths.h"
#include "kx/search/launcher.h"
#include "launcher_platform.h"

#include <windows.h>

namespace kx::search {
namespace {

// A name holding an unpaired surrogate is not Unicode.
bool is_valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

BOOL CALLBACK collect_window(HWND window, LPARAM param) noexcept {
    auto& out = *reinterpret_cast<std::vector<WindowFacts>*>(param);
    try {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        // Asking for the title sends a message to the window's thread; one of our own threads that
        // runs no message loop (a graphics worker's hidden window) would block the search for
        // good. Our own windows are never listed, so they are not asked.
        if (pid == GetCurrentProcessId()) {
            out.push_back({.handle = reinterpret_cast<std::uintptr_t>(window), .pid = pid});
            return TRUE;
        }
        out.push_back({.handle = reinterpret_cast<std::uintptr_t>(window),
                       .pid = pid,
                       .visible = IsWindowVisible(window) != FALSE,
                       .title = core::native::window_title(window),
                       .description = core::native::describe_window(window)});
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

}  // namespace

std::vector<WindowFacts> list_top_windows() {
    std::vector<WindowFacts> out;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&out));
    return out;
}

std::uint32_t current_process_id() {
    return GetCurrentProcessId();
}

namespace detail {

std::optional<std::string> unicode_file_name(const std::filesystem::path& name) {
    if (!is_valid_utf16(name.native())) {
        return std::nullopt;
    }
    return core::path_to_utf8(name);
}

}  // namespace detail
}  // namespace kx::search
