#include "kx/core/config/search.h"

#include <charconv>

namespace kx::config {

std::vector<std::string> default_cloud_dirs() {
    return {
        "%USERPROFILE%\\WPS Cloud Files",
        "%LOCALAPPDATA%\\Kingsoft\\WPS Cloud Files",
        "WPS Cloud Files",
        "WPS网盘",
        "%USERPROFILE%\\OneDrive",
        "OneDrive",
        "BaiduNetdisk",
        "百度网盘",
        "AliyunDrive",
        "阿里云盘",
        "QuarkCloudDrive",
        "夸克网盘",
        "Nutstore",
        "我的坚果云",
        "坚果云",
        "Weiyun",
        "iCloudDrive",
        "Dropbox",
        "Google Drive",
    };
}

std::vector<std::string> default_search_excludes() {
    std::vector<std::string> dirs = {
        "%WINDIR%\\WinSxS",
        "%WINDIR%\\Installer",
        "%WINDIR%\\servicing",
        "%WINDIR%\\SoftwareDistribution",
        "%WINDIR%\\assembly",
        "%WINDIR%\\System32\\DriverStore",
        "%WINDIR%\\Prefetch",
        "%SystemDrive%\\$WinREAgent",
        "%TEMP%",
    };
    for (std::string& dir : default_cloud_dirs()) {
        dirs.push_back(std::move(dir));
    }
    return dirs;
}

std::vector<std::string> default_skip_names() {
    return {"~$*"};
}

std::vector<std::string> default_quick_filters() {
    return {
        "最近文档||3|2|0",
        "PDF 文档|*.pdf|0|0|0",
        "图片||4|0|0",
        "大文件 >10MB||1|0|2",
    };
}

std::string default_search_sort() {
    return "relevance";
}

namespace {

std::vector<json::Field<SearchCfg>> search_fields() {
    using json::field;
    return {
        field("enabled", &SearchCfg::enabled),
        field("index_dirs", &SearchCfg::index_dirs),
        field("result_limit", &SearchCfg::result_limit),
        field("pinyin", &SearchCfg::pinyin),
        field("double_ctrl", &SearchCfg::double_ctrl),
        field("index_drives", &SearchCfg::index_drives),
        field("custom_drives", &SearchCfg::custom_drives),
        field("selected_drives", &SearchCfg::selected_drives),
        field("include_removable", &SearchCfg::include_removable),
        field("extra_dirs", &SearchCfg::extra_dirs),
        field("exclude_dirs", &SearchCfg::exclude_dirs),
        field("skip_exts", &SearchCfg::skip_exts),
        field("skip_names", &SearchCfg::skip_names),
        field("portable_app_dirs", &SearchCfg::portable_app_dirs),
        field("app_aliases", &SearchCfg::app_aliases),
        field("quick_filters", &SearchCfg::quick_filters),
        field("use_everything", &SearchCfg::use_everything),
        field("everything_prompted", &SearchCfg::everything_prompted),
        field("everything_checked", &SearchCfg::everything_checked),
        field("everything_state", &SearchCfg::everything_state),
        field("everything_path", &SearchCfg::everything_path),
        field("everything_version", &SearchCfg::everything_version),
        field("everything_backend", &SearchCfg::everything_backend),
        field("everything_checked_at", &SearchCfg::everything_checked_at),
        field("window_locked", &SearchCfg::window_locked),
        field("close_on_outside_click", &SearchCfg::close_on_outside_click),
        field("sort", &SearchCfg::sort),
        field("window_moved", &SearchCfg::window_moved),
        field("window_x_ratio", &SearchCfg::window_x_ratio),
        field("window_y_ratio", &SearchCfg::window_y_ratio),
        field("use_quicklook", &SearchCfg::use_quicklook),
        field("quicklook_dir", &SearchCfg::quicklook_dir),
        field("max_index_items", &SearchCfg::max_index_items),
    };
}

// An optional "+" then digits, 0..255; anything else is 0.
uint8_t preset_code(std::string_view field, uint8_t limit) {
    if (field.starts_with('+')) {
        field.remove_prefix(1);
    }
    if (field.empty()) {
        return 0;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size() || value > 255 || value >= limit) {
        return 0;
    }
    return static_cast<uint8_t>(value);
}

}  // namespace

const json::RecordSchema<SearchCfg>& SearchCfg::json_schema() {
    static const json::RecordSchema<SearchCfg> schema("SearchCfg", search_fields());
    return schema;
}

std::string_view quick_filter_name(std::string_view preset) {
    return preset.substr(0, preset.find('|'));
}

std::optional<QuickFilter> parse_quick_filter(std::string_view preset) {
    constexpr size_t kFields = 5;
    std::string_view fields[kFields];
    size_t count = 0;
    while (count < kFields) {
        const size_t bar = preset.find('|');
        fields[count++] = preset.substr(0, bar);
        if (bar == std::string_view::npos) {
            break;
        }
        preset.remove_prefix(bar + 1);
    }
    if (count < kFields) {
        return std::nullopt;
    }
    return QuickFilter{
        .name = std::string(fields[0]),
        .pattern = std::string(fields[1]),
        .type = preset_code(fields[2], 8),
        .time = preset_code(fields[3], 4),
        .size = preset_code(fields[4], 4),
    };
}

int32_t next_result_limit(int32_t current) {
    if (current <= 0) {
        return 100;
    }
    switch (current) {
        case 100:
            return 200;
        case 200:
            return 500;
        case 500:
            return 1000;
        case 1000:
            return 5000;
        case 5000:
            return 0;
        default:
            return 1000;
    }
}

}  // namespace kx::config
