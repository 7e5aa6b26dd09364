/*
 * Turns the id of a pressed button into an action on the settings state. settings_on_command tests
 * the fixed prefixes first, then the exact tables gathered from the pages, and last the prefix
 * families, whose suffix is an index or free text. Edits gather in the working copy, state.config,
 * until save_settings normalises it, applies it to the running program and hands a clone to
 * on_save. An id that matches nothing is dropped without a message.
 */
#include "kx/ui/settings_window/settings_commands.h"

#include <algorithm>
#include <array>
#include <expected>
#include <limits>
#include <string>
#include <utility>

#include "kx/core/config/normalize.h"
#include "kx/core/config/quick_actions.h"
#include "kx/core/language.h"
#include "kx/ui/settings_window/page_auto_clicker.h"
#include "kx/ui/settings_window/page_boxes.h"
#include "kx/ui/settings_window/page_categories.h"
#include "kx/ui/settings_window/page_clipboard.h"
#include "kx/ui/settings_window/page_data_about.h"
#include "kx/ui/settings_window/page_date_weather.h"
#include "kx/ui/settings_window/page_general.h"
#include "kx/ui/settings_window/page_monitor.h"
#include "kx/ui/settings_window/page_notes.h"
#include "kx/ui/settings_window/page_ntp.h"
#include "kx/ui/settings_window/page_quick_actions.h"
#include "kx/ui/settings_window/page_screenshot.h"
#include "kx/ui/settings_window/page_search.h"
#include "kx/ui/settings_window/page_search_rules.h"
#include "kx/ui/settings_window/page_translate.h"
#include "kx/ui/settings_window/page_wallpaper.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_hotkeys.h"
#include "kx/ui/ui_scale.h"

namespace kx::ui::settings {

namespace {

// Only raises a flag; the window is not destroyed from inside a command.
void request_close(SettingsState& state) {
    state.close_requested = true;
}

constexpr ExactCommand kFrameCommands[] = {
    {"cancel", request_close},
    {"close", request_close},
};

// Each page's table joins these as the page is built.
const std::array<std::span<const ExactCommand>, 18> kExactTables = {
    {kFrameCommands, general_page_commands(), hotkeys_page_commands(), data_about_page_commands(),
     auto_clicker_page_commands(), notes_page_commands(), categories_page_commands(), boxes_page_commands(),
     screenshot_page_commands(), clipboard_page_commands(), date_weather_page_commands(), monitor_page_commands(),
     search_page_commands(), search_rules_page_commands(), wallpaper_page_commands(), translate_page_commands(),
     quick_actions_page_commands(), ntp_page_commands()}};
// The first matching prefix wins, so a prefix that is the start of another must come after the
// longer one, within a table and across tables.
const std::array<std::span<const FamilyCommand>, 8> kFamilyTables = {
    {notes_page_families(), categories_page_families(), boxes_page_families(), screenshot_page_families(),
     date_weather_page_families(), search_page_families(), search_rules_page_families(), ntp_page_families()}};
const std::array<std::span<const TextFamilyCommand>, 1> kTextFamilyTables = {{search_page_text_families()}};

bool run_exact(SettingsState& state, std::string_view id) {
    for (const std::span<const ExactCommand> table : kExactTables) {
        for (const ExactCommand& command : table) {
            if (command.id == id) {
                command.run(state);
                return true;
            }
        }
    }
    return false;
}

// Index families are tried before text families, and at most one family handles an id.
void run_family(SettingsState& state, std::string_view id) {
    for (const std::span<const FamilyCommand> table : kFamilyTables) {
        for (const FamilyCommand& family : table) {
            if (!id.starts_with(family.prefix)) {
                continue;
            }
            // The suffix must be a whole index and below the family's current bound, if it has
            // one: with a bound of 3, suffix "2" runs and "3" does not. This stops a button
            // painted before the list shrank from reaching past its end.
            const std::optional<std::uint64_t> index = parse_index_suffix(id.substr(family.prefix.size()));
            if (index && (family.bound == nullptr || *index < family.bound(state))) {
                family.run(state, *index);
            }
            // The prefix alone settles the match, so a refused index is not offered to later
            // families.
            return;
        }
    }
    for (const std::span<const TextFamilyCommand> table : kTextFamilyTables) {
        for (const TextFamilyCommand& family : table) {
            if (id.starts_with(family.prefix)) {
                // The suffix goes on unchecked and may be empty.
                family.run(state, id.substr(family.prefix.size()));
                return;
            }
        }
    }
}

void switch_page(SettingsState& state, std::string_view suffix) {
    if (const std::optional<std::uint64_t> page = parse_index_suffix(suffix)) {
        show_settings_page(state, *page);
    }
}

}  // namespace

void show_settings_page(SettingsState& state, std::uint64_t page) {
    // The limit is applied in 64 bits before the cast, so a huge number ends on the last page
    // instead of wrapping where size_t is narrower.
    state.page = static_cast<std::size_t>(std::min<std::uint64_t>(page, kLastSettingsPage));
    // Scroll offset and status text belong to the page being left.
    state.scroll = 0;
    state.status.clear();
}

// Reads decimal digits after at most one plus sign: "+7" and "007" both give 7, while "", "+",
// "-1" and "3a" give nothing.
std::optional<std::uint64_t> parse_index_suffix(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 just fits the 64-bit maximum and digit 6 is refused.
        if (value > (kMax - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

void save_settings(SettingsState& state) {
    // Load bearing: the order of the steps; the status is made in the language just saved.
    config::AppConfig& c = state.config;
    // c refers to the working copy, so the window shows the corrected values too, and each later
    // step reads them.
    config::normalize_config(c);
    // Uses settings_now, so a clock supplied through the services applies here as well.
    config::prepare_shutdown_for_save(c.shutdown, settings_now(state));
    if (state.services.apply_proxy_settings) {
        state.services.apply_proxy_settings(c.proxy);
    } else {
        (void)hook_present(state, state.services.apply_proxy_settings);
    }
    // From here on pick_text answers in the new language, which the status lines below rely on.
    language::EnglishUi.store(language::is_english_ui(c.general.language));
    state.active_hotkeys = program_hotkey_texts(c);
    state.palette = palette::resolve_theme_palette(c.appearance.theme);
    UiScale.store(clamp_ui_scale(c.appearance.font_scale));
    // Two separate clones: this one is moved into on_save, the other stays in the state, where its
    // presence turns the footer's Cancel into Close.
    config::AppConfig handed_over = c.clone();
    state.saved_config = c.clone();
    std::expected<void, std::string> saved;
    if (state.on_save) {
        saved = state.on_save(std::move(handed_over));
    }
    // A default-made expected holds success, so having no on_save counts as saved. On failure only
    // the status differs; the language, palette and scale set above stay.
    if (!saved) {
        state.status = std::string(pick_text("保存失败：", "Save failed: ")) + saved.error();
        return;
    }
    set_status(state, "已保存并立即生效（点击右上角 × 关闭）", "Saved and applied (click × at top-right to close)");
}

// Entry point for a pressed button's id.
void settings_on_command(SettingsState& state, std::string_view id) {
    // Load bearing: the order of the tests.
    if (id.size() < 4) {
        return;
    }
    // Tested before the length check below, so a bare "tab_" lands here, has an empty suffix and
    // changes nothing.
    if (id.starts_with("tab_")) {
        switch_page(state, id.substr(4));
        return;
    }
    if (id.starts_with("rec_")) {
        start_hotkey_recording(state, id.substr(4));
        return;
    }
    // "save" is the only four-letter command; any other id of that length ends here and never
    // reaches the tables.
    if (id.size() == 4) {
        if (id == "save") {
            save_settings(state);
        }
        return;
    }
    if (id.starts_with("hunt_")) {
        find_hotkey_owner(state, id.substr(5));
        return;
    }
    // Exact ids go before families, so an id that also begins with a family's prefix still runs
    // its own command.
    if (run_exact(state, id)) {
        return;
    }
    run_family(state, id);
}

}  // namespace kx::ui::settings
