#pragma once

// The update replacer, "--apply-update <pid> <target>": run from the downloaded file, it waits
// for the old copy to end, copies itself over the target (renaming the target aside when it is
// locked), writes "qv_self_update.log" in the temporary folder and starts the target. Headless,
// without a console; nothing is shown, the log is the only report.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kx::app {

inline constexpr std::string_view kReplacerLogName = "qv_self_update.log";
inline constexpr int kReplaceAttempts = 12;
inline constexpr std::chrono::milliseconds kReplacerWaitForExit{15'000};
inline constexpr std::chrono::milliseconds kReplacerPause{350};
inline constexpr std::chrono::milliseconds kReplacerRetryPause{400};

// The files the replacer touches.
class ReplacerFiles {
public:
    virtual ~ReplacerFiles() = default;
    // Copies `from` over `to`, creating or replacing it; the system's error text on failure.
    [[nodiscard]] virtual std::expected<void, std::string> copy_over(const std::filesystem::path& from,
                                                                     const std::filesystem::path& to) = 0;
    // Renames `from` to `to`; fails when anything is named `to`.
    [[nodiscard]] virtual bool rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Errors ignored.
    virtual void remove(const std::filesystem::path& path) = 0;
    [[nodiscard]] virtual bool exists(const std::filesystem::path& path) = 0;
    // Replaces the file with `text`; errors ignored.
    virtual void write_log(const std::filesystem::path& path, std::string_view text) = 0;
};

struct ReplacerDeps {
    ReplacerFiles* files = nullptr;  // not owned
    std::filesystem::path source;    // the running executable
    std::filesystem::path temp_folder;
    // Waits at most `timeout` for the process to end; one that cannot be opened counts as gone.
    std::function<void(std::uint32_t pid, std::chrono::milliseconds timeout)> wait_for_exit;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::system_clock::time_point()> now;
    // Starts `program` with no arguments in `working_dir`, without waiting or keeping a handle;
    // a failure is ignored.
    std::function<void(const std::filesystem::path& program, const std::filesystem::path& working_dir)> start;
};

// Elements 2 (the process id, 0 when invalid) and 3 (the target) of `args`; exit code 0 always.
int apply_update(std::span<const std::string> args, const ReplacerDeps& deps);

}  // namespace kx::app
