#pragma once

// The detail texts of the sensor and monitor suites.
#include <optional>
#include <string>

#include "kx/services/monitor/sensor_packet.h"

namespace kx::selftest {

// "None", or "Some(SensorPacket { v: 1, name: Some(\"…\"), temp: None, …, note: \"…\" })" with the
// packet's ten fields in order, texts `debug_quoted` and numbers in their shortest exact form
// ("2500.0", "45.5").
[[nodiscard]] std::string sensor_packet_detail(const std::optional<monitor::SensorPacket>& packet);

// "cpu={load:.1}% mem={used:.0}/{total:.0}MB".
[[nodiscard]] std::string monitor_detail(double cpu_load, double mem_used_mb, double mem_total_mb);

}  // namespace kx::selftest
