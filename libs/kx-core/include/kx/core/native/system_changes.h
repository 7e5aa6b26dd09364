#pragma once

// The one narrow way the program changes the system outside its data folder: every such change
// goes through `SystemChanges`, whose recording double takes the calls in tests and dry runs.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/native/child_process.h"
#include "kx/core/native/task_scheduler.h"

namespace kx::core::native {

class SystemChanges {
public:
    virtual ~SystemChanges() = default;
    // Whether the value `name` exists under the user's Run key (HKCU
    // "Software\Microsoft\Windows\CurrentVersion\Run"); false when the key cannot be opened.
    [[nodiscard]] virtual bool run_value_exists(std::string_view name) = 0;
    // Writes the value as REG_SZ; nothing when the key cannot be opened. The result is not examined.
    virtual void set_run_value(std::string_view name, std::string_view data) = 0;
    // Deletes the value; nothing when it or the key is missing.
    virtual void delete_run_value(std::string_view name) = 0;
    // Shuts the computer down now for any text but "restart", "sleep" and "hibernate". Nothing
    // when the system took it (a shutdown may end the process first), else the failure text in
    // the UI language. Waits for the shutdown tool.
    [[nodiscard]] virtual std::optional<std::string> power_action(std::string_view kind) = 0;
    // Registers the XML definition as `name` in the Task Scheduler's root folder, created or
    // replaced (`scheduler_register_task`). The error is the service's.
    [[nodiscard]] virtual std::expected<void, std::string> register_task_xml(std::string_view name,
                                                                           std::string_view xml,
                                                                           TaskLogon logon) = 0;
    // Stops and deletes the task (`scheduler_delete_task`); a task that does not exist deletes fine.
    [[nodiscard]] virtual std::expected<void, std::string> delete_task(std::string_view name) = 0;
    // Shows the picture at `path` (backslashes) as the desktop background: "Control Panel\Desktop"
    // gets `WallpaperStyle` "10" and `TileWallpaper` "0" (best effort), then the system setting
    // is changed, saved to the profile and broadcast. The error names the refused call.
    [[nodiscard]] virtual std::expected<void, std::string> set_desktop_wallpaper(std::string_view path) = 0;
    // Runs the system folder's schtasks.exe with `args` (no window, output captured, ended after
    // `kToolTimeoutMs`): its exit code, or why it did not run or end.
    [[nodiscard]] virtual std::expected<int, std::string> run_schtasks(std::span<const std::string> args) = 0;
};

// Keeps the values and task definitions in memory and every call in `calls` ("set NAME=DATA",
// "delete NAME", "power KIND", "register NAME logon=N", "delete-task NAME", "wallpaper PATH",
// "schtasks ARG ARG..."). Not guarded: one
// thread at a time.
class RecordingSystemChanges final : public SystemChanges {
public:
    [[nodiscard]] bool run_value_exists(std::string_view name) override;
    void set_run_value(std::string_view name, std::string_view data) override;
    void delete_run_value(std::string_view name) override;
    // Answers `power_failure`.
    [[nodiscard]] std::optional<std::string> power_action(std::string_view kind) override;
    // Keep the definition unless `task_failure` is set, which they answer.
    [[nodiscard]] std::expected<void, std::string> register_task_xml(std::string_view name,
                                                                   std::string_view xml,
                                                                   TaskLogon logon) override;
    [[nodiscard]] std::expected<void, std::string> delete_task(std::string_view name) override;
    // Answers `wallpaper_failure` when set.
    [[nodiscard]] std::expected<void, std::string> set_desktop_wallpaper(std::string_view path) override;
    // Answers `schtasks_failure` when set, else `schtasks_exit`.
    [[nodiscard]] std::expected<int, std::string> run_schtasks(std::span<const std::string> args) override;

    [[nodiscard]] std::optional<std::string> run_value(std::string_view name) const;
    // The definition last registered as `name` and not deleted since.
    [[nodiscard]] std::optional<std::string> task_xml(std::string_view name) const;

    std::vector<std::string> calls;
    std::optional<std::string> power_failure;
    std::optional<std::string> task_failure;
    std::optional<std::string> wallpaper_failure;
    std::optional<std::string> schtasks_failure;
    int schtasks_exit = 0;

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::map<std::string, std::string, std::less<>> tasks_;
};

enum class PowerCommand : std::uint8_t { Shutdown, Restart, Sleep, Hibernate };

// Exact comparisons; any other text is a shutdown.
[[nodiscard]] PowerCommand power_command(std::string_view kind);
// "/s" or "/r", then "/t" "0"; for a shutdown or a restart.
[[nodiscard]] std::vector<std::string> shutdown_tool_args(PowerCommand command);
// A shutdown tool's run: nothing when it ended with 0; otherwise the start failure with the
// system's text ("shutdown.exe /s failed: ...") or the command's failure in the UI language.
[[nodiscard]] std::optional<std::string> shutdown_tool_failure(PowerCommand command, const ToolResult& run);
// What a refused sleep or hibernation says, in the UI language.
[[nodiscard]] std::string suspend_refused_text(PowerCommand command);

// The Run key of the registry (the native build has none: its writer is a recording one).
[[nodiscard]] std::unique_ptr<SystemChanges> make_platform_system_changes();

// The process's changes: the platform's, or a recording double that logs each call when the
// test-run flag is set or `KX_DRYRUN` is "1" (decided at the first call). Any thread.
[[nodiscard]] SystemChanges& system_changes();
// Replaces the process's changes until called again with null; `changes` must outlive its use.
void set_system_changes_for_testing(SystemChanges* changes);

}  // namespace kx::core::native
