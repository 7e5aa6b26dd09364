#pragma once

// Starting the elevated sensor host: on the user's request (tray entry and UI command) and
// automatically once per run when the monitor starts without sensor readings.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "controller/ports/sensor_host.h"

namespace kx::app {

struct SensorStartSeams {
    std::function<bool()> is_elevated;
    // A sensor packet from a running host is at hand.
    std::function<bool()> reading_present;
    // The `Quorrel-SensorHost` task is registered.
    std::function<bool()> task_exists;
    // schtasks.exe without a console window, waited for: its exit code or why it did not run.
    std::function<std::expected<int, std::string>(std::span<const std::string> arguments)> run_schtasks;
    // The program's own executable through the elevation prompt.
    std::function<std::expected<void, std::string>(std::span<const std::string> arguments)> run_as_admin;
    // Starts the body on a thread of its own; false when none started.
    std::function<bool(std::function<void()> body)> start_thread;
    std::uint32_t process_id = 0;
};

// The running program's: the process token, the sensor pipe's latest packet, the Task Scheduler,
// the system-changes seam (recorded in dry runs) and the shell's "runas".
[[nodiscard]] SensorStartSeams program_sensor_start_seams();

// "--sensor-host --parent-pid {pid} --register-task".
[[nodiscard]] std::vector<std::string> elevated_sensor_host_arguments(std::uint32_t process_id);

// The two start operations of the sensor host's port; the others go on to `rest`. The request
// reports through the tray balloon (when the icon is shown) and the warning box; the automatic
// start shows nothing and asks for elevation at most once per part.
[[nodiscard]] std::shared_ptr<SensorHost> make_sensor_start_sensor_host(Controller& c,
                                                                        SensorStartSeams seams,
                                                                        std::shared_ptr<SensorHost> rest);

}  // namespace kx::app
