// The replacer's start time in its log under several time zones (POSIX `TZ`).
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/paths.h"
#include "kx/testing/scoped_env.h"
#include "main/apply_update.h"

#include <time.h>

namespace kx::app {
namespace {

namespace fs = std::filesystem;

class LogOnly final : public ReplacerFiles {
public:
    std::string log;
    std::expected<void, std::string> copy_over(const fs::path&, const fs::path&) override { return {}; }
    bool rename(const fs::path&, const fs::path&) override { return false; }
    void remove(const fs::path&) override {}
    bool exists(const fs::path&) override { return true; }
    void write_log(const fs::path&, std::string_view text) override { log = std::string(text); }
};

TEST(ApplyUpdateTimeTest, TheStartTimeHasTheLocalOffsetAndOnlyTheFractionDigitsItNeeds) {
    using namespace std::chrono;
    // 2026-05-01T01:30:12Z
    const system_clock::time_point base = system_clock::from_time_t(1'777'599'012);
    struct Case {
        const char* zone;
        nanoseconds fraction;
        const char* time;
    };
    const Case cases[] = {
        {"CST-8", nanoseconds(0), "2026-05-01T09:30:12+08:00"},
        {"CST-8", milliseconds(250), "2026-05-01T09:30:12.250+08:00"},
        {"UTC0", microseconds(1), "2026-05-01T01:30:12.000001+00:00"},
        {"UTC0", nanoseconds(7), "2026-05-01T01:30:12.000000007+00:00"},
        {"EST5", nanoseconds(0), "2026-04-30T20:30:12-05:00"},
        {"IST-5:30", nanoseconds(0), "2026-05-01T07:00:12+05:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        kx::testing::ScopedEnv tz("TZ", std::string(c.zone));
        tzset();
        LogOnly files;
        const std::vector<std::string> args{"Velloran.exe", "--apply-update", "0", "Velloran.exe"};
        (void)apply_update(args, {.files = &files,
                                  .source = core::path_from_utf8("new.exe"),
                                  .temp_folder = core::path_from_utf8("/tmp"),
                                  .wait_for_exit = [](std::uint32_t, milliseconds) {},
                                  .sleep = [](milliseconds) {},
                                  .now = [&] { return base + duration_cast<system_clock::duration>(c.fraction); },
                                  .start = [](const fs::path&, const fs::path&) {}});
        EXPECT_TRUE(files.log.starts_with(std::string("[") + c.time + "] apply-update waiting for PID 0 -> "))
            << files.log;
    }
    tzset();
}

}  // namespace
}  // namespace kx::app
