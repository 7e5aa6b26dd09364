#include "main/quick_actions_wiring_win.h"

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "controller/ports/ports.h"
#include "kx/core/diagnostics.h"
#include "kx/ui/blackout_window/blackout_window_win.h"
#include "kx/ui/boss_window/boss_window_win.h"

#include <windows.h>

namespace kx::app {
namespace {

namespace boss = ui::boss_window::win;
namespace blackout = ui::blackout_window::win;

HWND as_hwnd(WindowHandle window) {
    return static_cast<HWND>(window);
}

// A failed creation is logged; the controller asks again at the next request.
std::optional<WindowHandle> created(std::expected<HWND, std::string> made) {
    if (!made) {
        core::diag_log_warn(made.error());
        return std::nullopt;
    }
    return static_cast<WindowHandle>(*made);
}

class WindowQuickActions final : public QuickActionsPart {
public:
    explicit WindowQuickActions(std::shared_ptr<QuickActions> rest)
        : QuickActionsPart(std::move(rest),
                           {"create_boss_window", "toggle_boss_window", "destroy_boss_window", "create_blackout_window",
                            "show_blackout", "toggle_blackout"}) {}

    std::optional<WindowHandle> create_boss_window(std::string style) override {
        return created(boss::create_boss_window(style));
    }
    void toggle_boss_window(WindowHandle window, std::string style) override {
        boss::toggle_boss_window(as_hwnd(window), style);
    }
    void destroy_boss_window(WindowHandle window) override { boss::destroy_boss_window(as_hwnd(window)); }
    std::optional<WindowHandle> create_blackout_window() override {
        return created(blackout::create_blackout_window());
    }
    void show_blackout(WindowHandle window) override { blackout::show_blackout(as_hwnd(window)); }
    void toggle_blackout(WindowHandle window) override { blackout::toggle_blackout(as_hwnd(window)); }
};

}  // namespace

std::shared_ptr<QuickActions> make_window_quick_actions(std::shared_ptr<QuickActions> rest) {
    return std::make_shared<WindowQuickActions>(std::move(rest));
}

}  // namespace kx::app
