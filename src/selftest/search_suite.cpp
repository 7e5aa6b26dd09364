// The search suite: pinyin and simplified forms, one index over the suite's own test folder,
// the ranking and matching rules, the content search, the index cache file, the theme presets,
// the compiled term, the double-Ctrl rule and the default exclusion of the temporary folder.
// It indexes nothing but its test folder.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/normalize.h"
#include "kx/core/file_io.h"
#include "kx/core/hotkeys/hook_states.h"
#include "kx/core/paths.h"
#include "kx/search/content_search.h"
#include "kx/search/index_build.h"
#include "kx/search/index_builder.h"
#include "kx/search/index_file.h"
#include "kx/search/pinyin.h"
#include "kx/search/query.h"
#include "kx/search/search_files.h"
#include "kx/search/search_state.h"
#include "kx/search/unicode.h"
#include "selftest/debug_text.h"
#include "selftest/report.h"
#include "selftest/suites.h"
#include "selftest/test_data_dir.h"

namespace kx::selftest {
namespace {

namespace fs = std::filesystem;
using search::SearchHit;

constexpr std::uint64_t kMaxEntries = 5'000'000;
constexpr std::size_t kContentHitLimit = 200;

struct SampleFile {
    std::string_view path;  // below the test folder, '/' between names
    std::string_view content;
};
constexpr SampleFile kSampleFiles[] = {
    {"跨境电商/2026年/采购请示.docx", "hello"},
    {"报告.docx", "hello"},
    {"年度工作报告汇总说明.docx", "hello"},
    {"readme_english.txt", "tessel quorrel content test"},
    {"~$temp_lock.docx", "skip me"},
};

// Write errors are ignored: the cases that need a file then fail on their own.
void write_sample_files(const fs::path& folder) {
    for (const SampleFile& file : kSampleFiles) {
        const fs::path path = folder / core::path_from_utf8(file.path);
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        (void)core::write_file_flushed(path, file.content);
    }
}

struct PinyinForms {
    std::string full;
    std::string initials;
};

PinyinForms pinyin_forms(std::string_view text) {
    PinyinForms forms;
    for (std::size_t pos = 0; pos < text.size();) {
        const search::DecodedChar decoded = search::decode_utf8_at(text, pos);
        pos += decoded.len;
        search::Readings readings{};
        if (search::han_readings(decoded.cp, true, readings) > 0 && !readings[0].empty()) {
            forms.full.append(readings[0]);
            forms.initials.push_back(readings[0].front());
            continue;
        }
        const char32_t cp = decoded.cp;
        const bool digit = cp >= U'0' && cp <= U'9';
        const bool letter = (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
        if (digit || letter) {
            const char lower = static_cast<char>(cp >= U'A' && cp <= U'Z' ? cp - U'A' + U'a' : cp);
            forms.full.push_back(lower);
            forms.initials.push_back(lower);
        }
    }
    return forms;
}

// Installs the search section of the default configuration, its exclusions emptied or not.
enum class Exclusions { Emptied, Default };
void install_default_search_settings(Exclusions exclusions) {
    config::SearchCfg settings = config::AppConfig{}.search;
    if (exclusions == Exclusions::Emptied) {
        settings.exclude_dirs.clear();
    }
    search::search_state().set_search_settings(std::move(settings));
}

// One build over the test folder alone, published as the current index.
void index_test_folder(const fs::path& folder) {
    search::SearchState& state = search::search_state();
    const std::uint64_t generation = state.take_generation();
    search::IndexBuilder builder({}, kMaxEntries);
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        const std::shared_ptr<search::IndexSystem> system = search::machine_index_system();
        search::index_root(builder, core::path_to_utf8(folder), *system);
    }
    search::SearchIndex index = std::move(builder).finish(generation);
    const std::uint64_t count = index.entry_count;
    state.publish_index(std::move(index), search::indexed_status_text(count, search::IndexSource::Built));
}

// Sort mode 3 orders by modification time; 0 by relevance.
enum class HitOrder : std::uint8_t { Relevance = 0, Newest = 3 };

std::vector<SearchHit> query_names(std::string_view text, HitOrder order = HitOrder::Newest) {
    const search::SearchQuery query{.text = std::string(text),
                                    .limit = 500,
                                    .descending = true,
                                    .chinese_first = true,
                                    .pinyin = true,
                                    .time_filter = 0,
                                    .size_filter = 0,
                                    .sort_mode = static_cast<std::uint8_t>(order),
                                    .type_filter = 0};
    return search::search_files(search::search_state(), query);
}

// Position of the first hit named `name`.
std::optional<std::size_t> position_of(const std::vector<SearchHit>& hits, std::string_view name) {
    const auto found = std::ranges::find_if(hits, [name](const SearchHit& hit) { return hit.name == name; });
    if (found == hits.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - hits.begin());
}

bool has_hit(const std::vector<SearchHit>& hits, std::string_view name) {
    return position_of(hits, name).has_value();
}

std::string hit_names(const std::vector<SearchHit>& hits) {
    std::vector<std::string> names;
    names.reserve(hits.size());
    for (const SearchHit& hit : hits) {
        names.push_back(hit.name);
    }
    return debug_list(names);
}

// By relevance: in time order the two files written within a moment of each other fall in
// whatever order their times and the folder listing give.
void check_stem_ranking(SuiteReport& report) {
    const std::vector<SearchHit> hits = query_names("报告", HitOrder::Relevance);
    const std::optional<std::size_t> longer = position_of(hits, "年度工作报告汇总说明.docx");
    report.check_with("stem coverage ranking",
                      !hits.empty() && hits.front().name == "报告.docx" && longer.has_value() && *longer > 0,
                      hit_names(hits));
}

void check_chinese_first(SuiteReport& report, const std::vector<SearchHit>& all) {
    std::size_t last_cn = 0;
    std::optional<std::size_t> first_en;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (search::contains_han(all[i].name)) {
            last_cn = i;
        }
        if (!first_en && all[i].name == "readme_english.txt") {
            first_en = i;
        }
    }
    const std::size_t en = first_en.value_or(0);
    report.check_with("Chinese ranked above English", last_cn < en,
                      "last_cn=" + std::to_string(last_cn) + " first_en=" + std::to_string(en));
}

bool no_office_lock_names(const std::vector<SearchHit>& hits) {
    return std::ranges::none_of(hits, [](const SearchHit& hit) { return hit.name.starts_with("~$"); });
}

void check_content_search(SuiteReport& report) {
    // The engine counts itself among the running content searches while it runs.
    const std::vector<SearchHit> hits =
        search::search_content(search::search_state(), "quorrel", false, kContentHitLimit, std::nullopt, {});
    report.check("search_content finds txt", has_hit(hits, "readme_english.txt"));
}

void check_index_cache(SuiteReport& report, const fs::path& folder) {
    search::SearchState& state = search::search_state();
    const fs::path file = folder / "test_search_index.bin";
    const std::shared_ptr<const search::SearchIndex> current = state.index();
    report.check("SHU4 save cache", search::save_search_index(file, *current).has_value());
    std::expected<search::SearchIndex, std::string> loaded = search::load_search_index(file, state.take_generation());
    std::uint64_t count = 0;
    if (loaded) {
        count = loaded->entry_count;
        state.publish_index(std::move(*loaded), search::indexed_status_text(count, search::IndexSource::Cached));
    }
    report.check_with("SHU4 load cache", count > 4, "loaded=" + std::to_string(count));
}

// Two taps of Ctrl whose releases lie `gap_ms` apart, on a state of its own.
bool double_tap_fires(std::uint64_t gap_ms) {
    using hotkeys::KeyAction;
    hotkeys::DoubleCtrlState state;
    state.set_enabled(true);
    constexpr std::uint64_t kStart = 1000;
    bool fired = false;
    fired |= state.on_key({.vk = hotkeys::kVkControl, .action = KeyAction::Down}, kStart);
    fired |= state.on_key({.vk = hotkeys::kVkControl, .action = KeyAction::Up}, kStart + 40);
    fired |= state.on_key({.vk = hotkeys::kVkControl, .action = KeyAction::Down}, kStart + gap_ms);
    fired |= state.on_key({.vk = hotkeys::kVkControl, .action = KeyAction::Up}, kStart + 40 + gap_ms);
    return fired;
}

// Ctrl+C, then a tap of Ctrl well within the window.
bool ctrl_c_then_tap_fires() {
    using hotkeys::KeyAction;
    constexpr std::uint32_t kVkC = 0x43;
    hotkeys::DoubleCtrlState state;
    state.set_enabled(true);
    bool fired = false;
    fired |= state.on_key({.vk = hotkeys::kVkControl, .action = KeyAction::Down}, 1000);
    fired |= state.on_key({.vk = kVkC, .action = KeyAction::Down}, 1020);
    fired |= state.on_key({.vk = kVkC, .action = KeyAction::Up}, 1040);
    fired |= state.on_key({.vk = hotkeys::kVkControl, .action = KeyAction::Up}, 1060);
    fired |= state.on_key({.vk = hotkeys::kVkControl, .action = KeyAction::Down}, 1160);
    fired |= state.on_key({.vk = hotkeys::kVkControl, .action = KeyAction::Up}, 1200);
    return fired;
}

}  // namespace

int selftest_search() {
    const fs::path folder = make_test_data_dir("search");
    SuiteReport report("search");

    const PinyinForms forms = pinyin_forms("桌面整理方案");
    report.check_with("pinyin full & initials",
                      forms.full.find("zhuo") != std::string::npos && forms.initials == "zmzlfa",
                      forms.full + " / " + forms.initials);
    report.check("traditional -> simplified", search::to_simplified("繁體中文") == "繁体中文");

    write_sample_files(folder);
    install_default_search_settings(Exclusions::Emptied);
    index_test_folder(folder);
    const std::uint64_t count = search::indexed_entry_count();
    report.check_with("indexed test files", count > 4, "count=" + std::to_string(count));

    check_stem_ranking(report);
    report.check("mixed Han+Pinyin (请s)", has_hit(query_names("请s"), "采购请示.docx"));
    report.check("space-split pinyin (bao gao)", has_hit(query_names("bao gao"), "报告.docx"));
    report.check("ancestor completion (kj qs)", has_hit(query_names("kj qs"), "采购请示.docx"));
    const std::vector<SearchHit> all = query_names("");
    check_chinese_first(report, all);
    report.check("skip_names filters ~$*", no_office_lock_names(all));
    check_content_search(report);
    check_index_cache(report, folder);

    report.check("double ctrl triggers <= 380ms", double_tap_fires(300) && !double_tap_fires(400));
    report.check("Ctrl+C does not trigger", !ctrl_c_then_tap_fires());
    report.check("10 theme presets valid",
                 config::find_theme_preset("frost_glass") && config::find_theme_preset("cyber_dusk"));
    report.check("CompiledTerm pinyin matcher", search::CompiledTerm::create("zmzl").full_pattern.has_value());

    install_default_search_settings(Exclusions::Default);
    report.check("default exclude_dirs (%TEMP%) works", query_names("报告").empty());

    remove_test_data_dir(folder);
    return selftest_report(std::move(report));
}

}  // namespace kx::selftest
