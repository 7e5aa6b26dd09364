#pragma once

// Date and todo widget sections.

#include "kx/core/json/codec.h"

namespace kx::config {

// TODO(#7): members, in key order.
struct DatetimeCfg {
    static const json::RecordSchema<DatetimeCfg>& json_schema();
    bool operator==(const DatetimeCfg&) const = default;
};

// TODO(#7): members, in key order.
struct TodosCfg {
    static const json::RecordSchema<TodosCfg>& json_schema();
    bool operator==(const TodosCfg&) const = default;
};

}  // namespace kx::config
