#include "kx/core/config/quick_actions.h"

namespace kx::config {

const json::RecordSchema<AutoClickerCfg>& AutoClickerCfg::json_schema() {
    static const json::RecordSchema<AutoClickerCfg> schema("AutoClickerCfg", {});
    return schema;
}

const json::RecordSchema<QuickActionCfg>& QuickActionCfg::json_schema() {
    static const json::RecordSchema<QuickActionCfg> schema("QuickActionCfg", {});
    return schema;
}

const json::RecordSchema<TranslateCfg>& TranslateCfg::json_schema() {
    static const json::RecordSchema<TranslateCfg> schema("TranslateCfg", {});
    return schema;
}

const json::RecordSchema<ProxyCfg>& ProxyCfg::json_schema() {
    static const json::RecordSchema<ProxyCfg> schema("ProxyCfg", {});
    return schema;
}

const json::RecordSchema<ShutdownCfg>& ShutdownCfg::json_schema() {
    static const json::RecordSchema<ShutdownCfg> schema("ShutdownCfg", {});
    return schema;
}

}  // namespace kx::config
