#include "main/ntp_modes.h"

#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"
#include "kx/core/text.h"
#include "main/command_line.h"

namespace kx::app {

int run_ntp_sync_mode(const ntp::NtpSyncDeps& deps) {
    const std::expected<ntp::NtpQueryResult, std::string> run = ntp::run_ntp_sync_task(config::resolve_data_dir(), deps);
    if (!run) {
        return 2;
    }
    return run->ok ? 0 : 1;
}

int run_test_ntp(std::span<const std::string> args, const LineSink& print, const ntp::NtpSyncDeps& deps) {
    const bool apply = has_flag(args, "--apply");
    config::AppConfig cfg = config::load_config();
    const ntp::NtpQueryResult result = ntp::ntp_sync(cfg.ntp, apply, deps);
    (void)config::save_config(cfg, config::HistoryCopy::Skip);
    print(core::fill_template("NTP sync ok={} server={} detail={}\n",
                              {result.ok ? "true" : "false", result.server, result.detail}));
    return result.ok ? 0 : 1;
}

}  // namespace kx::app
