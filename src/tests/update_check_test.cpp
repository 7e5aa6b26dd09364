/*
 * Drives the startup and the manual update check on the test's own thread, with the waiting,
 * checking, clock, saving and posting replaced by recording callbacks. A test fills in a `Seams`,
 * passes its `deps()` to one of the two workers and then reads the recorded fields. The startup
 * path waits first, then checks, stores the time and saves under the config lock, and posts a
 * result when there is a newer version. The manual path neither waits nor saves, and posts
 * up-to-date and failed outcomes too. The callbacks hold the `Seams` by pointer, so it has to
 * outlive the worker's run.
 */
#include "controller/update_check.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace kx::app {
namespace {

using std::chrono::seconds;

constexpr std::int64_t kNow = 1'767'225'600;
// Far from kNow, so an assertion can tell a stamp that was left alone from one that was rewritten.
constexpr std::int64_t kLastCheck = 1'000;

// Records what a worker asked of its seams; the check answers `answer`.
struct Seams {
    // A value holding an empty optional means the check succeeded and found nothing newer; an
    // unexpected string means the check failed.
    updater::UpdateCheck answer = std::optional<updater::UpdateInfo>();
    bool stop_during_wait = false;
    std::vector<seconds> waits;
    int checks = 0;
    std::vector<std::int64_t> saved_times;
    std::vector<bool> saved_under_lock;
    std::vector<std::unique_ptr<UpdateCheckResult>> posted;
    // Has to be set before a startup run: while it is null the probe cannot take the lock, and
    // every save would be recorded as locked.
    config::SharedConfig* shared = nullptr;

    UpdateCheckWorkerDeps deps() {
        return {
            .check =
                [this] {
                    ++checks;
                    return answer;
                },
            .wait =
                [this](seconds s) {
                    waits.push_back(s);
                    return !stop_during_wait;
                },
            .now_utc_secs = [] { return kNow; },
            .save = [this](const config::AppConfig& c) -> std::expected<void, std::string> {
                saved_times.push_back(c.general.last_update_check_ts);
                // Another thread cannot take the lock while the worker saves.
                bool free = false;
                // The question is put from a second thread because a thread that already holds a
                // non-recursive standard mutex must not call try_lock on it.
                std::thread probe([&] {
                    if (shared != nullptr && shared->mutex.try_lock()) {
                        free = true;
                        shared->mutex.unlock();
                    }
                });
                // Joining first makes the probe's write to `free` visible here and ends its use of
                // the captured local.
                probe.join();
                // A lock the probe could not take was held by the worker, so `free == false` is
                // recorded as true.
                saved_under_lock.push_back(!free);
                return std::unexpected(std::string("disk full"));  // a failed save is ignored
            },
            .post = [this](std::unique_ptr<UpdateCheckResult> r) { posted.push_back(std::move(r)); },
        };
    }
};

std::unique_ptr<config::SharedConfig> shared_with_last_check() {
    auto shared = std::make_unique<config::SharedConfig>();
    shared->config.general.last_update_check_ts = kLastCheck;
    return shared;
}

TEST(StartupUpdateCheckTest, UpToDateStoresTheTimeUnderTheLockAndPostsNothing) {
    std::unique_ptr<config::SharedConfig> owned = shared_with_last_check();
    config::SharedConfig& shared = *owned;
    Seams seams;
    seams.shared = &shared;
    run_startup_update_check(shared, seams.deps());
    // One wait of five seconds, and no second one after the check.
    EXPECT_EQ(seams.waits, std::vector<seconds>{seconds(5)});
    EXPECT_EQ(seams.checks, 1);
    // The save callback returned "disk full", yet the new time stays in the shared config and no
    // failure is posted.
    EXPECT_EQ(shared.config.general.last_update_check_ts, kNow);
    EXPECT_EQ(seams.saved_times, std::vector<std::int64_t>{kNow});
    EXPECT_EQ(seams.saved_under_lock, std::vector<bool>{true});
    EXPECT_TRUE(seams.posted.empty());
}

TEST(StartupUpdateCheckTest, ANewerVersionIsStoredAndPostedAsAutomatic) {
    std::unique_ptr<config::SharedConfig> owned = shared_with_last_check();
    config::SharedConfig& shared = *owned;
    Seams seams;
    seams.shared = &shared;
    seams.answer =
        std::optional<updater::UpdateInfo>(updater::UpdateInfo{.version = "2.5.0", .url = "https://x.test/"});
    run_startup_update_check(shared, seams.deps());
    EXPECT_EQ(shared.config.general.last_update_check_ts, kNow);
    // A fatal assertion, so that an empty list ends the test before `posted[0]` is read.
    ASSERT_EQ(seams.posted.size(), 1u);
    EXPECT_FALSE(seams.posted[0]->manual);
    // get_if gives null when the outcome holds another alternative, which is why the pointer is
    // asserted before use.
    const auto* info = std::get_if<updater::UpdateInfo>(&seams.posted[0]->outcome);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, "2.5.0");
}

TEST(StartupUpdateCheckTest, AFailureOrAStopStoresAndPostsNothing) {
    // With stop false the wait finishes and the one check fails; with stop true the wait returns
    // false and the check is never reached, so its count stays 0.
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped while waiting" : "the check failed");
        std::unique_ptr<config::SharedConfig> owned = shared_with_last_check();
        config::SharedConfig& shared = *owned;
        Seams seams;
        seams.shared = &shared;
        seams.answer = std::unexpected(std::string("HTTP status 404"));
        seams.stop_during_wait = stop;
        run_startup_update_check(shared, seams.deps());
        EXPECT_EQ(seams.checks, stop ? 0 : 1);
        // A failed check does not count as a check: the old stamp of 1000 survives, in memory and
        // without a save.
        EXPECT_EQ(shared.config.general.last_update_check_ts, kLastCheck);
        EXPECT_TRUE(seams.saved_times.empty());
        EXPECT_TRUE(seams.posted.empty());
    }
}

TEST(ManualUpdateCheckTest, EveryOutcomeIsPostedAsManualAndNothingIsStored) {
    const updater::UpdateCheck answers[] = {
        std::optional<updater::UpdateInfo>(),
        std::unexpected(std::string("the request timed out")),
        std::optional<updater::UpdateInfo>(updater::UpdateInfo{.version = "3", .url = "https://x.test/"}),
    };
    // One `Seams` serves all three runs, so the posts pile up in the order of `answers`: index 0
    // is up to date, 1 the failure, 2 the new version.
    Seams seams;
    for (const updater::UpdateCheck& answer : answers) {
        // The check callback reads `answer` when it is called, so it must be set before the worker
        // runs.
        seams.answer = answer;
        run_manual_update_check(seams.deps());
    }
    EXPECT_TRUE(seams.waits.empty());
    EXPECT_TRUE(seams.saved_times.empty());
    ASSERT_EQ(seams.posted.size(), 3u);
    for (const auto& posted : seams.posted) {
        EXPECT_TRUE(posted->manual);
    }
    EXPECT_TRUE(std::holds_alternative<UpdateCheckResult::UpToDate>(seams.posted[0]->outcome));
    const auto* failed = std::get_if<UpdateCheckResult::Failed>(&seams.posted[1]->outcome);
    ASSERT_NE(failed, nullptr);
    // The error text of the check arrives unchanged in the posted failure.
    EXPECT_EQ(failed->text, "the request timed out");
    const auto* info = std::get_if<updater::UpdateInfo>(&seams.posted[2]->outcome);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, "3");
}

}  // namespace
}  // namespace kx::app
