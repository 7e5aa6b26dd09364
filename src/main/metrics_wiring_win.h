#pragma once

#include <memory>

#include "controller/controller.h"
#include "controller/ports/sensor_host.h"

namespace kx::app {

// The sensor host's port with the metrics window built: it runs modally over the overlay window
// the controller holds (`overlay_hwnd`, read at each call). Every other operation goes on to
// `rest`. `c` owns the port and so outlives it.
[[nodiscard]] std::shared_ptr<SensorHost> make_metrics_window_sensor_host(Controller& c,
                                                                          std::shared_ptr<SensorHost> rest);

}  // namespace kx::app
