#include "kx/core/config/layout.h"

namespace kx::config {

const json::RecordSchema<ScreenLayoutSnapshot>& ScreenLayoutSnapshot::json_schema() {
    static const json::RecordSchema<ScreenLayoutSnapshot> schema("ScreenLayoutSnapshot", {});
    return schema;
}

}  // namespace kx::config
