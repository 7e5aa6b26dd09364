#pragma once

// File and application search section.

#include "kx/core/json/codec.h"

namespace kx::config {

// TODO(#7): members, in key order.
struct SearchCfg {
    static const json::RecordSchema<SearchCfg>& json_schema();
    bool operator==(const SearchCfg&) const = default;
};

}  // namespace kx::config
