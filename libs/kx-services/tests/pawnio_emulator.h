/*
 * Answers driver calls from in-memory maps and a small state machine, so sensor code can run
 * without hardware. A caller opens a handle, loads a module whose bytes decide the handle's kind,
 * and then execute routes each named function by that kind. Register and SMN reads are plain map
 * lookups, while Super I/O calls depend on earlier ones: select a slot, send the entry keys, then
 * read the configuration registers. That Super I/O state belongs to the machine and not to a
 * handle, so handles share it and closing one does not reset it. Tests fill the public fields
 * beforehand and read the log and counters afterwards.
 */
#pragma once

// An emulated machine behind PawnIO's four library calls: model-specific registers, the AMD SMN
// temperature and one Super I/O chip (Nuvoton or ITE family) with its configuration mode and its
// hardware-monitor registers. Modules are recognised by stand-in bytes. The native tests use it
// as a `PawnioApi`; the fake PawnIOLib.dll of the Wine tests exports it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/services/sensors/pawnio.h"

namespace kx::sensors::testing {

inline constexpr std::string_view kStandInAmd = "stand-in module: amd";
inline constexpr std::string_view kStandInIntel = "stand-in module: intel";
inline constexpr std::string_view kStandInSuperIo = "stand-in module: superio";

// The span points into the text without copying, so the text must outlive it. The constants above
// have static storage and meet that.
inline std::span<const std::uint8_t> stand_in_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline PawnioModules stand_in_modules() {
    return {.amd = stand_in_bytes(kStandInAmd),
            .intel = stand_in_bytes(kStandInIntel),
            .superio = stand_in_bytes(kStandInSuperIo)};
}

// Negative once cast to a signed 32-bit value, as HRESULT failures are; success is 0.
inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005);

enum class ChipFamily { Nuvoton, Ite };

struct EmulatedChip {
    ChipFamily family = ChipFamily::Ite;
    std::uint32_t config_port = 0x2E;
    std::uint16_t id = 0x8686;
    // Start of the hardware-monitor ports: base + 5 takes the register index and base + 6 carries
    // the data, so 0x0290 gives 0x295 and 0x296.
    std::uint16_t base = 0x0290;
    // Hardware-monitor registers: ITE by index, Nuvoton bank 4 by register.
    std::map<std::uint8_t, std::uint8_t> registers;
};

class EmulatedMachine final : public PawnioApi {
public:
    std::map<std::uint64_t, std::uint64_t> msrs;  // a missing index fails the read
    std::map<std::uint64_t, std::uint64_t> smn;
    std::optional<EmulatedChip> chip;
    // Slot numbers whose selection fails; the attempt is still logged.
    std::set<std::uint64_t> failing_slots;
    bool fail_open = false;
    // Every Super I/O call in order: "outb 2e 87", "find_bars", "inb-reg 20", "outb-reg 07 04", ...
    std::vector<std::string> superio_log;
    // Raised by open and lowered by close, so a value other than 0 at the end of a test shows a
    // leaked handle.
    int open_handles = 0;
    int library_frees = 0;  // counted by whoever owns the machine as a library

    std::int32_t open(PawnioHandle& handle) override {
        if (fail_open) {
            return kFail;
        }
        // Counts up before use, so the first handle is 0x101 and a closed handle's number is not
        // handed out again.
        handle = ++next_handle_;
        modules_[handle] = Kind::Unloaded;
        ++open_handles;
        return 0;
    }
    // Sets the handle's kind by comparing the whole module, length included. Unknown bytes fail
    // and leave the earlier kind in place; loading a second known module replaces it.
    std::int32_t load(PawnioHandle handle, std::span<const std::uint8_t> module) override {
        const auto it = modules_.find(handle);
        if (it == modules_.end()) {
            return kFail;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(module.data()), module.size());
        if (bytes == kStandInAmd) {
            it->second = Kind::Amd;
        } else if (bytes == kStandInIntel) {
            it->second = Kind::Intel;
        } else if (bytes == kStandInSuperIo) {
            it->second = Kind::SuperIo;
        } else {
            return kFail;
        }
        return 0;
    }
    std::int32_t execute(PawnioHandle handle,
                         const char* name,
                         std::span<const std::uint64_t> in,
                         std::span<std::uint64_t> out,
                         std::size_t& returned) override {
        // Cleared first so that every failure path reports no output.
        returned = 0;
        const auto it = modules_.find(handle);
        if (it == modules_.end()) {
            return kFail;
        }
        const std::string_view fn(name);
        std::optional<std::uint64_t> word;
        switch (it->second) {
            case Kind::Amd:
            case Kind::Intel:
                // Both processor modules read the same MSR map, but SMN reads work only through
                // the AMD one. A wrong argument count leaves word empty and so fails below.
                if (fn == "ioctl_read_msr" && in.size() == 1) {
                    word = lookup(msrs, in[0]);
                } else if (fn == "ioctl_read_smn" && in.size() == 1 && it->second == Kind::Amd) {
                    word = lookup(smn, in[0]);
                }
                break;
            case Kind::SuperIo: {
                // The outer optional says whether the call worked, the inner one whether it
                // produced a word.
                const std::optional<std::optional<std::uint64_t>> result = superio_call(fn, in);
                if (!result) {
                    return kFail;
                }
                word = *result;
                if (!word) {
                    return 0;  // success without output
                }
                break;
            }
            case Kind::Unloaded:
                break;
        }
        if (!word) {
            return kFail;
        }
        // A caller that passes no output buffer still gets success, with returned left at 0.
        if (!out.empty()) {
            out[0] = *word;
            returned = 1;
        }
        return 0;
    }
    void close(PawnioHandle handle) override {
        // erase gives 0 for an unknown or already closed handle, so closing twice does not lower
        // the count twice.
        if (modules_.erase(handle) != 0) {
            --open_handles;
        }
    }

private:
    enum class Kind { Unloaded, Amd, Intel, SuperIo };

    static std::optional<std::uint64_t> lookup(const std::map<std::uint64_t, std::uint64_t>& m, std::uint64_t key) {
        const auto it = m.find(key);
        return it == m.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
    }

    // Lower-case hex for the log, padded to at least two digits: 7 gives "07", 0x2E gives "2e",
    // 0x295 gives "295". The loop runs once even for 0, which gives "00".
    static std::string hex(std::uint64_t v) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text;
        do {
            text.insert(text.begin(), kDigits[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        return text.size() == 1 ? "0" + text : text;
    }

    // The chip answers configuration traffic only while the selected slot leads to its own port.
    // Before the first selection this is false.
    bool chip_at_port() const { return chip && selected_port_ && chip->config_port == *selected_port_; }

    // Handles raw port writes. Bytes to the configuration port feed the entry-key matching and
    // stop there; otherwise only the monitor's index and data ports have an effect.
    void port_write(std::uint32_t port, std::uint8_t value) {
        if (chip_at_port() && port == chip->config_port) {
            entry_.push_back(value);
            // Only the last four bytes are kept, the length of the ITE key, so stray bytes sent
            // earlier do not prevent a match.
            if (entry_.size() > 4) {
                entry_.erase(entry_.begin());
            }
            // The last ITE key byte depends on the port: 87 01 55 55 opens the chip at 0x2E and 87
            // 01 55 AA the one at 0x4E. Nuvoton needs 87 twice in a row and leaves the mode on AA.
            const std::uint8_t last = port == 0x2E ? 0x55 : 0xAA;
            if (chip->family == ChipFamily::Nuvoton && value == 0xAA) {
                config_mode_ = false;
            } else if (chip->family == ChipFamily::Nuvoton && entry_.size() >= 2 && entry_[entry_.size() - 2] == 0x87 &&
                       value == 0x87) {
                config_mode_ = true;
            } else if (chip->family == ChipFamily::Ite && entry_ == std::vector<std::uint8_t>{0x87, 0x01, 0x55, last}) {
                config_mode_ = true;
            }
            return;
        }
        if (chip && port == chip->base + 5u) {
            index_ = value;
        } else if (chip && port == chip->base + 6u) {
            // On Nuvoton, index 0x4E makes the next data write choose the bank: 4E to base + 5,
            // then 04 to base + 6, selects bank 4. Other data writes change nothing.
            if (chip->family == ChipFamily::Nuvoton && index_ == 0x4E) {
                bank_ = value;
            }
        }
    }

    std::optional<std::uint64_t> port_read(std::uint32_t port) const {
        if (!chip || port != chip->base + 6u) {
            return std::nullopt;
        }
        // Only bank 4 is modelled. Another bank reads as 0xFF, so code that forgets to select the
        // bank gets a wrong value instead of a good one.
        if (chip->family == ChipFamily::Nuvoton && bank_ != 4) {
            return 0xFF;
        }
        const auto it = chip->registers.find(index_);
        // A register the test did not fill reads as 0 and is not an error, unlike a missing MSR.
        return it == chip->registers.end() ? 0 : it->second;
    }

    std::uint64_t reg_read(std::uint8_t reg) const {
        // A closed or absent chip reads as 0xFF, and the call itself still succeeds, so callers
        // must judge by the value.
        if (!chip_at_port() || !config_mode_) {
            return 0xFF;
        }
        // The monitor's logical device, which must be selected through register 0x07 before 0x60
        // and 0x61 give the base. With the default base they return 0x02 and 0x90; under another
        // device both give 0.
        const std::uint8_t device = chip->family == ChipFamily::Nuvoton ? 0x0B : 0x04;
        switch (reg) {
            case 0x20:
                return chip->id >> 8;
            case 0x21:
                return chip->id & 0xFF;
            case 0x60:
                return logical_device_ == device ? chip->base >> 8 : 0;
            case 0x61:
                return logical_device_ == device ? chip->base & 0xFF : 0;
            default:
                return 0xFF;
        }
    }

    // None: the call fails; a value holding none: success without output.
    std::optional<std::optional<std::uint64_t>> superio_call(std::string_view fn, std::span<const std::uint64_t> in) {
        if (fn == "ioctl_select_slot" && in.size() == 1) {
            // Logged before the checks, so refused selections show up too.
            superio_log.push_back("select " + hex(in[0]));
            if (in[0] > 1 || failing_slots.contains(in[0])) {
                return std::nullopt;
            }
            selected_port_ = in[0] == 0 ? 0x2E : 0x4E;
            // A new selection drops any half-sent key and closes configuration mode, so the entry
            // keys must follow the selection. A failed one returns earlier and leaves the old slot
            // and mode as they were.
            entry_.clear();
            config_mode_ = false;
            return std::optional<std::uint64_t>(0);
        }
        if (fn == "ioctl_pio_outb" && in.size() == 2) {
            superio_log.push_back("outb " + hex(in[0]) + " " + hex(in[1]));
            port_write(static_cast<std::uint32_t>(in[0]), static_cast<std::uint8_t>(in[1]));
            // This empty optional becomes the inner one, which means success without output;
            // returning std::nullopt would mean failure.
            return std::optional<std::uint64_t>();
        }
        if (fn == "ioctl_pio_inb" && in.size() == 1) {
            const std::optional<std::uint64_t> v = port_read(static_cast<std::uint32_t>(in[0]));
            // An unmapped port must fail the call. Returning v directly would wrap its empty state
            // as success without output, hence the explicit choice.
            return v ? std::optional<std::optional<std::uint64_t>>(v) : std::nullopt;
        }
        if (fn == "ioctl_find_bars" && in.empty()) {
            superio_log.push_back("find_bars");
            // Needs the chip at the selected port, but not configuration mode.
            return chip_at_port() ? std::optional<std::optional<std::uint64_t>>(0) : std::nullopt;
        }
        if (fn == "ioctl_superio_inb" && in.size() == 1) {
            superio_log.push_back("inb-reg " + hex(in[0]));
            return std::optional<std::uint64_t>(reg_read(static_cast<std::uint8_t>(in[0])));
        }
        if (fn == "ioctl_superio_outb" && in.size() == 2) {
            superio_log.push_back("outb-reg " + hex(in[0]) + " " + hex(in[1]));
            // Two registers act on write: 0x07 picks the logical device, and writing 02 to 0x02
            // leaves configuration mode. Others are logged and accepted without effect.
            if (in[0] == 0x07) {
                logical_device_ = static_cast<std::uint8_t>(in[1]);
            } else if (in[0] == 0x02 && in[1] == 0x02) {
                config_mode_ = false;
            }
            return std::optional<std::uint64_t>();
        }
        return std::nullopt;
    }

    PawnioHandle next_handle_ = 0x100;
    std::map<PawnioHandle, Kind> modules_;
    std::optional<std::uint32_t> selected_port_;
    std::vector<std::uint8_t> entry_;
    bool config_mode_ = false;
    std::uint8_t logical_device_ = 0;
    std::uint8_t index_ = 0;
    std::uint8_t bank_ = 0;
};

// The machine the fake library and the Wine tests agree on: 50 °C on AMD and Intel alike, an ITE
// chip at 0x2E whose first tachometer counts 0x0438 (625 RPM).
inline void set_up_reference_machine(EmulatedMachine& m) {
    // The reading sits from bit 21 up in steps of 0.125 °C: 400 / 8 = 50 °C.
    m.smn[0x00059800] = 400ull << 21;
    m.msrs[0xC0010299] = 14ull << 8;  // 1/16384 J
    // In the unit above, 1000 / 16384 is about 0.061 J. The counter stands still unless a test
    // raises it between two samples.
    m.msrs[0xC001029B] = 1000;
    m.msrs[0x1A2] = 100ull << 16;
    m.msrs[0x606] = 14ull << 8;
    m.msrs[0x611] = 1000;
    // Bit 31 marks the reading as valid, and the 50 counts degrees below the limit of 100 set in
    // 0x1A2, which gives 50 °C.
    m.msrs[0x1B1] = 0x80000000ull | (50ull << 16);
    m.msrs[0x198] = 9830ull << 32;  // 1.2 V
    EmulatedChip chip;
    // Low byte here, high byte in 0x18: 0x0438 is 1080, and 1350000 / (1080 * 2) = 625 RPM.
    chip.registers[0x0D] = 0x38;
    chip.registers[0x18] = 0x04;
    m.chip = chip;
}

}  // namespace kx::sensors::testing
