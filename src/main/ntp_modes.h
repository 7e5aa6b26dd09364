#pragma once

// The two headless time-sync modes of the entry: the scheduled run and the one-query test.
#include <span>
#include <string>

#include "kx/services/ntp/ntp_sync.h"
#include "main/self_check.h"

namespace kx::app {

// "--ntp-sync": the scheduled run over the data folder (`--data` reached it through
// `KX_DATA_DIR`); its result goes to the file it writes. 0 when the clock was set, 1 when the
// synchronisation failed (a dry run too), 2 when the folder was refused or the file not written.
int run_ntp_sync_mode(const ntp::NtpSyncDeps& deps = {});

// "--test-ntp": one synchronisation on the configuration's NTP section, setting the clock only
// with `--apply`; saves the record (no history copy) and prints
// "NTP sync ok={} server={} detail={}". 0 when it succeeded, else 1.
int run_test_ntp(std::span<const std::string> args, const LineSink& print, const ntp::NtpSyncDeps& deps = {});

}  // namespace kx::app
