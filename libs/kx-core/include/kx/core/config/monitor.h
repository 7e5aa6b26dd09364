#pragma once

// Resource-monitor section.

#include "kx/core/json/codec.h"

namespace kx::config {

// TODO(#6): members, in key order.
struct MonitorCfg {
    static const json::RecordSchema<MonitorCfg>& json_schema();
    bool operator==(const MonitorCfg&) const = default;
    [[nodiscard]] MonitorCfg clone() const { return *this; }
};

}  // namespace kx::config
