#include "kx/core/native/system_changes.h"

#include "kx/core/paths.h"
#include "kx/core/win/error.h"
#include "kx/core/win/wide.h"

#include <windows.h>

#include <powrprof.h>

namespace kx::core::native {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";

class UserKey {
public:
    explicit UserKey(REGSAM access, const wchar_t* path = kRunKey) {
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    UserKey(const UserKey&) = delete;
    UserKey& operator=(const UserKey&) = delete;
    ~UserKey() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    [[nodiscard]] HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The user's Run key in the registry.
class RegistrySystemChanges final : public SystemChanges {
public:
    bool run_value_exists(std::string_view name) override {
        const UserKey key(KEY_QUERY_VALUE);
        if (key.get() == nullptr) {
            return false;
        }
        // Only whether it is there: the data is not read.
        return RegQueryValueExW(key.get(), win::to_wide(name).c_str(), nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS;
    }
    void set_run_value(std::string_view name, std::string_view data) override {
        const UserKey key(KEY_SET_VALUE);
        if (key.get() == nullptr) {
            return;
        }
        const std::wstring wide = win::to_wide(data);
        const auto bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
        (void)RegSetValueExW(key.get(), win::to_wide(name).c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
    }
    void delete_run_value(std::string_view name) override {
        const UserKey key(KEY_SET_VALUE);
        if (key.get() == nullptr) {
            return;
        }
        (void)RegDeleteValueW(key.get(), win::to_wide(name).c_str());
    }
    std::optional<std::string> power_action(std::string_view kind) override {
        const PowerCommand command = power_command(kind);
        if (command == PowerCommand::Sleep || command == PowerCommand::Hibernate) {
            if (SetSuspendState(command == PowerCommand::Hibernate, FALSE, FALSE)) {
                return std::nullopt;
            }
            return suspend_refused_text(command);
        }
        return shutdown_tool_failure(command, run_shutdown_tool(shutdown_tool_args(command)));
    }
    std::expected<void, std::string> register_task_xml(std::string_view name,
                                                       std::string_view xml,
                                                       TaskLogon logon) override {
        return scheduler_register_task(name, xml, logon);
    }
    std::expected<void, std::string> delete_task(std::string_view name) override {
        return scheduler_delete_task(name);
    }
    std::expected<void, std::string> set_desktop_wallpaper(std::string_view path) override {
        if (const UserKey key(KEY_SET_VALUE, kDesktopKey); key.get() != nullptr) {
            set_string(key.get(), L"WallpaperStyle", L"10");
            set_string(key.get(), L"TileWallpaper", L"0");
        }
        std::wstring wide = win::to_wide(path);
        if (!SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, wide.data(), SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) {
            return std::unexpected(win::last_error_text("SystemParametersInfoW(SPI_SETDESKWALLPAPER)"));
        }
        return {};
    }

    std::expected<int, std::string> run_schtasks(std::span<const std::string> args) override {
        const ToolResult run = run_system_tool(L"schtasks.exe", args, kToolTimeoutMs);
        if (!run) {
            return std::unexpected(run.error().text);
        }
        return static_cast<int>(run->exit_code);
    }

private:
    // The result is not examined.
    static void set_string(HKEY key, const wchar_t* name, std::wstring_view text) {
        const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        (void)RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(std::wstring(text).c_str()), bytes);
    }
    // By its full path: a search by bare name starts in the program's own folder.
    static ToolResult run_shutdown_tool(const std::vector<std::string>& args) {
        return run_system_tool(L"shutdown.exe", args, std::nullopt);
    }
    static ToolResult run_system_tool(const wchar_t* name,
                                      std::span<const std::string> args,
                                      std::optional<std::uint32_t> timeout_ms) {
        wchar_t folder[MAX_PATH + 1] = {};
        const UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
        if (n == 0 || n > MAX_PATH) {
            return std::unexpected(ToolFailure{.reason = ToolFailure::Reason::NotStarted,
                                               .text = "GetSystemDirectoryW " + std::to_string(GetLastError())});
        }
        const std::filesystem::path tool = std::filesystem::path(folder) / name;
        return run_tool(path_to_utf8(tool), args, timeout_ms);
    }
};

}  // namespace

std::unique_ptr<SystemChanges> make_platform_system_changes() {
    return std::make_unique<RegistrySystemChanges>();
}

}  // namespace kx::core::native
