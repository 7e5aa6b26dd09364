// The host build's stand-in: no named pipe, so no client thread and no connection.
#include "kx/services/monitor/sensor_pipe.h"
#include "sensor_client.h"

#include <chrono>
#include <thread>

namespace kx::monitor {

bool run_sensor_client_connection() {
    return false;
}

void sensor_client_loop() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

void set_sensor_server_image_for_testing(std::optional<std::filesystem::path>) {}

namespace detail {

void launch_sensor_client() {}

}  // namespace detail
}  // namespace kx::monitor
