#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/apply_config.h"
#include "controller/controller.h"
#include "controller/tray_menu.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/language.h"
#include "kx/core/native/elevation.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/services/cleaner/clean_tasks.h"
#include "kx/testing/temp_dir.h"
#include "port_fakes.h"

namespace kx::app {
namespace {

using ui::MenuItem;
using ui::MenuItemKind;
using Log = std::vector<std::string>;

// Every id in the menu, depth first; submenus contribute their children.
void collect_ids(const std::vector<MenuItem>& items, std::vector<std::uint32_t>& out) {
    for (const MenuItem& item : items) {
        if (item.kind == MenuItemKind::Submenu) {
            collect_ids(item.children, out);
        } else if (item.kind == MenuItemKind::Item && item.id != 0) {
            out.push_back(item.id);
        }
    }
}

std::vector<std::uint32_t> ids_of(const std::vector<MenuItem>& items) {
    std::vector<std::uint32_t> out;
    collect_ids(items, out);
    return out;
}

bool has_id(const std::vector<MenuItem>& items, std::uint32_t id) {
    const std::vector<std::uint32_t> ids = ids_of(items);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const MenuItem* hidden_notes_menu(const std::vector<MenuItem>& items) {
    for (const MenuItem& item : items) {
        if (item.kind == MenuItemKind::Submenu) {
            return &item;
        }
    }
    return nullptr;
}

class TrayMenuModelTest : public ::testing::Test {
protected:
    ~TrayMenuModelTest() override { language::EnglishUi = false; }
    config::AppConfig config_;
    TrayMenuState state_;
};

TEST_F(TrayMenuModelTest, WithoutHiddenNotesTheSubmenuHoldsOnlyTheDisabledLine) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english);
        language::EnglishUi = english;
        const std::vector<MenuItem> menu = build_tray_menu(config_, state_);
        const MenuItem* notes = hidden_notes_menu(menu);
        ASSERT_NE(notes, nullptr);
        EXPECT_EQ(notes->text, english ? "Hidden Notes" : "隐藏的便条");
        ASSERT_EQ(notes->children.size(), 1u);
        EXPECT_EQ(notes->children[0], MenuItem::new_disabled(english ? "(No hidden notes)" : "（没有藏起来的便条）"));
        EXPECT_FALSE(has_id(menu, tray_id::kNotesInSettings));
    }
}

TEST_F(TrayMenuModelTest, HiddenNotesAreListedWithTheirIndexThenTheSettingsEntry) {
    state_.notes.notes = {{"a", "Groceries", ""}, {"b", "", "plan"}};
    const std::vector<MenuItem> menu = build_tray_menu(config_, state_);
    const MenuItem* notes = hidden_notes_menu(menu);
    ASSERT_NE(notes, nullptr);
    ASSERT_EQ(notes->children.size(), 4u);
    EXPECT_EQ(notes->children[0], MenuItem::new_item(9500, "放回桌面：Groceries"));
    EXPECT_EQ(notes->children[1], MenuItem::new_item(9501, "放回桌面：plan"));
    EXPECT_EQ(notes->children[2].kind, MenuItemKind::Separator);
    EXPECT_EQ(notes->children[3], MenuItem::new_item(9499, "在设置里查看全部…"));
}

TEST_F(TrayMenuModelTest, NoteLabelsFollowTitleThenFirstTextLineCutToEighteenCharacters) {
    struct Case {
        const char* name;
        HiddenNoteView note;
        bool locked;
        std::string label;
    };
    const Case cases[] = {
        {"title trimmed", {"1", "  Trip  ", "body"}, false, "Trip"},
        {"blank title, first non-blank line",
         {"1", " \t", "\n\r\n   abcdefghijklmnopqrstuvwxyz\nnext"},
         false,
         "abcdefghijklmnopqr"},
        {"carriage return dropped", {"1", "", "line\r\nmore"}, false, "line"},
        {"counted in characters, not bytes",
         {"1", "一二三四五六七八九十一二三四五六七八九十", ""},
         false,
         "一二三四五六七八九十一二三四五六七八"},
        {"nothing to show", {"1", "", " \n\t\n"}, false, "（空白便条）"},
        {"locked store", {"1", "Secret", "text"}, true, "（已锁定）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hidden_note_label(c.note, c.locked), c.label);
    }
}

TEST_F(TrayMenuModelTest, LockedStoreListsEveryHiddenNoteAsLocked) {
    state_.notes = {{{"a", "", ""}, {"b", "", ""}}, true};
    const std::vector<MenuItem> menu = build_tray_menu(config_, state_);
    const MenuItem* notes = hidden_notes_menu(menu);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->children[0].text, "放回桌面：（已锁定）");
    EXPECT_EQ(notes->children[1].text, "放回桌面：（已锁定）");
}

TEST_F(TrayMenuModelTest, PowerActionLineNeedsTheSwitchAndATargetTime) {
    struct Case {
        bool enabled;
        std::int64_t target;
        bool shown;
    };
    const Case cases[] = {{true, 1'900'000'000, true}, {true, 0, false}, {false, 1'900'000'000, false}};
    state_.power = {"关机", "23:30", "1 小时 05 分"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        config_.shutdown.enabled = c.enabled;
        config_.shutdown.target_unix_ts = c.target;
        const std::vector<MenuItem> menu = build_tray_menu(config_, state_);
        EXPECT_EQ(has_id(menu, tray_id::kCancelPowerAction), c.shown);
        if (c.shown) {
            EXPECT_EQ(menu[0], MenuItem::new_item(9027, "⏰ 定时关机：23:30（剩 1 小时 05 分 · 点击取消）"));
            EXPECT_EQ(menu[1].kind, MenuItemKind::Separator);
        }
    }
    language::EnglishUi = true;
    state_.power = {"Shut Down", "23:30", "1h 05m"};
    config_.shutdown.enabled = true;
    EXPECT_EQ(build_tray_menu(config_, state_)[0].text, "⏰ Shut Down: 23:30 (1h 05m) — Click to Cancel");
}

TEST_F(TrayMenuModelTest, EntriesFollowTheirSwitchesInOrder) {
    struct Case {
        const char* name;
        bool screenshots;
        bool search;
        bool translate;
        bool elevated;
        std::vector<std::uint32_t> ids;
    };
    const std::vector<std::uint32_t> tail = {9025, 9010, 9011, 9012, 9015, 9016, 9017, 9018, 9099};
    auto with_tail = [&tail](std::vector<std::uint32_t> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Case cases[] = {
        {"everything on", true, true, true, false,
         with_tail({9001, 9002, 9003, 9004, 9005, 9022, 9024, 9006, 9007, 9008, 9026})},
        {"screenshots off", false, true, false, false, with_tail({9001, 9002, 9003, 9004, 9006, 9007, 9008})},
        {"elevated, search off", true, false, false, true, with_tail({9001, 9002, 9003, 9004, 9005, 9022, 9024, 9006})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config_.screenshot.enabled = c.screenshots;
        config_.search.enabled = c.search;
        config_.translate.enabled = c.translate;
        state_.elevated = c.elevated;
        EXPECT_EQ(ids_of(build_tray_menu(config_, state_)), c.ids);
    }
}

TEST_F(TrayMenuModelTest, SensorLineIsDisabledWhenElevatedOrAReadingArrived) {
    const MenuItem running = MenuItem::new_disabled("✓ 监控传感器（管理员运行中）");
    for (const auto& [elevated, reading] : {std::pair{true, false}, std::pair{false, true}}) {
        state_.elevated = elevated;
        state_.sensor_reading = reading;
        const std::vector<MenuItem> menu = build_tray_menu(config_, state_);
        EXPECT_NE(std::find(menu.begin(), menu.end(), running), menu.end());
        EXPECT_FALSE(has_id(menu, tray_id::kSensorHost));
    }
}

TEST_F(TrayMenuModelTest, CheckMarksShowMonitorAndHiddenIcons) {
    const auto checked = [](const std::vector<MenuItem>& menu, std::uint32_t id) -> std::optional<bool> {
        for (const MenuItem& item : menu) {
            if (item.kind == MenuItemKind::Item && item.id == id) {
                return item.checked;
            }
        }
        return std::nullopt;
    };
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "monitor on, icons shown" : "monitor off, icons hidden");
        config_.monitor.enabled = on;
        config_.general.hide_native_icons = !on;
        const std::vector<MenuItem> menu = build_tray_menu(config_, state_);
        EXPECT_EQ(checked(menu, tray_id::kMonitor), std::optional<bool>(on));
        EXPECT_EQ(checked(menu, tray_id::kHideNativeIcons), std::optional<bool>(!on));
    }
}

TEST(TrayTipTest, IsTheProductNameAndVersion) {
    EXPECT_EQ(tray_tip_text(), "Velloran 2.4.7");
}

class RecordingLauncher : public core::native::ShellLauncher {
public:
    std::vector<core::native::ShellLaunch> launches;
    std::expected<std::unique_ptr<core::native::LaunchedProcess>, std::uint32_t> launch(
        const core::native::ShellLaunch& request) override {
        launches.push_back(request);
        return std::unique_ptr<core::native::LaunchedProcess>();
    }
};

class RecordingMonitor : public MonitorHandle {
public:
    explicit RecordingMonitor(std::vector<std::string> groups) : groups_(std::move(groups)) {}
    void stop() override { stopped = true; }
    std::vector<std::string> groups() const override { return groups_; }
    void set_net_adapter(std::string choice) override { adapter = std::move(choice); }
    void set_paused(bool value) override { paused = value; }
    monitor::MonitorSnapshot snapshot() const override { return {}; }
    bool stopped = false;
    bool paused = false;
    std::string adapter;

private:
    std::vector<std::string> groups_;
};

class NullPlatform : public HostPlatform {
public:
    explicit NullPlatform(Log& log) : log_(log) {}
    bool foreground_is_fullscreen() override { return false; }
    void post_quit() override { log_.push_back("quit"); }
    void set_timer(std::uint32_t, std::uint32_t) override {}
    void kill_timer(std::uint32_t) override {}
    void hide_window(WindowHandle) override {}
    void destroy_window(WindowHandle) override {}
    bool hide_desktop_icons() override {
        log_.push_back("hide_icons");
        return true;
    }
    void clear_desktop_window_cache() override { log_.push_back("clear_cache"); }

private:
    Log& log_;
};

// A controller whose tray hooks record what the menu's entries do.
class TrayMenuActionTest : public ::testing::Test {
protected:
    TrayMenuActionTest() {
        core::set_diag_log_path(dir_ / "diag.log");
        saved_data_dir_ = core::get_env("KX_DATA_DIR");
        core::set_env("KX_DATA_DIR", core::path_to_utf8(data_dir_));
        previous_launcher_ = core::native::set_shell_launcher_for_testing(&launcher_);
        core::native::set_elevated_for_testing(false);
        c_ = make_controller(std::make_unique<NullPlatform>(log_), nullptr, nullptr, {.sensors = sensors_});
        c_->config->config.save_path = dir_ / "config.cobalt.json";
        install_shell_services(*c_);
        ControllerServices& s = c_->services;
        s.overlay_shown = [] { return true; };
        s.compose_overlay = [this] { log_.push_back("compose"); };
        s.rescan_desktop = [this] { log_.push_back("rescan"); };
        s.show_warning_box = [this](std::string title, std::string text) {
            log_.push_back("warning " + title + " | " + text);
        };
        s.show_confirm_box = [this](std::string title, std::string) {
            log_.push_back("confirm " + title);
            return confirm_;
        };
        // The settings window is open: an opening raises it at the page.
        s.raise_settings_window = [this](std::optional<std::size_t> page) {
            log_.push_back("settings " + (page ? std::to_string(*page) : std::string("-")));
            return true;
        };
        s.shell.popup_menu_at_cursor = [this](std::span<const MenuItem> items) {
            shown_ = std::vector<MenuItem>(items.begin(), items.end());
            return choice_;
        };
        s.shell.hidden_notes = [this] { return notes_; };
        s.shell.set_note_hidden = [this](std::string id, bool hidden) {
            log_.push_back("set_note_hidden " + id + (hidden ? " true" : " false"));
            return restore_ok_;
        };
        s.shell.notes_last_error = [] { return std::string("store full"); };
        s.shell.set_desktop_icons_visible = [this](bool visible) {
            log_.push_back(visible ? "icons visible" : "icons hidden");
        };
        s.shell.spawn_monitor_host = [this](std::vector<std::string> groups, std::string) {
            std::string line = "spawn";
            for (const std::string& g : groups) {
                line += " " + g;
            }
            log_.push_back(line);
            return std::make_shared<RecordingMonitor>(groups);
        };
        s.shell.sensor_reading_present = [] { return true; };
    }
    ~TrayMenuActionTest() override {
        core::native::set_shell_launcher_for_testing(previous_launcher_);
        core::native::set_elevated_for_testing(std::nullopt);
        // Back to the run's own folder: an unset variable sends later saves to the user's folder.
        if (saved_data_dir_) {
            core::set_env("KX_DATA_DIR", *saved_data_dir_);
        } else {
            core::unset_env("KX_DATA_DIR");
        }
        core::set_diag_log_path(std::nullopt);
        language::EnglishUi = false;
    }

    void choose(std::uint32_t id) {
        choice_ = id;
        show_tray_menu(*c_);
    }
    config::AppConfig& cfg() { return c_->config->config; }

    kx::testing::TempDir dir_{"tray-menu"};
    std::filesystem::path data_dir_ = dir_ / "Data, Velloran";
    std::optional<std::string> saved_data_dir_;
    Log log_;
    std::shared_ptr<FakeSensorHost> sensors_ = std::make_shared<FakeSensorHost>(log_);
    RecordingLauncher launcher_;
    core::native::ShellLauncher* previous_launcher_ = nullptr;
    std::unique_ptr<Controller> c_;
    std::optional<std::uint32_t> choice_;
    std::vector<MenuItem> shown_;
    HiddenNotesSnapshot notes_;
    bool confirm_ = false;
    bool restore_ok_ = true;
};

TEST_F(TrayMenuActionTest, DismissedMenuDoesNothing) {
    show_tray_menu(*c_);
    EXPECT_FALSE(shown_.empty());
    EXPECT_TRUE(log_.empty());
}

TEST_F(TrayMenuActionTest, HiddenNoteIdsAddressTheSnapshotTheMenuWasBuiltFrom) {
    notes_.notes = {{"n-1", "One", ""}, {"n-2", "Two", ""}};
    choose(9501);
    EXPECT_EQ(log_, (Log{"set_note_hidden n-2 false", "compose"}));
    log_.clear();
    choose(9502);  // beyond the list
    EXPECT_TRUE(log_.empty());
    restore_ok_ = false;
    choose(9500);
    EXPECT_EQ(log_, (Log{"set_note_hidden n-1 false", "warning 无法放回桌面 | store full"}));
}

TEST_F(TrayMenuActionTest, MonitorEntryShowsTheDefaultGroupsWhenAllWereHidden) {
    config::MonitorCfg& monitor = cfg().monitor;
    monitor.enabled = false;
    for (config::MonitorGroup group : config::kMonitorGroups) {
        monitor.show_flag(group) = false;
    }
    choose(tray_id::kMonitor);
    EXPECT_TRUE(monitor.enabled);
    EXPECT_EQ(monitor.visible_groups(), (std::vector<std::string>{"clock", "cpu", "gpu", "memory", "net"}));
    EXPECT_EQ(log_, (Log{"spawn clock cpu gpu memory net", "compose"}));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "config.cobalt.json"));

    log_.clear();
    choose(tray_id::kMonitor);
    EXPECT_FALSE(monitor.enabled);
    EXPECT_EQ(c_->monitor, nullptr);
}

TEST_F(TrayMenuActionTest, HideNativeIconsFlipsTheSettingAndTheIcons) {
    cfg().general.hide_native_icons = false;
    choose(tray_id::kHideNativeIcons);
    EXPECT_TRUE(cfg().general.hide_native_icons);
    EXPECT_EQ(log_, (Log{"icons hidden"}));
}

TEST_F(TrayMenuActionTest, OrganizeHidesIconsFirstWhenTheyAreToBeHidden) {
    cfg().general.hide_native_icons = true;
    choose(tray_id::kOrganize);
    EXPECT_EQ(log_, (Log{"clear_cache", "hide_icons", "rescan", "compose"}));
}

// A data folder whose name holds a comma used to reach Explorer as two arguments.
TEST_F(TrayMenuActionTest, OpenConfigFolderOpensTheFolderItself) {
    choose(tray_id::kOpenDataFolder);
    ASSERT_EQ(launcher_.launches.size(), 1u);
    const core::native::ShellLaunch& launch = launcher_.launches[0];
    EXPECT_EQ(launch.verb, "open");
    EXPECT_EQ(launch.file, config::resolve_data_dir());
    EXPECT_EQ(core::path_to_utf8(launch.file.filename()), "Data, Velloran");
    EXPECT_TRUE(launch.parameters.empty());
}

TEST_F(TrayMenuActionTest, CancelPowerActionDisarmsOnlyAfterYes) {
    cfg().shutdown.enabled = true;
    cfg().shutdown.target_unix_ts = 1;  // in the past: the time left reads 0
    choose(tray_id::kCancelPowerAction);
    EXPECT_EQ(log_, (Log{"confirm 取消定时关机"}));
    EXPECT_TRUE(cfg().shutdown.enabled);

    confirm_ = true;
    choose(tray_id::kCancelPowerAction);
    EXPECT_FALSE(cfg().shutdown.enabled);
    EXPECT_EQ(cfg().shutdown.target_unix_ts, 0);
}

TEST_F(TrayMenuActionTest, ExportDiagnosticsRevealsThePackageOrWarns) {
    sensors_->text = "fans";
    sensors_->exported = dir_ / "diag.zip";
    choose(tray_id::kExportDiagnostics);
    ASSERT_EQ(launcher_.launches.size(), 1u);
    EXPECT_NE(launcher_.launches[0].parameters.find("diag.zip"), std::string::npos);
    EXPECT_EQ(std::exchange(log_, {}), (Log{"write diagnostics", "export fans"}));

    sensors_->exported = std::unexpected(std::string("disk full"));
    choose(tray_id::kExportDiagnostics);
    EXPECT_EQ(log_, (Log{"write diagnostics", "export fans", "warning 导出诊断包失败 | disk full"}));

    // No package can be made: nothing is shown.
    log_.clear();
    sensors_->exported = std::nullopt;
    choose(tray_id::kExportDiagnostics);
    EXPECT_EQ(log_, (Log{"write diagnostics", "export fans"}));
    EXPECT_EQ(launcher_.launches.size(), 1u);
}

TEST_F(TrayMenuActionTest, SettingsEntriesOpenTheirPages) {
    choose(tray_id::kSettings);
    choose(tray_id::kNotesInSettings);
    language::EnglishUi = true;
    choose(tray_id::kNotesInSettings);
    choose(tray_id::kExit);
    choose(4242);
    EXPECT_EQ(log_, (Log{"settings -", "settings 6", "settings 6", "quit"}));
}

// While a clean or a chat migration runs, Exit asks and a No keeps the program running.
TEST_F(TrayMenuActionTest, ExitWhileACleanerTaskRunsAsksFirst) {
    cleaner::set_cleaner_busy(true);
    confirm_ = false;
    choose(tray_id::kExit);
    confirm_ = true;
    choose(tray_id::kExit);
    cleaner::set_cleaner_busy(false);
    choose(tray_id::kExit);
    EXPECT_EQ(log_, (Log{"confirm 任务进行中", "confirm 任务进行中", "quit", "quit"}));
}

}  // namespace
}  // namespace kx::app
