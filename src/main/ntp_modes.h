#pragma once

// The headless time-sync modes of the entry: the scheduled run, the one-query test, registering
// and deleting the scheduled tasks, and the NTP task's status line.
#include <span>
#include <string>

#include "kx/services/ntp/ntp_sync.h"
#include "kx/services/tasks/tasks.h"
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

// The compact task result file: `error` (null on success), `note` when the registration gave
// one, then `ok`.
[[nodiscard]] std::string task_result_json(const std::expected<tasks::TaskRegistration, std::string>& outcome);

// "--ntp-task": element 2 exactly "delete" deletes `Quorrel-NtpSync`, anything else registers it
// with `--hours` (6 when absent or invalid) and the data folder. With `--result` the result file
// is written there (a write error ignored). 0 when it succeeded, else 1.
int run_ntp_task_mode(std::span<const std::string> args, const tasks::TaskDeps& deps = {});
// "--sensor-task": the same for `Quorrel-SensorHost`, without hours.
int run_sensor_task_mode(std::span<const std::string> args, const tasks::TaskDeps& deps = {});

// "--ntp-status": prints "elevated={} exe={} task_exists={} hours={} from_hint={}" and a line
// break from the configuration's NTP task values and the scheduler, and writes the line to
// `--out` when given (a write error ignored). Always 0.
int run_ntp_status(std::span<const std::string> args,
                   const LineSink& print,
                   bool elevated,
                   const tasks::TaskDeps& deps = {});

}  // namespace kx::app
