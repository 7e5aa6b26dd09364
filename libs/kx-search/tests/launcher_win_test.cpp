// The launcher's window list under Wine: a window of a second process, beside this process's own.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/win/handle.h"
#include "kx/search/launcher.h"

#include <windows.h>

namespace kx::search {
namespace {

using core::win::UniqueKernelHandle;

std::wstring event_name(const wchar_t* tag) {
    static std::atomic<int> counter{0};
    return L"kx-launcher-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L"-" +
           tag;
}

// kx_launcher_probe.exe, running until the object goes away.
class ProbeProcess {
public:
    ProbeProcess() : ready_name_(event_name(L"ready")), quit_name_(event_name(L"quit")) {
        ready_.reset(CreateEventW(nullptr, TRUE, FALSE, ready_name_.c_str()));
        quit_.reset(CreateEventW(nullptr, TRUE, FALSE, quit_name_.c_str()));
        const std::wstring exe = (core::current_exe_path().parent_path() / L"kx_launcher_probe.exe").wstring();
        std::wstring command = L"\"" + exe + L"\" " + ready_name_ + L" " + quit_name_;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            return;
        }
        process_.reset(pi.hProcess);
        CloseHandle(pi.hThread);
        pid_ = pi.dwProcessId;
        HANDLE waits[2] = {ready_.get(), process_.get()};
        ready_ok_ = WaitForMultipleObjects(2, waits, FALSE, 10000) == WAIT_OBJECT_0;
    }
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;
    ~ProbeProcess() {
        if (!process_) {
            return;
        }
        SetEvent(quit_.get());
        if (WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.get(), 9);
        }
    }
    [[nodiscard]] bool ready() const { return ready_ok_; }
    [[nodiscard]] DWORD pid() const { return pid_; }

private:
    std::wstring ready_name_;
    std::wstring quit_name_;
    UniqueKernelHandle ready_;
    UniqueKernelHandle quit_;
    UniqueKernelHandle process_;
    DWORD pid_ = 0;
    bool ready_ok_ = false;
};

LRESULT CALLBACK plain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A visible window of this process, titled like the probe's.
struct OwnWindow {
    OwnWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = plain_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KxLauncherOwn";
        RegisterClassW(&wc);
        window = CreateWindowExW(0, wc.lpszClassName, L"launcher probe own", WS_OVERLAPPEDWINDOW, 80, 80, 200, 120,
                                 nullptr, nullptr, wc.hInstance, nullptr);
        ShowWindow(window, SW_SHOWNOACTIVATE);
    }
    ~OwnWindow() { DestroyWindow(window); }
    HWND window = nullptr;
};

std::vector<CompiledTerm> terms_of(std::string_view text) {
    std::vector<CompiledTerm> terms;
    for (const std::string& term : parse_query(text).terms) {
        terms.push_back(CompiledTerm::create(term));
    }
    return terms;
}

TEST(LauncherWindowsWinTest, ListsAnotherProcessesVisibleWindowAndFindsItByTitle) {
    const OwnWindow own;
    ASSERT_NE(own.window, nullptr);
    ProbeProcess probe;
    ASSERT_TRUE(probe.ready());
    const HWND shown = FindWindowW(L"KxLauncherProbe", L"launcher probe");
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(FindWindowW(L"KxLauncherProbe", L"launcher probe hidden"), nullptr);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(shown)));
    const std::string subtitle = std::string("窗口 · ") + hex + " [KxLauncherProbe] \"launcher probe\" (PID " +
                                 std::to_string(probe.pid()) + ")";

    const std::vector<LaunchEntry> all = search_open_windows({}, false);
    const auto titled = [&](std::string_view title) {
        return std::count_if(all.begin(), all.end(), [&](const LaunchEntry& e) { return e.title == title; });
    };
    EXPECT_EQ(titled("launcher probe"), 1);
    EXPECT_EQ(titled("launcher probe own"), 0);
    EXPECT_EQ(titled("launcher probe hidden"), 0);
    EXPECT_EQ(titled("Program Manager"), 0);
    const auto it =
        std::find_if(all.begin(), all.end(), [](const LaunchEntry& e) { return e.title == "launcher probe"; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->subtitle, subtitle);
    EXPECT_EQ(it->handle, reinterpret_cast<std::uintptr_t>(shown));
    EXPECT_EQ(it->kind, LaunchKind::Window);

    const std::vector<LaunchEntry> found = search_open_windows(terms_of("probe"), false);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().title, "launcher probe");
    EXPECT_EQ(found.front().subtitle, subtitle);
    EXPECT_GT(found.front().score, 0);
}

// Regression: asking a window of our own for its title sent a message to its thread, and a thread
// of ours that runs no message loop (a graphics worker's hidden window) blocked the search for good.
TEST(LauncherWindowsWinTest, AWindowOfOurOwnOnAThreadWithoutALoopDoesNotBlockTheList) {
    const UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::promise<HWND> made;
    std::thread owner([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = plain_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KxLauncherStuck";
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, wc.lpszClassName, L"stuck", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      wc.hInstance, nullptr);
        made.set_value(window);
        WaitForSingleObject(release.get(), 30000);  // no message loop meanwhile
        DestroyWindow(window);
    });
    ASSERT_NE(made.get_future().get(), nullptr);
    std::future<std::vector<LaunchEntry>> listed =
        std::async(std::launch::async, [] { return search_open_windows({}, false); });
    const bool finished = listed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    SetEvent(release.get());
    owner.join();
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace kx::search
