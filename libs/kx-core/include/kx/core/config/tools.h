#pragma once

// Hotkey, screenshot and clipboard sections.

#include "kx/core/json/codec.h"

namespace kx::config {

// TODO(#7): members, in key order.
struct HotkeysCfg {
    static const json::RecordSchema<HotkeysCfg>& json_schema();
    bool operator==(const HotkeysCfg&) const = default;
};

// TODO(#7): members, in key order.
struct ScreenshotCfg {
    static const json::RecordSchema<ScreenshotCfg>& json_schema();
    bool operator==(const ScreenshotCfg&) const = default;
};

// TODO(#7): members, in key order.
struct ClipboardCfg {
    static const json::RecordSchema<ClipboardCfg>& json_schema();
    bool operator==(const ClipboardCfg&) const = default;
};

}  // namespace kx::config
