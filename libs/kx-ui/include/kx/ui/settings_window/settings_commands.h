#pragma once

// The settings window's one command handler: every Button zone's id comes here. The pages
// contribute their commands as tables; the router tries, in this order: ids shorter than four
// bytes (nothing), "tab_", "rec_", four-byte ids ("save"), "hunt_", the exact ids, the prefix
// families.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// A command named by its whole id.
struct ExactCommand {
    std::string_view id;
    void (*run)(SettingsState& state);
};

// A command family: the prefix, then an index suffix (see `parse_index_suffix`). `bound`, when
// set, gives the exclusive upper limit of the index, checked before anything changes.
struct FamilyCommand {
    std::string_view prefix;
    std::uint64_t (*bound)(const SettingsState& state);
    void (*run)(SettingsState& state, std::uint64_t index);
};

// A command family whose suffix is a text (the rest of the id after the prefix, maybe empty).
struct TextFamilyCommand {
    std::string_view prefix;
    void (*run)(SettingsState& state, std::string_view suffix);
};

// Routes `id` (compared byte for byte) and runs its command; an id that matches nothing, a
// malformed suffix and an index out of its bound are ignored without a trace. The window
// repaints afterwards.
void settings_on_command(SettingsState& state, std::string_view id);

// Shows `page` (capped at 15) from its top with the status line emptied; the working copy stays.
void show_settings_page(SettingsState& state, std::uint64_t page);

// Save, in its ten steps: normalise the working copy, settle the power action's target at the
// power clock, apply the proxy settings, the language, the program's hotkey list, the palette and
// `UiScale`, keep one copy as `saved_config` and hand another to `on_save`; the status then reads
// "已保存并立即生效（点击右上角 × 关闭）" in the new language, or "保存失败：" and the write's error.
void save_settings(SettingsState& state);

// An index suffix: an optional "+", then one or more digits and nothing else, at most 2^64 - 1.
[[nodiscard]] std::optional<std::uint64_t> parse_index_suffix(std::string_view text);

}  // namespace kx::ui::settings
