#include "system_readings.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "kx/core/diag_trace.h"
#include "kx/core/env.h"
#include "kx/core/native/machine_win.h"
#include "kx/core/text.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"

#include <windows.h>

namespace kx::core::detail {
namespace {

using win::UniqueRegKey;

// A text value under HKLM read into 512 UTF-16 units; missing, failed or empty gives nullopt.
std::optional<std::string> read_hklm_text(const wchar_t* key, const wchar_t* value) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &raw) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const UniqueRegKey owner(raw);
    wchar_t buf[512] = {};
    DWORD bytes = sizeof buf;
    DWORD type = 0;
    if (RegQueryValueExW(raw, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring_view text(buf, bytes / sizeof(wchar_t));
    // A value stored without its terminator keeps its last character.
    while (!text.empty() && text.back() == L'\0') {
        text.remove_suffix(1);
    }
    const std::string trimmed(trim_ascii(win::from_wide(text)));
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<DiskReading> disk_of(const std::filesystem::path& path) {
    ULARGE_INTEGER free_to_caller{};
    ULARGE_INTEGER total{};
    if (path.empty() || !GetDiskFreeSpaceExW(path.c_str(), &free_to_caller, &total, nullptr)) {
        return std::nullopt;
    }
    return DiskReading{.free_bytes = free_to_caller.QuadPart, .total_bytes = total.QuadPart};
}

}  // namespace

void read_platform_readings(SystemReadings& r, const std::filesystem::path& data_dir) {
    r.process_id = GetCurrentProcessId();
    r.working_set_mb = working_set_mb();
    const wchar_t* kVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    r.os_product = read_hklm_text(kVersionKey, L"ProductName");
    r.os_display_version = read_hklm_text(kVersionKey, L"DisplayVersion");
    r.os_build = read_hklm_text(kVersionKey, L"CurrentBuildNumber");
    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
    const int n = GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH);
    r.locale_name = n < 2 ? std::string("unknown") : win::from_wide(std::wstring_view(locale, n - 1));
    r.cpu_name = native::read_processor_name().value_or(
        std::string(trim_ascii(get_env("PROCESSOR_IDENTIFIER").value_or(""))));
    const wchar_t* kBiosKey = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
    r.board_maker = read_hklm_text(kBiosKey, L"BaseBoardManufacturer").value_or("");
    r.board_product = read_hklm_text(kBiosKey, L"BaseBoardProduct").value_or("");
    if (const std::optional<native::MemoryBytes> mem = native::read_memory_bytes()) {
        r.memory = MemoryReading{
            .total_bytes = mem->total_phys, .available_bytes = mem->avail_phys, .load_percent = mem->load_percent};
    }
    r.system_disk = disk_of(L"C:\\");
    r.data_disk = disk_of(data_dir);
    r.screen_width = GetSystemMetrics(SM_CXSCREEN);
    r.screen_height = GetSystemMetrics(SM_CYSCREEN);
    r.monitor_count = GetSystemMetrics(SM_CMONITORS);
    r.dpi = GetDpiForSystem();
}

}  // namespace kx::core::detail

namespace kx::core {

std::string code_page_to_utf8(std::string_view bytes, std::uint32_t code_page) {
    if (bytes.empty()) {
        return {};
    }
    const int len = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(code_page, 0, bytes.data(), len, nullptr, 0);
    if (n <= 0) {
        return sanitize_utf8(bytes);
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), len, wide.data(), n);
    return win::from_wide(wide);
}

}  // namespace kx::core
