// The hotkey suite: the hotkey grammar, its canonical text and equality, the free-hotkey probe,
// the default hotkeys, the owner probe's guard against Alt+F4 and Win+L, and the Win-key chord
// decisions. For the whole suite a recorder takes the place of SendInput, so no key it might send
// reaches any window.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/hotkeys.h"
#include "kx/core/hotkeys/hook_states.h"
#include "kx/core/hotkeys/probe.h"
#include "kx/core/native/hotkey_probe_win.h"
#include "kx/core/native/input_win.h"
#include "kx/core/scope_exit.h"
#include "selftest/report.h"
#include "selftest/suites.h"

namespace kx::selftest {
namespace {

using hotkeys::HotkeyCheck;
using hotkeys::HotkeyKind;
using hotkeys::parse_hotkey;

constexpr std::uint32_t kVkF8 = 0x77;
constexpr std::uint32_t kVkF4 = 115;
constexpr std::uint32_t kVkJ = 74;
constexpr std::uint32_t kVkL = 76;

struct ParseCase {
    std::string_view name;
    std::string_view text;
    std::uint32_t vk = 0;
};

struct RejectCase {
    std::string_view name;
    std::string_view text;
    HotkeyKind kind = HotkeyKind::Valid;
};

void check_parsing(SuiteReport& report) {
    const HotkeyCheck standard = parse_hotkey("Ctrl+Alt+H");
    report.check("parse standard", standard.valid() && standard.modifiers == 3 && standard.vk == 72);
    // Full-width plus signs (U+FF0B).
    const HotkeyCheck wide = parse_hotkey("  ctrl ＋ alt ＋ h ");
    report.check("parse fullwidth+spaces",
                 wide.valid() && wide.modifiers == standard.modifiers && wide.vk == standard.vk);
    constexpr ParseCase kNamedKeys[] = {
        {"parse named Space", "Win+Shift+Space", 32},
        {"parse PageUp", "Ctrl+PageUp", 33},
        {"parse Alt+F4", "Alt+F4", 115},
        {"parse Ctrl+Alt+-", "Ctrl+Alt+-", 189},
    };
    for (const ParseCase& c : kNamedKeys) {
        const HotkeyCheck parsed = parse_hotkey(c.text);
        report.check(c.name, parsed.valid() && parsed.vk == c.vk);
    }
    constexpr RejectCase kRejected[] = {
        {"reject empty", "   ", HotkeyKind::Empty},
        {"reject trailing plus", "Ctrl+", HotkeyKind::MissingKey},
        {"reject no modifier", "F12", HotkeyKind::NoModifier},
        {"reject bad key", "Ctrl+Alt+@", HotkeyKind::MissingKey},
        {"reject F99", "Ctrl+Alt+F99", HotkeyKind::MissingKey},
    };
    for (const RejectCase& c : kRejected) {
        report.check(c.name, parse_hotkey(c.text).kind == c.kind);
    }
}

void check_text_forms(SuiteReport& report) {
    const std::string canonical = hotkeys::format_hotkey(hotkeys::kModControl | hotkeys::kModShift, 72);
    report.check_with("canonical modifier order", canonical == "Ctrl+Shift+H", canonical);
    report.check("same order insensitive", hotkeys::hotkeys_equal("Shift+Ctrl+H", "ctrl+shift+h"));
    report.check("same invalid false", !hotkeys::hotkeys_equal("bad", "bad"));
}

std::string_view bool_text(bool value) {
    return value ? "true" : "false";
}

void check_free_probe(SuiteReport& report) {
    constexpr std::uint32_t kAltCtrlShift = hotkeys::kModAlt | hotkeys::kModControl | hotkeys::kModShift;
    const bool c1 = core::native::hotkey_is_free(kAltCtrlShift, kVkF8);
    const bool c2 = core::native::hotkey_is_free(kAltCtrlShift, kVkF8);
    report.check_with("try_claim unregisters cleanly", c1 == c2,
                      "c1=" + std::string(bool_text(c1)) + " c2=" + std::string(bool_text(c2)));
    report.check("try_claim vk=0 false",
                 !core::native::hotkey_is_free(kAltCtrlShift, 0) && !core::native::hotkey_is_free(0, kVkF8));
}

// The check stops at the first text that is not valid.
bool all_valid(std::span<const std::string> texts) {
    for (const std::string& text : texts) {
        if (!parse_hotkey(text).valid()) {
            return false;
        }
    }
    return true;
}

bool none_equal(std::span<const std::string> texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            if (hotkeys::hotkeys_equal(texts[i], texts[j])) {
                return false;
            }
        }
    }
    return true;
}

void check_defaults(SuiteReport& report) {
    const config::HotkeysCfg defaults = config::AppConfig::make_default().hotkeys;
    const std::vector<std::string> texts = {defaults.search, defaults.toggle, defaults.organize, defaults.new_box,
                                            defaults.new_note};
    report.check("5 default hotkeys valid", all_valid(texts));
    report.check("5 default hotkeys distinct", none_equal(texts));
}

// The probe must neither name an owner found by pressing the keys nor press anything at all.
void check_guard(SuiteReport& report,
                 std::string_view name,
                 std::uint32_t modifiers,
                 std::uint32_t vk,
                 const std::atomic<std::size_t>& keys_sent) {
    const std::size_t before = keys_sent.load();
    const hotkeys::HotkeyProbe probe = core::native::probe_hotkey_owner(modifiers, vk);
    const bool pressed = keys_sent.load() != before;
    report.check_with(name, probe.status != hotkeys::ProbeStatus::OwnerFound && !pressed, probe.message);
}

struct RecordedChords {
    std::vector<hotkeys::Chord> chords;
};

// Fed straight into the chord state, as the low-level hook would translate them.
hotkeys::ChordDecision press(hotkeys::WinChordState& state,
                             std::uint32_t vk,
                             hotkeys::KeyAction action,
                             const hotkeys::HeldModifiers& held = {}) {
    hotkeys::ChordDecision decision =
        state.on_key(hotkeys::KeyEvent{.vk = vk, .action = action, .injected = false, .extra_info = 0}, held);
    if (decision.chord) {
        state.report(*decision.chord);
    }
    return decision;
}

void arm_recording(hotkeys::WinChordState& state, RecordedChords& seen) {
    state.arm([&seen](std::uint32_t modifiers, std::uint32_t vk) { seen.chords.push_back({modifiers, vk}); });
}

bool win_j_captured() {
    hotkeys::WinChordState state;
    RecordedChords seen;
    arm_recording(state, seen);
    const hotkeys::ChordDecision win = press(state, hotkeys::kVkLeftWin, hotkeys::KeyAction::Down);
    const hotkeys::ChordDecision j = press(state, kVkJ, hotkeys::KeyAction::Down);
    state.disarm();
    const hotkeys::Chord expected{hotkeys::kModWin, kVkJ};
    return win.verdict == hotkeys::HookVerdict::Pass && j.verdict == hotkeys::HookVerdict::Swallow && j.inject_marker &&
           j.chord == expected && seen.chords == std::vector{expected} &&
           hotkeys::format_hotkey(hotkeys::kModWin, kVkJ) == "Win+J";
}

bool win_l_passes() {
    hotkeys::WinChordState state;
    RecordedChords seen;
    arm_recording(state, seen);
    (void)press(state, hotkeys::kVkLeftWin, hotkeys::KeyAction::Down);
    const hotkeys::ChordDecision plain = press(state, kVkL, hotkeys::KeyAction::Down);
    const hotkeys::ChordDecision plain_up = press(state, kVkL, hotkeys::KeyAction::Up);
    const bool passed = plain.verdict == hotkeys::HookVerdict::Pass && !plain.inject_marker && !plain.chord &&
                        plain_up.verdict == hotkeys::HookVerdict::Pass && seen.chords.empty();
    const hotkeys::ChordDecision with_ctrl = press(state, kVkL, hotkeys::KeyAction::Down,
                                                   hotkeys::HeldModifiers{.ctrl = true, .alt = false, .shift = false});
    state.disarm();
    const hotkeys::Chord expected{hotkeys::kModWin | hotkeys::kModControl, kVkL};
    return passed && with_ctrl.chord == expected && seen.chords == std::vector{expected};
}

}  // namespace

int selftest_hotkey() {
    std::atomic<std::size_t> keys_sent{0};
    core::native::set_key_sender_for_testing([&keys_sent](std::span<const hotkeys::KeyInput> keys) {
        keys_sent += keys.size();
        return static_cast<std::uint32_t>(keys.size());
    });
    const auto restore_sender = core::scope_exit([] { core::native::set_key_sender_for_testing({}); });
    SuiteReport report("hotkey");
    check_parsing(report);
    check_text_forms(report);
    check_free_probe(report);
    check_defaults(report);
    check_guard(report, "risk guard Alt+F4", hotkeys::kModAlt, kVkF4, keys_sent);
    check_guard(report, "risk guard Win+L", hotkeys::kModWin, kVkL, keys_sent);
    report.check("Win+J captured & swallowed", win_j_captured());
    report.check("Win+L passes through", win_l_passes());
    return selftest_report(std::move(report));
}

}  // namespace kx::selftest
