#pragma once

// The one configuration of the process, shared by the controller and its windows.
#include <memory>
#include <mutex>
#include <utility>

#include "kx/core/config/app_config.h"

namespace kx::config {

// Lock `mutex` around every read and write of `config`, for the shortest stretch that needs it.
// The mutex is not recursive: a function that takes it is never called with it held. Lock order
// of the program: this mutex first, then the note store, the todo store, the clipboard history.
struct SharedConfig {
    std::mutex mutex;
    AppConfig config;
};

[[nodiscard]] inline std::shared_ptr<SharedConfig> make_shared_config(AppConfig config) {
    auto shared = std::make_shared<SharedConfig>();
    shared->config = std::move(config);
    return shared;
}

}  // namespace kx::config
