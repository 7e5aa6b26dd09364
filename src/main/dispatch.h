#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kx::app {

// What a run does after the shared start-up steps. Each headless mode gets its row in the
// dispatch table when it lands; every other switch takes the GUI road.
enum class AppMode {
    Gui,
    SelfCheck,
    NtpSync,
    TestNtp,
    // Registering or deleting the scheduled tasks, and the NTP task's status line.
    NtpTask,
    SensorTask,
    NtpStatus,
    // The elevated copy's clean of the items needing administrator rights.
    CleanerClean,
    // The diagnostics package, its path printed.
    ExportDiag,
    // One self-test suite, or all of them; the row's switch names which.
    Selftest,
    ProbeFg,
    ProbeHotkey,
    ProbeHello,
    // The sensor report, printed.
    ProbeSensors,
    // The elevated sensor host.
    SensorHost,
    CloseCred,
    HealCapture,
    Screenshot,
    SeedNotes,
    // The update replacer, run from the downloaded file.
    ApplyUpdate,
    // One wallpaper sync, optionally applying the newest day.
    TestWallpaper,
};

enum class ConsoleUse {
    None,
    AttachParent,
    // The mode attaches to the parent's console itself once its work is done.
    AttachInMode,
};

struct ModeRow {
    std::string_view switch_text;
    AppMode mode = AppMode::Gui;
    ConsoleUse console = ConsoleUse::None;
};

// The mode named by element 1, compared byte for byte; the GUI road without a match.
[[nodiscard]] ModeRow dispatch_mode(std::span<const std::string> args);

// Whether a copy started with `switch_text` as element 1 runs a headless mode. A worker copy
// whose switch has no row would take the GUI road and only say that Velloran is running.
[[nodiscard]] bool runs_headless(std::string_view switch_text);
// Makes `runs_headless` accept `switch_text` too (tests of the callers); empty forgets it.
void add_headless_switch_for_testing(std::string switch_text);
// Makes `runs_headless` refuse `switch_text` although it has a row; empty forgets it.
void hide_headless_switch_for_testing(std::string switch_text);

}  // namespace kx::app
