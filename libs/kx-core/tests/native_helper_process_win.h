/*
 * Launches the helper with two named events on its command line and waits until it signals the
 * first or exits. Startup failures are kept as text, so callers check ok() before relying on the
 * process. Stopping sets the second event and kills the helper if it does not end in time.
 */
#pragma once

// Starts tests/native_helper_win.cpp as a second process for the Wine tests.
#include <atomic>
#include <filesystem>
#include <string>

#include "kx/core/env.h"
#include "kx/core/paths.h"
#include "kx/core/win/error.h"
#include "kx/core/win/handle.h"

#include <windows.h>

namespace kx::core::native {

inline std::filesystem::path helper_exe() {
    return current_exe_path().parent_path() / L"kx_native_helper.exe";
}

// The process id separates test runs and the counter separates names within one: process 4321
// starts with kx-native-test-4321-1-ready and kx-native-test-4321-2-quit.
inline std::wstring unique_name(const wchar_t* tag) {
    static std::atomic<int> counter{0};
    return L"kx-native-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L"-" + tag;
}

// A helper process that signals READY once its windows exist and ends when QUIT is set.
class HelperProcess {
public:
    HelperProcess(const std::wstring& mode_args)
        : ready_name_(unique_name(L"ready")), quit_name_(unique_name(L"quit")) {
        // Both events must exist before the process starts, because the helper opens them by name.
        // They are manual-reset, so a signal stays set after a wait sees it.
        ready_.reset(CreateEventW(nullptr, TRUE, FALSE, ready_name_.c_str()));
        quit_.reset(CreateEventW(nullptr, TRUE, FALSE, quit_name_.c_str()));
        std::wstring command =
            L"\"" + helper_exe().wstring() + L"\" " + mode_args + L" " + ready_name_ + L" " + quit_name_;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            error_ = win::last_error_text("CreateProcessW");
            return;
        }
        process_.reset(pi.hProcess);
        CloseHandle(pi.hThread);
        pid_ = pi.dwProcessId;
        // Including the process reports an early exit at once instead of after 30 s. If both are
        // signalled, the lower index wins and the start counts as good.
        HANDLE waits[2] = {ready_.get(), process_.get()};
        // Generous: a new Wine process on a loaded machine can take seconds to show its windows.
        const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, 30000);
        if (waited == WAIT_OBJECT_0 + 1) {
            DWORD code = 0;
            GetExitCodeProcess(process_.get(), &code);
            error_ = "helper ended with code " + std::to_string(code) + " before it was ready";
        } else if (waited != WAIT_OBJECT_0) {
            error_ = "helper did not get ready";
        }
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { stop(); }

    // Does nothing after a failed start or an earlier stop, so the destructor can call it in every
    // case.
    void stop() {
        if (!process_) {
            return;
        }
        SetEvent(quit_.get());
        if (WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.get(), 9);
            // Termination is asynchronous, so this gives the process time to be gone.
            WaitForSingleObject(process_.get(), 5000);
        }
        process_.reset();
    }

    [[nodiscard]] bool ok() const { return error_.empty(); }
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] DWORD pid() const { return pid_; }

private:
    std::wstring ready_name_;
    std::wstring quit_name_;
    win::UniqueKernelHandle ready_;
    win::UniqueKernelHandle quit_;
    win::UniqueKernelHandle process_;
    DWORD pid_ = 0;
    std::string error_;
};

}  // namespace kx::core::native
