#pragma once

// What the elevated sensor host sends each second: one packet built from the PawnIO reading,
// the thermal zone and the clock counter. The rules are pure.
#include <functional>
#include <optional>
#include <string_view>

#include "kx/services/monitor/sensor_packet.h"
#include "kx/services/sensors/pawnio.h"

namespace kx::sensors {

inline constexpr std::string_view kNoteHardware = "PawnIO 内核传感器在线";
inline constexpr std::string_view kNoteAcpiOnly = "仅 ACPI/PDH 可用";
inline constexpr std::string_view kNoteNoPawnio = "仅 ACPI/PDH 可用（未检测到 PawnIO）";

// `reading` is the reader's (none without one); `thermal_zone` (°C) is asked only when the
// reading has no temperature; `clock_percent` is the performance counter's value (none when it
// is closed or failed), a clock only above 1 % and never the nominal one.
[[nodiscard]] monitor::SensorPacket host_packet(std::string_view cpu_name,
                                                const std::optional<PawnioReading>& reading,
                                                const std::function<std::optional<double>()>& thermal_zone,
                                                std::optional<double> clock_percent,
                                                double nominal_mhz);

}  // namespace kx::sensors
