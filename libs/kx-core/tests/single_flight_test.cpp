#include "kx/core/single_flight.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/testing/wait.h"

namespace kx::core {
namespace {

using namespace std::chrono_literals;

// Runs `run` on `count` threads at once and collects what each returned.
std::vector<FlightOutcome> on_threads(int count, const std::function<FlightOutcome()>& run) {
    std::vector<FlightOutcome> outcomes(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        threads.emplace_back([&outcomes, &run, i] { outcomes[i] = run(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    return outcomes;
}

TEST(SingleFlightTest, ConcurrentCallersShareOneExecutionAndItsResult) {
    struct Case {
        std::string_view name;
        FlightResult result;
    };
    const Case cases[] = {
        {"value", 42},
        {"error", std::unexpected(std::string("读取失败"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleFlight flight;
        std::atomic<int> executions{0};
        const auto work = [&]() -> FlightResult {
            ++executions;
            // The leader ends only after the four others have joined.
            EXPECT_TRUE(testing::wait_until([&] { return flight.followers() == 4; }, 10s, 1ms));
            return c.result;
        };
        const std::vector<FlightOutcome> outcomes = on_threads(5, [&] { return flight.run(work); });
        EXPECT_EQ(executions.load(), 1);
        EXPECT_EQ(flight.followers(), 4u);
        int joined = 0;
        for (const FlightOutcome& o : outcomes) {
            EXPECT_EQ(o.result, c.result);
            joined += o.joined ? 1 : 0;
        }
        EXPECT_EQ(joined, 4);
    }
}

TEST(SingleFlightTest, ACallAfterTheFlightRunsTheWorkAgain) {
    SingleFlight flight;
    EXPECT_EQ(flight.run([] { return FlightResult(42); }).result, 42);
    int runs = 0;
    const FlightOutcome again = flight.run([&runs] {
        ++runs;
        return FlightResult(99);
    });
    EXPECT_EQ(again.result, 99);
    EXPECT_FALSE(again.joined);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(flight.followers(), 0u);
}

// A follower that woke only after the next flight had started (and cleared the shared state)
// used to return "SingleFlight 结果丢失" although its own flight had succeeded.
TEST(SingleFlightTest, AFollowerWokenAfterTheNextFlightStartedGetsItsOwnFlightsValue) {
    SingleFlight flight;
    std::atomic<bool> second_started{false};
    std::atomic<bool> follower_done{false};
    flight.set_follower_hook_for_testing(
        [&] { EXPECT_TRUE(testing::wait_until([&] { return second_started.load(); }, 10s, 1ms)); });

    std::atomic<bool> first_started{false};
    std::thread leader([&] {
        const FlightOutcome first = flight.run([&] {
            first_started = true;
            EXPECT_TRUE(testing::wait_until([&] { return flight.followers() == 1; }, 10s, 1ms));
            return FlightResult(42);
        });
        EXPECT_EQ(first.result, 42);
        EXPECT_FALSE(first.joined);
    });
    ASSERT_TRUE(testing::wait_until([&] { return first_started.load(); }, 10s, 1ms));
    FlightOutcome followed;
    std::thread follower([&] {
        followed = flight.run([] { return FlightResult(-1); });
        follower_done = true;
    });
    leader.join();

    // The next flight runs while the follower still holds on to the first one's end.
    const FlightOutcome second = flight.run([&] {
        second_started = true;
        EXPECT_TRUE(testing::wait_until([&] { return follower_done.load(); }, 10s, 1ms));
        return FlightResult(99);
    });
    follower.join();
    EXPECT_EQ(second.result, 99);
    EXPECT_FALSE(second.joined);
    EXPECT_EQ(followed.result, 42);
    EXPECT_TRUE(followed.joined);
}

// The leader's work threw: the followers must neither wait for ever nor see a value.
TEST(SingleFlightTest, AFlightWhoseWorkThrowsLeavesItsFollowersTheLostResultError) {
    SingleFlight flight;
    FlightOutcome followed;
    std::thread follower;
    const auto throwing = [&]() -> FlightResult {
        follower = std::thread([&] { followed = flight.run([] { return FlightResult(-1); }); });
        EXPECT_TRUE(testing::wait_until([&] { return flight.followers() == 1; }, 10s, 1ms));
        throw std::runtime_error("work failed");
    };
    EXPECT_THROW((void)flight.run(throwing), std::runtime_error);
    follower.join();
    EXPECT_EQ(followed.result, FlightResult(std::unexpected(std::string(kFlightResultLost))));
    EXPECT_TRUE(followed.joined);
    EXPECT_EQ(flight.run([] { return FlightResult(7); }).result, 7);
}

}  // namespace
}  // namespace kx::core
