#pragma once

// Lets concurrent callers of one piece of work share a single execution: the first caller runs
// it, every caller that arrives while it runs waits for that run and gets a copy of its result.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kx::core {

using FlightResult = std::expected<std::int32_t, std::string>;

struct FlightOutcome {
    FlightResult result;
    bool joined = false;  // waited for another caller's run instead of running the work
};

// What a follower gets when the flight it joined ended without a result (its work threw).
inline constexpr std::string_view kFlightResultLost = "SingleFlight 结果丢失";

// Thread-safe; share one instance between the callers.
class SingleFlight {
public:
    using Work = std::function<FlightResult()>;

    SingleFlight() = default;
    SingleFlight(const SingleFlight&) = delete;
    SingleFlight& operator=(const SingleFlight&) = delete;

    // Runs `work` on this thread (the lock is not held meanwhile) unless a flight is running;
    // then waits for that flight and returns its result with `joined` true. A call after a
    // flight ended starts a new one. An exception from `work` reaches this caller; the followers
    // of that flight get `kFlightResultLost`.
    [[nodiscard]] FlightOutcome run(const Work& work);

    // The calls that joined a running flight, never reset.
    [[nodiscard]] std::uint64_t followers() const { return followers_.load(); }

    // Called by each follower after its flight ended and before it takes the result.
    void set_follower_hook_for_testing(std::function<void()> hook);

private:
    // One flight's result, held by the leader and its followers, so a follower still reads its
    // own flight's result after the next flight has started.
    struct Flight {
        std::optional<FlightResult> result;
        bool ended = false;
    };

    std::mutex mutex_;
    std::shared_ptr<Flight> current_;  // the running flight; null while idle
    std::condition_variable done_;
    std::atomic<std::uint64_t> followers_{0};
    std::function<void()> follower_hook_;
};

}  // namespace kx::core
