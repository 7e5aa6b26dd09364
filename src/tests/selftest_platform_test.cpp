// The detail texts of the sensor and monitor suites.
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "selftest/platform_details.h"

namespace kx::selftest {
namespace {

TEST(SelftestPlatformTest, SensorDetailDumpsTheTenFieldsOrNone) {
    EXPECT_EQ(sensor_packet_detail(std::nullopt), "None");

    monitor::SensorPacket bare;
    EXPECT_EQ(sensor_packet_detail(bare),
              "Some(SensorPacket { v: 1, name: None, temp: None, clock: None, power: None, volt: None, fan: None, "
              "nofan: false, hwok: false, note: \"\" })");

    monitor::SensorPacket full;
    full.v = 1;
    full.name = "Intel \"Core\" i7";
    full.temp = 45.5;
    full.clock = 2500;
    full.power = 0.1;
    full.volt = 1.25;
    full.fan = std::numeric_limits<double>::quiet_NaN();
    full.nofan = true;
    full.hwok = true;
    full.note = "仅 ACPI/PDH 可用\n";
    EXPECT_EQ(sensor_packet_detail(full),
              "Some(SensorPacket { v: 1, name: Some(\"Intel \\\"Core\\\" i7\"), temp: Some(45.5), clock: Some(2500.0), "
              "power: Some(0.1), volt: Some(1.25), fan: Some(NaN), nofan: true, hwok: true, "
              "note: \"仅 ACPI/PDH 可用\\n\" })");
}

TEST(SelftestPlatformTest, MonitorDetailRoundsLoadToOneDecimalAndMemoryToWholeMegabytes) {
    struct Case {
        double cpu;
        double used;
        double total;
        std::string_view text;
    };
    const Case cases[] = {
        {12.46, 8123.4, 16301.0, "cpu=12.5% mem=8123/16301MB"},
        {0, 0, 0, "cpu=0.0% mem=0/0MB"},
        {100, 511.5, 2047.6, "cpu=100.0% mem=512/2048MB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(monitor_detail(c.cpu, c.used, c.total), c.text);
    }
}

}  // namespace
}  // namespace kx::selftest
