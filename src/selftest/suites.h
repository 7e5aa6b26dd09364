#pragma once

// The suites built so far. Each writes its report and returns its exit code (0: every case
// passed).
namespace kx::selftest {

int selftest_diag();
int selftest_stall();
int selftest_startup();
int selftest_search();  // Windows build only: it walks the machine's own file system
int selftest_ntp();
int selftest_holiday();

}  // namespace kx::selftest
