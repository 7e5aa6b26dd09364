#pragma once

// General behaviour and appearance sections.

#include "kx/core/json/codec.h"

namespace kx::config {

// TODO(#5): members, in key order.
struct GeneralCfg {
    static const json::RecordSchema<GeneralCfg>& json_schema();
    bool operator==(const GeneralCfg&) const = default;
};

// TODO(#5): members, in key order.
struct AppearanceCfg {
    static const json::RecordSchema<AppearanceCfg>& json_schema();
    bool operator==(const AppearanceCfg&) const = default;
};

}  // namespace kx::config
