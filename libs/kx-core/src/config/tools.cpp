#include "kx/core/config/tools.h"

namespace kx::config {

const json::RecordSchema<HotkeysCfg>& HotkeysCfg::json_schema() {
    static const json::RecordSchema<HotkeysCfg> schema("HotkeysCfg", {});
    return schema;
}

const json::RecordSchema<ScreenshotCfg>& ScreenshotCfg::json_schema() {
    static const json::RecordSchema<ScreenshotCfg> schema("ScreenshotCfg", {});
    return schema;
}

const json::RecordSchema<ClipboardCfg>& ClipboardCfg::json_schema() {
    static const json::RecordSchema<ClipboardCfg> schema("ClipboardCfg", {});
    return schema;
}

}  // namespace kx::config
