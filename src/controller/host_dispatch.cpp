#include "controller/host_dispatch.h"

#include "kx/core/paths.h"

#include <cstdio>

namespace kx::app {

namespace {

constexpr std::uint32_t kMouseLeftDoubleClick = 0x203;
constexpr std::uint32_t kMouseRightUp = 0x205;
constexpr std::int64_t kFirstSlotId = 100;
constexpr std::int64_t kLastSlotId = 109;

HotkeyAction hotkey_action_for(std::int64_t id) {
    switch (id) {
        case 1:
            return HotkeyAction::ToggleBoxes;
        case 2:
            return HotkeyAction::Organize;
        case 3:
            return HotkeyAction::NewNote;
        case 4:
            return HotkeyAction::ToggleSearch;
        case 5:
            return HotkeyAction::NewBox;
        case 6:
            return HotkeyAction::RegionShot;
        case 7:
            return HotkeyAction::FullscreenShot;
        case 8:
            return HotkeyAction::WindowShot;
        case 9:
            return HotkeyAction::AutoClickerToggle;
        case 10:
            return HotkeyAction::AutoClickerLock;
        case 11:
            return HotkeyAction::BlackoutToggle;
        case 12:
            return HotkeyAction::BossKey;
        case 13:
            return HotkeyAction::QuickTranslate;
        default:
            return HotkeyAction::Ignore;
    }
}

}  // namespace

HotkeyDecision decide_hotkey(std::int64_t id, ForegroundState foreground) {
    if (id == 7) {
        return {HotkeyAction::FullscreenShot, 0};
    }
    if (foreground == ForegroundState::OtherFullscreen) {
        return {};
    }
    if (id >= kFirstSlotId && id <= kLastSlotId) {
        return {HotkeyAction::PasteSlot, static_cast<std::uint32_t>(id - 99)};
    }
    return {hotkey_action_for(id), 0};
}

bool show_search_request_acts(ForegroundState foreground) {
    return foreground == ForegroundState::Ordinary;
}

TrayAction decide_tray_callback(std::uint64_t lparam) {
    const std::uint32_t mouse = static_cast<std::uint32_t>(lparam & 0xFFFF);
    if (mouse == kMouseLeftDoubleClick) {
        return TrayAction::ToggleBoxes;
    }
    if (mouse == kMouseRightUp) {
        return TrayAction::ShowMenu;
    }
    return TrayAction::Ignore;
}

HostTimerAction decide_timer(std::uint64_t id) {
    switch (id) {
        case kTimerBlackoutHide:
            return HostTimerAction::BlackoutHide;
        case kTimerMonitorTick:
            return HostTimerAction::MonitorTick;
        case kTimerIconHide:
            return HostTimerAction::IconHide;
        case kTimerWallpaper:
            return HostTimerAction::Wallpaper;
        case kTimerWeather:
            return HostTimerAction::Weather;
        case kTimerPowerAction:
            return HostTimerAction::PowerAction;
        case kTimerHeldConfig:
            return HostTimerAction::HeldConfig;
        default:
            return HostTimerAction::Ignore;
    }
}

std::string boss_style_for_preview(std::uint64_t wparam) {
    return wparam == 1 ? "wps" : "office";
}

std::optional<std::string> translate_mode_for_preview(std::uint64_t wparam) {
    switch (wparam) {
        case 0:
            return "auto";
        case 1:
            return "zh2en";
        case 2:
            return "en2zh";
        default:
            return std::nullopt;
    }
}

bool record_icon_hide_result(std::uint32_t& failures, bool ok) {
    if (ok) {
        failures = 0;
        return false;
    }
    ++failures;
    if (failures < 3) {
        return false;
    }
    failures = 0;
    return true;
}

std::optional<std::size_t> clipboard_index_from_newest(std::uint64_t n, std::size_t length) {
    if (n == 0 || n > length) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(length - n);
}

std::vector<std::string> ntp_sync_arguments(const std::filesystem::path& data_dir) {
    return {"--ntp-sync", "--data", core::path_to_utf8(data_dir)};
}

std::string target_lock_text(std::string_view title, std::uint64_t window, std::int32_t x, std::int32_t y) {
    char hex[24] = {};
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(window));
    std::string text(title);
    text += " (HWND 0x";
    text += hex;
    text += " · ";
    text += std::to_string(x);
    text += ", ";
    text += std::to_string(y);
    text += ")";
    return text;
}

}  // namespace kx::app
