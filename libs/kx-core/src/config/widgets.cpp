#include "kx/core/config/widgets.h"

namespace kx::config {

const json::RecordSchema<DatetimeCfg>& DatetimeCfg::json_schema() {
    static const json::RecordSchema<DatetimeCfg> schema("DatetimeCfg", {});
    return schema;
}

const json::RecordSchema<TodosCfg>& TodosCfg::json_schema() {
    static const json::RecordSchema<TodosCfg> schema("TodosCfg", {});
    return schema;
}

}  // namespace kx::config
