#pragma once

// "--sensor-host": the elevated sensor host until the parent given by `--parent-pid` ends.
#include <span>
#include <string>

namespace kx::app {

// `--pipe` name, `--register-task` (when elevated), the sensor report into the data folder, the
// parent's watcher, then the pipe loop. 0.
int run_sensor_host_mode(std::span<const std::string> args);

}  // namespace kx::app
