#include "kx/core/config/layout.h"

#include "config_section_support.h"
#include "kx/core/config/app_config.h"
#include "kx/core/config/store.h"
#include "kx/core/file_io.h"
#include "kx/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kx::config::AppConfig;
using kx::config::BoxSpec;
using kx::config::NoteLayoutPos;
using kx::config::ScreenLayoutSnapshot;
using kx::config::WidgetPosSnap;
using kx::config::testing::compact;
using kx::config::testing::parse_with;
using kx::config::testing::written_keys;

BoxSpec folder_box(std::string id, std::string kind, double x, double y) {
    BoxSpec box;
    box.id = std::move(id);
    box.kind = std::move(kind);
    box.x_ratio = x;
    box.y_ratio = y;
    box.pins = std::vector<std::string>{"C:\\Work"};
    return box;
}

std::expected<ScreenLayoutSnapshot, std::string> parse_snapshot(std::string_view text) {
    return kx::json::parse_json<ScreenLayoutSnapshot>(text);
}

// ---- JSON form ----

TEST(LayoutProfileTest, EmptySnapshotWritesEveryKeyWithNullsAndEmptyMaps) {
    const ScreenLayoutSnapshot empty;
    EXPECT_EQ(written_keys(empty),
              (std::vector<std::string>{"merged", "pin_boxes", "datetime", "todos", "monitor", "notes"}));
    EXPECT_EQ(compact(empty),
              R"({"merged":null,"pin_boxes":{},"datetime":null,"todos":null,"monitor":null,"notes":{}})");
    EXPECT_EQ(compact(WidgetPosSnap{}), R"({"x_ratio":0.0,"y_ratio":0.0,"anchor":"","margin_x":0.0,"margin_y":0.0})");
}

TEST(LayoutProfileTest, FullSnapshotReadsBackEqual) {
    ScreenLayoutSnapshot snapshot;
    snapshot.merged = WidgetPosSnap{.x_ratio = 0.1, .y_ratio = 0.2, .anchor = {}, .margin_x = 0.0, .margin_y = 0.0};
    snapshot.pin_boxes["dir-1"] =
        WidgetPosSnap{.x_ratio = 0.5, .y_ratio = 0.25, .anchor = {}, .margin_x = 0, .margin_y = 0};
    snapshot.datetime = WidgetPosSnap{.x_ratio = 0.7, .y_ratio = 0.01, .anchor = "tr", .margin_x = 14, .margin_y = 16};
    snapshot.monitor = WidgetPosSnap{.x_ratio = 0.8, .y_ratio = 0.6, .anchor = "br", .margin_x = 3, .margin_y = 4};
    snapshot.notes["n1"] = {0.125, 0.75};
    snapshot.notes["笔记"] = {1.0, 0.0};

    const std::expected<ScreenLayoutSnapshot, std::string> back = kx::config::testing::round_trip(snapshot);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, snapshot);
    EXPECT_FALSE(back->todos.has_value());
    EXPECT_NE(compact(snapshot).find(R"("notes":{"n1":[0.125,0.75],"笔记":[1.0,0.0]})"), std::string::npos);

    AppConfig config = AppConfig::make_default();
    config.layout_profiles["1920x1080@96"] = snapshot;
    std::string text;
    kx::config::write_config_json(config, text);
    const std::expected<AppConfig, std::string> whole = kx::config::parse_app_config(text);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(whole->layout_profiles, config.layout_profiles);
}

TEST(LayoutProfileTest, MissingKeysAndArrayFormsTakeTheirDefaults) {
    struct Case {
        std::string_view text;
        ScreenLayoutSnapshot expected;
    };
    ScreenLayoutSnapshot with_merged;
    with_merged.merged = WidgetPosSnap{.x_ratio = 0.5, .y_ratio = 0.25, .anchor = {}, .margin_x = 0, .margin_y = 0};
    ScreenLayoutSnapshot with_panel;
    with_panel.datetime = WidgetPosSnap{.x_ratio = 0.5, .y_ratio = 0.25, .anchor = "tl", .margin_x = 2, .margin_y = 0};
    const Case cases[] = {
        {R"({})", {}},
        {R"({"merged": null, "todos": null, "unknown": [1, {"x": 2}]})", {}},
        {R"({"merged": {"y_ratio": 0.25, "x_ratio": 0.5, "extra": true}})", with_merged},
        {R"({"merged": [0.5, 0.25]})", with_merged},
        {R"([[0.5, 0.25]])", with_merged},
        {R"([null, {}, [0.5, 0.25, "tl", 2]])", with_panel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::expected<ScreenLayoutSnapshot, std::string> read = parse_snapshot(c.text);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, c.expected);
    }
}

TEST(LayoutProfileTest, BrokenProfileMakesTheWholeFileUnreadable) {
    struct Case {
        std::string_view profile;
        std::string_view message;
    };
    const Case cases[] = {
        {R"({"merged": {"x_ratio": 0.5}})", "missing field `y_ratio`"},
        {R"({"monitor": {"y_ratio": 0.5}})", "missing field `x_ratio`"},
        {R"({"notes": {"a": [0.5]}})", "invalid length 1"},
        {R"({"notes": {"a": [0.5, 0.25, 0.125]}})", "invalid length 3"},
        {R"({"notes": {"a": []}})", "invalid length 0"},
        {R"({"notes": {"a": [0.5, "x"]}})", "invalid type"},
        {R"({"notes": null})", "invalid type: null"},
        {R"({"pin_boxes": null})", "invalid type: null"},
        {R"({"merged": {"x_ratio": 0.5, "y_ratio": 0.5, "anchor": null}})", "invalid type: null"},
        {R"({"merged": {"x_ratio": null, "y_ratio": 0.5}})", "invalid type: null"},
        {R"({"todos": {"x_ratio": 0.5, "y_ratio": 0.5, "x_ratio": 0.1}})", "duplicate field `x_ratio`"},
        {R"({"notes": {}, "notes": {}})", "duplicate field `notes`"},
        {R"({"merged": [0.5, 0.5, "", 0, 0, 0]})", "trailing characters"},
        {R"([null, {}, null, null, null, {}, 7])", "trailing characters"},
        {R"({"merged": [0.5]})", "missing field `y_ratio`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const std::string profiles = "{\"k\": " + std::string(c.profile) + "}";
        const std::expected<AppConfig, std::string> read = parse_with("layout_profiles", profiles);
        ASSERT_FALSE(read.has_value());
        EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
    }
}

TEST(LayoutProfileTest, RepeatedProfileKeyKeepsTheLaterProfile) {
    const std::expected<AppConfig, std::string> read =
        parse_with("layout_profiles", R"({"k": {"notes": {"a": [1, 2]}}, "k": {"notes": {"b": [3, 4]}}})");
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->layout_profiles.size(), 1u);
    EXPECT_EQ(read->layout_profiles.at("k").notes, (std::map<std::string, kx::config::NotePos>{{"b", {3.0, 4.0}}}));
}

// ---- save_layout_profile ----

TEST(LayoutProfileTest, ProfileTakesFolderBoxesPanelsAndNotes) {
    AppConfig config = AppConfig::make_default();
    config.merged.x_ratio = 0.02;
    config.merged.y_ratio = 0.03;
    config.boxes.push_back(folder_box("work", "dir", 0.4, 0.5));
    config.boxes.push_back(folder_box("tab", "custom", 0.6, 0.7));
    config.boxes.push_back(folder_box("photos", "DiR", 0.1, 0.2));
    config.boxes.push_back(folder_box("work", "dir", 0.45, 0.55));  // a later duplicate id wins
    config.todos.anchor = "bl";
    config.todos.margin_x = 7.0;
    config.monitor.x_ratio = 0.33;
    const std::vector<NoteLayoutPos> notes = {{"n1", 0.1, 0.2}, {"n2", 0.3, 0.4}, {"n1", 0.5, 0.6}};

    kx::config::save_layout_profile(config, " 1920x1080 ", notes);

    ASSERT_EQ(config.layout_profiles.size(), 1u);
    ASSERT_TRUE(config.layout_profiles.contains(" 1920x1080 "));  // stored untrimmed
    const ScreenLayoutSnapshot& p = config.layout_profiles.at(" 1920x1080 ");
    const WidgetPosSnap at = {.x_ratio = 0, .y_ratio = 0, .anchor = {}, .margin_x = 0, .margin_y = 0};
    auto box_at = [&](double x, double y) {
        WidgetPosSnap s = at;
        s.x_ratio = x;
        s.y_ratio = y;
        return s;
    };
    EXPECT_EQ(p.pin_boxes,
              (std::map<std::string, WidgetPosSnap>{{"photos", box_at(0.1, 0.2)}, {"work", box_at(0.45, 0.55)}}));
    EXPECT_EQ(p.notes, (std::map<std::string, kx::config::NotePos>{{"n1", {0.5, 0.6}}, {"n2", {0.3, 0.4}}}));
    EXPECT_EQ(p.merged, box_at(0.02, 0.03));
    const WidgetPosSnap date = {.x_ratio = config.datetime.x_ratio,
                                .y_ratio = config.datetime.y_ratio,
                                .anchor = config.datetime.anchor,
                                .margin_x = config.datetime.margin_x,
                                .margin_y = config.datetime.margin_y};
    EXPECT_EQ(p.datetime, date);
    EXPECT_EQ(p.todos,
              (WidgetPosSnap{.x_ratio = 0.3, .y_ratio = 0.34, .anchor = "bl", .margin_x = 7.0, .margin_y = 360.0}));
    EXPECT_EQ(p.monitor,
              (WidgetPosSnap{.x_ratio = 0.33, .y_ratio = 0.58, .anchor = "br", .margin_x = 14, .margin_y = 14}));
}

TEST(LayoutProfileTest, BlankKeyStoresNothing) {
    for (std::string_view key : {std::string_view(""), std::string_view("   "), std::string_view("\t\n"),
                                 std::string_view("\u3000\u00a0 \u2003")}) {
        SCOPED_TRACE(key);
        AppConfig config = AppConfig::make_default();
        config.layout_profiles["kept"] = ScreenLayoutSnapshot{};
        const auto before = config.layout_profiles;
        kx::config::save_layout_profile(config, key, {});
        EXPECT_EQ(config.layout_profiles, before);
    }
}

TEST(LayoutProfileTest, ProfilesStayAtSixteenOrFewer) {
    struct Case {
        std::size_t stored;
        std::string key;
        std::size_t size_after;
        std::size_t evicted;
    };
    const Case cases[] = {
        {16, "k05", 16, 0},  // existing key: replaced in place
        {16, "new", 16, 1},
        {15, "new", 16, 0},
        {20, "new", 20, 1},  // from a hand-edited file: only one goes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " " + c.key);
        AppConfig config = AppConfig::make_default();
        ScreenLayoutSnapshot old;
        old.notes["old"] = {0.0, 0.0};
        for (std::size_t i = 0; i < c.stored; ++i) {
            config.layout_profiles[(i < 10 ? "k0" : "k") + std::to_string(i)] = old;
        }
        const auto before = config.layout_profiles;
        kx::config::save_layout_profile(config, c.key, {});

        EXPECT_EQ(config.layout_profiles.size(), c.size_after);
        ASSERT_TRUE(config.layout_profiles.contains(c.key));
        EXPECT_TRUE(config.layout_profiles.at(c.key).notes.empty());
        std::size_t gone = 0;
        for (const auto& [key, profile] : before) {
            if (key == c.key) {
                continue;
            }
            const auto it = config.layout_profiles.find(key);
            gone += it == config.layout_profiles.end() ? 1 : 0;
            if (it != config.layout_profiles.end()) {
                EXPECT_EQ(it->second, profile) << key;
            }
        }
        EXPECT_EQ(gone, c.evicted);
    }
}

// ---- reset_layout ----

class LayoutResetTest : public ::testing::Test {
protected:
    kx::testing::TempDir dir_{"kx-layout"};
    fs::path file_ = dir_ / "config.cobalt.json";
};

TEST_F(LayoutResetTest, ResetRestoresDefaultLayoutKeepsProfilesAndSaves) {
    AppConfig config = AppConfig::make_default();
    config.save_path = file_;
    config.boxes.push_back(folder_box("work", "dir", 0.4, 0.5));
    config.boxes.erase(config.boxes.begin());
    config.merged.x_ratio = 0.5;
    config.merged.name = "mine";
    config.rules.show_hidden = true;
    config.rules.custom.clear();
    config.pinned["C:\\Users\\u\\Desktop\\a.txt"] = "documents";
    config.datetime.x_ratio = 0.1;
    config.datetime.y_ratio = 0.9;
    config.datetime.mode = "week";
    config.monitor.x_ratio = 0.2;
    config.monitor.y_ratio = 0.3;
    config.todos.x_ratio = 0.6;
    kx::config::save_layout_profile(config, "screen-a", {});
    kx::config::save_layout_profile(config, "screen-b", std::vector<NoteLayoutPos>{{"n", 0.5, 0.5}});
    ASSERT_TRUE(kx::config::save_config(config, kx::config::HistoryCopy::Skip).has_value());
    const std::string before_text = kx::core::read_file(file_).value_or("");
    const auto profiles = config.layout_profiles;

    const std::expected<void, std::string> reset = config.reset_layout();
    ASSERT_TRUE(reset.has_value()) << reset.error();

    const std::vector<fs::path> history = kx::config::list_config_history(file_);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(kx::core::read_file(history[0]).value_or(""), before_text);

    EXPECT_TRUE(config.reflow_pending);
    EXPECT_EQ(config.boxes, kx::config::default_boxes());
    EXPECT_EQ(config.boxes.size(), 8u);
    EXPECT_EQ(config.merged, kx::config::default_merged_box());
    EXPECT_EQ(config.rules, kx::config::RulesCfg::make_default());
    EXPECT_TRUE(config.pinned.empty());
    EXPECT_EQ(config.datetime.x_ratio, 0.78);
    EXPECT_EQ(config.datetime.y_ratio, 0.015);
    EXPECT_EQ(config.datetime.mode, "week");
    EXPECT_EQ(config.monitor.x_ratio, 0.8);
    EXPECT_EQ(config.monitor.y_ratio, 0.58);
    EXPECT_EQ(config.todos.x_ratio, 0.6);
    EXPECT_EQ(config.layout_profiles, profiles);

    const std::expected<AppConfig, std::string> on_disk =
        kx::config::parse_app_config(kx::core::read_file(file_).value_or(""));
    ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
    AppConfig expected = config;
    expected.save_path.clear();
    expected.reflow_pending = false;
    EXPECT_EQ(*on_disk, expected);
}

TEST_F(LayoutResetTest, FailedSaveIsReturnedAndMemoryIsResetAnyway) {
    kx::testing::write_text(dir_ / "blocker", "a file where the folder should be");
    AppConfig config = AppConfig::make_default();
    config.save_path = dir_ / "blocker" / "config.cobalt.json";
    config.pinned["x"] = "documents";

    const std::expected<void, std::string> reset = config.reset_layout();
    EXPECT_FALSE(reset.has_value());
    EXPECT_TRUE(config.pinned.empty());
    EXPECT_TRUE(config.reflow_pending);
}

}  // namespace
