#pragma once

// Desktop classification rules section.

#include "kx/core/json/codec.h"

namespace kx::config {

// TODO(#5): members, in key order.
struct RulesCfg {
    static const json::RecordSchema<RulesCfg>& json_schema();
    bool operator==(const RulesCfg&) const = default;
};

}  // namespace kx::config
