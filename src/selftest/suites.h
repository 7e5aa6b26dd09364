#pragma once

// The suites built so far. Each writes its report and returns its exit code (0: every case
// passed).
namespace kx::selftest {

int selftest_diag();
int selftest_stall();
int selftest_startup();
int selftest_notes();
int selftest_clipboard();
// Windows only: it creates the overlay and the search window.
int selftest_parity();

}  // namespace kx::selftest
