#include "kx/core/config/app_config.h"

#include "kx/core/config/data_dir.h"

#include <vector>

namespace kx::config {

AppConfig AppConfig::make_default() {
    AppConfig config;
    config.save_path = config_file_path();
    return config;
}

namespace {

// Load bearing: declaration order is the file's key order and the array form's order.
std::vector<json::Field<AppConfig>> app_config_fields() {
    using json::absent;
    using json::field;
    return {
        field("version", &AppConfig::version, absent(int32_t{11})),
        field("first_run", &AppConfig::first_run, absent(true)),
        field("overlay_enabled", &AppConfig::overlay_enabled),
        field("general", &AppConfig::general),
        field("appearance", &AppConfig::appearance),
        field("rules", &AppConfig::rules),
        field("search", &AppConfig::search),
        field("ntp", &AppConfig::ntp),
        field("wallpaper", &AppConfig::wallpaper),
        field("weather", &AppConfig::weather),
        field("datetime", &AppConfig::datetime),
        field("todos", &AppConfig::todos),
        field("monitor", &AppConfig::monitor),
        field("notes", &AppConfig::notes),
        field("webdav", &AppConfig::webdav),
        field("hotkeys", &AppConfig::hotkeys),
        field("screenshot", &AppConfig::screenshot),
        field("clipboard", &AppConfig::clipboard),
        field("auto_clicker", &AppConfig::auto_clicker),
        field("quick_actions", &AppConfig::quick_actions),
        field("translate", &AppConfig::translate),
        field("proxy", &AppConfig::proxy),
        field("shutdown", &AppConfig::shutdown),
        field("merged", &AppConfig::merged),
        field("boxes", &AppConfig::boxes),
        field("pinned", &AppConfig::pinned),
        field("layout_profiles", &AppConfig::layout_profiles),
    };
}

}  // namespace

const json::RecordSchema<AppConfig>& AppConfig::json_schema() {
    static const json::RecordSchema<AppConfig> schema("AppConfig", app_config_fields());
    return schema;
}

std::expected<AppConfig, std::string> parse_app_config(std::string_view text) {
    return json::parse_json<AppConfig>(text);
}

void write_config_json(const AppConfig& config, std::string& out) {
    json::write_json(config, out, json::JsonStyle::Pretty);
}

}  // namespace kx::config
