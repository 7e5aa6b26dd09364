#include "main/update_wiring_win.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>
#include <string_view>
#include <utility>

#include "controller/hooks.h"
#include "controller/host_window_win.h"
#include "controller/ports/ports.h"
#include "controller/update_check.h"
#include "kx/core/language.h"
#include "kx/core/threads.h"
#include "kx/services/updater/updater.h"
#include "main/startup_rules.h"

namespace kx::app {
namespace {

std::int64_t utc_now_secs() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : secs;
}

// The worker's seams over the program: the real check, the clock, the store and the host window.
UpdateCheckWorkerDeps worker_deps(HWND host, std::stop_token token) {
    return {
        .check = [] { return updater::check_for_update(); },
        .wait =
            [token](std::chrono::seconds delay) {
                std::mutex mutex;
                std::condition_variable_any wake;
                std::unique_lock lock(mutex);
                (void)wake.wait_for(lock, token, delay, [] { return false; });
                return !token.stop_requested();
            },
        .now_utc_secs = utc_now_secs,
        .save = save_config_logging_failure,
        .post =
            [host](std::unique_ptr<UpdateCheckResult> result) { post_update_check_result(host, std::move(result)); },
    };
}

class UpdateOnlineServices final : public OnlineServicesPart {
public:
    UpdateOnlineServices(Controller& c, std::shared_ptr<OnlineServices> rest)
        : OnlineServicesPart(std::move(rest), {"update_prompt_text", "update_installer_url", "check_for_updates_manual"}),
          c_(c) {}

    std::optional<UpdatePrompt> update_prompt_text(const UpdateInfo& info) override {
        return updater::update_prompt_text(info, language::EnglishUi.load());
    }
    std::optional<std::string> update_installer_url(const UpdateInfo& info) override {
        return updater::update_installer_url(info);
    }
    void check_for_updates_manual() override {
        const HWND host = static_cast<HWND>(c_.hwnd);
        const bool started = core::start_owned_thread(
            "update-check-manual", [host] { run_manual_update_check(worker_deps(host, std::stop_token())); });
        if (!started) {
            post_update_check_result(host, std::make_unique<UpdateCheckResult>(UpdateCheckResult{
                                               true, UpdateCheckResult::Failed{"no worker thread could start"}}));
        }
    }

private:
    Controller& c_;
};

}  // namespace

std::shared_ptr<OnlineServices> make_update_online_services(Controller& c, std::shared_ptr<OnlineServices> rest) {
    return std::make_shared<UpdateOnlineServices>(c, std::move(rest));
}

void start_update_check_when_due(std::shared_ptr<config::SharedConfig> shared, HWND host) {
    {
        std::lock_guard lock(shared->mutex);
        if (!update_check_due(shared->config.general, utc_now_secs())) {
            return;
        }
    }
    (void)core::program_threads().start("update-check", [shared = std::move(shared), host](std::stop_token token) {
        run_startup_update_check(*shared, worker_deps(host, token));
    });
}

}  // namespace kx::app
