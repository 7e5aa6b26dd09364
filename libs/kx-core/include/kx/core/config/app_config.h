#pragma once

// The whole configuration: the root record and its JSON form.

#include "kx/core/config/boxes.h"
#include "kx/core/config/general.h"
#include "kx/core/config/layout.h"
#include "kx/core/config/monitor.h"
#include "kx/core/config/notes.h"
#include "kx/core/config/online.h"
#include "kx/core/config/quick_actions.h"
#include "kx/core/config/rules.h"
#include "kx/core/config/search.h"
#include "kx/core/config/tools.h"
#include "kx/core/config/widgets.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kx::config {

// Member initializers are the values of a fresh configuration; the field table in
// app_config.cpp gives the values of keys missing from a file. Load bearing: the stored
// members are declared, read in the array form and written in this order.
struct AppConfig {
    int32_t version = 30;
    bool first_run = false;
    bool overlay_enabled = true;
    GeneralCfg general;
    AppearanceCfg appearance;
    RulesCfg rules;
    SearchCfg search;
    NtpCfg ntp;
    WallpaperCfg wallpaper;
    WeatherCfg weather;
    DatetimeCfg datetime;
    TodosCfg todos;
    MonitorCfg monitor;
    NotesCfg notes;
    WebDavCfg webdav;
    HotkeysCfg hotkeys;
    ScreenshotCfg screenshot;
    ClipboardCfg clipboard;
    AutoClickerCfg auto_clicker;
    QuickActionCfg quick_actions;
    TranslateCfg translate;
    ProxyCfg proxy;
    ShutdownCfg shutdown;
    BoxSpec merged = default_merged_box();
    std::vector<BoxSpec> boxes = default_boxes();  // in display order
    // Full path of a desktop item -> `id` of the box it is fixed to.
    std::map<std::string, std::string> pinned;
    // Display-configuration key -> the positions saved under it.
    std::map<std::string, ScreenLayoutSnapshot> layout_profiles;

    // Never stored.
    std::filesystem::path save_path;
    bool reflow_pending = false;

    // A fresh configuration. (`default` is a keyword, hence the name.)
    [[nodiscard]] static AppConfig make_default();
    // Deep copy of every member, `save_path` and `reflow_pending` included.
    [[nodiscard]] AppConfig clone() const { return *this; }

    // Puts the boxes, the merged box, the rules, `pinned` and the date and monitor panels back to
    // their defaults, sets `reflow_pending` and saves; a history copy of the file comes first.
    // `layout_profiles` stays. Memory is reset even when the save fails; returns its error.
    [[nodiscard]] std::expected<void, std::string> reset_layout();

    static const json::RecordSchema<AppConfig>& json_schema();
    bool operator==(const AppConfig&) const = default;
};

// Strict, all-or-nothing: returns the whole configuration (with an empty `save_path` and
// `reflow_pending` false) or the reader's message ending in " at line L column C". Takes the
// text as it is: byte-order marks, comments and trailing commas are the loader's to remove.
[[nodiscard]] std::expected<AppConfig, std::string> parse_app_config(std::string_view text);

// Appends the pretty JSON text of `config` to `out` (UTF-8, no byte-order mark, no line
// break after the closing brace).
void write_config_json(const AppConfig& config, std::string& out);

}  // namespace kx::config
