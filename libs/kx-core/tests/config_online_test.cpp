#include "kx/core/config/online.h"

#include "config_section_support.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using kx::config::NtpCfg;
using kx::config::NtpRecord;
using kx::config::NtpResultSource;
using kx::config::WallpaperCfg;
using kx::config::WallpaperDay;
using kx::config::WallpaperStep;
using kx::config::WeatherCfg;
using kx::config::testing::compact;
using kx::config::testing::expect_read_error;
using kx::config::testing::expect_round_trip;
using kx::config::testing::parse_with;

TEST(OnlineCfgTest, FreshSectionsWriteEveryKeyInTableOrder) {
    EXPECT_EQ(compact(NtpCfg{}),
              R"({"enabled":true,"auto_sync":true,"interval_hours":6,"servers":[],"lan_detect":true,)"
              R"("lan_servers":[],"lan_pinned":"","best_server":"","best_rtt_ms":-1,"last_sync":"",)"
              R"("last_result":"","last_offset_ms":0,"task_registered":false,"task_hours":0,"task_exe":"",)"
              R"("records":[]})");
    EXPECT_EQ(compact(NtpRecord{}), R"({"time":"","server":"","offset_ms":0,"rtt_ms":0,"ok":false,"detail":""})");
    EXPECT_EQ(compact(WallpaperCfg::make_default()),
              R"({"enabled":true,"history_days":30,"keep_months":12,"resolution":"auto","pinned":false,)"
              R"("current":"","last_check":"","last_result":"","dir":"","days":[]})");
    EXPECT_EQ(compact(WallpaperDay{}), R"({"date":"","file":"","w":0,"h":0,"title":""})");
    EXPECT_EQ(compact(WeatherCfg::make_default()),
              R"({"enabled":true,"city_code":"101280601","city":"深圳","refresh_hours":3.0})");
}

TEST(OnlineCfgTest, MissingAndEmptySectionsReadAsTheDefaults) {
    for (const std::string_view text : {R"({})", R"({"ntp": {}, "wallpaper": {}, "weather": {}})",
                                        R"({"ntp": [], "wallpaper": [], "weather": []})"}) {
        SCOPED_TRACE(text);
        const auto config = kx::config::parse_app_config(text);
        ASSERT_TRUE(config.has_value()) << config.error();
        EXPECT_EQ(config->ntp, NtpCfg{});
        EXPECT_EQ(config->wallpaper, WallpaperCfg::make_default());
        EXPECT_EQ(config->weather, WeatherCfg::make_default());
    }

    const auto only_time = parse_with("ntp", R"({"records": [{"time": "2026-01-02 03:04:05"}, ["t", "s", -7, 12]]})");
    ASSERT_TRUE(only_time.has_value()) << only_time.error();
    const std::vector<NtpRecord> expected = {{.time = "2026-01-02 03:04:05"},
                                             {.time = "t", .server = "s", .offset_ms = -7, .rtt_ms = 12}};
    EXPECT_EQ(only_time->ntp.records, expected);

    const auto weather = parse_with("weather", R"({"city": "北京", "refresh_hours": 2})");
    ASSERT_TRUE(weather.has_value()) << weather.error();
    EXPECT_EQ(weather->weather.city_code, "101280601");
    EXPECT_EQ(weather->weather.city, "北京");
    EXPECT_EQ(weather->weather.refresh_hours, 2.0);

    const auto odd = parse_with("wallpaper", R"({"resolution": "4K", "history_days": -3, "days": [{"w": 1920}]})");
    ASSERT_TRUE(odd.has_value()) << odd.error();
    EXPECT_EQ(odd->wallpaper.resolution, "4K");
    EXPECT_EQ(odd->wallpaper.history_days, -3);
    ASSERT_EQ(odd->wallpaper.days.size(), 1u);
    EXPECT_EQ(odd->wallpaper.days[0], (WallpaperDay{.w = 1920}));
}

TEST(OnlineCfgTest, WrongValuesFailTheWholeFile) {
    struct Case {
        std::string_view key;
        std::string_view text;
        std::string_view error_begins;
    };
    const Case cases[] = {
        {"ntp", "null", "invalid type: null, expected struct NtpCfg"},
        {"wallpaper", "1", "invalid type: integer `1`, expected struct WallpaperCfg"},
        {"weather", "null", "invalid type: null, expected struct WeatherCfg"},
        {"ntp", R"({"records": [{"offset_ms": 12.5}]})", "invalid type: floating point `12.5`, expected i64"},
        {"ntp", R"({"records": [null]})", "invalid type: null, expected struct NtpRecord"},
        {"ntp", R"({"records": [["", "", 0, 0, false, "", 1]]})", "trailing characters"},
        {"ntp", R"({"best_rtt_ms": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {"ntp", R"({"servers": [1]})", "invalid type: integer `1`, expected a string"},
        {"ntp", R"({"task_hours": 6, "task_hours": 6})", "duplicate field `task_hours`"},
        {"ntp", R"([true,true,6,[],true,[],"","",-1,"","",0,false,0,"",[],0])", "trailing characters"},
        {"wallpaper", R"({"days": [{"date": null}]})", "invalid type: null, expected a string"},
        {"wallpaper", R"({"days": [true]})", "invalid type: boolean `true`, expected struct WallpaperDay"},
        {"wallpaper", R"({"days": [["", "", 0, 0, "", 0]]})", "trailing characters"},
        {"wallpaper", R"([true,30,12,"auto",false,"","","","",[],0])", "trailing characters"},
        {"weather", R"({"refresh_hours": "3"})", "invalid type: string \"3\", expected f64"},
        {"weather", R"([true,"1","x",3.0,0])", "trailing characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_read_error(parse_with(c.key, c.text), c.error_begins);
    }
}

TEST(OnlineCfgTest, ChangedSectionsReadBackEqual) {
    NtpCfg ntp;
    ntp.servers = {"ntp.example.cn"};
    ntp.best_rtt_ms = 23;
    ntp.last_offset_ms = -9007199254740993;  // beyond a double's exact range
    ntp.records = {{"2026-01-01 00:00:00", "a", 5, 7, true, "同步成功"}, {"2026-01-01 06:00:00", "", 0, 0, false, ""}};
    expect_round_trip(ntp);

    WallpaperCfg wallpaper;
    wallpaper.current = "2026-03-01";
    wallpaper.days = {{"2026-03-01", "D:\\w\\a.jpg", 3840, 2160, "标题 \"quoted\""}};
    expect_round_trip(wallpaper);

    WeatherCfg weather;
    weather.city_code = "geo:22.5431,114.0579";
    weather.refresh_hours = 0.05;
    expect_round_trip(weather);
}

NtpRecord attempt(int n, bool ok, std::string server = "s") {
    return {"2026-01-01 00:00:" + std::to_string(n), std::move(server), n * 10, n, ok, "detail " + std::to_string(n)};
}

TEST(OnlineCfgTest, RecordingAResultKeepsTheNewestThirty) {
    NtpCfg ntp;
    for (int n = 1; n <= 30; ++n) {
        kx::config::record_ntp_result(ntp, attempt(n, true), NtpResultSource::Application);
    }
    ASSERT_EQ(ntp.records.size(), 30u);
    EXPECT_EQ(ntp.records.front(), attempt(1, true));

    kx::config::record_ntp_result(ntp, attempt(31, false), NtpResultSource::Application);
    ASSERT_EQ(ntp.records.size(), 30u);
    EXPECT_EQ(ntp.records.front(), attempt(2, true));
    EXPECT_EQ(ntp.records.back(), attempt(31, false));
}

TEST(OnlineCfgTest, OnlyASuccessChangesTheBestServer) {
    struct Case {
        std::string_view name;
        NtpRecord attempt;
        NtpResultSource source;
        std::string best_server;
        int32_t best_rtt_ms;
    };
    const Case cases[] = {
        {"failure", attempt(4, false, "other"), NtpResultSource::Application, "old", 99},
        {"success", attempt(4, true, "new"), NtpResultSource::Application, "new", 4},
        {"success without a server", attempt(4, true, ""), NtpResultSource::Application, "", 4},
        {"background success", attempt(4, true, "bg"), NtpResultSource::BackgroundRun, "bg", 4},
        {"background success without a server", attempt(4, true, ""), NtpResultSource::BackgroundRun, "old", 99},
        {"background failure", attempt(4, false, "bg"), NtpResultSource::BackgroundRun, "old", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NtpCfg ntp;
        ntp.best_server = "old";
        ntp.best_rtt_ms = 99;
        kx::config::record_ntp_result(ntp, c.attempt, c.source);
        EXPECT_EQ(ntp.best_server, c.best_server);
        EXPECT_EQ(ntp.best_rtt_ms, c.best_rtt_ms);
        EXPECT_EQ(ntp.last_sync, c.attempt.time);
        EXPECT_EQ(ntp.last_result, c.attempt.detail);
        EXPECT_EQ(ntp.last_offset_ms, c.attempt.offset_ms);
        EXPECT_EQ(ntp.records, std::vector<NtpRecord>{c.attempt});
    }
}

TEST(OnlineCfgTest, DailySwitchIsDueOnlyOnANewUnpinnedDay) {
    struct Case {
        bool enabled;
        bool pinned;
        std::string_view current;
        bool due;
    };
    const Case cases[] = {
        {true, false, "2026-03-01", true},   {true, false, "", true},
        {true, true, "2026-03-01", false},   {true, false, "2026-03-02", false},
        {false, false, "2026-03-01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.enabled << c.pinned << c.current);
        WallpaperCfg wallpaper;
        wallpaper.enabled = c.enabled;
        wallpaper.pinned = c.pinned;
        wallpaper.current = c.current;
        EXPECT_EQ(kx::config::wallpaper_switch_due(wallpaper, "2026-03-02"), c.due);
    }
}

TEST(OnlineCfgTest, SteppingWrapsAroundTheDays) {
    struct Case {
        std::string_view current;
        WallpaperStep step;
        size_t expected;
    };
    const Case cases[] = {
        {"2026-03-03", WallpaperStep::Next, 1},     {"2026-03-01", WallpaperStep::Next, 0},
        {"2026-03-03", WallpaperStep::Previous, 2}, {"2026-03-02", WallpaperStep::Previous, 0},
        {"1999-01-01", WallpaperStep::Next, 1},     {"", WallpaperStep::Previous, 2},
    };
    WallpaperCfg wallpaper;
    wallpaper.days = {{.date = "2026-03-03"}, {.date = "2026-03-02"}, {.date = "2026-03-01"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        wallpaper.current = c.current;
        EXPECT_EQ(kx::config::step_wallpaper(wallpaper, c.step), c.expected);
    }

    WallpaperCfg one;
    one.days = {{.date = "2026-03-03"}};
    EXPECT_EQ(kx::config::step_wallpaper(one, WallpaperStep::Next), 0u);
    EXPECT_EQ(kx::config::step_wallpaper(one, WallpaperStep::Previous), 0u);
    EXPECT_EQ(kx::config::step_wallpaper(WallpaperCfg{}, WallpaperStep::Next), std::nullopt);
}

TEST(OnlineCfgTest, DaysAreSortedNewestFirstAndCut) {
    std::vector<WallpaperDay> days = {
        {.date = "2026-01-02", .file = "a"},
        {.date = "2026-01-03"},
        {.date = "2026-01-02", .file = "b"},
        {.date = "2025-12-31"},
    };
    kx::config::sort_and_cut_wallpaper_days(days);
    const std::vector<WallpaperDay> expected = {
        {.date = "2026-01-03"},
        {.date = "2026-01-02", .file = "a"},
        {.date = "2026-01-02", .file = "b"},
        {.date = "2025-12-31"},
    };
    EXPECT_EQ(days, expected);

    std::vector<WallpaperDay> many;
    for (int i = 0; i < 801; ++i) {
        many.push_back({.date = std::to_string(10000 + i)});
    }
    kx::config::sort_and_cut_wallpaper_days(many);
    ASSERT_EQ(many.size(), kx::config::kWallpaperDaysKept);
    EXPECT_EQ(many.front().date, "10800");
    EXPECT_EQ(many.back().date, "10001");
}

}  // namespace
