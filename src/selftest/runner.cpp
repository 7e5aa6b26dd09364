#include "selftest/runner.h"

#include <array>
#include <map>
#include <new>
#include <stdexcept>
#include <utility>

#include "kx/core/scope_exit.h"
#include "kx/core/text.h"
#include "selftest/suite_table.h"
#include "selftest/suites.h"
#include "selftest/test_data_dir.h"

namespace kx::selftest {
namespace {

using SuiteFn = int (*)();

struct BuiltSuite {
    std::string_view suite;
    SuiteFn run = nullptr;
};

// One row per suite that exists; a suite joins here when it is built.
constexpr std::array kBuiltSuites = {
    BuiltSuite{"diag", selftest_diag},
    BuiltSuite{"startup", selftest_startup},
    BuiltSuite{"stall", selftest_stall},
    BuiltSuite{"notes", selftest_notes},
    BuiltSuite{"clipboard", selftest_clipboard},
#ifdef _WIN32
    // It walks the machine's own file system.
    BuiltSuite{"search", selftest_search},
    // They need RegisterHotKey, the WIC encoders, the screen and the OCR engine.
    BuiltSuite{"hotkey", selftest_hotkey},
    BuiltSuite{"screenshot", selftest_screenshot},
    // Window handles, the folder watcher, the sensor pipe and the system's counters.
    BuiltSuite{"unlock", selftest_unlock},
    BuiltSuite{"watch", selftest_watch},
    BuiltSuite{"sensor", selftest_sensor},
    BuiltSuite{"monitor", selftest_monitor},
    // It creates the overlay and the search window.
    BuiltSuite{"parity", selftest_parity},
#endif
    BuiltSuite{"config-location", selftest_config_location},
    BuiltSuite{"ntp", selftest_ntp},
    BuiltSuite{"holiday", selftest_holiday},
};

class SelftestFatal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::map<std::string, std::function<int()>, std::less<>>& suite_overrides() {
    static std::map<std::string, std::function<int()>, std::less<>> overrides;
    return overrides;
}

SuiteFn suite_function(std::string_view suite) {
    for (const BuiltSuite& row : kBuiltSuites) {
        if (row.suite == suite) {
            return row.run;
        }
    }
    return nullptr;
}

// One suite's exception is its own failed case; a fatal stop and running out of memory end the run.
int run_guarded(std::string_view suite, const std::function<int()>& run) {
    std::string what;
    try {
        return run();
    } catch (const SelftestFatal&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown error";
    }
    remove_remaining_test_data_dirs();
    SuiteReport report{std::string(suite)};
    report.check_with("suite ran to the end", false, "exception: " + what);
    return selftest_report(std::move(report));
}

int run_suite(std::string_view suite) {
    if (const auto found = suite_overrides().find(suite); found != suite_overrides().end()) {
        return run_guarded(suite, found->second);
    }
    const SuiteFn run = suite_function(suite);
    if (run == nullptr) {
        selftest_print(core::fill_template("[selftest:{}] suite not built\n", {suite}));
        return 1;
    }
    return run_guarded(suite, run);
}

// `current` names the suite running at each moment, for a fatal stop's line.
int run_switch(std::string_view switch_text, std::string_view& current) {
    if (switch_text == kAllSuitesSwitch) {
        std::size_t passed = 0;
        for (const SuiteSwitch& row : kSuiteSwitches) {
            current = row.suite;
            if (run_suite(row.suite) == 0) {
                ++passed;
            }
        }
        selftest_print(core::fill_template("\n=== ALL SELFTEST SUITES COMPLETE: {}/{} passed ===\n",
                                           {std::to_string(passed), std::to_string(kSuiteSwitches.size())}));
        return passed == kSuiteSwitches.size() ? 0 : 1;
    }
    for (const SuiteSwitch& row : kSuiteSwitches) {
        if (row.switch_text == switch_text) {
            current = row.suite;
            return run_suite(row.suite);
        }
    }
    return 1;
}

}  // namespace

void fatal_stop(std::string reason) {
    throw SelftestFatal(reason);
}

bool suite_built(std::string_view suite) {
    return suite_function(suite) != nullptr;
}

void set_suite_for_testing(std::string_view suite, std::function<int()> run) {
    if (run) {
        suite_overrides().insert_or_assign(std::string(suite), std::move(run));
    } else if (const auto found = suite_overrides().find(suite); found != suite_overrides().end()) {
        suite_overrides().erase(found);
    }
}

int run_selftest(std::string_view switch_text, LineSink sink) {
    set_selftest_output(std::move(sink));
    const auto forget_output = core::scope_exit([] { set_selftest_output({}); });
    std::string_view current = "all";
    std::string reason;
    try {
        return run_switch(switch_text, current);
    } catch (const std::exception& e) {
        // A fatal stop, or anything else no suite can go on after (out of memory).
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    discard_test_data_dirs();
    selftest_print(core::fill_template("[selftest:{}] FATAL {}\n", {current, reason}));
    return 2;
}

}  // namespace kx::selftest
