#include "main/monitor_wiring_win.h"

#include <mutex>
#include <utility>

#include "kx/services/monitor/metric_text.h"
#include "kx/services/monitor/net.h"
#include "kx/ui/overlay/rescan_win.h"
#include "kx/ui/overlay_widgets/monitor_panel.h"
#include "main/monitor_link.h"

namespace kx::app {
namespace {

// Each second's readings repaint only the cards that show something new.
void show_monitor_snapshot(ui::overlay::win::OverlayWindowState& overlay, monitor::MonitorSnapshot snapshot) {
    config::MonitorCfg monitor;
    {
        std::lock_guard lock(overlay.state.config->mutex);
        monitor = overlay.state.config->config.monitor;
    }
    const ui::overlay_widgets::MonitorRepaint repaint =
        ui::overlay_widgets::monitor_repaint(monitor, overlay.state.monitor, snapshot, overlay.state.monitor_panel);
    using Kind = ui::overlay_widgets::MonitorRepaint::Kind;
    ui::overlay::win::SnapshotRepaint wanted{.needed = repaint.kind != Kind::None, .regions = {}};
    if (repaint.kind == Kind::Region) {
        wanted.regions = repaint.regions;
    }
    ui::overlay::win::set_monitor_snapshot(overlay, std::move(snapshot), wanted);
}

}  // namespace

void wire_resource_monitor(Controller& c, ui::overlay::win::OverlayWindow& overlay) {
    install_monitor_services(c, MonitorLink{.show_snapshot =
                                                [&overlay](monitor::MonitorSnapshot snapshot) {
                                                    if (overlay.record() != nullptr) {
                                                        show_monitor_snapshot(*overlay.record(), std::move(snapshot));
                                                    }
                                                },
                                            .sampler_deps = {}});
    if (overlay.record() == nullptr) {
        return;
    }
    ui::overlay::OverlayServices& services = overlay.record()->state.services;
    services.monitor_panel_size = [](const config::MonitorCfg& monitor, const monitor::MonitorSnapshot& snapshot) {
        return ui::overlay_widgets::monitor_panel_size(monitor, snapshot, false);
    };
    services.paint_monitor_panel = ui::overlay_widgets::make_monitor_panel_painter();
    services.format_rate = [](double bytes_per_sec) { return monitor::format_rate(bytes_per_sec); };
    services.list_network_adapters = [] { return monitor::list_network_adapters(); };
}

}  // namespace kx::app
