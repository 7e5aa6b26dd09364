#pragma once

// The updates of the running program: the update operations of `OnlineServices` (the rest of
// that port is not built here), the worker after start-up and the download worker.
#include <memory>

#include "controller/controller.h"
#include "kx/core/config/shared_config.h"

#include <windows.h>

namespace kx::app {

// The prompt, the installer address, the manual check and the download (both posting to
// `c.hwnd`); every other operation of the port goes on to `rest` (null: not built).
[[nodiscard]] std::shared_ptr<OnlineServices> make_update_online_services(Controller& c,
                                                                          std::shared_ptr<OnlineServices> rest = {});

// The start-up check on an owned thread when `general` says it is due; it waits 5 s (cut short by
// the shutdown) and posts only a newer version to `host`.
void start_update_check_when_due(std::shared_ptr<config::SharedConfig> shared, HWND host);

}  // namespace kx::app
