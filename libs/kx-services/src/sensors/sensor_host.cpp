/*
 * Builds the packet that the sensor host sends, preferring PawnIO values and falling back to the
 * ACPI thermal zone for the temperature, and parses a parent process ID from text.
 */
#include "kx/services/sensors/sensor_host.h"

#include <string>

namespace kx::sensors {

monitor::SensorPacket host_packet(std::string_view cpu_name,
                                  const std::optional<PawnioReading>& reading,
                                  const std::function<std::optional<double>()>& thermal_zone,
                                  std::optional<double> clock_percent,
                                  double nominal_mhz) {
    monitor::SensorPacket p;
    p.name = std::string(cpu_name);
    // The thermal zone is queried only when the reading has no temperature.
    p.temp = reading && reading->temperature ? reading->temperature : thermal_zone();
    // The percentage is relative to the nominal clock: 125 percent of 3600 MHz gives 4500.
    if (clock_percent && *clock_percent > 1) {
        p.clock = *clock_percent * nominal_mhz / 100;
    }
    if (reading) {
        p.power = reading->power;
        p.volt = reading->voltage;
        p.fan = reading->fan;
    }
    p.nofan = reading ? reading->nofan : true;
    if (reading && reading->ok) {
        p.note = std::string(kNoteHardware);
        p.hwok = true;
    } else if (p.temp) {
        p.note = std::string(kNoteAcpiOnly);
        p.hwok = true;
    } else {
        p.note = std::string(kNoteNoPawnio);
        p.hwok = p.clock.has_value();
    }
    return p;
}

// Takes digits with one optional leading plus; empty text or a lone plus gives nullopt.
std::optional<std::uint32_t> parse_parent_pid(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow first; 4294967296 is
        // already refused.
        if (value > 0xFFFF'FFFFull) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace kx::sensors
