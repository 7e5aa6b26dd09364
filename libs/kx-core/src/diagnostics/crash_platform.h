#pragma once

// The platform half of the crash report.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kx::core::detail {

enum class CreateNewResult {
    Created,
    Exists,
    Failed,
};

// Creates `path` only when no file of that name exists (atomic against other writers) and
// writes `bytes` into it.
[[nodiscard]] CreateNewResult create_new_file(const std::filesystem::path& path, std::string_view bytes);

// The report clock (pinned by `set_crash_clock_for_testing`).
[[nodiscard]] std::chrono::system_clock::time_point crash_clock_now();

// The arguments the crash hook restarts the program with (set by `install_crash_hook`).
void set_crash_hook_args(std::vector<std::string> args);
// Restarts the program with those arguments after a fatal error; false when it could not.
bool restart_with_crash_hook_args();

}  // namespace kx::core::detail
