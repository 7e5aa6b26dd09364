#include "main/dispatch.h"

#include <array>
#include <mutex>
#include <utility>

#include "selftest/suite_table.h"

namespace kx::app {
namespace {

constexpr std::array kModes = {
    ModeRow{"-v", AppMode::SelfCheck, ConsoleUse::AttachParent},
    ModeRow{"--version", AppMode::SelfCheck, ConsoleUse::AttachParent},
    ModeRow{"--self-check", AppMode::SelfCheck, ConsoleUse::AttachParent},
    ModeRow{"--ntp-sync", AppMode::NtpSync, ConsoleUse::None},
    ModeRow{"--test-ntp", AppMode::TestNtp, ConsoleUse::AttachParent},
    ModeRow{"--ntp-task", AppMode::NtpTask, ConsoleUse::None},
    ModeRow{"--sensor-task", AppMode::SensorTask, ConsoleUse::None},
    ModeRow{"--sensor-host", AppMode::SensorHost, ConsoleUse::None},
    ModeRow{"--ntp-status", AppMode::NtpStatus, ConsoleUse::AttachParent},
    ModeRow{"--cleaner-clean", AppMode::CleanerClean, ConsoleUse::None},
    ModeRow{"--seed-notes", AppMode::SeedNotes, ConsoleUse::None},
    ModeRow{"--screenshot", AppMode::Screenshot, ConsoleUse::None},
    ModeRow{"--heal-capture", AppMode::HealCapture, ConsoleUse::AttachParent},
    ModeRow{"--close-cred", AppMode::CloseCred, ConsoleUse::AttachInMode},
    ModeRow{"--probe-fg", AppMode::ProbeFg, ConsoleUse::AttachParent},
    ModeRow{"--probe-hotkey", AppMode::ProbeHotkey, ConsoleUse::AttachParent},
    ModeRow{"--probe-hello", AppMode::ProbeHello, ConsoleUse::AttachParent},
    ModeRow{"--probe-sensors", AppMode::ProbeSensors, ConsoleUse::AttachParent},
    ModeRow{"--export-diag", AppMode::ExportDiag, ConsoleUse::AttachParent},
    ModeRow{"--apply-update", AppMode::ApplyUpdate, ConsoleUse::None},
    ModeRow{"--test-wallpaper", AppMode::TestWallpaper, ConsoleUse::AttachParent},
};

// Self-test: one row per suite switch and one for all suites, from the self-test's own table.
constexpr auto kSelftestModes = [] {
    std::array<ModeRow, selftest::kSuiteSwitches.size() + 1> rows{};
    for (std::size_t i = 0; i < selftest::kSuiteSwitches.size(); ++i) {
        rows[i] = ModeRow{selftest::kSuiteSwitches[i].switch_text, AppMode::Selftest, ConsoleUse::AttachParent};
    }
    rows.back() = ModeRow{selftest::kAllSuitesSwitch, AppMode::Selftest, ConsoleUse::AttachParent};
    return rows;
}();

const ModeRow* find_row(std::string_view switch_text) {
    for (const ModeRow& row : kModes) {
        if (row.switch_text == switch_text) {
            return &row;
        }
    }
    for (const ModeRow& row : kSelftestModes) {
        if (row.switch_text == switch_text) {
            return &row;
        }
    }
    return nullptr;
}

struct TestSwitch {
    std::mutex mutex;
    std::string added;
    std::string hidden;
};

TestSwitch& test_switch() {
    static TestSwitch s;
    return s;
}

}  // namespace

ModeRow dispatch_mode(std::span<const std::string> args) {
    if (args.size() < 2) {
        return ModeRow{};
    }
    const ModeRow* row = find_row(args[1]);
    return row != nullptr ? *row : ModeRow{};
}

bool runs_headless(std::string_view switch_text) {
    TestSwitch& t = test_switch();
    std::lock_guard lock(t.mutex);
    if (!t.hidden.empty() && t.hidden == switch_text) {
        return false;
    }
    if (find_row(switch_text) != nullptr) {
        return true;
    }
    return !t.added.empty() && t.added == switch_text;
}

void add_headless_switch_for_testing(std::string switch_text) {
    TestSwitch& t = test_switch();
    std::lock_guard lock(t.mutex);
    t.added = std::move(switch_text);
}

void hide_headless_switch_for_testing(std::string switch_text) {
    TestSwitch& t = test_switch();
    std::lock_guard lock(t.mutex);
    t.hidden = std::move(switch_text);
}

}  // namespace kx::app
