// The Search page's right column: its layout (the QuickLook row's two forms, the extension tags and
// their scrolling, the presets and noise names) and its commands over scripted dialog and QuickLook
// hooks; the folder check runs on a fixture folder.
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/paths.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_search_rules.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using testing::text_call;

constexpr float kX = 341;
constexpr float kTop = 86;
constexpr float kW = 300;
constexpr float kRight = kX + kW;
// Heading 26, the outside-click row 28: the QuickLook row's y.
constexpr float kQuickLookY = kTop + 26 + 28;

struct Script {
    std::optional<std::string> quicklook;  // what `find_quicklook` finds
    bool running = false;
    std::deque<std::optional<std::string>> folders;
    std::deque<std::optional<std::string>> prompts;
    std::vector<std::string> asked;  // "folder title", "prompt title|message|default", "find dir"

    SettingsServices services(bool with_quicklook = true) {
        SettingsServices s;
        s.pick_folder = [this](WindowHandle, std::string_view title) {
            asked.push_back("folder " + std::string(title));
            return testing::next_answer(folders);
        };
        s.prompt_dialog = [this](std::string_view title, std::string_view message, std::string_view default_text,
                                 PromptKind) {
            asked.push_back("prompt " + std::string(title) + "|" + std::string(message) + "|" +
                            std::string(default_text));
            return testing::next_answer(prompts);
        };
        if (with_quicklook) {
            s.find_quicklook = [this](std::string_view dir) {
                asked.push_back("find " + std::string(dir));
                return quicklook;
            };
            s.quicklook_running = [this] { return running; };
        }
        return s;
    }
};

class SettingsSearchRulesTest : public ::testing::Test {
protected:
    SettingsSearchRulesTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        UiScale.store(1.0);
        open(script_.services());
    }
    ~SettingsSearchRulesTest() override { core::set_diag_log_path(std::nullopt); }

    void open(SettingsServices services) {
        config::AppConfig config = config::AppConfig::make_default();
        config.general.language = "zh-CN";
        state_ = make_settings_state(std::move(config), 10, {}, std::move(services));
    }
    RecordingCanvas paint(float width = kW) {
        RecordingCanvas canvas;
        state_->zones.clear();
        page_search_rules(canvas, *state_, kX, kTop, width);
        return canvas;
    }
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id) {
                return &z;
            }
        }
        return nullptr;
    }
    std::size_t zones_with_prefix(std::string_view prefix) const {
        std::size_t n = 0;
        for (const HitZone& z : state_->zones) {
            n += button_id(z).starts_with(prefix) ? 1 : 0;
        }
        return n;
    }
    // A checkbox row shows its tick: "✓" drawn in its box.
    static bool ticked(const RecordingCanvas& canvas, const HitZone& row) {
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::Text && call.text == "✓" && call.rect.x == row.rect.x &&
                call.rect.y == row.rect.y + 3) {
                return true;
            }
        }
        return false;
    }
    bool ticked_now(std::string_view id) {
        const RecordingCanvas canvas = paint();
        const HitZone* row = zone(id);
        return row != nullptr && ticked(canvas, *row);
    }
    static void expect_rect(RectF got, RectF want) {
        EXPECT_FLOAT_EQ(got.x, want.x);
        EXPECT_FLOAT_EQ(got.y, want.y);
        EXPECT_FLOAT_EQ(got.w, want.w);
        EXPECT_FLOAT_EQ(got.h, want.h);
    }
    std::vector<std::string>& exts() { return state_->config.search.skip_exts; }

    kx::testing::TempDir dir_{"settings-search-rules"};
    kx::testing::UiLanguageScope chinese_{false};
    Script script_;
    std::unique_ptr<SettingsState> state_;
};

// ---- the extension tags ----

TEST(SearchRulesTagTest, ATagIs28Plus7Point2PerCharacterWithin46And140) {
    const struct {
        std::string extension;
        float width;
    } cases[] = {
        {"." + std::string(29, 'a'), 140},  // 30 characters
        {".", 46},
        {".tmp", 56.8f},
        {".cache", 71.2f},
        {".照片", 49.6f},  // characters, not bytes
        {"", 46},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_FLOAT_EQ(extension_tag_width(c.extension), c.width);
    }
}

TEST(SearchRulesTagTest, LinesBreakBeforeATagThatWouldPassTheBoxAndNeverLeaveALineEmpty) {
    std::vector<std::string> thirteen(13, ".tmp");
    const std::vector<std::vector<ExtensionTag>> lines = layout_extension_tags(thirteen, 300);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].size(), 4u);
    EXPECT_EQ(lines[3].size(), 1u);
    EXPECT_EQ(lines[3][0], (ExtensionTag{".tmp", 12, 56.8f}));

    EXPECT_EQ(layout_extension_tags({}, 300).size(), 1u) << "one empty line";
    // A tag wider than the box still takes an empty line; the next one starts another.
    const std::vector<std::string> wide = {std::string(40, 'x'), ".a"};
    const std::vector<std::vector<ExtensionTag>> narrow = layout_extension_tags(wide, 100);
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_EQ(narrow[0].size(), 1u);
    // Exactly at W - 14 still fits: 3 tags of 46 and two gaps of 5 = 148 = 162 - 14.
    const std::vector<std::string> three(3, ".a");
    EXPECT_EQ(layout_extension_tags(three, 162).size(), 1u);
    EXPECT_EQ(layout_extension_tags(three, 161.9f).size(), 2u);
}

TEST_F(SettingsSearchRulesTest, ThirteenTagsShowThreeOfFourLinesAndTheScrollIsClampedAtThePaint) {
    exts().assign(13, ".tmp");
    RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "已跳过后缀 (13 · 1-3)"), nullptr);
    EXPECT_EQ(zones_with_prefix("sr_del_ext_"), 12u);
    const HitZone* first = zone("sr_del_ext_0");
    ASSERT_NE(first, nullptr);
    const float box = zone("sr_add_ext")->rect.y + 26;
    expect_rect(first->rect, {kX + 7, box + 6, 56.8f, 20});
    ASSERT_NE(zone("sr_del_ext_5"), nullptr);
    expect_rect(zone("sr_del_ext_5")->rect, {kX + 7 + 61.8f, box + 30, 56.8f, 20});

    settings_on_command(*state_, "sr_ext_dn");
    canvas = paint();
    EXPECT_NE(text_call(canvas, "已跳过后缀 (13 · 2-4)"), nullptr);
    EXPECT_EQ(zone("sr_del_ext_0"), nullptr);
    ASSERT_NE(zone("sr_del_ext_12"), nullptr);
    EXPECT_FLOAT_EQ(zone("sr_del_ext_12")->rect.y, box + 6 + 48);
    for (int i = 0; i < 3; ++i) {
        settings_on_command(*state_, "sr_ext_dn");
    }
    EXPECT_EQ(state_->ext_scroll, 4u);
    canvas = paint();
    EXPECT_EQ(state_->ext_scroll, 1u) << "stored back clamped";
    EXPECT_NE(text_call(canvas, "已跳过后缀 (13 · 2-4)"), nullptr);

    settings_on_command(*state_, "sr_ext_up");
    settings_on_command(*state_, "sr_ext_up");
    EXPECT_EQ(state_->ext_scroll, 0u) << "not below 0";
    // The field lives across page switches.
    settings_on_command(*state_, "sr_ext_dn");
    settings_on_command(*state_, "tab_3");
    settings_on_command(*state_, "tab_10");
    EXPECT_EQ(state_->ext_scroll, 1u);
}

TEST_F(SettingsSearchRulesTest, TheHeadingCountsExtensionsAndTheEmptyBoxSaysSo) {
    RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "已跳过后缀（点标签可移除） (0)"), nullptr);
    const DrawCall* empty = text_call(canvas, "未设置跳过后缀（索引所有扩展名；可勾选下方预设或点 + 添加）");
    ASSERT_NE(empty, nullptr);
    const float header = zone("sr_add_ext")->rect.y;
    expect_rect(empty->rect, {kX + 10, header + 36, kW - 20, 22});

    // Three lines still give the short heading.
    exts().assign(12, ".tmp");
    state_->ext_scroll = 5;
    canvas = paint();
    EXPECT_NE(text_call(canvas, "已跳过后缀（点标签可移除） (12)"), nullptr);
    EXPECT_EQ(state_->ext_scroll, 0u);
    EXPECT_EQ(text_call(canvas, "未设置跳过后缀（索引所有扩展名；可勾选下方预设或点 + 添加）"), nullptr);
    EXPECT_NE(text_call(canvas, ".tmp ×"), nullptr);
}

// ---- the layout ----

TEST_F(SettingsSearchRulesTest, TheColumnLaysItsRowsOutFromThePageTop) {
    const RecordingCanvas canvas = paint();
    const DrawCall* heading = text_call(canvas, "窗口与过滤规则");
    ASSERT_NE(heading, nullptr);
    expect_rect(heading->rect, {kX, kTop, kW, 22});
    // Without a QuickLook: the not-found row is 26 high.
    const float hotkey = kQuickLookY + 26;
    const float header = hotkey + 32;
    const float presets = header + 26 + 90;
    const struct {
        const char* id;
        RectF rect;
    } zones[] = {
        {"sr_outside", {kX, kTop + 26, kW, 24}},
        {"sr_ql_dir", {kRight - 88, kQuickLookY - 1, 84, 22}},
        {"rec_hk_search", {kX + 140, hotkey, kW - 226, 26}},
        {"hunt_hk_search", {kRight - 80, hotkey, 80, 26}},
        {"sr_add_ext", {kRight - 138, header, 80, 22}},
        {"sr_ext_up", {kRight - 54, header, 25, 22}},
        {"sr_ext_dn", {kRight - 26, header, 26, 22}},
        {"sr_extp_0", {kX, presets + 22, kW, 24}},
        {"sr_extp_4", {kX, presets + 22 + 4 * 28, kW, 24}},
        {"sr_namep_0", {kX, presets + 22 + 5 * 28 + 4 + 24, 102, 24}},
        {"sr_namep_3", {kX + 312, presets + 22 + 5 * 28 + 4 + 24, 102, 24}},
    };
    for (const auto& z : zones) {
        SCOPED_TRACE(z.id);
        const HitZone* got = zone(z.id);
        ASSERT_NE(got, nullptr);
        expect_rect(got->rect, z.rect);
    }
    EXPECT_EQ(zone("sr_quicklook"), nullptr);
    EXPECT_EQ(zone("sr_ql_dir_clear"), nullptr);
    const DrawCall* hint = text_call(canvas, "未在系统中搜索到 QuickLook（若已安装绿色版可手动指定目录）");
    ASSERT_NE(hint, nullptr);
    expect_rect(hint->rect, {kX, kQuickLookY, kW - 94, 22});
    EXPECT_NE(text_call(canvas, "指定目录…"), nullptr);
    EXPECT_NE(text_call(canvas, "备用全局快捷键"), nullptr);
    EXPECT_NE(text_call(canvas, "Ctrl+Alt+-"), nullptr);
    for (const char* label : {"临时/备份 (.tmp .bak .old .swp)", "系统组件 (.dll .sys .pdb .cat)",
                              "日志/调试 (.log .dmp .etl)", "缓存/索引 (.cache .db-wal .db-shm)",
                              "安装包 (.msi .cab .msp)", "~$*", "Thumbs.db", "desktop.ini", ".DS_Store"}) {
        EXPECT_NE(text_call(canvas, label), nullptr) << label;
    }
    ASSERT_NE(text_call(canvas, "跳过常见噪音文件名："), nullptr);
    EXPECT_FLOAT_EQ(text_call(canvas, "跳过常见噪音文件名：")->rect.y, presets + 22 + 5 * 28 + 4);
    // The last thing drawn is the last noise name's row.
    EXPECT_EQ(button_id(state_->zones.back()), "sr_namep_3");
}

// The page paints this column after its left one, at the frame's right column.
TEST_F(SettingsSearchRulesTest, TheSearchPageDrawsTheColumnAtTheFramesRightColumn) {
    constexpr float kU = 980;
    constexpr float kV = 680;
    const float column = (kU - 58) / 2;
    RecordingCanvas canvas;
    (void)paint_settings(canvas, *state_, kU, kV);
    const DrawCall* heading = text_call(canvas, "窗口与过滤规则");
    ASSERT_NE(heading, nullptr);
    expect_rect(heading->rect, {18 + column + 22, kTop, column, 22});
    ASSERT_NE(zone("sr_outside"), nullptr);
    ASSERT_NE(zone("sr_enabled"), nullptr) << "the left column is drawn too";
    ASSERT_NE(zone("sr_namep_3"), nullptr);
}

TEST_F(SettingsSearchRulesTest, TheQuickLookRowShowsWhatTheLookupFindsAndWhetherItRuns) {
    const std::string exe = "C:\\Tools\\QuickLook\\QuickLook.exe";
    const struct {
        const char* name;
        bool found;
        bool running;
        std::string dir;
        const char* line;
        float dir_x;  // the folder button's x, left of the right edge
        bool clear;
    } cases[] = {
        {"not found", false, false, "", nullptr, 88, false},
        {"found, auto", true, false, "", "未运行·将自动启动 · C:\\Tools\\QuickLook\\QuickLook.exe", 78, false},
        {"found, running, own folder", true, true, "C:\\Tools\\QuickLook",
         "运行中 · C:\\Tools\\QuickLook\\QuickLook.exe", 134, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_.quicklook = c.found ? std::optional(exe) : std::nullopt;
        script_.running = c.running;
        state_->config.search.quicklook_dir = c.dir;
        script_.asked.clear();
        const RecordingCanvas canvas = paint();
        EXPECT_EQ(script_.asked, std::vector<std::string>{"find " + c.dir});
        EXPECT_EQ(zone("sr_quicklook") != nullptr, c.found);
        EXPECT_EQ(zone("sr_ql_dir_clear") != nullptr, c.clear);
        const HitZone* choose = zone("sr_ql_dir");
        ASSERT_NE(choose, nullptr);
        EXPECT_FLOAT_EQ(choose->rect.x, kRight - c.dir_x);
        if (c.line != nullptr) {
            const DrawCall* line = text_call(canvas, c.line);
            ASSERT_NE(line, nullptr);
            expect_rect(line->rect, {kX + 22, kQuickLookY + 28, c.clear ? kW - 140 : kW - 86, 20});
            expect_rect(choose->rect, {kRight - c.dir_x, kQuickLookY + 26, 74, 22});
            EXPECT_NE(text_call(canvas, "改目录…"), nullptr);
            EXPECT_TRUE(ticked(canvas, *zone("sr_quicklook")));
            // The row is 28 + 26 high: the hotkey box follows it.
            EXPECT_FLOAT_EQ(zone("rec_hk_search")->rect.y, kQuickLookY + 54);
        }
        if (c.clear) {
            expect_rect(zone("sr_ql_dir_clear")->rect, {kRight - 54, kQuickLookY + 26, 50, 22});
        }
    }
    // The state line keeps 120 in a narrow column.
    script_.quicklook = exe;
    const RecordingCanvas narrow = paint(200);
    const DrawCall* line = text_call(narrow, "运行中 · C:\\Tools\\QuickLook\\QuickLook.exe");
    ASSERT_NE(line, nullptr);
    EXPECT_FLOAT_EQ(line->rect.w, 120);
}

TEST_F(SettingsSearchRulesTest, WithoutTheLookupHooksTheRowShowsNotFound) {
    open(script_.services(false));
    const RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "未在系统中搜索到 QuickLook（若已安装绿色版可手动指定目录）"), nullptr);
    EXPECT_EQ(zone("sr_quicklook"), nullptr);
}

TEST_F(SettingsSearchRulesTest, TheEnglishColumnDrawsNoChineseText) {
    kx::testing::UiLanguageScope english(true);
    exts() = {".tmp", ".bak"};
    RecordingCanvas canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    for (const char* text : {"Window & Filter Rules", "Close when clicking outside",
                             "QuickLook not found (choose portable folder manually)", "Choose…", "Backup Hotkey",
                             "Skipped Exts (click to remove) (2)", "+ Add Ext",
                             "Common Skip Presets:", "Temp / Backup (.tmp .bak .old .swp)",
                             "Installers (.msi .cab .msp)", "Skip Noise Filenames:"}) {
        EXPECT_NE(text_call(canvas, text), nullptr) << text;
    }
    script_.quicklook = "C:\\QL\\QuickLook.exe";
    state_->config.search.quicklook_dir = "C:\\QL";
    exts().clear();
    canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    for (const char* text : {"Press Space for QuickLook preview", "Stopped (auto-starts) · C:\\QL\\QuickLook.exe",
                             "Change…", "Clear", "No skipped extensions (indexing all files)"}) {
        EXPECT_NE(text_call(canvas, text), nullptr) << text;
    }
    exts().assign(13, ".tmp");
    script_.running = true;
    canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    EXPECT_NE(text_call(canvas, "Skipped Exts (13 · 1-3)"), nullptr);
    EXPECT_NE(text_call(canvas, "Running · C:\\QL\\QuickLook.exe"), nullptr);
}

// ---- the commands ----

TEST_F(SettingsSearchRulesTest, TheTwoSwitchesFlipTheirSettings) {
    settings_on_command(*state_, "sr_outside");
    EXPECT_FALSE(state_->config.search.close_on_outside_click);
    EXPECT_FALSE(ticked_now("sr_outside"));
    settings_on_command(*state_, "sr_outside");
    EXPECT_TRUE(state_->config.search.close_on_outside_click);
    settings_on_command(*state_, "sr_quicklook");
    EXPECT_FALSE(state_->config.search.use_quicklook);
    EXPECT_TRUE(state_->status.empty());
}

TEST_F(SettingsSearchRulesTest, ThePresetTicksWhenAllItsExtensionsAreListedAndTogglesThemAsAGroup) {
    exts() = {".tmp", ".bak"};
    EXPECT_FALSE(ticked_now("sr_extp_0"));
    settings_on_command(*state_, "sr_extp_0");
    EXPECT_EQ(exts(), (std::vector<std::string>{".tmp", ".bak", ".old", ".swp"}));
    EXPECT_TRUE(ticked_now("sr_extp_0"));
    settings_on_command(*state_, "sr_extp_0");
    EXPECT_TRUE(exts().empty());

    // Letter case is ignored both ways; other entries keep their order.
    exts() = {".psd", ".TMP", ".bak", ".log", ".old", ".swp"};
    EXPECT_TRUE(ticked_now("sr_extp_0"));
    EXPECT_FALSE(ticked_now("sr_extp_2"));
    settings_on_command(*state_, "sr_extp_0");
    EXPECT_EQ(exts(), (std::vector<std::string>{".psd", ".log"}));
    settings_on_command(*state_, "sr_extp_2");
    EXPECT_EQ(exts(), (std::vector<std::string>{".psd", ".log", ".dmp", ".etl"}));
    settings_on_command(*state_, "sr_extp_3");
    EXPECT_EQ(exts().back(), ".db-shm");
    EXPECT_TRUE(state_->status.empty());

    const std::vector<std::string> before = exts();
    for (const char* id : {"sr_extp_5", "sr_extp_x", "sr_extp_", "sr_extp_-1"}) {
        settings_on_command(*state_, id);
        EXPECT_EQ(exts(), before) << id;
    }
}

TEST_F(SettingsSearchRulesTest, TypedExtensionsAreSplitLowerCasedDottedAndAddedOnce) {
    script_.prompts = {"TMP, .Psd;log  .tmp", "LOG .new", "", std::nullopt};
    settings_on_command(*state_, "sr_add_ext");
    EXPECT_EQ(exts(), (std::vector<std::string>{".tmp", ".psd", ".log"}));
    EXPECT_EQ(state_->status, "+3 (已跳过后缀: 3)");
    ASSERT_EQ(script_.asked.size(), 1u);
    EXPECT_EQ(script_.asked[0],
              "prompt 添加跳过文件后缀|输入扩展名（自动补全前导点，多条用空格或逗号分隔，如 .tmp, .psd, log）：|");

    {
        // The prompt stays Chinese; the status follows the language.
        kx::testing::UiLanguageScope english(true);
        settings_on_command(*state_, "sr_add_ext");
        EXPECT_EQ(exts().back(), ".new");
        EXPECT_EQ(state_->status, "+1 (Skipped Exts: 4)");
        EXPECT_TRUE(script_.asked[1].starts_with("prompt 添加跳过文件后缀|输入扩展名")) << script_.asked[1];
    }
    settings_on_command(*state_, "sr_add_ext");
    EXPECT_EQ(state_->status, "+0 (已跳过后缀: 4)") << "an empty answer also reports";
    state_->status = "kept";
    settings_on_command(*state_, "sr_add_ext");
    EXPECT_EQ(state_->status, "kept") << "a cancelled prompt";
    EXPECT_EQ(exts().size(), 4u);
}

TEST_F(SettingsSearchRulesTest, ATagClickRemovesItsEntryAndABadIndexDoesNothing) {
    exts() = {".tmp", ".bak", ".old"};
    for (const char* id : {"sr_del_ext_7", "sr_del_ext_3", "sr_del_ext_x", "sr_del_ext_"}) {
        settings_on_command(*state_, id);
        EXPECT_EQ(exts().size(), 3u) << id;
        EXPECT_TRUE(state_->status.empty()) << id;
    }
    settings_on_command(*state_, "sr_del_ext_1");
    EXPECT_EQ(exts(), (std::vector<std::string>{".tmp", ".old"}));
    EXPECT_EQ(state_->status, "已移除跳过后缀：.bak");
    kx::testing::UiLanguageScope english(true);
    settings_on_command(*state_, "sr_del_ext_+1");
    EXPECT_EQ(state_->status, "Removed skipped extension: .old");
}

TEST_F(SettingsSearchRulesTest, ANoiseNameClickRemovesItsEntryOrAppendsIt) {
    EXPECT_TRUE(ticked_now("sr_namep_0")) << "the default ~$*";
    EXPECT_FALSE(ticked_now("sr_namep_1"));
    settings_on_command(*state_, "sr_namep_0");
    EXPECT_TRUE(state_->config.search.skip_names.empty());
    EXPECT_FALSE(ticked_now("sr_namep_0"));
    settings_on_command(*state_, "sr_namep_0");
    EXPECT_EQ(state_->config.search.skip_names, std::vector<std::string>{"~$*"});

    // Only the first entry equal ignoring case goes.
    state_->config.search.skip_names = {"THUMBS.DB", "a", "thumbs.db"};
    EXPECT_TRUE(ticked_now("sr_namep_1"));
    settings_on_command(*state_, "sr_namep_1");
    EXPECT_EQ(state_->config.search.skip_names, (std::vector<std::string>{"a", "thumbs.db"}));
    settings_on_command(*state_, "sr_namep_3");
    EXPECT_EQ(state_->config.search.skip_names.back(), ".DS_Store");
    settings_on_command(*state_, "sr_namep_4");
    EXPECT_EQ(state_->config.search.skip_names.size(), 3u);
}

TEST_F(SettingsSearchRulesTest, AFolderHoldingQuickLookIsTakenAndOneWithoutItIsRefused) {
    const std::filesystem::path with = dir_ / "QuickLook";
    const std::filesystem::path without = dir_ / "Empty";
    std::filesystem::create_directories(with);
    std::filesystem::create_directories(without / "QuickLook.exe");  // a folder of that name is no program
    kx::testing::write_text(with / "QuickLook.exe", "MZ");
    const std::string with_text = core::path_to_utf8(with);
    const std::string without_text = core::path_to_utf8(without);
    state_->config.search.use_quicklook = false;
    script_.folders = {without_text, with_text};

    settings_on_command(*state_, "sr_ql_dir");
    EXPECT_EQ(script_.asked, std::vector<std::string>{"folder 选择 QuickLook 所在目录（含 QuickLook.exe）"});
    EXPECT_EQ(state_->status, "所选目录未找到 QuickLook.exe：" + without_text);
    EXPECT_TRUE(state_->config.search.quicklook_dir.empty());
    EXPECT_FALSE(state_->config.search.use_quicklook);

    settings_on_command(*state_, "sr_ql_dir");
    EXPECT_EQ(state_->config.search.quicklook_dir, with_text);
    EXPECT_TRUE(state_->config.search.use_quicklook);
    EXPECT_EQ(state_->status, "已指定 QuickLook：" + core::path_to_utf8(with / "QuickLook.exe"));

    // The clear keeps the switch.
    state_->config.search.use_quicklook = false;
    settings_on_command(*state_, "sr_ql_dir_clear");
    EXPECT_TRUE(state_->config.search.quicklook_dir.empty());
    EXPECT_FALSE(state_->config.search.use_quicklook);
    EXPECT_EQ(state_->status, "已清除手动指定的 QuickLook 目录，改用自动搜索检测");

    // A cancelled picker changes nothing and says nothing.
    state_->status = "kept";
    const config::SearchCfg before = state_->config.search;
    settings_on_command(*state_, "sr_ql_dir");
    EXPECT_EQ(state_->config.search, before);
    EXPECT_EQ(state_->status, "kept");
}

TEST_F(SettingsSearchRulesTest, TheEnglishQuickLookMessagesAndPickerTitle) {
    kx::testing::UiLanguageScope english(true);
    const std::filesystem::path with = dir_ / "QL";
    std::filesystem::create_directories(with);
    kx::testing::write_text(with / "QuickLook.exe", "MZ");
    script_.folders = {core::path_to_utf8(dir_.path()), core::path_to_utf8(with)};
    settings_on_command(*state_, "sr_ql_dir");
    EXPECT_EQ(script_.asked[0], "folder Choose QuickLook Folder (containing QuickLook.exe)");
    EXPECT_EQ(state_->status, "QuickLook.exe not found in selected folder: " + core::path_to_utf8(dir_.path()));
    settings_on_command(*state_, "sr_ql_dir");
    EXPECT_EQ(state_->status, "QuickLook path set: " + core::path_to_utf8(with / "QuickLook.exe"));
    settings_on_command(*state_, "sr_ql_dir_clear");
    EXPECT_EQ(state_->status, "Cleared custom QuickLook folder; using auto-detection");
}

// Without a picker the choice changes nothing.
TEST_F(SettingsSearchRulesTest, WithoutAPickerTheFolderStays) {
    SettingsServices services = script_.services();
    services.pick_folder = {};
    open(std::move(services));
    state_->config.search.quicklook_dir = "C:\\QL";
    settings_on_command(*state_, "sr_ql_dir");
    EXPECT_EQ(state_->config.search.quicklook_dir, "C:\\QL");
}

TEST(SearchRulesTypedTest, EachPieceIsLowerCasedAndDotted) {
    EXPECT_EQ(typed_extensions(" TMP,,.Psd; log   .tmp .TaR.GZ "),
              (std::vector<std::string>{".tmp", ".psd", ".log", ".tmp", ".tar.gz"}));
    EXPECT_TRUE(typed_extensions(" ,; ").empty());
}

}  // namespace
}  // namespace kx::ui::settings
