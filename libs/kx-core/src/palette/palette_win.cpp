#include "kx/core/palette.h"

#include "kx/core/scope_exit.h"

#include <windows.h>

namespace kx::palette {

AppMode system_app_mode() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        return AppMode::Light;
    }
    const auto close_key = core::scope_exit([key] { RegCloseKey(key); });
    DWORD value = 1;
    DWORD type = REG_NONE;
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegQueryValueExW(key, L"AppsUseLightTheme", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // A string value longer than four bytes fails with ERROR_MORE_DATA; a short one has the wrong type.
    if (status == ERROR_SUCCESS && type == REG_DWORD && value == 0) {
        return AppMode::Dark;
    }
    return AppMode::Light;
}

}  // namespace kx::palette
