#pragma once

// The platform half of the system report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kx/core/system_report.h"

namespace kx::core::detail {

// Process, operating-system, machine, display and disk readings (`data_dir` for the data
// drive; empty leaves it unknown).
void read_platform_readings(SystemReadings& r, const std::filesystem::path& data_dir);

}  // namespace kx::core::detail
