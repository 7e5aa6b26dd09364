// The "sensor-client" thread: reads the elevated host's lines from the named pipe into the slot.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kx/core/env.h"
#include "kx/core/threads.h"
#include "kx/core/win/handle.h"
#include "kx/core/win/wide.h"
#include "kx/services/monitor/sensor_pipe.h"
#include "sensor_client.h"

#include <windows.h>

namespace kx::monitor {
namespace {

namespace fs = std::filesystem;

struct ServerImage {
    std::mutex mutex;
    std::optional<fs::path> expected;
};

// Never destroyed: the client thread outlives the statics at exit.
ServerImage& server_image() {
    static auto* instance = new ServerImage();
    return *instance;
}

fs::path expected_server_image() {
    ServerImage& s = server_image();
    std::lock_guard lock(s.mutex);
    return s.expected ? *s.expected : core::current_exe_path();
}

std::optional<fs::path> process_image(DWORD pid) {
    const core::win::UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) {
        return std::nullopt;
    }
    std::vector<wchar_t> buffer(32768);
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) {
        return std::nullopt;
    }
    return fs::path(std::wstring(buffer.data(), size));
}

// Any local process may serve the name: only a server running this program's image is read.
bool served_by_expected_image(HANDLE pipe) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid)) {
        return false;
    }
    const std::optional<fs::path> image = process_image(pid);
    if (!image) {
        return false;
    }
    const std::wstring expected = expected_server_image().wstring();
    return CompareStringOrdinal(image->c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

void set_sensor_server_image_for_testing(std::optional<fs::path> image) {
    ServerImage& s = server_image();
    std::lock_guard lock(s.mutex);
    s.expected = std::move(image);
}

bool run_sensor_client_connection() {
    const std::wstring name = core::win::to_wide(sensor_pipe_name());
    const core::win::UniqueKernelHandle pipe(CreateFileW(name.c_str(), GENERIC_READ,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                         nullptr, OPEN_EXISTING, 0, nullptr));
    if (!pipe.valid() || !served_by_expected_image(pipe.get())) {
        return false;
    }
    SensorLineBuffer lines;
    std::vector<char> chunk(8192);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) || got == 0) {
            lines.finish(SensorClock::now());
            return true;
        }
        if (!lines.feed(std::string_view(chunk.data(), got), SensorClock::now())) {
            return true;
        }
    }
}

void sensor_client_loop() {
    for (;;) {
        if (!run_sensor_client_connection()) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

namespace detail {

void launch_sensor_client() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept in a never-destroyed owner: the loop has no end, and the thread must not reach
        // destroyed statics at exit.
        auto started = core::WorkerThread::start("sensor-client", [](std::stop_token) { sensor_client_loop(); });
        if (started) {
            (void)new core::WorkerThread(std::move(*started));
        }
    });
}

}  // namespace detail
}  // namespace kx::monitor
