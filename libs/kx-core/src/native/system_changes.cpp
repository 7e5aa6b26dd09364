#include "kx/core/native/system_changes.h"

#include <atomic>
#include <mutex>

#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/language.h"
#include "kx/core/native/autostart.h"
#include "kx/core/paths.h"
#include "kx/core/test_run.h"

namespace kx::core::native {

namespace {

// A definition on one log line: its line breaks and indentation as single blanks.
std::string one_line(std::string_view text) {
    std::string line;
    bool blank = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
            blank = !line.empty();
            continue;
        }
        if (blank) {
            line += ' ';
            blank = false;
        }
        line += c;
    }
    return line;
}

std::string joined(std::span<const std::string> args) {
    std::string text;
    for (const std::string& arg : args) {
        text += text.empty() ? arg : " " + arg;
    }
    return text;
}

// A dry run's changes: recorded and logged, never made. Shared by the process, so guarded.
class DryRunSystemChanges final : public SystemChanges {
public:
    bool run_value_exists(std::string_view name) override {
        std::lock_guard lock(mutex_);
        return recorded_.run_value_exists(name);
    }
    void set_run_value(std::string_view name, std::string_view data) override {
        std::lock_guard lock(mutex_);
        recorded_.set_run_value(name, data);
        diag_log("演练: 未写入 Run 值 " + std::string(name) + " = " + std::string(data));
    }
    void delete_run_value(std::string_view name) override {
        std::lock_guard lock(mutex_);
        recorded_.delete_run_value(name);
        diag_log("演练: 未删除 Run 值 " + std::string(name));
    }
    std::optional<std::string> power_action(std::string_view kind) override {
        std::lock_guard lock(mutex_);
        diag_log("演练: 未执行电源操作 " + std::string(kind));
        return recorded_.power_action(kind);
    }
    std::expected<void, std::string> register_task_xml(std::string_view name,
                                                       std::string_view xml,
                                                       TaskLogon logon) override {
        std::lock_guard lock(mutex_);
        diag_log("演练: 未注册计划任务 " + std::string(name) + " (登录类型 " +
                 std::to_string(static_cast<int>(logon)) + "): " + one_line(xml));
        return recorded_.register_task_xml(name, xml, logon);
    }
    std::expected<void, std::string> delete_task(std::string_view name) override {
        std::lock_guard lock(mutex_);
        diag_log("演练: 未删除计划任务 " + std::string(name));
        return recorded_.delete_task(name);
    }
    std::expected<void, std::string> set_desktop_wallpaper(std::string_view path) override {
        std::lock_guard lock(mutex_);
        diag_log("演练: 未更换桌面壁纸 " + std::string(path));
        return recorded_.set_desktop_wallpaper(path);
    }
    std::expected<int, std::string> run_schtasks(std::span<const std::string> args) override {
        std::lock_guard lock(mutex_);
        diag_log("演练: 未运行 schtasks " + joined(args));
        return recorded_.run_schtasks(args);
    }

private:
    std::mutex mutex_;
    RecordingSystemChanges recorded_;
};

std::atomic<SystemChanges*> g_override{nullptr};

bool dry_run() {
    return test_run_flag() || get_env("KX_DRYRUN") == std::optional<std::string>("1");
}

}  // namespace

bool RecordingSystemChanges::run_value_exists(std::string_view name) {
    return values_.contains(name);
}

void RecordingSystemChanges::set_run_value(std::string_view name, std::string_view data) {
    calls.push_back("set " + std::string(name) + "=" + std::string(data));
    values_.insert_or_assign(std::string(name), std::string(data));
}

void RecordingSystemChanges::delete_run_value(std::string_view name) {
    calls.push_back("delete " + std::string(name));
    if (const auto it = values_.find(name); it != values_.end()) {
        values_.erase(it);
    }
}

std::optional<std::string> RecordingSystemChanges::power_action(std::string_view kind) {
    calls.push_back("power " + std::string(kind));
    return power_failure;
}

std::expected<void, std::string> RecordingSystemChanges::register_task_xml(std::string_view name,
                                                                            std::string_view xml,
                                                                            TaskLogon logon) {
    calls.push_back("register " + std::string(name) + " logon=" + std::to_string(static_cast<int>(logon)));
    if (task_failure) {
        return std::unexpected(*task_failure);
    }
    tasks_.insert_or_assign(std::string(name), std::string(xml));
    return {};
}

std::expected<void, std::string> RecordingSystemChanges::delete_task(std::string_view name) {
    calls.push_back("delete-task " + std::string(name));
    if (task_failure) {
        return std::unexpected(*task_failure);
    }
    if (const auto it = tasks_.find(name); it != tasks_.end()) {
        tasks_.erase(it);
    }
    return {};
}

std::expected<void, std::string> RecordingSystemChanges::set_desktop_wallpaper(std::string_view path) {
    calls.push_back("wallpaper " + std::string(path));
    if (wallpaper_failure) {
        return std::unexpected(*wallpaper_failure);
    }
    return {};
}

std::expected<int, std::string> RecordingSystemChanges::run_schtasks(std::span<const std::string> args) {
    calls.push_back("schtasks " + joined(args));
    if (schtasks_failure) {
        return std::unexpected(*schtasks_failure);
    }
    return schtasks_exit;
}

std::optional<std::string> RecordingSystemChanges::task_xml(std::string_view name) const {
    const auto it = tasks_.find(name);
    return it == tasks_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> RecordingSystemChanges::run_value(std::string_view name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::nullopt : std::optional(it->second);
}

PowerCommand power_command(std::string_view kind) {
    if (kind == "restart") {
        return PowerCommand::Restart;
    }
    if (kind == "sleep") {
        return PowerCommand::Sleep;
    }
    if (kind == "hibernate") {
        return PowerCommand::Hibernate;
    }
    return PowerCommand::Shutdown;
}

std::vector<std::string> shutdown_tool_args(PowerCommand command) {
    return {command == PowerCommand::Restart ? "/r" : "/s", "/t", "0"};
}

std::optional<std::string> shutdown_tool_failure(PowerCommand command, const ToolResult& run) {
    const bool restart = command == PowerCommand::Restart;
    if (!run) {
        return std::string(restart ? "shutdown.exe /r failed: " : "shutdown.exe /s failed: ") + run.error().text;
    }
    if (run->exit_code == 0) {
        return std::nullopt;
    }
    return std::string(restart ? language::ui_text("重启指令执行失败", "Restart command failed")
                               : language::ui_text("关机指令执行失败", "Shutdown command failed"));
}

std::string suspend_refused_text(PowerCommand command) {
    if (command == PowerCommand::Hibernate) {
        return std::string(language::ui_text("进入休眠失败（请确认系统已启用休眠功能）",
                                             "Failed to Hibernate (please ensure hibernation is enabled in Windows)"));
    }
    return std::string(language::ui_text("进入睡眠失败", "Failed to enter Sleep"));
}

SystemChanges& system_changes() {
    if (SystemChanges* replaced = g_override.load()) {
        return *replaced;
    }
    static const std::unique_ptr<SystemChanges> process =
        dry_run() ? std::make_unique<DryRunSystemChanges>() : make_platform_system_changes();
    return *process;
}

void set_system_changes_for_testing(SystemChanges* changes) {
    g_override.store(changes);
}

std::optional<std::string> autostart_command(const std::filesystem::path& exe) {
    if (exe.empty()) {
        return std::nullopt;
    }
    std::string command = "\"";
    command += path_to_utf8(exe);
    command += "\" --autostart";
    return command;
}

bool autostart_enabled(SystemChanges& changes) {
    return changes.run_value_exists(kAutostartValueName);
}

bool set_autostart(SystemChanges& changes, bool on, const std::filesystem::path& exe) {
    if (!on) {
        changes.delete_run_value(kAutostartValueName);
        return true;
    }
    const std::optional<std::string> command = autostart_command(exe);
    if (!command) {
        diag_log_warn("开机自启: 无法取得程序自身的路径，未写入 Run 值");
        return false;
    }
    changes.set_run_value(kAutostartValueName, *command);
    return true;
}

bool set_autostart(SystemChanges& changes, bool on) {
    return set_autostart(changes, on, on ? current_exe_path() : std::filesystem::path());
}

bool autostart_enabled() {
    return autostart_enabled(system_changes());
}

bool set_autostart(bool on) {
    return set_autostart(system_changes(), on);
}

}  // namespace kx::core::native
