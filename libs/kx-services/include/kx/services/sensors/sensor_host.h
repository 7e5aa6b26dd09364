#pragma once

// What the elevated sensor host sends each second: one packet built from the PawnIO reading,
// the thermal zone and the clock counter. The rules are pure.
#include <atomic>
#include <cstdint>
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

// The pipe's security: Authenticated Users may read (only the host may make instances), the
// administrators and the system all; a low integrity label lets a non-elevated client open it.
inline constexpr std::wstring_view kSensorPipeSddl = L"D:(A;;GR;;;AU)(A;;GA;;;BA)(A;;GA;;;SY)S:(ML;;NW;;;LW)";

// Serves one packet a second on `monitor::sensor_pipe_name()` (one outbound instance at a time,
// at most 4 of the name, remote clients rejected) until `stop` is set; the wait for a client and
// the pause between packets notice it within a quarter of a second. The native build returns
// at once.
void run_sensor_host(const std::atomic<bool>& stop);

// The `--parent-pid` value: decimal digits with an optional leading plus sign, within 32 bits.
[[nodiscard]] std::optional<std::uint32_t> parse_parent_pid(std::string_view text);

}  // namespace kx::sensors
