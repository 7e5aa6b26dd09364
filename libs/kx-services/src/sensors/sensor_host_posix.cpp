// The host build's stand-in: no named pipe, so the host has nothing to serve.
#include "kx/services/sensors/sensor_host.h"

namespace kx::sensors {

void run_sensor_host(const std::atomic<bool>&) {}

}  // namespace kx::sensors
