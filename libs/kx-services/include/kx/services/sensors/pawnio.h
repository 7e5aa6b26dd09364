#pragma once

// CPU temperature, package power, core voltage and a motherboard fan through PawnIO's user-mode
// library and three driver modules the program carries. The library's four calls are one small
// interface (`PawnioApi`): the Windows half loads PawnIOLib.dll, tests emulate a machine behind
// it. Opening, probing the Super I/O chip and decoding the readings are platform-neutral.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::sensors {

enum class CpuVendor { Amd = 0, Intel = 1, Other = 2 };
enum class SuperIoKind { Nuvoton = 0, Ite = 1, None = 2 };

using PawnioHandle = std::uintptr_t;  // 0 is no handle
using PawnioClock = std::chrono::steady_clock;

// The library's entry points as the program calls them; results are HRESULTs (negative fails).
class PawnioApi {
public:
    virtual ~PawnioApi() = default;
    virtual std::int32_t open(PawnioHandle& handle) = 0;
    virtual std::int32_t load(PawnioHandle handle, std::span<const std::uint8_t> module) = 0;
    // `name` is NUL-terminated; `returned` is the number of output words the module gave.
    virtual std::int32_t execute(PawnioHandle handle,
                                 const char* name,
                                 std::span<const std::uint64_t> input,
                                 std::span<std::uint64_t> output,
                                 std::size_t& returned) = 0;
    virtual void close(PawnioHandle handle) = 0;
};

// The three modules handed to the library unchanged. An empty one never loads.
struct PawnioModules {
    std::span<const std::uint8_t> amd;
    std::span<const std::uint8_t> intel;
    std::span<const std::uint8_t> superio;
};

// The modules compiled into the program (empty where the build had no module file).
[[nodiscard]] PawnioModules embedded_pawnio_modules();

// An open PawnIO state; owned by one thread. Close it with `close_pawnio_reader`.
struct PawnioReader {
    std::unique_ptr<PawnioApi> api;  // owns the loaded library
    CpuVendor vendor = CpuVendor::Other;
    std::optional<PawnioHandle> cpu_module;
    double energy_unit = 0;  // joules per count; 0 when unknown
    double tjmax = 100;      // °C
    std::optional<PawnioHandle> superio_module;
    SuperIoKind chip = SuperIoKind::None;
    std::uint32_t address_port = 0;
    std::uint32_t data_port = 0;
    std::optional<double> fan_cache;  // RPM
    std::optional<PawnioClock::time_point> last_fan_scan;
    std::uint32_t energy_raw = 0;
    std::optional<PawnioClock::time_point> energy_at;
};

struct PawnioReading {
    std::optional<double> temperature;  // °C
    std::optional<double> power;        // W
    std::optional<double> voltage;      // V
    std::optional<double> fan;          // RPM
    bool nofan = false;
    bool ok = false;
};

// One module function: nothing when `name` holds a NUL or the call fails; otherwise the first
// min(returned, `output_count`) output words (the buffer has room for max(`output_count`, 1)).
[[nodiscard]] std::optional<std::vector<std::uint64_t>> pawnio_call(PawnioApi& api,
                                                                    PawnioHandle module,
                                                                    std::string_view name,
                                                                    std::span<const std::uint64_t> input,
                                                                    std::size_t output_count);

// Open then load; none (with the new handle closed) when either fails or `module` is empty.
[[nodiscard]] std::optional<PawnioHandle> pawnio_load_module(PawnioApi& api, std::span<const std::uint8_t> module);

// The steps after the library is loaded: the CPU module with its energy unit and TjMax, the Super
// I/O module and the chip probe (0x2E, then 0x4E). None, with everything closed, when neither
// module is usable.
[[nodiscard]] std::optional<PawnioReader> open_pawnio_reader_with(std::unique_ptr<PawnioApi> api,
                                                                  CpuVendor vendor,
                                                                  const PawnioModules& modules);

// PawnIOLib.dll from PawnIO's folder (or beside the program when only administrators may write
// there), with the embedded modules; none without library, driver or rights.
[[nodiscard]] std::optional<PawnioReader> open_pawnio_reader();
// The same with other modules (tests hand stand-ins to the real library road).
[[nodiscard]] std::optional<PawnioReader> open_pawnio_reader(const PawnioModules& modules);

// One reading at `now`; updates the fan cache and the energy sample.
[[nodiscard]] PawnioReading pawnio_read(PawnioReader& reader, PawnioClock::time_point now);
[[nodiscard]] PawnioReading pawnio_read(PawnioReader& reader);

// Closes the modules, then frees the library.
void close_pawnio_reader(PawnioReader& reader);

// --- decoding, pure ---------------------------------------------------------------------------

// The vendor of the CPUID leaf 0 text.
[[nodiscard]] CpuVendor cpu_vendor_from_text(std::string_view vendor);
// 0.5 ^ ((value >> 8) & 0x1F) of the low 32 bits.
[[nodiscard]] double energy_unit_from_msr(std::uint64_t value);
// Bits 16 to 23 when 60..125, else 100; none (a failed read) is 100.
[[nodiscard]] double tjmax_from_msr(std::optional<std::uint64_t> value);
// The AMD SMN temperature: (v >> 21) x 0.125, minus 49 with bit 19; present within 1..125.
[[nodiscard]] std::optional<double> amd_temperature(std::uint64_t smn_value);
// An Intel thermal status: TjMax - bits 16..22 when bit 31 is set; present within 1..125.
[[nodiscard]] std::optional<double> intel_temperature(std::uint64_t status, double tjmax);
// Bits 32..47 / 8192; present within 0.3..2.5.
[[nodiscard]] std::optional<double> intel_voltage(std::uint64_t perf_status);
// An ITE tachometer count: 1,350,000 / (2 x count); present for counts other than 0 and 0xFFFF
// within 100..15,000, rounded half away from 0.
[[nodiscard]] std::optional<double> ite_fan_rpm(std::uint32_t count);

}  // namespace kx::sensors
