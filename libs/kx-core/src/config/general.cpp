#include "kx/core/config/general.h"

namespace kx::config {

const json::RecordSchema<GeneralCfg>& GeneralCfg::json_schema() {
    static const json::RecordSchema<GeneralCfg> schema("GeneralCfg", {});
    return schema;
}

const json::RecordSchema<AppearanceCfg>& AppearanceCfg::json_schema() {
    static const json::RecordSchema<AppearanceCfg> schema("AppearanceCfg", {});
    return schema;
}

}  // namespace kx::config
