#pragma once

// Which program holds a hotkey: the probe presses the combination once and watches who reacts
// (a new or newly shown window, a foreground change, CPU time), scoring each process. The
// algorithm runs over `ProbePlatform`, so recorded snapshots drive it in tests; the Windows
// implementation is in kx/core/native/hotkey_probe_win.h.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/hotkeys/hook_states.h"

namespace kx::hotkeys {

enum class ProbeStatus : std::uint8_t {
    Free = 0,
    OwnerFound = 1,
    Undetermined = 2,
};

struct HotkeyProbe {
    ProbeStatus status = ProbeStatus::Undetermined;
    std::string owner_name;  // executable file name; empty unless an owner was found
    std::uint32_t owner_pid = 0;
    std::string confidence;  // "高" or "中"; empty unless an owner was found
    std::string message;     // the report shown to the user, always set
};

// A program known to take global hotkeys: found when its lower-cased executable name holds
// `needle`.
struct CommonHotkeyProgram {
    std::string_view needle;
    std::string_view display_name;
};

// The 26 rows, in the order they are tried.
[[nodiscard]] std::span<const CommonHotkeyProgram> common_hotkey_programs();

// "常见候选程序：" and the display names of the programs found among `exe_names` (in their
// order, each name once), or the tray hint when none is. A row's needle must begin the
// executable's file name.
[[nodiscard]] std::string common_programs_text(std::span<const std::string> exe_names);

struct WindowSnapshotEntry {
    std::uintptr_t window = 0;
    std::uint32_t pid = 0;
    bool visible = false;
};
using WindowSnapshot = std::vector<WindowSnapshotEntry>;

struct ProcessCpuEntry {
    std::uint32_t pid = 0;
    std::uint64_t cpu_ms = 0;  // kernel plus user time
};
using ProcessCpuSnapshot = std::vector<ProcessCpuEntry>;

// What the probe asks of the system.
class ProbePlatform {
public:
    virtual ~ProbePlatform() = default;
    [[nodiscard]] virtual bool hotkey_is_free(std::uint32_t modifiers, std::uint32_t vk) = 0;
    [[nodiscard]] virtual std::uint32_t own_pid() = 0;
    [[nodiscard]] virtual WindowSnapshot snapshot_windows() = 0;
    [[nodiscard]] virtual ProcessCpuSnapshot snapshot_process_cpu() = 0;
    [[nodiscard]] virtual std::uint32_t foreground_pid() = 0;
    // Sends the events in one call.
    virtual void send_keys(std::span<const KeyInput> keys) = 0;
    virtual void sleep_ms(std::uint32_t ms) = 0;
    [[nodiscard]] virtual std::string process_exe_name(std::uint32_t pid) = 0;
    // The executable names of the running processes, in enumeration order.
    [[nodiscard]] virtual std::vector<std::string> running_exe_names() = 0;
};

// Ctrl, Alt, Shift, left Win (those in `modifiers`, in that order), then the key.
[[nodiscard]] std::vector<std::uint16_t> probe_key_list(std::uint32_t modifiers, std::uint32_t vk);

// The reason a combination is never pressed (Win+L locks the screen, Alt+F4 closes the
// foreground window), or empty.
[[nodiscard]] std::string_view probe_refusal(std::uint32_t modifiers, std::uint32_t vk);

// What was seen around one press.
struct ProbeObservation {
    std::uint32_t own_pid = 0;
    WindowSnapshot windows_before;
    std::vector<WindowSnapshot> rounds;  // one snapshot per watch round, in order
    ProcessCpuSnapshot cpu_before;
    ProcessCpuSnapshot cpu_after;
    std::uint32_t foreground_before = 0;
    std::uint32_t foreground_after = 0;
};

struct ProbeScore {
    std::uint32_t pid = 0;
    std::int64_t score = 0;
    friend bool operator==(const ProbeScore&, const ProbeScore&) = default;
};

// Every process that scored, by process id. This process never scores.
[[nodiscard]] std::vector<ProbeScore> score_probe(const ProbeObservation& seen);

inline constexpr int kProbeRounds = 15;

// Presses the combination once unless it is free or refused, watches, and reports. Blocks for
// about 750 ms plus the snapshots when it presses.
[[nodiscard]] HotkeyProbe probe_hotkey_owner(ProbePlatform& platform, std::uint32_t modifiers, std::uint32_t vk);

}  // namespace kx::hotkeys
