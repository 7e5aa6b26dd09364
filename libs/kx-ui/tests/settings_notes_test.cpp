// The Notes page on a real note store over a temporary data folder, with scripted prompts.
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/note_store.h"
#include "kx/core/palette.h"
#include "kx/core/paths.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_notes.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/settings_window/settings_widgets.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using testing::text_call;

namespace fs = std::filesystem;

// Drives the Notes settings page by painting it on a recording canvas and sending command ids to
// settings_on_command. Results are checked in the drawn text, hit zones, status line, working
// config, note store and files on disk. The fixture ties one settings state to one store and one
// script of prompt answers, with KX_DATA_DIR pointing at a temporary folder. Painting fills the
// hit zones, so a test paints before it looks up a button. Password commands and the Hello switch
// act on the store at once, while colours, toggles and the note-count slider change only the
// config copy.
constexpr float kU = 980;
constexpr float kV = 680;
// Expected row positions are offsets from this y, so the password buttons at kTop + 52 must land
// at y = 138.
constexpr float kTop = 86;

struct Asked {
    std::string title;
    std::string message;
    std::string default_text;
    PromptKind kind = PromptKind::PlainText;
};

// Stands in for the user at the prompts. Answers are taken from the queue in order, and nullopt
// means the prompt was cancelled, which differs from an empty string that was confirmed. The
// record in asked lets a test check both the wording and the number of prompts.
struct Script {
    std::deque<std::optional<std::string>> answers;
    std::vector<Asked> asked;
    std::function<void()> while_open;  // runs inside every prompt, as the prompt's own loop would

    SettingsServices services() {
        SettingsServices s;
        // The closure holds a pointer to this Script, so the Script must stay at its address for
        // as long as the settings state can prompt. The string views are copied into asked because
        // they may not outlive the call.
        s.prompt_dialog = [this](std::string_view title, std::string_view message, std::string_view default_text,
                                 PromptKind kind) {
            asked.push_back({std::string(title), std::string(message), std::string(default_text), kind});
            // Runs after the prompt is recorded but before its answer is taken. A command that
            // wrongly opened a prompt from here would therefore add to asked and use up the answer
            // meant for the outer prompt.
            if (while_open) {
                while_open();
            }
            return testing::next_answer(answers);
        };
        return s;
    }
};

class SettingsNotesTest : public ::testing::Test {
protected:
    // The scale and the log path are process-wide, so they are set here and put back in the
    // destructor. Scale 1.0 is what makes the fixed pixel positions in the tests hold.
    SettingsNotesTest() {
        core::set_diag_log_path(log_dir_ / "diag.log");
        UiScale.store(1.0);
        config::AppConfig config = config::AppConfig::make_default();
        config.general.language = "zh-CN";
        state_ = make_settings_state(std::move(config), 6, {}, script_.services());
        // The state keeps a plain pointer and does not own the store, which is why store_ is
        // declared before state_ and so destroyed after it.
        state_->note_store = &store_;
    }
    ~SettingsNotesTest() override {
        UiScale.store(1.0);
        // Detaches the log before log_dir_ is destroyed, since members go only after this body has
        // run.
        core::set_diag_log_path(std::nullopt);
    }

    // The error_code overload does not throw, so a path that cannot be checked counts as absent.
    bool exists(std::string_view name) const {
        std::error_code ec;
        return fs::exists(data_.path() / core::path_from_utf8(name), ec);
    }
    // A missing or unreadable file gives the same empty string as an empty file. Use exists()
    // where that difference matters.
    std::string read(std::string_view name) const {
        return core::read_file(data_.path() / core::path_from_utf8(name)).value_or("");
    }
    std::string log_text() const { return core::read_file(log_dir_ / "diag.log").value_or(""); }

    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    // Searches the zones of the latest paint. The pointer refers into state_->zones, so look the
    // zone up again after another paint instead of keeping it.
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id) {
                return &z;
            }
        }
        return nullptr;
    }
    // The outer loop walks the zones, so ids come back in zone order and a button present twice is
    // listed twice. Comparing the whole vector thus checks the set, the order and the absence of
    // the other password buttons.
    std::vector<std::string> password_buttons() const {
        std::vector<std::string> ids;
        for (const HitZone& z : state_->zones) {
            for (const std::string_view id : {"n_set_pwd", "n_chg_pwd", "n_rm_pwd", "n_lock_now"}) {
                if (button_id(z) == id) {
                    ids.emplace_back(id);
                }
            }
        }
        return ids;
    }
    // Starts from a clean slate: leftover answers, old prompts and the old status are dropped
    // first. An empty status afterwards therefore means that this command reported nothing, not
    // that an earlier message survived.
    void command(std::string_view id, std::deque<std::optional<std::string>> answers) {
        script_.answers = std::move(answers);
        script_.asked.clear();
        state_->status.clear();
        settings_on_command(*state_, id);
    }
    // Encrypts through the store without going through the page, so that tests of other flows do
    // not depend on n_set_pwd. A failed ASSERT here leaves only this helper; the calling test
    // carries on.
    void set_password_directly(std::string_view password) {
        const std::expected<void, std::string> set = store_.set_notes_password(password);
        ASSERT_TRUE(set.has_value()) << set.error();
    }

    kx::testing::TempDir log_dir_{"settings-notes-log"};
    // Declaration order matters from here on: the folder must exist before data_env_ publishes its
    // path, and the variable must be set before store_ is constructed. Destruction runs the other
    // way, so state_ goes before the script and store it points to.
    kx::testing::TempDir data_{"settings-notes"};
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(data_.path())};
    kx::testing::UiLanguageScope chinese_{false};
    notes::NoteStore store_;
    Script script_;
    std::unique_ptr<SettingsState> state_;
};

// ---- the painter ----

TEST_F(SettingsNotesTest, ThePasswordRowFollowsTheStore) {
    RecordingCanvas canvas = paint();
    const DrawCall* line = text_call(canvas, "当前未加密（明文 notes.json）");
    ASSERT_NE(line, nullptr);
    EXPECT_FLOAT_EQ(line->rect.x, 18);
    EXPECT_FLOAT_EQ(line->rect.y, kTop + 26);
    EXPECT_FLOAT_EQ(line->style.size, 11.5f);
    EXPECT_EQ(password_buttons(), std::vector<std::string>{"n_set_pwd"});
    EXPECT_NE(text_call(canvas, "设置密码…"), nullptr);
    ASSERT_NE(zone("n_set_pwd"), nullptr);
    EXPECT_FLOAT_EQ(zone("n_set_pwd")->rect.y, kTop + 52);
    EXPECT_FLOAT_EQ(zone("n_set_pwd")->rect.w, 110);
    // Painting the encryption state must not write to the status line, which the commands use for
    // their results.
    EXPECT_TRUE(state_->status.empty()) << "the store state is not the status line";

    set_password_directly("pw");
    canvas = paint();
    EXPECT_NE(text_call(canvas, "已加密（当前已解锁）"), nullptr);
    EXPECT_EQ(password_buttons(), (std::vector<std::string>{"n_chg_pwd", "n_rm_pwd", "n_lock_now"}));
    const struct {
        const char* id;
        float x;
        float w;
    } buttons[] = {{"n_chg_pwd", 18, 92}, {"n_rm_pwd", 116, 92}, {"n_lock_now", 214, 86}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        EXPECT_FLOAT_EQ(zone(b.id)->rect.x, b.x);
        EXPECT_FLOAT_EQ(zone(b.id)->rect.w, b.w);
        EXPECT_FLOAT_EQ(zone(b.id)->rect.y, kTop + 52);
    }
    // Locking changes the store behind the page's back. The next paint must show it without any
    // command, so the row has to ask the store each time and not rely on a remembered state.
    store_.lock_notes();
    EXPECT_NE(text_call(paint(), "已加密（当前已锁定）"), nullptr);
}

TEST_F(SettingsNotesTest, TheRowsBelowTheButtonsShowTheWorkingCopy) {
    // Edits the config copy directly and gives it unusual values, so the texts found below can
    // only come from that copy and not from defaults.
    config::NotesCfg& notes = state_->config.notes;
    notes.auto_lock_minutes = 15;
    notes.max_count = 4;
    notes.allow_hello = false;
    const RecordingCanvas canvas = paint();
    ASSERT_NE(zone("n_hello"), nullptr);
    EXPECT_FLOAT_EQ(zone("n_hello")->rect.y, kTop + 88);
    EXPECT_NE(text_call(canvas, "闲置自动锁定： 15 分钟（0=关）"), nullptr);
    const HitZone* lock = zone("n_autolock");
    ASSERT_NE(lock, nullptr);
    EXPECT_FLOAT_EQ(lock->rect.y, kTop + 116);
    EXPECT_FLOAT_EQ(lock->rect.w, 230);
    EXPECT_FLOAT_EQ(lock->rect.h, 26);
    EXPECT_NE(text_call(canvas, "外观与数量"), nullptr);
    EXPECT_FLOAT_EQ(zone("n_col_0")->rect.y, kTop + 176);
    EXPECT_FLOAT_EQ(zone("n_visible")->rect.y, kTop + 208);
    EXPECT_FLOAT_EQ(zone("n_edit_on_create")->rect.y, kTop + 236);
    EXPECT_NE(text_call(canvas, "4 张"), nullptr);
    // One column: nothing reaches into the right one.
    for (const HitZone& z : state_->zones) {
        // Only zones with y between 80 and 620 are held to the column. Its right edge is 18 + (980
        // - 58) / 2 = 479, with half a pixel allowed for rounding.
        if (z.rect.y > 80 && z.rect.y < kV - 60) {
            EXPECT_LE(z.rect.x + z.rect.w, 18 + (kU - 58) / 2 + 0.5f) << button_id(z);
        }
    }
}

TEST_F(SettingsNotesTest, TheChosenColourIsOutlinedIgnoringCase) {
    // Paints and returns the x of each 28 by 28 outline. The swatch itself is 24 wide, and the
    // outline starts 2 pixels further left: preset 3 has its swatch at 18 + 3 * 32 = 114 and its
    // outline at 112. An empty result means that no preset is marked.
    const auto outlined = [this] {
        std::vector<float> xs;
        const RecordingCanvas canvas = paint();
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::StrokeRoundRect && call.rect.w == 28 && call.rect.h == 28) {
                EXPECT_EQ(call.colour, settings_colors(state_->palette).accent);
                EXPECT_FLOAT_EQ(call.width, 2);
                xs.push_back(call.rect.x);
            }
        }
        return xs;
    };
    const struct {
        const char* stored;
        // Letter case is ignored, but nothing else is forgiven: a trailing blank, a missing # or a
        // colour outside the presets leaves all swatches without an outline.
        std::vector<float> xs;
    } cases[] = {
        {"#fff3b0", {16}}, {"#E1F5FE", {16 + 96}}, {"#d7ccc8", {16 + 224}},
        {"#123456", {}},   {"#FFF3B0 ", {}},       {"FFF3B0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        state_->config.notes.default_color = c.stored;
        EXPECT_EQ(outlined(), c.xs);
    }
    (void)paint();
    for (std::size_t i = 0; i < kNoteColorPresets.size(); ++i) {
        const HitZone* z = zone("n_col_" + std::to_string(i));
        ASSERT_NE(z, nullptr) << i;
        EXPECT_FLOAT_EQ(z->rect.x, 18 + 32 * static_cast<float>(i));
        EXPECT_FLOAT_EQ(z->rect.w, 24);
    }
    bool filled = false;
    // The stored colour is now the malformed FFF3B0 from the last case, so this shows that a
    // swatch gets its fill whether or not it is the chosen one.
    const RecordingCanvas canvas = paint();
    for (const DrawCall& call : canvas.calls()) {
        filled = filled || (call.op == DrawOp::FillRoundRect && call.rect.x == 18 + 96 && call.rect.w == 24 &&
                            call.colour == palette::parse_hex_color("#E1F5FE"));
    }
    EXPECT_TRUE(filled);
}

TEST_F(SettingsNotesTest, TheEnglishPageDrawsNoChinese) {
    // Overrides the fixture's Chinese scope until the end of the test. The config still says
    // zh-CN, so the page text has to follow the scope and not that field.
    const kx::testing::UiLanguageScope english(true);
    RecordingCanvas canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    EXPECT_NE(text_call(canvas, "Unencrypted (plain notes.json)"), nullptr);
    EXPECT_NE(text_call(canvas, "Auto-lock idle: 0 min (0=off)"), nullptr);
    EXPECT_NE(text_call(canvas, "3 notes"), nullptr);
    set_password_directly("pw");
    canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    EXPECT_NE(text_call(canvas, "Encrypted (Unlocked)"), nullptr);
    // The prompts and status lines too; a store error stays as the store words it.
    for (const auto& [id, answers] :
         std::vector<std::pair<std::string, std::deque<std::optional<std::string>>>>{{"n_chg_pwd", {"pw", "a", "b"}},
                                                                                     {"n_rm_pwd", {std::nullopt}},
                                                                                     {"n_autolock", {"9"}},
                                                                                     {"n_lock_now", {}}}) {
        SCOPED_TRACE(id);
        // The first two commands leave the password in place, one through a mismatch and the other
        // through a cancel. Locking comes last so that the earlier flows meet an unlocked store.
        command(id, answers);
        for (const Asked& a : script_.asked) {
            EXPECT_FALSE(testing::holds_han(a.title + a.message)) << a.title << " " << a.message;
        }
        EXPECT_FALSE(testing::holds_han(state_->status)) << state_->status;
    }
    // This error comes from the store, so it stays Chinese on the English page. The mismatch below
    // is found by the page itself and is translated.
    command("n_rm_pwd", {"wrong"});
    EXPECT_EQ(state_->status, "密码不正确");
    command("n_chg_pwd", {"pw", "a", "b"});
    EXPECT_EQ(state_->status, "Passwords do not match");
}

// ---- the password flows ----

TEST_F(SettingsNotesTest, SettingAPasswordAsksTwiceAndNeedsTheSameBytes) {
    // An empty first entry ends the flow quietly after one prompt, just like a cancel. An empty
    // confirmation is compared like any other text and reported as a mismatch. The comparison
    // neither trims nor folds case, so "secret" and "secret " differ.
    const struct {
        const char* name;
        std::deque<std::optional<std::string>> answers;
        std::size_t prompts;
        const char* status;
    } cases[] = {
        {"cancelled", {std::nullopt}, 1, ""},
        {"empty first entry", {""}, 1, ""},
        {"cancelled confirmation", {"pw", std::nullopt}, 2, ""},
        {"different case", {"secret", "Secret"}, 2, "两次输入的密码不一致"},
        {"trailing blank", {"secret", "secret "}, 2, "两次输入的密码不一致"},
        {"empty confirmation", {"secret", ""}, 2, "两次输入的密码不一致"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        command("n_set_pwd", c.answers);
        EXPECT_EQ(script_.asked.size(), c.prompts);
        EXPECT_EQ(state_->status, c.status);
        // Checked after each refused attempt, because the cases share one store: a password set by
        // mistake would change what the later cases start from.
        EXPECT_FALSE(store_.notes_encrypted());
        EXPECT_FALSE(exists("notes.key"));
    }
    command("n_set_pwd", {"secret", "secret"});
    ASSERT_EQ(script_.asked.size(), 2u);
    EXPECT_EQ(script_.asked[0].title, "设置便条密码");
    EXPECT_EQ(script_.asked[0].message, "输入新密码：");
    EXPECT_EQ(script_.asked[1].title, "确认便条密码");
    EXPECT_EQ(script_.asked[1].message, "再次输入密码：");
    for (const Asked& a : script_.asked) {
        EXPECT_EQ(a.kind, PromptKind::Password);
        EXPECT_EQ(a.default_text, "");
    }
    EXPECT_EQ(state_->status, "已启用 AES-256-GCM 便条加密");
    EXPECT_TRUE(store_.notes_encrypted());
    EXPECT_TRUE(store_.notes_unlocked());
    (void)paint();
    EXPECT_EQ(password_buttons(), (std::vector<std::string>{"n_chg_pwd", "n_rm_pwd", "n_lock_now"}));
}

TEST_F(SettingsNotesTest, ASetPasswordSealsTheNotesFiles) {
    // The note is created before encryption, so a plain notes.json exists and the test can show
    // that it is replaced and not merely left beside the sealed file.
    ASSERT_TRUE(store_.create_note("title", "private text", "#FFF3B0", 236, 150).has_value());
    ASSERT_TRUE(exists("notes.json"));
    command("n_set_pwd", {"secret", "secret"});
    ASSERT_EQ(state_->status, "已启用 AES-256-GCM 便条加密");
    EXPECT_TRUE(read("notes.dat").starts_with("DSN1"));
    EXPECT_TRUE(exists("notes.key"));
    EXPECT_TRUE(exists("notes.meta.json"));
    EXPECT_FALSE(exists("notes.json"));
    // A second store reads the notes back only with the password.
    notes::NoteStore fresh;
    EXPECT_FALSE(fresh.notes_unlocked());
    ASSERT_TRUE(fresh.unlock_notes_with_password("secret").has_value());
    EXPECT_EQ(fresh.list_notes().at(0).text, "private text");
}

// A typo in the only new-password prompt made every encrypted note unreadable.
TEST_F(SettingsNotesTest, ChangingThePasswordAsksForTheNewOneTwice) {
    set_password_directly("old");
    // The bytes of the key file serve as the proof of no change: a refused attempt must leave them
    // exactly as they are.
    const std::string key_before = read("notes.key");
    // All three prompts are shown before the store judges the old password, so a wrong one still
    // counts 3 prompts. The same holds for an empty new password, unlike n_set_pwd, which stops at
    // an empty first entry. The repeat is compared by the page, while the last two messages
    // concern what the passwords contain.
    const struct {
        const char* name;
        std::deque<std::optional<std::string>> answers;
        std::size_t prompts;
        const char* status;
    } unchanged[] = {
        {"cancel the old", {std::nullopt}, 1, ""},
        {"cancel the new", {"old", std::nullopt}, 2, ""},
        {"cancel the repeat", {"old", "new", std::nullopt}, 3, ""},
        {"typo in the repeat", {"old", "new", "nwe"}, 3, "两次输入的密码不一致"},
        {"wrong old password", {"bad", "new", "new"}, 3, "密码不正确"},
        {"empty new password", {"old", "", ""}, 3, "新密码不能为空"},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.name);
        command("n_chg_pwd", c.answers);
        EXPECT_EQ(script_.asked.size(), c.prompts);
        EXPECT_EQ(state_->status, c.status);
        EXPECT_EQ(read("notes.key"), key_before);
    }
    command("n_chg_pwd", {"old", "new", "new"});
    ASSERT_EQ(script_.asked.size(), 3u);
    EXPECT_EQ(script_.asked[2].title, "修改便条密码");
    EXPECT_EQ(script_.asked[0].message, "输入原密码：");
    EXPECT_EQ(script_.asked[1].message, "输入新密码：");
    EXPECT_EQ(script_.asked[2].message, "再次输入新密码：");
    EXPECT_EQ(script_.asked[2].kind, PromptKind::Password);
    EXPECT_EQ(state_->status, "密码已修改");
    // A new store has no unlocked state to fall back on, so it shows which password the files on
    // disk really accept.
    notes::NoteStore fresh;
    EXPECT_FALSE(fresh.unlock_notes_with_password("old").has_value());
    EXPECT_TRUE(fresh.unlock_notes_with_password("new").has_value());
}

TEST_F(SettingsNotesTest, RemovingAndLockingActOnTheStoreAtOnce) {
    set_password_directly("pw");
    // The store stays locked for the rest of the test. Removal further down must therefore work
    // from the typed password alone, without an unlock first.
    command("n_lock_now", {});
    EXPECT_EQ(state_->status, "便条已锁定");
    EXPECT_FALSE(store_.notes_unlocked());
    EXPECT_NE(text_call(paint(), "已加密（当前已锁定）"), nullptr);

    command("n_rm_pwd", {std::nullopt});
    EXPECT_EQ(state_->status, "");
    command("n_rm_pwd", {"nope"});
    EXPECT_EQ(script_.asked.at(0).title, "移除便条密码");
    EXPECT_EQ(script_.asked.at(0).message, "输入当前密码以解密并转为明文保存：");
    EXPECT_EQ(state_->status, "密码不正确");
    EXPECT_TRUE(store_.notes_encrypted());
    // Succeeds after a cancel and a wrong password, so neither of those may have altered the
    // encrypted files. It writes notes.json even though this test never created a note.
    command("n_rm_pwd", {"pw"});
    EXPECT_EQ(state_->status, "已移除密码保护");
    EXPECT_FALSE(store_.notes_encrypted());
    EXPECT_TRUE(exists("notes.json"));
    for (const char* gone : {"notes.dat", "notes.key", "notes.meta.json", "notes.hello"}) {
        EXPECT_FALSE(exists(gone)) << gone;
    }
    (void)paint();
    EXPECT_EQ(password_buttons(), std::vector<std::string>{"n_set_pwd"});
}

TEST_F(SettingsNotesTest, PasswordsNeverReachTheStatusOrTheLog) {
    // The passwords used below all contain Zq-7, including the variants with a suffix, so one
    // search for that piece finds any of them.
    const std::string secret = "Zq-7-unique-secret";
    // The sequence covers a mismatch, a successful set, a wrong old password, a mistyped repeat, a
    // failed removal and a lock. The log collects output over the whole run.
    command("n_set_pwd", {secret, secret + "x"});
    command("n_set_pwd", {secret, secret});
    command("n_chg_pwd", {secret + "bad", secret + "2", secret + "2"});
    command("n_chg_pwd", {secret, secret + "2", secret + "3"});
    command("n_rm_pwd", {secret + "bad"});
    command("n_lock_now", {});
    EXPECT_EQ(state_->status.find("Zq-7"), std::string::npos);
    EXPECT_EQ(log_text().find("Zq-7"), std::string::npos);
    const RecordingCanvas canvas = paint();
    for (const DrawCall& call : canvas.calls()) {
        EXPECT_EQ(call.text.find("Zq-7"), std::string::npos) << call.text;
    }
}

// The prompts run the thread's messages: a click on the page meanwhile started a second flow
// on the same store inside the first.
TEST_F(SettingsNotesTest, AClickWhileAPromptIsOpenRunsNoSecondStoreCommand) {
    set_password_directly("pw");
    std::size_t nested = 0;
    script_.while_open = [&] {
        // Only the first prompt sends the nested commands. Without the counter, a nested command
        // that did open a prompt would come back here and recurse.
        if (nested++ == 0) {
            for (const char* id : {"n_rm_pwd", "n_chg_pwd", "n_lock_now", "n_hello", "n_autolock"}) {
                settings_on_command(*state_, id);
            }
        }
    };
    // n_hello opens no prompt, so the prompt count cannot reveal that it ran. Its flag is compared
    // instead.
    const bool hello_before = state_->config.notes.allow_hello;
    command("n_rm_pwd", {"pw"});
    EXPECT_EQ(script_.asked.size(), 1u);
    EXPECT_EQ(state_->config.notes.allow_hello, hello_before);
    EXPECT_EQ(state_->status, "已移除密码保护");
    // The callback refers to locals of this test, while script_ lives on in the fixture, so it is
    // dropped before those locals go away.
    script_.while_open = nullptr;
    command("n_set_pwd", {"pw", "pw"});
    EXPECT_EQ(script_.asked.size(), 2u) << "the page takes commands again once the flow ended";
}

// ---- the settings of the working copy ----

TEST_F(SettingsNotesTest, TheHelloSwitchActsOnTheStoreAndTheKeyFileAtOnce) {
    set_password_directly("pw");
    // The content is arbitrary; the file only has to exist so that its removal can be seen.
    kx::testing::write_text(data_ / "notes.hello", "key file");
    ASSERT_TRUE(state_->config.notes.allow_hello);
    command("n_hello", {});
    EXPECT_FALSE(state_->config.notes.allow_hello);
    EXPECT_FALSE(store_.notes_allow_hello());
    EXPECT_FALSE(exists("notes.hello"));
    EXPECT_TRUE(script_.asked.empty());
    EXPECT_EQ(state_->status, "");
    // Cancelling the window does not undo the switch: the key file was deleted when the box was
    // unticked and does not come back.
    settings_on_command(*state_, "cancel");
    EXPECT_TRUE(state_->close_requested);
    EXPECT_FALSE(exists("notes.hello"));

    command("n_hello", {});
    EXPECT_TRUE(state_->config.notes.allow_hello);
    EXPECT_TRUE(store_.notes_allow_hello());
    EXPECT_FALSE(exists("notes.hello")) << "ticking writes no key file";
}

TEST_F(SettingsNotesTest, TheAutoLockAnswerIsParsedAndClamped) {
    // Surrounding blanks and a plus sign are accepted, and numbers outside 0 to 240 are clamped,
    // so -5 gives 0 and 999 gives 240. Text that is not one whole number is ignored, and so is
    // 99999999999, which does not fit in 32 bits and is dropped instead of clamped.
    const struct {
        std::optional<std::string> answer;
        std::int32_t stored;
    } cases[] = {
        {" 15 ", 15}, {"-5", 0},  {"999", 240}, {"+240", 240},     {"0", 0},           {"1.5", 7},
        {"", 7},      {"abc", 7}, {"3 0", 7},   {std::nullopt, 7}, {"99999999999", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(cancelled)"));
        // Reset for each case, so that a 7 afterwards means the answer was ignored. It also fixes
        // the default text that the prompt must offer.
        state_->config.notes.auto_lock_minutes = 7;
        command("n_autolock", {c.answer});
        ASSERT_EQ(script_.asked.size(), 1u);
        EXPECT_EQ(script_.asked[0].title, "闲置自动锁定（分钟）");
        EXPECT_EQ(script_.asked[0].message, "0 表示关闭，范围 0-240：");
        EXPECT_EQ(script_.asked[0].default_text, "7");
        EXPECT_EQ(script_.asked[0].kind, PromptKind::PlainText);
        EXPECT_EQ(state_->config.notes.auto_lock_minutes, c.stored);
        EXPECT_EQ(state_->status, "");
    }
}

TEST_F(SettingsNotesTest, SwatchesTogglesAndTheSliderEditOnlyTheWorkingCopy) {
    // The rows run in order on one config, so a rejected id must leave the colour of the row
    // before it. 18446744073709551616 is 2^64: an index that wrapped around in 64 bits would
    // become 0 and select #FFF3B0.
    const struct {
        const char* id;
        const char* stored;
    } colours[] = {
        {"n_col_3", "#E1F5FE"},  {"n_col_8", "#E1F5FE"},
        {"n_col_0", "#FFF3B0"},  {"n_col_x", "#FFF3B0"},
        {"n_col_", "#FFF3B0"},   {"n_col_7", "#D7CCC8"},
        {"n_col_-1", "#D7CCC8"}, {"n_col_18446744073709551616", "#D7CCC8"},
    };
    state_->config.notes.default_color = "#123456";
    for (const auto& c : colours) {
        SCOPED_TRACE(c.id);
        settings_on_command(*state_, c.id);
        EXPECT_EQ(state_->config.notes.default_color, c.stored);
    }
    settings_on_command(*state_, "n_visible");
    settings_on_command(*state_, "n_edit_on_create");
    EXPECT_FALSE(state_->config.notes.visible);
    EXPECT_FALSE(state_->config.notes.edit_on_create);
    settings_on_command(*state_, "n_visible");
    EXPECT_TRUE(state_->config.notes.visible);

    (void)paint();
    const SliderZone* found = nullptr;
    for (const HitZone& z : state_->zones) {
        if (const auto* s = std::get_if<SliderZone>(&z.action); s != nullptr && s->id == "note_max") {
            found = s;
        }
    }
    ASSERT_NE(found, nullptr);
    // Copied out of the zone list, so the values used below do not depend on that list staying
    // unchanged while the slider is applied.
    const SliderZone slider = *found;
    EXPECT_DOUBLE_EQ(slider.minimum, 1);
    EXPECT_DOUBLE_EQ(slider.maximum, 10);
    // Positions beyond either end of the track are clamped to 1 and 10. The middle gives 1 + 0.5 *
    // 9 = 5.5, which must round to 6 and not be cut down to 5.
    for (const auto& [fraction, count] :
         {std::pair{-1.0f, 1}, std::pair{2.0f, 10}, std::pair{0.0f, 1}, std::pair{1.0f, 10}, std::pair{0.5f, 6}}) {
        SCOPED_TRACE(fraction);
        apply_slider_value(*state_, slider.id, slider.track.x, slider.track.w,
                           slider.track.x + fraction * slider.track.w, slider.minimum, slider.maximum);
        EXPECT_EQ(state_->config.notes.max_count, count);
    }
    EXPECT_TRUE(store_.list_notes().empty());
    EXPECT_FALSE(exists("notes.json")) << "nothing of these reaches the store";
}

}  // namespace
}  // namespace kx::ui::settings
