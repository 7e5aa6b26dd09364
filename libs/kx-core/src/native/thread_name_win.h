#pragma once

// Windows-only: names the calling thread for debuggers and crash reports.
#include <string>

#include <windows.h>

namespace kx::core::native {

// Not declared by MinGW's headers; absent before Windows 10 1607, so looked up at run time.
inline void name_this_thread(const std::wstring& name) {
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set_description != nullptr) {
        (void)set_description(GetCurrentThread(), name.c_str());
    }
}

}  // namespace kx::core::native
