#include "controller/sensor_start.h"

#include <string_view>
#include <utility>

#include "controller/hooks.h"
#include "controller/ports/ports.h"
#include "kx/core/diagnostics.h"
#include "kx/core/native/elevation.h"
#include "kx/core/native/system_changes.h"
#include "kx/core/threads.h"
#include "kx/services/monitor/sensor_packet.h"
#include "kx/services/tasks/tasks.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kx::app {
namespace {

using detail::call;
using detail::pick;
using detail::with_config;

std::uint32_t own_process_id() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<std::uint32_t>(getpid());
#endif
}

// Runs the registered task; true when it ran and exited with 0.
bool run_task(const SensorStartSeams& seams) {
    const std::string arguments[] = {"/Run", "/TN", std::string(tasks::kSensorHostTask)};
    const std::expected<int, std::string> run = seams.run_schtasks(arguments);
    if (!run) {
        core::diag_log_warn("传感器: 计划任务未能运行: " + run.error());
        return false;
    }
    return *run == 0;
}

class SensorStartSensorHost final : public SensorHostPart {
public:
    SensorStartSensorHost(Controller& c, SensorStartSeams seams, std::shared_ptr<SensorHost> rest)
        : SensorHostPart(std::move(rest), {"start_sensor_host_elevated", "start_sensor_host_autostart"}),
          c_(c),
          seams_(std::make_shared<SensorStartSeams>(std::move(seams))) {}

    void start_sensor_host_elevated() override {
        if (seams_->is_elevated() || seams_->reading_present()) {
            balloon(pick("高权限传感器模块已在运行中，无需重启。", "Elevated sensor host is already running."));
            return;
        }
        if (seams_->task_exists() && run_task(*seams_)) {
            balloon(pick("已静默拉起高权限传感器模块（免重启主程序）。",
                         "Elevated sensor host started silently without restarting."));
            return;
        }
        const std::vector<std::string> arguments = elevated_sensor_host_arguments(seams_->process_id);
        if (const std::expected<void, std::string> started = seams_->run_as_admin(arguments); !started) {
            call(c_.services.show_warning_box, std::string(pick("启动高权限传感器失败", "Failed to Start Elevated Sensor")),
                 started.error());
            return;
        }
        balloon(pick("高权限传感器模块已独立启动，主程序无需重启。", "Elevated sensor host started independently."));
    }

    void start_sensor_host_autostart() override {
        // The seams and the flag are shared with the worker: it may outlive this call.
        const bool started = seams_->start_thread([seams = seams_, asked = asked_] {
            if (seams->task_exists() && run_task(*seams)) {
                return;
            }
            if (asked->exchange(true)) {
                return;
            }
            if (const std::expected<void, std::string> run = seams->run_as_admin(
                    elevated_sensor_host_arguments(seams->process_id));
                !run) {
                core::diag_log_warn("传感器: 未能提权启动传感器模块: " + run.error());
            }
        });
        if (!started) {
            core::diag_log_warn("传感器: 自动启动线程未能启动");
        }
    }

private:
    void balloon(std::string_view text) {
        if (with_config(c_, [](const config::AppConfig& cfg) { return cfg.general.show_tray_icon; })) {
            call(c_.services.show_tray_balloon, std::string(pick("资源监控传感器", "Monitor Sensor")), std::string(text));
        }
    }

    Controller& c_;
    std::shared_ptr<const SensorStartSeams> seams_;
    // Whether the automatic start has asked for elevation in this run.
    std::shared_ptr<std::atomic<bool>> asked_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

SensorStartSeams program_sensor_start_seams() {
    return {
        .is_elevated = [] { return core::native::is_elevated(); },
        .reading_present = [] { return monitor::latest_sensor_packet().has_value(); },
        .task_exists = [] { return tasks::sensor_host_task_exists(); },
        .run_schtasks = [](std::span<const std::string> arguments) {
            return core::native::system_changes().run_schtasks(arguments);
        },
        .run_as_admin = [](std::span<const std::string> arguments) { return core::native::run_as_admin(arguments); },
        .start_thread = [](std::function<void()> body) {
            return core::start_owned_thread("sensor-autostart", std::move(body));
        },
        .process_id = own_process_id(),
    };
}

std::vector<std::string> elevated_sensor_host_arguments(std::uint32_t process_id) {
    return {"--sensor-host", "--parent-pid", std::to_string(process_id), "--register-task"};
}

std::shared_ptr<SensorHost> make_sensor_start_sensor_host(Controller& c,
                                                          SensorStartSeams seams,
                                                          std::shared_ptr<SensorHost> rest) {
    return std::make_shared<SensorStartSensorHost>(c, std::move(seams), std::move(rest));
}

}  // namespace kx::app
