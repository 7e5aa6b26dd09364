#include "controller/auto_clicker_services.h"

#include <utility>

#include "controller/ports/ports.h"
#include "kx/services/autoclicker/autoclicker.h"

namespace kx::app {

namespace {

namespace clicker = services::autoclicker;

class AutoClickerQuickActions final : public QuickActionsPart {
public:
    explicit AutoClickerQuickActions(std::shared_ptr<QuickActions> rest)
        : QuickActionsPart(std::move(rest),
                           {"toggle_auto_clicker", "auto_clicker_status_text", "lock_target_window",
                            "take_auto_clicker_notice", "stop_auto_clicker"}) {}

    std::optional<std::expected<bool, std::string>> toggle_auto_clicker(
        const config::AutoClickerCfg& section) override {
        return clicker::toggle_auto_clicker(section);
    }
    std::string auto_clicker_status_text() override { return clicker::auto_clicker_snapshot().status_text; }
    std::optional<std::expected<LockedTarget, std::string>> lock_target_window() override {
        std::expected<clicker::AutoClickerStatus, std::string> locked = clicker::lock_target_window();
        if (!locked) {
            return std::unexpected(std::move(locked.error()));
        }
        return LockedTarget{
            .title = std::move(locked->window_title), .window = locked->target_window, .x = locked->x, .y = locked->y};
    }
    std::optional<std::string> take_auto_clicker_notice() override { return clicker::take_auto_clicker_notice(); }
    void stop_auto_clicker() override { clicker::stop_auto_clicker(); }
};

}  // namespace

std::shared_ptr<QuickActions> make_auto_clicker_quick_actions(std::shared_ptr<QuickActions> rest) {
    return std::make_shared<AutoClickerQuickActions>(std::move(rest));
}

}  // namespace kx::app
