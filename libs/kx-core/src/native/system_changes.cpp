#include "kx/core/native/system_changes.h"

#include <atomic>
#include <mutex>

#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/paths.h"
#include "kx/core/test_run.h"
#include "kx/core/native/autostart.h"

namespace kx::core::native {

namespace {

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

std::optional<std::string> RecordingSystemChanges::run_value(std::string_view name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::nullopt : std::optional(it->second);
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
