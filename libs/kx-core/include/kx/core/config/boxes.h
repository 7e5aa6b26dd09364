#pragma once

// One desktop box.

#include "kx/core/json/codec.h"

namespace kx::config {

// TODO(#5): members, in key order.
struct BoxSpec {
    static const json::RecordSchema<BoxSpec>& json_schema();
    bool operator==(const BoxSpec&) const = default;
};

}  // namespace kx::config
