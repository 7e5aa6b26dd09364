#pragma once

// The host window's message and timer numbers and the decisions behind its messages, free of
// any window so that they test natively.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/host_messages.h"

namespace kx::app {

inline constexpr std::uint32_t kWmApp = core::kWmApp;
inline constexpr std::uint32_t kMsgTrayCallback = kWmApp + 0x65;
inline constexpr std::uint32_t kMsgUiCommand = kWmApp + 0x12C;
inline constexpr std::uint32_t kMsgWeatherReady = kWmApp + 0x12D;
inline constexpr std::uint32_t kMsgDesktopChanged = kWmApp + 0x12E;
inline constexpr std::uint32_t kMsgShowSearch = kWmApp + 0x12F;
inline constexpr std::uint32_t kMsgUpdateCheckResult = kWmApp + 0x130;
inline constexpr std::uint32_t kMsgUpdateDownloadResult = kWmApp + 0x131;
inline constexpr std::uint32_t kMsgBossPreview = core::kMsgBossPreview;
inline constexpr std::uint32_t kMsgBlackoutPreview = core::kMsgBlackoutPreview;
inline constexpr std::uint32_t kMsgFullscreenShotKey = kWmApp + 0x134;
inline constexpr std::uint32_t kMsgTranslatePreview = core::kMsgTranslatePreview;
// The overlay's message for the desktop right-click hook (screen point in wParam, lParam).
inline constexpr std::uint32_t kMsgOverlayDesktopRightClick = kWmApp + 0x97;

inline constexpr std::uint32_t kTimerBlackoutHide = 99;
inline constexpr std::uint32_t kTimerMonitorTick = 201;
inline constexpr std::uint32_t kTimerIconHide = 202;
inline constexpr std::uint32_t kTimerWallpaper = 203;
inline constexpr std::uint32_t kTimerWeather = 204;
inline constexpr std::uint32_t kTimerPowerAction = 205;
// Set only while the configuration file is held (`config::config_file_held`).
inline constexpr std::uint32_t kTimerHeldConfig = 206;
inline constexpr std::uint32_t kHeldConfigPollMs = 1000;
inline constexpr std::uint32_t kBlackoutHideDelayMs = 2500;

struct HostTimerSpec {
    std::uint32_t id = 0;
    std::uint32_t period_ms = 0;
};
// Timers 201 to 205, which the start-up road sets on the host window.
inline constexpr HostTimerSpec kHostTimers[] = {
    {kTimerMonitorTick, 1000},  {kTimerIconHide, 15'000},  {kTimerWallpaper, 600'000},
    {kTimerWeather, 1'800'000}, {kTimerPowerAction, 5000},
};

enum class ForegroundState { Ordinary, OtherFullscreen };

enum class HotkeyAction {
    Ignore,
    ToggleBoxes,
    Organize,
    NewNote,
    ToggleSearch,
    NewBox,
    RegionShot,
    FullscreenShot,
    WindowShot,
    AutoClickerToggle,
    AutoClickerLock,
    BlackoutToggle,
    BossKey,
    QuickTranslate,
    PasteSlot,
};

struct HotkeyDecision {
    HotkeyAction action = HotkeyAction::Ignore;
    std::uint32_t slot = 0;  // 1 to 10 for `PasteSlot`
    bool operator==(const HotkeyDecision&) const = default;
};

// By hotkey id. While another program's full-screen window is in front only id 7 acts.
[[nodiscard]] HotkeyDecision decide_hotkey(std::int64_t id, ForegroundState foreground);

// The double-Ctrl request is ignored under the same rule as the hotkeys.
[[nodiscard]] bool show_search_request_acts(ForegroundState foreground);

enum class TrayAction { Ignore, ToggleBoxes, ShowMenu };
// By the mouse message in the low word of the tray callback's lParam.
[[nodiscard]] TrayAction decide_tray_callback(std::uint64_t lparam);

enum class HostTimerAction { Ignore, BlackoutHide, MonitorTick, IconHide, Wallpaper, Weather, PowerAction, HeldConfig };
[[nodiscard]] HostTimerAction decide_timer(std::uint64_t id);

// Boss-key preview: wParam 1 is "wps", anything else "office".
[[nodiscard]] std::string boss_style_for_preview(std::uint64_t wparam);
// Translate preview: wParam 0, 1, 2 are "auto", "zh2en", "en2zh"; anything else no mode.
[[nodiscard]] std::optional<std::string> translate_mode_for_preview(std::uint64_t wparam);

// Consecutive failures of the icon-hiding timer. `record` returns true when the desktop window
// cache is to be cleared (the third failure in a row); the count then starts again.
[[nodiscard]] bool record_icon_hide_result(std::uint32_t& failures, bool ok);

// Index into the history (oldest first) of entry n counted from the newest (1 = newest);
// none for n 0 or n beyond `length`.
[[nodiscard]] std::optional<std::size_t> clipboard_index_from_newest(std::uint64_t n, std::size_t length);

// The arguments of the elevated time-sync copy: "--ntp-sync", "--data", the folder. The
// elevation module quotes each one as the copy's command line reads it back.
[[nodiscard]] std::vector<std::string> ntp_sync_arguments(const std::filesystem::path& data_dir);

// "title (HWND 0xABC · x, y)": the handle in upper-case hexadecimal without leading zeros.
[[nodiscard]] std::string target_lock_text(std::string_view title,
                                           std::uint64_t window,
                                           std::int32_t x,
                                           std::int32_t y);

}  // namespace kx::app
