// Hotkey recording, Find Owner, the conflict check and the Hotkeys page, with a fake capture hook
// and fake probes.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/hotkeys.h"
#include "kx/core/language.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/settings_window/settings_hotkeys.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

// The tests drive a SettingsState the way the window does: commands by id, key presses, chords
// delivered by the capture hook, clicks and paints, then read the config, the status line and the
// recorded draw calls. FakeSystem stands behind the state's services, so a test scripts which
// combinations are held and what a probe answers. A recording starts with a "rec_" command and
// ends when a key is stored or cleared, or by Esc or a click. A probe started by a "hunt_" command
// reports through the mailbox, so its result reaches the status only once the mail is taken.
constexpr std::uint32_t kCtrl = hotkeys::kModControl;
constexpr std::uint32_t kAlt = hotkeys::kModAlt;

// The lambdas from services() keep a pointer to this object, so it must stay in place and outlive
// every state built from them.
struct FakeSystem {
    bool hook_installs = true;
    int installs = 0;
    int removals = 0;
    std::uint32_t modifiers = 0;
    std::set<std::pair<std::uint32_t, std::uint32_t>> taken;  // combinations someone holds
    // The answer for every probe, read when the probe finishes, not when it starts, so a test may
    // change it in between.
    hotkeys::HotkeyProbe probe{.status = hotkeys::ProbeStatus::Free, .message = "该热键当前未被其他程序占用"};
    int probes = 0;
    std::vector<std::function<void(hotkeys::HotkeyProbe)>> running;  // probes started, not yet done

    // Ends the started probes with `probe`, each on a thread of its own as the real one does.
    void finish_probes() {
        // The list is emptied before any callback runs, so a probe started from a callback would
        // land in a fresh list instead of changing the one being walked. Joining each thread at
        // once keeps the captured references valid and means every report has been delivered when
        // this returns.
        for (std::function<void(hotkeys::HotkeyProbe)>& done : std::exchange(running, {})) {
            std::thread([&done, this] { done(probe); }).join();
        }
    }

    SettingsServices services() {
        SettingsServices s;
        s.install_capture_hook = [this](WindowHandle) {
            ++installs;
            return hook_installs;
        };
        s.remove_capture_hook = [this] { ++removals; };
        s.held_modifiers = [this] { return modifiers; };
        // A combination is free unless a test put it in `taken`. The fake does not know who holds
        // it, so telling the program's own hotkeys from others is left to the code under test.
        s.hotkey_is_free = [this](std::uint32_t m, std::uint32_t vk) { return !taken.contains({m, vk}); };
        // Only stores the callback and returns true for started. Nothing is reported until
        // finish_probes(), which lets a test look at the state while a probe is still running.
        s.probe_hotkey_owner = [this](std::uint32_t, std::uint32_t, std::function<void(hotkeys::HotkeyProbe)> done) {
            ++probes;
            running.push_back(std::move(done));
            return true;
        };
        return s;
    }
};

class SettingsHotkeyTest : public ::testing::Test {
protected:
    // The language flag is global, so it is set to Chinese here before the state is made. Tests
    // expect Chinese texts unless they switch the flag themselves.
    SettingsHotkeyTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        language::EnglishUi.store(false);
        state_ = make_settings_state(config::AppConfig::make_default(), 9, {}, system_.services());
    }
    // This body runs before the members are destroyed, so the log path is already reset when dir_
    // goes away, and a test that switched to English does not affect the next one.
    ~SettingsHotkeyTest() override {
        language::EnglishUi.store(false);
        core::set_diag_log_path(std::nullopt);
    }

    // A key press as the window gets it while recording, with `modifiers` held.
    void press(std::uint32_t vk, std::uint32_t modifiers = 0) {
        // The modifiers must be set before the call, because the key code carries none and the
        // state asks held_modifiers for them. The default of 0 also releases whatever the previous
        // press held.
        system_.modifiers = modifiers;
        // A key counts as handled during a recording even when it is ignored or refused, so this
        // holds for every press in these tests.
        EXPECT_TRUE(settings_key_down(*state_, vk));
    }
    void record(std::string_view id) { settings_on_command(*state_, "rec_" + std::string(id)); }
    std::string text_of(std::string_view id) { return current_hotkey_text(*state_, id); }

    static std::string prompt() { return "请按下目标组合键（支持 Win 键组合；Backspace 清空，Esc 取消）…"; }

    kx::testing::TempDir dir_{"settings-hotkeys"};
    // Declared before state_ and therefore destroyed after it, as the state's services point into
    // this object.
    FakeSystem system_;
    std::unique_ptr<SettingsState> state_;
};

// ---- recording ----

TEST_F(SettingsHotkeyTest, AComboIsTakenAtItsMainKeyAndABareKeyKeepsRecording) {
    // Starting the recording does three things at once: it remembers which id waits for a key,
    // installs the hook and shows the prompt.
    record("hk_search");
    EXPECT_EQ(state_->pending_capture, std::optional<std::string>("hk_search"));
    EXPECT_TRUE(state_->capture_hook);
    EXPECT_EQ(system_.installs, 1);
    EXPECT_EQ(state_->status, prompt());
    press(32);  // Space alone
    EXPECT_TRUE(state_->pending_capture.has_value());
    press(17, kCtrl);  // the modifier keys themselves are ignored
    press(18, kCtrl | kAlt);
    EXPECT_TRUE(state_->pending_capture.has_value());
    press(32, kCtrl | kAlt);
    EXPECT_EQ(text_of("hk_search"), "Ctrl+Alt+Space");
    // Storing the combination ends the recording, and the hook goes with it: one install, one
    // removal.
    EXPECT_FALSE(state_->pending_capture.has_value());
    EXPECT_FALSE(state_->capture_hook);
    EXPECT_EQ(system_.removals, 1);
    EXPECT_EQ(state_->status, prompt());  // a stored combination leaves the status
}

TEST_F(SettingsHotkeyTest, EveryModifierKeyIsIgnoredWhileRecording) {
    record("hk_toggle");
    // 16 to 18 are Shift, Ctrl and Alt without a side, 160 to 165 their left and right keys, and
    // 91 and 92 the two Win keys. Ctrl is held for each, so the rule against bare keys cannot be
    // what keeps the recording open.
    for (const std::uint32_t vk : {16u, 17u, 18u, 160u, 161u, 162u, 163u, 164u, 165u, 91u, 92u}) {
        press(vk, kCtrl);
    }
    EXPECT_TRUE(state_->pending_capture.has_value());
    EXPECT_EQ(text_of("hk_toggle"), "Ctrl+Alt+H");
}

TEST_F(SettingsHotkeyTest, AutoClickerHotkeysTakeABareFunctionKeyOnly) {
    record("hk_ac_toggle");
    // A bare letter is refused even here; only the function key gets by without a modifier.
    press('A');
    EXPECT_TRUE(state_->pending_capture.has_value());
    press(119);  // F8
    EXPECT_EQ(text_of("hk_ac_toggle"), "F8");
    EXPECT_FALSE(state_->pending_capture.has_value());
    // Other ids need a modifier even for a function key.
    record("hk_shot");
    press(119);
    EXPECT_TRUE(state_->pending_capture.has_value());
    EXPECT_EQ(text_of("hk_shot"), "Alt+Z");
}

TEST_F(SettingsHotkeyTest, TheTargetKeyStoresTheKeyNameAloneAndSwitchesToKey) {
    record("ac_target_key");
    // Ctrl is held but dropped, since the target is one key and not a combination. The stored text
    // is "Q", not "Ctrl+Q".
    press('Q', kCtrl);
    EXPECT_EQ(state_->config.auto_clicker.key_spec, "Q");
    EXPECT_EQ(state_->config.auto_clicker.button, "key");
    EXPECT_EQ(state_->status, "已设置触发按键：Q");
    EXPECT_FALSE(state_->pending_capture.has_value());
    // The status language is chosen when the key is stored, so the same state answers in English
    // from here on.
    language::EnglishUi.store(true);
    record("ac_target_key");
    press(32);
    EXPECT_EQ(state_->status, "Target key set: Space");
}

TEST_F(SettingsHotkeyTest, BackspaceAndDeleteClearEscapeKeepsAndAltF4IsRecorded) {
    record("hk_toggle");
    // 8 is Backspace, 46 below is Delete and 27 is Esc. The first two store an empty text and end
    // the recording; Esc ends it and leaves the old text.
    press(8);
    EXPECT_EQ(text_of("hk_toggle"), "");
    EXPECT_FALSE(state_->pending_capture.has_value());
    RecordingCanvas canvas;
    (void)paint_settings(canvas, *state_, 980, 680);
    // Shows that han_texts does find Chinese on this page, without which the empty result expected
    // of the English page would prove little.
    EXPECT_NE(testing::han_texts(canvas), std::vector<std::string>{});
    bool not_set_shown = false;
    for (const DrawCall& call : canvas.calls()) {
        // An empty hotkey is drawn as a placeholder, while the stored text stays empty.
        not_set_shown = not_set_shown || (call.op == DrawOp::Text && call.text == "（未设置）");
    }
    EXPECT_TRUE(not_set_shown);

    record("hk_organize");
    press(46);
    EXPECT_EQ(text_of("hk_organize"), "");
    record("hk_newnote");
    press(27);
    EXPECT_EQ(text_of("hk_newnote"), "Ctrl+Alt+M");
    EXPECT_FALSE(state_->close_requested);  // Esc while recording does not close
    EXPECT_FALSE(state_->pending_capture.has_value());
    // The same key again, now with no recording to cancel, asks for the window to close.
    EXPECT_TRUE(settings_key_down(*state_, 27));
    EXPECT_TRUE(state_->close_requested);

    record("hk_newbox");
    press(115, kAlt);  // Alt+F4 is a combination like any other
    EXPECT_EQ(text_of("hk_newbox"), "Alt+F4");
}

// Keys outside the name table came out as "VK_" names that looked set but never registered.
TEST_F(SettingsHotkeyTest, ACombinationThatDoesNotParseBackIsNotStored) {
    record("hk_toggle");
    // Ctrl is held, so the missing-modifier rule does not apply. The key is refused because its
    // name, "VK_61", does not parse back, and the recording goes on so that the user can try
    // another key.
    press(0x61, kCtrl);  // numpad 1
    EXPECT_EQ(text_of("hk_toggle"), "Ctrl+Alt+H");
    EXPECT_TRUE(state_->pending_capture.has_value());
    EXPECT_EQ(state_->status, "无法识别的按键「VK_61」");
    // Starts while hk_toggle is still recording and takes its place: the chord below is refused as
    // a single key, whereas hk_toggle would have accepted it.
    record("ac_target_key");
    press(0x61);
    // Key and button are set together on success, so a refusal must leave both at their defaults.
    EXPECT_EQ(state_->config.auto_clicker.key_spec, "Space");
    EXPECT_EQ(state_->config.auto_clicker.button, "left");
    EXPECT_TRUE(state_->pending_capture.has_value());
    // A chord from the hook cannot be a single key either.
    captured_hotkey(*state_, 12, 'S');
    EXPECT_EQ(state_->config.auto_clicker.key_spec, "Space");
    EXPECT_TRUE(state_->pending_capture.has_value());
    EXPECT_EQ(state_->status, "无法识别的按键「Shift+Win+S」");
}

TEST_F(SettingsHotkeyTest, AChordFromTheHookIsStoredUntilTheRecordingEnds) {
    record("hk_toggle");
    // 12 is Shift (4) plus Win (8). The chord brings its own modifiers, so held_modifiers plays no
    // part.
    captured_hotkey(*state_, 12, 'S');
    EXPECT_EQ(text_of("hk_toggle"), "Shift+Win+S");
    // Unlike a combination taken from a key press, which leaves the prompt standing, a chord from
    // the hook reports what was recorded.
    EXPECT_EQ(state_->status, "已录制热键：Shift+Win+S");
    EXPECT_FALSE(state_->pending_capture.has_value());
    EXPECT_EQ(system_.removals, 1);

    // A chord that arrives after a click ended the recording is ignored.
    record("hk_organize");
    (void)settings_left_press(*state_, {500, 300});
    // A marker text: if it is still there afterwards, the late chord touched neither the hotkey
    // nor the status.
    state_->status = "keep";
    captured_hotkey(*state_, 12, 'S');
    EXPECT_EQ(text_of("hk_organize"), "Ctrl+Alt+R");
    EXPECT_EQ(state_->status, "keep");
}

TEST_F(SettingsHotkeyTest, AClipSlotBeyondTheListShowsNotSetAndDropsTheCapture) {
    // The number in the id is the index into this list, so with ten slots hk_clip_9 is the last
    // valid one and hk_clip_12 lies outside.
    ASSERT_EQ(state_->config.clipboard.slot_hotkeys.size(), 10u);
    const config::AppConfig before = state_->config;
    record("hk_clip_12");
    EXPECT_EQ(text_of("hk_clip_12"), "");
    press('K', kCtrl);
    captured_hotkey(*state_, 8, 'K');
    // Neither the key press nor the chord may grow the list to reach slot 12; the whole config is
    // compared to show it.
    EXPECT_EQ(state_->config, before);
    record("hk_clip_9");
    press('K', kCtrl | kAlt);
    EXPECT_EQ(state_->config.clipboard.slot_hotkeys[9], "Ctrl+Alt+K");
}

TEST_F(SettingsHotkeyTest, WithoutTheHookRecordingStillWorks) {
    // A failed install is not an error for the user. The prompt is the same and keys still arrive
    // as ordinary window key presses.
    system_.hook_installs = false;
    record("hk_toggle");
    EXPECT_FALSE(state_->capture_hook);
    EXPECT_EQ(state_->status, prompt());
    press('J', kCtrl | kAlt);
    EXPECT_EQ(text_of("hk_toggle"), "Ctrl+Alt+J");
    EXPECT_EQ(system_.removals, 0);  // nothing was installed, nothing is removed
    // An empty service is treated like a failed install: the recording starts all the same.
    state_->services.install_capture_hook = {};
    record("hk_toggle");
    EXPECT_TRUE(state_->pending_capture.has_value());
}

// ---- Find Owner ----

TEST_F(SettingsHotkeyTest, FindOwnerReportsParseErrorsOwnHotkeysAndTheProbe) {
    // An empty hotkey fails to parse, so the command ends with the reason and starts no probe.
    state_->config.hotkeys.toggle.clear();
    settings_on_command(*state_, "hunt_hk_toggle");
    EXPECT_EQ(state_->status, "无法探测：未设置快捷键");
    EXPECT_EQ(system_.probes, 0);

    // The organize hotkey is this program's and registered.
    system_.taken.insert({kCtrl | kAlt, 'R'});
    settings_on_command(*state_, "hunt_hk_organize");
    EXPECT_EQ(state_->status, "Ctrl+Alt+R：可用（本程序当前已生效）");
    EXPECT_EQ(system_.probes, 0);

    // The probe runs elsewhere: the command returns at once and the report comes by the mailbox.
    int wakes = 0;
    state_->mailbox->set_wake([&wakes] { ++wakes; });
    settings_on_command(*state_, "hunt_hk_newnote");
    EXPECT_EQ(state_->status, "Ctrl+Alt+M：正在探测占用者…");
    // Only one probe runs at a time. The second request changes the status but starts nothing, so
    // the count stays at 1.
    settings_on_command(*state_, "hunt_hk_newbox");
    EXPECT_EQ(state_->status, "正在探测占用者，请稍候…");
    EXPECT_EQ(system_.probes, 1);
    // The probe's thread only posts its report and wakes the window. The status must not change
    // until the mail is taken, which is what the next checks show.
    system_.finish_probes();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(state_->status, "正在探测占用者，请稍候…");
    settings_take_mail(*state_);
    // The report names Ctrl+Alt+M, the combination that was probed, not the one refused in
    // between. For a free result the status uses its own wording instead of the probe's message.
    EXPECT_EQ(state_->status, "Ctrl+Alt+M：未被其他程序占用");
    system_.probe = {.status = hotkeys::ProbeStatus::OwnerFound, .owner_name = "x.exe", .message = "占用者：x.exe"};
    // Accepted now, because taking the mail ended the first probe.
    settings_on_command(*state_, "hunt_hk_newbox");
    system_.finish_probes();
    settings_take_mail(*state_);
    EXPECT_EQ(state_->status, "Ctrl+Alt+N：占用者：x.exe");
    EXPECT_EQ(system_.probes, 2);

    // The auto-clicker's bare F8 parses with its own grammar and is one of the program's.
    system_.taken.insert({0, 119});
    settings_on_command(*state_, "hunt_hk_ac_toggle");
    EXPECT_EQ(state_->status, "F8：可用（本程序当前已生效）");
}

TEST_F(SettingsHotkeyTest, FindOwnerWithoutProbesSaysNotAvailable) {
    // Without the service the command only says so; it must not alter the config.
    state_->services.probe_hotkey_owner = {};
    const config::AppConfig before = state_->config;
    settings_on_command(*state_, "hunt_hk_search");
    EXPECT_EQ(state_->status, "该功能尚未接入");
    EXPECT_EQ(state_->config, before);
}

// ---- the conflict check ----

TEST_F(SettingsHotkeyTest, ConflictCheckCountsTakenAndBadHotkeysOnly) {
    config::AppConfig& c = state_->config;
    c.hotkeys.search = "Ctrl+Alt+K";  // held by another program
    system_.taken.insert({kCtrl | kAlt, 'K'});
    settings_on_command(*state_, "hk_check_all");
    // One row per hotkey in a fixed order, which the indexes below rely on: 0 is toggle, 1
    // organize, 3 new_box and 4 search.
    ASSERT_EQ(state_->conflict_results.size(), 8u);
    EXPECT_EQ(state_->conflict_results[4], (ConflictRow{"快速搜索", "已被占用"}));
    // Toggle is active in this program, but the fake reports it free, so it reads plainly as free.
    // The "in effect" wording needs a combination that is held and also active here.
    EXPECT_EQ(state_->conflict_results[0], (ConflictRow{"显示/隐藏格子", "可用"}));
    EXPECT_EQ(state_->status, "发现 1 项快捷键异常或被占用，可点对应「找出占用者」定位");

    // Edited but not saved: compared with the hotkeys as they were at opening.
    system_.taken = {{kCtrl | kAlt, 'R'}};
    c.hotkeys.search = "Ctrl+Alt+R";
    c.hotkeys.toggle.clear();
    c.hotkeys.new_box = "Ctrl+";
    settings_on_command(*state_, "hk_check_all");
    EXPECT_EQ(state_->conflict_results[0], (ConflictRow{"显示/隐藏格子", "未设置"}));
    EXPECT_EQ(state_->conflict_results[1], (ConflictRow{"立即整理", "可用（当前已生效）"}));
    EXPECT_EQ(state_->conflict_results[4], (ConflictRow{"快速搜索", "可用（当前已生效）"}));
    EXPECT_EQ(state_->conflict_results[3].result, "快捷键「Ctrl+」缺少主键");
    // Only the unparsable "Ctrl+" counts. The unset toggle and the two rows in effect do not, so
    // the total is 1.
    EXPECT_EQ(state_->status, "发现 1 项快捷键异常或被占用，可点对应「找出占用者」定位");

    c.hotkeys.new_box = "Ctrl+Alt+N";
    system_.taken.clear();
    settings_on_command(*state_, "hk_check_all");
    // Toggle is still unset here, which does not keep the check from passing.
    EXPECT_EQ(state_->status, "检测通过：未发现快捷键冲突");
}

TEST_F(SettingsHotkeyTest, TheClipboardVariantHasOneRowPerSlot) {
    language::EnglishUi.store(true);
    state_->config.clipboard.slot_hotkeys = {"Ctrl+1", "Ctrl+2", ""};
    system_.taken.insert({kCtrl, '2'});
    state_->active_hotkeys.clear();  // nothing registered by this program
    // The second argument selects the clipboard slots instead of the general hotkeys, with one row
    // for each list entry, empty ones included.
    check_hotkey_conflicts(*state_, true);
    EXPECT_EQ(state_->conflict_results, (std::vector<ConflictRow>{{"Slot 1", "Free"}, {"Slot 2", "Taken"},
                                                                   {"Slot 3", "Not set"}}));
    EXPECT_EQ(state_->status, "Found 1 hotkey conflict(s); click Find Owner to locate");
}

// ---- the page ----

TEST_F(SettingsHotkeyTest, ThePageRegistersFourBoxesAndTheCheckButton) {
    RecordingCanvas canvas;
    (void)paint_settings(canvas, *state_, 980, 680);
    std::vector<std::string> page_ids;
    // The first 17 zones and the last two belong to the window around the page; what lies between
    // is the page's own, in the order it is laid out.
    for (std::size_t i = 17; i + 2 < state_->zones.size(); ++i) {
        page_ids.emplace_back(button_id(state_->zones[i]));
    }
    EXPECT_EQ(page_ids, (std::vector<std::string>{"rec_hk_toggle", "hunt_hk_toggle", "rec_hk_organize",
                                                  "hunt_hk_organize", "rec_hk_newnote", "hunt_hk_newnote",
                                                  "rec_hk_newbox", "hunt_hk_newbox", "hk_check_all"}));
    // The ninth page zone, after four rows of a box and a button each. Its y is 86 + 26 + 4 * 32 +
    // 8 = 248.
    const RectF check = state_->zones[17 + 8].rect;
    EXPECT_FLOAT_EQ(check.x, 18);
    EXPECT_FLOAT_EQ(check.y, 86 + 26 + 4 * 32 + 8);
    EXPECT_FLOAT_EQ(check.w, 168);
    EXPECT_FLOAT_EQ(check.h, 28);
}

TEST_F(SettingsHotkeyTest, AtMostEightResultRowsAreDrawn22Apart) {
    // Nine rows, one more than fits, put straight into the state so that no check has to run.
    for (int i = 0; i < 9; ++i) {
        state_->conflict_results.push_back({"行" + std::to_string(i), "可用"});
    }
    RecordingCanvas canvas;
    (void)paint_settings(canvas, *state_, 980, 680);
    std::vector<float> rows;
    for (const DrawCall& call : canvas.calls()) {
        // The made-up row names start with a character that picks these rows out of the page's
        // other texts.
        if (call.op == DrawOp::Text && call.text.starts_with("行")) {
            rows.push_back(call.rect.y);
            EXPECT_NE(call.text.find("："), std::string::npos);
        }
    }
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_FLOAT_EQ(rows[0], 86 + 26 + 156);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_FLOAT_EQ(rows[i] - rows[i - 1], 22);
    }
    // The content below the rows counts for the window's height.
    EXPECT_GE(state_->content_min, rows.back() + 20);
}

TEST_F(SettingsHotkeyTest, TheEnglishPageDrawsNoChinese) {
    language::EnglishUi.store(true);
    // Held and, with the active list cleared, not the program's own, so the painted results
    // include a taken row as well as free ones.
    system_.taken.insert({kCtrl | kAlt, 'H'});
    state_->active_hotkeys.clear();
    settings_on_command(*state_, "hk_check_all");
    RecordingCanvas canvas;
    (void)paint_settings(canvas, *state_, 980, 680);
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    bool help = false;
    for (const DrawCall& call : canvas.calls()) {
        // The four literals join into one string, so the help must be drawn by a single call with
        // line breaks in it.
        help = help || call.text ==
                           "• Click any hotkey box and press a key combination to record (Ctrl/Alt/Shift/Win supported).\n"
                           "• Press Backspace or Delete to clear a hotkey.\n"
                           "• Screenshot, Search, and Clipboard hotkeys are configured in their own tabs.\n"
                           "• Click Find Owner to detect which application currently holds a hotkey.";
    }
    EXPECT_TRUE(help);
    // The English recording prompt too.
    settings_on_command(*state_, "rec_hk_toggle");
    EXPECT_EQ(state_->status, "Press target key combination (Win key supported; Backspace to clear, Esc to cancel)…");
}

}  // namespace
}  // namespace kx::ui::settings
