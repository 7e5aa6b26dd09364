#include "kx/core/threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/thread_pool.h"

namespace kx::core {
namespace {

using namespace std::chrono_literals;

// Blocks until stop is asked, as a resident thread's wait does.
void wait_for_stop(std::stop_token token) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait(lock, token, [] { return false; });
}

TEST(WorkerThreadTest, StopAndJoinEndsABlockedBodyAndWaitsForIt) {
    std::atomic<bool> finished{false};
    std::expected<WorkerThread, std::string> worker = WorkerThread::start("stop-test", [&](std::stop_token token) {
        wait_for_stop(token);
        std::this_thread::sleep_for(20ms);  // joined means the body's last line ran
        finished = true;
    });
    ASSERT_TRUE(worker.has_value()) << worker.error();
    EXPECT_TRUE(worker->running());
    EXPECT_EQ(worker->name(), "stop-test");
    EXPECT_TRUE(worker->stop_and_join(5s));
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(worker->running());
    // A second stop of an empty worker has nothing to wait for.
    EXPECT_TRUE(worker->stop_and_join(0ms));
}

TEST(WorkerThreadTest, DestructorAndMoveAssignmentStopAndJoin) {
    std::atomic<int> finished{0};
    const auto body = [&](std::stop_token token) {
        wait_for_stop(token);
        finished.fetch_add(1);
    };
    {
        std::expected<WorkerThread, std::string> first = WorkerThread::start("first", body);
        std::expected<WorkerThread, std::string> second = WorkerThread::start("second", body);
        ASSERT_TRUE(first && second);
        *first = std::move(*second);  // the thread `first` held ends here
        EXPECT_EQ(finished.load(), 1);
        EXPECT_EQ(first->name(), "second");
        EXPECT_TRUE(first->running());
    }
    EXPECT_EQ(finished.load(), 2);
}

// A stop that wakes the body while it leaves its wait must never hang the joining side (the
// standard library's stop callback once lost that wake-up now and then).
TEST(WorkerThreadTest, RepeatedStopsOfWaitingBodiesAllJoin) {
    std::atomic<int> finished{0};
    const auto body = [&](std::stop_token token) {
        wait_for_stop(token);
        finished.fetch_add(1);
    };
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        std::expected<WorkerThread, std::string> first = WorkerThread::start("first", body);
        std::expected<WorkerThread, std::string> second = WorkerThread::start("second", body);
        ASSERT_TRUE(first && second);
        *first = std::move(*second);
    }
    EXPECT_EQ(finished.load(), 2 * kRounds);
}

TEST(WorkerThreadTest, StopCallbackWakesAWaitTheTokenDoesNotReach) {
    std::promise<void> woken;
    std::expected<WorkerThread, std::string> worker = WorkerThread::start("callback", [&](std::stop_token token) {
        std::promise<void> wake;
        std::future<void> wait = wake.get_future();
        std::stop_callback on_stop(token, [&wake] { wake.set_value(); });
        wait.wait();
        woken.set_value();
    });
    ASSERT_TRUE(worker.has_value());
    EXPECT_TRUE(worker->stop_and_join(5s));
    EXPECT_EQ(woken.get_future().wait_for(0s), std::future_status::ready);
}

TEST(WorkerThreadTest, StopAndJoinGivesUpOnABodyThatIgnoresTheToken) {
    auto release = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::future<void> ended_future = ended->get_future();
    std::expected<WorkerThread, std::string> worker = WorkerThread::start("stuck", [released, ended](std::stop_token) {
        released.wait();
        ended->set_value();
    });
    ASSERT_TRUE(worker.has_value());
    EXPECT_FALSE(worker->stop_and_join(30ms));
    EXPECT_FALSE(worker->running());
    release->set_value();
    // The let-go thread still ends on its own, with what it captured alive.
    EXPECT_EQ(ended_future.wait_for(10s), std::future_status::ready);
}

TEST(WorkerThreadTest, AnExceptionEndsOnlyTheThread) {
    std::expected<WorkerThread, std::string> worker =
        WorkerThread::start("throws", [](std::stop_token) { throw std::runtime_error("boom"); });
    ASSERT_TRUE(worker.has_value());
    EXPECT_TRUE(worker->stop_and_join(5s));
}

TEST(OwnedThreadsTest, StopAllStopsInReverseOrderOfStart) {
    OwnedThreads threads;
    std::mutex mutex;
    std::vector<std::string> order;
    const auto record = [&](std::string name) {
        return [&, name](std::chrono::milliseconds) {
            std::lock_guard lock(mutex);
            order.push_back(name);
            return true;
        };
    };
    (void)threads.add("a", record("a"));
    ASSERT_TRUE(threads.start("worker", [&](std::stop_token token) {
        wait_for_stop(token);
        std::lock_guard lock(mutex);
        order.push_back("worker");
    }));
    (void)threads.add("c", record("c"));
    EXPECT_EQ(threads.names(), (std::vector<std::string>{"a", "worker", "c"}));
    EXPECT_TRUE(threads.stop_all(5s).empty());
    EXPECT_EQ(order, (std::vector<std::string>{"c", "worker", "a"}));
    EXPECT_TRUE(threads.names().empty());
}

TEST(OwnedThreadsTest, StopAllNamesWhatDidNotEndAndRefusesLaterWorkers) {
    OwnedThreads threads;
    std::vector<std::chrono::milliseconds> waits;
    (void)threads.add("ends", [&](std::chrono::milliseconds t) {
        waits.push_back(t);
        return true;
    });
    (void)threads.add("hangs", [&](std::chrono::milliseconds t) {
        waits.push_back(t);
        return false;
    });
    (void)threads.add("throws", [](std::chrono::milliseconds) -> bool { throw std::runtime_error("x"); });
    const std::uint64_t forgotten = threads.add("forgotten", [](std::chrono::milliseconds) -> bool {
        ADD_FAILURE() << "a forgotten entry was stopped";
        return false;
    });
    threads.forget(forgotten);
    EXPECT_EQ(threads.stop_all(70ms), (std::vector<std::string>{"throws", "hangs"}));
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{70ms, 70ms}));
    std::atomic<bool> ran{false};
    EXPECT_FALSE(threads.start("late", [&](std::stop_token) { ran = true; }));
    EXPECT_TRUE(threads.stop_all(10ms).empty());
    EXPECT_FALSE(ran.load());
}

// Each finished job of a long-lived program would otherwise keep its thread unjoined until exit.
TEST(OwnedThreadsTest, FinishedWorkersAreJoinedAtTheNextStart) {
    OwnedThreads threads;
    std::promise<void> done;
    ASSERT_TRUE(threads.start("short", [&](std::stop_token) { done.set_value(); }));
    done.get_future().wait();
    const auto has_short = [&] {
        const std::vector<std::string> names = threads.names();
        return std::find(names.begin(), names.end(), "short") != names.end();
    };
    // "short" may sit between its body's end and its thread's end at one start: then the next.
    int starts = 0;
    do {
        ASSERT_TRUE(threads.start("resident", wait_for_stop));
        ++starts;
        std::this_thread::sleep_for(1ms);
    } while (has_short() && starts < 1000);
    EXPECT_FALSE(has_short());
    EXPECT_EQ(threads.names(), std::vector<std::string>(static_cast<std::size_t>(starts), "resident"));
    EXPECT_TRUE(threads.stop_all(5s).empty());
}

TEST(LatestJobRunnerTest, RunsTheJobInHandThenOnlyTheNewestWaiting) {
    OwnedThreads threads;
    std::mutex mutex;
    std::vector<int> ran;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> first_started;
    std::promise<void> last_done;
    {
        LatestJobRunner runner("latest", threads);
        ASSERT_TRUE(runner.post([&] {
            first_started.set_value();
            released.wait();
            std::lock_guard lock(mutex);
            ran.push_back(1);
        }));
        first_started.get_future().wait();
        for (int i = 2; i <= 5; ++i) {
            ASSERT_TRUE(runner.post([&, i] {
                std::lock_guard lock(mutex);
                ran.push_back(i);
                if (i == 5) {
                    last_done.set_value();
                }
            }));
        }
        EXPECT_EQ(threads.names(), std::vector<std::string>{"latest"});
        release.set_value();
        ASSERT_EQ(last_done.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(runner.post({}));
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(ran, (std::vector<int>{1, 5}));
    }
    // The runner gone, its thread ends by itself: the owner has nothing left running.
    EXPECT_TRUE(threads.stop_all(5s).empty());
}

TEST(LatestJobRunnerTest, RefusesJobsOnceItsOwnerStopped) {
    OwnedThreads threads;
    LatestJobRunner runner("latest", threads);
    std::promise<void> done;
    ASSERT_TRUE(runner.post([&] { done.set_value(); }));
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(threads.stop_all(5s).empty());
    std::atomic<bool> ran{false};
    EXPECT_FALSE(runner.post([&] { ran = true; }));
    LatestJobRunner late("late", threads);
    EXPECT_FALSE(late.post([&] { ran = true; }));
    EXPECT_FALSE(ran.load());
}

TEST(ThreadPoolTest, WorkerCountIsHardwareThreadsLessOneAndAtLeastOne) {
    const struct {
        unsigned hardware;
        std::size_t workers;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {16, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hardware);
        EXPECT_EQ(pool_worker_count(c.hardware), c.workers);
    }
    EXPECT_EQ(ThreadPool(0).worker_count(), 1u);
}

TEST(ThreadPoolTest, ParallelMapKeepsJobOrder) {
    ThreadPool pool(3);
    for (const std::size_t size : {0u, 1u, 2u, 7u, 1000u}) {
        SCOPED_TRACE(size);
        std::vector<int> items(size);
        for (std::size_t i = 0; i < size; ++i) {
            items[i] = static_cast<int>(i);
        }
        const std::vector<std::string> results = pool.parallel_map(items, [](int i) {
            if (i % 7 == 0) {
                std::this_thread::sleep_for(100us);  // later items overtake this one
            }
            return std::to_string(i * i);
        });
        ASSERT_EQ(results.size(), size);
        for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(results[i], std::to_string(i * i));
        }
    }
}

TEST(ThreadPoolTest, ParallelMapUsesTheWorkersAndTakesResultsWithoutDefaults) {
    struct NoDefault {
        explicit NoDefault(std::thread::id t) : thread(t) {}
        std::thread::id thread;
    };
    ThreadPool pool(2);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    const std::vector<int> items(64, 0);
    const std::vector<NoDefault> results = pool.parallel_map(items, [&](int) {
        const int now = inside.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(1ms);
        inside.fetch_sub(1);
        return NoDefault(std::this_thread::get_id());
    });
    ASSERT_EQ(results.size(), items.size());
    EXPECT_GT(most.load(), 1) << "no item ran beside another";
}

TEST(ThreadPoolTest, ParallelMapRethrowsAfterEveryItemRan) {
    ThreadPool pool(2);
    std::atomic<int> ran{0};
    const std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_THROW((void)pool.parallel_map(items,
                                         [&](int i) {
                                             ran.fetch_add(1);
                                             if (i == 3) {
                                                 throw std::runtime_error("item 3");
                                             }
                                             return i;
                                         }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 10);
}

TEST(ThreadPoolTest, ParallelMapRunsFromAWorkerAndAfterStop) {
    ThreadPool pool(1);
    std::promise<int> sum;
    // The only worker calls it: the caller's own share keeps it from waiting for itself.
    ASSERT_TRUE(pool.submit([&] {
        const std::vector<int> items{1, 2, 3, 4};
        int total = 0;
        for (const int r : pool.parallel_map(items, [](int i) { return i * 10; })) {
            total += r;
        }
        sum.set_value(total);
    }));
    std::future<int> got = sum.get_future();
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(got.get(), 100);
    (void)pool.stop(PoolStop::Drain, 5s);
    const std::vector<int> items{5, 6};
    EXPECT_EQ(pool.parallel_map(items, [](int i) { return i + 1; }), (std::vector<int>{6, 7}));
}

// One worker held in a job while five more wait; `stop` runs on another thread until released.
PoolStopResult stop_with_five_queued(PoolStop mode, std::atomic<int>& ran) {
    ThreadPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    EXPECT_TRUE(pool.submit([&, released] {
        started.set_value();
        released.wait();
        ran.fetch_add(1);
    }));
    started.get_future().wait();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(pool.submit([&] { ran.fetch_add(1); }));
    }
    std::future<PoolStopResult> stopped =
        std::async(std::launch::async, [&] { return pool.stop(mode, std::chrono::milliseconds(10'000)); });
    // Once stopping, no job is taken any more.
    while (pool.submit([] {})) {
        std::this_thread::yield();
    }
    release.set_value();
    return stopped.get();
}

TEST(ThreadPoolTest, StopDrainsOrCancelsQueuedJobs) {
    const struct {
        PoolStop mode;
        std::size_t dropped;
        int ran;
    } cases[] = {{PoolStop::Drain, 0, 6}, {PoolStop::Cancel, 5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        std::atomic<int> ran{0};
        const PoolStopResult result = stop_with_five_queued(c.mode, ran);
        EXPECT_TRUE(result.joined);
        // The probe jobs `submit` took before stopping began count as drained or dropped too.
        if (c.mode == PoolStop::Cancel) {
            EXPECT_GE(result.dropped, c.dropped);
            EXPECT_EQ(ran.load(), c.ran);
        } else {
            EXPECT_EQ(result.dropped, c.dropped);
            EXPECT_EQ(ran.load(), c.ran);
        }
    }
}

// The worker let go at the stop outlives the pool: it went back to the freed pool's queue.
TEST(ThreadPoolTest, StopGivesUpOnAStuckJobAndTheWorkerOutlivesThePool) {
    auto pool = std::make_unique<ThreadPool>(1);
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::promise<void> started;
    auto job_gone = std::make_shared<std::promise<void>>();
    std::future<void> gone = job_gone->get_future();
    struct SignalOnDestroy {
        std::shared_ptr<std::promise<void>> gone;
        ~SignalOnDestroy() { gone->set_value(); }
    };
    auto signal = std::make_shared<SignalOnDestroy>();
    signal->gone = job_gone;
    ASSERT_TRUE(pool->submit([released, &started, signal = std::move(signal)] {
        started.set_value();
        released.wait();
    }));
    started.get_future().wait();
    const PoolStopResult result = pool->stop(PoolStop::Cancel, 20ms);
    EXPECT_FALSE(result.joined);
    EXPECT_FALSE(pool->submit([] {}));
    pool.reset();
    release->set_value();
    // The job is destroyed once the worker is done with it and back at the queue.
    EXPECT_EQ(gone.wait_for(10s), std::future_status::ready);
    // Not a wait for a result: it gives the worker's next look at the queue time to happen while
    // the sanitizers watch.
    std::this_thread::sleep_for(20ms);
}

TEST(ThreadPoolTest, ManySubmittersAndNestedMapsAllComplete) {
    ThreadPool pool(4);
    std::atomic<int> jobs{0};
    std::atomic<long> mapped{0};
    std::vector<std::thread> submitters;
    for (int s = 0; s < 4; ++s) {
        submitters.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                ASSERT_TRUE(pool.submit([&] { jobs.fetch_add(1); }));
            }
            const std::vector<int> items(200, 1);
            for (const int r : pool.parallel_map(items, [&](int v) {
                     const std::vector<int> inner{v, v};
                     int sum = 0;
                     for (const int x : pool.parallel_map(inner, [](int y) { return y; })) {
                         sum += x;
                     }
                     return sum;
                 })) {
                mapped.fetch_add(r);
            }
        });
    }
    for (std::thread& t : submitters) {
        t.join();
    }
    const PoolStopResult result = pool.stop(PoolStop::Drain, 10s);
    EXPECT_TRUE(result.joined);
    EXPECT_EQ(jobs.load(), 1000);
    EXPECT_EQ(mapped.load(), 4 * 200 * 2);
}

}  // namespace
}  // namespace kx::core
