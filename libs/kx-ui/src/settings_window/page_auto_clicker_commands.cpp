// The Auto Clicker page's commands: the section's edits, the click key's recording and the
// start, stop and clear that act on the auto-clicker at once.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <system_error>

#include "kx/core/text.h"
#include "kx/ui/settings_window/page_auto_clicker.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_frame.h"

namespace kx::ui::settings {

namespace {

// The step buttons stop at 0.05 while a typed value may go down to 0.01; both share the upper
// limit of 60 seconds.
constexpr double kStepMinimum = 0.05;
constexpr double kTypedMinimum = 0.01;
constexpr double kIntervalMaximum = 60;
constexpr std::int32_t kJitterMaximum = 500;

// Returns a reference into the working copy, so the small setters below change the settings in
// place.
config::AutoClickerCfg& section(SettingsState& state) {
    return state.config.auto_clicker;
}

void flip_enabled(SettingsState& state) {
    section(state).enabled = !section(state).enabled;
}

// The mode and button setters store the very strings the painter compares with; a different
// spelling would leave the choice unmarked or shown as another one.
void mode_window(SettingsState& state) {
    section(state).mode = "window";
}
void mode_cursor(SettingsState& state) {
    section(state).mode = "cursor";
}
void button_left(SettingsState& state) {
    section(state).button = "left";
}
void button_middle(SettingsState& state) {
    section(state).button = "middle";
}
void button_right(SettingsState& state) {
    section(state).button = "right";
}
void button_key(SettingsState& state) {
    section(state).button = "key";
}

// The next key press is stored as `key_spec` by the recording (`recording_key_down`); no
// Win-chord hook is installed for it.
void record_target_key(SettingsState& state) {
    // Any hotkey recording still under way is ended before `pending_capture` is claimed, so two
    // recordings never compete for the next key press.
    end_hotkey_recording(state);
    state.pending_capture = "ac_target_key";
    set_status(state, "请按下要连点的键盘按键（Esc 取消）…", "Press the target key to auto-press (Esc to cancel)…");
}

void interval_down(SettingsState& state) {
    section(state).interval_sec = step_click_interval(section(state).interval_sec, -0.1);
}
void interval_up(SettingsState& state) {
    section(state).interval_sec = step_click_interval(section(state).interval_sec, 0.1);
}

// Cancelling, or typing something that is not a number, keeps the old interval without a message.
// A number outside the limits is accepted and clamped, so 100 becomes 60.
void ask_interval(SettingsState& state) {
    char current[64] = {};
    (void)std::snprintf(current, sizeof current, "%.2f", section(state).interval_sec);
    const std::optional<std::string> answer = ask_text(
        state, pick_text("设置点击间隔（秒）", "Click Interval (Seconds)"),
        pick_text("输入每次点击间隔秒数（0.01 - 60.0）：", "Enter interval in seconds (0.01 - 60.0):"), current);
    if (!answer) {
        return;
    }
    if (const std::optional<double> seconds = parse_click_interval(*answer)) {
        section(state).interval_sec = *seconds;
    }
}

// The sum is made in 64 bits, so a stored value near the 32-bit limits cannot overflow before it
// is clamped: 495 + 10 gives 500, and 5 - 10 gives 0. Values are not snapped to tens, so 25 goes
// to 35.
void jitter_by(SettingsState& state, std::int64_t delta) {
    std::int32_t& jitter = section(state).jitter_px;
    jitter = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{jitter} + delta, 0, kJitterMaximum));
}
void jitter_down(SettingsState& state) {
    jitter_by(state, -10);
}
void jitter_up(SettingsState& state) {
    jitter_by(state, 10);
}

void ask_jitter(SettingsState& state) {
    (void)ask_whole_number(state, pick_text("设置随机偏移像素", "Random Offset (Pixels)"),
                           pick_text("输入随机偏移半径像素（0 表示不偏移，最大 500）：",
                                     "Enter random offset radius in px (0 = exact, max 500):"),
                           section(state).jitter_px, 0, kJitterMaximum);
}

std::string clicker_status_text(const SettingsState& state) {
    return state.services.auto_clicker_snapshot ? state.services.auto_clicker_snapshot().status_text : std::string();
}

// Starts or stops with the working copy's section, unsaved edits included; `enabled` only
// governs the two global hotkeys.
void toggle_now(SettingsState& state) {
    if (!hook_present(state, state.services.toggle_auto_clicker)) {
        return;
    }
    const std::expected<bool, std::string> toggled = state.services.toggle_auto_clicker(section(state));
    // The test asks whether the call succeeded, not what the `bool` inside says. On success the
    // status is read from a fresh snapshot, taken after the toggle; on failure the error text is
    // shown.
    state.status = toggled ? clicker_status_text(state) : toggled.error();
}

void clear_lock(SettingsState& state) {
    if (!hook_present(state, state.services.clear_target_window)) {
        return;
    }
    // The lock is cleared first, so the status read next comes from after the change.
    state.services.clear_target_window();
    state.status = clicker_status_text(state);
}

// Ids pair with the zones pushed by the painter; renaming one side alone leaves a control that
// does nothing. The hotkey boxes' ids, `hk_ac_toggle` and `hk_ac_lock`, have no entry here.
constexpr ExactCommand kCommands[] = {
    {"ac_enabled", flip_enabled},  {"ac_mode_window", mode_window},   {"ac_mode_cursor", mode_cursor},
    {"ac_btn_left", button_left},  {"ac_btn_middle", button_middle},  {"ac_btn_right", button_right},
    {"ac_btn_key", button_key},    {"ac_key_rec", record_target_key}, {"ac_int_dec", interval_down},
    {"ac_int_inc", interval_up},   {"ac_int_edit", ask_interval},     {"ac_jit_dec", jitter_down},
    {"ac_jit_inc", jitter_up},     {"ac_jit_edit", ask_jitter},       {"ac_toggle_now", toggle_now},
    {"ac_clear_lock", clear_lock},
};

}  // namespace

std::span<const ExactCommand> auto_clicker_page_commands() {
    return kCommands;
}

// Rounding to whole tenths keeps repeated steps from gathering floating-point error and pulls a
// typed value onto the grid: 1.23 + 0.1 becomes 1.3. From 0.1 a step down reaches 0 and is lifted
// to 0.05.
double step_click_interval(double value, double delta) {
    const double stepped = round_to_int((value + delta) * 10) / 10.0;
    return std::clamp(stepped, kStepMinimum, kIntervalMaximum);
}

// Returns nothing for text that is not wholly a number, otherwise the value clamped to 0.01 to 60,
// so "-5" gives 0.01.
std::optional<double> parse_click_interval(std::string_view text) {
    // An owned string, not the view, because `strtod` below needs a terminator.
    std::string number(core::trim_white_space(text));
    // `from_chars` takes no "+"; a second sign after it is still refused below.
    const std::size_t start = number.starts_with('+') && number.size() > 1 && number[1] != '-' ? 1 : 0;
    const char* first = number.data() + start;
    const char* last = number.data() + number.size();
    double value = 0;
    const std::from_chars_result read = std::from_chars(first, last, value, std::chars_format::general);
    // The whole text must be consumed, so "0.5s" is refused. Empty input would pass the first
    // test, as both pointers are equal from the start.
    if (read.ptr != last || first == last) {
        return std::nullopt;
    }
    // `from_chars` leaves `value` untouched when out of range, so `strtod` supplies it: "1e999"
    // becomes infinity and ends as 60, "1e-999" ends as 0.01.
    if (read.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the nearest, an infinity or zero.
        value = std::strtod(first, nullptr);
    } else if (read.ec != std::errc()) {
        return std::nullopt;
    }
    // `from_chars` accepts "nan", and `clamp` would hand it back unchanged because every
    // comparison with it is false.
    if (std::isnan(value)) {
        return std::nullopt;
    }
    return std::clamp(value, kTypedMinimum, kIntervalMaximum);
}

}  // namespace kx::ui::settings
