// The cleaner window's commands over the state with a recording double of its seams: the id
// dispatch and its index arguments, every tab's commands, the recycle bin, the batch deletion of
// reports in a temporary data folder, the clipboard copy, and the junk tab's tasks running
// through the window's own slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cleaner_fake_platform.h"
#include "cleaner_recorder.h"
#include "kx/core/file_io.h"
#include "kx/core/native/shell.h"
#include "kx/core/paths.h"
#include "kx/services/cleaner/catalog.h"
#include "kx/services/cleaner/folders.h"
#include "kx/services/cleaner/platform.h"
#include "kx/services/reports/report_store.h"
#include "kx/services/reports/report_text.h"
#include "kx/testing/links.h"
#include "kx/testing/scoped_env.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/cleaner_window/cleaner_commands.h"
#include "kx/ui/cleaner_window/cleaner_frame.h"
#include "kx/ui/cleaner_window/cleaner_tasks.h"

namespace kx::ui::cleaner_window {
namespace {

namespace fs = std::filesystem;
using testing::Recorder;

// What the shell was asked to start: "<verb>|<file>|<parameters>".
class RecordingLauncher final : public core::native::ShellLauncher {
public:
    // Nothing is started. The answer is a successful expected that holds a null process, so the
    // caller sees a launch that worked but has no process object to use.
    std::expected<std::unique_ptr<core::native::LaunchedProcess>, std::uint32_t> launch(
        const core::native::ShellLaunch& request) override {
        // An empty verb leaves the string starting with a bar. A folder opened directly is
        // recorded as "|<folder>|", while a reveal is recorded as "open|<explorer>|<parameters>",
        // so the two can't be confused in the expectations.
        launched.push_back(request.verb + "|" + core::path_to_utf8(request.file) + "|" + request.parameters);
        return std::unique_ptr<core::native::LaunchedProcess>{};
    }
    std::vector<std::string> launched;
};

// A recycle bin that writes down what it was given and answers as told.
class ScriptedRecycleBin final : public core::native::RecycleBin {
public:
    // Paths are written down before the outcome is chosen, so a call that is told to fail still
    // shows up in `given`. Tests use this to tell "asked and failed" from "never asked".
    core::native::RecycleOutcome delete_paths(std::span<const fs::path> paths) override {
        for (const fs::path& p : paths) {
            given.push_back(core::path_to_utf8(p));
        }
        // Zero stands for success here and a non-zero code for failure. `aborted` stays false in
        // both cases, so the failure is not reported as a cancelled operation.
        return {.code = succeeds ? 0 : 0x78, .aborted = false};
    }
    bool succeeds = true;
    std::vector<std::string> given;
};

// Builds n items where every third one, starting at 0, is recommended and ticked. With 41 items
// that is 0, 3, ... 39, so 14 ticks; items 1 and 40 start clear. No item has targets until a test
// adds some.
std::vector<cleaner::JunkItem> catalogue(std::size_t n) {
    std::vector<cleaner::JunkItem> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        items[i].name = "项目" + std::to_string(i);
        items[i].recommended = i % 3 == 0;
        items[i].checked = items[i].recommended;
    }
    return items;
}

// Copies the ticks in catalogue order. Comparing the whole vector also catches a command that
// changes an item other than the one it names.
std::vector<bool> checked_flags(const CleanerState& state) {
    std::vector<bool> out;
    for (const cleaner::JunkItem& item : state.items) {
        out.push_back(item.checked);
    }
    return out;
}

// Keeps the order of the list, so a comparison checks the sorting as well as which entries are
// present. With `checked_only` it returns just the ticked ones.
std::vector<std::string> labels(const std::vector<reports::ReportHistoryEntry>& entries, bool checked_only = false) {
    std::vector<std::string> out;
    for (const reports::ReportHistoryEntry& e : entries) {
        if (!checked_only || e.checked) {
            out.push_back(e.label);
        }
    }
    return out;
}

// A state of 41 items with every seam recorded, its own data folder, shell and recycle bin.
class CleanerCommandsTest : public ::testing::Test {
protected:
    // One recorder stands behind the dialogs, the actions and the shell, so `calls` is a single
    // log that shows the order across these seams. The launcher and the recycle bin are swapped
    // globally instead, which is why their previous values are kept for TearDown.
    void SetUp() override {
        recorder_ = std::make_shared<Recorder>();
        CleanerServices services{.dialogs = recorder_, .actions = recorder_, .shell = recorder_};
        // The text is stored even when the copy is told to fail, so `copied_` counts attempts and
        // not successes.
        services.copy_text = [this](std::string_view text) {
            copied_.emplace_back(text);
            return copy_succeeds_;
        };
        state_ = make_cleaner_state({.items = catalogue(41)}, {}, std::move(services));
        previous_launcher_ = core::native::set_shell_launcher_for_testing(&launcher_);
        previous_bin_ = core::native::set_recycle_bin_for_testing(&bin_);
    }
    // Puts back the launcher and bin found in SetUp. The doubles are members of this fixture, so
    // leaving them installed would give the next test pointers to destroyed objects.
    void TearDown() override {
        (void)core::native::set_shell_launcher_for_testing(previous_launcher_);
        (void)core::native::set_recycle_bin_for_testing(previous_bin_);
    }

    void run(std::string_view id) { on_cleaner_command(*state_, id); }

    // Saves a report with this id into the data folder; returns its file.
    fs::path save_report(const std::string& id, const std::string& started_at) {
        reports::CleanReport r;
        r.id = id;
        r.started_at = started_at;
        r.finished_at = started_at;
        std::expected<fs::path, std::string> saved = reports::save_clean_report(r);
        // A failed save marks the test as failed, and the `value_or` below then returns an empty
        // path instead of throwing.
        EXPECT_TRUE(saved.has_value());
        return saved.value_or(fs::path());
    }

    // Three saved reports, newest first: c, b, a; the state lists them and shows c.
    void three_reports() {
        // The reports are saved oldest first, so the newest-first order checked below can't simply
        // be the order of saving. Afterwards index 0 is "c", 1 is "b" and 2 is "a", which the
        // `hist_chk_` and `hist_row_` ids in the tests rely on.
        save_report("a", "2026-12-19 10:00:00");
        save_report("b", "2026-12-19 11:00:00");
        save_report("c", "2026-12-19 12:00:00");
        state_->reports = reports::list_clean_reports();
        // On a mismatch this returns from the helper at once, so `front()` below is not reached
        // with an empty list.
        ASSERT_EQ(labels(state_->reports), (std::vector<std::string>{"c", "b", "a"}));
        state_->report_id = "c";
        state_->report = reports::load_clean_report(state_->reports.front().path).value();
    }

    // A folder row, a file row and a largest file, all real paths in the temporary folder.
    void space_rows() {
        kx::testing::write_text(data_ / "space" / "folder" / "x.bin", "12");
        kx::testing::write_text(data_ / "space" / "file.bin", "1234");
        state_->space_view.rows = {
            {.path = core::path_to_utf8(data_ / "space" / "folder"), .name = "folder", .is_dir = true},
            {.path = core::path_to_utf8(data_ / "space" / "file.bin"), .name = "file.bin", .is_dir = false},
        };
        // The largest file is the same file as row 1, so a reveal gives the same launch string in
        // tree mode and in files mode.
        state_->space_view.top_files = {{.path = core::path_to_utf8(data_ / "space" / "file.bin"), .name = "file.bin"}};
    }

    // The launch string expected when Explorer is asked to show a path selected in its folder. It
    // is built with the same core helpers that supply the program path and the parameters, so
    // tests check that a reveal was requested without repeating its format.
    std::string reveal(const fs::path& path) const {
        return "open|" + core::path_to_utf8(core::native::explorer_exe_path()) + "|" +
               core::native::explorer_select_parameters(core::path_to_utf8(path));
    }

    // Must be declared before `data_env_`, whose initializer reads this path. Members are
    // destroyed in reverse order, so the environment override also ends before the folder object
    // does.
    kx::testing::TempDir data_{"kx-cleaner-commands"};
    kx::testing::ScopedEnv data_env_{"KX_DATA_DIR", core::path_to_utf8(data_.path())};
    std::shared_ptr<Recorder> recorder_;
    std::unique_ptr<CleanerState> state_;
    RecordingLauncher launcher_;
    ScriptedRecycleBin bin_;
    // The launcher that was installed before SetUp; TearDown hands it back.
    core::native::ShellLauncher* previous_launcher_ = nullptr;
    core::native::RecycleBin* previous_bin_ = nullptr;
    std::vector<std::string> copied_;
    bool copy_succeeds_ = true;
};

// ---- Dispatch and arguments ------------------------------------------------------------

TEST_F(CleanerCommandsTest, ItemIndexesAreAPlusAndDigitsWithinTheCatalogue) {
    const std::vector<bool> before = checked_flags(*state_);
    state_->selected_item = 2;
    struct Case {
        const char* id;
        // Empty means the id must be rejected: no tick changes and the selection stays where it
        // was.
        std::optional<std::size_t> toggled;  // the item ticked or unticked and selected
    };
    // The catalogue has 41 items, so 40 is the last valid index and 41 the first invalid one. A
    // number too large for 64 bits must be refused and not wrapped round to some valid index. The
    // prefix is case-sensitive.
    const Case cases[] = {
        {"chk_+7", 7},  {"chk_7", 7},  {"chk_40", 40}, {"chk_0", 0},
        {"chk_7x", std::nullopt}, {"chk_", std::nullopt}, {"chk_-1", std::nullopt},
        {"chk_+", std::nullopt}, {"chk_++7", std::nullopt}, {"chk_ 7", std::nullopt},
        {"chk_99999999999999999999", std::nullopt},  // beyond 64 bits
        {"chk_41", std::nullopt}, {"chk_50", std::nullopt}, {"CHK_7", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        state_->selected_item = 2;
        run(c.id);
        std::vector<bool> want = before;
        if (c.toggled) {
            want[*c.toggled] = !want[*c.toggled];
        }
        EXPECT_EQ(checked_flags(*state_), want);
        // The selection is preset to 2 before each id, so a rejected id must leave 2 and an
        // accepted one must move it to its own index.
        EXPECT_EQ(state_->selected_item, c.toggled.value_or(2));
        // Toggle back for the next case.
        if (c.toggled) {
            run(c.id);
        }
    }
    // A row selects without a range check; a malformed one does nothing.
    run("row_50");
    // The index is stored even though the catalogue ends at 40. Code that uses the selection has
    // to check the range itself, as `open_selected_target` is shown to do with 41.
    EXPECT_EQ(state_->selected_item, std::optional<std::size_t>(50));
    run("row_+3");
    EXPECT_EQ(state_->selected_item, std::optional<std::size_t>(3));
    run("row_3x");
    EXPECT_EQ(state_->selected_item, std::optional<std::size_t>(3));
    EXPECT_EQ(checked_flags(*state_), before);
    // Ticking and selecting only change the state; no dialog, action or shell call comes of them.
    EXPECT_TRUE(recorder_->calls.empty());
}

TEST_F(CleanerCommandsTest, DriveButtonsStartAScanOfTheDriveRootOrOfAllDrives) {
    struct Case {
        std::string id;
        std::vector<std::string> want;
    };
    // The text after the prefix gives the drive: its first whole UTF-8 character, with its case
    // kept, followed by ":\". So "D" and "Dx" both give "D:\" and "a" gives "a:\". Without a valid
    // first character no scan starts.
    const Case cases[] = {
        {"wiz_drv_all", {"start_space_scan ALL"}},  // the fixed id, not drive "a"
        {"wiz_drv_D", {"start_space_scan D:\\"}},
        {"wiz_drv_a", {"start_space_scan a:\\"}},
        {"wiz_drv_Dx", {"start_space_scan D:\\"}},             // the first character only
        {"wiz_drv_\xC3\xA9", {"start_space_scan \xC3\xA9:\\"}}, // one whole UTF-8 character
        {"wiz_drv_", {}},
        {"wiz_drv_\x80", {}},      // no whole character
        {"wiz_drv_\xE4\xB8", {}},  // a cut one
        {"wiz_drv_\xC0\x80", {}},  // an overlong form
        {"wiz_drv", {}},
        {"tab_junk2", {}},
        {"Rescan", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        recorder_->calls.clear();
        // Cleared so that a scan begun by an earlier case doesn't count as still running for this
        // one.
        state_->space_scanning = false;
        run(c.id);
        EXPECT_EQ(recorder_->calls, c.want);
    }
    // "tab_junk2" is not taken for "tab_junk", and the drive buttons start their scan without
    // switching tabs.
    EXPECT_EQ(state_->tab, 0);
    EXPECT_EQ(drive_root_argument(""), std::nullopt);
}

TEST_F(CleanerCommandsTest, ButtonsCallTheirStarters) {
    struct Case {
        const char* id;
        const char* want;
    };
    // Each id leads to exactly one call; comparing the full list would also show a second,
    // unwanted one. The two export buttons share one starter and differ only in the file extension
    // they pass.
    const Case cases[] = {
        {"rescan", "start_junk_scan"},
        {"clean_now", "start_clean"},
        {"chat_rescan", "start_chat_locate"},
        {"chat_migrate_now", "confirm_chat_migration"},
        {"report_export_pdf", "export_shown_report .pdf"},
        {"report_export_xlsx", "export_shown_report .xlsx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        recorder_->calls.clear();
        run(c.id);
        EXPECT_EQ(recorder_->calls, std::vector<std::string>{c.want});
    }
}

// ---- Tabs and filters ------------------------------------------------------------------

TEST_F(CleanerCommandsTest, EnteringTheSpaceTabScansOnceAndRefreshAlwaysWalks) {
    // The selected drive decides what entering the tab scans. The first "tab_wiz" starts the walk,
    // and the second finds it still running and starts nothing.
    state_->selected_drive = "D:\\";
    run("tab_wiz");
    run("tab_wiz");
    EXPECT_EQ(state_->tab, 1);
    EXPECT_EQ(recorder_->calls, std::vector<std::string>{"start_space_scan D:\\"});

    // The walk arrived: the tab only switches.
    state_->space_scanning = false;
    // The cache is keyed by drive root. An entry under the selected drive is what makes the next
    // visit to the tab skip the scan.
    state_->space_cache["D:\\"] = space::SpaceTree{.label = "D:\\"};
    run("tab_junk");
    EXPECT_EQ(state_->tab, 0);
    run("tab_wiz");
    EXPECT_EQ(state_->tab, 1);
    EXPECT_EQ(recorder_->calls.size(), 1u);

    // A refresh walks again, cached or busy.
    run("wiz_refresh");
    run("wiz_refresh");
    // The first entry comes from entering the tab, the other two from the refreshes. The second
    // refresh runs while the first is still marked as scanning, and it goes through all the same.
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"start_space_scan D:\\", "start_space_scan D:\\ forced",
                                                          "start_space_scan D:\\ forced"}));
}

TEST_F(CleanerCommandsTest, EnteringTheChatTabLocatesOnlyWithoutAListAndWhenIdle) {
    // Both ids lead to the chat tab, so they must follow the same rule for when to locate.
    for (const char* id : {"tab_chat", "goto_chat_migrate"}) {
        SCOPED_TRACE(id);
        recorder_->calls.clear();
        state_->tab = 0;
        state_->chat_locations.clear();
        state_->chat_locating = false;
        run(id);
        EXPECT_EQ(state_->tab, 2);
        EXPECT_EQ(recorder_->calls, std::vector<std::string>{"start_chat_locate"});

        // Checks the two reasons not to locate one at a time: first a search that is still running
        // with no list, then a list that is present with no search running. Either is enough, so
        // the count stays at one.
        state_->chat_locating = true;
        run(id);
        state_->chat_locating = false;
        state_->chat_locations = {ChatDataLocation{.app_name = "微信"}};
        run(id);
        EXPECT_EQ(recorder_->calls.size(), 1u);
    }
}

TEST_F(CleanerCommandsTest, CategoriesFilterAndScrollTheJunkTabToTheTop) {
    // "cat_all" comes after "cat_soc" so that it has to bring the filter back from 3 to 0 and
    // can't pass on a value left untouched.
    const std::pair<const char*, int> cases[] = {
        {"cat_soc", 3}, {"cat_all", 0}, {"cat_sys", 1}, {"cat_brw", 2}, {"cat_dev", 4},
    };
    for (const auto& [id, filter] : cases) {
        SCOPED_TRACE(id);
        // There is one scroll offset per tab, with the junk tab at index 0. Different non-zero
        // values show that only the first is reset and the other three tabs keep their place.
        state_->scroll = {300, 40, 50, 60};
        run(id);
        EXPECT_EQ(state_->category_filter, filter);
        EXPECT_EQ(state_->scroll, (std::array<float, 4>{0, 40, 50, 60}));
    }
}

TEST_F(CleanerCommandsTest, SelectRecommendedRestoresTheDefaultSelection) {
    const std::vector<bool> recommended = checked_flags(*state_);
    // Item 0 is recommended, so this unticks it; items 1 and 40 are not, so the next two commands
    // tick them. Restoring the defaults therefore has to both set and clear ticks.
    run("chk_0");
    run("chk_1");
    run("chk_40");
    EXPECT_NE(checked_flags(*state_), recommended);
    run("select_recommended");
    EXPECT_EQ(checked_flags(*state_), recommended);
    run("select_none");
    EXPECT_EQ(checked_flags(*state_), std::vector<bool>(41, false));
}

TEST_F(CleanerCommandsTest, ReportsTabKeepsTicksOfEntriesStillListed) {
    three_reports();
    // Ticks index 1, which is "b" in the newest-first list.
    run("hist_chk_1");
    run("hist_chk_9");  // out of range
    EXPECT_EQ(labels(state_->reports, true), std::vector<std::string>{"b"});

    // A newer report moves "b" to index 2; its tick stays, the new one starts clear.
    save_report("d", "2026-12-19 13:00:00");
    run("tab_report");
    EXPECT_EQ(state_->tab, 3);
    EXPECT_EQ(labels(state_->reports), (std::vector<std::string>{"d", "c", "b", "a"}));
    // Ticks follow the report and not its position. Carried over by index, the tick at 1 would now
    // sit on "c".
    EXPECT_EQ(labels(state_->reports, true), std::vector<std::string>{"b"});

    // Gone from the folder: the tick goes with it.
    std::error_code ec;
    // Index 2 is "b" now that "d" is at the top. With the error code overload a failed removal
    // doesn't throw; the list check below would show it.
    fs::remove(state_->reports[2].path, ec);
    run("tab_report");
    EXPECT_EQ(labels(state_->reports), (std::vector<std::string>{"d", "c", "a"}));
    EXPECT_TRUE(labels(state_->reports, true).empty());

    run("rep_sel_all");
    EXPECT_EQ(labels(state_->reports, true), labels(state_->reports));
    run("rep_sel_none");
    EXPECT_TRUE(labels(state_->reports, true).empty());
}

TEST_F(CleanerCommandsTest, AHistoryRowShowsItsReportAndAnUnreadableOneIsIgnored) {
    three_reports();
    // Index 3 is the reports tab. A non-zero offset makes it visible whether showing another
    // report scrolls back to the top.
    state_->scroll[3] = 120;
    run("hist_row_2");
    EXPECT_EQ(state_->report_id, "a");
    ASSERT_TRUE(state_->report.has_value());
    EXPECT_EQ(state_->report->id, "a");
    EXPECT_EQ(state_->scroll[3], 0);

    // Only the file is damaged; the entry stays in the list already loaded, so the failure comes
    // when the row is clicked. Row 3 is one past the end of the three reports. Both clicks must
    // leave the shown report and the scroll offset alone.
    kx::testing::write_text(state_->reports[1].path, "not json");
    state_->scroll[3] = 120;
    run("hist_row_1");
    run("hist_row_3");
    EXPECT_EQ(state_->report_id, "a");
    EXPECT_EQ(state_->report->id, "a");
    EXPECT_EQ(state_->scroll[3], 120);
}

// ---- Opening things ----------------------------------------------------------------------

TEST_F(CleanerCommandsTest, OpeningATargetOpensAFolderAndRevealsAnythingElse) {
    const fs::path folder = data_ / "junk";
    const fs::path file = data_ / "junk" / "a.tmp";
    kx::testing::write_text(file, "1");
    // Two targets, but just one launch is expected for this item: the first target is the one that
    // is opened.
    state_->items[4].targets = {folder, file};
    state_->items[5].targets = {file};
    // This path doesn't exist, so it isn't a folder. It is still passed to Explorer as a reveal
    // and not dropped.
    state_->items[6].targets = {data_ / "missing"};
    state_->selected_item = 4;
    run("open_selected_target");
    state_->selected_item = 5;
    run("open_selected_target");
    state_->selected_item = 6;
    run("open_selected_target");
    EXPECT_EQ(launcher_.launched, (std::vector<std::string>{"|" + core::path_to_utf8(folder) + "|", reveal(file),
                                                            reveal(data_ / "missing")}));

    // No targets, no selection, or a selection past the catalogue: nothing.
    launcher_.launched.clear();
    // Item 7 has no targets, the second value is no selection at all, and 41 equals the item
    // count, one past the last index.
    for (std::optional<std::size_t> selected : {std::optional<std::size_t>(7), std::optional<std::size_t>(),
                                                std::optional<std::size_t>(41)}) {
        state_->selected_item = selected;
        run("open_selected_target");
    }
    EXPECT_TRUE(launcher_.launched.empty());
}

TEST_F(CleanerCommandsTest, ChatFolderOpensTheJunctionTargetOfAMigratedRow) {
    // None of these folders is created on disk, yet both launches below open a folder directly.
    // Unlike opening a junk target, this command doesn't fall back to a reveal for a missing path.
    // A junction target, when set, takes the place of the data folder.
    state_->chat_locations = {
        ChatDataLocation{.app_name = "微信", .data_dir = data_ / "WeChat Files", .junction_target = data_ / "D" / "WeChat"},
        ChatDataLocation{.app_name = "QQ", .data_dir = data_ / "Tencent Files"},
    };
    run("chat_row_0");
    run("chat_open_dir");
    run("chat_row_1");
    run("chat_open_dir");
    run("chat_row_5");  // not range-checked, and then nothing opens
    EXPECT_EQ(state_->selected_chat, std::optional<std::size_t>(5));
    run("chat_open_dir");
    EXPECT_EQ(launcher_.launched,
              (std::vector<std::string>{"|" + core::path_to_utf8(data_ / "D" / "WeChat") + "|",
                                        "|" + core::path_to_utf8(data_ / "Tencent Files") + "|"}));
}

// ---- Space analysis tab ------------------------------------------------------------------

TEST_F(CleanerCommandsTest, GoingUpShowsTheParentOrTheTopLevel) {
    struct Case {
        // An empty string and no value mean different things: "" is a parent that is the top
        // level, recorded as "<top>", while no value means there is nowhere to go up to and the
        // command does nothing.
        std::optional<std::string> parent;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"", {"refresh_space_view <top>"}},
        {"C:\\Users", {"refresh_space_view C:\\Users"}},
        {std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent.value_or("<none>"));
        recorder_->calls.clear();
        state_->space_view.parent = c.parent;
        run("wiz_up");
        EXPECT_EQ(recorder_->calls, c.want);
    }
}

TEST_F(CleanerCommandsTest, ViewModesRowsOpeningAndDrillingDown) {
    space_rows();
    state_->scroll[1] = 90;
    // A row index refers to the list of the current mode, so switching modes has to drop it.
    // Otherwise row 1 of the tree would be read as an index into the largest files.
    state_->selected_space_row = 1;
    run("wiz_mode_files");
    EXPECT_TRUE(state_->space_files_mode);
    EXPECT_EQ(state_->scroll[1], 0);
    EXPECT_EQ(state_->selected_space_row, std::nullopt);
    run("wiz_open_sel");  // nothing selected
    run("wiz_row_0");
    run("wiz_open_sel");  // the largest file
    run("wiz_drill_sel"); // files mode does not drill
    state_->scroll[1] = 90;
    run("wiz_mode_tree");
    EXPECT_FALSE(state_->space_files_mode);
    EXPECT_EQ(state_->scroll[1], 0);
    EXPECT_EQ(state_->selected_space_row, std::nullopt);
    run("wiz_row_0");
    run("wiz_open_sel");  // the folder opens
    run("wiz_drill_sel");
    run("wiz_row_1");
    run("wiz_drill_sel");  // a file row does nothing
    run("wiz_open_sel");   // ... and is revealed
    run("wiz_row_7");
    // The index is stored although there are only two rows. Opening and drilling must each check
    // it, and neither adds a launch or a call below.
    EXPECT_EQ(state_->selected_space_row, std::optional<std::size_t>(7));
    run("wiz_open_sel");
    run("wiz_drill_sel");

    const std::string folder = state_->space_view.rows[0].path;
    const fs::path file = core::path_from_utf8(state_->space_view.rows[1].path);
    // Three launches in order: the largest file in files mode, the folder row opened in tree mode,
    // and the file row revealed. The single drill, in the next check, comes from the folder row.
    EXPECT_EQ(launcher_.launched, (std::vector<std::string>{reveal(file), "|" + folder + "|", reveal(file)}));
    EXPECT_EQ(recorder_->calls, std::vector<std::string>{"refresh_space_view " + folder});
}

TEST_F(CleanerCommandsTest, DoubleClickRevealsAFileAndDrillsIntoAFolder) {
    space_rows();
    const std::string folder = state_->space_view.rows[0].path;
    const fs::path file = core::path_from_utf8(state_->space_view.rows[1].path);
    // Just the first two ids act: row 0 drills into the folder and row 1 reveals the file. Row 2
    // is past the end, "x" is no number, and the last three belong to single clicks.
    for (const char* id : {"wiz_row_0", "wiz_row_1", "wiz_row_2", "wiz_row_x", "row_0", "chk_0", "tab_wiz"}) {
        on_cleaner_double_click(*state_, id);
    }
    state_->space_files_mode = true;
    // In files mode the index goes into the largest files, so row 0 is now the file. Row 1 is past
    // the single entry there and does nothing.
    on_cleaner_double_click(*state_, "wiz_row_+0");
    on_cleaner_double_click(*state_, "wiz_row_1");
    EXPECT_EQ(recorder_->calls, std::vector<std::string>{"refresh_space_view " + folder});
    EXPECT_EQ(launcher_.launched, (std::vector<std::string>{reveal(file), reveal(file)}));
    EXPECT_EQ(state_->tab, 0);
    // Item 0 starts ticked because it is recommended, so a double click that was handled as
    // "chk_0" would have cleared it.
    EXPECT_EQ(checked_flags(*state_)[0], true);
}

TEST_F(CleanerCommandsTest, RecyclingAsksWithThePathAndRefreshesOnSuccess) {
    space_rows();
    // The tree from which the item must be dropped on success; `space_folder` below is the folder
    // the view is then refreshed to.
    state_->space_cache["C:\\"] = space::SpaceTree{.label = "C:\\"};
    state_->space_folder = "C:\\Data";
    const std::string path = state_->space_view.rows[1].path;

    // Nothing selected: no question.
    run("wiz_recycle_sel");
    EXPECT_TRUE(recorder_->calls.empty());

    run("wiz_row_1");
    const std::string question = "confirm 确认移入回收站 | 确定要将以下项目移入系统回收站吗？\n\n" + path +
                                 "\n\n（移入回收站后如有需要可在回收站中还原）";
    // Declined: the bin is not asked.
    run("wiz_recycle_sel");
    // `confirm_answer` has not been set yet, and the recorder then answers no. The next part sets
    // it to true.
    EXPECT_EQ(recorder_->calls, std::vector<std::string>{question});
    EXPECT_TRUE(bin_.given.empty());

    // The bin fails: the warning and nothing else.
    recorder_->calls.clear();
    recorder_->confirm_answer = true;
    bin_.succeeds = false;
    const std::string status = state_->status;
    run("wiz_recycle_sel");
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{
                                    question, "warning 删除失败 | 无法将该项移入回收站（可能正在被占用或权限不足）。"}));
    EXPECT_EQ(state_->status, status);
    // One path after two attempts: the declined one never reached the bin, the failed one did.
    EXPECT_EQ(bin_.given, std::vector<std::string>{path});

    // Success: the tree drops the item, the view and the index are refreshed.
    recorder_->calls.clear();
    bin_.succeeds = true;
    run("wiz_recycle_sel");
    // The order matters. The item leaves the cached tree before the view is refreshed, so the view
    // isn't rebuilt from a tree that still holds it. The index scan comes last.
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{question, "remove_subtree C:\\ " + path,
                                                          "refresh_space_view C:\\Data", "start_index_scan"}));
    EXPECT_EQ(state_->status, "已移入回收站并即时刷新：" + path);
}

// ---- Reports tab -------------------------------------------------------------------------

TEST_F(CleanerCommandsTest, BatchDeletionNeedsATickAndAYes) {
    three_reports();
    run("rep_batch_del");
    EXPECT_EQ(recorder_->calls,
              std::vector<std::string>{"info 提示 | 请先勾选左侧历史报表前的复选框，再执行批量删除。"});

    recorder_->calls.clear();
    run("hist_chk_0");
    run("hist_chk_2");
    run("rep_batch_del");  // declined
    EXPECT_EQ(recorder_->calls,
              std::vector<std::string>{"confirm 确认批量删除历史报表 | 确定要永久删除已勾选的 2 份清理结果报表吗？"});
    // Declining keeps the list and the ticks, so the same selection can be confirmed later. The 2
    // in the question is the number of ticks.
    EXPECT_EQ(labels(state_->reports), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(labels(state_->reports, true), (std::vector<std::string>{"c", "a"}));
}

TEST_F(CleanerCommandsTest, BatchDeletionRemovesTheTickedFilesAndShowsTheNewestLeft) {
    // Deletes for real, only inside this test's data folder.
    const std::unique_ptr<cleaner::CleanerPlatform> remover =
        cleaner::make_system_platform(cleaner::SystemChanges::Apply);
    // Replaces the remover for this test, since the default one in a test run only records
    // deletions. Declared after `remover`, it is destroyed first and so doesn't outlast the
    // platform it refers to.
    cleaner::testing::ScopedPlatform scoped(*remover);
    three_reports();
    recorder_->confirm_answer = true;
    // The paths are copied now because the deletion replaces `reports` with a fresh list, in which
    // these indexes mean other entries.
    const fs::path c_file = state_->reports[0].path;
    const fs::path a_file = state_->reports[2].path;
    run("hist_chk_0");
    run("hist_chk_2");
    EXPECT_EQ(checked_report_paths(state_->reports), (std::vector<fs::path>{c_file, a_file}));
    run("rep_batch_del");
    EXPECT_EQ(recorder_->calls.back(), "confirm 确认批量删除历史报表 | 确定要永久删除已勾选的 2 份清理结果报表吗？");
    EXPECT_FALSE(fs::exists(c_file));
    EXPECT_FALSE(fs::exists(a_file));
    EXPECT_EQ(state_->status, "已批量删除 2 份历史清理报表");
    // The shown report "c" went: the newest left is shown; the new list starts unticked.
    EXPECT_EQ(labels(state_->reports), std::vector<std::string>{"b"});
    EXPECT_TRUE(labels(state_->reports, true).empty());
    EXPECT_EQ(state_->report_id, "b");
    ASSERT_TRUE(state_->report.has_value());
    EXPECT_EQ(state_->report->id, "b");

    // A shown report that stays listed stays shown; deleting the last one shows none.
    save_report("e", "2026-12-20 10:00:00");
    // Reads the list directly, without the tab command, so it starts unticked. "e" is the newest
    // and takes index 0, while "b", the shown report, moves to 1.
    state_->reports = reports::list_clean_reports();
    run("hist_chk_0");
    run("rep_batch_del");
    EXPECT_EQ(state_->report_id, "b");
    EXPECT_EQ(labels(state_->reports), std::vector<std::string>{"b"});
    // After "e" is gone index 0 is "b", the last report and the one being shown.
    run("hist_chk_0");
    run("rep_batch_del");
    EXPECT_TRUE(state_->reports.empty());
    EXPECT_EQ(state_->report_id, "");
    EXPECT_FALSE(state_->report.has_value());
    EXPECT_EQ(state_->status, "已批量删除 1 份历史清理报表");
}

TEST_F(CleanerCommandsTest, BatchDeletionCountsOnlyTheFilesThatWent) {
    const std::unique_ptr<cleaner::CleanerPlatform> remover =
        cleaner::make_system_platform(cleaner::SystemChanges::Apply);
    cleaner::testing::ScopedPlatform scoped(*remover);
    three_reports();
    // A listed report that is a link to a file elsewhere: the remover neither follows nor counts it.
    const kx::testing::TempDir elsewhere("kx-cleaner-elsewhere");
    const fs::path outside = elsewhere / "report_z.json";
    fs::copy_file(state_->reports[2].path, outside);
    // The link lies in the same folder as the real reports, so the listing picks it up like any
    // other report.
    const fs::path link = state_->reports[2].path.parent_path() / "report_z.json";
    ASSERT_TRUE(kx::testing::make_file_link(link, outside).has_value());
    state_->reports = reports::list_clean_reports();
    // Makes sure the link really is listed. If it were not, the checks on its survival would prove
    // nothing.
    ASSERT_EQ(state_->reports.size(), 4u);
    for (reports::ReportHistoryEntry& entry : state_->reports) {
        // The link is picked by path because its content is a copy of report "a", which makes its
        // label an unsure way to find it.
        entry.checked = entry.path == link || entry.label == "b";
    }
    recorder_->confirm_answer = true;
    run("rep_batch_del");
    // Two entries were ticked but only "b" was removed, so the message counts 1. The number comes
    // from the deletions that happened and not from the ticks.
    EXPECT_EQ(state_->status, "已批量删除 1 份历史清理报表");
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(std::ranges::count(state_->reports, link, &reports::ReportHistoryEntry::path), 1);
    EXPECT_FALSE(reports_contain_label(state_->reports, "b"));
    EXPECT_EQ(state_->report_id, "c");
}

TEST_F(CleanerCommandsTest, InATestRunTheProcessRemoverOnlyRecordsTheDeletes) {
    three_reports();
    recorder_->confirm_answer = true;
    // The record is shared by the whole process. It is cleared here so that entries from earlier
    // tests don't appear, and again at the end so this test leaves none behind.
    cleaner::clear_dry_run_record();
    run("hist_chk_1");
    run("rep_batch_del");
    // Index 1 is still "b" after the command, because nothing was deleted and the list comes out
    // the same.
    EXPECT_EQ(cleaner::dry_run_record(),
              std::vector<std::string>{"删除文件 " + cleaner::path_text(state_->reports[1].path)});
    cleaner::clear_dry_run_record();
    EXPECT_EQ(labels(state_->reports), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(CleanerCommandsTest, CopyingTheShownReportPutsItsMarkdownOnTheClipboard) {
    run("report_copy");  // no report: nothing
    EXPECT_TRUE(copied_.empty());

    three_reports();
    const std::string status = state_->status;
    copy_succeeds_ = false;
    run("report_copy");
    // A failed copy shows no success message; the previous status stays.
    EXPECT_EQ(state_->status, status);
    copy_succeeds_ = true;
    {
        // False selects Chinese and true English. Each scope is closed by its block, so the
        // language set for one check doesn't carry into the next.
        kx::testing::UiLanguageScope zh(false);
        run("report_copy");
        EXPECT_EQ(state_->status, "清理结果报表已复制到剪贴板");
    }
    {
        kx::testing::UiLanguageScope en(true);
        run("report_copy");
        EXPECT_EQ(state_->status, "Report copied to clipboard");
    }
    // Index 0 is the attempt that failed, 1 the Chinese copy and 2 the English one.
    ASSERT_EQ(copied_.size(), 3u);
    EXPECT_EQ(copied_[1], reports::markdown_report(*state_->report));
    EXPECT_TRUE(copied_[1].starts_with("# Velloran · Scrubbard 清理结果报表\r\n"));
}

TEST(CleanerReportListTest, CheckedPathsAndLabels) {
    const std::vector<reports::ReportHistoryEntry> entries = {
        {.label = "a", .path = "/r/a.json", .checked = true},
        {.label = "b", .path = "/r/b.json"},
        {.label = "c", .path = "/r/c.json", .checked = true},
    };
    // The paths come back in list order, with unticked entries left out.
    EXPECT_EQ(checked_report_paths(entries), (std::vector<fs::path>{"/r/a.json", "/r/c.json"}));
    EXPECT_TRUE(checked_report_paths({}).empty());
    EXPECT_TRUE(reports_contain_label(entries, "b"));
    // Labels are compared exactly, including case, and an empty label matches none of them.
    EXPECT_FALSE(reports_contain_label(entries, "B"));
    EXPECT_FALSE(reports_contain_label(entries, ""));
    EXPECT_FALSE(reports_contain_label({}, "a"));
}

// ---- The junk tab's tasks through the window's slots ------------------------------------

// A window that handles each message as it is posted, on the caller's thread.
class InlineWindow final : public cleaner::TaskPoster {
public:
    // Only a reference is kept, so the state must outlive the window. The test below creates the
    // state first.
    explicit InlineWindow(CleanerState& state) : state_(state) {}
    // The message is handled before this returns, so the task goes on with the state already
    // updated. The status is saved after each message, which lets the test look at the progress
    // text that the final status later replaces. Each message posted must be one the handler
    // recognises.
    void post(std::uint32_t message) override {
        EXPECT_TRUE(handle_cleaner_message(state_, message));
        statuses.push_back(state_.status);
    }
    std::vector<std::string> statuses;

private:
    CleanerState& state_;
};

TEST(CleanerTasksTest, ScanAndCleanRunThroughTheWindowsSlotsAndMessages) {
    kx::testing::TempDir disk("kx-cleaner-tasks");
    kx::testing::TempDir data("kx-cleaner-tasks-data");
    kx::testing::ScopedEnv data_env("KX_DATA_DIR", core::path_to_utf8(data.path()));
    cleaner::testing::FakePlatform machine(disk.path());
    machine.env = {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}, {"APPDATA", "C:\\Users\\u\\AppData\\Roaming"},
                   {"USERPROFILE", "C:\\Users\\u"}, {"SystemRoot", "C:\\Windows"},
                   {"TEMP", "C:\\Users\\u\\AppData\\Local\\Temp"}, {"TMP", "C:\\Users\\u\\AppData\\Local\\Temp"}};
    machine.drives = {cleaner::testing::FakeDrive{.letter = 'C'}};
    machine.make_dir("C:\\Users\\u\\AppData\\Local\\Temp");
    // 5 bytes here and 3 in the next file give the 8 bytes and 2 files expected from both the scan
    // and the clean.
    machine.write_file("C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp", "12345");
    machine.write_file("C:\\Users\\u\\AppData\\Local\\Temp\\b.tmp", "123");
    // Used for the state's items and again as the task's catalogue builder, so both describe the
    // same items in the same order. It refers to `machine`, which has to stay alive as long as the
    // lambda is used.
    const auto build = [&machine] { return cleaner::build_junk_catalog(machine, cleaner::FolderFinder{}); };

    auto recorder = std::make_shared<Recorder>();
    recorder->confirm_answer = true;
    std::unique_ptr<CleanerState> state =
        make_cleaner_state({.items = build()}, {}, CleanerServices{.dialogs = recorder});
    // The later steps use the first item and the id "chk_0", so the temporary files entry has to
    // be at index 0.
    ASSERT_EQ(state->items.front().id, "win_user_temp");
    auto window = std::make_shared<InlineWindow>(*state);
    int threads = 0;
    // Runs the task body before returning, so the whole task is finished when the starter comes
    // back and the test needs no waiting. Returning true tells the caller that the thread was
    // started; the counter shows one thread per task.
    const cleaner::ThreadStarter inline_thread = [&threads](std::function<void()> body) {
        ++threads;
        body();
        return true;
    };
    const cleaner::TaskEnvironment environment{.platform = &machine, .build_catalog = build};

    cleaner::start_junk_scan(*state, window_task_start(*state, window, environment, inline_thread));
    EXPECT_EQ(threads, 1);
    EXPECT_FALSE(state->junk_scanning);
    ASSERT_FALSE(window->statuses.empty());
    // The status after the first message: item 1 of the 41 in the catalogue. It is checked in the
    // saved statuses because the state already holds the final text.
    EXPECT_EQ(window->statuses.front(), "正在扫描 (1/41)：用户临时文件 (%TEMP%)");
    EXPECT_EQ(state->items.front().scanned_bytes, 8u);
    EXPECT_EQ(state->items.front().scanned_files, 2u);
    EXPECT_TRUE(state->items.front().scanned);
    EXPECT_EQ(state->progress_done, 41u);
    EXPECT_TRUE(state->status.starts_with("扫描完成：共发现 8 B")) << state->status;
    // The queue of measurements was drained by the progress messages.
    EXPECT_TRUE(read_slot(*state->measured).empty());
    // The message that ends the scan has already taken the result out of its slot, so nothing is
    // left to be handled twice.
    EXPECT_FALSE(read_slot(*state->scan_result).has_value());

    // Only the user's temporary files are ticked; the clean removes them for real.
    on_cleaner_command(*state, "select_none");
    // This id toggles, so the ticks are cleared first; otherwise an item that was already ticked
    // would be unticked here.
    on_cleaner_command(*state, "chk_0");
    // Fixes the process as not elevated, so the result doesn't depend on the account that runs the
    // tests. The override is lifted right after the clean.
    core::native::set_elevated_for_testing(false);
    cleaner::start_clean(*state, *recorder, window_task_start(*state, window, environment, inline_thread));
    core::native::set_elevated_for_testing(std::nullopt);
    EXPECT_EQ(threads, 2);
    EXPECT_FALSE(state->cleaning);
    // The fake machine maps its C: paths into the temporary folder; `real_path` gives the place on
    // disk where the file would be.
    EXPECT_FALSE(core::path_exists(*machine.real_path("C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp")));
    EXPECT_FALSE(core::path_exists(*machine.real_path("C:\\Users\\u\\AppData\\Local\\Temp\\b.tmp")));
    // Finishing a clean switches to the reports tab and shows the report just made.
    EXPECT_EQ(state->tab, 3);
    ASSERT_TRUE(state->report.has_value());
    EXPECT_EQ(state->report_id, state->report->id);
    EXPECT_EQ(state->report->total_cleaned_files, 2u);
    // Only the start of the text is compared, which leaves the rest of the message open; the full
    // status is printed if the check fails.
    EXPECT_TRUE(state->status.starts_with("清理完成！实际释放 8 B (2 个文件")) << state->status;
    // The report was saved in the data folder and is listed.
    ASSERT_EQ(state->reports.size(), 1u);
    EXPECT_EQ(state->reports.front().label, state->report->id);
    EXPECT_FALSE(read_slot(*state->clean_result).has_value());
}

}  // namespace
}  // namespace kx::ui::cleaner_window
