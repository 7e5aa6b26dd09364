#pragma once

// Hotkey, screenshot and clipboard sections, and the table of global hotkeys the controller
// registers from them. Hotkey texts are stored as the user typed them and parsed only by
// their users.

#include "kx/core/json/codec.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::config {

struct AppConfig;

struct HotkeysCfg {
    std::string search = "Ctrl+Alt+-";
    std::string toggle = "Ctrl+Alt+H";
    std::string organize = "Ctrl+Alt+R";
    std::string new_box = "Ctrl+Alt+N";
    std::string new_note = "Ctrl+Alt+M";

    [[nodiscard]] static HotkeysCfg make_default() { return {}; }

    static const json::RecordSchema<HotkeysCfg>& json_schema();
    bool operator==(const HotkeysCfg&) const = default;
};

// Load bearing: declaration order is the key order of the file and of the array form.
struct ScreenshotCfg {
    bool enabled = true;
    std::string hotkey = "Alt+Z";
    std::string save_dir;  // blank: "Pictures" in the user's profile
    std::string file_name = "截图_{yyyy}{MM}{dd}_{HH}{mm}{ss}";
    std::string format = "png";
    int32_t jpg_quality = 92;
    bool auto_save = true;
    bool copy_to_clipboard = true;
    bool include_cursor = false;
    std::string annot_color = "#E53935";
    int32_t annot_width = 7;
    int32_t mosaic_block = 12;
    bool ocr_success_tip = true;
    std::string fullscreen_hotkey = "Ctrl+Alt+X";
    std::string window_hotkey = "Ctrl+Alt+Z";

    [[nodiscard]] static ScreenshotCfg make_default() { return {}; }

    static const json::RecordSchema<ScreenshotCfg>& json_schema();
    bool operator==(const ScreenshotCfg&) const = default;
};

// "Ctrl+1" .. "Ctrl+9", "Ctrl+0": the hotkeys of slots 1 to 10.
[[nodiscard]] std::vector<std::string> default_clipboard_slot_hotkeys();

struct ClipboardCfg {
    bool enabled = true;
    int32_t max_items = 10;
    bool hold_ctrl_paste = true;
    // Entry n (from 1) pastes slot n; only the first ten are registered. Kept as read, longer
    // or shorter lists included.
    std::vector<std::string> slot_hotkeys = default_clipboard_slot_hotkeys();

    static const json::RecordSchema<ClipboardCfg>& json_schema();
    bool operator==(const ClipboardCfg&) const = default;
};

// Global hotkey ids.
enum class HotkeyId : int32_t {
    Toggle = 1,
    Organize = 2,
    NewNote = 3,
    Search = 4,
    NewBox = 5,
    RegionShot = 6,
    FullscreenShot = 7,
    WindowShot = 8,
    AutoClickerToggle = 9,
    AutoClickerLock = 10,
    ScreenOff = 11,
    BossKey = 12,
    Translate = 13,
    FirstSlot = 100,  // slot n is 99 + n
};
inline constexpr size_t kClipboardSlotsRegistered = 10;

// Which grammar parses a hotkey text: the usual one, or the one that also takes a lone F1..F24.
enum class HotkeyGrammar { Standard, AllowFunctionKey };

struct HotkeyRegistration {
    int32_t id = 0;
    std::string_view text;  // points into the configuration it was built from
    HotkeyGrammar grammar = HotkeyGrammar::Standard;
    bool operator==(const HotkeyRegistration&) const = default;
};

// The hotkeys to register, in registration order (an earlier one holds a combination two texts
// share): 1, 2, 3, 5, 4, 6, 7, 8, 11, 12, 13, the clipboard slots from 100, then 9 and 10, each
// only while its switch is on. Texts are not parsed here; the caller skips those that fail. The
// views live as long as `config` is unchanged.
[[nodiscard]] std::vector<HotkeyRegistration> hotkey_registrations(const AppConfig& config);

}  // namespace kx::config
