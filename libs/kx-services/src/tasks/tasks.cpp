#include "kx/services/tasks/tasks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "kx/core/app_info.h"
#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/language.h"
#include "kx/core/native/child_process.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/regex.h"
#include "kx/core/text.h"

namespace kx::tasks {
namespace fs = std::filesystem;
using core::native::TaskLogon;

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
    "<Task version=\"1.4\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";

// The rights that let someone change or replace the program.
constexpr std::uint32_t kFileWriteData = 0x2;
constexpr std::uint32_t kFileAppendData = 0x4;
constexpr std::uint32_t kFileDeleteChild = 0x40;
constexpr std::uint32_t kDelete = 0x10000;
constexpr std::uint32_t kWriteDac = 0x40000;
constexpr std::uint32_t kWriteOwner = 0x80000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kWriteRights = kFileWriteData | kFileAppendData | kFileDeleteChild | kDelete | kWriteDac |
                                       kWriteOwner | kGenericAll | kGenericWrite;

constexpr std::array<std::string_view, 3> kTrustedSids = {
    "S-1-5-32-544",                                                    // Administrators
    "S-1-5-18",                                                        // SYSTEM
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
};

bool trusted(std::string_view sid) {
    for (const std::string_view t : kTrustedSids) {
        if (core::iequals_ascii(sid, t)) {
            return true;
        }
    }
    return false;
}

// `"` + the escaped folder + `"`, the folder quoted first so that a trailing backslash stays one.
std::string quoted_folder(std::string_view data_dir) {
    const std::string quoted = core::native::quote_windows_argument(data_dir, core::native::ArgumentQuotes::Always);
    // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on `"\"" + std::string`.
    std::string text = "\"";
    text += xml_escape(std::string_view(quoted).substr(1, quoted.size() - 2));
    text += '"';
    return text;
}

std::string principal(std::string_view user, TaskForm form, bool system_account) {
    std::string text = "  <Principals>\n    <Principal id=\"Author\">\n";
    if (form == TaskForm::Elevated && system_account) {
        text += "      <UserId>S-1-5-18</UserId>\n";
    } else {
        text += "      <UserId>" + xml_escape(user) + "</UserId>\n      <LogonType>InteractiveToken</LogonType>\n";
    }
    text += form == TaskForm::Elevated ? "      <RunLevel>HighestAvailable</RunLevel>\n"
                                       : "      <RunLevel>LeastPrivilege</RunLevel>\n";
    return text + "    </Principal>\n  </Principals>\n";
}

std::string settings(std::string_view start_when_available, std::string_view limit, std::string_view priority) {
    std::string text = "  <Settings>\n";
    text += "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n";
    text += "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n";
    text += "    <StartWhenAvailable>" + std::string(start_when_available) + "</StartWhenAvailable>\n";
    text += "    <ExecutionTimeLimit>" + std::string(limit) + "</ExecutionTimeLimit>\n";
    text += "    <Priority>" + std::string(priority) + "</Priority>\n";
    return text + "  </Settings>\n";
}

std::string actions(std::string_view exe, std::string_view mode, std::string_view data_dir) {
    std::string text = "  <Actions Context=\"Author\">\n    <Exec>\n";
    text += "      <Command>" + xml_escape(exe) + "</Command>\n";
    text += "      <Arguments>" + std::string(mode) + " --data " + quoted_folder(data_dir) + "</Arguments>\n";
    return text + "    </Exec>\n  </Actions>\n</Task>\n";
}

// The read-back patterns, compiled once (constant patterns: they compile).
const regex::Pattern& interval_pattern() {
    static const regex::Pattern compiled = regex::Pattern::compile("<Interval>PT(\\d+)H</Interval>").value();
    return compiled;
}

// The shortest text between the tags on one line ("." stops at a line break).
const regex::Pattern& command_pattern() {
    static const regex::Pattern compiled = regex::Pattern::compile("<Command>(.*?)</Command>").value();
    return compiled;
}

// The text of group 1 of the first match, if any.
std::optional<std::string_view> first_group(const regex::Pattern& p, std::string_view subject) {
    const std::optional<regex::Captures> found = p.first_captures(subject);
    if (!found || found->groups.empty() || !found->groups[0]) {
        return std::nullopt;
    }
    const regex::Match g = *found->groups[0];
    return subject.substr(g.begin, g.end - g.begin);
}

core::native::SystemChanges& changes_of(const TaskDeps& deps) {
    return deps.changes != nullptr ? *deps.changes : core::native::system_changes();
}

TaskReader& reader_of(const TaskDeps& deps) {
    return deps.reader != nullptr ? *deps.reader : platform_task_reader();
}

std::string user_of(const TaskDeps& deps) {
    const std::optional<std::string> user = deps.user_name ? deps.user_name() : core::get_env("USERNAME");
    return user && !user->empty() ? *user : std::string("SYSTEM");
}

fs::path exe_of(const TaskDeps& deps) {
    return deps.exe ? *deps.exe : core::current_exe_path();
}

std::string exe_text(const fs::path& exe) {
    return exe.empty() ? std::string(core::kAppName) + ".exe" : core::path_to_utf8(exe);
}

// Elevated only when nobody else can change the program or its folder.
TaskForm form_for(const fs::path& exe, const TaskDeps& deps) {
    const auto list_of = [&](const fs::path& p) {
        return deps.access_list ? deps.access_list(p) : read_access_list(p);
    };
    if (exe.empty() || writable_by_others(list_of(exe)) || writable_by_others(list_of(exe.parent_path()))) {
        return TaskForm::CurrentUser;
    }
    return TaskForm::Elevated;
}

std::expected<TaskRegistration, std::string> register_with(std::string_view name,
                                                           std::string_view xml,
                                                           TaskForm form,
                                                           TaskLogon elevated_logon,
                                                           const TaskDeps& deps) {
    const TaskLogon logon = form == TaskForm::Elevated ? elevated_logon : TaskLogon::InteractiveToken;
    if (std::expected<void, std::string> done = changes_of(deps).register_task_xml(name, xml, logon); !done) {
        return std::unexpected(done.error());
    }
    TaskRegistration registration;
    if (form == TaskForm::CurrentUser) {
        registration.note = std::string(writable_folder_note());
        core::diag_log("计划任务 " + std::string(name) + ": " + *registration.note);
    }
    return registration;
}

}  // namespace

bool writable_by_others(const std::optional<AccessList>& list) {
    if (!list || !list->present) {
        return true;
    }
    for (const AccessEntry& entry : list->entries) {
        if (entry.allow && !entry.inherit_only && (entry.mask & kWriteRights) != 0 && !trusted(entry.sid)) {
            return true;
        }
    }
    return false;
}

std::string xml_escape(std::string_view text) {
    return core::escape_markup(text, false);
}

std::string ntp_task_xml(std::int32_t hours,
                         std::string_view exe,
                         std::string_view data_dir,
                         std::string_view user,
                         TaskForm form) {
    const std::int32_t clamped = std::clamp(hours, 1, 24);
    std::string text(kHeader);
    text += principal(user, form, true);
    text += "  <Triggers>\n    <CalendarTrigger>\n";
    text += "      <StartBoundary>2020-01-01T00:00:00</StartBoundary>\n";
    text += "      <Repetition>\n";
    text += "        <Interval>PT" + std::to_string(clamped) + "H</Interval>\n";
    text += "        <StopAtDurationEnd>false</StopAtDurationEnd>\n";
    text += "      </Repetition>\n";
    text += "      <ScheduleByDay>\n        <DaysInterval>1</DaysInterval>\n      </ScheduleByDay>\n";
    text += "    </CalendarTrigger>\n  </Triggers>\n";
    text += settings("true", "PT10M", "7");
    return text + actions(exe, "--ntp-sync", data_dir);
}

std::string sensor_host_task_xml(std::string_view user,
                                 std::string_view exe,
                                 std::string_view data_dir,
                                 TaskForm form) {
    std::string text(kHeader);
    text += principal(user, form, false);
    text += "  <Triggers>\n    <LogonTrigger>\n";
    text += "      <UserId>" + xml_escape(user) + "</UserId>\n";
    text += "      <Delay>PT10S</Delay>\n";
    text += "    </LogonTrigger>\n  </Triggers>\n";
    text += settings("false", "PT0S", "6");
    return text + actions(exe, "--sensor-host", data_dir);
}

ScheduledTaskInfo parse_task_definition(std::string_view xml) {
    ScheduledTaskInfo info{.command = "", .interval_hours = 0, .registered = true, .from_fallback = false};
    if (const std::optional<std::string_view> digits = first_group(interval_pattern(), xml)) {
        std::int32_t hours = 0;
        const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), hours);
        info.interval_hours = ec == std::errc() && end == digits->data() + digits->size() ? hours : 0;
    }
    if (const std::optional<std::string_view> text = first_group(command_pattern(), xml)) {
        info.command = std::string(core::trim_white_space(*text));
    }
    return info;
}

std::string_view writable_folder_note() {
    return language::ui_text("程序位于普通用户可写的文件夹，计划任务已改为以当前用户身份运行（不提权）",
                             "The program's folder is writable by standard users; the task runs as you, without "
                             "elevation");
}

std::expected<TaskRegistration, std::string> register_ntp_task(std::int32_t hours,
                                                               const fs::path& data_dir,
                                                               const TaskDeps& deps) {
    const fs::path exe = exe_of(deps);
    const TaskForm form = form_for(exe, deps);
    const std::string xml = ntp_task_xml(hours, exe_text(exe), core::path_to_utf8(data_dir), user_of(deps), form);
    return register_with(kNtpSyncTask, xml, form, TaskLogon::ServiceAccount, deps);
}

std::expected<TaskRegistration, std::string> register_sensor_host_task(const fs::path& data_dir, const TaskDeps& deps) {
    const fs::path exe = exe_of(deps);
    const TaskForm form = form_for(exe, deps);
    const std::string xml = sensor_host_task_xml(user_of(deps), exe_text(exe), core::path_to_utf8(data_dir), form);
    return register_with(kSensorHostTask, xml, form, TaskLogon::InteractiveToken, deps);
}

std::optional<ScheduledTaskInfo> read_task_definition(std::string_view name, const TaskDeps& deps) {
    const std::optional<std::string> xml = reader_of(deps).task_xml(name);
    if (!xml) {
        return std::nullopt;
    }
    return parse_task_definition(*xml);
}

ScheduledTaskInfo ntp_task_status(bool configured_registered,
                                  std::int32_t configured_hours,
                                  std::string_view configured_command,
                                  const TaskDeps& deps) {
    if (std::optional<ScheduledTaskInfo> read = read_task_definition(kNtpSyncTask, deps)) {
        return *read;
    }
    const bool cached = reader_of(deps).task_cache_has(kNtpSyncTask);
    return ScheduledTaskInfo{.command = std::string(configured_command),
                             .interval_hours = configured_hours,
                             .registered = cached || configured_registered,
                             .from_fallback = true};
}

bool sensor_host_task_exists(const TaskDeps& deps) {
    return read_task_definition(kSensorHostTask, deps).has_value() || reader_of(deps).task_cache_has(kSensorHostTask);
}

std::expected<void, std::string> delete_scheduled_task(std::string_view name, const TaskDeps& deps) {
    return changes_of(deps).delete_task(name);
}

bool run_ntp_task_once(bool configured_registered,
                       std::int32_t configured_hours,
                       std::string_view configured_command,
                       const TaskDeps& deps) {
    if (!ntp_task_status(configured_registered, configured_hours, configured_command, deps).registered) {
        return false;
    }
    const std::string args[] = {"/Run", "/TN", std::string(kNtpSyncTask)};
    core::native::SystemChanges& changes = deps.changes != nullptr ? *deps.changes : core::native::system_changes();
    if (const std::expected<int, std::string> run = changes.run_schtasks(args); !run) {
        core::diag_log_warn("启动: 定时校时任务未能运行: " + run.error());
    }
    return true;
}

}  // namespace kx::tasks
