/*
 * Puts the optional services behind small helpers, so that a page command can ask, confirm or post
 * without testing for a missing hook itself. Most helpers go through hook_present, which logs the
 * gap and writes the status line, and then return an empty or negative answer. The two message
 * boxes log only, and settings_now quietly takes another clock. The text helpers choose between
 * Chinese and English at the moment of the call.
 */
#include "kx/ui/settings_window/settings_flows.h"

#include <algorithm>

#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/core/config/quick_actions.h"
#include "kx/ui/settings_window/settings_utilities.h"

namespace kx::ui::settings {

namespace {

// Each missing hook is logged once per process.
void log_missing_once(std::string_view hook) {
    core::diag_log_once(core::fill_template("设置窗口: {} 尚不可用", {hook}));
}

}  // namespace

std::string_view not_available_text() {
    return pick_text("该功能尚未接入", "Not available yet");
}

// On failure this overwrites the status line, so a caller should simply return and leave the
// status alone.
bool hook_present(SettingsState& state, bool present, std::string_view hook_name) {
    if (present) {
        return true;
    }
    log_missing_once(hook_name);
    state.status = std::string(not_available_text());
    return false;
}

// Takes the Chinese text alone and lets tr find the translation; set_status is for callers that
// hold both texts.
void set_status_tr(SettingsState& state, std::string_view chinese) {
    state.status = language::tr(chinese);
}

void set_status(SettingsState& state, std::string_view zh, std::string_view en) {
    state.status = std::string(pick_text(zh, en));
}

// Returns one of the two views as given, without a copy, so the arguments must outlive the result;
// string literals do.
std::string_view pick_text(std::string_view zh, std::string_view en) {
    return language::EnglishUi.load() ? en : zh;
}

// An empty result also stands for a missing hook, so callers can treat both as nothing chosen.
std::optional<std::uint32_t> choose_from_menu(SettingsState& state, const std::vector<MenuItem>& items) {
    if (!hook_present(state, state.services.show_popup_menu)) {
        return std::nullopt;
    }
    return state.services.show_popup_menu(state.hwnd, items);
}

std::optional<std::string> ask_text(SettingsState& state,
                                    std::string_view title,
                                    std::string_view message,
                                    std::string_view default_text,
                                    PromptKind kind) {
    if (!hook_present(state, state.services.prompt_dialog)) {
        return std::nullopt;
    }
    return state.services.prompt_dialog(title, message, default_text, kind);
}

// Returns true only if field was written. A cancelled prompt or an answer that does not parse
// leaves it as it was.
bool ask_whole_number(SettingsState& state,
                      std::string_view title,
                      std::string_view message,
                      std::int32_t& field,
                      std::int32_t minimum,
                      std::int32_t maximum) {
    const std::optional<std::string> answer = ask_text(state, title, message, std::to_string(field));
    if (!answer) {
        return false;
    }
    const std::optional<std::int32_t> number = parse_whole_number(*answer);
    if (!number) {
        return false;
    }
    // Out-of-range numbers are pulled in, not refused: with limits 1 and 60, an answer of 90
    // stores 60 and still returns true. minimum must not exceed maximum, or std::clamp is
    // undefined.
    field = std::clamp(*number, minimum, maximum);
    return true;
}

std::optional<std::string> ask_folder(SettingsState& state, std::string_view title) {
    if (!hook_present(state, state.services.pick_folder)) {
        return std::nullopt;
    }
    return state.services.pick_folder(state.hwnd, title);
}

// No hook gives an empty list, so a loop over the result does nothing.
std::vector<std::string> ask_files(SettingsState& state, std::string_view title) {
    if (!hook_present(state, state.services.pick_files)) {
        return {};
    }
    return state.services.pick_files(title);
}

// A missing hook counts as a refusal, so the action that needed consent does not run.
bool confirm(SettingsState& state, std::string_view title, std::string_view text) {
    if (!hook_present(state, state.services.show_confirm_box)) {
        return false;
    }
    return state.services.show_confirm_box(title, text);
}

void info_box(SettingsState& state, std::string_view title, std::string_view text) {
    // The status line may already carry the same text: only the box is missing then.
    if (state.services.show_info_box) {
        state.services.show_info_box(title, text);
        return;
    }
    log_missing_once(state.services.show_info_box.member());
}

// Follows info_box: without the hook, the status line keeps its text.
void warning_box(SettingsState& state, std::string_view title, std::string_view text) {
    if (state.services.show_warning_box) {
        state.services.show_warning_box(title, text);
        return;
    }
    log_missing_once(state.services.show_warning_box.member());
}

// The hook's result is dropped; a caller learns of a missing hook only through the status line.
void post_to_host(SettingsState& state, std::uint32_t message, std::uint64_t wparam) {
    if (!hook_present(state, state.services.post_to_host)) {
        return;
    }
    (void)state.services.post_to_host(message, wparam);
}

// Takes a const state, so the fallback to the config clock is neither logged nor shown.
std::int64_t settings_now(const SettingsState& state) {
    return state.services.local_now_secs ? state.services.local_now_secs() : config::local_now_secs();
}

}  // namespace kx::ui::settings
