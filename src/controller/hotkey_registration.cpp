#include "controller/hotkey_registration.h"

#include "kx/core/config/tools.h"
#include "kx/core/diagnostics.h"
#include "kx/core/hotkeys.h"
#include "kx/core/text.h"

namespace kx::app {

namespace {

constexpr std::int32_t kLastFixedId = 13;
constexpr std::int32_t kFirstSlotId = 100;
constexpr std::int32_t kLastSlotId = 109;

hotkeys::HotkeyCheck parse_for(const config::HotkeyRegistration& entry) {
    return entry.grammar == config::HotkeyGrammar::AllowFunctionKey ? hotkeys::parse_hotkey_allow_fkey(entry.text)
                                                                    : hotkeys::parse_hotkey(entry.text);
}

}  // namespace

std::vector<std::int32_t> all_hotkey_ids() {
    std::vector<std::int32_t> ids;
    for (std::int32_t id = 1; id <= kLastFixedId; ++id) {
        ids.push_back(id);
    }
    for (std::int32_t id = kFirstSlotId; id <= kLastSlotId; ++id) {
        ids.push_back(id);
    }
    return ids;
}

std::vector<PlannedHotkey> plan_hotkeys(const config::AppConfig& config) {
    std::vector<PlannedHotkey> plan;
    for (const config::HotkeyRegistration& entry : config::hotkey_registrations(config)) {
        const hotkeys::HotkeyCheck check = parse_for(entry);
        if (!check.valid() || check.vk == 0) {
            continue;
        }
        plan.push_back({entry.id, std::string(entry.text), check.modifiers, check.vk});
    }
    return plan;
}

FullscreenKeyArming plan_fullscreen_key(const config::AppConfig& config) {
    const hotkeys::HotkeyCheck check = hotkeys::parse_hotkey(config.screenshot.fullscreen_hotkey);
    return {config.screenshot.enabled && check.valid() && check.vk != 0, check.modifiers, check.vk};
}

void unregister_hotkeys(HotkeyTarget& target) {
    for (std::int32_t id : all_hotkey_ids()) {
        target.unregister_hotkey(id);
    }
}

FullscreenKeyArming register_hotkeys(HotkeyTarget& target, const config::AppConfig& config) {
    unregister_hotkeys(target);
    for (const PlannedHotkey& key : plan_hotkeys(config)) {
        if (!target.register_hotkey(key.id, key.modifiers, key.vk)) {
            core::diag_log(
                core::fill_template("热键注册失败（可能冲突）: {} (id={})", {key.text, std::to_string(key.id)}));
        }
    }
    return plan_fullscreen_key(config);
}

}  // namespace kx::app
