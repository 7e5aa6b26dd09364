#include "kx/core/config/rules.h"

namespace kx::config {

const json::RecordSchema<RulesCfg>& RulesCfg::json_schema() {
    static const json::RecordSchema<RulesCfg> schema("RulesCfg", {});
    return schema;
}

}  // namespace kx::config
