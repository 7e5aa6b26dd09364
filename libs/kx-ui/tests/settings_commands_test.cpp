// The settings window's command handler, Save and the shared flows, with scripted hooks.
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/settings_window/settings_utilities.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

// Hooks that answer from scripts and record what they were asked.
struct ScriptedHooks {
    // A nullopt entry plays a cancelled dialog, which is different from an empty string, an answer
    // the user confirmed.
    std::deque<std::optional<std::string>> prompt_answers;
    std::deque<std::optional<std::uint32_t>> menu_answers;
    std::vector<std::string> prompts;        // titles
    std::vector<std::vector<MenuItem>> menus;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> posts;
    // While false, the post hook returns false before recording, so `posts` holds just the
    // messages that reached a host.
    bool host_present = true;
    // A fixed clock, so tests can name exact targets relative to it, such as now + 1800 for thirty
    // minutes.
    std::int64_t now = 1'000'000;
    int proxy_applied = 0;
    std::vector<config::AppConfig> saved;  // what `on_save` was handed
    // Stays set until a test clears it, so each later Save fails as well.
    std::optional<std::string> save_error;

    // The lambdas capture `this` and read the scripts at call time, so a test may change answers,
    // clock or host after the state was built. This object must outlive the state that holds them.
    // The file and folder pickers and the confirmation box are left empty.
    SettingsServices services() {
        SettingsServices s;
        s.prompt_dialog = [this](std::string_view title, std::string_view, std::string_view, PromptKind) {
            prompts.emplace_back(title);
            return testing::next_answer(prompt_answers);
        };
        s.show_popup_menu = [this](WindowHandle, std::span<const MenuItem> items) {
            menus.emplace_back(items.begin(), items.end());
            return testing::next_answer(menu_answers);
        };
        s.post_to_host = [this](std::uint32_t message, std::uint64_t wparam) {
            if (!host_present) {
                return false;
            }
            posts.emplace_back(message, wparam);
            return true;
        };
        s.local_now_secs = [this] { return now; };
        s.apply_proxy_settings = [this](const config::ProxyCfg&) { ++proxy_applied; };
        return s;
    }

    SaveCallback on_save() {
        return [this](config::AppConfig copy) -> std::expected<void, std::string> {
            // Recorded before the error is looked at, so a failing save still shows that the copy
            // was handed over.
            saved.push_back(std::move(copy));
            if (save_error) {
                return std::unexpected(*save_error);
            }
            return {};
        };
    }
};

// `state_` is declared after `hooks_` and so is destroyed first; the hooks it holds point into
// `hooks_`. The language flag and the scale are globals, set on the way in and put back on the way
// out.
class SettingsCommandTest : public ::testing::Test {
protected:
    SettingsCommandTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        // Once-only log messages are remembered for the whole process. Without this reset, a
        // message already logged by an earlier test would be absent from this test's fresh log.
        core::forget_logged_once_for_testing();
        language::EnglishUi.store(false);
        UiScale.store(1.0);
        config::AppConfig config = config::AppConfig::make_default();
        config.general.language = "zh-CN";  // "auto" follows the machine's language
        state_ = make_settings_state(std::move(config), 0, hooks_.on_save(), hooks_.services());
    }
    ~SettingsCommandTest() override {
        language::EnglishUi.store(false);
        UiScale.store(1.0);
        // The destructor body runs before the members are destroyed, so logging leaves the
        // temporary folder before that folder goes away.
        core::set_diag_log_path(std::nullopt);
    }

    kx::testing::TempDir dir_{"settings-commands"};
    ScriptedHooks hooks_;
    std::unique_ptr<SettingsState> state_;
};

// ---- routing ----

TEST_F(SettingsCommandTest, FourByteIdsOtherThanSaveAndNearMissesDoNothing) {
    // The fifth entry looks like "save" but ends in the Cyrillic letter "е", which makes it five
    // bytes in UTF-8. Retyping it with a Latin "e" would turn it into the real command and fail
    // the test.
    for (const char* id : {"save ", "Save", "sav", "SAVE", "savе", "", "x", "tab", "cancel ", "Close", "clos"}) {
        SCOPED_TRACE(id);
        state_->status = "keep";
        settings_on_command(*state_, id);
        EXPECT_TRUE(hooks_.saved.empty());
        EXPECT_FALSE(state_->saved_config.has_value());
        EXPECT_FALSE(state_->close_requested);
        EXPECT_EQ(state_->status, "keep");
    }
    // The control case: the exact id does save on the same state, so the silence above comes from
    // the ids and not from a dead handler.
    settings_on_command(*state_, "save");
    EXPECT_EQ(hooks_.saved.size(), 1u);
}

// ---- Save ----

TEST_F(SettingsCommandTest, EverySaveHandsOverACopyAndReplacesTheSavedCopy) {
    state_->config.hotkeys.toggle = "Ctrl+Alt+Q";
    settings_on_command(*state_, "save");
    ASSERT_EQ(hooks_.saved.size(), 1u);
    EXPECT_EQ(hooks_.saved[0].hotkeys.toggle, "Ctrl+Alt+Q");
    ASSERT_TRUE(state_->saved_config.has_value());
    // Compared with the working copy as it stands after Save, so any normalising must have reached
    // both.
    EXPECT_EQ(*state_->saved_config, state_->config);
    EXPECT_EQ(state_->status, "已保存并立即生效（点击右上角 × 关闭）");
    EXPECT_EQ(hooks_.proxy_applied, 1);
    EXPECT_FALSE(state_->close_requested);

    // A second Save without a change hands over again; a later edit leaves the saved copy behind.
    settings_on_command(*state_, "save");
    EXPECT_EQ(hooks_.saved.size(), 2u);
    // The saved copy is a separate value. An edit to the working copy must not show in it until
    // the next Save.
    state_->config.hotkeys.toggle = "Ctrl+Alt+Z";
    EXPECT_EQ(state_->saved_config->hotkeys.toggle, "Ctrl+Alt+Q");
}

TEST_F(SettingsCommandTest, SaveNormalisesAndRebuildsHotkeysPaletteAndLanguage) {
    // A reference into the state, so the checks below see what Save changed in place.
    config::AppConfig& c = state_->config;
    c.version = 5;
    c.appearance.theme = "dark";
    c.general.language = "en-US";
    c.hotkeys.search = "Ctrl+Alt+S";
    c.clipboard.slot_hotkeys = {"Ctrl+1", "Ctrl+2", "Ctrl+3"};
    settings_on_command(*state_, "save");
    EXPECT_EQ(c.version, 30);
    EXPECT_TRUE(state_->palette.dark);
    EXPECT_TRUE(language::EnglishUi.load());
    // The status is already English although the UI was Chinese before this Save, so the language
    // has to be switched before the status text is chosen.
    EXPECT_EQ(state_->status, "Saved and applied (click × at top-right to close)");
    const std::vector<std::string>& h = state_->active_hotkeys;
    // Thirteen fixed hotkeys come first and the clipboard slots follow, which makes 16 entries
    // with three slots. The count is read after Save, so it follows whatever slot list normalising
    // leaves.
    ASSERT_EQ(h.size(), 13u + c.clipboard.slot_hotkeys.size());
    // These positions pin the order of the list: toggle at 0, search at 4, screenshot at 5, auto
    // clicker at 8, translate at 12 and the slots from 13 on.
    EXPECT_EQ(h[0], c.hotkeys.toggle);
    EXPECT_EQ(h[4], "Ctrl+Alt+S");
    EXPECT_EQ(h[5], c.screenshot.hotkey);
    EXPECT_EQ(h[8], c.auto_clicker.toggle_hotkey);
    EXPECT_EQ(h[12], c.translate.hotkey);
    EXPECT_EQ(std::vector<std::string>(h.begin() + 13, h.end()), c.clipboard.slot_hotkeys);
}

TEST_F(SettingsCommandTest, SaveSetsTheScaleFromTheFontScaleClamped) {
    // The scale is held between 0.8 and 2.0: 3.0 comes down to 2.0, 0.5 goes up to 0.8 and 1.25
    // passes unchanged.
    for (const auto& [font_scale, ui_scale] : {std::pair{3.0, 2.0}, {0.5, 0.8}, {1.25, 1.25}}) {
        SCOPED_TRACE(font_scale);
        state_->config.appearance.font_scale = font_scale;
        settings_on_command(*state_, "save");
        EXPECT_NEAR(UiScale.load(), ui_scale, 1e-6);
    }
}

TEST_F(SettingsCommandTest, SaveArmsAPassedPowerTargetAndClearsADisabledOne) {
    config::ShutdownCfg& s = state_->config.shutdown;
    s.enabled = true;
    s.mode = "countdown";
    s.minutes = 30;
    // With the clock at 1,000,000 this target is 999,990. Save replaces it with now plus 30
    // minutes of 60 seconds, which is 1,001,800.
    s.target_unix_ts = hooks_.now - 10;  // passed
    settings_on_command(*state_, "save");
    EXPECT_EQ(s.target_unix_ts, hooks_.now + 1800);
    // The handed-over copy carries the new target too, so arming has to happen before the save
    // callback runs.
    EXPECT_EQ(hooks_.saved.back().shutdown.target_unix_ts, hooks_.now + 1800);

    // A target in the future, here 1,000,099, is kept. Recomputing it would push the countdown
    // back each time the user saves.
    s.target_unix_ts = hooks_.now + 99;  // still ahead
    settings_on_command(*state_, "save");
    EXPECT_EQ(s.target_unix_ts, hooks_.now + 99);

    // Disabling clears even a target that is still ahead, so zero stands for nothing armed.
    s.enabled = false;
    settings_on_command(*state_, "save");
    EXPECT_EQ(s.target_unix_ts, 0);
}

// A failed configuration write was reported as saved.
TEST_F(SettingsCommandTest, AFailedWriteShowsTheErrorButTheCopyIsStillHandedOver) {
    hooks_.save_error = "磁盘已满";
    settings_on_command(*state_, "save");
    EXPECT_EQ(state_->status, "保存失败：磁盘已满");
    EXPECT_EQ(hooks_.saved.size(), 1u);
    // The saved copy is set on failure too; it tells what was handed over, not what reached the
    // disk.
    EXPECT_TRUE(state_->saved_config.has_value());
    // Only the prefix follows the UI language. The error text from the callback is appended as it
    // came.
    state_->config.general.language = "en-US";
    settings_on_command(*state_, "save");
    EXPECT_EQ(state_->status, "Save failed: 磁盘已满");
}

TEST_F(SettingsCommandTest, SaveWithoutProxyHookStillSaves) {
    // An empty hook must be skipped rather than called, and its absence does not turn a successful
    // save into an error.
    state_->services.apply_proxy_settings = {};
    settings_on_command(*state_, "save");
    EXPECT_EQ(hooks_.saved.size(), 1u);
    EXPECT_EQ(state_->status, "已保存并立即生效（点击右上角 × 关闭）");
}

// ---- flows ----

TEST_F(SettingsCommandTest, WholeNumberAnswersAreParsedTrimmedAndClamped) {
    struct Case {
        const char* answer;
        std::int32_t minimum;
        std::int32_t maximum;
        std::int32_t want;
    };
    // Answers are trimmed, parsed as a signed 32-bit number and then clamped, so 99999 in 1 to 100
    // gives 100. The third row's last case has an ideographic space before 42 and a no-break space
    // after it. Its literal is split because a hex escape would otherwise take in the digits 4 and
    // 2.
    const Case cases[] = {
        {" 25 ", 0, 240, 25},       {"-7", 0, 240, 0},          {"99999", 1, 100, 100},
        {"0", 1, 100, 1},           {"+12", 0, 240, 12},        {"\xE3\x80\x80" "42\xC2\xA0", 0, 240, 42},
        {"2147483647", 0, 100, 100}, {"-2147483648", -5, 5, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Seven is none of the expected results, so a field that was not written cannot pass by
        // chance.
        std::int32_t field = 7;
        state_->status = "keep";
        hooks_.prompt_answers = {std::string(c.answer)};
        EXPECT_TRUE(ask_whole_number(*state_, "t", "m", field, c.minimum, c.maximum));
        EXPECT_EQ(field, c.want);
        EXPECT_EQ(state_->status, "keep");
    }
    // Rejected answers leave the field alone. 2147483648 is one past the 32-bit maximum and is
    // refused rather than clamped to 240, whereas 2147483647 above still parses and clamps.
    // Full-width digits do not count as digits.
    for (const char* bad : {"2.5", "abc", "", "2147483648", "-2147483649", "+", "- 3", "3-", "１２"}) {
        SCOPED_TRACE(bad);
        std::int32_t field = 7;
        state_->status = "keep";
        hooks_.prompt_answers = {std::string(bad)};
        EXPECT_FALSE(ask_whole_number(*state_, "t", "m", field, 0, 240));
        EXPECT_EQ(field, 7);
        EXPECT_EQ(state_->status, "keep");
    }
    // A cancelled prompt changes and reports nothing either.
    std::int32_t field = 7;
    hooks_.prompt_answers = {std::nullopt};
    EXPECT_FALSE(ask_whole_number(*state_, "t", "m", field, 0, 240));
    EXPECT_EQ(field, 7);
    EXPECT_EQ(state_->status, "keep");
}

TEST_F(SettingsCommandTest, AnEmptyHookChangesNothingAndSaysNotAvailable) {
    // Replaces the whole set of hooks with an empty one, so each flow below meets a missing hook.
    state_->services = {};
    const config::AppConfig before = state_->config;
    std::int32_t field = 7;
    EXPECT_FALSE(ask_whole_number(*state_, "t", "m", field, 0, 240));
    EXPECT_EQ(state_->status, "该功能尚未接入");
    EXPECT_EQ(field, 7);
    // Cleared so that the next flow has to set the message itself and cannot pass on the one left
    // by the prompt.
    state_->status.clear();
    EXPECT_EQ(choose_from_menu(*state_, {MenuItem::new_item(1, "a")}), std::nullopt);
    EXPECT_EQ(state_->status, "该功能尚未接入");
    language::EnglishUi.store(true);
    EXPECT_EQ(ask_folder(*state_, "f"), std::nullopt);
    EXPECT_EQ(state_->status, "Not available yet");
    // Without their hooks these flows fall back to a harmless answer: no files, a refused
    // confirmation and a message that goes nowhere.
    EXPECT_TRUE(ask_files(*state_, "f").empty());
    EXPECT_FALSE(confirm(*state_, "t", "x"));
    post_to_host(*state_, 0x8132, 1);
    EXPECT_EQ(state_->config, before);
    // Logged once for each hook, however often it is asked for, under the member's name.
    const std::string log = core::read_file(dir_ / "diag.log").value_or("");
    for (const char* hook :
         {"prompt_dialog", "show_popup_menu", "pick_folder", "pick_files", "show_confirm_box", "post_to_host"}) {
        SCOPED_TRACE(hook);
        // The log line stays Chinese even for the hooks asked after the switch to English; just
        // the status follows the UI language.
        const std::string line = std::string("设置窗口: ") + hook + " 尚不可用";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        // Equal first and last positions mean that the line occurs exactly once.
        EXPECT_EQ(log.find(line), log.rfind(line));
    }
}

// One opening of the window works on a copy of the program's hooks: a filled one still calls the
// program's function, an empty one stays empty (and says so) rather than becoming a filled one.
TEST_F(SettingsCommandTest, TheCopyOfTheHooksKeepsEachFilledOneAndEachEmptyOne) {
    SettingsServices program;
    int posted = 0;
    // Captures the counter by reference, so a call through any copy of the hooks shows up in the
    // same `posted`.
    program.post_to_host = [&posted](std::uint32_t, std::uint64_t) {
        ++posted;
        return true;
    };
    program.local_now_secs = [] { return std::int64_t{42}; };
    const SettingsServices copy = copy_settings_services(program);
    EXPECT_TRUE(copy.post_to_host(1, 2));
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(copy.local_now_secs(), 42);
    EXPECT_FALSE(copy.prompt_dialog);
    EXPECT_FALSE(copy.probe_hotkey_owner);
    // This drops the fixture's scripted hooks, so the flows below run on the copied set alone.
    state_->services = copy_settings_services(program);
    post_to_host(*state_, 0x8132, 1);
    EXPECT_EQ(posted, 2);
    // The folder picker was empty in the original, so the copy has to report it as not available.
    // A wrapper around an empty function would look filled and hide that.
    EXPECT_EQ(ask_folder(*state_, "f"), std::nullopt);
    EXPECT_EQ(state_->status, "该功能尚未接入");
}

TEST_F(SettingsCommandTest, HostMessagesWithoutAHostChangeAndReportNothing) {
    state_->status = "keep";
    // The hook is present but reports that no host took the message. Unlike a missing prompt or
    // menu hook, this leaves the status alone.
    hooks_.host_present = false;
    const config::AppConfig before = state_->config;
    post_to_host(*state_, 0x8133, 0);
    EXPECT_EQ(state_->status, "keep");
    EXPECT_EQ(state_->config, before);
    hooks_.host_present = true;
    post_to_host(*state_, 0x8135, 2);
    // One entry is expected, because the post made without a host returned before it was recorded.
    EXPECT_EQ(hooks_.posts, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{0x8135, 2}}));
    EXPECT_EQ(state_->status, "keep");
}

TEST_F(SettingsCommandTest, MenusAndPromptsGoThroughTheirHooksOwnedByTheWindow) {
    // One answer for each of the two menus below: first a chosen id, then a dismissed menu, which
    // comes back as nullopt.
    hooks_.menu_answers = {3u, std::nullopt};
    EXPECT_EQ(choose_from_menu(*state_, {MenuItem::new_check(3, "x", true)}), 3u);
    EXPECT_EQ(choose_from_menu(*state_, {MenuItem::new_check(3, "x", true)}), std::nullopt);
    ASSERT_EQ(hooks_.menus.size(), 2u);
    EXPECT_TRUE(hooks_.menus[0][0].checked);
    hooks_.prompt_answers = {std::string(" a ")};
    // The answer comes back with its spaces. Trimming is left to the caller, unlike in
    // `ask_whole_number`, which trims before parsing.
    EXPECT_EQ(ask_text(*state_, "标题", "说明", "默认"), std::optional<std::string>(" a "));
    EXPECT_EQ(hooks_.prompts, (std::vector<std::string>{"标题"}));
}

// ---- utilities ----

TEST_F(SettingsCommandTest, ListsSplitAtTheirSeparatorsAndDropBlankPieces) {
    // Semicolons alone separate here, so "a, c" stays one piece. Pieces are trimmed, the
    // ideographic space included, and blank ones are dropped.
    EXPECT_EQ(split_semicolon_list(" a ; b;;\xE3\x80\x80;a, c "), (std::vector<std::string>{"a", "b", "a, c"}));
    // Commas, semicolons and spaces all separate here, runs of them yield no empty tokens, and a
    // repeated token is kept.
    EXPECT_EQ(split_token_list("a,b; c  d,,a"), (std::vector<std::string>{"a", "b", "c", "d", "a"}));
    EXPECT_TRUE(split_semicolon_list("").empty());
    EXPECT_TRUE(split_token_list(" ; , ").empty());
}

TEST_F(SettingsCommandTest, ChoiceItemsNumberFromTheFirstIdAndTickTheCurrentValue) {
    const std::string_view times[] = {"22:30", "23:00", "23:30"};
    // An item's id is the base plus its index plus one, so base 0 gives ids 1 to 3.
    const std::vector<MenuItem> t = text_choice_items(times, 0, "23:00");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].id, 1u);
    EXPECT_EQ(t[2].id, 3u);
    EXPECT_FALSE(t[0].checked);
    EXPECT_TRUE(t[1].checked);
    // The inverse of that numbering: id 2 with base 0 is index 1. The base itself and ids past
    // base plus count belong to no item and give nullopt.
    EXPECT_EQ(choice_position(2, 0, 3), 1u);
    EXPECT_EQ(choice_position(0, 0, 3), std::nullopt);
    EXPECT_EQ(choice_position(4, 0, 3), std::nullopt);
    EXPECT_EQ(choice_position(99, 0, 3), std::nullopt);

    const std::int32_t minutes[] = {15, 30};
    // With base 10 the two items get ids 11 and 12. Separate bases let several lists share one
    // menu without clashing.
    const std::vector<MenuItem> m = minutes_choice_items(minutes, 10, 30);
    EXPECT_EQ(m[0].text, "15 分钟后");
    EXPECT_EQ(m[1].id, 12u);
    EXPECT_TRUE(m[1].checked);
    const std::int32_t days[] = {1, 3};
    EXPECT_EQ(days_choice_items(days, 0, 1)[0].text, "每 1 天检查一次");
    // Item texts are chosen when the list is built, so the lists have to be built again after the
    // switch.
    language::EnglishUi.store(true);
    EXPECT_EQ(minutes_choice_items(minutes, 10, 30)[0].text, "15 minutes");
    const std::vector<MenuItem> d = days_choice_items(days, 0, 3);
    EXPECT_EQ(d[0].text, "Every 1 day");
    EXPECT_EQ(d[1].text, "Every 3 days");
    EXPECT_TRUE(d[1].checked);

    // Keyed rows carry their own ids and are not numbered from a base.
    const KeyedChoice rows[] = {{"system", 1, "跟随"}, {"custom", 2, "自定义"}};
    const std::vector<MenuItem> k = keyed_choice_items(rows, "System");
    EXPECT_FALSE(k[0].checked);  // exact comparison
    EXPECT_EQ(k[1].id, 2u);

    const std::vector<MenuItem> themes = theme_choice_items(config::theme_presets(), 0, "frost_glass");
    // The second of ten presets has index 1 and therefore id 2.
    ASSERT_EQ(themes.size(), 10u);
    EXPECT_TRUE(themes[1].checked);
    EXPECT_EQ(themes[1].id, 2u);
    EXPECT_FALSE(theme_choice_items(config::theme_presets(), 0, "Frost_Glass")[1].checked);
}

TEST_F(SettingsCommandTest, BoxListsSplitFolderAndCategoryBoxes) {
    // Entries 0 and 2 keep the default kind, which counts as a category. Entry 2 is hidden, which
    // leaves one visible category.
    std::vector<config::BoxSpec> boxes(4);
    boxes[0].id = "system";
    boxes[1].id = "pin_a";
    // Upper case on purpose: the kind is matched without regard to ASCII case, while ids are
    // compared exactly.
    boxes[1].kind = "DIR";
    boxes[2].id = "mine";
    boxes[2].visible = false;
    boxes[3].id = "pin_a";
    boxes[3].kind = "dir";
    EXPECT_EQ(box_ids(boxes), (std::vector<std::string>{"system", "pin_a", "mine", "pin_a"}));
    // Positions refer to the full list, so a caller can use them directly to edit `boxes`.
    EXPECT_EQ(folder_box_positions(boxes), (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(category_box_positions(boxes), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(count_visible_categories(boxes), 1u);
    EXPECT_TRUE(custom_box_exists(boxes, "mine"));
    EXPECT_FALSE(custom_box_exists(boxes, "system"));  // built in
    EXPECT_FALSE(custom_box_exists(boxes, "Mine"));
    // Removes both entries with this id, not just the first.
    remove_boxes_with_id(boxes, "pin_a");
    EXPECT_EQ(box_ids(boxes), (std::vector<std::string>{"system", "mine"}));
}

TEST_F(SettingsCommandTest, ListEditsIgnoreAsciiCaseAndKeepOrder) {
    std::vector<std::string> list = {"C:\\Temp", "D:\\Data", "c:\\temp", "E:\\"};
    EXPECT_EQ(position_ignore_case(list, "d:\\DATA"), 1u);
    EXPECT_EQ(position_ignore_case(list, "F:\\"), std::nullopt);
    // An empty selection counts as fully listed.
    EXPECT_TRUE(all_listed_ignore_case(std::vector<std::string>{}, list));
    EXPECT_TRUE(all_listed_ignore_case(std::vector<std::string>{"e:\\", "C:\\TEMP"}, list));
    EXPECT_FALSE(all_listed_ignore_case(std::vector<std::string>{"e:\\", "X"}, list));
    // One text removes both spellings, "C:\\Temp" and "c:\\temp", and the remaining entries keep
    // their order.
    remove_listed_texts(list, std::vector<std::string>{"C:\\TEMP"});
    EXPECT_EQ(list, (std::vector<std::string>{"D:\\Data", "E:\\"}));

    // Two entries are left, so index 2 is one past the end; the call refuses it and changes
    // nothing.
    EXPECT_FALSE(erase_at_index(list, 2));
    EXPECT_TRUE(erase_at_index(list, 1));
    EXPECT_EQ(list, (std::vector<std::string>{"D:\\Data"}));
}

TEST_F(SettingsCommandTest, MovesSwapNeighboursOfTheFilteredView) {
    std::vector<std::string> list = {"a", "B1", "c", "B2", "B3"};
    const std::vector<std::size_t> view = {1, 3, 4};  // the "B" entries
    // Indexes count within the view. View entry 1 is list position 3 and its upper neighbour is
    // list position 1, so B2 and B1 swap across "c", which stays at 2. The result is the entry's
    // new view index.
    EXPECT_EQ(move_in_view(list, view, 1, MoveDirection::Up), 0u);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "B2", "c", "B1", "B3"}));
    // The first entry cannot go up, the last cannot go down, and index 3 lies outside a view of
    // three. Each gives nullopt and leaves the list as it was.
    EXPECT_EQ(move_in_view(list, view, 0, MoveDirection::Up), std::nullopt);
    EXPECT_EQ(move_in_view(list, view, 2, MoveDirection::Down), std::nullopt);
    EXPECT_EQ(move_in_view(list, view, 3, MoveDirection::Down), std::nullopt);
    EXPECT_EQ(move_in_view(list, view, 1, MoveDirection::Down), 2u);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "B2", "c", "B3", "B1"}));
}

TEST_F(SettingsCommandTest, ResultFilesGiveOkAndErrorOnlyWhenTyped) {
    // Three outcomes are told apart: true, false, and nullopt when there is no readable answer.
    EXPECT_EQ(result_ok(R"({"ok":true,"error":null})"), true);
    EXPECT_EQ(result_error(R"({"ok":true,"error":null})"), std::nullopt);
    EXPECT_EQ(result_ok(R"({"error":"已取消","ok":false})"), false);
    EXPECT_EQ(result_error(R"({"error":"已取消","ok":false})"), std::optional<std::string>("已取消"));
    // The text "true" is not a boolean, and an "ok" inside a nested object does not stand in for
    // the top-level one.
    EXPECT_EQ(result_ok(R"({"ok":"true","nested":{"ok":true}})"), std::nullopt);
    EXPECT_EQ(result_ok("[true]"), std::nullopt);
    EXPECT_EQ(result_ok("{\"ok\":true"), std::nullopt);  // cut short
    EXPECT_EQ(result_ok(""), std::nullopt);
}

TEST_F(SettingsCommandTest, ElevatedSyncMessageNamesTheLastRecord) {
    // A null record gives the bare message, without the colon and the detail.
    EXPECT_EQ(elevated_sync_message(nullptr), "已完成独立提权系统校时");
    config::NtpRecord record;
    record.detail = "偏差 12 ms";
    record.server = "ntp.example";
    EXPECT_EQ(elevated_sync_message(&record), "已完成独立提权系统校时: 偏差 12 ms (ntp.example)");
}

// ---- the English UI ----

TEST_F(SettingsCommandTest, TheFrameDrawsNoHanTextInTheEnglishUi) {
    language::EnglishUi.store(true);
    // The screenshot name template is the user's own text, drawn as stored; the default one is Chinese.
    state_->config.screenshot.file_name = "shot_{HH}{mm}";
    for (std::size_t page = 0; page < kSettingsPageCount; ++page) {
        SCOPED_TRACE(page);
        state_->page = page;
        // Each page is painted once without a saved copy and once with one equal to the working
        // copy, so texts that depend on it are covered in both states.
        state_->saved_config.reset();
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, 980, 680);
        state_->saved_config = state_->config;
        (void)paint_settings(canvas, *state_, 980, 680);
        // The Chinese language's own name stays Chinese (the working copy is set to zh-CN), the
        // Categories page's rename box shows the stored name of the first default category, and the
        // configured weather city's name is kept too.
        EXPECT_EQ(testing::han_texts(canvas, {"Language: 简体中文 (zh-CN)  ▾", "系统", "Location: 深圳 — Search City/County"}),
                  std::vector<std::string>{});
    }
    // The helper itself finds Han text.
    language::EnglishUi.store(false);
    state_->page = 3;
    RecordingCanvas chinese;
    (void)paint_settings(chinese, *state_, 980, 680);
    // The texts around the page: sixteen page names, the Save and Close buttons and the window
    // title. Passing them to the helper must leave just the page's own texts.
    const std::vector<std::string_view> frame = {"常规", "截图设置", "粘贴板", "壁纸", "分类", "格子", "便条",
                                                 "日期与天气", "资源监控", "快捷键", "搜索", "NTP 对时", "鼠标连点",
                                                 "翻译", "一键直达", "数据与关于", "保存", "关闭",
                                                 "Velloran · 设置（v2.4.7 · Tessel / Win32 + Direct2D）"};
    const std::vector<std::string> all = testing::han_texts(chinese);
    const std::vector<std::string> page_only = testing::han_texts(chinese, frame);
    // The filter has to take out exactly 19 texts, one for each entry, and nothing that belongs to
    // the page.
    EXPECT_EQ(all.size(), page_only.size() + frame.size());
    for (const std::string_view kept : frame) {
        EXPECT_NE(std::ranges::find(all, kept), all.end()) << kept;
        EXPECT_EQ(std::ranges::find(page_only, kept), page_only.end()) << kept;
    }
}

}  // namespace
}  // namespace kx::ui::settings
