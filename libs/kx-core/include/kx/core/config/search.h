#pragma once

// File and application search section.

#include "kx/core/json/codec.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::config {

// Each builder returns new texts on every call. Folder entries keep their %NAME% references;
// the search engine expands them when it builds its folder sets.
[[nodiscard]] std::vector<std::string> default_cloud_dirs();       // 19 entries
[[nodiscard]] std::vector<std::string> default_search_excludes();  // 9 system folders + `default_cloud_dirs`
[[nodiscard]] std::vector<std::string> default_skip_names();       // "~$*"
[[nodiscard]] std::vector<std::string> default_quick_filters();    // 4 presets
[[nodiscard]] std::string default_search_sort();                   // "relevance"

// The sort words `sort` accepts; normalisation replaces any other text.
inline constexpr std::array<std::string_view, 5> kSearchSortWords = {"relevance", "name", "size", "created",
                                                                     "modified"};

// Load bearing: declaration order is the key order of the file and of the array form.
struct SearchCfg {
    bool enabled = true;
    std::vector<std::string> index_dirs;
    int32_t result_limit = 500;  // 0 or negative: no limit
    bool pinyin = true;
    bool double_ctrl = true;
    bool index_drives = true;
    bool custom_drives = false;
    std::vector<std::string> selected_drives;
    bool include_removable = false;
    std::vector<std::string> extra_dirs;
    std::vector<std::string> exclude_dirs = default_search_excludes();
    std::vector<std::string> skip_exts;
    std::vector<std::string> skip_names = default_skip_names();
    std::vector<std::string> portable_app_dirs;
    std::vector<std::string> app_aliases;
    std::vector<std::string> quick_filters = default_quick_filters();
    bool use_everything = false;
    bool everything_prompted = false;
    bool everything_checked = false;
    std::string everything_state;
    std::string everything_path;
    std::string everything_version;
    std::string everything_backend;
    std::string everything_checked_at;
    bool window_locked = false;
    bool close_on_outside_click = true;
    std::string sort = default_search_sort();
    bool window_moved = false;
    double window_x_ratio = 0.0;
    double window_y_ratio = 0.0;
    bool use_quicklook = true;
    std::string quicklook_dir;
    uint64_t max_index_items = 5000000;

    // The section default; a key missing from a present object takes the same value.
    [[nodiscard]] static SearchCfg make_default() { return {}; }

    static const json::RecordSchema<SearchCfg>& json_schema();
    bool operator==(const SearchCfg&) const = default;
};

// One quick-filter preset, "name|pattern|type|time|size".
struct QuickFilter {
    std::string name;     // label of its button
    std::string pattern;  // text for the search box; empty clears it
    uint8_t type = 0;     // 0 all .. 7 code
    uint8_t time = 0;     // 0 any .. 3 last 30 days
    uint8_t size = 0;     // 0 any .. 3 over 100 MB
};

// The name field: the text before the first "|" (the whole text without one).
[[nodiscard]] std::string_view quick_filter_name(std::string_view preset);

// Splits a preset at every "|"; nullopt (apply nothing) with fewer than five fields, fields
// after the fifth ignored. A code field that is not an optional "+" and digits of value 0..255,
// or is out of its filter's range, reads as 0. Never fails otherwise.
[[nodiscard]] std::optional<QuickFilter> parse_quick_filter(std::string_view preset);

// The limit button's next value: 100, 200, 500, 1000, 5000, no limit (0), back to 100. A limit
// of 0 or below counts as no limit; any other value outside the cycle steps to 1000.
[[nodiscard]] int32_t next_result_limit(int32_t current);

}  // namespace kx::config
