#include "kx/core/config/monitor.h"

namespace kx::config {

const json::RecordSchema<MonitorCfg>& MonitorCfg::json_schema() {
    static const json::RecordSchema<MonitorCfg> schema("MonitorCfg", {});
    return schema;
}

}  // namespace kx::config
