// The elevated sensor host's pipe loop.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"
#include "kx/services/monitor/metric_sources.h"
#include "kx/services/monitor/sensor_pipe.h"
#include "kx/services/sensors/sensor_host.h"

#include <windows.h>

#include <sddl.h>

namespace kx::sensors {
namespace {

using namespace std::chrono_literals;
using core::win::UniqueKernelHandle;

// The longest that a pause or a wait for a client goes on before it looks at stop again.
constexpr DWORD kStopCheckMs = 250;

// Sleeps up to `total`, returning early (false) once `stop` is set.
bool pause_unless_stopped(const std::atomic<bool>& stop, std::chrono::milliseconds total) {
    // A pause of 1 s becomes four sleeps of 250 ms; min shortens the last one when the total is
    // not a multiple.
    for (std::chrono::milliseconds left = total; left > 0ms; left -= std::chrono::milliseconds(kStopCheckMs)) {
        if (stop.load()) {
            return false;
        }
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kStopCheckMs)));
    }
    return !stop.load();
}

// Creates one write-only pipe instance for local clients. FILE_FLAG_OVERLAPPED is what lets
// wait_for_client look at stop while it waits; without it the connect call would block. A failed
// creation shows as an invalid handle.
UniqueKernelHandle create_instance(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = FALSE;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(std::wstring(kSensorPipeSddl).c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr)) {
        sa.lpSecurityDescriptor = descriptor;
    }
    HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 4,
                                   4096, 4096, 1000, &sa);
    // The conversion allocated the descriptor and CreateNamedPipeW still needed it through sa, so
    // it is freed only now.
    if (descriptor != nullptr) {
        LocalFree(descriptor);
    }
    return UniqueKernelHandle(pipe);
}

// Overlapped, so the wait notices `stop`; true once a client is connected.
bool wait_for_client(HANDLE pipe, const std::atomic<bool>& stop) {
    const UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (ConnectNamedPipe(pipe, &ov)) {
        return true;
    }
    const DWORD error = GetLastError();
    // A client that connects between the creation of the pipe and ConnectNamedPipe shows up as
    // this error and counts as connected.
    if (error == ERROR_PIPE_CONNECTED) {
        return true;
    }
    if (error != ERROR_IO_PENDING) {
        return false;
    }
    while (WaitForSingleObject(event.get(), kStopCheckMs) == WAIT_TIMEOUT) {
        if (stop.load()) {
            // Cancelling does not finish at once. The blocking GetOverlappedResult below keeps ov
            // and its event alive until the system is done with them.
            CancelIo(pipe);
            DWORD ignored = 0;
            (void)GetOverlappedResult(pipe, &ov, &ignored, TRUE);
            return false;
        }
    }
    DWORD ignored = 0;
    return GetOverlappedResult(pipe, &ov, &ignored, FALSE) != FALSE;
}

// Waits for the write to complete, because ov and the line's buffer must stay valid until then.
// False, for an error or a short write, ends the loop in serve_client.
bool write_line(HANDLE pipe, const std::string& line) {
    const UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD written = 0;
    if (!WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    return GetOverlappedResult(pipe, &ov, &written, TRUE) && written == line.size();
}

// What the loop reads each second; its own for the host's life.
struct HostSources {
    // Declared first because the next three members are initialised from it, and members are
    // initialised in the order of their declaration.
    std::unique_ptr<monitor::MetricSources> metrics = monitor::make_system_sources();
    std::string cpu_name = metrics->read_cpu_name();
    double nominal_mhz = monitor::nominal_mhz_or_default(metrics->read_nominal_mhz());
    std::unique_ptr<monitor::Counter> clock = metrics->open_counter(monitor::kCounterProcessorPerformance);
    std::optional<PawnioReader> reader = open_pawnio_reader();

    HostSources() = default;
    HostSources(const HostSources&) = delete;
    HostSources& operator=(const HostSources&) = delete;
    ~HostSources() {
        if (reader) {
            close_pawnio_reader(*reader);
        }
    }

    // host_packet calls the lambda only if PawnIO gave no temperature. A missing reader or counter
    // leaves its values empty, and the packet is still built.
    monitor::SensorPacket packet() {
        const std::optional<PawnioReading> reading =
            reader ? std::optional<PawnioReading>(pawnio_read(*reader)) : std::nullopt;
        const auto thermal = [this]() -> std::optional<double> {
            const std::optional<double> raw = metrics->read_thermal_zone_raw();
            return raw ? monitor::thermal_zone_celsius(*raw) : std::nullopt;
        };
        return host_packet(cpu_name, reading, thermal, clock ? clock->read() : std::nullopt, nominal_mhz);
    }
};

// Sends one line about every second until stop is set or a write fails, which is how a departed
// client is noticed.
void serve_client(HANDLE pipe, HostSources& sources, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        if (!write_line(pipe, monitor::sensor_packet_line(sources.packet()))) {
            return;
        }
        if (!pause_unless_stopped(stop, 1s)) {
            return;
        }
    }
}

}  // namespace

void run_sensor_host(const std::atomic<bool>& stop) {
    const std::wstring path = core::win::to_wide(monitor::sensor_pipe_name());
    // Outlives the single connections, so the energy baseline and the fan cache carry over from
    // one client to the next.
    HostSources sources;
    while (!stop.load()) {
        const UniqueKernelHandle pipe = create_instance(path);
        // The pause keeps a lasting failure from turning into a busy loop.
        if (!pipe.valid()) {
            (void)pause_unless_stopped(stop, 1s);
            continue;
        }
        if (wait_for_client(pipe.get(), stop)) {
            serve_client(pipe.get(), sources, stop);
        }
        (void)DisconnectNamedPipe(pipe.get());
    }
}

}  // namespace kx::sensors
