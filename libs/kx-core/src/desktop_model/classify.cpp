#include "kx/core/desktop_model/classify.h"

#include "kx/core/config/rules.h"
#include "kx/core/diagnostics.h"
#include "kx/core/paths.h"
#include "kx/core/regex.h"
#include "kx/core/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace kx::desktop_model {
namespace {

using config::AppConfig;
using config::BoxSpec;
using config::RuleRow;

enum class RuleKind { Ext, Kind, Path, Regex, Mtime, Contains, Unknown };

struct CompiledRule {
    RuleKind kind = RuleKind::Unknown;
    std::string target;
    std::vector<std::string> tokens;  // ext: ".pdf" forms; contains: wildcard patterns
    std::string text;                 // kind: lower-case value; path: lower-case value
    std::optional<regex::Pattern> regex;  // none when the value does not compile
    std::optional<std::int64_t> days;
};

[[nodiscard]] bool is_system_box(const BoxSpec& box) {
    return box.kind == "system";
}

[[nodiscard]] bool collects_copies(const BoxSpec& box) {
    return box.kind == "custom" || box.kind == "recent";
}

[[nodiscard]] std::vector<std::string> split_tokens(std::string_view value, std::string_view separators) {
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at <= value.size()) {
        size_t end = value.find_first_of(separators, at);
        if (end == std::string_view::npos) {
            end = value.size();
        }
        const std::string_view token = core::trim_ascii(value.substr(at, end - at));
        if (!token.empty()) {
            tokens.emplace_back(token);
        }
        at = end + 1;
    }
    return tokens;
}

[[nodiscard]] std::vector<std::string> extension_tokens(std::string_view value) {
    std::vector<std::string> tokens = split_tokens(value, ",; \t\r\n\v\f");
    for (std::string& token : tokens) {
        token = core::ascii_lower(token);
        if (token.front() != '.') {
            token.insert(token.begin(), '.');
        }
    }
    return tokens;
}

// An optional sign and decimal digits, 64-bit.
[[nodiscard]] std::optional<std::int64_t> parse_days(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

[[nodiscard]] RuleKind rule_kind(std::string_view type) {
    const std::string lower = core::ascii_lower(type);
    if (lower == "ext") {
        return RuleKind::Ext;
    }
    if (lower == "kind") {
        return RuleKind::Kind;
    }
    if (lower == "path") {
        return RuleKind::Path;
    }
    if (lower == "regex") {
        return RuleKind::Regex;
    }
    if (lower == "mtime") {
        return RuleKind::Mtime;
    }
    if (lower == "contains") {
        return RuleKind::Contains;
    }
    return RuleKind::Unknown;
}

constexpr std::size_t kQuotedRuleChars = 40;

// What the user reads about a regex rule that cannot be used.
[[nodiscard]] std::string regex_rule_message(std::string_view value, std::string_view error) {
    std::string text = "分类规则未生效: 正则表达式 \"";
    const std::string_view quoted = core::utf8_prefix(value, kQuotedRuleChars);
    text.append(quoted).append(quoted.size() < value.size() ? "…\" " : "\" ");
    if (error.ends_with("pattern too large")) {
        text += "过于复杂，所需内存超过 " + std::to_string(regex::kUserRuleMemoryBytes >> 20) + " MiB 上限";
    } else {
        text += "无效 (";
        text.append(error).append(")");
    }
    return text;
}

// The enabled rows with a non-blank value, each parsed once for the whole call.
[[nodiscard]] std::vector<CompiledRule> compile_rules(std::span<const RuleRow> rows) {
    std::vector<CompiledRule> rules;
    for (const RuleRow& row : rows) {
        const std::string_view value = core::trim_ascii(row.value);
        if (!row.enabled || value.empty()) {
            continue;
        }
        CompiledRule rule;
        rule.kind = rule_kind(row.type);
        rule.target = row.target;
        switch (rule.kind) {
            case RuleKind::Ext:
                rule.tokens = extension_tokens(value);
                break;
            case RuleKind::Kind:
            case RuleKind::Path:
                rule.text = core::ascii_lower(value);
                break;
            case RuleKind::Regex:
                if (std::expected<regex::Pattern, std::string> compiled =
                        regex::Pattern::compile(value, regex::kUserRuleMemoryBytes)) {
                    rule.regex = std::move(*compiled);
                } else {
                    core::diag_log_warn(regex_rule_message(value, compiled.error()));
                }
                break;
            case RuleKind::Mtime:
                rule.days = parse_days(value);
                break;
            case RuleKind::Contains:
                rule.tokens = split_tokens(value, ",;");
                break;
            case RuleKind::Unknown:
                continue;
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

using CompiledRules = std::shared_ptr<const std::vector<CompiledRule>>;

// The rules compiled for the rows last asked for: a Desktop change, the organize hotkey and the
// start-up reuse them until a rule's text changes.
[[nodiscard]] CompiledRules cached_rules(std::span<const RuleRow> rows) {
    static std::mutex mutex;  // a leaf
    static std::vector<RuleRow> key;
    static CompiledRules rules;
    const std::lock_guard lock(mutex);
    if (!rules || !std::ranges::equal(key, rows)) {
        rules = std::make_shared<const std::vector<CompiledRule>>(compile_rules(rows));
        key.assign(rows.begin(), rows.end());
    }
    return rules;
}

[[nodiscard]] std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

// now - modified in nanoseconds, saturated at the ends of the range.
[[nodiscard]] std::int64_t age_ns(const DesktopItem& item, LocalTime now) {
    return saturating_sub(now.time_since_epoch().count(), item.modified.time_since_epoch().count());
}

[[nodiscard]] bool rule_matches(const CompiledRule& rule, const DesktopItem& item, LocalTime now) {
    switch (rule.kind) {
        case RuleKind::Ext:
            if (item.is_dir || item.ext.empty()) {
                return false;
            }
            return std::find(rule.tokens.begin(), rule.tokens.end(), item.ext) != rule.tokens.end();
        case RuleKind::Kind:
            if (rule.text == "folder" || rule.text == "dir") {
                return item.is_dir;
            }
            return rule.text == "file" && !item.is_dir;
        case RuleKind::Path:
            return core::ascii_lower(item.path).find(rule.text) != std::string::npos;
        case RuleKind::Regex:
            return rule.regex && rule.regex->search(item.name);
        case RuleKind::Mtime: {
            if (!rule.days) {
                return false;
            }
            const std::int64_t age_days = age_ns(item, now) / 1'000'000'000 / 86'400;
            return *rule.days >= age_days;
        }
        case RuleKind::Contains:
            for (const std::string& pattern : rule.tokens) {
                if (config::wildcard_match(item.name, pattern)) {
                    return true;
                }
            }
            return false;
        case RuleKind::Unknown:
            return false;
    }
    return false;
}

[[nodiscard]] bool secondary_pattern_matches(std::string_view pattern, const DesktopItem& item) {
    const bool wildcard = pattern.find_first_of("*?") != std::string_view::npos;
    if (pattern.starts_with('.') && !wildcard) {
        return core::iequals_ascii(item.ext, pattern);
    }
    if (wildcard) {
        return config::wildcard_match(item.name, pattern);
    }
    return core::ascii_lower(item.name).find(core::ascii_lower(pattern)) != std::string::npos;
}

[[nodiscard]] bool modified_within_days(const DesktopItem& item, std::int32_t days, LocalTime now) {
    std::int64_t limit_ns = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(days), std::int64_t{86'400'000'000'000}, &limit_ns)) {
        return true;  // further back than any date: no age limit
    }
    return age_ns(item, now) <= limit_ns;
}

// Whether a custom or recent box collects a copy of the item.
[[nodiscard]] bool box_collects(const BoxSpec& box, const DesktopItem& item, LocalTime now) {
    std::vector<std::string_view> patterns;
    for (const std::string& pattern : box.patterns) {
        if (const std::string_view trimmed = core::trim_ascii(pattern); !trimmed.empty()) {
            patterns.push_back(trimmed);
        }
    }
    if (patterns.empty() && box.recent_days < 1) {
        return false;
    }
    if (box.recent_days >= 1 && !modified_within_days(item, box.recent_days, now)) {
        return false;
    }
    if (patterns.empty()) {
        return true;
    }
    for (const std::string_view pattern : patterns) {
        if (secondary_pattern_matches(pattern, item)) {
            return true;
        }
    }
    return false;
}

[[nodiscard]] std::string normalized_folder_path(std::string_view path) {
    std::string out = core::ascii_lower(path);
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
    return out;
}

class Classifier {
public:
    Classifier(AppConfig& config, LocalTime now)
        : config_(config), now_(now), rules_(cached_rules(config.rules.custom)) {
        for (const BoxSpec& box : config_.boxes) {
            if (config::is_folder_box(box)) {
                continue;
            }
            result_.try_emplace(box.id);
            if (!is_system_box(box)) {
                valid_.insert(box.id);
            }
        }
    }

    void prune_pins(std::span<const DesktopItem> items, std::span<const std::filesystem::path> listed_folders) {
        std::set<std::string, std::less<>> item_paths;
        for (const DesktopItem& item : items) {
            item_paths.insert(core::ascii_lower(item.path));
        }
        std::vector<std::string> folders;
        for (const std::filesystem::path& folder : listed_folders) {
            folders.push_back(core::path_to_utf8(folder));
        }
        const auto under_listed_folder = [&folders](std::string_view path) {
            for (const std::string& folder : folders) {
                if (path_is_under(path, folder)) {
                    return true;
                }
            }
            return false;
        };
        std::erase_if(config_.pinned, [&](const auto& entry) {
            return !item_paths.contains(core::ascii_lower(entry.first)) && under_listed_folder(entry.first);
        });
        for (const auto& [path, box_id] : config_.pinned) {
            pins_.try_emplace(core::ascii_lower(path), box_id);
        }
    }

    void place(const DesktopItem& item) {
        const std::string primary = primary_box(item);
        const std::optional<std::string> placed = entry_for(primary);
        if (placed) {
            result_[*placed].push_back(item);
        }
        const std::string& primary_id = placed ? *placed : primary;
        for (const BoxSpec& box : config_.boxes) {
            if (collects_copies(box) && box.id != primary_id && box_collects(box, item, now_)) {
                result_[box.id].push_back(item);
            }
        }
    }

    [[nodiscard]] Classification finish() {
        std::optional<std::vector<DesktopItem>> system;
        for (const BoxSpec& box : config_.boxes) {
            if (is_system_box(box)) {
                if (!system) {
                    system = system_items();
                }
                result_[box.id] = *system;
                continue;
            }
            if (auto entry = result_.find(box.id); entry != result_.end()) {
                sort_desktop_items(entry->second, box.sort);
            }
        }
        return std::move(result_);
    }

private:
    [[nodiscard]] std::string primary_box(const DesktopItem& item) const {
        if (auto pin = pins_.find(core::ascii_lower(item.path)); pin != pins_.end()) {
            if (std::optional<std::string> box = resolve_box_id(pin->second, valid_)) {
                return *box;
            }
        }
        for (const CompiledRule& rule : *rules_) {
            if (!rule_matches(rule, item, now_)) {
                continue;
            }
            if (std::optional<std::string> box = resolve_box_id(rule.target, valid_)) {
                return *box;
            }
        }
        std::string_view candidate = config_.rules.unmatched_box;
        if (item.is_dir) {
            candidate = "folders";
        } else if (const std::string_view builtin = builtin_box_for_extension(item.ext); !builtin.empty()) {
            candidate = builtin;
        }
        return resolve_box_id(candidate, valid_).value_or("other");
    }

    // The result entry an item chosen for `box_id` goes to, or none when there is no entry at all.
    [[nodiscard]] std::optional<std::string> entry_for(const std::string& box_id) const {
        if (result_.contains(box_id)) {
            return box_id;
        }
        if (result_.contains("other")) {
            return std::string("other");
        }
        for (const BoxSpec& box : config_.boxes) {
            if (!is_system_box(box) && result_.contains(box.id)) {
                return box.id;
            }
        }
        return std::nullopt;
    }

    AppConfig& config_;
    LocalTime now_;
    CompiledRules rules_;
    BoxIdSet valid_;
    Classification result_;
    std::map<std::string, std::string, std::less<>> pins_;  // lower-case path -> box id
};

}  // namespace

std::optional<std::string> rule_error(const RuleRow& row) {
    const std::string_view value = core::trim_ascii(row.value);
    if (rule_kind(row.type) != RuleKind::Regex || value.empty()) {
        return std::nullopt;
    }
    const std::expected<regex::Pattern, std::string> compiled =
        regex::Pattern::compile(value, regex::kUserRuleMemoryBytes);
    if (compiled) {
        return std::nullopt;
    }
    return regex_rule_message(value, compiled.error());
}

bool path_is_under(std::string_view path, std::string_view folder) {
    std::string base = normalized_folder_path(core::trim_ascii(folder));
    while (!base.empty() && base.back() == '\\') {
        base.pop_back();
    }
    if (base.empty()) {
        return false;
    }
    base.push_back('\\');
    return normalized_folder_path(path).starts_with(base);
}

std::string_view builtin_box_for_extension(std::string_view ext) {
    // Built from the default extension rules, which carry the same four tables.
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> map;
        for (const RuleRow& row : config::default_ext_rules()) {
            for (std::string& token : extension_tokens(row.value)) {
                map.try_emplace(std::move(token), row.target);
            }
        }
        return map;
    }();
    if (auto found = table.find(std::string(ext)); found != table.end()) {
        return found->second;
    }
    return {};
}

Classification classify_desktop_items(AppConfig& config,
                                      std::span<const DesktopItem> items,
                                      std::span<const std::filesystem::path> listed_folders,
                                      LocalTime now) {
    Classifier classifier(config, now);
    classifier.prune_pins(items, listed_folders);
    for (const DesktopItem& item : items) {
        classifier.place(item);
    }
    return classifier.finish();
}

Classification classify_desktop_items(AppConfig& config,
                                      std::span<const DesktopItem> items,
                                      std::span<const std::filesystem::path> listed_folders) {
    return classify_desktop_items(config, items, listed_folders, local_now());
}

}  // namespace kx::desktop_model
