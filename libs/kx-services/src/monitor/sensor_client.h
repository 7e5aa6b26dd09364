#pragma once

namespace kx::monitor::detail {

// Starts the "sensor-client" thread, at most once per process (the native build starts none).
void launch_sensor_client();

}  // namespace kx::monitor::detail
