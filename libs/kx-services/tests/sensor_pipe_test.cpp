// The sensor pipe's line format (writer and strict reader) and its name.
#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kx/services/monitor/sensor_packet.h"
#include "kx/services/monitor/sensor_pipe.h"
#include "kx/testing/scoped_env.h"

namespace kx::monitor {
namespace {

using namespace std::chrono_literals;

TEST(SensorLineTest, TheWriterKeepsKeyOrderAndLeavesAbsentValuesOut) {
    const SensorPacket p{
        .name = "CPU X", .temp = 45, .clock = 3591.5, .nofan = true, .hwok = true, .note = "仅 ACPI/PDH 可用"};
    EXPECT_EQ(sensor_packet_line(p),
              R"({"v":1,"name":"CPU X","temp":45.0,"clock":3591.5,"nofan":true,"hwok":true,"note":"仅 ACPI/PDH 可用"})"
              "\n");
    const SensorPacket full{.name = "a\"b",
                            .temp = 51.25,
                            .clock = 4200,
                            .power = 65.5,
                            .volt = 1.2,
                            .fan = 1210,
                            .note = "PawnIO 内核传感器在线"};
    const std::string line = sensor_packet_line(full);
    EXPECT_EQ(line, R"({"v":1,"name":"a\"b","temp":51.25,"clock":4200.0,"power":65.5,"volt":1.2,"fan":1210.0,)"
                    R"("nofan":false,"hwok":false,"note":"PawnIO 内核传感器在线"})"
                    "\n");
    EXPECT_EQ(parse_sensor_packet_line(std::string_view(line).substr(0, line.size() - 1)), full);
    // A value that is not finite is written as null and reads back as none.
    const SensorPacket odd{.temp = std::numeric_limits<double>::infinity()};
    EXPECT_EQ(sensor_packet_line(odd), R"({"v":1,"temp":null,"nofan":false,"hwok":false,"note":""})"
                                       "\n");
    EXPECT_EQ(parse_sensor_packet_line(R"({"v":1,"temp":null,"nofan":false,"hwok":false,"note":""})"), SensorPacket{});
}

TEST(SensorLineTest, TheReaderAcceptsOnlyWellFormedPackets) {
    struct Case {
        const char* line;
        std::optional<SensorPacket> packet;
    } cases[] = {
        {R"({"v":1})", SensorPacket{}},
        {"  {\"v\":1}\t\r", SensorPacket{}},
        {R"({"note":"n","v":1,"extra":{"x":[1,2]},"fan":900})", SensorPacket{.fan = 900, .note = "n"}},
        {R"({"v":1,"name":null,"temp":null})", SensorPacket{}},
        {R"([1,"CPU",40,null,null,null,null,true])", SensorPacket{.name = "CPU", .temp = 40, .nofan = true}},
        {R"({"v":2})", SensorPacket{.v = 2}},
        {R"({"v":1,"v":1})", std::nullopt},
        {R"({"v":1,"temp":40,"temp":41})", std::nullopt},
        {R"({"temp":40})", std::nullopt},
        {R"({"v":1,"note":null})", std::nullopt},
        {R"({"v":1,"nofan":null})", std::nullopt},
        {R"({"v":1}x)", std::nullopt},
        {R"([])", std::nullopt},
        {R"([1,null,null,null,null,null,null,false,false,"",0])", std::nullopt},
        {R"({"v":-1})", std::nullopt},
        {R"({"v":1.0})", std::nullopt},
        {R"({"v":4294967296})", std::nullopt},
        {R"({"v":1,"temp":"40"})", std::nullopt},
        {R"("v")", std::nullopt},
        {"", std::nullopt},
        {R"({"v":1})"
         "\n",
         SensorPacket{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_sensor_packet_line(c.line), c.packet);
    }
}

TEST(SensorLineTest, OnlyVersionOneReachesTheSlot) {
    reset_sensor_slot_for_testing();
    const SensorClock::time_point now = SensorClock::now();
    EXPECT_FALSE(accept_sensor_line(R"({"v":2,"temp":50})", now));
    EXPECT_EQ(latest_sensor_packet(now), std::nullopt);
    EXPECT_TRUE(accept_sensor_line(R"({"v":1,"temp":50})", now));
    EXPECT_FALSE(accept_sensor_line(R"({"v":1,"temp":51}x)", now));
    EXPECT_EQ(latest_sensor_packet(now), (SensorPacket{.temp = 50}));
    reset_sensor_slot_for_testing();
}

TEST(SensorLineBufferTest, LinesAreSplitAcrossChunksAndAnOversizedOneDropsTheConnection) {
    reset_sensor_slot_for_testing();
    const SensorClock::time_point now = SensorClock::now();
    SensorLineBuffer buffer;
    // Two lines in one chunk: the second stays; a line split over chunks is joined.
    EXPECT_TRUE(buffer.feed("{\"v\":1,\"fan\":1}\n{\"v\":1,\"fan\":2}\r\n{\"v\":1,", now));
    EXPECT_EQ(latest_sensor_packet(now), (SensorPacket{.fan = 2}));
    EXPECT_TRUE(buffer.feed("\"fan\":3}", now));
    EXPECT_EQ(latest_sensor_packet(now), (SensorPacket{.fan = 2}));
    buffer.finish(now);  // the last line needs no line feed
    EXPECT_EQ(latest_sensor_packet(now), (SensorPacket{.fan = 3}));

    // A line beyond the cap is dropped whole, the packet before it stays.
    SensorLineBuffer endless;
    const std::string chunk(8192, 'x');
    bool open = true;
    std::size_t fed = 0;
    while (open && fed <= kMaxSensorLineBytes) {
        open = endless.feed(chunk, now);
        fed += chunk.size();
    }
    EXPECT_FALSE(open);
    EXPECT_LE(fed, kMaxSensorLineBytes + chunk.size());
    EXPECT_EQ(latest_sensor_packet(now), (SensorPacket{.fan = 3}));

    // Invalid UTF-8 drops the connection too; a line just at the cap is still read.
    SensorLineBuffer bad;
    EXPECT_FALSE(bad.feed("{\"v\":1,\"note\":\"\xff\"}\n", now));
    SensorLineBuffer full;
    std::string at_cap = "{\"v\":1,\"fan\":4,\"pad\":\"";
    at_cap += std::string(kMaxSensorLineBytes - at_cap.size() - 2, 'p') + "\"}";
    ASSERT_EQ(at_cap.size(), kMaxSensorLineBytes);
    EXPECT_TRUE(full.feed(at_cap + "\n", now));
    EXPECT_EQ(latest_sensor_packet(now), (SensorPacket{.fan = 4}));
    reset_sensor_slot_for_testing();
}

TEST(SensorPipeNameTest, OverrideThenVariableThenDefault) {
    struct Case {
        std::optional<std::string> override_name;
        std::optional<std::string> variable;
        const char* name;
    } cases[] = {
        {std::nullopt, std::nullopt, "\\\\.\\pipe\\Quorrel.Sensors.v1"},
        {std::string("  "), std::nullopt, "\\\\.\\pipe\\Quorrel.Sensors.v1"},
        {std::string(" a "), std::string("kx"), "\\\\.\\pipe\\ a "},
        {std::nullopt, std::string(" kx "), "\\\\.\\pipe\\kx"},
        {std::string("\t"), std::string(" kx "), "\\\\.\\pipe\\kx"},
        {std::nullopt, std::string("   "), "\\\\.\\pipe\\Quorrel.Sensors.v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kx::testing::ScopedEnv variable("KX_SENSOR_PIPE", c.variable);
        set_sensor_pipe_override(c.override_name);
        EXPECT_EQ(sensor_pipe_name(), c.name);
    }
    set_sensor_pipe_override(std::nullopt);
}

}  // namespace
}  // namespace kx::monitor
