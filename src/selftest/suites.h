#pragma once

// The suites built so far. Each writes its report and returns its exit code (0: every case
// passed).
namespace kx::selftest {

int selftest_diag();
int selftest_stall();
int selftest_startup();
int selftest_ntp();
int selftest_holiday();
int selftest_notes();
int selftest_clipboard();
int selftest_config_location();
// Only in the Windows build.
int selftest_hotkey();
int selftest_screenshot();
int selftest_unlock();
int selftest_watch();
int selftest_sensor();
int selftest_monitor();
int selftest_parity();
int selftest_search();  // it walks the machine's own file system

}  // namespace kx::selftest
