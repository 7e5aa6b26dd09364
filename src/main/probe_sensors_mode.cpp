#include "main/probe_sensors_mode.h"

#include <thread>

#include "kx/services/sensors/sensor_report.h"

namespace kx::app {
namespace {

constexpr std::chrono::milliseconds kPollStep{50};

}  // namespace

int run_probe_sensors(const LineSink& print, const ProbeSensorsDeps& deps) {
    if (deps.start_sensor_client) {
        deps.start_sensor_client();
    } else {
        (void)monitor::start_sensor_client();
    }
    const auto now = [&deps] { return deps.now ? deps.now() : std::chrono::steady_clock::now(); };
    const auto packet = [&deps] { return deps.latest_packet ? deps.latest_packet() : monitor::latest_sensor_packet(); };
    const std::chrono::steady_clock::time_point deadline = now() + kProbeSensorsPacketWait;
    while (!packet() && now() < deadline) {
        if (deps.sleep) {
            deps.sleep(kPollStep);
        } else {
            std::this_thread::sleep_for(kPollStep);
        }
    }
    print((deps.report ? deps.report() : sensors::sensor_diagnostics_text()) + "\n");
    return 0;
}

}  // namespace kx::app
