// The Translate and Quick Actions pages: their layout, the choices drawn from the stored texts, the
// hotkey boxes' recording, and the three buttons posting to a recording host hook.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/host_messages.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_quick_actions.h"
#include "kx/ui/settings_window/page_translate.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/settings_window/settings_hotkeys.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using testing::text_call;

// Checks the Translate page (13) and the Quick Actions page (14) by painting them and by sending
// command ids to a SettingsState. The only hook supplied is post_to_host, which stores each
// message in posts and answers with host_present. Layout tests compare zones and drawn texts with
// sums measured from the page top. The others put a text into the working config, paint to see
// which choice is ticked, and press a button to see what is posted. open() replaces the state but
// keeps posts, so a test clears them where it needs a fresh list.
constexpr float kU = 980;
constexpr float kV = 680;
constexpr float kTop = 86;
// Two equal columns with margins of 18 at the sides and 22 between them: (980 - 58) / 2 = 461.
const float kColumn = (kU - 58) / 2;
// 18 + 461 + 22 = 501; the right column then ends at 962, which is 18 from the window's edge.
const float kRightX = 18 + kColumn + 22;

// The defaulted comparison lets a whole list of posts be compared at once, which checks their
// number and order as well as their values.
struct Post {
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
    bool operator==(const Post&) const = default;
};

class SettingsTranslateQuickActionsTest : public ::testing::Test {
protected:
    // Opens on the Translate page; tests of the other page call open(14) themselves.
    SettingsTranslateQuickActionsTest() {
        core::set_diag_log_path(log_dir_ / "diag.log");
        UiScale.store(1.0);
        open(13);
    }
    // Restores the scale and drops the log path before log_dir_, a member, is destroyed.
    ~SettingsTranslateQuickActionsTest() override {
        UiScale.store(1.0);
        core::set_diag_log_path(std::nullopt);
    }

    // Starts from a fresh default config, so edits made through the previous state are gone, and
    // pointers from zone() into it are no longer good.
    void open(std::size_t page) {
        config::AppConfig config = config::AppConfig::make_default();
        config.general.language = "zh-CN";
        SettingsServices services;
        services.post_to_host = [this](std::uint32_t message, std::uint64_t wparam) {
            // Recorded before the answer, so posts also shows what was tried when no host is
            // there. host_present is read at the time of the call and may be changed after
            // opening.
            posts.push_back({message, wparam});
            return host_present;
        };
        state_ = make_settings_state(std::move(config), page, {}, std::move(services));
    }
    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    // Finds an id among the zones of the latest paint, null when it has none. The pointer is good
    // until the next paint or open().
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id) {
                return &z;
            }
        }
        return nullptr;
    }
    // Compares the four sides separately, so a failure tells which one is off.
    static void expect_rect(RectF got, RectF want) {
        EXPECT_FLOAT_EQ(got.x, want.x);
        EXPECT_FLOAT_EQ(got.y, want.y);
        EXPECT_FLOAT_EQ(got.w, want.w);
        EXPECT_FLOAT_EQ(got.h, want.h);
    }
    // Which of the checkbox rows `ids` show a tick: the tick glyph drawn inside the row's box.
    std::vector<bool> ticked(const RecordingCanvas& canvas, std::initializer_list<const char*> ids) const {
        // One answer for each id, in the given order. The tick must lie within the row's height
        // and the first 24 units of its width. An id without a zone gives false, and the zones
        // must come from the same paint as the canvas.
        std::vector<bool> result;
        for (const char* id : ids) {
            const HitZone* z = zone(id);
            bool tick = false;
            for (const DrawCall& call : canvas.calls()) {
                tick = tick || (z != nullptr && call.op == DrawOp::Text && call.text == "✓" &&
                                call.rect.y >= z->rect.y && call.rect.y < z->rect.y + z->rect.h &&
                                call.rect.x >= z->rect.x && call.rect.x < z->rect.x + 24);
            }
            result.push_back(tick);
        }
        return result;
    }

    kx::testing::TempDir log_dir_{"settings-translate-log"};
    // Set before the constructor's body opens the first page, so the Chinese texts expected below
    // do not depend on the language a previous test left behind.
    kx::testing::UiLanguageScope chinese_{false};
    std::vector<Post> posts;
    bool host_present = true;
    // Declared last and so destroyed first, while posts and host_present, which its hook uses,
    // still exist.
    std::unique_ptr<SettingsState> state_;
};

// ---- the Translate page ----

TEST_F(SettingsTranslateQuickActionsTest, TheTranslatePageLaysItsControlsOutFromThePageTop) {
    const RecordingCanvas canvas = paint();
    ASSERT_NE(text_call(canvas, "免费快捷翻译"), nullptr);
    expect_rect(text_call(canvas, "免费快捷翻译")->rect, {18, kTop, kColumn, 22});
    ASSERT_NE(text_call(canvas, "语言互译模式"), nullptr);
    expect_rect(text_call(canvas, "语言互译模式")->rect, {kRightX, kTop, kColumn, 22});
    // The mode rows follow each other at 28, from y 112 to 140 and 168. The button comes to 86 +
    // 26 + 28 + 32 + 6 + 56 = 234.
    const struct {
        const char* id;
        RectF rect;
    } buttons[] = {
        {"tr_enabled", {18, kTop + 26, kColumn, 24}},
        // The paragraph 6 below the hotkey box's 32, the button 56 below the paragraph.
        {"tr_open_now", {18, kTop + 26 + 28 + 32 + 6 + 56, 168, 30}},
        {"tr_mode_auto", {kRightX, kTop + 26, kColumn, 24}},
        {"tr_mode_zh2en", {kRightX, kTop + 54, kColumn, 24}},
        {"tr_mode_en2zh", {kRightX, kTop + 82, kColumn, 24}},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        ASSERT_NE(zone(b.id), nullptr);
        expect_rect(zone(b.id)->rect, b.rect);
    }
    ASSERT_NE(zone("rec_hk_translate"), nullptr);
    // Below the heading (26) and the checkbox row (28): 86 + 54 = 140.
    EXPECT_FLOAT_EQ(zone("rec_hk_translate")->rect.y, kTop + 54);
    const DrawCall* free_text = text_call(
        canvas, "完全免费、无需申请 API Key。采用 Google 免费翻译与 MyMemory 双通道自动兜底，支持中英文长文本自动分段翻译。");
    ASSERT_NE(free_text, nullptr);
    // The paragraph runs from y 178 to 226, which leaves 8 before the button at 234.
    expect_rect(free_text->rect, {18, kTop + 26 + 28 + 32 + 6, kColumn, 48});
    EXPECT_FLOAT_EQ(free_text->style.size, 11);
    EXPECT_TRUE(free_text->style.wrap);
    EXPECT_EQ(free_text->colour, settings_colors(state_->palette).text_muted);
    // The screenshot heading 10 below the choices, its paragraph 26 below it.
    const DrawCall* heading = text_call(canvas, "截图翻译说明");
    ASSERT_NE(heading, nullptr);
    // 84 is the height of the three mode rows, so the heading stands at 86 + 26 + 84 + 10 = 206.
    EXPECT_FLOAT_EQ(heading->rect.y, kTop + 26 + 84 + 10);
    // The long paragraph is found by its first words inside the loop. Without this flag a
    // paragraph that is not drawn would skip the checks and the test would still pass.
    bool help = false;
    for (const DrawCall& call : canvas.calls()) {
        if (call.op == DrawOp::Text && call.text.starts_with("1. 按区域截图快捷键")) {
            help = true;
            expect_rect(call.rect, {kRightX, kTop + 26 + 84 + 10 + 26, kColumn, 92});
            EXPECT_NE(call.text.find("\n2. 点击截图工具栏的「🌐 翻译」按钮（或按 Ctrl+T）；\n3. "), std::string::npos);
        }
    }
    EXPECT_TRUE(help);
}

// The stored mode is matched exactly: "ZH2EN" is no known mode and counts as automatic, as do the
// empty text and "x". Automatic posts 0, "zh2en" 1 and "en2zh" 2.
TEST_F(SettingsTranslateQuickActionsTest, TheModeChoiceFollowsTheExactTextAndOpenNowPostsItsDirection) {
    const struct {
        const char* mode;
        std::vector<bool> ticks;
        std::uint64_t wparam;
    } cases[] = {
        {"auto", {true, false, false}, 0},  {"AUTO", {true, false, false}, 0}, {"", {true, false, false}, 0},
        {"zh2en", {false, true, false}, 1}, {"en2zh", {false, false, true}, 2}, {"ZH2EN", {true, false, false}, 0},
        {"x", {true, false, false}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        state_->config.translate.mode = c.mode;
        const RecordingCanvas canvas = paint();
        EXPECT_EQ(ticked(canvas, {"tr_mode_auto", "tr_mode_zh2en", "tr_mode_en2zh"}), c.ticks);
        // Cleared for each case so that the comparison below sees one post only.
        posts.clear();
        settings_on_command(*state_, "tr_open_now");
        EXPECT_EQ(posts, (std::vector<Post>{{0x8135, c.wparam}}));
        // Neither painting nor the button rewrites an unknown or oddly cased mode; the stored text
        // stays as it was.
        EXPECT_EQ(state_->config.translate.mode, c.mode);
    }
    // The comparisons above spell the number out, and this line ties it to the shared constant, so
    // changing either one alone fails the test.
    EXPECT_EQ(core::kMsgTranslatePreview, 0x8135u);
    // The choices set the mode; a choice before Save posts from the working copy.
    for (const auto& [id, mode, wparam] : {std::tuple{"tr_mode_zh2en", "zh2en", 1u}, {"tr_mode_en2zh", "en2zh", 2u},
                                          {"tr_mode_auto", "auto", 0u}}) {
        SCOPED_TRACE(id);
        settings_on_command(*state_, id);
        EXPECT_EQ(state_->config.translate.mode, mode);
        posts.clear();
        settings_on_command(*state_, "tr_open_now");
        EXPECT_EQ(posts, (std::vector<Post>{{0x8135, wparam}}));
    }
    // No command so far has made a saved copy, so the posts can only have come from the working
    // config.
    EXPECT_FALSE(state_->saved_config.has_value());
    settings_on_command(*state_, "tr_enabled");
    // The default config has the feature on, so a single toggle turns it off.
    EXPECT_FALSE(state_->config.translate.enabled);
}

// ---- the Quick Actions page ----

TEST_F(SettingsTranslateQuickActionsTest, TheQuickActionsPageLaysItsControlsOutFromThePageTop) {
    open(14);
    const RecordingCanvas canvas = paint();
    ASSERT_NE(text_call(canvas, "一键熄屏"), nullptr);
    ASSERT_NE(text_call(canvas, "老板键（伪装新建文档）"), nullptr);
    expect_rect(text_call(canvas, "老板键（伪装新建文档）")->rect, {kRightX, kTop, kColumn, 22});
    // Heading 26, checkbox row 28, hotkey box 32, then 4: the paragraph (left) or the label (right).
    const float below = kTop + 26 + 28 + 32 + 4;
    // The sum above comes to 176. The left button is 48 further down, at 224. On the right the
    // styles stand at 200 and 228 and the preview button at 176 + 24 + 56 + 4 + 48 = 308.
    const struct {
        const char* id;
        RectF rect;
    } buttons[] = {
        {"qa_screen_off_en", {18, kTop + 26, kColumn, 24}},
        {"qa_test_screen_off", {18, below + 48, 150, 28}},
        {"qa_boss_en", {kRightX, kTop + 26, kColumn, 24}},
        {"qa_boss_style_office", {kRightX, below + 24, kColumn, 24}},
        {"qa_boss_style_wps", {kRightX, below + 52, kColumn, 24}},
        {"qa_preview_boss", {kRightX, below + 24 + 56 + 4 + 48, 160, 28}},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        ASSERT_NE(zone(b.id), nullptr);
        expect_rect(zone(b.id)->rect, b.rect);
    }
    // Only the presence of the two hotkey boxes is checked here; their height is already part of
    // the positions below them.
    ASSERT_TRUE(zone("rec_hk_qa_screen_off") && zone("rec_hk_qa_boss"));
    const DrawCall* label = text_call(canvas, "选择伪装文档界面样式：");
    ASSERT_NE(label, nullptr);
    expect_rect(label->rect, {kRightX, below, kColumn, 20});
    EXPECT_EQ(label->style.weight, FontWeight::Semibold);
    EXPECT_EQ(label->colour, settings_colors(state_->palette).text);
    const DrawCall* blackout_text = text_call(
        canvas, "按一次快捷键立即纯黑熄屏（移动鼠标不会亮屏，电脑后台继续运行），必须再次按同一快捷键才能恢复亮屏。");
    ASSERT_NE(blackout_text, nullptr);
    // 40 high from 176, so it ends at 216, 8 above the test button.
    expect_rect(blackout_text->rect, {18, below, kColumn, 40});
    const DrawCall* boss_text = text_call(canvas, "按一次弹出仿真新建文档窗口并可直接打字输入；再次按老板键立即隐藏恢复原状。");
    ASSERT_NE(boss_text, nullptr);
    // Below the label (24), two style rows (56) and a gap of 4: y 260 to 300, again 8 above its
    // button.
    expect_rect(boss_text->rect, {kRightX, below + 24 + 56 + 4, kColumn, 40});
}

// Unlike the translate mode, the style is compared ignoring case: "WPS" and "Wps" both select the
// second choice and post 1. Other texts, the empty one included, fall back to the first choice and
// post 0.
TEST_F(SettingsTranslateQuickActionsTest, TheStyleChoiceIgnoresCaseAndThePreviewsPostFromTheWorkingCopy) {
    open(14);
    const struct {
        const char* style;
        std::vector<bool> ticks;
        std::uint64_t wparam;
    } cases[] = {
        {"office", {true, false}, 0}, {"wps", {false, true}, 1}, {"WPS", {false, true}, 1},
        {"Wps", {false, true}, 1},    {"x", {true, false}, 0},   {"", {true, false}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        state_->config.quick_actions.boss_style = c.style;
        const RecordingCanvas canvas = paint();
        EXPECT_EQ(ticked(canvas, {"qa_boss_style_office", "qa_boss_style_wps"}), c.ticks);
        posts.clear();
        settings_on_command(*state_, "qa_preview_boss");
        EXPECT_EQ(posts, (std::vector<Post>{{0x8132, c.wparam}}));
    }
    // A style click before Save changes only the working copy, and the preview follows it.
    state_->saved_config = state_->config.clone();
    // The loop ended with an empty style, so the saved copy holds "" and the click can be told
    // apart from it.
    settings_on_command(*state_, "qa_boss_style_wps");
    EXPECT_EQ(state_->config.quick_actions.boss_style, "wps");
    EXPECT_EQ(state_->saved_config->quick_actions.boss_style, "");
    posts.clear();
    settings_on_command(*state_, "qa_preview_boss");
    settings_on_command(*state_, "qa_boss_style_office");
    settings_on_command(*state_, "qa_preview_boss");
    settings_on_command(*state_, "qa_test_screen_off");
    // The first preview follows the WPS click and posts 1, the second follows the Office click and
    // posts 0, and the screen-off test sends its own message with 0.
    EXPECT_EQ(posts, (std::vector<Post>{{0x8132, 1}, {0x8132, 0}, {0x8133, 0}}));
    EXPECT_EQ(state_->config.quick_actions.boss_style, "office");
    EXPECT_EQ(core::kMsgBossPreview, 0x8132u);
    EXPECT_EQ(core::kMsgBlackoutPreview, 0x8133u);

    // A copy taken before the toggles, so both flags are compared with their earlier values.
    const config::QuickActionCfg before = state_->config.quick_actions;
    settings_on_command(*state_, "qa_screen_off_en");
    settings_on_command(*state_, "qa_boss_en");
    EXPECT_NE(state_->config.quick_actions.screen_off_enabled, before.screen_off_enabled);
    EXPECT_NE(state_->config.quick_actions.boss_key_enabled, before.boss_key_enabled);
    EXPECT_TRUE(state_->status.empty());
}

// The hook reports that no host took the message. The commands must then leave the config and the
// status as they were, and all three ids work whichever of the two pages is open.
TEST_F(SettingsTranslateQuickActionsTest, WithoutAHostWindowTheButtonsChangeAndSayNothing) {
    host_present = false;
    for (const std::size_t page : {13u, 14u}) {
        open(page);
        // Values other than the defaults' 0, so the posts show that the direction and the style
        // are still read.
        state_->config.translate.mode = "en2zh";
        state_->config.quick_actions.boss_style = "wps";
        const config::AppConfig before = state_->config.clone();
        for (const char* id : {"tr_open_now", "qa_test_screen_off", "qa_preview_boss"}) {
            settings_on_command(*state_, id);
        }
        EXPECT_EQ(state_->config, before);
        EXPECT_TRUE(state_->status.empty());
    }
    // Six posts, three for each page, because open() does not clear the list between the rounds.
    EXPECT_EQ(posts, (std::vector<Post>{{0x8135, 2}, {0x8133, 0}, {0x8132, 1}, {0x8135, 2}, {0x8133, 0}, {0x8132, 1}}));
}

// Records a combination into each box in turn, then puts the old text back and compares the whole
// config, so a box wired to another field is caught.
TEST_F(SettingsTranslateQuickActionsTest, TheHotkeyBoxesRecordIntoTheirOwnFields) {
    const struct {
        std::size_t page;
        const char* id;
        // A plain function pointer is enough because the lambdas capture nothing; it reads the one
        // field that the box is meant to change.
        std::string (*field)(const config::AppConfig&);
    } boxes[] = {
        {13, "hk_translate", [](const config::AppConfig& c) { return c.translate.hotkey; }},
        {14, "hk_qa_screen_off", [](const config::AppConfig& c) { return c.quick_actions.screen_off_hotkey; }},
        {14, "hk_qa_boss", [](const config::AppConfig& c) { return c.quick_actions.boss_key_hotkey; }},
    };
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.id);
        open(box.page);
        const config::AppConfig before = state_->config.clone();
        EXPECT_NE(text_call(paint(), box.field(before)), nullptr);  // the stored combination shows
        const std::string rec = std::string("rec_") + box.id;
        ASSERT_NE(zone(rec), nullptr);
        settings_on_command(*state_, rec);
        // The zone's id has the prefix "rec_", while the pending capture holds the bare id, which
        // is also what store_recorded_hotkey takes.
        ASSERT_EQ(state_->pending_capture, std::optional<std::string>(box.id));
        // The modifiers are the Win32 hotkey bits, 2 for Ctrl and 4 for Shift, and a letter's
        // virtual key code equals its capital letter.
        captured_hotkey(*state_, 2 | 4, 'Y');  // Ctrl+Shift+Y
        EXPECT_EQ(box.field(state_->config), "Ctrl+Shift+Y");
        config::AppConfig expected = before.clone();
        // Undoes the recording in this field alone; any difference that remains was made somewhere
        // else.
        store_recorded_hotkey(*state_, box.id, box.field(before));
        EXPECT_EQ(state_->config, expected);  // nothing else moved
    }
}

// ---- English ----

TEST_F(SettingsTranslateQuickActionsTest, TheEnglishPagesHoldNoChineseAndSpellTheScreenshotSteps) {
    // Placed over the fixture's Chinese scope. open() still writes "zh-CN" into the config, but
    // the drawn texts follow the scope.
    kx::testing::UiLanguageScope english(true);
    RecordingCanvas canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    // text_call matches a whole text, so the three screenshot steps have to be one draw call with
    // exactly these line breaks.
    for (const char* text : {"Free Quick Translate", "Enable Free Translate (Hotkey & Screenshot Translate)",
                             "Open Translate Window Hotkey (default Alt+T)", "Open Translate Window",
                             "Smart Auto (Detect ZH ↔ EN automatically)", "Fixed: Chinese → English",
                             "Fixed: English → Chinese", "Translation Direction", "Screenshot Translate",
                             "1. Press the region screenshot hotkey and drag over any text on screen;\n"
                             "2. Click \"🌐 Trans\" on the toolbar (or press Ctrl+T);\n"
                             "3. Offline Windows OCR extracts the text and opens the translation popup automatically."}) {
        EXPECT_NE(text_call(canvas, text), nullptr) << text;
    }
    // Replaces the state inside the same English scope, so the second page is opened and painted
    // in English as well.
    open(14);
    canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    for (const char* text : {"One-Click Screen Off", "Enable Screen Off / Wake hotkey",
                             "Screen Off Hotkey (default Ctrl+Alt+F12)", "Test Screen Off Now",
                             "Boss Key (Fake Document)", "Enable Boss Key toggle",
                             "Boss Key Hotkey (default Ctrl+Alt+F11)", "Disguise Interface Style:",
                             "Microsoft Word (Office) New Document", "WPS Office Writer New Document",
                             "Preview Boss Window"}) {
        EXPECT_NE(text_call(canvas, text), nullptr) << text;
    }
}

}  // namespace
}  // namespace kx::ui::settings
