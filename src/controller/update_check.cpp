#include "controller/update_check.h"

#include <mutex>
#include <optional>
#include <utility>

namespace kx::app {

void run_startup_update_check(config::SharedConfig& shared, const UpdateCheckWorkerDeps& deps) {
    if (!deps.wait(kStartupUpdateCheckDelay)) {
        return;
    }
    updater::UpdateCheck result = deps.check();
    if (!result) {
        return;  // the next start checks again
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.config.general.last_update_check_ts = deps.now_utc_secs();
        (void)deps.save(shared.config);
    }
    if (result->has_value()) {
        deps.post(std::make_unique<UpdateCheckResult>(UpdateCheckResult{false, std::move(**result)}));
    }
}

void run_manual_update_check(const UpdateCheckWorkerDeps& deps) {
    updater::UpdateCheck result = deps.check();
    auto boxed = std::make_unique<UpdateCheckResult>();
    boxed->manual = true;
    if (!result) {
        boxed->outcome = UpdateCheckResult::Failed{std::move(result.error())};
    } else if (result->has_value()) {
        boxed->outcome = std::move(**result);
    } else {
        boxed->outcome = UpdateCheckResult::UpToDate{};
    }
    deps.post(std::move(boxed));
}

}  // namespace kx::app
