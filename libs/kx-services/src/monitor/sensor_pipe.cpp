#include "kx/services/monitor/sensor_pipe.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "kx/core/env.h"
#include "kx/core/json/reader.h"
#include "kx/core/json/writer.h"
#include "kx/core/text.h"

namespace kx::monitor {
namespace {

enum class Key { V, Name, Temp, Clock, Power, Volt, Fan, NoFan, HwOk, Note };
constexpr std::size_t kKeyCount = 10;
constexpr std::string_view kKeys[kKeyCount] = {"v",    "name", "temp",  "clock", "power",
                                               "volt", "fan",  "nofan", "hwok",  "note"};

void write_float(json::JsonWriter& w, std::string_view key, const std::optional<double>& value) {
    if (!value) {
        return;
    }
    w.key(key);
    if (std::isfinite(*value)) {
        w.f64_value(*value);
    } else {
        w.null_value();
    }
}

// One of the five float keys.
std::optional<double>& float_field(SensorPacket& p, Key key) {
    switch (key) {
        case Key::Temp:
            return p.temp;
        case Key::Clock:
            return p.clock;
        case Key::Power:
            return p.power;
        case Key::Volt:
            return p.volt;
        default:
            return p.fan;
    }
}

// Reads the value of `key` into `p`; false rejects the line.
bool read_field(json::JsonReader& r, Key key, SensorPacket& p) {
    const std::optional<json::JsonKind> kind = r.peek();
    if (!kind) {
        return false;
    }
    if (key == Key::V) {
        json::JsonNumber n;
        if (!r.read_number(n, "u32") || n.form != json::JsonNumber::Form::Unsigned ||
            n.u > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        p.v = static_cast<std::uint32_t>(n.u);
        return true;
    }
    if (key == Key::NoFan || key == Key::HwOk) {
        return r.read_bool(key == Key::NoFan ? p.nofan : p.hwok, "a boolean");
    }
    if (key == Key::Note) {
        return r.read_string(p.note, "a string");
    }
    if (*kind == json::JsonKind::Null) {
        return r.read_null("null");
    }
    if (key == Key::Name) {
        std::string name;
        if (!r.read_string(name, "a string")) {
            return false;
        }
        p.name = std::move(name);
        return true;
    }
    json::JsonNumber n;
    if (!r.read_number(n, "f64")) {
        return false;
    }
    float_field(p, key) = n.f;
    return true;
}

std::optional<Key> key_of(std::string_view name) {
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        if (kKeys[i] == name) {
            return static_cast<Key>(i);
        }
    }
    return std::nullopt;
}

bool read_object(json::JsonReader& r, SensorPacket& p) {
    if (!r.begin_object("a packet")) {
        return false;
    }
    bool seen[kKeyCount] = {};
    bool first = true;
    std::string name;
    while (r.next_member(first, name)) {
        const std::optional<Key> key = key_of(name);
        if (!key) {
            if (!r.skip_value()) {
                return false;
            }
            continue;
        }
        bool& was_seen = seen[static_cast<std::size_t>(*key)];
        if (was_seen || !read_field(r, *key, p)) {
            return false;
        }
        was_seen = true;
    }
    return r.ok() && seen[static_cast<std::size_t>(Key::V)];
}

bool read_array(json::JsonReader& r, SensorPacket& p) {
    if (!r.begin_array("a packet")) {
        return false;
    }
    bool first = true;
    std::size_t count = 0;
    while (r.next_element(first)) {
        if (count == kKeyCount || !read_field(r, static_cast<Key>(count), p)) {
            return false;
        }
        ++count;
    }
    return r.ok() && count > 0;
}

struct PipeOverride {
    std::mutex mutex;
    std::optional<std::string> name;
};

// Never destroyed: a client thread may still ask for the name while the statics go at exit.
PipeOverride& pipe_override() {
    static auto* instance = new PipeOverride();
    return *instance;
}

}  // namespace

std::string sensor_packet_line(const SensorPacket& packet) {
    std::string out;
    out.reserve(128);
    json::JsonWriter w(out, json::JsonStyle::Compact);
    w.begin_object();
    w.key("v");
    w.uint_value(packet.v);
    if (packet.name) {
        w.key("name");
        w.string_value(*packet.name);
    }
    write_float(w, "temp", packet.temp);
    write_float(w, "clock", packet.clock);
    write_float(w, "power", packet.power);
    write_float(w, "volt", packet.volt);
    write_float(w, "fan", packet.fan);
    w.key("nofan");
    w.bool_value(packet.nofan);
    w.key("hwok");
    w.bool_value(packet.hwok);
    w.key("note");
    w.string_value(packet.note);
    w.end_object();
    out.push_back('\n');
    return out;
}

std::optional<SensorPacket> parse_sensor_packet_line(std::string_view line) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    json::JsonReader r(line);
    const std::optional<json::JsonKind> kind = r.peek();
    SensorPacket p;
    bool read = false;
    if (kind == json::JsonKind::Object) {
        read = read_object(r, p);
    } else if (kind == json::JsonKind::Array) {
        read = read_array(r, p);
    }
    if (!read || !r.finish()) {
        return std::nullopt;
    }
    return p;
}

bool accept_sensor_line(std::string_view line, SensorClock::time_point arrival) {
    std::optional<SensorPacket> packet = parse_sensor_packet_line(line);
    if (!packet || packet->v != 1) {
        return false;
    }
    store_sensor_packet(std::move(*packet), arrival);
    return true;
}

bool SensorLineBuffer::take_line(SensorClock::time_point arrival) {
    if (!core::is_valid_utf8(line_)) {
        line_.clear();
        return false;
    }
    (void)accept_sensor_line(line_, arrival);
    line_.clear();
    return true;
}

bool SensorLineBuffer::feed(std::string_view bytes, SensorClock::time_point arrival) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        if (line_.size() + part.size() > kMaxSensorLineBytes) {
            line_.clear();
            return false;
        }
        line_.append(part);
        if (end == std::string_view::npos) {
            return true;
        }
        if (!take_line(arrival)) {
            return false;
        }
        bytes.remove_prefix(end + 1);
    }
    return true;
}

void SensorLineBuffer::finish(SensorClock::time_point arrival) {
    if (!line_.empty()) {
        (void)take_line(arrival);
    }
}

std::string sensor_pipe_name() {
    std::optional<std::string> stored;
    {
        PipeOverride& o = pipe_override();
        std::lock_guard lock(o.mutex);
        stored = o.name;
    }
    if (stored && !core::trim_white_space(*stored).empty()) {
        return std::string(kSensorPipePrefix) + *stored;
    }
    if (const std::optional<std::string> env = core::get_env("KX_SENSOR_PIPE")) {
        const std::string_view trimmed = core::trim_white_space(*env);
        if (!trimmed.empty()) {
            return std::string(kSensorPipePrefix) + std::string(trimmed);
        }
    }
    return std::string(kSensorPipePrefix) + std::string(kDefaultSensorPipe);
}

void set_sensor_pipe_override(std::optional<std::string> name) {
    PipeOverride& o = pipe_override();
    std::lock_guard lock(o.mutex);
    o.name = std::move(name);
}

}  // namespace kx::monitor
