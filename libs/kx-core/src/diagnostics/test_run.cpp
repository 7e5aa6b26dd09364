#include "kx/core/test_run.h"

#include <atomic>

namespace kx::core {
namespace {

std::atomic<bool> g_test_run{false};

}  // namespace

bool test_run_flag() {
    return g_test_run.load();
}

void set_test_run_flag(bool on) {
    g_test_run.store(on);
}

}  // namespace kx::core
