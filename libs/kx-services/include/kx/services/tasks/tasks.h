#pragma once

// The program's two scheduled tasks: their XML definitions, registering and deleting them through
// `SystemChanges` (recorded in tests and dry runs), and reading a task back through `TaskReader`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/native/system_changes.h"

namespace kx::tasks {

inline constexpr std::string_view kNtpSyncTask = "Quorrel-NtpSync";
inline constexpr std::string_view kSensorHostTask = "Quorrel-SensorHost";

// A task's definition as read back: `command` is the text between the first <Command> tags,
// trimmed, entities not decoded; `interval_hours` the first "PT<n>H" interval, 0 without one.
struct ScheduledTaskInfo {
    std::string command;
    std::int32_t interval_hours = 0;
    bool registered = false;
    bool from_fallback = false;

    bool operator==(const ScheduledTaskInfo&) const = default;
};

// How a task was read. Any thread.
class TaskReader {
public:
    virtual ~TaskReader() = default;
    // The task's XML definition; none when the task or the service cannot be reached.
    [[nodiscard]] virtual std::optional<std::string> task_xml(std::string_view name) = 0;
    // Whether the scheduler's cache key of the task is in the registry.
    [[nodiscard]] virtual bool task_cache_has(std::string_view name) = 0;
};
// The Task Scheduler's root folder (the native build reaches none).
[[nodiscard]] TaskReader& platform_task_reader();

// One entry of an access list: whom it names, whether it grants, and the rights.
struct AccessEntry {
    std::string sid;
    std::uint32_t mask = 0;
    bool allow = true;
    bool inherit_only = false;  // for children only, not the object itself
};
// An object's access list; `present` false is a missing list, which grants everyone everything.
struct AccessList {
    bool present = false;
    std::vector<AccessEntry> entries;
};
// Whether anyone but Administrators, SYSTEM and TrustedInstaller may write, append, delete,
// delete children, change the list or take ownership. A missing or unreadable list may.
[[nodiscard]] bool writable_by_others(const std::optional<AccessList>& list);
// The access list of a file or folder; none when it cannot be read (the native build reads none).
[[nodiscard]] std::optional<AccessList> read_access_list(const std::filesystem::path& path);

// Elevated: as the local system account or at the highest run level; else as the current user
// with least privilege.
enum class TaskForm { Elevated, CurrentUser };

// "&" first, then "<", ">" and the double quotation mark; the apostrophe stays.
[[nodiscard]] std::string xml_escape(std::string_view text);
// The definitions, texts given unescaped. `hours` is clamped to 1..24.
[[nodiscard]] std::string ntp_task_xml(std::int32_t hours,
                                       std::string_view exe,
                                       std::string_view data_dir,
                                       std::string_view user,
                                       TaskForm form);
[[nodiscard]] std::string sensor_host_task_xml(std::string_view user,
                                               std::string_view exe,
                                               std::string_view data_dir,
                                               TaskForm form);
// Read back from a definition's XML (`registered` true, `from_fallback` false).
[[nodiscard]] ScheduledTaskInfo parse_task_definition(std::string_view xml);

// What registering logs and the result file carries when the elevated form was not used.
[[nodiscard]] std::string_view writable_folder_note();

struct TaskDeps {
    core::native::SystemChanges* changes = nullptr;         // null: `system_changes()`
    TaskReader* reader = nullptr;                           // null: `platform_task_reader()`
    std::function<std::optional<std::string>()> user_name;  // empty: `USERNAME`
    std::optional<std::filesystem::path> exe;               // none: the running executable
    std::function<std::optional<AccessList>(const std::filesystem::path&)> access_list;  // empty: the file's
};

// A registration that succeeded; `note` says why the task runs without elevation.
struct TaskRegistration {
    std::optional<std::string> note;
};

// Register `Quorrel-NtpSync` / `Quorrel-SensorHost` for the data folder. The elevated form only
// when neither the executable nor its folder is writable by others; otherwise the current-user
// form and the note (logged). The error is the service's.
[[nodiscard]] std::expected<TaskRegistration, std::string> register_ntp_task(std::int32_t hours,
                                                                             const std::filesystem::path& data_dir,
                                                                             const TaskDeps& deps = {});
[[nodiscard]] std::expected<TaskRegistration, std::string> register_sensor_host_task(
    const std::filesystem::path& data_dir,
    const TaskDeps& deps = {});

// None when the task or the service cannot be reached.
[[nodiscard]] std::optional<ScheduledTaskInfo> read_task_definition(std::string_view name, const TaskDeps& deps = {});
// The NTP task as read back, else (cache key present) the configured values as registered,
// else the configured values and flag; the last two with `from_fallback`.
[[nodiscard]] ScheduledTaskInfo ntp_task_status(bool configured_registered,
                                                std::int32_t configured_hours,
                                                std::string_view configured_command,
                                                const TaskDeps& deps = {});
[[nodiscard]] bool sensor_host_task_exists(const TaskDeps& deps = {});
[[nodiscard]] std::expected<void, std::string> delete_scheduled_task(std::string_view name, const TaskDeps& deps = {});

// The start-up's run of the time-sync task: when `ntp_task_status` says it is registered,
// "/Run /TN Quorrel-NtpSync" goes to `SystemChanges::run_schtasks` (recorded in dry runs); its
// outcome is ignored. True when it was asked for. Blocks: call it off the UI thread.
bool run_ntp_task_once(bool configured_registered,
                       std::int32_t configured_hours,
                       std::string_view configured_command,
                       const TaskDeps& deps = {});

}  // namespace kx::tasks
