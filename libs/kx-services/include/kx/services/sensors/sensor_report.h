#pragma once

// The sensor report: seven lines on which sensor sources work here (the CPU and its nominal
// clock, PawnIO's driver, library and a direct read, the thermal zone, the graphics adapter, the
// memory, the elevated sensor host). Labels follow `language::EnglishUi`. Built on the caller's
// thread; what it opens it releases before it returns.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kx/core/native/child_process.h"
#include "kx/services/monitor/metric_sources.h"
#include "kx/services/sensors/pawnio.h"

namespace kx::sensors {

inline constexpr std::string_view kTempReportName = "quorrel-sensors.txt";
inline constexpr std::string_view kDataReportName = "sensors.txt";
inline constexpr std::uint32_t kDriverQueryTimeoutMs = 10'000;

// Where each line's source comes from; an empty member takes this machine's.
struct SensorReportDeps {
    // Lines 1, 2 and 4 to 7; null: `monitor::make_system_sources()`.
    monitor::MetricSources* metrics = nullptr;
    // The driver query's program; none: "sc.exe" of the system folder (run through `run_tool`).
    std::optional<std::filesystem::path> sc_exe;
    // The first PawnIO library path that is there; empty: `find_pawnio_library`.
    std::function<std::optional<std::filesystem::path>()> find_library;
    // One direct reading (open, read, close); none when no reader opens. Empty: PawnIO's.
    std::function<std::optional<PawnioReading>()> probe;
};

[[nodiscard]] std::string sensor_diagnostics_text(const SensorReportDeps& deps = {});

// Builds the text once and writes it to "quorrel-sensors.txt" in `temp_folder` and "sensors.txt"
// in `data_dir`, each replaced whole; elevated, without following a link to the file or its
// folder. A failed write is ignored.
void write_sensor_diagnostics(const std::filesystem::path& data_dir,
                              const std::filesystem::path& temp_folder,
                              const SensorReportDeps& deps = {});
// The same into the user's temporary folder.
void write_sensor_diagnostics(const std::filesystem::path& data_dir);

// --- parts, pure -----------------------------------------------------------------------------

// The driver state of the query's outcome: RUNNING before STOPPED, then the exit code.
[[nodiscard]] std::string driver_state_text(const core::native::ToolResult& query);
// "Found (path)" or "PawnIOLib.dll not found".
[[nodiscard]] std::string library_state_text(const std::optional<std::filesystem::path>& library);
// The direct probe's result.
[[nodiscard]] std::string probe_result_text(const std::optional<PawnioReading>& reading);
// Line 7 without its line feed.
[[nodiscard]] std::string sensor_host_line(const std::optional<monitor::SensorPacket>& packet);

// --- this machine ------------------------------------------------------------------------------

// The PawnIO library paths in the order they are tried: beside the program when only
// administrators may write to its folder, then "C:\Program Files\PawnIO" and the folder of the
// variable "ProgramFiles" (when absolute). The native build has none.
[[nodiscard]] std::vector<std::filesystem::path> pawnio_library_paths();
// The first of those whose metadata can be read.
[[nodiscard]] std::optional<std::filesystem::path> find_pawnio_library();
// "sc.exe" in the system folder.
[[nodiscard]] std::filesystem::path system_sc_exe();

}  // namespace kx::sensors
