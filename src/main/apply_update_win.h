#pragma once

// The update replacer's seams over the system: the real files, the wait for the old process, the
// clock and the start of the target.
#include "main/apply_update.h"

namespace kx::app {

[[nodiscard]] ReplacerDeps system_replacer_deps();

}  // namespace kx::app
