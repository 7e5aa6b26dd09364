#include "main/startup_rules.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/config/data_dir.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/time_format.h"
#include "kx/testing/temp_dir.h"

namespace kx::app {
namespace {

namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(std::string(name));
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

TEST(StartupRulesTest, NotesOverTheLimitHideTheOldest) {
    // Store order with the two oldest in the middle and at the end.
    std::vector<std::int64_t> created = {50, 60, 70, 10, 80, 90, 100, 110, 120, 130, 140, 5};
    EXPECT_EQ(notes_to_hide(created, 10), (std::vector<std::size_t>{11, 3}));
    created.resize(10);
    EXPECT_TRUE(notes_to_hide(created, 10).empty());
    const std::vector<std::int64_t> equal = {7, 7, 7};
    EXPECT_EQ(notes_to_hide(equal, 1), (std::vector<std::size_t>{0, 1}));
}

TEST(StartupRulesTest, IndexStalenessDecidesTheRescan) {
    constexpr std::int64_t kDay = 864'000'000'000;
    const std::int64_t now = 200 * kDay;
    struct Case {
        const char* name;
        IndexCacheFacts facts;
        bool rescan;
    };
    const Case cases[] = {
        {"eight days old", {now - 8 * kDay, true, 5}, true},
        {"six days old", {now - 6 * kDay, true, 5}, false},
        {"at the limit", {now - kIndexMaxAgeTicks, true, 5}, false},
        {"one tick past", {now - kIndexMaxAgeTicks - 1, true, 5}, true},
        {"in the future", {now + 1, true, 5}, true},
        {"not queried", {std::nullopt, true, 5}, true},
        {"not loaded", {now, false, 5}, true},
        {"no items", {now, true, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index_needs_rescan(c.facts, now), c.rescan);
    }
    EXPECT_TRUE(content_warmup_wanted(1599));
    EXPECT_FALSE(content_warmup_wanted(1600));
}

TEST(StartupRulesTest, UpdateCheckIntervalZeroActsAsOneDay) {
    const std::int64_t now = 1'700'000'000;
    struct Case {
        bool check;
        std::int32_t days;
        std::int64_t since;
        bool due;
    };
    const Case cases[] = {
        {true, 0, 86'400, true}, {true, 0, 86'399, false}, {true, -3, 86'400, true},
        {true, 7, 6 * 86'400, false}, {true, 7, 7 * 86'400, true}, {false, 1, 100 * 86'400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.days) + " " + std::to_string(c.since));
        config::GeneralCfg general;
        general.check_update = c.check;
        general.update_interval_days = c.days;
        general.last_update_check_ts = now - c.since;
        EXPECT_EQ(update_check_due(general, now), c.due);
    }
}

TEST(StartupRulesTest, OverduePowerActionIsDroppedOrMovedToItsNextTime) {
    const std::int64_t now = 1'000'000;
    const NextPowerActionTime next = [](const config::ShutdownCfg&, std::int64_t t) -> std::optional<std::int64_t> {
        return t + 3600;
    };
    const NextPowerActionTime none = [](const config::ShutdownCfg&, std::int64_t) -> std::optional<std::int64_t> {
        return std::nullopt;
    };
    struct Case {
        const char* name;
        config::ShutdownCfg in;
        const NextPowerActionTime* next;
        bool changed;
        bool enabled;
        std::int64_t target;
    };
    const Case cases[] = {
        {"one-time passed", {.enabled = true, .mode = "at_time", .target_unix_ts = now - 5}, &next, true, false, 0},
        {"daily passed", {.enabled = true, .mode = "at_time", .repeat_daily = true, .target_unix_ts = now - 5}, &next,
         true, true, now + 3600},
        {"daily without a next time", {.enabled = true, .mode = "at_time", .repeat_daily = true, .target_unix_ts = now},
         &none, true, true, 0},
        {"countdown marked daily", {.enabled = true, .mode = "countdown", .repeat_daily = true, .target_unix_ts = 1},
         &next, true, false, 0},
        {"still ahead", {.enabled = true, .mode = "at_time", .target_unix_ts = now + 1}, &next, false, true, now + 1},
        {"switched off", {.enabled = false, .mode = "at_time", .target_unix_ts = 7}, &next, false, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config::ShutdownCfg s = c.in;
        EXPECT_EQ(settle_overdue_power_action(s, now, *c.next), c.changed);
        EXPECT_EQ(s.enabled, c.enabled);
        EXPECT_EQ(s.target_unix_ts, c.target);
    }
}

// An overdue daily action used to stay armed in the past.
TEST(StartupRulesTest, OverdueDailyActionMovesToTomorrowsTime) {
    // 2026-03-10 23:40:00 on the local wall clock.
    const std::int64_t day = core::days_from_civil(2026, 3, 10) * 86'400;
    const std::int64_t now = day + 23 * 3600 + 40 * 60;
    config::ShutdownCfg s{.enabled = true,
                          .mode = "at_time",
                          .time_hm = "23:30",
                          .repeat_daily = true,
                          .target_unix_ts = day + 23 * 3600 + 30 * 60};
    EXPECT_TRUE(settle_overdue_power_action(s, now, next_power_action_time));
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.target_unix_ts, day + 86'400 + 23 * 3600 + 30 * 60);

    s = {.enabled = true, .mode = "at_time", .time_hm = "25:00", .repeat_daily = true, .target_unix_ts = 1};
    EXPECT_TRUE(settle_overdue_power_action(s, now, next_power_action_time));
    EXPECT_EQ(s.target_unix_ts, 0);
}

TEST(StartupRulesTest, OnlyNonBlankVariablesKeepTheChooserAway) {
    EXPECT_FALSE(chooser_suppressed(env_of({})));
    EXPECT_FALSE(chooser_suppressed(env_of({{"KX_DATA_DIR", "  \t"}})));
    EXPECT_TRUE(chooser_suppressed(env_of({{"KX_SHOT_DIR", "x"}})));
    EXPECT_TRUE(chooser_suppressed(env_of({{"KX_SHOT_CFGLOC", "1"}})));
    EXPECT_FALSE(chooser_suppressed(env_of({{"KX_SHOT_OTHER", "1"}})));
}

// Points the default data folder at a test folder for the choice tests.
class DataFolderChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_appdata_ = core::get_env("APPDATA");
        core::set_env("APPDATA", core::path_to_utf8(dir_.path()));
        config::reset_data_dir_cache();
    }
    void TearDown() override {
        if (saved_appdata_) {
            core::set_env("APPDATA", *saved_appdata_);
        } else {
            core::unset_env("APPDATA");
        }
        config::reset_data_dir_cache();
    }

    ChoiceOutcome run(const DataFolderChooser& chooser) {
        return run_data_folder_choice(env_of({}), chooser, "2026-03-04 05:06:07");
    }

    testing::TempDir dir_{"choice"};
    std::optional<std::string> saved_appdata_;
    fs::path location_ = dir_.path() / "Quorrel" / "location.json";
};

TEST_F(DataFolderChoiceTest, MissingChoiceAsksAndAcceptingWritesTheKeysInOrder) {
    ASSERT_EQ(config::location_file_path(), location_);
    std::optional<config::ConfigChoice> offered;
    const ChoiceOutcome outcome = run([&](const config::ConfigChoice& start) {
        offered = start;
        return ChooserAnswer{.choice = {.mode = "custom", .path = "D:\\Data", .ask_every_start = true}};
    });
    EXPECT_EQ(outcome, ChoiceOutcome::Written);
    ASSERT_TRUE(offered);
    EXPECT_EQ(*offered, config::ConfigChoice::make_default());
    const std::string text = core::read_file(location_).value_or("");
    EXPECT_EQ(text,
              "{\n  \"mode\": \"custom\",\n  \"path\": \"D:\\\\Data\",\n  \"ask_every_start\": true,\n"
              "  \"chosen_at\": \"2026-03-04 05:06:07\"\n}");
    EXPECT_EQ(config::read_location_choice()->path, "D:\\Data");
}

TEST_F(DataFolderChoiceTest, StoredChoiceAsksOnlyWhenItSaysSo) {
    int asked = 0;
    const DataFolderChooser cancel = [&](const config::ConfigChoice&) -> std::optional<ChooserAnswer> {
        ++asked;
        return std::nullopt;
    };
    const std::string ask = R"({"mode":"user","path":"","ask_every_start":true,"chosen_at":"old"})";
    testing::write_text(location_, ask);
    EXPECT_EQ(run(cancel), ChoiceOutcome::Cancelled);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(core::read_file(location_).value_or(""), ask);

    testing::write_text(location_, R"({"mode":"user","path":"","ask_every_start":false,"chosen_at":"old"})");
    EXPECT_EQ(run(cancel), ChoiceOutcome::NotAsked);
    EXPECT_EQ(asked, 1);
}

TEST_F(DataFolderChoiceTest, AcceptedChoiceReplacesTheOldFileAndKeepsItsTime) {
    testing::write_text(location_, R"({"mode":"user","path":"","ask_every_start":true,"chosen_at":"old"})");
    EXPECT_EQ(run([](const config::ConfigChoice& start) { return ChooserAnswer{.choice = start}; }),
              ChoiceOutcome::Written);
    EXPECT_EQ(config::read_location_choice()->chosen_at, "old");
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(location_.parent_path())) {
        names.push_back(core::path_to_utf8(e.path().filename()));
    }
    EXPECT_EQ(names, std::vector<std::string>{"location.json"});
}

TEST_F(DataFolderChoiceTest, NoChooserAvailableLeavesEverythingAsItWas) {
    EXPECT_EQ(run(DataFolderChooser{}), ChoiceOutcome::Cancelled);
    EXPECT_FALSE(fs::exists(location_));
    EXPECT_EQ(run_data_folder_choice(env_of({{"KX_DRYRUN", "1"}}), DataFolderChooser{}, "t"), ChoiceOutcome::Skipped);
}

TEST(StartupRulesTest, ShutterSoundIsAWaveFileWrittenOnlyWhenMissing) {
    const std::string wav = shutter_wav_bytes();
    ASSERT_EQ(wav.size(), 36'942u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.substr(36, 4), "data");
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
    };
    EXPECT_EQ(u32(4), 36'934u);
    EXPECT_EQ(u32(40), 36'898u);
    EXPECT_NE(wav.substr(44, 200), std::string(200, '\0'));

    testing::TempDir dir("shutter");
    const fs::path fresh = dir.path() / "new";
    EXPECT_EQ(ensure_shutter_sound(fresh), ShutterWrite::Written);
    EXPECT_EQ(core::read_file(fresh / "shutter.wav").value_or(""), wav);
    testing::write_text(dir.path() / "shutter.wav", "mine");
    EXPECT_EQ(ensure_shutter_sound(dir.path()), ShutterWrite::Existing);
    EXPECT_EQ(core::read_file(dir.path() / "shutter.wav").value_or(""), "mine");
}

TEST(StartupRulesTest, SingleInstanceRules) {
    EXPECT_TRUE(single_instance_bypassed(env_of({{"KX_ALLOW_MULTI", "1"}, {"KX_DATA_DIR", "C:\\d"}})));
    EXPECT_FALSE(single_instance_bypassed(env_of({{"KX_ALLOW_MULTI", "1"}})));
    EXPECT_FALSE(single_instance_bypassed(env_of({{"KX_ALLOW_MULTI", "1"}, {"KX_DATA_DIR", " "}})));
    EXPECT_FALSE(single_instance_bypassed(env_of({{"KX_ALLOW_MULTI", "true"}, {"KX_DATA_DIR", "C:\\d"}})));

    EXPECT_FALSE(is_second_instance(false, true, 0));
    EXPECT_TRUE(is_second_instance(true, true, 0));
    EXPECT_TRUE(is_second_instance(false, false, 0));
    EXPECT_TRUE(is_second_instance(false, true, 183));
    EXPECT_TRUE(is_second_instance(false, true, 5));

    const std::vector<std::string> by_hand = {"Velloran.exe"};
    const std::vector<std::string> autostart = {"Velloran.exe", "--autostart"};
    EXPECT_TRUE(second_instance_box_wanted(by_hand, 180'000));
    EXPECT_FALSE(second_instance_box_wanted(by_hand, 179'999));
    EXPECT_FALSE(second_instance_box_wanted(autostart, 10'000'000));
}

TEST(StartupRulesTest, BoxTexts) {
    EXPECT_EQ(road_error_log_line("x"), "主循环异常退出: x");
    EXPECT_EQ(road_error_box("boom", true).title, "Velloran Error");
    EXPECT_EQ(road_error_box("boom", true).text, "Unexpected error: boom");
    EXPECT_EQ(road_error_box("boom", false).title, "Velloran异常");
    EXPECT_EQ(road_error_box("boom", false).text, "程序遇到意外错误：boom");
    EXPECT_FALSE(missing_components_box({}));
    const ComponentRow failed[] = {component_table()[1], component_table()[3]};
    const std::optional<BoxText> box = missing_components_box(failed);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "缺少系统运行组件");
    EXPECT_EQ(box->text,
              "当前系统缺少以下基础运行组件：\n• dwrite.dll（DirectWrite 字体渲染组件）\n• pdh.dll（Windows "
              "性能计数器组件）\n\n是否立即打开微软官方页面下载补充？");
}

}  // namespace
}  // namespace kx::app
