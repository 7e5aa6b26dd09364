#pragma once

// "--probe-sensors": the sensor report printed to the console.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "kx/services/monitor/sensor_packet.h"
#include "main/self_check.h"

namespace kx::app {

// The longest wait for the sensor host's first packet before the report is built.
inline constexpr std::chrono::milliseconds kProbeSensorsPacketWait{1500};

// What the mode calls; an empty member takes the program's own.
struct ProbeSensorsDeps {
    std::function<void()> start_sensor_client;
    std::function<std::optional<monitor::SensorPacket>()> latest_packet;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::string()> report;
};

// Starts the sensor client, waits up to `kProbeSensorsPacketWait` for a packet (so the host's
// line can show it), then prints the report and a newline. 0.
int run_probe_sensors(const LineSink& print, const ProbeSensorsDeps& deps = {});

}  // namespace kx::app
