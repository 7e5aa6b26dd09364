// The host build's stand-in: no PawnIO here, so no library, no reader and no system folder.
#include "kx/services/sensors/pawnio.h"
#include "kx/services/sensors/sensor_report.h"

namespace kx::sensors {

std::vector<std::filesystem::path> pawnio_library_paths() {
    return {};
}

std::optional<std::filesystem::path> find_pawnio_library() {
    return std::nullopt;
}

std::filesystem::path system_sc_exe() {
    return "sc.exe";
}

std::optional<PawnioReader> open_pawnio_reader(const PawnioModules&) {
    return std::nullopt;
}

std::optional<PawnioReader> open_pawnio_reader() {
    return std::nullopt;
}

}  // namespace kx::sensors
