#pragma once

// The resource-monitor readings the overlay keeps a copy of. Only what the overlay itself reads
// is here; the sampler fills it and the monitor cards draw it.
#include <string>
#include <vector>

namespace kx::ui::overlay {

struct NetAdapterInfo {
    std::string name;  // the interface alias
    std::string description;
    double receive_bytes_per_sec = 0;
    double send_bytes_per_sec = 0;
    bool connected = false;
    bool physical = false;
    bool is_virtual = false;
};

struct MonitorSnapshot {
    std::string adapter = "auto";  // the adapter choice
    std::string adapter_name;      // the adapter shown
    double net_receive_bytes_per_sec = 0;
    double net_send_bytes_per_sec = 0;
    std::vector<NetAdapterInfo> adapters;
};

}  // namespace kx::ui::overlay
