// Velloran.exe --sensor-host under Wine: the report at its start, a packet line a second on the
// pipe it was given, one client at a time, and its end with the parent it watches.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exe_fixture_win.h"
#include "kx/core/win/wide.h"
#include "kx/services/monitor/sensor_pipe.h"
#include "kx/services/sensors/sensor_host.h"

#include <windows.h>

namespace {

using namespace kx::exe_testing;
using namespace std::chrono_literals;

// A parent the test can end: the native helper holding a mutex until its quit event is set.
class ParentProcess {
public:
    ParentProcess() {
        const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
        const std::wstring quit_name = L"kx-sensor-parent-quit-" + tag;
        quit_.reset(CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str()));
        const fs::path helper = kx::core::current_exe_path().parent_path() / L"kx_native_helper.exe";
        std::wstring command = L"\"" + helper.wstring() + L"\" hold kx-sensor-parent-" + tag + L" " + quit_name;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            process_.reset(pi.hProcess);
            CloseHandle(pi.hThread);
            pid_ = pi.dwProcessId;
        }
    }
    ParentProcess(const ParentProcess&) = delete;
    ParentProcess& operator=(const ParentProcess&) = delete;
    ~ParentProcess() { end(); }

    void end() {
        if (process_.valid()) {
            SetEvent(quit_.get());
            WaitForSingleObject(process_.get(), 10'000);
            process_.reset();
        }
    }
    [[nodiscard]] DWORD pid() const { return pid_; }

private:
    UniqueKernelHandle quit_;
    UniqueKernelHandle process_;
    DWORD pid_ = 0;
};

// Opens the host's pipe for reading once it is there; null after `timeout`.
UniqueKernelHandle open_pipe(const std::string& name, std::chrono::milliseconds timeout) {
    const std::wstring path = kx::core::win::to_wide(std::string(kx::monitor::kSensorPipePrefix) + name);
    UniqueKernelHandle pipe;
    (void)wait_until(
        [&] {
            pipe.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
            return pipe.valid();
        },
        timeout);
    return pipe;
}

std::optional<std::string> read_line(HANDLE pipe) {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(pipe, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
    return std::nullopt;
}

class SensorHostExeTest : public VelloranExeTest {};

TEST_F(SensorHostExeTest, ServesALineASecondToOneClientAtATimeAndEndsWithItsParent) {
    ParentProcess parent;
    ASSERT_NE(parent.pid(), 0u);
    const std::string name = "kx.test." + std::to_string(GetCurrentProcessId());
    // Elevated (every Wine process is), `--register-task` registers the logon task: a dry run here.
    UniqueKernelHandle host = start(velloran_exe(),
                                    L"--sensor-host --pipe " + kx::core::win::to_wide(name) + L" --parent-pid " +
                                        std::to_wstring(parent.pid()) + L" --register-task",
                                    {{L"KX_DRYRUN", L"1"}});
    ASSERT_TRUE(host.valid());
    EXPECT_TRUE(wait_until([&] { return fs::exists(data_ / "sensors.txt"); }, 20s));
    EXPECT_TRUE(kx::core::read_file(data_ / "sensors.txt").value_or("").starts_with("CPU: "));
    EXPECT_NE(kx::core::read_file(dir_ / "diag.log").value_or("").find("演练: 未注册计划任务 Quorrel-SensorHost"),
              std::string::npos);

    for (int client = 0; client < 2; ++client) {
        SCOPED_TRACE(client);
        UniqueKernelHandle pipe = open_pipe(name, 10s);
        ASSERT_TRUE(pipe.valid()) << GetLastError();
        const auto first_at = std::chrono::steady_clock::now();
        for (int i = 0; i < 2; ++i) {
            const std::optional<std::string> line = read_line(pipe.get());
            ASSERT_TRUE(line);
            const std::optional<kx::monitor::SensorPacket> packet = kx::monitor::parse_sensor_packet_line(*line);
            ASSERT_TRUE(packet) << *line;
            EXPECT_EQ(packet->v, 1u);
            EXPECT_TRUE(packet->nofan) << *line;
            EXPECT_TRUE(packet->note == kx::sensors::kNoteAcpiOnly || packet->note == kx::sensors::kNoteNoPawnio)
                << *line;
        }
        // The second line about a second after the first.
        EXPECT_GE(std::chrono::steady_clock::now() - first_at, 800ms);
    }

    // Connected or not, the parent's end stops the host within 2 s.
    UniqueKernelHandle connected = open_pipe(name, 10s);
    ASSERT_TRUE(connected.valid());
    parent.end();
    EXPECT_EQ(WaitForSingleObject(host.get(), 2000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 1;
    GetExitCodeProcess(host.get(), &code);
    EXPECT_EQ(code, 0u);
}

TEST_F(SensorHostExeTest, WithoutAClientTheParentsEndStopsItAndAMissingParentLeavesItRunning) {
    {
        // The report goes into the folder of `--data`.
        const fs::path data = dir_ / "data-arg";
        fs::create_directories(data);
        ParentProcess parent;
        const std::string name = "kx.test.idle." + std::to_string(GetCurrentProcessId());
        UniqueKernelHandle host =
            start(velloran_exe(), L"--sensor-host --pipe " + kx::core::win::to_wide(name) + L" --parent-pid +" +
                                      std::to_wstring(parent.pid()) + L" --data \"" + data.wstring() + L"\"");
        ASSERT_TRUE(host.valid());
        EXPECT_TRUE(wait_until([&] { return fs::exists(data / "sensors.txt"); }, 20s));
        parent.end();
        EXPECT_EQ(WaitForSingleObject(host.get(), 2000), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD code = 1;
        GetExitCodeProcess(host.get(), &code);
        EXPECT_EQ(code, 0u);
    }
    const std::string name = "kx.test.orphan." + std::to_string(GetCurrentProcessId());
    UniqueKernelHandle host =
        start(velloran_exe(), L"--sensor-host --pipe " + kx::core::win::to_wide(name) + L" --parent-pid 4294967295");
    ASSERT_TRUE(host.valid());
    EXPECT_TRUE(open_pipe(name, 10s).valid());
    EXPECT_EQ(WaitForSingleObject(host.get(), 1500), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateProcess(host.get(), 0);
    WaitForSingleObject(host.get(), 5000);
}

// The probe's client reads the host's packet before the report's last line.
TEST_F(SensorHostExeTest, TheProbeShowsARunningHostOnline) {
    ParentProcess parent;
    const std::map<std::wstring, std::wstring> pipe_env = {
        {L"KX_SENSOR_PIPE", L"kx.test.probe." + std::to_wstring(GetCurrentProcessId())}};
    UniqueKernelHandle host =
        start(velloran_exe(), L"--sensor-host --parent-pid " + std::to_wstring(parent.pid()), pipe_env);
    ASSERT_TRUE(host.valid());
    EXPECT_TRUE(wait_until([&] { return fs::exists(data_ / "sensors.txt"); }, 20s));
    const RunResult r = run(velloran_exe(), L"--probe-sensors", pipe_env);
    EXPECT_EQ(r.exit_code, 0u);
    const std::vector<std::string> lines = lines_of(r.output);
    ASSERT_GE(lines.size(), 2u) << r.output;
    const std::string& host_line = lines[lines.size() - 2];
    EXPECT_TRUE(host_line.starts_with("Elevated Sensor Host: Online (hwok=") ||
                host_line.starts_with("提权传感器宿主: 在线 (hwok="))
        << r.output;
    EXPECT_NE(host_line.find("note=仅 ACPI/PDH 可用"), std::string::npos) << host_line;
    parent.end();
    EXPECT_EQ(WaitForSingleObject(host.get(), 2000), static_cast<DWORD>(WAIT_OBJECT_0));
}

}  // namespace
