#pragma once

// Per-display layout profiles: where the movable desktop elements stood under one display
// configuration.

#include "kx/core/json/codec.h"

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kx::config {

struct AppConfig;

// The placement of one element. Load bearing: declaration order is the key order.
struct WidgetPosSnap {
    double x_ratio = 0.0;  // required on reading
    double y_ratio = 0.0;  // required on reading
    std::string anchor;    // panels only
    double margin_x = 0.0;
    double margin_y = 0.0;

    static const json::RecordSchema<WidgetPosSnap>& json_schema();
    bool operator==(const WidgetPosSnap&) const = default;
};

// (x_ratio, y_ratio) of a note; a JSON array of exactly two numbers.
using NotePos = std::pair<double, double>;

// One profile. Load bearing: declaration order is the key order.
struct ScreenLayoutSnapshot {
    std::optional<WidgetPosSnap> merged;
    std::map<std::string, WidgetPosSnap> pin_boxes;  // folder box `id` -> position
    std::optional<WidgetPosSnap> datetime;
    std::optional<WidgetPosSnap> todos;
    std::optional<WidgetPosSnap> monitor;
    std::map<std::string, NotePos> notes;  // note id -> position

    static const json::RecordSchema<ScreenLayoutSnapshot>& json_schema();
    bool operator==(const ScreenLayoutSnapshot&) const = default;
};

// `save_layout_profile` keeps `layout_profiles` at this many entries or fewer.
inline constexpr std::size_t kMaxLayoutProfiles = 16;

struct NoteLayoutPos {
    std::string id;
    double x_ratio = 0.0;
    double y_ratio = 0.0;
};

// Takes a profile of `config` under `key` (stored exactly as given), replacing one of that key;
// a new key at `kMaxLayoutProfiles` or more first evicts the map's first entry. A key that is
// empty or only Unicode white space changes nothing. Memory only: the caller saves.
void save_layout_profile(AppConfig& config, std::string_view key, std::span<const NoteLayoutPos> notes);

}  // namespace kx::config

namespace kx::json {

template <>
struct JsonType<std::pair<double, double>> {
    static std::string_view expected() { return "a pair of numbers"; }
    static bool read(JsonReader& r, std::pair<double, double>& out) {
        if (!r.begin_array(expected())) {
            return false;
        }
        double values[2] = {0.0, 0.0};
        std::size_t count = 0;
        for (bool first = true; r.next_element(first); ++count) {
            if (count >= 2) {
                return r.fail("invalid length 3 or more, expected a pair of numbers");
            }
            if (!JsonType<double>::read(r, values[count])) {
                return false;
            }
        }
        if (!r.ok()) {
            return false;
        }
        if (count != 2) {
            return r.fail("invalid length " + std::to_string(count) + ", expected a pair of numbers");
        }
        out = {values[0], values[1]};
        return true;
    }
    static void write(JsonWriter& w, const std::pair<double, double>& value) {
        w.begin_array();
        w.f64_value(value.first);
        w.f64_value(value.second);
        w.end_array();
    }
};

}  // namespace kx::json
