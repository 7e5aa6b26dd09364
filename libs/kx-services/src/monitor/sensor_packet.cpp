#include "kx/services/monitor/sensor_packet.h"

#include <memory>
#include <mutex>

#include "sensor_client.h"

namespace kx::monitor {

struct SensorSlot {
    std::mutex mutex;
    bool client_started = false;
    std::optional<SensorPacket> packet;
    SensorClock::time_point arrival{};
};

namespace {

SensorSlot& slot() {
    return *sensor_slot();
}

}  // namespace

std::shared_ptr<SensorSlot> sensor_slot() {
    // Never destroyed: the client thread may store a packet while the statics go at exit.
    static const auto* instance = new std::shared_ptr<SensorSlot>(std::make_shared<SensorSlot>());
    return *instance;
}

bool sensor_packet_fresh(std::chrono::nanoseconds age) {
    return age <= std::chrono::milliseconds(3500);
}

bool start_sensor_client() {
    return start_sensor_client(slot());
}

bool start_sensor_client(SensorSlot& s) {
    std::lock_guard lock(s.mutex);
    if (s.client_started) {
        return false;
    }
    s.client_started = true;
    detail::launch_sensor_client();
    return true;
}

bool sensor_client_started() {
    SensorSlot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.client_started;
}

void store_sensor_packet(SensorPacket packet, SensorClock::time_point arrival) {
    SensorSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.packet = std::move(packet);
    s.arrival = arrival;
}

std::optional<SensorPacket> latest_sensor_packet(SensorClock::time_point now) {
    return latest_sensor_packet(slot(), now);
}

std::optional<SensorPacket> latest_sensor_packet(SensorSlot& s, SensorClock::time_point now) {
    std::lock_guard lock(s.mutex);
    if (!s.packet || !sensor_packet_fresh(now - s.arrival)) {
        return std::nullopt;
    }
    return s.packet;
}

std::optional<SensorPacket> latest_sensor_packet() {
    return latest_sensor_packet(SensorClock::now());
}

void reset_sensor_slot_for_testing() {
    SensorSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.client_started = false;
    s.packet.reset();
}

}  // namespace kx::monitor
