#include "kx/core/config/search.h"

#include "config_section_support.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using kx::config::AppConfig;
using kx::config::QuickFilter;
using kx::config::SearchCfg;
using kx::config::testing::expect_read_error;
using kx::config::testing::expect_round_trip;
using kx::config::testing::parse_with;
using kx::config::testing::written_keys;

TEST(SearchCfgTest, FreshSectionWritesEveryKeyInTableOrder) {
    const std::vector<std::string> expected = {"enabled",
                                               "index_dirs",
                                               "result_limit",
                                               "pinyin",
                                               "double_ctrl",
                                               "index_drives",
                                               "custom_drives",
                                               "selected_drives",
                                               "include_removable",
                                               "extra_dirs",
                                               "exclude_dirs",
                                               "skip_exts",
                                               "skip_names",
                                               "portable_app_dirs",
                                               "app_aliases",
                                               "quick_filters",
                                               "use_everything",
                                               "everything_prompted",
                                               "everything_checked",
                                               "everything_state",
                                               "everything_path",
                                               "everything_version",
                                               "everything_backend",
                                               "everything_checked_at",
                                               "window_locked",
                                               "close_on_outside_click",
                                               "sort",
                                               "window_moved",
                                               "window_x_ratio",
                                               "window_y_ratio",
                                               "use_quicklook",
                                               "quicklook_dir",
                                               "max_index_items"};
    EXPECT_EQ(written_keys(SearchCfg::make_default()), expected);

    std::string text;
    kx::json::write_json(SearchCfg::make_default(), text);
    for (const std::string_view line :
         {"\"enabled\": true,", "\"index_dirs\": [],", "\"result_limit\": 500,", "\"custom_drives\": false,",
          "\"skip_names\": [\n    \"~$*\"\n  ],", "\"everything_state\": \"\",", "\"everything_checked_at\": \"\",",
          "\"close_on_outside_click\": true,", "\"sort\": \"relevance\",", "\"window_x_ratio\": 0.0,",
          "\"window_y_ratio\": 0.0,", "\"use_quicklook\": true,", "\"max_index_items\": 5000000\n}"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST(SearchCfgTest, DefaultListsHoldTheBuiltInEntriesInOrder) {
    const std::vector<std::string> cloud = kx::config::default_cloud_dirs();
    ASSERT_EQ(cloud.size(), 19u);
    EXPECT_EQ(cloud.front(), "%USERPROFILE%\\WPS Cloud Files");
    EXPECT_EQ(cloud[1], "%LOCALAPPDATA%\\Kingsoft\\WPS Cloud Files");
    EXPECT_EQ(cloud[7], "百度网盘");
    EXPECT_EQ(cloud[13], "我的坚果云");
    EXPECT_EQ(cloud.back(), "Google Drive");

    const std::vector<std::string> excludes = kx::config::default_search_excludes();
    ASSERT_EQ(excludes.size(), 28u);
    EXPECT_EQ(excludes.front(), "%WINDIR%\\WinSxS");
    EXPECT_EQ(excludes[5], "%WINDIR%\\System32\\DriverStore");
    EXPECT_EQ(excludes[7], "%SystemDrive%\\$WinREAgent");
    EXPECT_EQ(excludes[8], "%TEMP%");
    EXPECT_EQ(std::vector<std::string>(excludes.begin() + 9, excludes.end()), cloud);

    EXPECT_EQ(kx::config::default_skip_names(), std::vector<std::string>{"~$*"});
    EXPECT_EQ(kx::config::default_quick_filters(), (std::vector<std::string>{"最近文档||3|2|0", "PDF 文档|*.pdf|0|0|0",
                                                                             "图片||4|0|0", "大文件 >10MB||1|0|2"}));

    const SearchCfg fresh = SearchCfg::make_default();
    EXPECT_EQ(fresh.exclude_dirs, excludes);
    EXPECT_EQ(fresh.sort, kx::config::default_search_sort());
    EXPECT_EQ(fresh.sort, "relevance");
}

TEST(SearchCfgTest, ReadableSectionsTakeDefaultsForWhatIsMissing) {
    struct Case {
        std::string_view text;
        void (*change)(SearchCfg&);
    };
    const Case cases[] = {
        {"{}", [](SearchCfg&) {}},
        {"[]", [](SearchCfg&) {}},
        {R"({"exclude_dirs": []})", [](SearchCfg& s) { s.exclude_dirs.clear(); }},
        {R"({"Enabled": false})", [](SearchCfg&) {}},
        {R"({"result_limit": -5})", [](SearchCfg& s) { s.result_limit = -5; }},
        {R"({"result_limit": 0, "max_index_items": 18446744073709551615})",
         [](SearchCfg& s) {
             s.result_limit = 0;
             s.max_index_items = UINT64_MAX;
         }},
        {R"({"window_x_ratio": 1, "sort": "Name"})",
         [](SearchCfg& s) {
             s.window_x_ratio = 1.0;
             s.sort = "Name";
         }},
        {R"([false, ["C:\\x"], 200])",
         [](SearchCfg& s) {
             s.enabled = false;
             s.index_dirs = {"C:\\x"};
             s.result_limit = 200;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto config = parse_with("search", c.text);
        ASSERT_TRUE(config.has_value()) << config.error();
        SearchCfg expected = SearchCfg::make_default();
        c.change(expected);
        EXPECT_EQ(config->search, expected);
    }
    const auto without = kx::config::parse_app_config("{}");
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(without->search, SearchCfg::make_default());
}

TEST(SearchCfgTest, WrongValuesFailTheWholeFile) {
    struct Case {
        std::string_view text;
        std::string_view error_begins;
    };
    const Case cases[] = {
        {"null", "invalid type: null, expected struct SearchCfg"},
        {R"({"max_index_items": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"max_index_items": 1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"result_limit": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"sort": null})", "invalid type: null, expected a string"},
        {R"({"exclude_dirs": ["a", 1]})", "invalid type: integer `1`, expected a string"},
        {R"({"pinyin": true, "pinyin": true})", "duplicate field `pinyin`"},
        {"[true, [], 500, true, true, true, false, [], false, [], [], [], [], [], [], [], false, false, false, "
         "\"\", \"\", \"\", \"\", \"\", false, true, \"relevance\", false, 0.0, 0.0, true, \"\", 5000000, 1]",
         "trailing characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_read_error(parse_with("search", c.text), c.error_begins);
    }
}

TEST(SearchCfgTest, ChangedSectionReadsBackEqual) {
    SearchCfg search = SearchCfg::make_default();
    search.enabled = false;
    search.selected_drives = {"C:", "d:"};
    search.extra_dirs = {"%USERPROFILE%\\项目"};
    search.app_aliases = {"微信=wx weixin"};
    search.everything_path = "C:\\Tools\\x.exe";
    search.window_y_ratio = 0.125;
    search.max_index_items = 200000;
    expect_round_trip(search);
}

TEST(SearchCfgTest, PresetParserReadsCodesAndIgnoresMalformedOnes) {
    struct Case {
        std::string_view preset;
        bool applies;
        QuickFilter expected;
    };
    const Case cases[] = {
        {"最近文档||3|2|0", true, {"最近文档", "", 3, 2, 0}},
        {"PDF 文档|*.pdf|0|0|0", true, {"PDF 文档", "*.pdf", 0, 0, 0}},
        {"大文件 >10MB||1|0|2", true, {"大文件 >10MB", "", 1, 0, 2}},
        {"a|b|+2|+3|+2", true, {"a", "b", 2, 3, 2}},
        {"a|b|9|4|4", true, {"a", "b", 0, 0, 0}},
        {"a|b|7|3|3", true, {"a", "b", 7, 3, 3}},
        {"a|b|x|1x|-1", true, {"a", "b", 0, 0, 0}},
        {"a|b|+|++1| 1", true, {"a", "b", 0, 0, 0}},
        {"a|b|256|0004|99999999999999999999", true, {"a", "b", 0, 0, 0}},
        {"a|b|||", true, {"a", "b", 0, 0, 0}},
        {"a|b|5|1|2|extra|more", true, {"a", "b", 5, 1, 2}},
        {"|x|1|1|1", true, {"", "x", 1, 1, 1}},
        {"name|pattern", false, {}},
        {"a|b|1|2", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        const std::optional<QuickFilter> parsed = kx::config::parse_quick_filter(c.preset);
        ASSERT_EQ(parsed.has_value(), c.applies);
        if (!parsed) {
            continue;
        }
        EXPECT_EQ(parsed->name, c.expected.name);
        EXPECT_EQ(parsed->pattern, c.expected.pattern);
        EXPECT_EQ(parsed->type, c.expected.type);
        EXPECT_EQ(parsed->time, c.expected.time);
        EXPECT_EQ(parsed->size, c.expected.size);
    }
    EXPECT_EQ(kx::config::quick_filter_name("图片||4|0|0"), "图片");
    EXPECT_EQ(kx::config::quick_filter_name("only a name"), "only a name");
    EXPECT_EQ(kx::config::quick_filter_name("|x"), "");
}

TEST(SearchCfgTest, LimitButtonStepsThroughItsCycle) {
    struct Case {
        int32_t current;
        int32_t next;
    };
    const Case cases[] = {{100, 200}, {200, 500}, {500, 1000}, {1000, 5000}, {5000, 0},
                          {0, 100},   {-5, 100},  {300, 1000}, {1, 1000},    {INT32_MAX, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(kx::config::next_result_limit(c.current), c.next);
    }
}

}  // namespace
