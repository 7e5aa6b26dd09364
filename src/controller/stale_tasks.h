#pragma once

// Scheduled tasks left behind by another copy of the program: found by their command and
// removed. The Task Scheduler and the schtasks fallback are reached only through
// `StaleTaskSystem`, so the decision tests natively and no test touches a real task.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/services/tasks/tasks.h"

namespace kx::app {

using tasks::kNtpSyncTask;
using tasks::kSensorHostTask;
using tasks::ScheduledTaskInfo;

class StaleTaskSystem {
public:
    virtual ~StaleTaskSystem() = default;
    // None when the task or the service cannot be reached.
    [[nodiscard]] virtual std::optional<ScheduledTaskInfo> read_task_definition(std::string_view name) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> delete_scheduled_task(std::string_view name) = 0;
    // Starts "schtasks.exe" with `arguments` without a console window; the outcome is not looked at.
    virtual void run_schtasks(std::span<const std::string> arguments) = 0;
};

// XML text with &amp; &lt; &gt; &quot; &apos; and numeric references (&#N; &#xH;) decoded. A
// reference that is unknown, unterminated or names no valid character stays as written.
[[nodiscard]] std::string decode_xml_entities(std::string_view text);

// The task's command, decoded, trimmed and ASCII-lower-cased, names another file than `exe`.
[[nodiscard]] bool task_points_elsewhere(std::string_view command, const std::filesystem::path& exe);

// For `Quorrel-SensorHost` then `Quorrel-NtpSync`: a registered task with a command that points
// elsewhere is removed (sensor host: "/End" first; a failed delete falls back to "schtasks
// /Delete /F"). Returns the names removed, in order.
std::vector<std::string> remove_stale_tasks(StaleTaskSystem& system, const std::filesystem::path& exe);

}  // namespace kx::app
