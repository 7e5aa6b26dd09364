#pragma once

// The cleaner window's command vocabulary: what a click (or a double click) on a hit zone does
// to the state. Platform-neutral; the shell, the recycle bin and the report store are reached
// through their own seams, the tasks through the state's `CleanerActions`. No command repaints:
// the window repaints after each one.
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "kx/services/reports/report_store.h"
#include "kx/ui/cleaner_window/cleaner_state.h"

namespace kx::ui::cleaner_window {

// Runs the command `id` on the window thread: a fixed id, or a prefix ("chk_", "row_",
// "wiz_drv_", "wiz_row_", "chat_row_", "hist_chk_", "hist_row_") and its argument. Unknown ids
// and malformed arguments do nothing. May show modal boxes; never waits for a worker.
void on_cleaner_command(CleanerState& state, std::string_view id);

// Only "wiz_row_" and an index act: reveal a largest file, or drill into a folder row (a file
// row is revealed).
void on_cleaner_double_click(CleanerState& state, std::string_view id);

// The files of the ticked history entries, in list order.
[[nodiscard]] std::vector<std::filesystem::path> checked_report_paths(
    std::span<const reports::ReportHistoryEntry> entries);
// Whether some entry's label is exactly `label`.
[[nodiscard]] bool reports_contain_label(std::span<const reports::ReportHistoryEntry> entries,
                                         std::string_view label);

// The argument of `wiz_drv_`: its first whole UTF-8 character followed by ":\"; none when the
// argument is empty or does not begin with a whole character.
[[nodiscard]] std::optional<std::string> drive_root_argument(std::string_view argument);

}  // namespace kx::ui::cleaner_window
