#include "kx/core/native/screen.h"

#include "kx/core/text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kx::core::native {
namespace {

std::string rect_text(const ScreenRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

}  // namespace

ScreenSize clamp_primary_size(ScreenSize reported) {
    return {std::max(reported.width, kMinPrimarySize.width), std::max(reported.height, kMinPrimarySize.height)};
}

ScreenBounds choose_virtual_bounds(ScreenBounds reported, ScreenSize primary) {
    if (reported.width < kMinPrimarySize.width || reported.height < kMinPrimarySize.height) {
        return {0, 0, primary.width, primary.height};
    }
    return reported;
}

std::string monitor_layout_text(const MonitorRects& monitor) {
    return rect_text(monitor.monitor) + "|" + rect_text(monitor.work);
}

std::string build_screen_layout_key(const ScreenLayout& layout) {
    std::vector<std::string> texts;
    texts.reserve(layout.monitors.size());
    for (const MonitorRects& m : layout.monitors) {
        texts.push_back(monitor_layout_text(m));
    }
    std::sort(texts.begin(), texts.end());
    std::string joined;
    for (const std::string& t : texts) {
        if (!joined.empty()) {
            joined += ';';
        }
        joined += t;
    }
    const unsigned dpi = layout.dpi == 0 ? 96 : layout.dpi;
    const std::string size = std::to_string(layout.primary.width) + "x" + std::to_string(layout.primary.height);
    const std::string work = rect_text(layout.work_area);
    const std::string dpi_text = std::to_string(dpi);
    return fill_template("{}|{}|dpi={}|{}", {size, work, dpi_text, joined});
}

bool covers_monitor(const ScreenRect& window, const ScreenRect& monitor) {
    constexpr int kSlack = 2;
    return window.left <= monitor.left + kSlack && window.top <= monitor.top + kSlack &&
           window.right >= monitor.right - kSlack && window.bottom >= monitor.bottom - kSlack;
}

bool is_desktop_class(std::string_view class_name) {
    constexpr std::array<std::string_view, 4> kClasses{"Progman", "WorkerW", "SHELLDLL_DefView", "SysListView32"};
    return std::find(kClasses.begin(), kClasses.end(), class_name) != kClasses.end();
}

bool is_shell_surface_class(std::string_view class_name) {
    // "#32769" is the desktop window itself, which some systems (and Wine) report as foreground
    // when nothing else is active.
    constexpr std::array<std::string_view, 7> kClasses{"#32769",
                                                       "Progman",
                                                       "WorkerW",
                                                       "Shell_TrayWnd",
                                                       "Shell_SecondaryTrayWnd",
                                                       "XamlExplorerHostWindow",
                                                       "Windows.UI.Core.CoreWindow"};
    return std::find(kClasses.begin(), kClasses.end(), class_name) != kClasses.end();
}

bool is_fullscreen_foreground(const ForegroundFacts& facts) {
    if (!facts.exists || facts.minimized || !facts.visible || facts.own_process) {
        return false;
    }
    if (is_shell_surface_class(facts.class_name)) {
        return false;
    }
    if (!facts.window_rect || !facts.monitor_rect) {
        return false;
    }
    return covers_monitor(*facts.window_rect, *facts.monitor_rect);
}

bool desktop_lookup_throttled(std::chrono::steady_clock::duration since_last_lookup) {
    return std::chrono::duration_cast<std::chrono::seconds>(since_last_lookup).count() < 3;
}

std::string describe_window_text(std::uintptr_t handle,
                                 std::string_view class_name,
                                 std::string_view title,
                                 std::uint32_t pid) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(handle));
    const std::string pid_text = std::to_string(pid);
    return fill_template("{} [{}] \"{}\" (PID {})", {hex, class_name, title, pid_text});
}

}  // namespace kx::core::native
