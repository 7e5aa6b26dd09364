// "--probe-sensors": the client is started and the host's first packet awaited before the report.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/probe_sensors_mode.h"

namespace kx::app {
namespace {

using namespace std::chrono_literals;

struct Probe {
    std::vector<std::string> log;
    std::chrono::steady_clock::time_point now{std::chrono::hours(10)};
    std::optional<std::chrono::steady_clock::time_point> packet_at;
    std::string printed;

    ProbeSensorsDeps deps() {
        return {.start_sensor_client = [this] { log.push_back("start"); },
                .latest_packet =
                    [this] {
                        return packet_at && now >= *packet_at
                                   ? std::optional<monitor::SensorPacket>(monitor::SensorPacket{})
                                   : std::nullopt;
                    },
                .now = [this] { return now; },
                .sleep = [this](std::chrono::milliseconds d) { now += d; },
                .report =
                    [this] {
                        log.push_back(packet_at && now >= *packet_at ? "report with packet" : "report without");
                        return std::string("CPU: x\n");
                    }};
    }
    LineSink sink() {
        return [this](std::string_view text) { printed += text; };
    }
};

TEST(ProbeSensorsTest, TheReportWaitsForTheFirstPacketAtMostOneAndAHalfSeconds) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> packet_after;
        std::chrono::milliseconds waited;
        const char* report;
    } cases[] = {
        {"a packet after 300 ms", 300ms, 300ms, "report with packet"},
        {"a packet already there", 0ms, 0ms, "report with packet"},
        {"no packet", std::nullopt, 1500ms, "report without"},
        {"a packet too late", 2s, 1500ms, "report without"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        const auto started = p.now;
        if (c.packet_after) {
            p.packet_at = p.now + *c.packet_after;
        }
        EXPECT_EQ(run_probe_sensors(p.sink(), p.deps()), 0);
        EXPECT_EQ(p.log, (std::vector<std::string>{"start", c.report}));
        EXPECT_EQ(p.now - started, c.waited);
        EXPECT_EQ(p.printed, "CPU: x\n\n");
    }
}

}  // namespace
}  // namespace kx::app
