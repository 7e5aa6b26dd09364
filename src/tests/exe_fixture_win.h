#pragma once

// Test support for the exe tests: runs Velloran.exe as a child process with its temporary folder,
// log and data folder inside a test folder, and finds and ends a resident copy.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"
#include "kx/testing/temp_dir.h"

#include <windows.h>

namespace kx::exe_testing {

namespace fs = std::filesystem;
using kx::core::win::UniqueKernelHandle;

struct RunResult {
    DWORD exit_code = 0xFFFFFFFF;
    std::string output;
};

// The current environment with `overrides` replacing variables of the same name; an override
// whose value is `kUnset` removes the variable.
inline constexpr std::wstring_view kUnset = L"\x01unset";

inline std::wstring environment_block(const std::map<std::wstring, std::wstring>& overrides) {
    std::map<std::wstring, std::wstring> vars;
    wchar_t* const env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
        const std::wstring_view entry(p);
        const std::size_t eq = entry.find(L'=', 1);
        if (eq != std::wstring_view::npos) {
            vars[std::wstring(entry.substr(0, eq))] = std::wstring(entry.substr(eq + 1));
        }
    }
    FreeEnvironmentStringsW(env);
    for (const auto& [name, value] : overrides) {
        std::erase_if(vars, [&](const auto& kv) { return _wcsicmp(kv.first.c_str(), name.c_str()) == 0; });
        if (value != kUnset) {
            vars[name] = value;
        }
    }
    std::wstring block;
    for (const auto& [name, value] : vars) {
        block += name + L"=" + value;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

class VelloranExeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp_);
        fs::create_directories(data_);
    }

    // The test's folders for temporary files, the log and the data, then `extra`.
    std::wstring child_environment(const std::map<std::wstring, std::wstring>& extra) const {
        std::map<std::wstring, std::wstring> vars = {
            {L"TEMP", temp_.wstring()},
            {L"TMP", temp_.wstring()},
            {L"KX_LOG", (dir_ / "diag.log").wstring()},
            {L"KX_DATA_DIR", data_.wstring()},
            // A copy whose configuration allows the update check asks a closed loopback port,
            // never the real update site.
            {L"KX_UPDATE_MANIFEST_URL", L"https://localhost:9/version.js"},
            // The default city is a weather-site code: its pages are asked of a closed port too.
            {L"KX_WEATHER_SITE_URL", L"https://localhost:9"},
            {L"KX_WEATHER_SITE_REALTIME_URL", L"https://localhost:9"},
            {L"KX_WEATHER_GEOCODE_URL", L"https://localhost:9"},
        };
        for (const auto& [name, value] : extra) {
            vars[name] = value;
        }
        return environment_block(vars);
    }

    // A copy of the exe under another path (`relative` inside the test folder).
    fs::path copy_of_exe(std::string_view relative) {
        const fs::path exe = dir_ / relative;
        fs::create_directories(exe.parent_path());
        EXPECT_TRUE(kx::core::copy_file_replace(velloran_exe(), exe));
        return exe;
    }

    // Starts the exe; `extra` adds or replaces variables. Null on failure.
    UniqueKernelHandle start(const fs::path& exe,
                             std::wstring_view args,
                             const std::map<std::wstring, std::wstring>& extra = {}) {
        std::wstring command = L"\"" + exe.wstring() + L"\" " + std::wstring(args);
        std::wstring env = child_environment(extra);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE,
                                            CREATE_UNICODE_ENVIRONMENT, env.data(), dir_.path().c_str(), &si, &pi);
        EXPECT_TRUE(started) << GetLastError();
        if (!started) {
            return UniqueKernelHandle();
        }
        CloseHandle(pi.hThread);
        HANDLE kept = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), pi.hProcess, GetCurrentProcess(), &kept, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            started_.emplace_back(kept);
        }
        return UniqueKernelHandle(pi.hProcess);
    }

    // A copy a failed test left running (a box it waits in, a window never found) is ended, so
    // that it holds nothing the next test needs.
    void end_leftover_copies() {
        for (UniqueKernelHandle& process : started_) {
            if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
                ADD_FAILURE() << "a started copy was still running; ended";
                TerminateProcess(process.get(), 98);
                WaitForSingleObject(process.get(), 5000);
            }
        }
        started_.clear();
    }
    void TearDown() override { end_leftover_copies(); }

    RunResult run(const fs::path& exe, std::wstring_view args, const std::map<std::wstring, std::wstring>& extra = {}) {
        RunResult result;
        // A fresh file per run: Wine's own services, when a child starts them, keep the handles
        // they inherit.
        const fs::path out_path = dir_ / ("out-" + std::to_string(++runs_) + ".txt");
        SECURITY_ATTRIBUTES inherit{};
        inherit.nLength = sizeof(inherit);
        inherit.bInheritHandle = TRUE;
        UniqueKernelHandle out(CreateFileW(out_path.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_TRUE(out.valid());
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = out.get();
        si.hStdError = out.get();
        std::wstring command = L"\"" + exe.wstring() + L"\" " + std::wstring(args);
        std::wstring env = child_environment(extra);
        PROCESS_INFORMATION pi{};
        const BOOL started =
            CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(), dir_.path().c_str(), &si, &pi);
        EXPECT_TRUE(started) << GetLastError();
        if (!started) {
            return result;
        }
        UniqueKernelHandle process(pi.hProcess);
        UniqueKernelHandle thread(pi.hThread);
        if (WaitForSingleObject(process.get(), 60'000) != WAIT_OBJECT_0) {
            TerminateProcess(process.get(), 99);
            ADD_FAILURE() << "Velloran.exe did not end";
        }
        GetExitCodeProcess(process.get(), &result.exit_code);
        out.reset();
        result.output = kx::core::read_file(out_path).value_or("");
        return result;
    }

    fs::path velloran_exe() const { return kx::core::current_exe_path().parent_path() / L"Velloran.exe"; }

public:
    const fs::path& data_dir() const { return data_; }
    UniqueKernelHandle start_copy(const fs::path& exe, std::wstring_view args,
                                  const std::map<std::wstring, std::wstring>& extra) {
        return start(exe, args, extra);
    }

protected:

    kx::testing::TempDir dir_{"exe"};
    fs::path temp_ = dir_ / "tmp";
    fs::path data_ = dir_ / "data";
    int runs_ = 0;
    std::vector<UniqueKernelHandle> started_;
};

inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Polls `done` every 100 ms; false when it is still not true after `timeout`.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The top-level window of `process` with the class, waited for up to `timeout_ms`; null when
// none came. With `shown`, only a visible one counts: our dialogs show themselves once their
// controls are made.
inline HWND wait_for_window(HANDLE process, const wchar_t* window_class, DWORD timeout_ms, bool shown = false) {
    struct Search {
        DWORD pid;
        const wchar_t* window_class;
        bool shown;
        HWND found;
    } search{GetProcessId(process), window_class, shown, nullptr};
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    while (GetTickCount64() < end && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                wchar_t cls[64] = {};
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == s->pid && GetClassNameW(w, cls, 64) > 0 && wcscmp(cls, s->window_class) == 0 &&
                    (!s->shown || IsWindowVisible(w))) {
                    s->found = w;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            return search.found;
        }
        Sleep(50);
    }
    return nullptr;
}

inline HWND wait_for_host_window(HANDLE process, DWORD timeout_ms) {
    return wait_for_window(process, L"QuorrelHostWnd", timeout_ms);
}

// Posts WM_CLOSE and waits; the exit code, or 99 after killing a copy that did not end.
inline DWORD close_and_wait(HWND host, HANDLE process) {
    PostMessageW(host, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process, 30'000) != WAIT_OBJECT_0) {
        TerminateProcess(process, 99);
        WaitForSingleObject(process, 5000);
        return 99;
    }
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process, &code);
    return code;
}

// A configuration that shows no welcome box and starts no index scan.
inline constexpr std::string_view kQuietConfig =
    R"({"boxes":[{"id":"programs"}],"general":{"check_update":false},"search":{"enabled":false}})";

inline const std::map<std::wstring, std::wstring> kMulti = {{L"KX_ALLOW_MULTI", L"1"}};

// Starts a resident copy of `exe` in the test's folders with `config` (a copy of its own with
// `KX_ALLOW_MULTI`) and waits for its host window; null when none came.
inline HWND start_resident_copy(VelloranExeTest& test, UniqueKernelHandle& process, const fs::path& exe,
                                std::string_view config = kQuietConfig) {
    kx::testing::write_text(test.data_dir() / "config.cobalt.json", config);
    process = test.start_copy(exe, L"", kMulti);
    if (!process.valid()) {
        return nullptr;
    }
    return wait_for_host_window(process.get(), 20'000);
}

// Picks the tray menu's entry at `position` (separators not counted) with real keys once the
// menu is up; false when it never is. The menu's handle is the program's own, so its items
// cannot be read from here.
inline bool pick_tray_entry(int position) {
    HWND menu_window = nullptr;
    if (!wait_until([&] {
            menu_window = FindWindowW(MAKEINTATOM(0x8000), nullptr);
            return menu_window != nullptr && IsWindowVisible(menu_window);
        })) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto tap = [](WORD key) {
        INPUT inputs[2] = {};
        inputs[0].type = INPUT_KEYBOARD;
        inputs[0].ki.wVk = key;
        inputs[1].type = INPUT_KEYBOARD;
        inputs[1].ki.wVk = key;
        inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
        const bool sent = SendInput(2, inputs, sizeof(INPUT)) == 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return sent;
    };
    bool sent = true;
    for (int i = 0; i < position; ++i) {
        sent = tap(VK_DOWN) && sent;
    }
    return tap(VK_RETURN) && sent;
}

}  // namespace kx::exe_testing
