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
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/native/child_process.h"
#include "kx/core/threads.h"
#include "kx/services/updater/download.h"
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

// Blocking: the download, its checks and the replacer's start, as the worker does them.
std::unique_ptr<UpdateDownloadResult> download_and_start(const updater::UpdateDownload& job, std::string page_url) {
    const bool english = language::EnglishUi.load();
    std::unique_ptr<updater::UpdateFileCheck> check = updater::make_update_file_check();
    const updater::UpdateDownloadDeps deps{
        .build_agent = {},
        .now_utc_secs = utc_now_secs,
        .temp_folder = core::temp_dir(),
        .exe = core::current_exe_path(),
        .pid = core::current_process_id(),
        .check = check.get(),
        .start = [english](const std::filesystem::path& program,
                           std::span<const std::string> args) -> std::expected<void, std::string> {
            if (!core::native::start_process(program, args)) {
                return std::unexpected(english ? "The update program could not be started" : "无法启动更新程序");
            }
            return {};
        },
        .english = english,
    };
    std::optional<std::string> error = updater::download_update(job, deps);
    auto result = std::make_unique<UpdateDownloadResult>();
    result->ok = !error;
    result->error = error.value_or("");
    result->page_url = std::move(page_url);
    return result;
}

class UpdateOnlineServices final : public OnlineServicesPart {
public:
    UpdateOnlineServices(Controller& c, std::shared_ptr<OnlineServices> rest)
        : OnlineServicesPart(
              std::move(rest),
              {"update_prompt_text", "update_installer_url", "check_for_updates_manual", "spawn_update_download"}),
          c_(c) {}

    void spawn_update_download(std::string installer_url, std::string page_url, std::string sha256) override {
        const HWND host = static_cast<HWND>(c_.hwnd);
        updater::UpdateDownload job{.installer_url = std::move(installer_url), .sha256 = std::move(sha256)};
        const bool started = core::start_owned_thread("update-download", [host, job, page_url] {
            post_update_download_result(host, download_and_start(job, page_url));
        });
        if (!started) {
            post_update_download_result(host, std::make_unique<UpdateDownloadResult>(UpdateDownloadResult{
                                                  false, "no worker thread could start", page_url}));
        }
    }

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
