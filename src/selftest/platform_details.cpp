#include "selftest/platform_details.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "selftest/debug_text.h"

namespace kx::selftest {
namespace {

std::string debug_number(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64] = {};
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end.ptr);
    // A whole number keeps its ".0", as a float's debug form does.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string debug_option(const std::optional<double>& value) {
    return value ? "Some(" + debug_number(*value) + ")" : "None";
}

std::string debug_option(const std::optional<std::string>& value) {
    return value ? "Some(" + debug_quoted(*value) + ")" : "None";
}

std::string_view debug_bool(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string sensor_packet_detail(const std::optional<monitor::SensorPacket>& packet) {
    if (!packet) {
        return "None";
    }
    const monitor::SensorPacket& p = *packet;
    std::string text = "Some(SensorPacket { v: " + std::to_string(p.v);
    text += ", name: " + debug_option(p.name);
    text += ", temp: " + debug_option(p.temp);
    text += ", clock: " + debug_option(p.clock);
    text += ", power: " + debug_option(p.power);
    text += ", volt: " + debug_option(p.volt);
    text += ", fan: " + debug_option(p.fan);
    text.append(", nofan: ").append(debug_bool(p.nofan));
    text.append(", hwok: ").append(debug_bool(p.hwok));
    text += ", note: " + debug_quoted(p.note) + " })";
    return text;
}

std::string monitor_detail(double cpu_load, double mem_used_mb, double mem_total_mb) {
    char buffer[128] = {};
    std::snprintf(buffer, sizeof buffer, "cpu=%.1f%% mem=%.0f/%.0fMB", cpu_load, mem_used_mb, mem_total_mb);
    return buffer;
}

}  // namespace kx::selftest
