#include "kx/core/single_flight.h"

#include <utility>

#include "kx/core/scope_exit.h"

namespace kx::core {

FlightOutcome SingleFlight::run(const Work& work) {
    std::unique_lock lock(mutex_);
    if (current_) {
        followers_.fetch_add(1);
        const std::shared_ptr<Flight> flight = current_;
        done_.wait(lock, [&flight] { return flight->ended; });
        const std::function<void()> hook = follower_hook_;
        lock.unlock();
        if (hook) {
            hook();
        }
        // Written once before `ended`; nothing changes it afterwards.
        if (!flight->result) {
            return {std::unexpected(std::string(kFlightResultLost)), true};
        }
        return {*flight->result, true};
    }
    const auto flight = std::make_shared<Flight>();
    current_ = flight;
    lock.unlock();
    std::optional<FlightResult> result;
    {
        // Also when `work` throws: the followers must not wait for ever.
        const auto land = scope_exit([this, &flight, &result] {
            {
                std::lock_guard relock(mutex_);
                flight->result = result;
                flight->ended = true;
                current_.reset();
            }
            done_.notify_all();
        });
        result = work();
    }
    return {std::move(*result), false};
}

void SingleFlight::set_follower_hook_for_testing(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    follower_hook_ = std::move(hook);
}

}  // namespace kx::core
