#pragma once

// Registering the global hotkeys on the host window: which ids get which key, the full-screen
// key's arming, and the calls, made through `HotkeyTarget` so the plan tests natively.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"

namespace kx::app {

// Every id `unregister_hotkeys` frees: 1 to 13 and the clipboard slots 100 to 109.
[[nodiscard]] std::vector<std::int32_t> all_hotkey_ids();

struct PlannedHotkey {
    std::int32_t id = 0;
    std::string text;  // as configured
    std::uint32_t modifiers = 0;
    std::uint32_t vk = 0;
    bool operator==(const PlannedHotkey&) const = default;
};

// The registrations in order, texts that do not parse left out.
[[nodiscard]] std::vector<PlannedHotkey> plan_hotkeys(const config::AppConfig& config);

// What the full-screen key hook is armed with.
struct FullscreenKeyArming {
    bool active = false;
    std::uint32_t modifiers = 0;
    std::uint32_t vk = 0;
    bool operator==(const FullscreenKeyArming&) const = default;
};

// Active only while screenshots are on and the full-screen text names a key; set whether or not
// screenshots are on, so turning them off disarms the hook.
[[nodiscard]] FullscreenKeyArming plan_fullscreen_key(const config::AppConfig& config);

// The window the hotkeys belong to.
class HotkeyTarget {
public:
    virtual ~HotkeyTarget() = default;
    // False when the system refuses the combination.
    [[nodiscard]] virtual bool register_hotkey(std::int32_t id, std::uint32_t modifiers, std::uint32_t vk) = 0;
    // Failures are ignored.
    virtual void unregister_hotkey(std::int32_t id) = 0;
};

void unregister_hotkeys(HotkeyTarget& target);

// Unregisters every id, then registers the plan; a refused key is logged as
// "热键注册失败（可能冲突）: <text> (id=<id>)" and nothing else happens. Returns the full-screen
// key arming for the caller to hand to the hook.
FullscreenKeyArming register_hotkeys(HotkeyTarget& target, const config::AppConfig& config);

}  // namespace kx::app
