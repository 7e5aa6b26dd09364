#include "main/metrics_wiring_win.h"

#include <optional>
#include <utility>

#include "controller/ports/ports.h"
#include "kx/ui/metrics_window/metrics_window_win.h"

#include <windows.h>

namespace kx::app {
namespace {

class MetricsWindowSensorHost final : public SensorHostPart {
public:
    MetricsWindowSensorHost(Controller& c, std::shared_ptr<SensorHost> rest)
        : SensorHostPart(std::move(rest), {"show_metrics_window"}), c_(c) {}

    std::optional<config::MonitorCfg> show_metrics_window(const config::MonitorCfg& current,
                                                          const palette::ThemePalette& theme) override {
        return ui::metrics_window::win::show_monitor_metrics_window(static_cast<HWND>(c_.overlay_hwnd), current, theme);
    }

private:
    Controller& c_;
};

}  // namespace

std::shared_ptr<SensorHost> make_metrics_window_sensor_host(Controller& c, std::shared_ptr<SensorHost> rest) {
    return std::make_shared<MetricsWindowSensorHost>(c, std::move(rest));
}

}  // namespace kx::app
