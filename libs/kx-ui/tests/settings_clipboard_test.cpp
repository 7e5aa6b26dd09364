// The Clipboard page: its layout, the ten slot rows whatever the list's length, the live entry
// count and Clear through scripted history hooks, the switches, the limit slider, the conflict
// check and the English page.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_clipboard.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using testing::text_call;

// Page width in unscaled units. The two columns split what is left after 58 units of margins and
// gap (18 + 22 + 18), so each is (980 - 58) / 2 = 461 wide.
constexpr float kU = 980;
constexpr float kV = 680;
constexpr float kTop = 86;
const float kColumn = (kU - 58) / 2;
// The right column starts after the left margin, one column and the 22-unit gap: 18 + 461 + 22 =
// 501. It ends at 962, which leaves 18 units on the right as well.
const float kRightX = 18 + kColumn + 22;

// A scripted history: its entry count, and how often each hook was called.
struct FakeHistory {
    std::size_t entries = 0;
    int counted = 0;
    int cleared = 0;
};

class SettingsClipboardTest : public ::testing::Test {
protected:
    // Runs after the member initialisers, so the log directory, the language scope and the fake
    // history already exist here. The diagnostics path and the UI scale are process-wide, so they
    // are pinned before the state is built; the rectangles expected below hold for a scale of 1.0.
    SettingsClipboardTest() {
        core::set_diag_log_path(log_dir_ / "diag.log");
        UiScale.store(1.0);
        config::AppConfig config = config::AppConfig::make_default();
        config.general.language = "zh-CN";
        // Copied before the config is moved into the state, so that a test can later prove the
        // working copy is unchanged.
        original_ = config.clone();
        state_ = make_settings_state(std::move(config), 2, {}, services());
    }
    // The log path is dropped in the body because members are destroyed afterwards; otherwise
    // diagnostics would still point into a directory that log_dir_ is about to remove.
    ~SettingsClipboardTest() override {
        UiScale.store(1.0);
        core::set_diag_log_path(std::nullopt);
    }

    // The hooks capture this and read history_ when called, so a test can change the entry count
    // between paints. A test replaces a hook with an empty function to act as a host that doesn't
    // offer it.
    SettingsServices services() {
        SettingsServices s;
        s.clipboard_entry_count = [this] {
            ++history_.counted;
            return history_.entries;
        };
        s.clear_clipboard_history = [this] {
            ++history_.cleared;
            history_.entries = 0;
        };
        // Reports each combination as free, so the conflict check doesn't depend on hotkeys
        // registered on the machine running the tests.
        s.hotkey_is_free = [](std::uint32_t, std::uint32_t) { return true; };
        return s;
    }
    config::ClipboardCfg& clip() { return state_->config.clipboard; }

    // Painting also refreshes the hit zones in the state, so a test must paint before it calls
    // zone() or expect_rect().
    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    // The returned pointers refer to calls held by the canvas, so the canvas must outlive them.
    // Pass a named canvas rather than the temporary from paint().
    static std::vector<const DrawCall*> texts_starting(const RecordingCanvas& canvas, std::string_view start) {
        std::vector<const DrawCall*> found;
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::Text && call.text.starts_with(start)) {
                found.push_back(&call);
            }
        }
        return found;
    }
    // Finds a button or a slider by id, or returns null. The slider alternative is tested before
    // std::get, which would throw on a zone of another kind. The pointer refers into
    // state_->zones, so look it up again after a repaint.
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id ||
                (std::holds_alternative<SliderZone>(z.action) && std::get<SliderZone>(z.action).id == id)) {
                return &z;
            }
        }
        return nullptr;
    }
    // A missing zone ends only this helper, not the calling test, because a fatal assertion
    // returns from the current function. The trace adds the id to each failure message.
    void expect_rect(std::string_view id, RectF want) const {
        SCOPED_TRACE(std::string(id));
        const HitZone* z = zone(id);
        ASSERT_NE(z, nullptr);
        EXPECT_FLOAT_EQ(z->rect.x, want.x);
        EXPECT_FLOAT_EQ(z->rect.y, want.y);
        EXPECT_FLOAT_EQ(z->rect.w, want.w);
        EXPECT_FLOAT_EQ(z->rect.h, want.h);
    }

    // Declared first so that it is destroyed last, after the state and the language scope.
    kx::testing::TempDir log_dir_{"settings-clipboard-log"};
    kx::testing::UiLanguageScope chinese_{false};
    FakeHistory history_;
    config::AppConfig original_;
    std::unique_ptr<SettingsState> state_;
};

// ---- the painter ----

TEST_F(SettingsClipboardTest, TheLeftColumnPlacesItsControlsAndTheCountLine) {
    history_.entries = 3;
    const RecordingCanvas canvas = paint();
    const DrawCall* heading = text_call(canvas, "多粘贴板管理");
    ASSERT_NE(heading, nullptr);
    EXPECT_FLOAT_EQ(heading->rect.y, kTop);
    expect_rect("c_enabled", {18, kTop + 26, kColumn, 24});
    expect_rect("c_hold_ctrl", {18, kTop + 54, kColumn, 24});
    expect_rect("clip_max", {18, kTop + 104, kColumn, 20});
    EXPECT_NE(text_call(canvas, "10 条"), nullptr);
    const DrawCall* count = text_call(canvas, "当前已记录：3 条");
    ASSERT_NE(count, nullptr);
    EXPECT_FLOAT_EQ(count->rect.x, 18);
    EXPECT_FLOAT_EQ(count->rect.y, kTop + 128);
    EXPECT_FLOAT_EQ(count->rect.h, 22);
    EXPECT_FLOAT_EQ(count->style.size, 11.5f);
    EXPECT_EQ(count->colour, settings_colors(state_->palette).text_muted);
    expect_rect("c_clear", {18, kTop + 156, 130, 28});
    // 160 is the left margin, the Clear button and a gap of 12: 18 + 130 + 12.
    expect_rect("c_check_conflicts", {160, kTop + 156, 114, 28});
    // The check is the primary button: filled in the accent colour; Clear is not.
    const Color accent = settings_colors(state_->palette).accent;
    // Hit zones carry no colour, so the fill is looked for among the draw calls. Both buttons
    // share the same top edge, and x tells them apart.
    const auto filled_with_accent = [&](float x) {
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::FillRoundRect && call.rect.x == x && call.rect.y == kTop + 156 &&
                call.colour == accent) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(filled_with_accent(160));
    EXPECT_FALSE(filled_with_accent(18));
}

TEST_F(SettingsClipboardTest, TheCountIsReadAtEveryPaintAndLeftOutWithoutItsHook) {
    for (const std::size_t entries : {0u, 1u, 250u}) {
        history_.entries = entries;
        EXPECT_NE(text_call(paint(), "当前已记录：" + std::to_string(entries) + " 条"), nullptr) << entries;
    }
    // One hook call for each of the three paints: the count is neither cached from an earlier
    // paint nor read twice within one.
    EXPECT_EQ(history_.counted, 3);

    state_->services.clipboard_entry_count = {};
    const RecordingCanvas canvas = paint();
    EXPECT_TRUE(texts_starting(canvas, "当前已记录").empty());
    // The buttons keep their place.
    expect_rect("c_clear", {18, kTop + 156, 130, 28});
    EXPECT_TRUE(state_->status.empty());
}

TEST_F(SettingsClipboardTest, TenSlotRowsAreDrawnWhateverTheListsLength) {
    // Seven stored hotkeys for ten rows, so the last three rows have no list element behind them
    // and must show the unset text.
    clip().slot_hotkeys = {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5", "Ctrl+6", "Ctrl+7"};
    const RecordingCanvas canvas = paint();
    const DrawCall* heading = text_call(canvas, "快捷粘贴热键（倒数第 1 ~ 10 条）");
    ASSERT_NE(heading, nullptr);
    EXPECT_FLOAT_EQ(heading->rect.x, kRightX);
    EXPECT_FLOAT_EQ(heading->rect.y, kTop);
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // Ids count from zero and labels from one: i = 6 is hk_clip_6, labelled as slot 7 and
        // showing Ctrl+7.
        const std::string id = "hk_clip_" + std::to_string(i);
        const float y = kTop + 26 + 32 * static_cast<float>(i);
        // The recording field runs from 641 to 876 and the second button from 882 to 962, the
        // column's right edge, which leaves 6 units between them.
        expect_rect("rec_" + id, {kRightX + 140, y, kColumn - 226, 26});
        expect_rect("hunt_" + id, {kRightX + kColumn - 80, y, 80, 26});
        const std::string label = i == 0 ? "倒数第 1 条（最新）" : "倒数第 " + std::to_string(i + 1);
        const DrawCall* drawn = text_call(canvas, label);
        ASSERT_NE(drawn, nullptr);
        EXPECT_FLOAT_EQ(drawn->rect.y, y);
        const std::string shown = i < 7 ? "Ctrl+" + std::to_string(i + 1) : "（未设置）";
        // The unset text appears in three rows, so a search by text alone could match the wrong
        // one. The position pins it to this row, 8 units inside the field's left edge.
        bool found = false;
        for (const DrawCall& call : canvas.calls()) {
            found = found ||
                    (call.op == DrawOp::Text && call.text == shown && call.rect.y == y && call.rect.x == kRightX + 148);
        }
        EXPECT_TRUE(found) << shown;
    }
    // Slot labels after the first carry no unit word.
    EXPECT_EQ(text_call(canvas, "倒数第 2 条"), nullptr);
    EXPECT_EQ(zone("rec_hk_clip_10"), nullptr);
}

// ---- commands ----

TEST_F(SettingsClipboardTest, ClearEmptiesTheLiveHistoryAtOnceAndCancelDoesNotUndoIt) {
    // The second pass starts with an empty history: Clear must still call its hook and report
    // success, which is why two calls are expected after the loop.
    for (const std::size_t entries : {2u, 0u}) {
        SCOPED_TRACE(entries);
        history_.entries = entries;
        // Emptied so that the second pass can't succeed on the message left by the first.
        state_->status.clear();
        (void)paint();
        const HitZone* z = zone("c_clear");
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(settings_left_press(*state_, {z->rect.x + 10, z->rect.y + 10}), PressOutcome::Command);
        EXPECT_EQ(history_.entries, 0u);
        EXPECT_EQ(state_->status, "已清空粘贴板历史");
        EXPECT_NE(text_call(paint(), "当前已记录：0 条"), nullptr);
    }
    EXPECT_EQ(history_.cleared, 2);
    // The working copy is not touched, and closing without saving leaves the history cleared.
    EXPECT_EQ(state_->config, original_);
    // Cancel discards only the working config. The hook has already changed the live history, so
    // there is nothing to restore and no config to save.
    settings_on_command(*state_, "cancel");
    EXPECT_TRUE(state_->close_requested);
    EXPECT_EQ(history_.cleared, 2);
    EXPECT_EQ(history_.entries, 0u);
    EXPECT_FALSE(state_->saved_config.has_value());
}

TEST_F(SettingsClipboardTest, ClearWithoutItsHookSaysItIsNotAvailable) {
    history_.entries = 4;
    state_->services.clear_clipboard_history = {};
    settings_on_command(*state_, "c_clear");
    EXPECT_EQ(state_->status, "该功能尚未接入");
    EXPECT_EQ(history_.entries, 4u);
}

TEST_F(SettingsClipboardTest, TheSwitchesFlipAndTheLimitSliderStoresWithinItsRange) {
    for (const auto& [id, field] : {std::pair{"c_enabled", &config::ClipboardCfg::enabled},
                                    std::pair{"c_hold_ctrl", &config::ClipboardCfg::hold_ctrl_paste}}) {
        SCOPED_TRACE(id);
        // Comparing the whole struct, rather than the one switch, also proves that the command
        // changes no other clipboard setting. The second command must bring back the exact
        // starting value.
        const config::ClipboardCfg before = clip();
        settings_on_command(*state_, id);
        config::ClipboardCfg want = before;
        want.*field = !(before.*field);
        EXPECT_EQ(clip(), want);
        settings_on_command(*state_, id);
        EXPECT_EQ(clip(), before);
    }

    // A stored value outside the range is shown as stored, the knob at the track's end.
    clip().max_items = 250;
    RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "250 条"), nullptr);
    const HitZone* z = zone("clip_max");
    ASSERT_NE(z, nullptr);
    const RectF track = std::get<SliderZone>(z->action).track;
    bool knob_at_end = false;
    for (const DrawCall& call : canvas.calls()) {
        knob_at_end =
            knob_at_end || (call.op == DrawOp::FillEllipse && call.rect.x + call.rect.w / 2 == track.x + track.w);
    }
    EXPECT_TRUE(knob_at_end);
    // This press starts the drag that the two moves below continue, and it stores a value at once.
    ASSERT_EQ(settings_left_press(*state_, {track.x + track.w * 0.25f, z->rect.y + 10}), PressOutcome::SliderDrag);
    EXPECT_EQ(clip().max_items, 26);  // 1 + 99 / 4 = 25.75
    // Moves 50 units past either end of the track are clamped to the limits, 1 and 100.
    EXPECT_TRUE(settings_slider_move(*state_, track.x - 50));
    EXPECT_EQ(clip().max_items, 1);
    EXPECT_TRUE(settings_slider_move(*state_, track.x + track.w + 50));
    EXPECT_EQ(clip().max_items, 100);
    EXPECT_TRUE(settings_end_drags(*state_));
}

TEST_F(SettingsClipboardTest, TheConflictCheckCoversTheSlotsThatExistAndDrawsNoRows) {
    // The empty third slot still gets a result, so the result count follows the list's length of
    // three and not the ten rows drawn.
    clip().slot_hotkeys = {"Ctrl+Shift+1", "Ctrl+Shift+2", ""};
    settings_on_command(*state_, "c_check_conflicts");
    ASSERT_EQ(state_->conflict_results.size(), 3u);
    EXPECT_EQ(state_->conflict_results[0].label, "倒数第 1");
    EXPECT_EQ(state_->conflict_results[2].label, "倒数第 3");
    EXPECT_FALSE(state_->status.empty());
    const RecordingCanvas canvas = paint();
    for (const ConflictRow& row : state_->conflict_results) {
        // The full-width colon is needed: a bare label such as "倒数第 1" is also the start of the
        // slot labels for rows 1 and 10, which are drawn on this page.
        EXPECT_TRUE(texts_starting(canvas, row.label + "：").empty()) << row.label;
    }
}

// ---- English ----

TEST_F(SettingsClipboardTest, TheEnglishPageAndItsStatusHoldNoChinese) {
    // Overrides the fixture's Chinese scope for this test and ends before the fixture's members
    // are destroyed.
    kx::testing::UiLanguageScope english(true);
    history_.entries = 2;
    // Leaves rows 5 to 10 without a stored hotkey, so the unset text has to be drawn in English
    // too.
    clip().slot_hotkeys.resize(4);
    RecordingCanvas canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    for (const std::string_view text :
         {"Multi-Clipboard", "Recorded: 2 items", "10 items", "Clear History", "Check Conflicts",
          "Quick Paste Hotkeys (Slots 1-10)", "Slot 1 (Latest)", "Slot 2", "Slot 10", "(Not set)"}) {
        EXPECT_NE(text_call(canvas, text), nullptr) << text;
    }
    settings_on_command(*state_, "c_clear");
    EXPECT_EQ(state_->status, "Clipboard history cleared");
    // Painted again so that the scan for Chinese characters covers the page as it stands after the
    // command.
    canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
}

}  // namespace
}  // namespace kx::ui::settings
