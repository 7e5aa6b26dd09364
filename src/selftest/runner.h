#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "selftest/report.h"

namespace kx::selftest {

// Ends the whole self-test run at once: the runner prints "[selftest:{suite}] FATAL {reason}"
// for the running suite, deletes the test data folders still made, writes no report and
// returns 2. Only for steps a suite cannot run without.
[[noreturn]] void fatal_stop(std::string reason);

// Runs the suite of `switch_text` (a switch of `kSuiteSwitches`) or, for `kAllSuitesSwitch`,
// every suite in order and the closing line; prints through `sink` and returns the exit code.
// A suite that is not built yet prints "[selftest:{suite}] suite not built" and counts as
// failed. Main thread only.
int run_selftest(std::string_view switch_text, LineSink sink);

// A suite that throws (other than a fatal stop or running out of memory) writes its report with
// one failed case "suite ran to the end" whose detail is the exception's text, its test data
// folders are undone, and the run goes on with the next suite.

// Whether the suite of that name exists in this build.
[[nodiscard]] bool suite_built(std::string_view suite);

// Runs `run` in place of the suite of that name (an empty function restores the built one).
void set_suite_for_testing(std::string_view suite, std::function<int()> run);

}  // namespace kx::selftest
