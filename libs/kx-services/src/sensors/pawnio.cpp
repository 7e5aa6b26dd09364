/*
 * Reads CPU temperature, package power, core voltage and one fan speed through PawnIO modules.
 * open_pawnio_reader_with loads a vendor-specific CPU module and a Super I/O module, keeps their
 * handles in a PawnioReader, reads the constants that later decoding needs and probes for a fan
 * chip. pawnio_read then polls with that same reader, which carries the last energy count and the
 * fan cache from one call to the next, so power needs at least two polls. Raw sensor words go
 * through small decoding functions that turn implausible values into nullopt. close_pawnio_reader
 * releases the handles before the API they came from.
 */
#include "kx/services/sensors/pawnio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kx::sensors {
namespace {

constexpr std::uint64_t kMsrAmdPowerUnit = 0xC0010299;
constexpr std::uint64_t kMsrAmdPackageEnergy = 0xC001029B;
constexpr std::uint64_t kMsrIntelTemperatureTarget = 0x1A2;
constexpr std::uint64_t kMsrIntelPowerUnit = 0x606;
constexpr std::uint64_t kMsrIntelPackageEnergy = 0x611;
constexpr std::uint64_t kMsrIntelPackageThermal = 0x1B1;
constexpr std::uint64_t kMsrIntelCoreThermal = 0x19C;
constexpr std::uint64_t kMsrIntelPerfStatus = 0x198;
constexpr std::uint64_t kSmnAmdTemperature = 0x00059800;

constexpr auto kFanScanInterval = std::chrono::duration<double>(3.0);

// Compared with the high byte of the chip ID only, so the low byte does not matter: 0xD428 matches
// through 0xD4.
constexpr std::array<std::uint8_t, 14> kNuvotonIdHighBytes = {0x52, 0x88, 0xA0, 0xB4, 0xC1, 0xC3, 0xC5,
                                                              0xC8, 0xC9, 0xD1, 0xD3, 0xD4, 0xD5, 0xD8};

std::optional<std::uint64_t> first_word(std::optional<std::vector<std::uint64_t>> words) {
    if (!words || words->empty()) {
        return std::nullopt;
    }
    return words->front();
}

std::optional<std::uint64_t> read_msr(PawnioReader& r, std::uint64_t index) {
    const std::array<std::uint64_t, 1> in = {index};
    return first_word(pawnio_call(*r.api, *r.cpu_module, "ioctl_read_msr", in, 1));
}

std::optional<std::uint64_t> read_smn(PawnioReader& r, std::uint64_t address) {
    const std::array<std::uint64_t, 1> in = {address};
    return first_word(pawnio_call(*r.api, *r.cpu_module, "ioctl_read_smn", in, 1));
}

// The Super I/O module's calls.
class SuperIo {
public:
    SuperIo(PawnioApi& api, PawnioHandle module) : api_(api), module_(module) {}

    bool select_slot(std::uint64_t slot) {
        const std::array<std::uint64_t, 1> in = {slot};
        return pawnio_call(api_, module_, "ioctl_select_slot", in, 1).has_value();
    }
    void port_write(std::uint32_t port, std::uint8_t value) {
        const std::array<std::uint64_t, 2> in = {port, value};
        (void)pawnio_call(api_, module_, "ioctl_pio_outb", in, 0);
    }
    std::optional<std::uint8_t> port_read(std::uint32_t port) {
        const std::array<std::uint64_t, 1> in = {port};
        const std::optional<std::uint64_t> word = first_word(pawnio_call(api_, module_, "ioctl_pio_inb", in, 1));
        return word ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*word & 0xFF)) : std::nullopt;
    }
    bool find_bars() { return pawnio_call(api_, module_, "ioctl_find_bars", {}, 4).has_value(); }
    std::uint8_t reg_read(std::uint8_t reg) {
        const std::array<std::uint64_t, 1> in = {reg};
        const std::optional<std::uint64_t> word = first_word(pawnio_call(api_, module_, "ioctl_superio_inb", in, 1));
        // A failed read looks like 0xFF, so two failed ID reads give 0xFFFF, which usable_id
        // rejects.
        return word ? static_cast<std::uint8_t>(*word & 0xFF) : 0xFF;
    }
    void reg_write(std::uint8_t reg, std::uint8_t value) {
        const std::array<std::uint64_t, 2> in = {reg, value};
        (void)pawnio_call(api_, module_, "ioctl_superio_outb", in, 0);
    }
    std::uint16_t chip_id() { return static_cast<std::uint16_t>((reg_read(0x20) << 8) | reg_read(0x21)); }
    // Joins registers 0x60 and 0x61 and clears the low three bits: 0x02 and 0x95 give 0x295, then
    // 0x290. The logical device must already be selected through register 0x07.
    std::uint32_t base_address() {
        const std::uint32_t high = reg_read(0x60);
        const std::uint32_t low = reg_read(0x61);
        return ((high << 8) | low) & 0xFFF8;
    }

private:
    PawnioApi& api_;
    PawnioHandle module_;
};

bool usable_id(std::uint16_t id) {
    return id != 0xFFFF && id != 0;
}

bool nuvoton_id(std::uint16_t id) {
    const auto high = static_cast<std::uint8_t>(id >> 8);
    return usable_id(id) && std::ranges::find(kNuvotonIdHighBytes, high) != kNuvotonIdHighBytes.end();
}

bool ite_id(std::uint16_t id) {
    const auto high = static_cast<std::uint8_t>(id >> 8);
    return usable_id(id) && (high == 0x86 || high == 0x87);
}

struct ChipFound {
    SuperIoKind kind = SuperIoKind::None;
    std::uint32_t base = 0;
};

// Unlocks the chip by writing 0x87 twice, checks the ID, then selects logical device 0x0B and
// reads its base. The base has to be read before 0xAA ends configuration mode; a base of 0 counts
// as no chip.
std::optional<ChipFound> probe_nuvoton(SuperIo& io, std::uint32_t port) {
    io.port_write(port, 0x87);
    io.port_write(port, 0x87);
    if (!io.find_bars()) {
        return std::nullopt;
    }
    if (!nuvoton_id(io.chip_id())) {
        io.port_write(port, 0xAA);
        return std::nullopt;
    }
    io.reg_write(0x07, 0x0B);
    const std::uint32_t base = io.base_address();
    io.port_write(port, 0xAA);
    return base != 0 ? std::optional<ChipFound>(ChipFound{SuperIoKind::Nuvoton, base}) : std::nullopt;
}

std::optional<ChipFound> probe_ite(SuperIo& io, std::uint32_t port) {
    io.port_write(port, 0x87);
    io.port_write(port, 0x01);
    io.port_write(port, 0x55);
    // The last key byte depends on the port: 0x55 for 0x2E, 0xAA for 0x4E.
    io.port_write(port, port == 0x2E ? 0x55 : 0xAA);
    if (!io.find_bars()) {
        return std::nullopt;
    }
    if (!ite_id(io.chip_id())) {
        io.reg_write(0x02, 0x02);
        return std::nullopt;
    }
    io.reg_write(0x07, 0x04);
    const std::uint32_t base = io.base_address();
    io.reg_write(0x02, 0x02);
    return base != 0 ? std::optional<ChipFound>(ChipFound{SuperIoKind::Ite, base}) : std::nullopt;
}

// Tries Nuvoton before ITE in each slot and returns the first chip with a non-zero base. A slot
// that cannot be selected is skipped; without a match the result keeps the kind None.
ChipFound probe_chip(SuperIo& io) {
    constexpr std::array<std::pair<std::uint64_t, std::uint32_t>, 2> kSlots = {{{0, 0x2E}, {1, 0x4E}}};
    for (const auto& [slot, port] : kSlots) {
        if (!io.select_slot(slot)) {
            continue;
        }
        if (const std::optional<ChipFound> chip = probe_nuvoton(io, port)) {
            return *chip;
        }
        if (const std::optional<ChipFound> chip = probe_ite(io, port)) {
            return *chip;
        }
    }
    return {};
}

void read_cpu_constants(PawnioReader& r) {
    if (r.vendor == CpuVendor::Amd) {
        if (const std::optional<std::uint64_t> unit = read_msr(r, kMsrAmdPowerUnit)) {
            r.energy_unit = energy_unit_from_msr(*unit);
        }
        return;
    }
    r.tjmax = tjmax_from_msr(read_msr(r, kMsrIntelTemperatureTarget));
    if (const std::optional<std::uint64_t> unit = read_msr(r, kMsrIntelPowerUnit)) {
        r.energy_unit = energy_unit_from_msr(*unit);
    }
}

// Average watts since the previous successful read: counter difference times joules per count,
// divided by seconds. With a unit of 1/65536 J, 3276800 counts in 1 s give 50 W. The first call
// has no earlier count and returns nullopt.
std::optional<double> package_power(PawnioReader& r, std::uint64_t msr, PawnioClock::time_point now) {
    if (r.energy_unit <= 0 || !r.cpu_module) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> value = read_msr(r, msr);
    if (!value) {
        return std::nullopt;
    }
    const auto raw = static_cast<std::uint32_t>(*value);
    std::optional<double> watts;
    if (r.energy_at) {
        const double dt = std::max(0.0, std::chrono::duration<double>(now - *r.energy_at).count());
        if (dt >= 0.15) {
            // Unsigned subtraction survives one counter wrap: from 0xFFFFFFF0 to 0x10 it gives 32.
            const std::uint32_t counts = raw - r.energy_raw;  // modulo 2^32
            const double w = r.energy_unit * static_cast<double>(counts) / dt;
            if (w >= 0.5 && w <= 500) {
                watts = w;
            }
        }
    }
    r.energy_raw = raw;
    r.energy_at = now;
    return watts;
}

// Returns the first register pair that decodes to a plausible speed. Each byte needs its index
// written to the address port before the data port is read; low 0xA3 and high 0x02 make count 675,
// which is 1000 rpm.
std::optional<double> scan_ite(SuperIo& io, const PawnioReader& r) {
    constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 3> kPairs = {
        {{0x0D, 0x18}, {0x0E, 0x19}, {0x0F, 0x1A}}};
    for (const auto& [low_reg, high_reg] : kPairs) {
        io.port_write(r.address_port, low_reg);
        const std::optional<std::uint8_t> low = io.port_read(r.data_port);
        io.port_write(r.address_port, high_reg);
        const std::optional<std::uint8_t> high = io.port_read(r.data_port);
        if (!low || !high) {
            continue;
        }
        if (const std::optional<double> rpm = ite_fan_rpm((static_cast<std::uint32_t>(*high) << 8) | *low)) {
            return rpm;
        }
    }
    return std::nullopt;
}

// Register 0x4E picks the bank, so it is set to 4 before each read instead of relying on what was
// left there.
std::optional<std::uint8_t> nuvoton_bank4_read(SuperIo& io, const PawnioReader& r, std::uint8_t reg) {
    io.port_write(r.address_port, 0x4E);
    io.port_write(r.data_port, 4);
    io.port_write(r.address_port, reg);
    return io.port_read(r.data_port);
}

std::optional<double> scan_nuvoton(SuperIo& io, const PawnioReader& r) {
    // Six register pairs, from 0xC0/0xC1 to 0xCA/0xCB, high byte first. The value is already in
    // rpm: 0x04 and 0xB0 give 1200.
    for (std::uint8_t reg = 0xC0; reg <= 0xCA; reg += 2) {
        const std::optional<std::uint8_t> high = nuvoton_bank4_read(io, r, reg);
        const std::optional<std::uint8_t> low = nuvoton_bank4_read(io, r, static_cast<std::uint8_t>(reg + 1));
        if (!high || !low) {
            continue;
        }
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>((*high << 8) | *low));
        if (value >= 100 && value <= 15000) {
            return static_cast<double>(value);
        }
    }
    return std::nullopt;
}

std::optional<double> read_fan(PawnioReader& r, PawnioClock::time_point now) {
    if (r.last_fan_scan && now - *r.last_fan_scan < kFanScanInterval) {
        return r.fan_cache;
    }
    // Set before the scan, so a scan that finds nothing also waits out the interval.
    r.last_fan_scan = now;
    SuperIo io(*r.api, *r.superio_module);
    const std::optional<double> found = r.chip == SuperIoKind::Ite ? scan_ite(io, r) : scan_nuvoton(io, r);
    if (found) {
        r.fan_cache = found;
    }
    return r.fan_cache;
}

void read_cpu(PawnioReader& r, PawnioClock::time_point now, PawnioReading& out) {
    if (!r.cpu_module) {
        return;
    }
    if (r.vendor == CpuVendor::Amd) {
        if (const std::optional<std::uint64_t> v = read_smn(r, kSmnAmdTemperature)) {
            out.temperature = amd_temperature(*v);
        }
        out.power = package_power(r, kMsrAmdPackageEnergy, now);
        return;
    }
    if (r.vendor != CpuVendor::Intel) {
        return;
    }
    // Package sensor first, core sensor as the fallback. The assignment sits in the condition so
    // that a word that decodes to nothing moves on to the next register.
    for (const std::uint64_t msr : {kMsrIntelPackageThermal, kMsrIntelCoreThermal}) {
        const std::optional<std::uint64_t> v = read_msr(r, msr);
        if (v && (out.temperature = intel_temperature(*v, r.tjmax))) {
            break;
        }
    }
    out.power = package_power(r, kMsrIntelPackageEnergy, now);
    if (const std::optional<std::uint64_t> v = read_msr(r, kMsrIntelPerfStatus)) {
        out.voltage = intel_voltage(*v);
    }
}

}  // namespace

// Gives nullopt on failure and a vector of at most output_count words on success. Callers that
// expect no output pass 0 and get an empty vector, which still means success.
std::optional<std::vector<std::uint64_t>> pawnio_call(PawnioApi& api,
                                                      PawnioHandle module,
                                                      std::string_view name,
                                                      std::span<const std::uint64_t> input,
                                                      std::size_t output_count) {
    // The name travels as a C string, where an embedded NUL would cut it short and could name
    // another function.
    if (name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string text(name);
    // Holds at least one word, so the API gets a non-empty buffer even when no output is wanted.
    std::vector<std::uint64_t> output(std::max<std::size_t>(output_count, 1), 0);
    std::size_t returned = 0;
    if (api.execute(module, text.c_str(), input, output, returned) < 0) {
        return std::nullopt;
    }
    output.resize(std::min(returned, output_count));
    return output;
}

// The caller owns the returned handle and closes it through the same API. If loading fails after a
// successful open, the handle is closed here.
std::optional<PawnioHandle> pawnio_load_module(PawnioApi& api, std::span<const std::uint8_t> module) {
    if (module.empty()) {
        return std::nullopt;
    }
    PawnioHandle handle = 0;
    if (api.open(handle) < 0 || handle == 0) {
        return std::nullopt;
    }
    if (api.load(handle, module) < 0) {
        api.close(handle);
        return std::nullopt;
    }
    return handle;
}

// Takes ownership of the API. A reader comes back if the CPU module loads or a fan chip is found;
// either half works alone, so a CPU of vendor Other can still report a fan.
std::optional<PawnioReader> open_pawnio_reader_with(std::unique_ptr<PawnioApi> api,
                                                    CpuVendor vendor,
                                                    const PawnioModules& modules) {
    PawnioReader r;
    r.api = std::move(api);
    r.vendor = vendor;
    if (vendor == CpuVendor::Amd) {
        r.cpu_module = pawnio_load_module(*r.api, modules.amd);
    } else if (vendor == CpuVendor::Intel) {
        r.cpu_module = pawnio_load_module(*r.api, modules.intel);
    }
    if (r.cpu_module) {
        read_cpu_constants(r);
    }
    r.superio_module = pawnio_load_module(*r.api, modules.superio);
    if (!r.superio_module) {
        return r.cpu_module ? std::optional<PawnioReader>(std::move(r)) : std::nullopt;
    }
    SuperIo io(*r.api, *r.superio_module);
    const ChipFound chip = probe_chip(io);
    if (chip.kind == SuperIoKind::None) {
        if (r.cpu_module) {
            return r;
        }
        r.api->close(*r.superio_module);
        return std::nullopt;
    }
    r.chip = chip.kind;
    // Base 0x290 gives address port 0x295 and data port 0x296.
    r.address_port = chip.base + 5;
    r.data_port = chip.base + 6;
    return r;
}

PawnioReading pawnio_read(PawnioReader& reader, PawnioClock::time_point now) {
    PawnioReading out;
    read_cpu(reader, now, out);
    if (reader.chip != SuperIoKind::None && reader.superio_module) {
        out.fan = read_fan(reader, now);
        // False only means that a fan chip was found; fan itself stays empty until a scan finds a
        // speed.
        out.nofan = false;
    } else {
        out.nofan = true;
    }
    // Voltage alone does not make a reading ok.
    out.ok = out.temperature || out.power ? true : out.fan.has_value();
    return out;
}

PawnioReading pawnio_read(PawnioReader& reader) {
    return pawnio_read(reader, PawnioClock::now());
}

// Handles are closed before the API goes, since closing runs through it. The resets make a second
// call do nothing.
void close_pawnio_reader(PawnioReader& reader) {
    if (reader.api) {
        if (reader.cpu_module) {
            reader.api->close(*reader.cpu_module);
        }
        if (reader.superio_module) {
            reader.api->close(*reader.superio_module);
        }
    }
    reader.cpu_module.reset();
    reader.superio_module.reset();
    reader.api.reset();
}

CpuVendor cpu_vendor_from_text(std::string_view vendor) {
    if (vendor == "AuthenticAMD") {
        return CpuVendor::Amd;
    }
    return vendor == "GenuineIntel" ? CpuVendor::Intel : CpuVendor::Other;
}

double energy_unit_from_msr(std::uint64_t value) {
    const auto low = static_cast<std::uint32_t>(value);
    return std::pow(0.5, static_cast<double>((low >> 8) & 0x1F));
}

// Bits 16 to 23 hold the limit in degrees Celsius, so 0x5F0000 gives 95. A failed read or a value
// outside 60 to 125 falls back to 100, so intel_temperature has a reference either way.
double tjmax_from_msr(std::optional<std::uint64_t> value) {
    if (!value) {
        return 100;
    }
    const auto target = static_cast<double>((*value >> 16) & 0xFF);
    return target >= 60 && target <= 125 ? target : 100;
}

namespace {

std::optional<double> cpu_temperature_in_range(double t) {
    return t >= 1 && t <= 125 ? std::optional<double>(t) : std::nullopt;
}

}  // namespace

// The top 11 bits count steps of 0.125 degrees, and bit 19 marks a scale shifted by 49: 0x64000000
// is 800 steps or 100 degrees, 0x64080000 is 51.
std::optional<double> amd_temperature(std::uint64_t smn_value) {
    const auto v = static_cast<std::uint32_t>(smn_value);
    double t = static_cast<double>(v >> 21) * 0.125;
    if ((v & 0x80000) != 0) {
        t -= 49;
    }
    return cpu_temperature_in_range(t);
}

// Bits 16 to 22 give the distance below tjmax, not a temperature: with tjmax 100, 0x88320000 gives
// 100 - 50 = 50. Bit 31 marks a valid reading; when it is clear, the signed value is not negative
// and the word is dropped.
std::optional<double> intel_temperature(std::uint64_t status, double tjmax) {
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(status));
    if (low >= 0) {
        return std::nullopt;
    }
    return cpu_temperature_in_range(tjmax - static_cast<double>((status >> 16) & 0x7F));
}

// Bits 32 to 47 count steps of 1/8192 V: 0x2800 gives 1.25 V.
std::optional<double> intel_voltage(std::uint64_t perf_status) {
    const double volts = static_cast<double>((perf_status >> 32) & 0xFFFF) / 8192.0;
    return volts >= 0.3 && volts <= 2.5 ? std::optional<double>(volts) : std::nullopt;
}

std::optional<double> ite_fan_rpm(std::uint32_t count) {
    if (count == 0 || count == 0xFFFF) {
        return std::nullopt;
    }
    // The count falls as the speed rises: 45 gives 15000 rpm and 6750 gives 100, the two ends of
    // the accepted range.
    const double rpm = 1'350'000.0 / (2.0 * static_cast<double>(count));
    return rpm >= 100 && rpm <= 15000 ? std::optional<double>(std::round(rpm)) : std::nullopt;
}

}  // namespace kx::sensors
