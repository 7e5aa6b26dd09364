#pragma once

// Calling the controller's hooks: an empty one logs that its subsystem is missing.
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "controller/controller.h"
#include "controller/hook.h"
#include "kx/core/language.h"

namespace kx::app::detail {

// Logs that `hook` is empty, once per hook and process (`diag_log_once`).
void log_missing(std::string_view hook);

// Calls a hook that returns nothing; false when it is empty (logged under its own name).
template <HookName Name, typename... P, typename... A>
bool call(const Hook<Name, void(P...)>& hook, A&&... args) {
    if (!hook) {
        log_missing(hook.name());
        return false;
    }
    hook(std::forward<A>(args)...);
    return true;
}

// Calls a hook that answers; none when it is empty (logged under its own name).
template <HookName Name, typename R, typename... P, typename... A>
requires(!std::is_void_v<R>) std::optional<R> ask(const Hook<Name, R(P...)>& hook, A&&... args) {
    if (!hook) {
        log_missing(hook.name());
        return std::nullopt;
    }
    return hook(std::forward<A>(args)...);
}

// Runs `read` with the configuration locked and returns what it returns.
template <typename F>
auto with_config(Controller& c, F&& read) {
    std::lock_guard lock(c.config->mutex);
    return std::forward<F>(read)(c.config->config);
}

// The Chinese or the English text, as `EnglishUi` says now.
inline std::string_view pick(std::string_view zh, std::string_view en) {
    return language::EnglishUi.load() ? en : zh;
}

// Saves without a history copy; a failure is logged and otherwise ignored. Caller holds the lock.
void save_quietly(const config::AppConfig& config);

// Redraws the overlay when it is on screen.
inline void compose_when_shown(Controller& c) {
    if (ask(c.services.overlay_shown).value_or(false)) {
        call(c.services.compose_overlay);
    }
}

// Hides the system's desktop icons again, from a fresh window lookup, when the setting asks for it.
inline void hide_native_icons_when_set(Controller& c) {
    if (with_config(c, [](const config::AppConfig& cfg) { return cfg.general.hide_native_icons; })) {
        c.platform->clear_desktop_window_cache();
        (void)c.platform->hide_desktop_icons();
    }
}

// Shows or hides the search window, only while search is enabled.
inline void toggle_search_when_enabled(Controller& c) {
    if (with_config(c, [](const config::AppConfig& cfg) { return cfg.search.enabled; })) {
        call(c.services.toggle_search_window);
    }
}

}  // namespace kx::app::detail
