// The version upgrades and the per-section repairs of `normalize_config`.

#include "normalize_internal.h"

#include "kx/core/config/normalize.h"
#include "kx/core/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace kx::config {
namespace {

constexpr size_t kSlotHotkeyCount = 10;
constexpr size_t kMaxLanPinnedBytes = 253;
constexpr std::array<std::string_view, kSlotHotkeyCount> kOldSlotHotkeys = {
    "Ctrl+Alt+1", "Ctrl+Alt+2", "Ctrl+Alt+3", "Ctrl+Alt+4", "Ctrl+Alt+5",
    "Ctrl+Alt+6", "Ctrl+Alt+7", "Ctrl+Alt+8", "Ctrl+Alt+9", "Ctrl+Alt+0",
};
constexpr std::array<int32_t, 7> kIconSizes = {16, 24, 32, 48, 64, 80, 96};
constexpr std::array<int32_t, 5> kNtpIntervalHours = {1, 3, 6, 12, 24};

template <class T, size_t N>
bool is_one_of(const T& value, const std::array<T, N>& allowed) {
    return std::ranges::find(allowed, value) != allowed.end();
}

template <size_t N>
void keep_one_of(std::string& text, const std::array<std::string_view, N>& allowed, std::string_view fallback) {
    if (std::ranges::find(allowed, text) == allowed.end()) {
        text = fallback;
    }
}

bool contains_ascii_ci(const std::vector<std::string>& list, std::string_view text) {
    return std::ranges::any_of(list, [text](const std::string& entry) { return core::iequals_ascii(entry, text); });
}

void replace_ascii_ci(std::string& text, std::string_view old_text, std::string_view new_text) {
    if (core::iequals_ascii(text, old_text)) {
        text = new_text;
    }
}

// The longest prefix of at most `max_bytes` that does not split a UTF-8 sequence.
void cut_utf8(std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return;
    }
    size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
}

void migrate_boxes(std::vector<BoxSpec>& boxes, int32_t version) {
    if (version <= 3) {
        const auto other = std::ranges::find_if(boxes, [](const BoxSpec& box) { return box.id == "other"; });
        if (other != boxes.end()) {
            std::rotate(other, std::next(other), boxes.end());
        }
    }
    if (version < 30) {
        const auto system =
            std::ranges::find_if(boxes, [](const BoxSpec& box) { return !is_folder_box(box) && box.id == "system"; });
        if (system != boxes.end()) {
            std::rotate(boxes.begin(), system, std::next(system));
        }
    }
}

void migrate_screenshot(ScreenshotCfg& screenshot, int32_t version) {
    if (version < 14) {
        screenshot = ScreenshotCfg::make_default();
    }
    if (version <= 14 && screenshot.annot_width == 3) {
        screenshot.annot_width = 7;
    }
    if (version < 21) {
        replace_ascii_ci(screenshot.hotkey, "Ctrl+Alt+A", "Alt+J");
    }
    if (version <= 26) {
        screenshot.ocr_success_tip = true;
    }
    if (version <= 27) {
        replace_ascii_ci(screenshot.hotkey, "Alt+J", "Alt+Z");
    }
}

void migrate_clipboard(ClipboardCfg& clipboard, int32_t version) {
    const std::vector<std::string> defaults = default_clipboard_slot_hotkeys();
    if (version < 16 && clipboard.slot_hotkeys.size() != kSlotHotkeyCount) {
        clipboard.slot_hotkeys = defaults;
    }
    if (version < 17) {
        const size_t count = std::min(clipboard.slot_hotkeys.size(), kSlotHotkeyCount);
        for (size_t i = 0; i < count; ++i) {
            replace_ascii_ci(clipboard.slot_hotkeys[i], kOldSlotHotkeys[i], defaults[i]);
        }
    }
}

void migrate_search(SearchCfg& search, int32_t version) {
    if (version < 18) {
        search.use_everything = false;
        search.double_ctrl = true;
        search.index_drives = true;
    }
    if (version <= 18) {
        if (search.exclude_dirs.empty()) {
            search.exclude_dirs = default_search_excludes();
        }
        if (search.skip_names.empty()) {
            search.skip_names = default_skip_names();
        }
    }
    if (version <= 24 && search.result_limit >= 1 && search.result_limit <= 20) {
        search.result_limit = 500;
    }
    if (version < 29) {
        for (std::string& dir : default_cloud_dirs()) {
            if (!contains_ascii_ci(search.exclude_dirs, dir)) {
                search.exclude_dirs.push_back(std::move(dir));
            }
        }
    }
}

void repair_appearance(AppearanceCfg& appearance) {
    replace_non_finite(appearance, {&AppearanceCfg::font_scale, &AppearanceCfg::icon_scale});
    if (!find_theme_preset(appearance.theme)) {
        appearance.theme = "system";
    }
    appearance.opacity = std::clamp(appearance.opacity, 0, 100);
    appearance.corner_radius = std::clamp(appearance.corner_radius, 0, 16);
    if (!is_one_of(appearance.icon_size, kIconSizes)) {
        appearance.icon_size = 24;
    }
    appearance.font_scale = std::clamp(appearance.font_scale, 0.8, 2.0);
    appearance.icon_scale = std::clamp(appearance.icon_scale, 0.8, 2.5);
    appearance.icon_gap_x = std::clamp(appearance.icon_gap_x, 0, 32);
    appearance.icon_gap_y = std::clamp(appearance.icon_gap_y, 0, 32);
}

void repair_search(SearchCfg& search) {
    replace_non_finite(search, {&SearchCfg::window_x_ratio, &SearchCfg::window_y_ratio});
    search.use_everything = false;
    keep_one_of(search.sort, kSearchSortWords, "relevance");
    if (search.result_limit < 0) {
        search.result_limit = 500;
    }
    search.max_index_items = std::clamp<uint64_t>(search.max_index_items, 200000, 10000000);
}

void repair_ntp(NtpCfg& ntp) {
    if (!is_one_of(ntp.interval_hours, kNtpIntervalHours)) {
        ntp.interval_hours = 6;
    }
    ntp.servers = normalize_server_list(ntp.servers);
    ntp.lan_servers = normalize_server_list(ntp.lan_servers);
    cut_utf8(ntp.lan_pinned, kMaxLanPinnedBytes);
    ntp.best_rtt_ms = std::max(ntp.best_rtt_ms, -1);
    ntp.task_hours = std::clamp(ntp.task_hours, 0, 24);
    if (ntp.records.size() > kNtpRecordsKept) {
        ntp.records.erase(ntp.records.begin(), ntp.records.end() - static_cast<std::ptrdiff_t>(kNtpRecordsKept));
    }
}

void repair_wallpaper_and_weather(WallpaperCfg& wallpaper, WeatherCfg& weather) {
    wallpaper.history_days = std::clamp(wallpaper.history_days, 0, 60);
    wallpaper.keep_months = std::clamp(wallpaper.keep_months, 1, 60);
    keep_one_of(wallpaper.resolution, kWallpaperResolutions, "auto");
    if (wallpaper.days.size() >= 2) {
        sort_and_cut_wallpaper_days(wallpaper.days);
    }
    replace_non_finite(weather, {&WeatherCfg::refresh_hours});
    weather.refresh_hours = std::clamp(weather.refresh_hours, 1.0, 24.0);
}

void repair_widgets(DatetimeCfg& datetime, TodosCfg& todos) {
    replace_non_finite(datetime, {&DatetimeCfg::x_ratio, &DatetimeCfg::y_ratio, &DatetimeCfg::scale,
                                  &DatetimeCfg::margin_x, &DatetimeCfg::margin_y});
    keep_one_of(datetime.mode, kDatetimeModes, "day");
    datetime.scale = std::clamp(datetime.scale, 0.8, 2.4);

    replace_non_finite(
        todos, {&TodosCfg::x_ratio, &TodosCfg::y_ratio, &TodosCfg::width, &TodosCfg::margin_x, &TodosCfg::margin_y});
    todos.x_ratio = std::clamp(todos.x_ratio, 0.0, 1.0);
    todos.y_ratio = std::clamp(todos.y_ratio, 0.0, 1.0);
    todos.width = std::clamp(todos.width, 220.0, 520.0);
    todos.max_items = std::clamp(todos.max_items, 1, 20);
    todos.opacity = std::clamp(todos.opacity, 0, 100);
}

void repair_monitor(MonitorCfg& monitor) {
    replace_non_finite(monitor, {&MonitorCfg::x_ratio, &MonitorCfg::y_ratio, &MonitorCfg::width, &MonitorCfg::scale,
                                 &MonitorCfg::margin_x, &MonitorCfg::margin_y});
    monitor.x_ratio = std::clamp(monitor.x_ratio, 0.0, 1.0);
    monitor.y_ratio = std::clamp(monitor.y_ratio, 0.0, 1.0);
    monitor.width = std::clamp(monitor.width, 220.0, 620.0);
    monitor.scale = std::clamp(monitor.scale, 0.7, 2.4);
    monitor.opacity = std::clamp(monitor.opacity, 0, 100);
    monitor.normalize();
}

void repair_notes(NotesCfg& notes) {
    replace_non_finite(notes, {&NotesCfg::default_width, &NotesCfg::default_height});
    notes.default_width = std::clamp(notes.default_width, 168.0, 520.0);
    notes.default_height = std::clamp(notes.default_height, 0.0, 620.0);
    notes.auto_lock_minutes = std::clamp(notes.auto_lock_minutes, 0, 240);
    notes.max_count = std::clamp(notes.max_count, 1, 10);
    notes.opacity = std::clamp(notes.opacity, 0, 100);
}

void repair_screenshot_and_clipboard(ScreenshotCfg& screenshot, ClipboardCfg& clipboard) {
    screenshot.jpg_quality = std::clamp(screenshot.jpg_quality, 30, 100);
    screenshot.annot_width = std::clamp(screenshot.annot_width, 1, 12);
    screenshot.mosaic_block = std::clamp(screenshot.mosaic_block, 4, 40);

    std::vector<std::string>& slots = clipboard.slot_hotkeys;
    if (slots.size() < kSlotHotkeyCount) {
        std::vector<std::string> defaults = default_clipboard_slot_hotkeys();
        for (size_t i = slots.size(); i < kSlotHotkeyCount; ++i) {
            slots.push_back(std::move(defaults[i]));
        }
    }
    slots.resize(kSlotHotkeyCount);
    clipboard.max_items = std::clamp(clipboard.max_items, 1, 100);
}

void repair_quick_actions(AppConfig& config) {
    AutoClickerCfg& clicker = config.auto_clicker;
    replace_non_finite(clicker, {&AutoClickerCfg::interval_sec});
    keep_one_of(clicker.mode, kAutoClickerModes, "window");
    keep_one_of(clicker.button, kAutoClickerButtons, "left");
    clicker.interval_sec = std::clamp(clicker.interval_sec, 0.01, 60.0);
    clicker.jitter_px = std::clamp(clicker.jitter_px, 0, 500);

    keep_one_of(config.quick_actions.boss_style, kBossStyles, "office");
    keep_one_of(config.translate.mode, kTranslateModes, "auto");
    keep_one_of(config.proxy.mode, kProxyModes, "off");
    config.proxy.url = std::string(trim_white_space(config.proxy.url));

    ShutdownCfg& shutdown = config.shutdown;
    keep_one_of(shutdown.mode, kShutdownModes, "countdown");
    keep_one_of(shutdown.action, kShutdownActions, "shutdown");
    shutdown.minutes = std::clamp(shutdown.minutes, 1, 1440);
    if (trim_white_space(shutdown.time_hm).empty()) {
        shutdown.time_hm = "23:30";
    }
}

}  // namespace

void migrate_config(AppConfig& config) {
    const int32_t version = config.version;
    // Load bearing: the rows apply in this order (the screenshot hotkey goes through two).
    if (version < 3) {
        config.general.hide_native_icons = true;
    }
    migrate_boxes(config.boxes, version);
    migrate_screenshot(config.screenshot, version);
    migrate_clipboard(config.clipboard, version);
    migrate_search(config.search, version);
    if (version < 20) {
        replace_ascii_ci(config.hotkeys.search, "Ctrl+Space", "Ctrl+Alt+-");
    }
}

void repair_sections(AppConfig& config) {
    config.general.backup_keep_count = std::clamp(config.general.backup_keep_count, 1, 100);
    repair_appearance(config.appearance);
    repair_search(config.search);
    repair_ntp(config.ntp);
    repair_wallpaper_and_weather(config.wallpaper, config.weather);
    repair_widgets(config.datetime, config.todos);
    repair_monitor(config.monitor);
    repair_notes(config.notes);
    repair_screenshot_and_clipboard(config.screenshot, config.clipboard);
    repair_quick_actions(config);
}

}  // namespace kx::config
