#pragma once

// Quick-action sections: auto-clicker, screen-off and boss key, translate, proxy, shutdown.

#include "kx/core/json/codec.h"

namespace kx::config {

// TODO(#7): members, in key order.
struct AutoClickerCfg {
    static const json::RecordSchema<AutoClickerCfg>& json_schema();
    bool operator==(const AutoClickerCfg&) const = default;
};

// TODO(#7): members, in key order.
struct QuickActionCfg {
    static const json::RecordSchema<QuickActionCfg>& json_schema();
    bool operator==(const QuickActionCfg&) const = default;
};

// TODO(#7): members, in key order.
struct TranslateCfg {
    static const json::RecordSchema<TranslateCfg>& json_schema();
    bool operator==(const TranslateCfg&) const = default;
};

// TODO(#7): members, in key order.
struct ProxyCfg {
    static const json::RecordSchema<ProxyCfg>& json_schema();
    bool operator==(const ProxyCfg&) const = default;
};

// TODO(#7): members, in key order.
struct ShutdownCfg {
    static const json::RecordSchema<ShutdownCfg>& json_schema();
    bool operator==(const ShutdownCfg&) const = default;
};

}  // namespace kx::config
