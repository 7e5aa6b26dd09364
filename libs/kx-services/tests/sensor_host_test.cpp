// The sensor host's packet: which source fills each value, and the note and hardware flag.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kx/services/sensors/sensor_host.h"

namespace kx::sensors {
namespace {

TEST(SensorHostPacketTest, NoteAndHardwareFlagFollowTheSources) {
    const PawnioReading hardware{.temperature = 52, .power = 40, .fan = 900, .nofan = false, .ok = true};
    const PawnioReading fan_only_chip_missing{.nofan = true};
    struct Case {
        const char* name;
        std::optional<PawnioReading> reading;
        std::optional<double> thermal;
        std::optional<double> clock_percent;
        monitor::SensorPacket packet;
        int thermal_reads;
    } cases[] = {
        {"reader",
         hardware,
         45.0,
         std::nullopt,
         {.name = "CPU X", .temp = 52, .power = 40, .fan = 900, .hwok = true, .note = std::string(kNoteHardware)},
         0},
        {"reader without values, thermal zone",
         fan_only_chip_missing,
         45.0,
         50.0,
         {.name = "CPU X", .temp = 45, .clock = 1800, .nofan = true, .hwok = true, .note = std::string(kNoteAcpiOnly)},
         1},
        {"thermal zone only",
         std::nullopt,
         45.0,
         std::nullopt,
         {.name = "CPU X", .temp = 45, .nofan = true, .hwok = true, .note = std::string(kNoteAcpiOnly)},
         1},
        {"clock only",
         std::nullopt,
         std::nullopt,
         100.0,
         {.name = "CPU X", .clock = 3600, .nofan = true, .hwok = true, .note = std::string(kNoteNoPawnio)},
         1},
        {"a counter at 1 % is no clock",
         std::nullopt,
         std::nullopt,
         1.0,
         {.name = "CPU X", .nofan = true, .hwok = false, .note = std::string(kNoteNoPawnio)},
         1},
        {"nothing",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {.name = "CPU X", .nofan = true, .hwok = false, .note = std::string(kNoteNoPawnio)},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        const auto thermal = [&] {
            ++reads;
            return c.thermal;
        };
        EXPECT_EQ(host_packet("CPU X", c.reading, thermal, c.clock_percent, 3600), c.packet);
        EXPECT_EQ(reads, c.thermal_reads);
    }
}

TEST(SensorHostPacketTest, ParentPidIsDecimalWithinThirtyTwoBits) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {"1234", 1234u},
        {"+1234", 1234u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"00000000001", 1u},
        {"99999999999999999999999", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_parent_pid(c.text), c.pid);
    }
}

}  // namespace
}  // namespace kx::sensors
