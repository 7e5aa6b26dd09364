#pragma once

namespace kx::core {

// The process-wide test-run flag: set once by the program entry for test, probe and dry runs.
// While it is set, the daily-wallpaper download and the wallpaper change do nothing.
// Atomic; any thread may read it.
[[nodiscard]] bool test_run_flag();
void set_test_run_flag(bool on);

}  // namespace kx::core
