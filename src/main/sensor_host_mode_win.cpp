#include "main/sensor_host_mode_win.h"

#include <atomic>
#include <memory>
#include <optional>

#include "kx/core/config/data_dir.h"
#include "kx/core/native/elevation.h"
#include "kx/core/threads.h"
#include "kx/core/win/handle.h"
#include "kx/services/monitor/sensor_pipe.h"
#include "kx/services/sensors/sensor_host.h"
#include "kx/services/sensors/sensor_report.h"
#include "kx/services/tasks/tasks.h"
#include "main/command_line.h"

#include <windows.h>

namespace kx::app {
namespace {

// Waits for the parent without a limit and sets `stop` when it ends; nothing when it cannot be
// opened.
std::optional<core::WorkerThread> watch_parent(std::uint32_t pid, std::shared_ptr<std::atomic<bool>> stop) {
    core::win::UniqueKernelHandle parent(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!parent.valid()) {
        return std::nullopt;
    }
    auto started = core::WorkerThread::start(
        "", [process = std::make_shared<core::win::UniqueKernelHandle>(std::move(parent)), stop](std::stop_token) {
            (void)WaitForSingleObject(process->get(), INFINITE);
            process->reset();
            stop->store(true);
        });
    if (!started) {
        return std::nullopt;
    }
    return std::move(*started);
}

}  // namespace

int run_sensor_host_mode(std::span<const std::string> args) {
    if (const std::optional<std::string> pipe = cli_arg_value(args, "--pipe")) {
        monitor::set_sensor_pipe_override(*pipe);
    }
    const std::filesystem::path data_dir = config::resolve_data_dir();
    if (has_flag(args, "--register-task") && core::native::is_elevated()) {
        (void)tasks::register_sensor_host_task(data_dir);
    }
    sensors::write_sensor_diagnostics(data_dir);
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    std::optional<core::WorkerThread> watcher;
    if (const std::optional<std::string> pid_text = cli_arg_value(args, "--parent-pid")) {
        if (const std::optional<std::uint32_t> pid = sensors::parse_parent_pid(*pid_text)) {
            watcher = watch_parent(*pid, stop);
        }
    }
    sensors::run_sensor_host(*stop);
    return 0;
}

}  // namespace kx::app
