#include "kx/core/config/layout.h"

#include "kx/core/config/app_config.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"
#include "kx/core/text.h"

#include <algorithm>
#include <vector>

namespace kx::config {

namespace {

std::vector<json::Field<WidgetPosSnap>> widget_pos_fields() {
    using json::field;
    return {
        field("x_ratio", &WidgetPosSnap::x_ratio, json::required),
        field("y_ratio", &WidgetPosSnap::y_ratio, json::required),
        field("anchor", &WidgetPosSnap::anchor),
        field("margin_x", &WidgetPosSnap::margin_x),
        field("margin_y", &WidgetPosSnap::margin_y),
    };
}

std::vector<json::Field<ScreenLayoutSnapshot>> snapshot_fields() {
    using json::field;
    return {
        field("merged", &ScreenLayoutSnapshot::merged),     field("pin_boxes", &ScreenLayoutSnapshot::pin_boxes),
        field("datetime", &ScreenLayoutSnapshot::datetime), field("todos", &ScreenLayoutSnapshot::todos),
        field("monitor", &ScreenLayoutSnapshot::monitor),   field("notes", &ScreenLayoutSnapshot::notes),
    };
}

// The White_Space characters of Unicode; all of them lie in the BMP.
bool is_unicode_space(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank_key(std::string_view key) {
    return std::ranges::all_of(core::utf8_to_utf16(key), is_unicode_space);
}

WidgetPosSnap box_position(const BoxSpec& box) {
    return {.x_ratio = box.x_ratio, .y_ratio = box.y_ratio, .anchor = {}, .margin_x = 0.0, .margin_y = 0.0};
}

template <class Section>
WidgetPosSnap panel_snap(const Section& section) {
    return {.x_ratio = section.x_ratio,
            .y_ratio = section.y_ratio,
            .anchor = section.anchor,
            .margin_x = section.margin_x,
            .margin_y = section.margin_y};
}

ScreenLayoutSnapshot take_snapshot(const AppConfig& config, std::span<const NoteLayoutPos> notes) {
    ScreenLayoutSnapshot snapshot;
    for (const BoxSpec& box : config.boxes) {
        if (is_folder_box(box)) {
            snapshot.pin_boxes.insert_or_assign(box.id, box_position(box));
        }
    }
    for (const NoteLayoutPos& note : notes) {
        snapshot.notes.insert_or_assign(note.id, NotePos{note.x_ratio, note.y_ratio});
    }
    snapshot.merged = box_position(config.merged);
    snapshot.datetime = panel_snap(config.datetime);
    snapshot.todos = panel_snap(config.todos);
    snapshot.monitor = panel_snap(config.monitor);
    return snapshot;
}

}  // namespace

const json::RecordSchema<WidgetPosSnap>& WidgetPosSnap::json_schema() {
    static const json::RecordSchema<WidgetPosSnap> schema("WidgetPosSnap", widget_pos_fields());
    return schema;
}

const json::RecordSchema<ScreenLayoutSnapshot>& ScreenLayoutSnapshot::json_schema() {
    static const json::RecordSchema<ScreenLayoutSnapshot> schema("ScreenLayoutSnapshot", snapshot_fields());
    return schema;
}

void save_layout_profile(AppConfig& config, std::string_view key, std::span<const NoteLayoutPos> notes) {
    if (is_blank_key(key)) {
        return;
    }
    ScreenLayoutSnapshot snapshot = take_snapshot(config, notes);
    std::map<std::string, ScreenLayoutSnapshot>& profiles = config.layout_profiles;
    const std::string stored_key(key);
    if (auto it = profiles.find(stored_key); it != profiles.end()) {
        it->second = std::move(snapshot);
        return;
    }
    if (profiles.size() >= kMaxLayoutProfiles) {
        profiles.erase(profiles.begin());
    }
    profiles.emplace(stored_key, std::move(snapshot));
}

std::expected<void, std::string> AppConfig::reset_layout() {
    const std::filesystem::path file = save_path.empty() ? config_file_path() : save_path;
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        (void)save_config_history(file);
    }
    boxes = default_boxes();
    merged = default_merged_box();
    rules = RulesCfg::make_default();
    pinned.clear();
    datetime.x_ratio = 0.78;
    datetime.y_ratio = 0.015;
    monitor.x_ratio = 0.8;
    monitor.y_ratio = 0.58;
    reflow_pending = true;
    return save_config(*this, HistoryCopy::Skip);
}

}  // namespace kx::config
