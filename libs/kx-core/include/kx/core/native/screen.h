#pragma once

// Platform-neutral decisions behind the screen, foreground and desktop-window queries.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::core::native {

// A rectangle in screen pixels, right and bottom exclusive.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct ScreenSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// x, y of the top-left corner and the size.
struct ScreenBounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const ScreenBounds&, const ScreenBounds&) = default;
};

struct MonitorRects {
    ScreenRect monitor;
    ScreenRect work;
};

// Everything the display-layout key is made of.
struct ScreenLayout {
    ScreenSize primary;
    ScreenRect work_area;
    unsigned dpi = 0;
    std::vector<MonitorRects> monitors;
};

inline constexpr ScreenSize kMinPrimarySize{800, 600};
// Used when the system cannot report the work area.
inline constexpr ScreenRect kFallbackWorkArea{0, 0, 1920, 1040};

// Raises each side to at least 800 x 600.
[[nodiscard]] ScreenSize clamp_primary_size(ScreenSize reported);

// The virtual screen as reported, or (0, 0) with the primary size when it is smaller than 800 x 600.
[[nodiscard]] ScreenBounds choose_virtual_bounds(ScreenBounds reported, ScreenSize primary);

// "l,t,r,b|l,t,r,b": the monitor rectangle, then its work rectangle.
[[nodiscard]] std::string monitor_layout_text(const MonitorRects& monitor);

// "WxH|l,t,r,b|dpi=N|m1;m2..." with the monitor texts sorted bytewise; a DPI of 0 counts as 96.
[[nodiscard]] std::string build_screen_layout_key(const ScreenLayout& layout);

// True when `window` covers `monitor` to within 2 pixels on every side.
[[nodiscard]] bool covers_monitor(const ScreenRect& window, const ScreenRect& monitor);

// The desktop's own window classes: "Progman", "WorkerW", "SHELLDLL_DefView", "SysListView32".
[[nodiscard]] bool is_desktop_class(std::string_view class_name);

// Desktop, taskbars and shell flyouts: never a full-screen program even when they cover a monitor.
[[nodiscard]] bool is_shell_surface_class(std::string_view class_name);

// What the full-screen test reads about the foreground window.
struct ForegroundFacts {
    bool exists = false;
    bool minimized = false;
    bool visible = false;
    bool own_process = false;
    std::string class_name;
    std::optional<ScreenRect> window_rect;   // none when the query failed
    std::optional<ScreenRect> monitor_rect;  // of the monitor nearest to the window
};

[[nodiscard]] bool is_fullscreen_foreground(const ForegroundFacts& facts);

// A host that was cached but is lost is looked for again only once 3 whole seconds have passed.
[[nodiscard]] bool desktop_lookup_throttled(std::chrono::steady_clock::duration since_last_lookup);

// Milliseconds since the last input, on the 32-bit tick counter (wraps).
[[nodiscard]] constexpr std::uint32_t idle_elapsed_ms(std::uint32_t now_tick, std::uint32_t last_input_tick) {
    return now_tick - last_input_tick;
}

// `0x{:X} [class] "title" (PID n)`.
[[nodiscard]] std::string describe_window_text(std::uintptr_t handle,
                                               std::string_view class_name,
                                               std::string_view title,
                                               std::uint32_t pid);

// Shown for no window at all.
inline constexpr std::string_view kNoWindowText = "（无窗口）";

}  // namespace kx::core::native
