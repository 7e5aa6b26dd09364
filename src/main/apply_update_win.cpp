#include "main/apply_update_win.h"

#include <thread>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/native/child_process.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"

#include <windows.h>

namespace kx::app {
namespace {

namespace fs = std::filesystem;

class SystemReplacerFiles final : public ReplacerFiles {
public:
    std::expected<void, std::string> copy_over(const fs::path& from, const fs::path& to) override {
        if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
            return std::unexpected(core::win::system_error_message(GetLastError()));
        }
        return {};
    }
    bool rename(const fs::path& from, const fs::path& to) override {
        return MoveFileExW(from.c_str(), to.c_str(), 0) != FALSE;
    }
    void remove(const fs::path& path) override { (void)DeleteFileW(path.c_str()); }
    bool exists(const fs::path& path) override { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
    void write_log(const fs::path& path, std::string_view text) override { (void)core::write_file_atomic(path, text); }
};

void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout) {
    const core::win::UniqueKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (process) {
        (void)WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count()));
    }
}

}  // namespace

ReplacerDeps system_replacer_deps() {
    static SystemReplacerFiles files;
    return {
        .files = &files,
        .source = core::current_exe_path(),
        .temp_folder = core::temp_dir(),
        .wait_for_exit = wait_for_process_exit,
        .sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); },
        .now = [] { return std::chrono::system_clock::now(); },
        .start = [](const fs::path& program,
                    const fs::path& working_dir) { (void)core::native::start_process(program, {}, working_dir); },
    };
}

}  // namespace kx::app
