// The Auto Clicker page with scripted prompts and a scripted auto-clicker (its three hooks), and
// once with the real auto-clicker on its native stand-in platform (no cursor, no window).
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/language.h"
#include "kx/services/autoclicker/autoclicker.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_auto_clicker.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/settings_window/settings_hotkeys.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using testing::text_call;

namespace clicker = services::autoclicker;

// The client size handed to every paint here. Together with kTop it fixes the expected coordinates
// below, so changing one of them shifts the literals in the layout tests.
constexpr float kU = 980;
constexpr float kV = 680;
constexpr float kTop = 86;
// Two equal columns share the width left after the 18 margins and the 22 gap: (980 - 58) / 2 =
// 461. The right column then starts at 18 + 461 + 22 = 501 and ends at 962, again 18 short of the
// edge.
const float kColumn = (kU - 58) / 2;
const float kRightX = 18 + kColumn + 22;

// Compares with a tolerance of 0.001 per component, because thirds and halves of the column width
// are computed in float and may differ in the last bits between the page and the test.
bool same_rect(RectF a, RectF b) {
    const auto near = [](float p, float q) { return std::fabs(p - q) < 1e-3f; };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.w, b.w) && near(a.h, b.h);
}
std::string describe(RectF r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
}

// A stand-in auto-clicker: answers what the test sets and records the sections it was started with.
struct ScriptedClicker {
    // The reply to the next snapshot. The toggle and clear hooks change it too, so a test sees
    // their effect in the following paint without setting it again.
    clicker::AutoClickerStatus status;
    // When set, a toggle fails with this text and leaves `running` as it was.
    std::optional<std::string> start_error;
    // Copies, not references, so a later edit of the working copy does not change what a test
    // compares here.
    std::vector<config::AutoClickerCfg> toggled;
    int clears = 0;
    int snapshots = 0;
};

// Supplies the hooks of one settings state. The prompt hook captures `this`, so the Script must
// stay at its address and outlive the state that holds the hook.
struct Script {
    std::deque<std::optional<std::string>> prompts;
    std::vector<std::string> asked;  // "title|message|default"
    std::shared_ptr<ScriptedClicker> clicker = std::make_shared<ScriptedClicker>();

    // With `with_clicker` false the three auto-clicker hooks stay empty functions, which is the
    // case the page has to handle without a clicker.
    SettingsServices services(bool with_clicker) {
        SettingsServices s;
        s.prompt_dialog = [this](std::string_view title, std::string_view message, std::string_view default_text,
                                 PromptKind) {
            asked.push_back(std::string(title) + "|" + std::string(message) + "|" + std::string(default_text));
            return testing::next_answer(prompts);
        };
        if (!with_clicker) {
            return s;
        }
        // The hooks share ownership of the clicker rather than going through `this`, so they read
        // and change the same object that the test reaches through `clicker`.
        std::shared_ptr<ScriptedClicker> k = clicker;
        s.toggle_auto_clicker = [k](const config::AutoClickerCfg& section) -> std::expected<bool, std::string> {
            // Recorded before the error check, so a refused start is counted as well.
            k->toggled.push_back(section);
            if (k->start_error) {
                // The error goes out two ways, as the status text a later snapshot returns and as
                // the returned error. The page can therefore show it in the card and in the status
                // line.
                k->status.status_text = *k->start_error;
                return std::unexpected(*k->start_error);
            }
            k->status.running = !k->status.running;
            k->status.status_text = k->status.running ? "started" : "stopped";
            return k->status.running;
        };
        s.auto_clicker_snapshot = [k] {
            ++k->snapshots;
            return k->status;
        };
        s.clear_target_window = [k] {
            ++k->clears;
            k->status.running = false;
            k->status.target_window = 0;
            k->status.status_text = "cleared";
        };
        return s;
    }
};

// Runs the page without a window: commands go through settings_on_command, which edits `state_`,
// and paint() then draws that state into a recording whose calls and hit zones the tests inspect.
// The hit zones live in the state and not in the canvas, so a zone lookup speaks of the latest
// paint, while a fill or text lookup speaks of the canvas passed in.
class SettingsAutoClickerTest : public ::testing::Test {
protected:
    SettingsAutoClickerTest() {
        // The log goes into the temporary directory, which was created before this body runs
        // because members are initialised first.
        core::set_diag_log_path(log_dir_ / "diag.log");
        // The scale is a process-wide value. The expected rectangles are written for a scale of 1,
        // so it is set before the first state is made.
        UiScale.store(1.0);
        open(true);
    }
    ~SettingsAutoClickerTest() override {
        UiScale.store(1.0);
        // This body runs before the members are destroyed, so the log path is dropped while its
        // directory still exists.
        core::set_diag_log_path(std::nullopt);
    }

    // Builds a fresh state from the default configuration, with the Chinese labels the tests look
    // for and page 12 selected. Calling it again replaces the old state, so references from ac()
    // and pointers from zone() taken earlier must not be used afterwards.
    void open(bool with_clicker) {
        config::AppConfig config = config::AppConfig::make_default();
        config.general.language = "zh-CN";
        state_ = make_settings_state(std::move(config), 12, {}, script_.services(with_clicker));
    }
    config::AutoClickerCfg& ac() { return state_->config.auto_clicker; }

    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    // The fill under a text box: the last rounded fill drawn before the text with the same rectangle.
    static const DrawCall* fill_of(const RecordingCanvas& canvas, RectF rect) {
        // Returns a pointer into the canvas, valid only while that canvas lives and is not
        // assigned again. A later match overwrites an earlier one, so the topmost of several equal
        // fills is reported.
        const DrawCall* found = nullptr;
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::FillRoundRect && same_rect(call.rect, rect)) {
                found = &call;
            }
        }
        return found;
    }
    const HitZone* zone(std::string_view id) const {
        // Returns the first zone with the id. The pointer refers to the state's zone list, so take
        // it again after another paint.
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id) {
                return &z;
            }
        }
        return nullptr;
    }
    // The zone's rectangle; an empty one when the page has no such zone.
    RectF zone_rect(std::string_view id) const {
        const HitZone* z = zone(id);
        return z != nullptr ? z->rect : RectF{};
    }
    // The colour of the fill under zone `id`; 0 when there is none.
    Color zone_fill(const RecordingCanvas& canvas, std::string_view id) const {
        const DrawCall* fill = fill_of(canvas, zone_rect(id));
        return fill != nullptr ? fill->colour : 0;
    }
    // The labels of the radio options drawn as selected (semibold).
    static std::vector<std::string> selected_options(const RecordingCanvas& canvas) {
        std::vector<std::string> found;
        // Looks for the Chinese labels, so it is of use only while the page is drawn in Chinese.
        // The result keeps the order of this list, and a label that is not drawn is left out.
        for (const std::string_view label : {"鼠标左键", "鼠标中键", "鼠标右键", "键盘按键"}) {
            const DrawCall* call = text_call(canvas, label);
            if (call != nullptr && call->style.weight == FontWeight::Semibold) {
                found.emplace_back(label);
            }
        }
        return found;
    }

    kx::testing::TempDir log_dir_{"settings-ac"};
    // Declared before `state_` and therefore destroyed after it, which keeps the prompt hook's
    // captured pointer valid for the state's whole life.
    Script script_;
    std::unique_ptr<SettingsState> state_;
};

// ---- Layout ----

TEST_F(SettingsAutoClickerTest, TheLeftColumnsControlsAndZonesSitAtTheirPlaces) {
    const RecordingCanvas canvas = paint();
    // The top of the card below the mode buttons: 86 + 54 + 38 = 178.
    const float y2 = kTop + 54 + 38;
    // The three radio options share the card's width less 12 on both sides: (461 - 24) / 3 is
    // about 145.67, so they start near 30, 175.67 and 321.33 and end at 467.
    const float e = (kColumn - 24) / 3;
    struct Case {
        const char* id;
        RectF rect;
    };
    // The widths follow from the column. The mode buttons are (461 - 8) / 2 = 226.5 wide, so the
    // second starts at 252.5 and ends at 479, the column's right edge. The stepper rows leave gaps
    // of 6: 156 + 58 + 6 = 220 and 220 + 76 + 6 = 302.
    const Case cases[] = {
        {"ac_enabled", {18, kTop + 26, kColumn, 24}},
        {"ac_mode_window", {18, kTop + 54, (kColumn - 8) / 2, 28}},
        {"ac_mode_cursor", {18 + (kColumn - 8) / 2 + 8, kTop + 54, (kColumn - 8) / 2, 28}},
        {"ac_btn_left", {30, y2 + 10, e, 26}},
        {"ac_btn_middle", {30 + e, y2 + 10, e, 26}},
        {"ac_btn_right", {30 + 2 * e, y2 + 10, e, 26}},
        {"ac_btn_key", {30, y2 + 42, 108, 26}},
        {"ac_key_rec", {142, y2 + 42, kColumn - 138, 26}},
        {"ac_int_dec", {156, y2 + 76, 58, 26}},
        {"ac_int_edit", {220, y2 + 76, 76, 26}},
        {"ac_int_inc", {302, y2 + 76, 58, 26}},
        {"ac_jit_dec", {156, y2 + 108, 58, 26}},
        {"ac_jit_edit", {220, y2 + 108, 76, 26}},
        {"ac_jit_inc", {302, y2 + 108, 58, 26}},
        {"ac_toggle_now", {18, y2 + 158, 180, 32}},
        {"ac_clear_lock", {208, y2 + 158, 130, 32}},
        {"rec_hk_ac_toggle", {kRightX + 140, kTop + 26, kColumn - 226, 26}},
        {"rec_hk_ac_lock", {kRightX + 140, kTop + 58, kColumn - 226, 26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const HitZone* z = zone(c.id);
        // An assertion and not an expectation, since the next line dereferences the zone.
        ASSERT_NE(z, nullptr);
        EXPECT_TRUE(same_rect(z->rect, c.rect)) << describe(z->rect);
    }
    const SettingsColors colours = settings_colors(state_->palette);
    const DrawCall* card = fill_of(canvas, {18, y2, kColumn, 144});
    ASSERT_NE(card, nullptr);
    // The card takes the surface colour's lower 24 bits and replaces its top byte with 0x96.
    EXPECT_EQ(card->colour, (colours.surface & 0x00FFFFFFU) | 0x96000000U);
    EXPECT_EQ(card->radius, 7);
    const DrawCall* interval = text_call(canvas, "0.30 s");
    ASSERT_NE(interval, nullptr);
    // The value is drawn over the same rectangle as the `ac_int_edit` zone, so the number itself
    // is what the user clicks to open the prompt.
    EXPECT_TRUE(same_rect(interval->rect, RectF{220, y2 + 76, 76, 26})) << describe(interval->rect);
    EXPECT_EQ(interval->style.align, TextAlign::Centre);
    EXPECT_NE(text_call(canvas, "50 px"), nullptr);
    EXPECT_NE(text_call(canvas, "Space"), nullptr);
    // The window mode is the primary one by default.
    EXPECT_EQ(zone_fill(canvas, "ac_mode_window"), colours.accent);
    EXPECT_EQ(zone_fill(canvas, "ac_mode_cursor"), colours.surface);
}

TEST_F(SettingsAutoClickerTest, TheModeButtonsFollowTheModeAndTheRadiosMatchTheButtonExactly) {
    const SettingsColors colours = settings_colors(state_->palette);
    struct Case {
        const char* mode;
        const char* button;
        bool cursor_primary;
        std::vector<std::string> selected;
    };
    // Both settings are matched by exact spelling, but a mismatch ends differently. A mode other
    // than `cursor`, such as `Cursor` or an empty text, falls back to the window button, whereas
    // `Right` or an empty button leaves no radio selected.
    const Case cases[] = {
        {"window", "left", false, {"鼠标左键"}},
        {"cursor", "middle", true, {"鼠标中键"}},
        {"Cursor", "right", false, {"鼠标右键"}},
        {"", "key", false, {"键盘按键"}},
        {"cursor", "Right", true, {}},
        {"window", "", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + "/" + c.button);
        ac().mode = c.mode;
        ac().button = c.button;
        const RecordingCanvas canvas = paint();
        EXPECT_EQ(selected_options(canvas), c.selected);
        EXPECT_EQ(zone_fill(canvas, "ac_mode_cursor"), c.cursor_primary ? colours.accent : colours.surface);
        EXPECT_EQ(zone_fill(canvas, "ac_mode_window"), c.cursor_primary ? colours.surface : colours.accent);
    }
}

TEST_F(SettingsAutoClickerTest, TheKeyFieldShowsTheKeyTheHintOrTheRecordingPrompt) {
    const SettingsColors colours = settings_colors(state_->palette);
    // The key row lies 42 below the card's top: 86 + 54 + 38 + 42 = 220.
    const float y3 = kTop + 54 + 38 + 42;
    // Only spaces count as no key, so the hint appears instead of a blank field.
    ac().key_spec = "  ";
    RecordingCanvas canvas = paint();
    const DrawCall* hint = text_call(canvas, "点击录制按键");
    ASSERT_NE(hint, nullptr);
    // The text is inset by 8 on both sides of the `ac_key_rec` zone: 142 + 8 = 150, and 323 - 16 =
    // 307 = 461 - 154.
    EXPECT_TRUE(same_rect(hint->rect, RectF{150, y3, kColumn - 154, 26})) << describe(hint->rect);
    EXPECT_EQ(hint->colour, colours.text);

    ac().key_spec = "F5";
    settings_on_command(*state_, "ac_key_rec");
    EXPECT_EQ(state_->pending_capture, std::optional<std::string>("ac_target_key"));
    EXPECT_FALSE(state_->capture_hook);  // no Win-chord hook for the click key
    EXPECT_EQ(state_->status, "请按下要连点的键盘按键（Esc 取消）…");
    // Assigning the canvas discards the calls that `hint` points into, so `hint` must not be read
    // from here on.
    canvas = paint();
    const DrawCall* prompt = text_call(canvas, "请按下任意目标按键…");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->colour, colours.accent_strong);
    // The stored key is not drawn while recording, though `key_spec` still holds it.
    EXPECT_EQ(text_call(canvas, "F5"), nullptr);
    bool outlined = false;
    for (const DrawCall& call : canvas.calls()) {
        // Once a matching stroke is found the flag stays set, so strokes drawn later do not undo
        // it. The zone rectangle comes from the paint just above.
        outlined = outlined || (call.op == DrawOp::StrokeRoundRect && same_rect(call.rect, zone_rect("ac_key_rec")) &&
                                call.colour == colours.accent && call.width == 1.3f);
    }
    EXPECT_TRUE(outlined);

    // The next key is stored as the click key and picks the key button.
    recording_key_down(*state_, 0x41);
    EXPECT_EQ(ac().key_spec, "A");
    // Recording a key also switches the button setting, so that the new key is what gets clicked
    // without a second choice by the user.
    EXPECT_EQ(ac().button, "key");
    EXPECT_FALSE(state_->pending_capture);
    canvas = paint();
    EXPECT_NE(text_call(canvas, "A"), nullptr);
    EXPECT_EQ(selected_options(canvas), std::vector<std::string>{"键盘按键"});
}

// A click key recording started while a hotkey box records ends that one and removes its hook.
TEST_F(SettingsAutoClickerTest, RecordingTheKeyEndsAHotkeyRecordingAndItsHook) {
    int removed = 0;
    // Answering true makes the state note the hook as installed, which the first assertion needs.
    // Without it there would be nothing to remove and the count would prove nothing.
    state_->services.install_capture_hook = [](WindowHandle) { return true; };
    state_->services.remove_capture_hook = [&removed] { ++removed; };
    settings_on_command(*state_, "rec_hk_ac_toggle");
    ASSERT_TRUE(state_->capture_hook);
    settings_on_command(*state_, "ac_key_rec");
    // Exactly one removal: starting the second recording must neither leave the first one's hook
    // in place nor remove it twice.
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(state_->capture_hook);
    EXPECT_EQ(state_->pending_capture, std::optional<std::string>("ac_target_key"));
}

// ---- Edits ----

TEST_F(SettingsAutoClickerTest, TheIntervalStepsRoundToATenthAndStayWithinTheirRange) {
    struct Case {
        double start;
        const char* id;
        double wanted;
    };
    // A step adds or takes 0.1, rounds to a tenth and is limited last. From 0.12 up: 0.22 becomes
    // 0.2. From 0.1 down: 0 is raised to 0.05, which rounding afterwards would have turned into
    // another value. From 59.95 up: the result is held at 60.
    const Case cases[] = {
        {0.05, "ac_int_dec", 0.05}, {0.3, "ac_int_dec", 0.2},  {59.95, "ac_int_inc", 60},
        {0.3, "ac_int_inc", 0.4},   {0.12, "ac_int_inc", 0.2}, {0.2, "ac_int_dec", 0.1},
        {60, "ac_int_inc", 60},     {0.01, "ac_int_inc", 0.1}, {0.1, "ac_int_dec", 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " from " + std::to_string(c.start));
        ac().interval_sec = c.start;
        settings_on_command(*state_, c.id);
        EXPECT_DOUBLE_EQ(ac().interval_sec, c.wanted);
    }
}

TEST_F(SettingsAutoClickerTest, TheIntervalPromptStoresAClampedNumberOrNothing) {
    struct Case {
        std::optional<std::string> answer;
        double wanted;
        const char* shown;
    };
    // The prompt accepts less than the steps do, down to 0.01 instead of 0.05. Surrounding blanks
    // and one plus sign are accepted. Infinities and numbers too large or too small for a double
    // are limited to the nearer end, while `nan`, trailing text, a lone sign, an empty text and a
    // cancel keep the 0.3 set before.
    const Case cases[] = {
        {"0.01", 0.01, "0.01 s"},   {"100", 60, "60.00 s"},  {"0", 0.01, "0.01 s"},    {"inf", 60, "60.00 s"},
        {" 2.5\t", 2.5, "2.50 s"},  {"+1.5", 1.5, "1.50 s"}, {"-inf", 0.01, "0.01 s"}, {"1e999", 60, "60.00 s"},
        {"1e-999", 0.01, "0.01 s"}, {"nan", 0.3, "0.30 s"},  {"abc", 0.3, "0.30 s"},   {"", 0.3, "0.30 s"},
        {"1.5x", 0.3, "0.30 s"},    {"+-1", 0.3, "0.30 s"},  {"+", 0.3, "0.30 s"},     {std::nullopt, 0.3, "0.30 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(cancel)"));
        ac().interval_sec = 0.3;
        // A marker text: if it survives, neither a stored nor a rejected answer wrote to the
        // status line.
        state_->status = "keep";
        script_.prompts = {c.answer};
        settings_on_command(*state_, "ac_int_edit");
        EXPECT_DOUBLE_EQ(ac().interval_sec, c.wanted);
        EXPECT_EQ(state_->status, "keep");
        // The temporary canvas lives until the end of this statement, so the returned pointer may
        // be compared with null here but not kept.
        EXPECT_NE(text_call(paint(), c.shown), nullptr);
    }
    // The first case started at 0.3, and the prompt offers that value with two decimals.
    EXPECT_EQ(script_.asked.front(), "设置点击间隔（秒）|输入每次点击间隔秒数（0.01 - 60.0）：|0.30");
}

TEST_F(SettingsAutoClickerTest, TheOffsetStepsAndPromptStayWithinZeroToFiveHundred) {
    struct Case {
        std::int32_t start;
        const char* id;
        std::optional<std::string> answer;
        std::int32_t wanted;
    };
    // Steps are 10 wide and limited to 0 through 500, also at both ends of the 32-bit range, where
    // a plain 32-bit addition or subtraction would overflow. The smallest value is written as a
    // subtraction because 2147483648 does not fit a 32-bit int. In the prompt 9999 is limited to
    // 500, but 99999999999 does not fit the type and is rejected like `12.5`, keeping 50.
    const Case cases[] = {
        {495, "ac_jit_inc", std::nullopt, 500},
        {5, "ac_jit_dec", std::nullopt, 0},
        {50, "ac_jit_inc", std::nullopt, 60},
        {500, "ac_jit_inc", std::nullopt, 500},
        {2147483647, "ac_jit_inc", std::nullopt, 500},
        {-2147483647 - 1, "ac_jit_dec", std::nullopt, 0},
        {50, "ac_jit_edit", "-3", 0},
        {50, "ac_jit_edit", "9999", 500},
        {50, "ac_jit_edit", " 120 ", 120},
        {50, "ac_jit_edit", "abc", 50},
        {50, "ac_jit_edit", "12.5", 50},
        {50, "ac_jit_edit", "99999999999", 50},
        {50, "ac_jit_edit", std::nullopt, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.answer.value_or("-"));
        ac().jitter_px = c.start;
        // Assigning the whole queue also drops the answer that a step case leaves unused, so the
        // next prompt gets its own answer.
        script_.prompts = {c.answer};
        settings_on_command(*state_, c.id);
        EXPECT_EQ(ac().jitter_px, c.wanted);
    }
    // The step cases ask nothing, so the first recorded prompt belongs to the `-3` case and offers
    // its start value of 50.
    EXPECT_EQ(script_.asked.front(), "设置随机偏移像素|输入随机偏移半径像素（0 表示不偏移，最大 500）：|50");
}

TEST_F(SettingsAutoClickerTest, TheSwitchModeAndButtonClicksEditOnlyTheWorkingCopy) {
    settings_on_command(*state_, "ac_enabled");
    EXPECT_FALSE(ac().enabled);
    settings_on_command(*state_, "ac_enabled");
    EXPECT_TRUE(ac().enabled);
    // The other mode comes first and the default last, so both clicks have to change the value to
    // pass.
    const std::pair<const char*, const char*> modes[] = {{"ac_mode_cursor", "cursor"}, {"ac_mode_window", "window"}};
    for (const auto& [id, mode] : modes) {
        settings_on_command(*state_, id);
        EXPECT_EQ(ac().mode, mode);
    }
    const std::pair<const char*, const char*> buttons[] = {
        {"ac_btn_middle", "middle"}, {"ac_btn_right", "right"}, {"ac_btn_key", "key"}, {"ac_btn_left", "left"}};
    for (const auto& [id, button] : buttons) {
        settings_on_command(*state_, id);
        EXPECT_EQ(ac().button, button);
    }
    EXPECT_TRUE(script_.clicker->toggled.empty());
    // Nothing was saved: the clicks changed the state's configuration and left the saved one
    // unset.
    EXPECT_FALSE(state_->saved_config);
}

// ---- The auto-clicker ----

TEST_F(SettingsAutoClickerTest, AStartWithoutALockShowsTheErrorInTheStatusLineAndTheCard) {
    const std::string error = "请先将鼠标移到目标窗口并按快捷键锁定窗口 (Ctrl+F8)";
    script_.clicker->start_error = error;
    settings_on_command(*state_, "ac_toggle_now");
    EXPECT_EQ(state_->status, error);
    const RecordingCanvas canvas = paint();
    // The top of the status card in the right column: 86 + 96 + 26 = 208. The message then sits at
    // 208 + 62 = 270.
    const float z2 = kTop + 96 + 26;
    const DrawCall* card_text = text_call(canvas, error);
    ASSERT_NE(card_text, nullptr);
    // The rectangle shows that the text found is the card's own, which comes from the snapshot and
    // not from the returned error.
    EXPECT_TRUE(same_rect(card_text->rect, RectF{kRightX + 12, z2 + 62, kColumn - 24, 34}))
        << describe(card_text->rect);
    EXPECT_TRUE(card_text->style.wrap);
    EXPECT_NE(text_call(canvas, "○ 已停止  (上次累计 0 次)"), nullptr);
    EXPECT_NE(text_call(canvas, "尚未锁定窗口 · 将鼠标移到目标窗口按 (Ctrl+F8)"), nullptr);
    EXPECT_NE(text_call(canvas, "开始连点 (F8)"), nullptr);
}

// The real auto-clicker on the native platform finds no window: a start in window mode asks for a
// lock, in the status line and the card alike.
TEST_F(SettingsAutoClickerTest, TheRealAutoClickerAsksForALockInWindowMode) {
    // Called before and after the test, because the auto-clicker is reached through free functions
    // and is not owned by `state_`, so a platform left set would carry over to other tests.
    clicker::set_auto_clicker_platform_for_testing(nullptr);
    // Only the toggle and snapshot hooks are replaced. The clear hook still belongs to the
    // scripted clicker, so this test must not use it to clear the real one.
    state_->services.toggle_auto_clicker = [](const config::AutoClickerCfg& section) {
        return clicker::toggle_auto_clicker(section);
    };
    state_->services.auto_clicker_snapshot = [] { return clicker::auto_clicker_snapshot(); };
    settings_on_command(*state_, "ac_toggle_now");
    const std::string error = "请先将鼠标移到目标窗口并按快捷键锁定窗口 (Ctrl+F8)";
    EXPECT_EQ(state_->status, error);
    EXPECT_NE(text_call(paint(), error), nullptr);
    EXPECT_FALSE(clicker::auto_clicker_snapshot().running);
    clicker::set_auto_clicker_platform_for_testing(nullptr);
}

TEST_F(SettingsAutoClickerTest, ARunningSnapshotDrawsTheRunningLineLockAndStopButton) {
    // A reference to the object the hooks share, so the assignment here and the edits further down
    // reach the next paint directly.
    clicker::AutoClickerStatus& s = script_.clicker->status;
    s = {.window_title = "记事本",
         .status_text = "连点中",
         .click_count = 3,
         .target_window = 0x1A2B,
         .x = 10,
         .y = 20,
         .running = true};
    const SettingsColors colours = settings_colors(state_->palette);
    const RecordingCanvas canvas = paint();
    // Checked before the second paint, as the counter is never reset.
    EXPECT_EQ(script_.clicker->snapshots, 1);  // one snapshot per paint
    const float z2 = kTop + 96 + 26;
    const DrawCall* line = text_call(canvas, "● 连点运行中  (已触发 3 次)");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->colour, 0xFF43A02EU);
    EXPECT_TRUE(same_rect(line->rect, RectF{kRightX + 12, z2 + 10, kColumn - 24, 20})) << describe(line->rect);
    EXPECT_EQ(line->style.weight, FontWeight::Bold);
    // The window handle is printed as upper-case hexadecimal, and the position follows it on the
    // second line.
    const DrawCall* lock = text_call(canvas, "锁定窗口：记事本\n  (HWND 0x1A2B · 10, 20)");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->colour, colours.accent_strong);
    EXPECT_NE(text_call(canvas, "连点中"), nullptr);
    const DrawCall* stop = text_call(canvas, "停止连点 (F8)");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->colour, kWhite);
    EXPECT_EQ(zone_fill(canvas, "ac_toggle_now"), 0xFF4D48E5U);

    s.running = false;
    // An empty status text makes the card fall back to the hint about saving. The click count
    // stays at 3 and is now shown as the last total.
    s.status_text.clear();
    const RecordingCanvas stopped = paint();
    EXPECT_NE(text_call(stopped, "○ 已停止  (上次累计 3 次)"), nullptr);
    EXPECT_NE(text_call(stopped, "提示：修改快捷键后请点右下角「保存」立即生效。"), nullptr);
    EXPECT_EQ(zone_fill(stopped, "ac_toggle_now"), colours.accent);
}

// The start takes the working copy's section as it stands, and works with the hotkeys switched off.
TEST_F(SettingsAutoClickerTest, TheStartButtonUsesUnsavedEditsAndWorksWithTheSwitchOff) {
    ac().enabled = false;
    ac().mode = "cursor";
    ac().interval_sec = 1.5;
    settings_on_command(*state_, "ac_toggle_now");
    ASSERT_EQ(script_.clicker->toggled.size(), 1u);
    // Compares the whole section, so an edit that failed to reach the clicker would show here,
    // including the switch that is off.
    EXPECT_EQ(script_.clicker->toggled[0], ac());
    // The toggle hook returns only a bool, so this text has to come from the clicker's status
    // after the toggle.
    EXPECT_EQ(state_->status, "started");
    EXPECT_FALSE(state_->saved_config);
    settings_on_command(*state_, "ac_toggle_now");
    EXPECT_EQ(state_->status, "stopped");
    EXPECT_FALSE(script_.clicker->status.running);

    script_.clicker->status.target_window = 7;
    settings_on_command(*state_, "ac_clear_lock");
    EXPECT_EQ(script_.clicker->clears, 1);
    // The clear hook returns nothing, so the message must be read from a snapshot taken after the
    // call. One taken before would still say `stopped`.
    EXPECT_EQ(state_->status, "cleared");
}

TEST_F(SettingsAutoClickerTest, WithoutTheClickersHooksTheCardIsStoppedAndTheButtonsSaySo) {
    // Replaces the state made by the constructor, so the paint below is the first one of a state
    // without these hooks.
    open(false);
    const RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "○ 已停止  (上次累计 0 次)"), nullptr);
    EXPECT_NE(text_call(canvas, "开始连点 (F8)"), nullptr);
    for (const char* id : {"ac_toggle_now", "ac_clear_lock"}) {
        SCOPED_TRACE(id);
        // Emptied for each button, otherwise the message of the first would satisfy the check for
        // the second.
        state_->status.clear();
        settings_on_command(*state_, id);
        EXPECT_EQ(state_->status, "该功能尚未接入");
    }
}

// ---- English ----

TEST_F(SettingsAutoClickerTest, TheEnglishPageAndItsStatusesHoldNoChinese) {
    kx::testing::UiLanguageScope english(true);
    RecordingCanvas canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    EXPECT_NE(text_call(canvas, "Start Clicking (F8)"), nullptr);
    EXPECT_NE(text_call(canvas, "○ Stopped  (Last count 0 times)"), nullptr);
    EXPECT_NE(text_call(canvas, "Not locked · Hover target window & press (Ctrl+F8)"), nullptr);

    // The fields left out take their defaults, which is why the lock line below ends in `0, 0`.
    script_.clicker->status = {.window_title = "Notepad", .click_count = 2, .target_window = 0xABC, .running = true};
    settings_on_command(*state_, "ac_key_rec");
    EXPECT_EQ(state_->status, "Press the target key to auto-press (Esc to cancel)…");
    // The recording is still pending, so this one paint covers the recording prompt and the
    // running card together.
    canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    EXPECT_NE(text_call(canvas, "Press any target key…"), nullptr);
    EXPECT_NE(text_call(canvas, "● Running  (Triggered 2 times)"), nullptr);
    EXPECT_NE(text_call(canvas, "Locked: Notepad\n  (HWND 0xABC · 0, 0)"), nullptr);
    EXPECT_NE(text_call(canvas, "Stop Clicking (F8)"), nullptr);

    script_.prompts = {"5"};
    settings_on_command(*state_, "ac_int_edit");
    script_.prompts = {"7"};
    settings_on_command(*state_, "ac_jit_edit");
    // Comparing the whole list also shows that nothing else opened a prompt earlier in the test.
    // The offered values are the defaults, 0.3 seconds and 50 pixels.
    EXPECT_EQ(script_.asked, (std::vector<std::string>{
                                 "Click Interval (Seconds)|Enter interval in seconds (0.01 - 60.0):|0.30",
                                 "Random Offset (Pixels)|Enter random offset radius in px (0 = exact, max 500):|50"}));
}

}  // namespace
}  // namespace kx::ui::settings
