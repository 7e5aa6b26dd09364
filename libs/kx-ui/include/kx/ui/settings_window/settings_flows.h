#pragma once

// The flows the settings pages share: the status line, prompts, choice menus, pickers, message
// boxes and messages to the host window, each over a `SettingsServices` hook. A flow whose hook
// is empty changes nothing, logs that once per process and hook, and shows "该功能尚未接入" /
// "Not available yet" in the status line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/ui/menu.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// The status line's text for an action whose subsystem is not there.
[[nodiscard]] std::string_view not_available_text();

// False, after logging and setting the status, when `present` is false.
bool hook_present(SettingsState& state, bool present, std::string_view hook_name);
// The same for one hook of `SettingsServices`, under the member's name.
template <typename H>
bool hook_present(SettingsState& state, const H& hook) {
    return hook_present(state, static_cast<bool>(hook), hook.member());
}

// The status line from a Chinese text through `tr`, or from a Chinese and English pair.
void set_status_tr(SettingsState& state, std::string_view chinese);
void set_status(SettingsState& state, std::string_view zh, std::string_view en);
// The Chinese or English text by `EnglishUi` now.
[[nodiscard]] std::string_view pick_text(std::string_view zh, std::string_view en);

// The chosen item id, or none (dismissed, or no menu hook).
[[nodiscard]] std::optional<std::uint32_t> choose_from_menu(SettingsState& state, const std::vector<MenuItem>& items);
// The typed text, or none (cancelled, or no prompt hook).
[[nodiscard]] std::optional<std::string> ask_text(SettingsState& state,
                                                  std::string_view title,
                                                  std::string_view message,
                                                  std::string_view default_text,
                                                  PromptKind kind = PromptKind::PlainText);
// A whole-number prompt with the current value as default: a parsed answer is clamped into
// `minimum`..`maximum` and stored (true); anything else leaves `field` and the status alone.
bool ask_whole_number(SettingsState& state,
                      std::string_view title,
                      std::string_view message,
                      std::int32_t& field,
                      std::int32_t minimum,
                      std::int32_t maximum);
[[nodiscard]] std::optional<std::string> ask_folder(SettingsState& state, std::string_view title);
[[nodiscard]] std::vector<std::string> ask_files(SettingsState& state, std::string_view title);
// False for No, and when there is no confirmation hook.
[[nodiscard]] bool confirm(SettingsState& state, std::string_view title, std::string_view text);
void info_box(SettingsState& state, std::string_view title, std::string_view text);
void warning_box(SettingsState& state, std::string_view title, std::string_view text);
// A host window that is not there, or a refused post, changes and reports nothing.
void post_to_host(SettingsState& state, std::uint32_t message, std::uint64_t wparam);

// The power action's clock: the hook's, else the real local wall-clock time.
[[nodiscard]] std::int64_t settings_now(const SettingsState& state);

}  // namespace kx::ui::settings
