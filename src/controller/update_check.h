#pragma once

// The two update-check workers around `updater::check_for_update`: the one after start-up and the
// one the tray asks for. Platform-neutral: the wait, the clock, the check, the save and the post
// to the host window are the caller's.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "controller/controller.h"
#include "kx/core/config/shared_config.h"
#include "kx/services/updater/updater.h"

namespace kx::app {

inline constexpr std::chrono::seconds kStartupUpdateCheckDelay{5};

struct UpdateCheckWorkerDeps {
    std::function<updater::UpdateCheck()> check;
    // Waits that long; false when the thread was asked to stop first.
    std::function<bool(std::chrono::seconds)> wait;
    std::function<std::int64_t()> now_utc_secs;
    // Saves without a history copy; called with the configuration lock held.
    std::function<std::expected<void, std::string>(const config::AppConfig&)> save;
    // Hands the result to the host window (dropped when it cannot be posted).
    std::function<void(std::unique_ptr<UpdateCheckResult>)> post;
};

// After the delay: a failure is dropped; a success stores the time into `last_update_check_ts`
// and saves; only a newer version is posted.
void run_startup_update_check(config::SharedConfig& shared, const UpdateCheckWorkerDeps& deps);

// Posts every outcome, marked manual; the stored time is left alone.
void run_manual_update_check(const UpdateCheckWorkerDeps& deps);

}  // namespace kx::app
