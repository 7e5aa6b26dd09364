#pragma once

// The sensor pipe's line format and name. One packet is one compact JSON object and a line
// feed; the reader is strict (rules with each function). Pure but for the name's override and
// environment variable.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kx/services/monitor/sensor_packet.h"

namespace kx::monitor {

inline constexpr std::string_view kSensorPipePrefix = "\\\\.\\pipe\\";
inline constexpr std::string_view kDefaultSensorPipe = "Quorrel.Sensors.v1";

// The compact object in key order (v, name, temp, clock, power, volt, fan, nofan, hwok, note),
// absent values left out, a float that is not finite null, then a line feed.
[[nodiscard]] std::string sensor_packet_line(const SensorPacket& packet);

// One line without its line feed (one carriage return at its end is dropped): an object with
// keys in any order (unknown ones skipped, a known one twice rejected, `v` required as an
// unsigned 32-bit integer, null allowed for `name` and the floats only), or an array of the ten
// values in order (missing ones at the end take their defaults, an empty array rejected). White
// space may surround the value; anything else rejects the line.
[[nodiscard]] std::optional<SensorPacket> parse_sensor_packet_line(std::string_view line);

// What the client does with one line: a packet of version 1 goes into the process's slot with
// `arrival`; true when it did.
bool accept_sensor_line(std::string_view line, SensorClock::time_point arrival);

// The longest line the client collects: any local process can serve the pipe's name, and an
// endless line would grow without bound.
inline constexpr std::size_t kMaxSensorLineBytes = 64 * 1024;

// The client's side of one connection: bytes in, each complete line to `accept_sensor_line`.
class SensorLineBuffer {
public:
    // False: drop the connection (a line longer than `kMaxSensorLineBytes` or not valid UTF-8);
    // the lines before it were taken.
    [[nodiscard]] bool feed(std::string_view bytes, SensorClock::time_point arrival);
    // The stream ended: bytes after the last line feed still form a line.
    void finish(SensorClock::time_point arrival);

private:
    [[nodiscard]] bool take_line(SensorClock::time_point arrival);
    std::string line_;
};

// "\\.\pipe\" and the override (as stored, when not blank), else `KX_SENSOR_PIPE` trimmed (when
// not blank), else the default name. Read anew for every connection.
[[nodiscard]] std::string sensor_pipe_name();
// Stores or (none) clears the override.
void set_sensor_pipe_override(std::optional<std::string> name);

// One connection of the client: opens the pipe for reading, reads only from a server whose image
// is this program's executable, and takes lines until the stream ends or a line is dropped.
// False when no connection was made or its server was refused. The native build makes none.
bool run_sensor_client_connection();
// The "sensor-client" thread's body: connections for ever, one attempt a second while none is
// made (a connection that ended is followed at once by the next attempt).
[[noreturn]] void sensor_client_loop();
// The image a server must have; none: the running executable.
void set_sensor_server_image_for_testing(std::optional<std::filesystem::path> image);

}  // namespace kx::monitor
