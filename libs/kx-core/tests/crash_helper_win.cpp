// Test helper for the crash hook: crashes on request, and records its arguments when it is
// started again with "--restarted".
//   kx_crash_helper null          dereferences a null pointer
//   kx_crash_helper thread-throw  lets a C++ exception escape a worker thread
//   kx_crash_helper abort         calls std::abort()
//   kx_crash_helper overflow      overflows the main thread's stack
// Environment: KX_CRASH_RECORD (file the relaunched copy appends its arguments to),
// KX_CRASH_FIXED_TIME (Unix seconds that pin the report clock).
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kx/core/crash_report.h"
#include "kx/core/env.h"
#include "kx/core/paths.h"
#include "kx/core/system_report.h"
#include "kx/core/win/wide.h"

#include <windows.h>

#include <shellapi.h>

namespace {

std::vector<std::string> command_line_args() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(kx::core::win::from_wide(argv[i]));
    }
    LocalFree(argv);
    return args;
}

void record(const std::vector<std::string>& args) {
    const std::optional<std::string> file = kx::core::get_env("KX_CRASH_RECORD");
    if (!file) {
        return;
    }
    std::string line;
    for (std::size_t i = 1; i < args.size(); ++i) {
        line += "[" + args[i] + "]";
    }
    line += "\n";
    const HANDLE h = CreateFileW(kx::core::path_from_utf8(*file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD wrote = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    CloseHandle(h);
}

int* volatile g_null = nullptr;

volatile int g_depth_limit = 1 << 30;

// Recursion the optimiser cannot fold, deeper than any stack: each frame keeps a buffer alive.
int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth >= g_depth_limit) {
        return frame[0];
    }
    return recurse(depth + 1) + frame[0];
}

}  // namespace

int main() {
    const std::vector<std::string> args = command_line_args();
    if (args.size() > 1 && args[1] == "--restarted") {
        record(args);
        return 0;
    }
    if (const std::optional<std::string> t = kx::core::get_env("KX_CRASH_FIXED_TIME")) {
        const auto pinned = std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(*t)));
        kx::core::set_crash_clock_for_testing([pinned] { return pinned; });
    }
    // The report must not start the real task query tool.
    kx::core::native::set_tool_runner_for_testing(
        [](std::string_view, std::span<const std::string>, std::optional<std::uint32_t>) {
            return kx::core::native::ToolResult(std::unexpected(kx::core::native::ToolFailure{}));
        });
    kx::core::install_crash_hook(args);
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "null") {
        *g_null = 1;
    } else if (mode == "thread-throw") {
        std::thread([] { throw std::runtime_error("worker boom"); }).join();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "overflow") {
        (void)recurse(1);
    }
    return 0;
}
