// Opening the settings window from the controller, with the window replaced by a script.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller.h"
#include "controller/host_dispatch.h"
#include "controller/hotkey_registration.h"
#include "controller/settings_opener.h"
#include "kx/core/config/backups.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/language.h"
#include "kx/core/paths.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/ui_scale.h"
#include "null_host_platform.h"

namespace kx::app {
namespace {

using Log = std::vector<std::string>;
using ui::settings::SettingsRunOptions;
using ui::settings::SettingsRunResult;
using ui::settings::SettingsState;

// The window calls of the null platform, with the quit written down.
class QuitLoggingPlatform : public NullHostPlatform {
public:
    // The log is held by reference and belongs to the test, so it has to outlive the controller
    // that owns this platform.
    explicit QuitLoggingPlatform(Log& log) : log_(log) {}
    void post_quit() override { log_.push_back("quit"); }

private:
    Log& log_;
};

// Accepts every registration and logs only for id 1. A round that registers many hotkeys therefore
// leaves one line, and the expected logs don't depend on how many hotkeys are configured.
class CountingHotkeyTarget : public HotkeyTarget {
public:
    explicit CountingHotkeyTarget(Log& log) : log_(log) {}
    bool register_hotkey(std::int32_t id, std::uint32_t, std::uint32_t) override {
        if (id == 1) {
            log_.push_back("hotkeys registered");
        }
        return true;
    }
    // Unregistering leaves no line, so the expected logs show only the registering half of a
    // round.
    void unregister_hotkey(std::int32_t) override {}

private:
    Log& log_;
};

// What the scripted window does with its state before it "closes".
using WindowScript = std::function<void(SettingsState&, SettingsRunResult&)>;

// The timer calls, written down.
class TimerLoggingPlatform : public NullHostPlatform {
public:
    explicit TimerLoggingPlatform(Log& log) : log_(log) {}
    // The id goes into the line, so a test can tell which timer was stopped.
    void kill_timer(std::uint32_t id) override { log_.push_back("kill " + std::to_string(id)); }

private:
    Log& log_;
};

// Runs the real controller and settings opener against services that only write to one shared log.
// The order of the lines in that log is what most tests check, so a new or moved service call
// shows up as a changed sequence.
class SettingsOpenerTest : public ::testing::Test {
protected:
    SettingsOpenerTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        // Language and scale are process-wide values that the code under test changes, so each
        // test starts from known ones and the destructor puts them back.
        language::EnglishUi.store(false);
        ui::UiScale.store(1.0);
        c_ = make_controller(std::make_unique<QuitLoggingPlatform>(log_), nullptr, nullptr);
        // Saves and history copies go into the temporary folder. The file does not exist until
        // something saves, which some tests rely on.
        c_->config->config.save_path = config_file();
        ControllerServices& s = c_->services;
        s.shell.apply_proxy_settings = [this](const config::ProxyCfg&) { log_.push_back("apply (proxy)"); };
        s.rescan_desktop = [this] { log_.push_back("rescan"); };
        s.overlay_shown = [] { return true; };
        s.compose_overlay = [this] { log_.push_back("compose"); };
        s.trim_working_set = [this] { log_.push_back("trim"); };
        s.wake_host = [this] {
            log_.push_back("wake");
            return 0u;
        };
        s.set_search_settings = [this](const config::SearchCfg& search) {
            log_.push_back(search.enabled ? "search settings on" : "search settings off");
        };
        s.shell.set_ui_scale = [](double scale) { ui::UiScale.store(scale); };
        s.shell.hotkeys = std::make_shared<CountingHotkeyTarget>(log_);
        // The answer tells the opener whether a window is already up. With false it goes on to run
        // a new one, with true it stops there.
        s.raise_settings_window = [this](std::optional<std::size_t> page) {
            raised_pages_.push_back(page);
            return window_open_;
        };
        // Stands in for the whole life of the window: it runs the script at once and returns as if
        // the window had closed. The opener's closing steps therefore follow within the same
        // open_settings call.
        s.run_settings_window = [this](std::unique_ptr<SettingsState> state, const SettingsRunOptions& options) {
            SettingsRunResult result;
            result.created = true;
            opened_pages_.push_back(state->page);
            shot_files_.push_back(options.shot_file);
            if (script_) {
                script_(*state, result);
            }
            // Moved out only after the script has run, since press_save fills it there. Without a
            // Save the result carries no configuration, which is how the opener sees a cancelled
            // window.
            result.saved = std::move(state->saved_config);
            return result;
        };
    }
    ~SettingsOpenerTest() override {
        // This body runs before the members are destroyed, so the log path is dropped while the
        // temporary folder still exists.
        core::set_diag_log_path(std::nullopt);
        language::EnglishUi.store(false);
        ui::UiScale.store(1.0);
    }

    std::filesystem::path config_file() const { return dir_ / "config.cobalt.json"; }
    std::size_t history_count() const { return config::list_config_history(config_file()).size(); }
    // Returns a copy, so a value read here does not change with a later save.
    config::AppConfig shared() const { return c_->config->config; }

    // What the window's Save does with the working copy.
    static void press_save(SettingsState& state) {
        // The callback consumes its argument, so it gets a copy of its own and the working copy
        // stays usable for further edits. saved_config keeps the state of the latest Save,
        // whatever is edited afterwards.
        config::AppConfig copy = state.config;
        state.saved_config = state.config;
        (void)state.on_save(std::move(copy));
    }

    kx::testing::TempDir dir_{"settings-opener"};
    // Declared before the controller and so destroyed after it: the platform, the hotkey target
    // and the service lambdas all refer to this log.
    Log log_;
    std::unique_ptr<Controller> c_;
    WindowScript script_;
    bool window_open_ = false;
    // One entry per request to raise the window, with no value where the caller named no page.
    std::vector<std::optional<std::size_t>> raised_pages_;
    std::vector<std::size_t> opened_pages_;
    std::vector<std::optional<std::filesystem::path>> shot_files_;
};

TEST_F(SettingsOpenerTest, OpensAtTheNamedPageOrTheFirst) {
    // Spaces around a name are trimmed, so this gives page 9. The lower-case spelling on the next
    // line matches nothing and falls back to page 0, as does a missing name.
    open_settings(*c_, std::string(" Hotkeys "));
    open_settings(*c_, std::string("hotkeys"));
    open_settings(*c_, std::nullopt);
    EXPECT_EQ(opened_pages_, (std::vector<std::size_t>{9, 0, 0}));
    // A name resolves to its page for the open window too; no name asks for no page.
    EXPECT_EQ(raised_pages_, (std::vector<std::optional<std::size_t>>{9, 0, std::nullopt}));
}

TEST_F(SettingsOpenerTest, EveryPageNameAndAliasOpensItsPage) {
    struct Row {
        std::vector<const char*> names;
        std::size_t page;
    };
    const Row rows[] = {
        {{"常规", "General", "外观"}, 0},
        {{"截图设置", "Screenshot", "截图"}, 1},
        {{"粘贴板", "Clipboard", "剪贴板", "多粘贴板"}, 2},
        {{"壁纸", "Wallpaper"}, 3},
        {{"分类", "Categories"}, 4},
        {{"格子", "Boxes", "目录", "自定义目录"}, 5},
        {{"便条", "Notes"}, 6},
        {{"日期与天气", "Date & Weather"}, 7},
        {{"资源监控", "Monitor"}, 8},
        {{"快捷键", "Hotkeys"}, 9},
        {{"搜索", "Search"}, 10},
        {{"NTP 对时", "NTP Sync"}, 11},
        {{"鼠标连点", "Auto Clicker"}, 12},
        {{"翻译", "Translate", "截图翻译"}, 13},
        {{"一键直达", "Quick Actions"}, 14},
        {{"数据与关于", "Data & About"}, 15},
        // Aliases compare byte for byte: another letter case or spacing is no alias.
        {{"general", "NTP  Sync", "Data&About", "notes", "unknown"}, 0},
    };
    for (const Row& row : rows) {
        for (const char* name : row.names) {
            SCOPED_TRACE(name);
            // Emptied for each name, so the comparison also proves that the name opened exactly
            // one window.
            opened_pages_.clear();
            open_settings(*c_, std::string(name));
            EXPECT_EQ(opened_pages_, (std::vector<std::size_t>{row.page}));
        }
    }
}

// A second window worked on its own copy, and its Save overwrote the first one's edits.
TEST_F(SettingsOpenerTest, AnOpenWindowIsBroughtForwardInsteadOfASecondOne) {
    window_open_ = true;
    open_settings(*c_, std::string("多粘贴板"));
    EXPECT_TRUE(opened_pages_.empty());
    EXPECT_EQ(raised_pages_, (std::vector<std::optional<std::size_t>>{2}));
    // None of the closing steps may run here either: they belong to the window that is still open.
    EXPECT_TRUE(log_.empty());
}

// A cancelled language pick or scale preview stayed in force after closing without a Save.
TEST_F(SettingsOpenerTest, ClosingWithoutSaveRestoresScaleLanguageSearchAndHotkeys) {
    // All three differ from the constructor's values or from what the script sets. A scale of 1.5
    // at the end can therefore only come from the shared configuration, not from the initial 1.0
    // or the previewed 2.0.
    c_->config->config.appearance.font_scale = 1.5;
    c_->config->config.general.language = "zh-CN";
    c_->config->config.search.enabled = false;
    script_ = [](SettingsState& state, SettingsRunResult&) {
        // What the pages change at once, before any Save.
        ui::UiScale.store(2.0);
        language::EnglishUi.store(true);
        state.config.general.language = "en-US";
        state.close_requested = true;
    };
    open_settings(*c_, std::nullopt);
    EXPECT_DOUBLE_EQ(ui::UiScale.load(), 1.5);
    EXPECT_FALSE(language::EnglishUi.load());
    // Without a Save there is no proxy, rescan or compose step, only the search settings, the
    // hotkeys and the trim.
    EXPECT_EQ(log_, (Log{"search settings off", "hotkeys registered", "trim"}));
    EXPECT_EQ(shared().general.language, "zh-CN");
    EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(SettingsOpenerTest, AWindowThatCouldNotBeMadeEndsAsAClosingWithoutSave) {
    // A default result has no saved configuration, so the opener takes the same path as for a
    // cancelled window. Search is on this time because the configuration was left as it was.
    c_->services.run_settings_window = [](std::unique_ptr<SettingsState>, const SettingsRunOptions&) {
        return SettingsRunResult{};
    };
    open_settings(*c_, std::nullopt);
    EXPECT_EQ(log_, (Log{"search settings on", "hotkeys registered", "trim"}));
}

// The closing saved with a second history copy, so "undo last change" restored the same file.
TEST_F(SettingsOpenerTest, SaveKeepsOneHistoryCopyAndTheCloseTakesTheLastSaveOver) {
    // Puts a first file on disk without a history copy. The count of 1 after the Save is then the
    // Save's own copy, and a count of 2 at the end would mean the closing had made another.
    ASSERT_TRUE(config::save_config(c_->config->config, config::HistoryCopy::Skip));
    script_ = [this](SettingsState& state, SettingsRunResult&) {
        state.config.hotkeys.toggle = "Ctrl+Alt+Q";
        press_save(state);
        EXPECT_EQ(history_count(), 1u);
        EXPECT_EQ(shared().hotkeys.toggle, "Ctrl+Alt+Q");
        // The Save hands the host one command through the queue. Taking it out here checks its
        // kind by its index, so the 18 has to follow if the order of the command kinds changes.
        ASSERT_EQ(c_->commands->size(), 1u);
        EXPECT_EQ(c_->commands->take_front()->index(), 18u);
        // Edits after the last Save are dropped with the window.
        state.config.hotkeys.toggle = "Ctrl+Alt+Z";
        state.close_requested = true;
    };
    open_settings(*c_, std::nullopt);
    EXPECT_EQ(history_count(), 1u);
    EXPECT_EQ(shared().hotkeys.toggle, "Ctrl+Alt+Q");
    const std::string file = core::read_file(config_file()).value_or("");
    EXPECT_NE(file.find("Ctrl+Alt+Q"), std::string::npos);
    // Only "wake" comes from the Save itself. The rest is the closing, which applies the saved
    // configuration in this order and does not repeat the search settings step of a cancelled
    // window.
    EXPECT_EQ(log_, (Log{"wake", "apply (proxy)", "compose", "hotkeys registered", "rescan", "compose", "trim"}));
}

TEST_F(SettingsOpenerTest, AFailedWriteIsReturnedAndTheCopyIsTakenOverAllTheSame) {
    // The configuration file's folder is a file: the write cannot succeed.
    kx::testing::write_text(dir_ / "blocked", "x");
    c_->config->config.save_path = dir_ / "blocked" / "config.cobalt.json";
    // Copied after the path was changed, so the copy carries the blocked path as well.
    config::AppConfig copy = c_->config->config;
    copy.hotkeys.search = "Ctrl+Alt+S";
    const std::expected<void, std::string> saved = save_from_settings(*c_, copy);
    ASSERT_FALSE(saved.has_value());
    EXPECT_FALSE(saved.error().empty());
    // The failure affects only the returned error: the shared configuration, the queued command
    // and the wake are the same as after a successful write.
    EXPECT_EQ(shared().hotkeys.search, "Ctrl+Alt+S");
    EXPECT_EQ(c_->commands->size(), 1u);
    EXPECT_EQ(log_, (Log{"wake"}));
}

// Tray Exit while the window was open left the program running: the nested loop ate the quit.
// Undo, reset, backup and restore wrote the file, but the controller kept its old copy and
// wrote that back at its next save.
TEST_F(SettingsOpenerTest, WhatThePageActionsWriteBecomesTheSharedConfigurationAtOnce) {
    // Points the data folder at the temporary one for this test, and the old value comes back when
    // the object goes out of scope.
    const kx::testing::ScopedEnv data{"KX_DATA_DIR", core::path_to_utf8(dir_.path())};
    ASSERT_TRUE(config::save_config(c_->config->config, config::HistoryCopy::Skip));
    std::optional<std::string> backup_folder;
    script_ = [&](SettingsState& state, SettingsRunResult&) {
        // The folder dialog is replaced by a variable captured by reference, so the path set after
        // the backup is what the later restore picks.
        state.services.pick_folder = [&](ui::settings::WindowHandle, std::string_view) { return backup_folder; };
        // Takes the command off the queue each time, so the next step's count of 1 covers that
        // step alone. A failed ASSERT leaves only this lambda, not the test.
        const auto expect_shared_is_working_copy = [&](std::string_view step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(shared(), state.config);
            ASSERT_EQ(c_->commands->size(), 1u);
            EXPECT_EQ(c_->commands->take_front()->index(), 18u);
        };
        state.config.hotkeys.toggle = "Ctrl+Alt+B";
        ui::settings::settings_on_command(state, "d_bk_now");
        expect_shared_is_working_copy("backup");
        const std::vector<config::BackupEntry> backups = config::list_backups("");
        ASSERT_EQ(backups.size(), 1u);
        backup_folder = core::path_to_utf8(backups[0].path);

        // The three values tell the steps apart: the backup holds B, the file then gets C, the
        // restore brings back B, and the undo returns to the C that the restore replaced.
        state.config.hotkeys.toggle = "Ctrl+Alt+C";
        ASSERT_TRUE(config::save_config(state.config, config::HistoryCopy::Keep));
        ui::settings::settings_on_command(state, "d_bk_restore");
        EXPECT_EQ(state.config.hotkeys.toggle, "Ctrl+Alt+B");
        expect_shared_is_working_copy("restore");
        ui::settings::settings_on_command(state, "d_undo");
        EXPECT_EQ(state.config.hotkeys.toggle, "Ctrl+Alt+C");
        expect_shared_is_working_copy("undo");
        state.close_requested = true;
    };
    open_settings(*c_, std::string("数据与关于"));
    EXPECT_EQ(opened_pages_, (std::vector<std::size_t>{15}));
    // The close takes the last written copy over as after a Save.
    EXPECT_EQ(shared().hotkeys.toggle, "Ctrl+Alt+C");
    EXPECT_NE(core::read_file(config_file()).value_or("").find("Ctrl+Alt+C"), std::string::npos);
    // Only the presence of the rescan is checked, since the page actions add lines of their own
    // before the closing.
    EXPECT_NE(std::ranges::find(log_, "rescan"), log_.end());
}

TEST_F(SettingsOpenerTest, AWrittenCopyIsTakenOverWithoutWritingIt) {
    config::AppConfig copy = c_->config->config;
    copy.hotkeys.search = "Ctrl+Alt+J";
    // Ends like a Save, with the shared copy replaced, one command queued and one wake, but the
    // missing file proves that nothing was written.
    adopt_written_from_settings(*c_, copy);
    EXPECT_EQ(shared().hotkeys.search, "Ctrl+Alt+J");
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    EXPECT_EQ(c_->commands->size(), 1u);
    EXPECT_EQ(log_, (Log{"wake"}));
}

TEST_F(SettingsOpenerTest, AQuitTheWindowTookIsPostedAgainAfterClosing) {
    // Zero is a real quit code: having one at all makes the opener post the quit, not its value.
    script_ = [](SettingsState&, SettingsRunResult& result) { result.quit_code = 0; };
    open_settings(*c_, std::nullopt);
    ASSERT_FALSE(log_.empty());
    // The quit has to be the last line, after the closing steps, so that these are finished before
    // the host's loop ends.
    EXPECT_EQ(log_.back(), "quit");
}

TEST_F(SettingsOpenerTest, ShotRequestNeedsBothVariables) {
    // Builds a lookup that owns its map, so it stays valid after the call. A name not in the map
    // reads as an unset variable.
    const auto env_of = [](std::map<std::string, std::string> vars) {
        return [vars](std::string_view name) -> std::optional<std::string> {
            const auto it = vars.find(std::string(name));
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        };
    };
    EXPECT_EQ(settings_shot_request(env_of({{"KX_SHOT_SETTINGS", "all"}})), std::nullopt);
    EXPECT_EQ(settings_shot_request(env_of({{"KX_SHOT_DIR", "out"}})), std::nullopt);
    // A value of spaces only is empty after trimming and counts as not set.
    EXPECT_EQ(settings_shot_request(env_of({{"KX_SHOT_SETTINGS", " "}, {"KX_SHOT_DIR", "out"}})), std::nullopt);
    const std::optional<SettingsShotRequest> r =
        settings_shot_request(env_of({{"KX_SHOT_SETTINGS", " Hotkeys "}, {"KX_SHOT_DIR", " out "}}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->pages, "Hotkeys");
    EXPECT_EQ(r->dir, std::filesystem::path("out"));
    EXPECT_EQ(settings_shot_file_name(0), "settings-00.png");
    EXPECT_EQ(settings_shot_file_name(15), "settings-15.png");
}

TEST_F(SettingsOpenerTest, ShotRunOpensEveryPageInTurnAndReportsAFailedWrite) {
    script_ = [](SettingsState& state, SettingsRunResult& result) {
        // Only page 3 fails, in the middle of the run, so the test can see whether the pages after
        // it are still opened.
        result.shot = state.page == 3 ? std::expected<void, std::string>(std::unexpected(std::string("disk full")))
                                      : std::expected<void, std::string>();
    };
    // One failed picture makes the result 1 but does not stop the run: all 16 pages are opened in
    // order, each with its own file name.
    EXPECT_EQ(run_settings_shots(*c_, {"all", dir_.path()}), 1);
    ASSERT_EQ(opened_pages_.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(opened_pages_[i], i);
        EXPECT_EQ(shot_files_[i], dir_.path() / settings_shot_file_name(i));
    }
    opened_pages_.clear();
    // A single page name limits the run to that page. Page 3 is not among them, so the result is
    // 0.
    EXPECT_EQ(run_settings_shots(*c_, {"快捷键", dir_.path()}), 0);
    EXPECT_EQ(opened_pages_, (std::vector<std::size_t>{9}));
}

#if !defined(_WIN32)
// Fault: a configuration file held by another process during the load was never taken into the
// run: its first save set it aside as "corrupt" and wrote the run's defaults over it. A symbolic
// link to itself stands in for the held file (tests run as root).
TEST(HeldConfigTest, TheHostTimerAdoptsTheFileOnceReadableAndAppliesItAsAReload) {
    kx::testing::TempDir dir{"held-config"};
    const kx::testing::ScopedEnv data{"KX_DATA_DIR", core::path_to_utf8(dir.path())};
    // The data folder is cached, so the cache is cleared after the variable is set. Otherwise a
    // folder found by an earlier test would be used.
    config::reset_data_dir_cache();
    core::set_diag_log_path(dir / "diag.log");
    const std::filesystem::path file = dir / "config.cobalt.json";
    // The link's target is its own name, so opening it fails with a loop error whatever rights the
    // process has.
    std::filesystem::create_symlink("config.cobalt.json", file);

    Log log;
    std::unique_ptr<Controller> c = make_controller(std::make_unique<TimerLoggingPlatform>(log), nullptr, nullptr);
    // The file cannot be read, so the run starts on defaults, with the overlay enabled as checked
    // below.
    c->config->config = config::load_config();
    ControllerServices& s = c->services;
    s.shell.apply_proxy_settings = [&log](const config::ProxyCfg&) { log.push_back("apply (proxy)"); };
    s.rescan_desktop = [&log] { log.push_back("rescan"); };
    s.overlay_shown = [] { return true; };
    s.compose_overlay = [&log] { log.push_back("compose"); };

    on_timer(*c, kTimerHeldConfig);  // still held: nothing happens, the timer goes on
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(c->config->config.overlay_enabled);

    // Removes the link itself. Writing through it would fail with the same loop.
    std::filesystem::remove(file);
    // Both the overlay flag and the language are checked below, the first against the default of
    // true seen above.
    const std::string users = R"({"overlay_enabled": false, "general": {"language": "en-US"}, "boxes": [{"id": "documents"}]})";
    kx::testing::write_text(file, users);
    on_timer(*c, kTimerHeldConfig);
    // The timer is stopped last, after the adopted configuration has been applied, and only in
    // this second call.
    EXPECT_EQ(log, (Log{"apply (proxy)", "compose", "rescan", "compose", "kill " + std::to_string(kTimerHeldConfig)}));
    EXPECT_FALSE(c->config->config.overlay_enabled);
    EXPECT_EQ(c->config->config.general.language, "en-US");
    const std::string saved = core::read_file(file).value_or("");
    // The user's language must still be in the file: adopting it must not write the defaults over
    // it.
    EXPECT_NE(saved.find("\"en-US\""), std::string::npos) << saved;
    const std::string diag = core::read_file(dir / "diag.log").value_or("");
    EXPECT_NE(diag.find("配置文件已能读取，已采用并重新应用: "), std::string::npos) << diag;
    EXPECT_EQ(diag.find("另存为"), std::string::npos) << diag;
    core::set_diag_log_path(std::nullopt);
    // Clears the cached temporary folder so that later tests look up their own.
    config::reset_data_dir_cache();
}
#endif

}  // namespace
}  // namespace kx::app
