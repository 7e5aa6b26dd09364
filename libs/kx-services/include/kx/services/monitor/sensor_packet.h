#pragma once

// The newest reading of the elevated sensor host, kept in one process-wide slot. The pipe client
// that fills the slot is its only writer; any thread reads it. The slot's mutex is held only for a
// test-and-set of the client-started flag, a store or a copy.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kx::monitor {

// One line of the sensor pipe.
struct SensorPacket {
    std::uint32_t v = 1;
    std::optional<std::string> name;
    std::optional<double> temp;   // °C
    std::optional<double> clock;  // MHz
    std::optional<double> power;  // W
    std::optional<double> volt;   // V
    std::optional<double> fan;    // RPM
    bool nofan = false;
    bool hwok = false;
    std::string note;
    friend bool operator==(const SensorPacket&, const SensorPacket&) = default;
};

using SensorClock = std::chrono::steady_clock;

// A packet counts while its age is at most 3.5 s: less than 3 whole seconds, or 3 seconds and at
// most 500,000,000 ns. A negative age (a clock that went back) counts as fresh.
[[nodiscard]] bool sensor_packet_fresh(std::chrono::nanoseconds age);

// The process's one slot. Shared: a reader that keeps it (the sampler thread's sources) may still
// use it while the runtime destroys its statics at exit.
struct SensorSlot;
[[nodiscard]] std::shared_ptr<SensorSlot> sensor_slot();

// Marks the sensor client started and starts the thread "sensor-client", at most once per
// process; true for the call that did it.
bool start_sensor_client();
bool start_sensor_client(SensorSlot& slot);
[[nodiscard]] bool sensor_client_started();

// The writer's side: replaces the packet and its arrival instant whole.
void store_sensor_packet(SensorPacket packet, SensorClock::time_point arrival);

// A copy of the stored packet when it is fresh at `now`; nothing otherwise.
[[nodiscard]] std::optional<SensorPacket> latest_sensor_packet(SensorClock::time_point now);
[[nodiscard]] std::optional<SensorPacket> latest_sensor_packet();
[[nodiscard]] std::optional<SensorPacket> latest_sensor_packet(SensorSlot& slot, SensorClock::time_point now);

// Empties the slot and clears the client-started flag.
void reset_sensor_slot_for_testing();

}  // namespace kx::monitor
