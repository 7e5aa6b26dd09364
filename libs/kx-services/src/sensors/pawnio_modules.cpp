// The three PawnIO modules compiled in from third_party/pawnio (empty where the file was missing).
#include <cstddef>

#include "kx/services/sensors/pawnio.h"

namespace kx::embedded {
extern const unsigned char pawnio_amd_module[];
extern const std::size_t pawnio_amd_module_size;
extern const unsigned char pawnio_intel_module[];
extern const std::size_t pawnio_intel_module_size;
extern const unsigned char pawnio_superio_module[];
extern const std::size_t pawnio_superio_module_size;
}  // namespace kx::embedded

namespace kx::sensors {

PawnioModules embedded_pawnio_modules() {
    namespace e = kx::embedded;
    return {.amd = {e::pawnio_amd_module, e::pawnio_amd_module_size},
            .intel = {e::pawnio_intel_module, e::pawnio_intel_module_size},
            .superio = {e::pawnio_superio_module, e::pawnio_superio_module_size}};
}

}  // namespace kx::sensors
