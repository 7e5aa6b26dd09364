#pragma once

// Per-display layout profiles.

#include "kx/core/json/codec.h"

namespace kx::config {

// TODO(#9): members, in key order.
struct ScreenLayoutSnapshot {
    static const json::RecordSchema<ScreenLayoutSnapshot>& json_schema();
    bool operator==(const ScreenLayoutSnapshot&) const = default;
};

}  // namespace kx::config
