#pragma once

// The controller's records declare their hooks with kx-core's `KX_HOOK` / `KX_HOOK_IN`.
#include "kx/core/hook.h"

namespace kx::app {

using core::Hook;
using core::HookName;

}  // namespace kx::app
