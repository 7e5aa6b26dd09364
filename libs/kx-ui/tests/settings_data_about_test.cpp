// The Data & About page on a temporary data folder: real history copies, backups and restores,
// scripted pickers, prompts and confirmations, and a recording shell launcher (nothing starts).
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/app_info.h"
#include "kx/core/clipboard_store.h"
#include "kx/core/config/app_config.h"
#include "kx/core/config/backups.h"
#include "kx/core/config/store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/core/todo_store.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_data_about.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using testing::text_call;

namespace fs = std::filesystem;

// The size handed to `paint_settings`. The expected positions below are derived from it, so
// changing it moves the right column.
constexpr float kU = 980;
constexpr float kV = 680;
constexpr float kTop = 86;
// Two equal columns share what is left after 18 at each side and a gap of 22, together 58: (980 -
// 58) / 2 = 461.
const float kColumn = (kU - 58) / 2;
// The right column starts at 18 + 461 + 22 = 501 and ends at 962, which leaves 18 to the edge.
const float kRightX = 18 + kColumn + 22;

// Stands in for the shell: it records each request and starts nothing, so tests can check what
// would have been opened.
class RecordingLauncher final : public core::native::ShellLauncher {
public:
    std::expected<std::unique_ptr<core::native::LaunchedProcess>, std::uint32_t> launch(
        const core::native::ShellLaunch& request) override {
        requests.push_back(request);
        // An expected that holds a null process: the launch counts as successful, but there is no
        // process to wait for.
        return std::unique_ptr<core::native::LaunchedProcess>();
    }
    std::vector<core::native::ShellLaunch> requests;
};

struct Script {
    std::deque<std::optional<std::string>> folders;
    std::deque<std::optional<std::string>> prompts;
    std::deque<bool> confirmations;
    std::vector<std::string> asked;  // "folder title", "prompt title|message|default", "confirm title|text"

    // Fills just the folder picker, the prompt and the confirmation box. The lambdas capture
    // `this`, so the script must outlive the state that holds them.
    SettingsServices services() {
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
        s.show_confirm_box = [this](std::string_view title, std::string_view text) {
            asked.push_back("confirm " + std::string(title) + "|" + std::string(text));
            // A question without a scripted answer counts as "no", so a confirmation a test did
            // not plan for cannot set off a reset.
            if (confirmations.empty()) {
                return false;
            }
            const bool yes = confirmations.front();
            confirmations.pop_front();
            return yes;
        };
        return s;
    }
};

// Member order matters here. The data folder exists before the environment variable that names it,
// and the launcher and the script come before the state, which is therefore destroyed ahead of
// them.
class SettingsDataAboutTest : public ::testing::Test {
protected:
    SettingsDataAboutTest() {
        core::set_diag_log_path(log_dir_ / "diag.log");
        UiScale.store(1.0);
        // The launcher is a process-wide pointer. The previous one is kept so that the destructor
        // can put it back before `launcher_` is destroyed.
        previous_launcher_ = core::native::set_shell_launcher_for_testing(&launcher_);
        config::AppConfig config = config::AppConfig::make_default();
        config.general.language = "zh-CN";
        config.save_path = config_file();
        // Writes the first file without a history copy, so each test starts with a file on disk
        // and a history count of zero. EXPECT is used because GoogleTest's ASSERT macros return
        // from the function and do not compile in a constructor.
        EXPECT_TRUE(config::save_config(config, config::HistoryCopy::Skip));
        // Page 15 is Data & About, counted from zero. No save callback is given, as these commands
        // write the file themselves.
        state_ = make_settings_state(std::move(config), 15, {}, script_.services());
        // Collects the copy the page passes on after it has written the file. An empty `written_`
        // is how the tests see that nothing was written.
        state_->on_written = [this](config::AppConfig copy) { written_.push_back(std::move(copy)); };
    }
    ~SettingsDataAboutTest() override {
        core::native::set_shell_launcher_for_testing(previous_launcher_);
        UiScale.store(1.0);
        core::set_diag_log_path(std::nullopt);
    }

    fs::path config_file() const { return data_ / "config.cobalt.json"; }
    std::size_t history_count() const { return config::list_config_history(config_file()).size(); }
    // An unreadable or missing file reads as empty text, so comparisons fail visibly instead of
    // stopping the test.
    std::string config_text() const { return core::read_file(config_file()).value_or(""); }

    // Painting also fills the state's hit zones, so a test paints before it looks one up with
    // `zone`.
    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    static std::vector<std::string> texts_starting(const RecordingCanvas& canvas, std::string_view start) {
        std::vector<std::string> found;
        for (const DrawCall& call : canvas.calls()) {
            if (call.op == DrawOp::Text && call.text.starts_with(start)) {
                found.push_back(call.text);
            }
        }
        return found;
    }
    // Gives null when the last paint made no such button. The pointer goes into the state's own
    // list, so do not keep it across another paint.
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id) {
                return &z;
            }
        }
        return nullptr;
    }
    // A backup of the working copy taken at `seconds` past a fixed moment.
    fs::path backup_at(int seconds) {
        // A fixed start keeps the times independent of the clock; the offset sets the order among
        // backups made by the same test.
        const auto at = std::chrono::system_clock::from_time_t(1'798'000'000) + std::chrono::seconds(seconds);
        const std::expected<config::BackupResult, std::string> made = config::create_backup(state_->config, at);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        return made ? made->folder : fs::path();
    }

    kx::testing::TempDir log_dir_{"settings-data-about-log"};
    kx::testing::TempDir data_{"settings-data-about"};
    // Points the program's data folder at the temporary one, so default paths such as the backups
    // folder resolve inside it.
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(data_.path())};
    kx::testing::UiLanguageScope chinese_{false};
    RecordingLauncher launcher_;
    core::native::ShellLauncher* previous_launcher_ = nullptr;
    Script script_;
    std::unique_ptr<SettingsState> state_;
    std::vector<config::AppConfig> written_;
};

// ---- the painter ----

TEST_F(SettingsDataAboutTest, TheLeftColumnShowsVersionPathAndHistoryAtTheirPlaces) {
    const RecordingCanvas canvas = paint();
    const DrawCall* version = text_call(canvas, "版本：Velloran 2.4.7 (Tessel / Win32 + Direct2D)");
    ASSERT_NE(version, nullptr);
    EXPECT_FLOAT_EQ(version->rect.y, kTop + 26);
    const DrawCall* path = text_call(canvas, "配置路径：" + core::path_to_utf8(config_file()));
    ASSERT_NE(path, nullptr);
    EXPECT_FLOAT_EQ(path->rect.y, kTop + 50);
    ASSERT_NE(text_call(canvas, "历史快照：0"), nullptr);
    // Each save with Keep first puts the existing file into the history. The constructor already
    // wrote one, so two saves give two copies.
    ASSERT_TRUE(config::save_config(state_->config, config::HistoryCopy::Keep));
    ASSERT_TRUE(config::save_config(state_->config, config::HistoryCopy::Keep));
    EXPECT_NE(text_call(paint(), "历史快照：2"), nullptr);  // read at every paint

    // Upper row: 18 + 122 + 8 = 148 and 148 + 108 + 8 = 264, so the gap is 8. In the lower row the
    // gap is 6: 18 + 134 + 6 = 158, then 252 and 344.
    const struct {
        const char* id;
        RectF rect;
    } buttons[] = {
        {"d_open_dir", {18, kTop + 104, 122, 28}}, {"d_undo", {148, kTop + 104, 108, 28}},
        {"d_reset", {264, kTop + 104, 92, 28}},    {"d_bk_keep", {18, kTop + 224, 134, 28}},
        {"d_bk_now", {158, kTop + 224, 88, 28}},   {"d_bk_restore", {252, kTop + 224, 86, 28}},
        {"d_bk_open", {344, kTop + 224, 78, 28}},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        const HitZone* z = zone(b.id);
        ASSERT_NE(z, nullptr);
        EXPECT_FLOAT_EQ(z->rect.x, b.rect.x);
        EXPECT_FLOAT_EQ(z->rect.y, b.rect.y);
        EXPECT_FLOAT_EQ(z->rect.w, b.rect.w);
        EXPECT_FLOAT_EQ(z->rect.h, b.rect.h);
    }
}

TEST_F(SettingsDataAboutTest, TheBackupFolderLineAndItsButtonsFollowTheSetting) {
    const std::string elsewhere = core::path_to_utf8(data_ / "elsewhere");
    // The right edge of the left column, 18 + 461 = 479. The folder buttons are placed back from
    // it.
    const float right = 18 + kColumn;
    struct Case {
        std::string backup_dir;
        std::string shown;
        float line_width;
        float choose_x;
        bool reset;
    };
    // An empty or blank setting shows the default folder and no reset button: the line is 367 wide
    // and the choose button starts at 391. A set folder makes room for the second button: the line
    // shrinks to 313, choosing moves to 337 and ends at 423, and the reset starts at 429.
    const Case cases[] = {
        {"", core::path_to_utf8(data_ / "backups"), kColumn - 94, right - 88, false},
        {"  ", core::path_to_utf8(data_ / "backups"), kColumn - 94, right - 88, false},
        {elsewhere, elsewhere, kColumn - 148, right - 142, true},
    };
    for (const Case& c : cases) {
        // The brackets make an empty or blank folder visible in a failure message.
        SCOPED_TRACE("[" + c.backup_dir + "]");
        state_->config.general.backup_dir = c.backup_dir;
        const RecordingCanvas canvas = paint();
        const DrawCall* line = text_call(canvas, "备份目录：" + c.shown);
        ASSERT_NE(line, nullptr);
        EXPECT_FLOAT_EQ(line->rect.w, c.line_width);
        ASSERT_NE(zone("d_bk_dir"), nullptr);
        EXPECT_FLOAT_EQ(zone("d_bk_dir")->rect.x, c.choose_x);
        EXPECT_FLOAT_EQ(zone("d_bk_dir")->rect.w, 86);
        EXPECT_NE(text_call(canvas, "指定目录…"), nullptr);
        EXPECT_EQ(zone("d_bk_dir_reset") != nullptr, c.reset);
        EXPECT_EQ(text_call(canvas, "默认") != nullptr, c.reset);
        if (c.reset) {
            EXPECT_FLOAT_EQ(zone("d_bk_dir_reset")->rect.x, right - 50);
        }
    }
}

TEST_F(SettingsDataAboutTest, TheKeepButtonShowsTheCountWithinItsRange) {
    // The label shows the stored count held between 1 and 100: 0 and -3 show as 1, 500 shows as
    // 100 and 20 stays.
    for (const auto& [stored, shown] : {std::pair{0, "保留记录数：1 ▾"}, std::pair{500, "保留记录数：100 ▾"},
                                        std::pair{-3, "保留记录数：1 ▾"}, std::pair{20, "保留记录数：20 ▾"}}) {
        SCOPED_TRACE(stored);
        state_->config.general.backup_keep_count = stored;
        EXPECT_NE(text_call(paint(), shown), nullptr);
    }
}

TEST_F(SettingsDataAboutTest, EightBackupsListTheSixNewestAndNoneShowsTheHint) {
    const std::string hint = "暂无备份记录，点击左侧「立即备份」即可生成完整备份。";
    RecordingCanvas canvas = paint();
    ASSERT_NE(text_call(canvas, hint), nullptr);
    // The card sits below the left column's buttons when the list is short.
    EXPECT_FLOAT_EQ(state_->content_min, kTop + 260 + 14 + 110);

    // Raised above eight, so that the retention limit cannot remove any backup while they are
    // being made.
    state_->config.general.backup_keep_count = 20;
    for (int i = 0; i < 8; ++i) {
        (void)backup_at(i * 60);
    }
    const std::vector<config::BackupEntry> backups = config::list_backups("");
    ASSERT_EQ(backups.size(), 8u);
    canvas = paint();
    EXPECT_EQ(text_call(canvas, hint), nullptr);
    const std::vector<std::string> rows = texts_starting(canvas, "backup-");
    ASSERT_EQ(rows.size(), 6u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i], backups[i].name) << i;
        // Reading one entry further is in bounds: there are six rows but eight backups. The check
        // also shows that names fall from row to row, which puts the newest on top.
        EXPECT_GT(backups[i].name, backups[i + 1].name) << i;  // newest first
    }
    const DrawCall* first = text_call(canvas, backups[0].name);
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first->rect.x, kRightX + 8);
    EXPECT_FLOAT_EQ(first->rect.y, kTop + 26);
    // Rows are 27 apart, so the sixth starts at 86 + 26 + 135 = 247.
    EXPECT_FLOAT_EQ(text_call(canvas, backups[5].name)->rect.y, kTop + 26 + 5 * 27);
    const DrawCall* files = text_call(canvas, std::to_string(backups[0].file_count) + " 个文件");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->style.align, TextAlign::Trailing);
}

TEST_F(SettingsDataAboutTest, TheCardSpansBothColumnsAndSetsTheContentBottom) {
    // With the page scrolled by 40 everything is drawn 40 higher: the top is 46 and the card
    // starts at 46 + 260 + 14 = 320.
    state_->scroll = 40;
    const RecordingCanvas canvas = paint();
    const float top = kTop - 40;
    const float card_top = top + 260 + 14;
    // The card's width, 501 + 461 - 18 = 944. Starting at 18 it reaches 962, the right column's
    // edge.
    const float k = kRightX + kColumn - 18;
    bool card = false;
    for (const DrawCall& call : canvas.calls()) {
        // Exact float comparison works here because all four values are whole numbers that a float
        // holds exactly.
        card = card || (call.op == DrawOp::StrokeRoundRect && call.rect.x == 18 && call.rect.y == card_top &&
                        call.rect.w == k && call.rect.h == 110);
    }
    EXPECT_TRUE(card);
    const HitZone* site = zone("open_website");
    ASSERT_NE(site, nullptr);
    EXPECT_FLOAT_EQ(site->rect.x, 194);
    EXPECT_FLOAT_EQ(site->rect.y, card_top + 30);
    // The width is the room left, held between 200 and 260. Here 944 - 194 = 750, so the upper
    // bound of 260 applies.
    EXPECT_FLOAT_EQ(site->rect.w, std::min(std::max(k - 194, 200.0f), 260.0f));
    EXPECT_NE(text_call(canvas, "@"), nullptr);
    // The scroll is added back, 320 + 110 + 40 = 470, the same as without scrolling. If the height
    // shrank as the page moved, the scroll range would change with it.
    EXPECT_FLOAT_EQ(state_->content_min, card_top + 110 + 40);
}

// ---- undo and reset ----

TEST_F(SettingsDataAboutTest, UndoRestoresTheNewestHistoryCopyOrSaysThereIsNone) {
    const std::string before = config_text();
    // With no history there is nothing to go back to, so file, callback and saved copy are all
    // left alone.
    settings_on_command(*state_, "d_undo");
    EXPECT_EQ(state_->status, "暂无可恢复的历史版本");
    EXPECT_EQ(config_text(), before);
    EXPECT_TRUE(written_.empty());
    EXPECT_FALSE(state_->saved_config.has_value());

    // The file holds "Ctrl+Alt+U" with a history copy of the one before it.
    config::AppConfig edited = state_->config.clone();
    edited.hotkeys.toggle = "Ctrl+Alt+U";
    ASSERT_TRUE(config::save_config(edited, config::HistoryCopy::Keep));
    // A third value that exists just in the working copy. It tells apart an undo that reloads the
    // state from one that changes the file alone.
    state_->config.hotkeys.toggle = "Ctrl+Alt+W";
    settings_on_command(*state_, "d_undo");
    EXPECT_EQ(state_->status, "已恢复到上一个配置历史版本");
    // The file has its original text again, byte for byte.
    EXPECT_EQ(config_text(), before);
    // Undo uses up the copy it restores. If it stayed, the next undo would bring back the same
    // version.
    EXPECT_EQ(history_count(), 0u);
    EXPECT_NE(state_->config.hotkeys.toggle, "Ctrl+Alt+W");
    ASSERT_EQ(written_.size(), 1u);
    EXPECT_EQ(written_[0], state_->config);
    EXPECT_EQ(state_->saved_config, state_->config);
}

TEST_F(SettingsDataAboutTest, ResetAsksFirstAndANoWritesNothing) {
    // An empty layout differs from the default one, so both the refusal and the reset leave a
    // visible result.
    state_->config.boxes.clear();
    const std::string before = config_text();
    script_.confirmations = {false};
    settings_on_command(*state_, "d_reset");
    EXPECT_EQ(script_.asked.back(),
              "confirm 重置布局|确定要将所有格子、页签和分类规则恢复为默认布局吗？（保留历史备份）");
    EXPECT_TRUE(state_->config.boxes.empty());
    EXPECT_EQ(config_text(), before);
    EXPECT_EQ(history_count(), 0u);
    EXPECT_TRUE(state_->status.empty());
    EXPECT_TRUE(written_.empty());

    script_.confirmations = {true};
    settings_on_command(*state_, "d_reset");
    EXPECT_EQ(state_->config.boxes, config::AppConfig::make_default().boxes);
    EXPECT_EQ(state_->status, "已重置为默认布局");
    // The reset writes with a history copy, so the layout from before it can still be brought back
    // by undo.
    EXPECT_EQ(history_count(), 1u);
    ASSERT_EQ(written_.size(), 1u);
    EXPECT_EQ(written_[0], state_->config);
}

// A failed save read "已重置为默认布局" as if the file had been written.
TEST_F(SettingsDataAboutTest, AResetWhoseSaveFailsSaysSo) {
    // "blocked" is an ordinary file, so no folder of that name can be made and any save beneath it
    // fails.
    kx::testing::write_text(data_ / "blocked", "x");
    state_->config.save_path = data_ / "blocked" / "config.cobalt.json";
    state_->config.boxes.clear();
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english);
        kx::testing::UiLanguageScope language(english);
        script_.confirmations = {true};
        settings_on_command(*state_, "d_reset");
        const std::string prefix = english ? "Layout reset, but saving failed: " : "已重置为默认布局，但保存失败：";
        EXPECT_TRUE(state_->status.starts_with(prefix)) << state_->status;
        // Longer than the prefix, so the reason for the failure has to follow it.
        EXPECT_GT(state_->status.size(), prefix.size());
        // The working copy is reset even though the write failed; the layout on screen and the one
        // in the file then differ.
        EXPECT_EQ(state_->config.boxes, config::AppConfig::make_default().boxes);
        // The program is told about a new configuration after a successful write, so a failed one
        // must not reach it.
        EXPECT_TRUE(written_.empty());
    }
}

// ---- the backup folder and the retention count ----

TEST_F(SettingsDataAboutTest, TheFolderPickAndDefaultOnlyEditTheWorkingCopy) {
    const std::string before = config_text();
    // A cancelled picker keeps both the setting and the status as they were.
    script_.folders = {std::nullopt};
    settings_on_command(*state_, "d_bk_dir");
    EXPECT_EQ(script_.asked.back(), "folder 选择备份存放目录");
    EXPECT_EQ(state_->config.general.backup_dir, "");
    EXPECT_TRUE(state_->status.empty());
    script_.folders = {std::string("E:\\备份")};
    settings_on_command(*state_, "d_bk_dir");
    EXPECT_EQ(state_->config.general.backup_dir, "E:\\备份");
    EXPECT_EQ(state_->status, "已指定备份目录：E:\\备份");
    settings_on_command(*state_, "d_bk_dir_reset");
    EXPECT_EQ(state_->config.general.backup_dir, "");
    EXPECT_EQ(state_->status, "已恢复默认备份目录（数据目录\\backups）");
    // Neither command writes the file; the new folder takes effect on disk with a later save.
    EXPECT_EQ(config_text(), before);
    EXPECT_TRUE(written_.empty());
}

TEST_F(SettingsDataAboutTest, TheRetentionPromptStoresAClampedWholeNumberOrNothing) {
    // A reference, so each case starts from the count the one before it stored.
    std::int32_t& keep = state_->config.general.backup_keep_count;
    struct Case {
        std::optional<std::string> answer;
        std::int32_t stored;
        const char* status;
    };
    // The order counts: "abc" and the cancelled prompt expect 12 because " 12 " was stored just
    // before them. Out-of-range numbers are clamped to 1 or 100, while text that is no number
    // changes nothing.
    const Case cases[] = {
        {"0", 1, "备份保留数量 1"}, {"250", 100, "备份保留数量 100"}, {" 12 ", 12, "备份保留数量 12"},
        {"abc", 12, "keep"},        {std::nullopt, 12, "keep"},       {"-7", 1, "备份保留数量 1"},
    };
    keep = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(cancelled)"));
        // Taken before the command runs, since the prompt has to offer the old count as its
        // default. The second case is therefore offered 1, not 0.
        const std::int32_t shown = keep;
        state_->status = "keep";
        script_.prompts = {c.answer};
        settings_on_command(*state_, "d_bk_keep");
        EXPECT_EQ(script_.asked.back(),
                  "prompt 备份保留数量|输入最多保留多少个备份记录（范围 1-100，超出将自动清理最早的备份）：|" +
                      std::to_string(shown));
        EXPECT_EQ(keep, c.stored);
        EXPECT_EQ(state_->status, c.status);
    }
}

// ---- backups and restores ----

TEST_F(SettingsDataAboutTest, BackupNowListsTheNewFolderFirstAndKeepsTheHistory) {
    (void)backup_at(0);
    // Counted after the first backup, so that the comparison below measures Backup Now alone.
    const std::size_t copies = history_count();
    // An edit that is in neither the file nor a backup yet; it shows below that Backup Now writes
    // the working copy out first.
    state_->config.hotkeys.toggle = "Ctrl+Alt+K";
    settings_on_command(*state_, "d_bk_now");
    ASSERT_TRUE(state_->status.starts_with("备份成功: ")) << state_->status;
    const std::vector<config::BackupEntry> backups = config::list_backups("");
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_NE(state_->status.find(" -> " + core::path_to_utf8(backups[0].path) + " (2)"), std::string::npos)
        << state_->status;
    EXPECT_EQ(texts_starting(paint(), "backup-").front(), backups[0].name);
    EXPECT_NE(text_call(paint(), "历史快照：" + std::to_string(copies)), nullptr);
    EXPECT_EQ(history_count(), copies);
    // The backup wrote the working copy to the file: the program takes it over.
    EXPECT_NE(config_text().find("Ctrl+Alt+K"), std::string::npos);
    ASSERT_EQ(written_.size(), 1u);
    EXPECT_EQ(written_[0], state_->config);
}

TEST_F(SettingsDataAboutTest, ABackupThatFailsShowsTheError) {
    kx::testing::write_text(data_ / "blocked", "x");
    // The target lies beneath an ordinary file, so the backup folder cannot be created.
    state_->config.general.backup_dir = core::path_to_utf8(data_ / "blocked" / "inner");
    settings_on_command(*state_, "d_bk_now");
    EXPECT_TRUE(state_->status.starts_with("备份失败：")) << state_->status;
    EXPECT_GT(state_->status.size(), std::string("备份失败：").size());
    // A failed backup passes no configuration on to the program.
    EXPECT_TRUE(written_.empty());
}

TEST_F(SettingsDataAboutTest, ARestoreFromAFolderWithoutConfigurationChangesNothing) {
    const fs::path empty = data_ / "not-a-backup";
    // The folder exists but is empty, so the restore fails for want of a configuration and not
    // because of a bad path.
    fs::create_directories(empty);
    const config::AppConfig before = state_->config.clone();
    const std::string file_before = config_text();
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english);
        kx::testing::UiLanguageScope language(english);
        script_.folders = {core::path_to_utf8(empty)};
        settings_on_command(*state_, "d_bk_restore");
        // The prefix follows the UI language, while the reason is one shared constant and reads
        // the same in both.
        EXPECT_EQ(state_->status,
                  std::string(english ? "Restore failed: " : "还原失败：") + std::string(config::kBackupConfigMissing));
        EXPECT_EQ(state_->config, before);
        EXPECT_EQ(config_text(), file_before);
        EXPECT_TRUE(written_.empty());
    }
    // Cancelling the picker is not a failure, so the earlier status stays.
    script_.folders = {std::nullopt};
    state_->status = "keep";
    settings_on_command(*state_, "d_bk_restore");
    EXPECT_EQ(script_.asked.back(), "folder 选择要还原的备份目录（如 backup-...）");
    EXPECT_EQ(state_->status, "keep");
}

// The restore re-read only the notes: the live todo and clipboard stores kept their old lists
// and wrote them over the restored files at their next save.
TEST_F(SettingsDataAboutTest, AGoodRestoreBringsTheTodosAndTheClipboardBackIntoTheLiveStores) {
    todos::TodoStore& todos = todos::todo_store();
    todos.reload_todos();
    ASSERT_TRUE(todos.add_todo("备份前的待办").has_value());
    auto clipboard = std::make_shared<clipboard::ClipboardHistory>();
    clipboard::load_clipboard_history(*clipboard, 10);
    // The hook lives inside the history object, so it captures a plain pointer. A shared pointer
    // would make the object own itself and never be freed.
    clipboard->restore_reload =
        config::DataReloadHook([clipboard = clipboard.get()] { clipboard::reload_clipboard_history(*clipboard); });
    ASSERT_TRUE(clipboard::add_clipboard_text(*clipboard, "备份前复制的文字"));
    const fs::path backup = backup_at(0);

    // Replace everything the backup holds, in the live stores as well, so that old content found
    // after the restore must have come from the backup.
    for (const todos::TodoItem& item : todos.list_todos(20)) {
        todos.delete_todo(item.id);
    }
    ASSERT_TRUE(todos.add_todo("备份后的待办").has_value());
    clipboard::clear_clipboard_history(*clipboard);
    state_->config.hotkeys.toggle = "Ctrl+Alt+R";

    script_.folders = {core::path_to_utf8(backup)};
    settings_on_command(*state_, "d_bk_restore");
    ASSERT_TRUE(state_->status.starts_with("已还原设置/数据: ")) << state_->status;
    const std::vector<todos::TodoItem> listed = todos.list_todos(20);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].text, "备份前的待办");
    ASSERT_EQ(clipboard::clipboard_history_len(*clipboard), 1u);
    // Entries are counted from 1, starting at the newest.
    EXPECT_EQ(clipboard::clipboard_entry_from_newest(*clipboard, 1)->text, "备份前复制的文字");
    EXPECT_NE(state_->config.hotkeys.toggle, "Ctrl+Alt+R");
    ASSERT_EQ(written_.size(), 1u);
    EXPECT_EQ(written_[0], state_->config);
    EXPECT_EQ(state_->saved_config, state_->config);
    // Taken out before the history object goes away, because the hook holds a plain pointer to it.
    clipboard->restore_reload.reset();
    // The shared store outlives this test, so its entries are removed to keep them out of the next
    // one.
    for (const todos::TodoItem& item : todos.list_todos(20)) {
        todos.delete_todo(item.id);
    }
}

// ---- folders and the site ----

TEST_F(SettingsDataAboutTest, TheFoldersOpenInExplorerAndTheSiteInTheBrowser) {
    // Does not exist yet, and has a space in its name, which is why the path must reach Explorer
    // in quotes.
    const fs::path missing = data_ / "new backups";
    state_->config.general.backup_dir = core::path_to_utf8(missing);
    settings_on_command(*state_, "d_bk_open");
    // Opening the backup folder creates it first, since there would be nothing for Explorer to
    // show.
    EXPECT_TRUE(fs::is_directory(missing));
    settings_on_command(*state_, "d_open_dir");
    settings_on_command(*state_, "open_website");
    ASSERT_EQ(launcher_.requests.size(), 3u);
    // Folders go to Explorer as a quoted argument. The site is launched as the file itself,
    // without parameters, so the shell picks the browser.
    const struct {
        std::string file;
        std::string parameters;
    } wanted[] = {
        {core::path_to_utf8(core::native::explorer_exe_path()), "\"" + core::path_to_utf8(missing) + "\""},
        {core::path_to_utf8(core::native::explorer_exe_path()), "\"" + core::path_to_utf8(data_.path()) + "\""},
        {std::string(project_website_url()), ""},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(launcher_.requests[i].verb, "open");
        EXPECT_EQ(core::path_to_utf8(launcher_.requests[i].file), wanted[i].file);
        EXPECT_EQ(launcher_.requests[i].parameters, wanted[i].parameters);
    }
    EXPECT_TRUE(project_website_url().starts_with("https://"));
    EXPECT_TRUE(state_->status.empty());
}

// ---- English ----

TEST_F(SettingsDataAboutTest, TheEnglishPageAndItsStatusesHoldNoChinese) {
    // Nested over the fixture's Chinese scope, so English holds for this test alone.
    kx::testing::UiLanguageScope english(true);
    RecordingCanvas canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    EXPECT_NE(text_call(canvas, "Version: Velloran 2.4.7 (Tessel / Win32 + Direct2D)"), nullptr);
    EXPECT_NE(text_call(canvas, "No backups yet. Click Backup Now on the left."), nullptr);
    (void)backup_at(0);
    // The same folder as the default, but named explicitly. That is enough to bring up the Default
    // button, so its label is checked too.
    state_->config.general.backup_dir = core::path_to_utf8(data_ / "backups");
    canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    EXPECT_NE(text_call(canvas, "Default"), nullptr);

    struct Step {
        const char* id;
        std::optional<std::string> folder;
        std::optional<std::string> prompt;
        bool confirm;
    };
    // The restore step's path is read while this table is built, so it names the backup made above
    // and not the one the d_bk_now step adds later.
    const Step steps[] = {
        {"d_undo", {}, {}, false},
        {"d_undo", {}, {}, false},
        {"d_reset", {}, {}, true},
        {"d_bk_dir_reset", {}, {}, false},
        {"d_bk_keep", {}, "7", false},
        {"d_bk_now", {}, {}, false},
        {"d_bk_dir", "C:\\x", {}, false},
        {"d_bk_restore", core::path_to_utf8(config::list_backups("")[0].path), {}, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.id);
        // Scripts are replaced for each step, so an answer one command did not use cannot reach
        // the next.
        script_.folders = {s.folder};
        script_.prompts = {s.prompt};
        script_.confirmations = {s.confirm};
        settings_on_command(*state_, s.id);
        EXPECT_FALSE(state_->status.empty());
        EXPECT_FALSE(testing::holds_han(state_->status)) << state_->status;
    }
    // The dialogs' titles, messages and defaults were collected along the way and must be free of
    // Chinese as well.
    for (const std::string& asked : script_.asked) {
        EXPECT_FALSE(testing::holds_han(asked)) << asked;
    }
}

}  // namespace
}  // namespace kx::ui::settings
