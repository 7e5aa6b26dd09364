#pragma once

// Windows-only: the timed power action's warning dialog, shown on the job's thread with a
// message loop of its own, and timer 205's check with the program's seams.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "controller/power_action_check.h"
#include "controller/ports/scheduled_tasks.h"
#include "kx/services/power_action/power_action.h"

namespace kx::app {

struct Controller;

// Makes the topmost `QuorrelShutdownWarnDlg` counting down from `seconds` and runs its loop
// until a choice is made or WM_QUIT arrives (posted again; the result then stays cancel). None
// when the window cannot be made. The calling thread owns the window and destroys it.
[[nodiscard]] std::optional<power_action::PowerWarnResult> show_power_warning(std::string label,
                                                                              std::int32_t seconds) noexcept;

// The check's seams in the program: the thread runs `run_power_action_job` with the dialog above
// and the process's `SystemChanges`.
[[nodiscard]] PowerActionSeams power_action_seams();

// What timer 205 calls through the scheduled-task port.
void check_power_action(Controller& c);

// The program's scheduled-task port: the timed power action, and the Task Scheduler's reading
// and deleting (`kx::tasks`, deleting through the process's `SystemChanges`).
[[nodiscard]] std::shared_ptr<ScheduledTasks> make_power_action_tasks(Controller& c);

}  // namespace kx::app
