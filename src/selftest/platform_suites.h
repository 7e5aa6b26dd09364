#pragma once

// The parts of the concurrency and platform suites that run on their threads (Windows build).
#include <atomic>
#include <cstdint>
#include <memory>

#include "kx/core/single_flight.h"

namespace kx::selftest {

// One caller of the unlock suite: a run of `flight` whose work counts itself in `executions`,
// waits (at most 2 s) until four other callers have joined and returns 42.
[[nodiscard]] core::FlightOutcome single_flight_worker(const std::shared_ptr<core::SingleFlight>& flight,
                                                       const std::shared_ptr<std::atomic<std::uint64_t>>& executions);

// The watch suite's watcher callback: notes that the watched folder changed.
void mark_folder_changed();

// The sensor suite's host thread: serves the sensor pipe until `stop` is set.
void sensor_host_thread(const std::shared_ptr<std::atomic<bool>>& stop);

}  // namespace kx::selftest
