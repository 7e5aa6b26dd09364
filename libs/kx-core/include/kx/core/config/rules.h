#pragma once

// Desktop classification rules section and the wildcard matcher it shares with search.

#include "kx/core/json/codec.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::config {

// One classification rule. Member initializers are the missing-key values. Load bearing:
// declaration order is the written key order and the array form's order.
struct RuleRow {
    std::string type = "ext";
    std::string value;
    std::string target = "other";  // a box `id`
    bool enabled = true;

    static const json::RecordSchema<RuleRow>& json_schema();
    bool operator==(const RuleRow&) const = default;
};

// The four built-in extension rules (programs, documents, images, archives).
[[nodiscard]] std::vector<RuleRow> default_ext_rules();

// Member initializers are the section default and the missing-key values.
struct RulesCfg {
    bool takeover_system_icons = false;
    bool include_public_desktop = true;
    bool show_hidden = false;
    std::string unmatched_box = "other";
    int32_t batch_threshold = 500;
    std::vector<RuleRow> custom = default_ext_rules();  // tried in order

    // `RulesCfg::default`. (`default` is a keyword, hence the name.)
    [[nodiscard]] static RulesCfg make_default() { return RulesCfg{}; }

    static const json::RecordSchema<RulesCfg>& json_schema();
    bool operator==(const RulesCfg&) const = default;
};

// True when the whole `text` matches `pattern`, where '?' stands for one character and '*' for
// any run of characters, after full Unicode lower-casing of both (U+0130 becomes two
// characters). Bytes that are not valid UTF-8 count as U+FFFD each. No trimming.
[[nodiscard]] bool wildcard_match(std::string_view text, std::string_view pattern);

// `text` with the same full Unicode lower-casing, as UTF-8; bad bytes become U+FFFD each.
[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace kx::config
