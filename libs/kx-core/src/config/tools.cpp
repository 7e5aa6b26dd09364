#include "kx/core/config/tools.h"

#include "kx/core/config/app_config.h"

#include <algorithm>
#include <span>

namespace kx::config {
namespace {

std::vector<json::Field<HotkeysCfg>> hotkeys_fields() {
    using json::field;
    return {
        field("search", &HotkeysCfg::search),     field("toggle", &HotkeysCfg::toggle),
        field("organize", &HotkeysCfg::organize), field("new_box", &HotkeysCfg::new_box),
        field("new_note", &HotkeysCfg::new_note),
    };
}

std::vector<json::Field<ScreenshotCfg>> screenshot_fields() {
    using json::field;
    return {
        field("enabled", &ScreenshotCfg::enabled),
        field("hotkey", &ScreenshotCfg::hotkey),
        field("save_dir", &ScreenshotCfg::save_dir),
        field("file_name", &ScreenshotCfg::file_name),
        field("format", &ScreenshotCfg::format),
        field("jpg_quality", &ScreenshotCfg::jpg_quality),
        field("auto_save", &ScreenshotCfg::auto_save),
        field("copy_to_clipboard", &ScreenshotCfg::copy_to_clipboard),
        field("include_cursor", &ScreenshotCfg::include_cursor),
        field("annot_color", &ScreenshotCfg::annot_color),
        field("annot_width", &ScreenshotCfg::annot_width),
        field("mosaic_block", &ScreenshotCfg::mosaic_block),
        field("ocr_success_tip", &ScreenshotCfg::ocr_success_tip),
        field("fullscreen_hotkey", &ScreenshotCfg::fullscreen_hotkey),
        field("window_hotkey", &ScreenshotCfg::window_hotkey),
    };
}

std::vector<json::Field<ClipboardCfg>> clipboard_fields() {
    using json::field;
    return {
        field("enabled", &ClipboardCfg::enabled),
        field("max_items", &ClipboardCfg::max_items),
        field("hold_ctrl_paste", &ClipboardCfg::hold_ctrl_paste),
        field("slot_hotkeys", &ClipboardCfg::slot_hotkeys),
    };
}

// One fixed row of the registration table; the clipboard slots stand between ids 13 and 9.
struct FixedHotkey {
    HotkeyId id;
    HotkeyGrammar grammar;
    const std::string& (*text)(const AppConfig&);
    bool (*enabled)(const AppConfig&);
};

bool always(const AppConfig&) {
    return true;
}

// Load bearing: the order of registration decides which of two equal combinations works.
constexpr FixedHotkey kBeforeSlots[] = {
    {HotkeyId::Toggle, HotkeyGrammar::Standard,
     [](const AppConfig& c) -> const std::string& { return c.hotkeys.toggle; }, always},
    {HotkeyId::Organize, HotkeyGrammar::Standard,
     [](const AppConfig& c) -> const std::string& { return c.hotkeys.organize; }, always},
    {HotkeyId::NewNote, HotkeyGrammar::Standard,
     [](const AppConfig& c) -> const std::string& { return c.hotkeys.new_note; }, always},
    {HotkeyId::NewBox, HotkeyGrammar::Standard,
     [](const AppConfig& c) -> const std::string& { return c.hotkeys.new_box; }, always},
    {HotkeyId::Search, HotkeyGrammar::Standard,
     [](const AppConfig& c) -> const std::string& { return c.hotkeys.search; },
     [](const AppConfig& c) { return c.search.enabled; }},
    {HotkeyId::RegionShot, HotkeyGrammar::Standard,
     [](const AppConfig& c) -> const std::string& { return c.screenshot.hotkey; },
     [](const AppConfig& c) { return c.screenshot.enabled; }},
    {HotkeyId::FullscreenShot, HotkeyGrammar::Standard,
     [](const AppConfig& c) -> const std::string& { return c.screenshot.fullscreen_hotkey; },
     [](const AppConfig& c) { return c.screenshot.enabled; }},
    {HotkeyId::WindowShot, HotkeyGrammar::Standard,
     [](const AppConfig& c) -> const std::string& { return c.screenshot.window_hotkey; },
     [](const AppConfig& c) { return c.screenshot.enabled; }},
    {HotkeyId::ScreenOff, HotkeyGrammar::Standard,
     [](const AppConfig& c) -> const std::string& { return c.quick_actions.screen_off_hotkey; },
     [](const AppConfig& c) { return c.quick_actions.screen_off_enabled; }},
    {HotkeyId::BossKey, HotkeyGrammar::Standard,
     [](const AppConfig& c) -> const std::string& { return c.quick_actions.boss_key_hotkey; },
     [](const AppConfig& c) { return c.quick_actions.boss_key_enabled; }},
    {HotkeyId::Translate, HotkeyGrammar::Standard,
     [](const AppConfig& c) -> const std::string& { return c.translate.hotkey; },
     [](const AppConfig& c) { return c.translate.enabled; }},
};

constexpr FixedHotkey kAfterSlots[] = {
    {HotkeyId::AutoClickerToggle, HotkeyGrammar::AllowFunctionKey,
     [](const AppConfig& c) -> const std::string& { return c.auto_clicker.toggle_hotkey; },
     [](const AppConfig& c) { return c.auto_clicker.enabled; }},
    {HotkeyId::AutoClickerLock, HotkeyGrammar::AllowFunctionKey,
     [](const AppConfig& c) -> const std::string& { return c.auto_clicker.lock_hotkey; },
     [](const AppConfig& c) { return c.auto_clicker.enabled; }},
};

void add_fixed(const AppConfig& config, std::span<const FixedHotkey> rows, std::vector<HotkeyRegistration>& out) {
    for (const FixedHotkey& row : rows) {
        if (row.enabled(config)) {
            out.push_back({static_cast<int32_t>(row.id), row.text(config), row.grammar});
        }
    }
}

}  // namespace

std::vector<std::string> default_clipboard_slot_hotkeys() {
    return {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5", "Ctrl+6", "Ctrl+7", "Ctrl+8", "Ctrl+9", "Ctrl+0"};
}

const json::RecordSchema<HotkeysCfg>& HotkeysCfg::json_schema() {
    static const json::RecordSchema<HotkeysCfg> schema("HotkeysCfg", hotkeys_fields());
    return schema;
}

const json::RecordSchema<ScreenshotCfg>& ScreenshotCfg::json_schema() {
    static const json::RecordSchema<ScreenshotCfg> schema("ScreenshotCfg", screenshot_fields());
    return schema;
}

const json::RecordSchema<ClipboardCfg>& ClipboardCfg::json_schema() {
    static const json::RecordSchema<ClipboardCfg> schema("ClipboardCfg", clipboard_fields());
    return schema;
}

std::vector<HotkeyRegistration> hotkey_registrations(const AppConfig& config) {
    std::vector<HotkeyRegistration> out;
    add_fixed(config, kBeforeSlots, out);
    if (config.clipboard.enabled) {
        const size_t slots = std::min(config.clipboard.slot_hotkeys.size(), kClipboardSlotsRegistered);
        for (size_t i = 0; i < slots; ++i) {
            out.push_back({static_cast<int32_t>(HotkeyId::FirstSlot) + static_cast<int32_t>(i),
                           config.clipboard.slot_hotkeys[i], HotkeyGrammar::Standard});
        }
    }
    add_fixed(config, kAfterSlots, out);
    return out;
}

}  // namespace kx::config
