// The concurrency and platform suites: `SingleFlight` and two window operations (unlock), the
// folder watcher (watch), the sensor host and client over a pipe of their own (sensor), and the
// resource sampler with the sensor report (monitor).
#include "selftest/platform_suites.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kx/core/crypto.h"
#include "kx/core/file_io.h"
#include "kx/core/native/dir_watcher.h"
#include "kx/core/native/foreground_win.h"
#include "kx/core/native/hello_win.h"
#include "kx/core/single_flight.h"
#include "kx/core/threads.h"
#include "kx/services/monitor/sampler.h"
#include "kx/services/monitor/sensor_packet.h"
#include "kx/services/monitor/sensor_pipe.h"
#include "kx/services/sensors/sensor_host.h"
#include "kx/services/sensors/sensor_report.h"
#include "selftest/platform_details.h"
#include "selftest/report.h"
#include "selftest/runner.h"
#include "selftest/suites.h"
#include "selftest/test_data_dir.h"

namespace kx::selftest {

using core::FlightOutcome;
using core::FlightResult;
using core::SingleFlight;
using namespace std::chrono_literals;

namespace {

constexpr int kFlightCallers = 5;
constexpr std::uint64_t kFlightFollowers = kFlightCallers - 1;

std::atomic<bool>& folder_changed() {
    static std::atomic<bool> changed{false};
    return changed;
}

// The leader's work ends once the other callers have joined, so a loaded machine that starts
// them slowly still gives one execution; after 2 s it ends anyway and the case fails.
void wait_for_followers(const SingleFlight& flight) {
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    while (flight.followers() < kFlightFollowers && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
}

// Each caller's outcome; none when its thread ended by an exception.
std::vector<std::optional<FlightOutcome>> run_flight_callers(
    const std::shared_ptr<SingleFlight>& flight,
    const std::shared_ptr<std::atomic<std::uint64_t>>& executions) {
    auto outcomes = std::make_shared<std::vector<std::optional<FlightOutcome>>>(kFlightCallers);
    std::vector<core::WorkerThread> callers;
    for (int i = 0; i < kFlightCallers; ++i) {
        std::expected<core::WorkerThread, std::string> started =
            core::WorkerThread::start("selftest-flight", [flight, executions, outcomes, i](std::stop_token) {
                (*outcomes)[static_cast<std::size_t>(i)] = single_flight_worker(flight, executions);
            });
        if (!started) {
            fatal_stop(started.error());
        }
        callers.push_back(std::move(*started));
    }
    // In the order they were started; assigning an empty worker joins the one held.
    for (core::WorkerThread& caller : callers) {
        caller = core::WorkerThread();
    }
    return std::move(*outcomes);
}

bool all_values(const std::vector<FlightOutcome>& outcomes, std::int32_t value) {
    for (const FlightOutcome& o : outcomes) {
        if (o.result != FlightResult(value)) {
            return false;
        }
    }
    return true;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

FlightOutcome single_flight_worker(const std::shared_ptr<SingleFlight>& flight,
                                   const std::shared_ptr<std::atomic<std::uint64_t>>& executions) {
    return flight->run([&flight, &executions]() -> FlightResult {
        executions->fetch_add(1);
        wait_for_followers(*flight);
        return 42;
    });
}

void mark_folder_changed() {
    folder_changed().store(true);
}

void sensor_host_thread(const std::shared_ptr<std::atomic<bool>>& stop) {
    sensors::run_sensor_host(*stop);
}

int selftest_unlock() {
    SuiteReport report("unlock");
    const auto flight = std::make_shared<SingleFlight>();
    const auto executions = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::vector<FlightOutcome> outcomes;
    for (std::optional<FlightOutcome>& outcome : run_flight_callers(flight, executions)) {
        if (!outcome) {
            fatal_stop("SingleFlight 调用线程异常结束");
        }
        outcomes.push_back(std::move(*outcome));
    }
    report.check("SingleFlight 5 concurrent -> 1 exec",
                 executions->load() == 1 && flight->followers() == kFlightFollowers && all_values(outcomes, 42));
    const FlightOutcome again = flight->run([] { return FlightResult(99); });
    report.check("SingleFlight reopens after completion", again.result == FlightResult(99) && !again.joined);
    report.check("describe_window(0)", core::native::describe_window(nullptr) == "（无窗口）");
    report.check("force_test nonexistent",
                 contains(core::native::focus_process_window("definitely_not_running_xyz"), "没找到"));
    return selftest_report(std::move(report));
}

int selftest_watch() {
    const std::filesystem::path folder = make_test_data_dir("watch");
    SuiteReport report("watch");
    folder_changed().store(false);
    auto watcher = std::make_unique<core::native::DirectoryWatcher>(&mark_folder_changed);
    const std::filesystem::path watched[] = {folder};
    watcher->watch_folders(watched);
    report.check("active_count == 1", watcher->watched_count() == 1);
    std::this_thread::sleep_for(80ms);
    (void)core::write_file_flushed(folder / "ping.txt", "hi");
    for (int i = 0; i < 20 && !folder_changed().load(); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    report.check("ReadDirectoryChangesW detected file write", folder_changed().load());
    watcher->watch_folders({});
    report.check("stop_all clears watchers", watcher->watched_count() == 0);
    remove_test_data_dir(folder);
    const int code = selftest_report(std::move(report));
    watcher.reset();
    return code;
}

int selftest_sensor() {
    SuiteReport report("sensor");
    monitor::set_sensor_pipe_override("Quorrel.Selftest." + crypto::uuid_v4_text().substr(0, 6));
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    std::expected<core::WorkerThread, std::string> host =
        core::WorkerThread::start("selftest-sensor-host", [stop](std::stop_token) { sensor_host_thread(stop); });
    if (!host) {
        monitor::set_sensor_pipe_override(std::nullopt);
        fatal_stop(host.error());
    }
    std::this_thread::sleep_for(250ms);
    (void)monitor::start_sensor_client();
    std::optional<monitor::SensorPacket> packet;
    for (int i = 0; i < 20; ++i) {
        packet = monitor::latest_sensor_packet();
        if (packet) {
            break;
        }
        std::this_thread::sleep_for(150ms);
    }
    stop->store(true);
    *host = core::WorkerThread();
    monitor::set_sensor_pipe_override(std::nullopt);
    report.check_with("SensorHost -> SensorClient pipe round-trip", packet && packet->v == 1,
                      sensor_packet_detail(packet));
    return selftest_report(std::move(report));
}

int selftest_monitor() {
    SuiteReport report("monitor");
    monitor::MonitorHandle sampler = monitor::spawn_monitor_host({"clock", "cpu", "gpu", "memory", "net"}, "auto");
    std::this_thread::sleep_for(1300ms);
    const auto has_all_readings = [](const monitor::MonitorSnapshot& s) {
        return s.cpu_ok && s.mem_ok && s.mem_total_mb > 100 && s.net_ok;
    };
    monitor::MonitorSnapshot snapshot = monitor::monitor_snapshot(sampler);
    // The sampler's first tick comes after its counters open, which a loaded machine can take
    // past the first wait: the readings get a few seconds more before the case counts them.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!has_all_readings(snapshot) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        snapshot = monitor::monitor_snapshot(sampler);
    }
    report.check_with("cpu_ok & mem_ok & net_ok", has_all_readings(snapshot),
                      monitor_detail(snapshot.cpu_load, snapshot.mem_used_mb, snapshot.mem_total_mb));
    report.check("sensor light report", !sensors::sensor_diagnostics_text().empty());
    sampler.stop();
    return selftest_report(std::move(report));
}

}  // namespace kx::selftest
