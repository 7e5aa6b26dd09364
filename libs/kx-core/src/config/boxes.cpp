#include "kx/core/config/boxes.h"

namespace kx::config {

const json::RecordSchema<BoxSpec>& BoxSpec::json_schema() {
    static const json::RecordSchema<BoxSpec> schema("BoxSpec", {});
    return schema;
}

}  // namespace kx::config
