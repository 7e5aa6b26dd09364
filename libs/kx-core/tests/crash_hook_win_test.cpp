#include "kx/core/crash_report.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/system_report.h"
#include "kx/core/time_format.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"
#include "kx/testing/temp_dir.h"

#include <windows.h>

namespace kx::core {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> reports_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the crash helper in a temporary data folder with an environment of its own (the test
// main's KX_NO_RESTART and KX_DRYRUN are not passed on unless a test sets them).
class CrashHookTest : public ::testing::Test {
protected:
    DWORD run_helper(std::string_view mode, const std::map<std::wstring, std::wstring>& extra = {}) {
        std::map<std::wstring, std::wstring> env;
        const LPWCH block = GetEnvironmentStringsW();
        for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
            const std::wstring_view entry(p);
            const std::size_t eq = entry.find(L'=', 1);
            if (eq != std::wstring_view::npos) {
                env[std::wstring(entry.substr(0, eq))] = std::wstring(entry.substr(eq + 1));
            }
        }
        FreeEnvironmentStringsW(block);
        env.erase(L"KX_NO_RESTART");
        env.erase(L"KX_DRYRUN");
        env[L"KX_DATA_DIR"] = dir_.path().wstring();
        env[L"KX_LOG"] = (dir_.path() / "diag.log").wstring();
        env[L"KX_CRASH_RECORD"] = record_.wstring();
        for (const auto& [k, v] : extra) {
            env[k] = v;
        }
        std::wstring env_block;
        for (const auto& [k, v] : env) {
            env_block += k + L"=" + v;
            env_block += L'\0';
        }
        env_block += L'\0';
        const fs::path exe = current_exe_path().parent_path() / "kx_crash_helper.exe";
        std::wstring cmd = L"\"" + exe.wstring() + L"\" " + win::to_wide(mode);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                            env_block.data(), nullptr, &si, &pi)) {
            ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
            return 0;
        }
        const win::UniqueKernelHandle process(pi.hProcess);
        CloseHandle(pi.hThread);
        EXPECT_EQ(WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        return code;
    }

    // The relaunched copy records its arguments; waits for the line to arrive.
    std::string wait_for_record(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (const auto text = read_file(record_); text && text->ends_with("\n")) {
                return *text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return read_file(record_).value_or("");
    }

    void expect_one_report(std::string_view error_part) {
        const std::vector<fs::path> reports = reports_in(dir_ / "crash");
        ASSERT_EQ(reports.size(), 1u);
        const std::string name = path_to_utf8(reports[0].filename());
        EXPECT_TRUE(name.starts_with("crash-") && name.ends_with("-fatal.log")) << name;
        const std::string text = read_file(reports[0]).value_or("");
        EXPECT_TRUE(text.starts_with("应用: Velloran v2.4.7")) << text;
        EXPECT_NE(text.find("\n=== 异常详情 ===\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\n\n=== 最近 80 行诊断日志 ===\n"), std::string::npos) << text;
        EXPECT_NE(text.find(error_part), std::string::npos) << text;
        const std::string log = read_file(dir_ / "diag.log").value_or("");
        EXPECT_NE(log.find("] !! 致命异常: "), std::string::npos) << log;
        EXPECT_NE(log.find(" -> " + path_to_utf8(reports[0])), std::string::npos) << log;
    }

    kx::testing::TempDir dir_{"crashhook"};
    fs::path record_ = dir_ / "restarted.txt";
};

TEST_F(CrashHookTest, NullDereferenceWritesTheReportAndRelaunches) {
    EXPECT_EQ(run_helper("null"), 0xC0000005u);
    expect_one_report("EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ(wait_for_record(std::chrono::seconds(20)), "[--restarted]\n");
}

TEST_F(CrashHookTest, NoRestartSwitchKeepsTheReportButStartsNothing) {
    EXPECT_EQ(run_helper("null", {{L"KX_NO_RESTART", L"1"}}), 0xC0000005u);
    expect_one_report("EXCEPTION_ACCESS_VIOLATION");
    // A relaunch is started before the crashed process ends; give it time to record anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(CrashHookTest, UncaughtExceptionInAWorkerThreadTakesTheSameRoad) {
    EXPECT_EQ(run_helper("thread-throw"), 3u);
    expect_one_report("未捕获的 C++ 异常 std::runtime_error：worker boom");
    EXPECT_EQ(wait_for_record(std::chrono::seconds(20)), "[--restarted]\n");
}

// Fault: abort() and a stack overflow ended the program with no report and no relaunch.
TEST_F(CrashHookTest, AbortAndStackOverflowWriteTheReportAndRelaunch) {
    const struct {
        std::string_view mode;
        DWORD exit_code;
        std::string_view error_part;
    } cases[] = {
        {"abort", 3u, "程序中止 (abort, SIGABRT)，线程 "},
        {"overflow", 0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::error_code ec;
        fs::remove_all(dir_ / "crash", ec);
        fs::remove(record_, ec);
        fs::remove(dir_ / "diag.log", ec);
        EXPECT_EQ(run_helper(c.mode), c.exit_code);
        expect_one_report(c.error_part);
        EXPECT_EQ(wait_for_record(std::chrono::seconds(20)), "[--restarted]\n");
    }
}

TEST_F(CrashHookTest, TwoCrashesInOneSecondLeaveTwoReports) {
    const std::map<std::wstring, std::wstring> env = {{L"KX_NO_RESTART", L"1"},
                                                      {L"KX_CRASH_FIXED_TIME", L"1797494709"}};
    run_helper("null", env);
    run_helper("thread-throw", env);
    const std::string stamp =
        format_local_time(std::chrono::system_clock::time_point(std::chrono::seconds(1797494709)), "%Y%m%d-%H%M%S");
    const std::vector<fs::path> reports = reports_in(dir_ / "crash");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].filename(), path_from_utf8(crash_report_file_name(stamp, 2)));
    EXPECT_EQ(reports[1].filename(), path_from_utf8(crash_report_file_name(stamp, 1)));
    EXPECT_NE(read_file(reports[1]).value_or("").find("EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
    EXPECT_NE(read_file(reports[0]).value_or("").find("worker boom"), std::string::npos);
}

TEST_F(CrashHookTest, ChineseTaskQueryOutputIsReadInItsCodePage) {
    // "状态: 就绪" in code page 936.
    const std::string gbk = "\xD7\xB4\xCC\xAC: \xBE\xCD\xD0\xF7";
    EXPECT_EQ(decode_console_output(gbk, 936), "状态: 就绪");
    EXPECT_EQ(parse_task_query(decode_console_output("\r\n" + gbk + "\r\n", 936)).status, "就绪");
}

}  // namespace
}  // namespace kx::core
