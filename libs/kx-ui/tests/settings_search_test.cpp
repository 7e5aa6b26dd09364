// The Search page's left column: its layout, the drive boxes, the lists' scrolling and editing,
// the index limit, the aliases, the refresh and rebuild, over scripted hooks (no drive of this
// machine is listed and no scan is started).
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/diagnostics.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/page_search.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/settings_window/settings_utilities.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using search::IndexDrive;
using testing::text_call;

// Drives the Search settings page by command id and checks what it stores, says and draws. Script
// supplies the answers that the drive listing, dialogs, menus and scan would give, and records
// what the page asked for. The fixture builds a SettingsState over those hooks. A test then
// changes the working config or the script, sends ids through run(), and reads the state, the
// recorded draw calls or the click zones. Zones and ticks describe the latest paint, so a test
// paints again after a change before looking them up.
constexpr float kU = 980;
constexpr float kV = 680;
constexpr float kTop = 86;

// The root gets a backslash and the letter keeps its colon: "C:" gives root "C:\" and letter "C:".
// The label text comes from drive_label at the moment of the call.
IndexDrive drive(std::string letter, bool removable = false) {
    return {.root = letter + "\\", .letter = letter, .label = search::drive_label(letter, removable),
            .removable = removable};
}

// The hooks read these fields when they are called, so a test can change an answer after the
// window is open and the next command sees it.
struct Script {
    std::vector<IndexDrive> drives = {drive("C:"), drive("D:"), drive("E:"), drive("F:", true)};
    std::string index_status = "已索引 12 项";
    bool scan_starts = true;
    // Day 20000 at 12:34:56; the refresh texts below expect exactly that time of day.
    std::int64_t now = 86400 * 20000 + 12 * 3600 + 34 * 60 + 56;
    // In these three queues a nullopt entry is a cancelled dialog or a closed menu. An empty queue
    // answers the same way, so an unscripted dialog reads as cancelled.
    std::deque<std::optional<std::string>> prompts;
    std::deque<std::optional<std::uint32_t>> menus;
    std::deque<std::optional<std::string>> folders;
    std::vector<std::string> asked;  // "prompt title|message|default", "folder title", "scan"
    std::vector<std::vector<MenuItem>> shown_menus;
    std::vector<config::SearchCfg> handed;
    // Counts calls of the listing hook, including the one made while the state is being built.
    int listings = 0;

    // The lambdas capture this, so the Script must stay at its address and outlive the state that
    // holds the services.
    SettingsServices services() {
        SettingsServices s;
        s.list_index_drives = [this] {
            ++listings;
            return drives;
        };
        s.index_status_text = [this] { return index_status; };
        s.set_search_settings = [this](const config::SearchCfg& search) { handed.push_back(search); };
        s.start_index_scan = [this] {
            // Recorded before the answer, so a refused scan leaves "scan" in the list too.
            asked.push_back("scan");
            return scan_starts;
        };
        s.local_now_secs = [this] { return now; };
        s.prompt_dialog = [this](std::string_view title, std::string_view message, std::string_view default_text,
                                 PromptKind) {
            // Title, message and default text are joined with bars so that one string comparison
            // checks all three; an empty default leaves a bar at the end.
            asked.push_back("prompt " + std::string(title) + "|" + std::string(message) + "|" +
                            std::string(default_text));
            return testing::next_answer(prompts);
        };
        s.show_popup_menu = [this](WindowHandle, std::span<const MenuItem> items) {
            // Copied out because the span only views the caller's items, and tests read them after
            // the command has returned.
            shown_menus.emplace_back(items.begin(), items.end());
            return testing::next_answer(menus);
        };
        s.pick_folder = [this](WindowHandle, std::string_view title) {
            asked.push_back("folder " + std::string(title));
            return testing::next_answer(folders);
        };
        return s;
    }
};

// numbered("dir", 3) gives dir0, dir1, dir2, so an entry's text shows its index in the list; a
// count of 0 gives an empty list.
std::vector<std::string> numbered(std::string_view stem, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(std::string(stem) + std::to_string(i));
    }
    return texts;
}

class SettingsSearchTest : public ::testing::Test {
protected:
    // The log path and the scale are set before the state is built, so opening the page already
    // runs with both.
    SettingsSearchTest() {
        core::set_diag_log_path(log_dir_ / "diag.log");
        // The coordinates expected below are written for scale 1.
        UiScale.store(1.0);
        config::AppConfig c = config::AppConfig::make_default();
        // Never the machine's drives: the page's runs index a fixture folder only.
        c.search.index_drives = false;
        // Starts the exclusions empty, so the counts, ranges and empty-list hint depend only on
        // what a test puts in.
        c.search.exclude_dirs.clear();
        open(std::move(c));
    }
    // Runs before the members are destroyed, so the log path is dropped while its temporary folder
    // still exists.
    ~SettingsSearchTest() override { core::set_diag_log_path(std::nullopt); }

    // Forces the Chinese setting whatever the given config holds, then replaces the state;
    // references from search() and pointers from zone() into the old state end here.
    void open(config::AppConfig config) {
        config.general.language = "zh-CN";
        state_ = make_settings_state(std::move(config), 10, {}, script_.services());
    }
    // The working copy that the commands edit. The reference is good until state_ is replaced.
    config::SearchCfg& search() { return state_->config.search; }
    // The left column alone at column width `width`.
    RecordingCanvas paint_column(float width) {
        RecordingCanvas canvas;
        // Here the page is called without the window frame around it, so old zones are cleared by
        // hand; zone() returns the first match and would otherwise find the rectangles of an
        // earlier paint.
        state_->zones.clear();
        // The left column starts at x 18 and a gap of 22 follows it, so at width 500 the right
        // column starts at 540.
        page_search(canvas, *state_, 18 + width + 22, kTop, width);
        return canvas;
    }
    // Paints the whole window at kU by kV, which also renews the zones, so an id that is gone from
    // the page is no longer found.
    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    // The pointer looks into state_->zones and is good only until the next paint; null when the
    // last paint laid out no such id.
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id) {
                return &z;
            }
        }
        return nullptr;
    }
    // A drawn tick whose box starts at the zone's left edge, on its row.
    static bool ticked(const RecordingCanvas& canvas, const HitZone* box) {
        // A missing zone counts as unticked, so callers can pass zone() straight in.
        if (box == nullptr) {
            return false;
        }
        for (const DrawCall& call : canvas.calls()) {
            // The position is compared exactly, so the tick of a neighbouring drive, in another
            // column or row, does not count for this box.
            if (call.op == DrawOp::Text && call.text == "✓" && call.rect.x == box->rect.x &&
                call.rect.y == box->rect.y + 3) {
                return true;
            }
        }
        return false;
    }
    // Sends the id directly to the command handler, so no paint is needed before a command.
    void run(std::string_view id) { settings_on_command(*state_, id); }

    // Members are destroyed in reverse order: state_ goes first, then the script its hooks point
    // to, and the log folder last.
    kx::testing::TempDir log_dir_{"settings-search"};
    Script script_;
    std::unique_ptr<SettingsState> state_;
};

// Boxes are 135 wide and 4 apart, so they start at 18, 157 and 296. A fourth in the row would
// start at 435 and end at 570, past the column's right edge at 518, so F: goes to the next row.
TEST_F(SettingsSearchTest, DrivesStandThreeToARowAtWidth500) {
    EXPECT_EQ(script_.listings, 1);  // at opening
    (void)paint_column(500);
    // 86 + 26 for the heading + four rows of 28 = 224, the top of the first drive row.
    const float first_row = kTop + 26 + 4 * 28;
    const struct {
        const char* id;
        float x;
        float y;
    } cases[] = {
        {"sr_drv_C:", 18, first_row},
        {"sr_drv_D:", 157, first_row},
        {"sr_drv_E:", 296, first_row},
        {"sr_drv_F:", 18, first_row + 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const HitZone* z = zone(c.id);
        ASSERT_NE(z, nullptr);
        EXPECT_FLOAT_EQ(z->rect.x, c.x);
        EXPECT_FLOAT_EQ(z->rect.y, c.y);
        EXPECT_FLOAT_EQ(z->rect.w, 135);
    }
    // The status line follows the drive rows.
    RecordingCanvas canvas = paint_column(500);
    const DrawCall* status = text_call(canvas, "索引状态：已索引 12 项");
    ASSERT_NE(status, nullptr);
    // 34 below the top of the second drive row: 224 + 26 + 34 = 284. With a single row of drives
    // the status would stand 26 higher.
    EXPECT_FLOAT_EQ(status->rect.y, first_row + 26 + 34);
    EXPECT_NE(text_call(canvas, "F: (可移动/外接磁盘)"), nullptr);
}

// Until a choice is made all drives count as selected. The first click starts a custom list
// holding just the clicked drive, instead of all drives but that one; later clicks add or remove
// single drives.
TEST_F(SettingsSearchTest, TheFirstDriveClickLeavesOnlyThatDriveTicked) {
    RecordingCanvas before = paint_column(500);
    for (const char* id : {"sr_drv_C:", "sr_drv_D:", "sr_drv_E:", "sr_drv_F:"}) {
        EXPECT_TRUE(ticked(before, zone(id))) << id;
    }
    run("sr_drv_D:");
    EXPECT_TRUE(search().custom_drives);
    EXPECT_EQ(search().selected_drives, (std::vector<std::string>{"D:"}));
    RecordingCanvas after = paint_column(500);
    for (const char* id : {"sr_drv_C:", "sr_drv_E:", "sr_drv_F:"}) {
        EXPECT_FALSE(ticked(after, zone(id))) << id;
    }
    EXPECT_TRUE(ticked(after, zone("sr_drv_D:")));

    // Listed in another case it still ticks the box; a click takes it off ignoring case.
    search().selected_drives = {"d:", "e:"};
    RecordingCanvas lower = paint_column(500);
    EXPECT_TRUE(ticked(lower, zone("sr_drv_D:")));
    EXPECT_TRUE(ticked(lower, zone("sr_drv_E:")));
    run("sr_drv_D:");
    // "D:" removes the stored "d:", while the untouched entry keeps its lower case.
    EXPECT_EQ(search().selected_drives, (std::vector<std::string>{"e:"}));
    run("sr_drv_C:");
    // A drive that was not listed goes to the end, spelled as the drive list spells it.
    EXPECT_EQ(search().selected_drives, (std::vector<std::string>{"e:", "C:"}));
}

// The box shows five rows. Five entries need no range in the heading; six add one, "1-5" at scroll
// 0 and "2-6" at scroll 1.
TEST_F(SettingsSearchTest, ExclusionHeadingShowsTheVisibleRange) {
    search().exclude_dirs = numbered("dir", 5);
    EXPECT_NE(text_call(paint(), "已排除目录 (5)"), nullptr);
    search().exclude_dirs = numbered("dir", 6);
    EXPECT_NE(text_call(paint(), "已排除目录 (6 · 1-5)"), nullptr);
    run("sr_excl_dn");
    RecordingCanvas scrolled = paint();
    EXPECT_NE(text_call(scrolled, "已排除目录 (6 · 2-6)"), nullptr);
    EXPECT_EQ(text_call(scrolled, "dir0"), nullptr);
    // Delete ids carry the index in the list, not the row on screen: after one step down the last
    // visible row is entry 5, and entry 0 has no chip.
    EXPECT_NE(zone("sr_del_excl_5"), nullptr);
    EXPECT_EQ(zone("sr_del_excl_0"), nullptr);
    run("sr_excl_dn");
    run("sr_excl_dn");
    // The largest scroll is 6 entries - 5 rows = 1, so the two extra steps down change nothing.
    EXPECT_EQ(state_->excl_scroll, 1U);
    EXPECT_NE(text_call(paint(), "已排除目录 (6 · 2-6)"), nullptr);
    run("sr_excl_up");
    run("sr_excl_up");
    // The second step up starts from 0 and has to stay there.
    EXPECT_EQ(state_->excl_scroll, 0U);
}

TEST_F(SettingsSearchTest, RowsAndDeleteChipsSitInTheBox) {
    search().exclude_dirs = numbered("dir", 2);
    (void)paint_column(500);
    const HitZone* heading_button = zone("sr_add_excl");
    ASSERT_NE(heading_button, nullptr);
    // The box begins 26 below the top of the heading's button, and the remaining heights are
    // measured from it.
    const float box = heading_button->rect.y + 26;
    const HitZone* second = zone("sr_del_excl_1");
    ASSERT_NE(second, nullptr);
    EXPECT_FLOAT_EQ(second->rect.x, 18 + 500 - 28);
    // Rows start 4 inside the box and are 21.5 apart, and the chip sits 1 below the top of its
    // row; the second row's chip is therefore at box + 26.5.
    EXPECT_FLOAT_EQ(second->rect.y, box + 4 + 21.5f + 1);
    EXPECT_FLOAT_EQ(heading_button->rect.x, 18 + 500 - 206);
    // The folder tabs follow the box.
    const HitZone* tab = zone("sr_sub_extra");
    ASSERT_NE(tab, nullptr);
    EXPECT_FLOAT_EQ(tab->rect.y, box + 124);
}

// Seven entries allow a scroll of 2. With dir6 gone six remain and the limit is 6 - 5 = 1, so the
// delete itself has to lower the scroll, without waiting for a paint.
TEST_F(SettingsSearchTest, DeletingTheLastEntryAtTheEndLowersTheScroll) {
    search().exclude_dirs = numbered("dir", 7);
    state_->excl_scroll = 2;
    run("sr_del_excl_6");
    EXPECT_EQ(search().exclude_dirs, numbered("dir", 6));
    EXPECT_EQ(state_->excl_scroll, 1U);
    EXPECT_EQ(state_->status, "已移除排除目录: dir6");

    // Out of range or malformed: nothing, not even the status.
    search().exclude_dirs = numbered("dir", 5);
    state_->status = "kept";
    // With five entries the valid indexes are 0 to 4, so 5 is the first one out of range; the
    // others have a suffix that is no number, is empty or is negative.
    for (const char* id : {"sr_del_excl_9", "sr_del_excl_5", "sr_del_excl_x", "sr_del_excl_", "sr_del_excl_-1"}) {
        SCOPED_TRACE(id);
        run(id);
        EXPECT_EQ(search().exclude_dirs, numbered("dir", 5));
        EXPECT_EQ(state_->status, "kept");
    }
    // A leading plus is accepted, so "+0" removes entry 0 and dir1 moves to the front.
    run("sr_del_excl_+0");
    EXPECT_EQ(search().exclude_dirs.front(), "dir1");
}

// The first answer splits into four pieces: one is blank and one repeats the first, which leaves
// two to add. The status gives the number added and then the new length of the list.
TEST_F(SettingsSearchTest, TypedExclusionsAreAddedOnceIgnoringCase) {
    script_.prompts = {"node_modules ; ; D:\\Temp ; node_modules", "NODE_MODULES", std::nullopt};
    run("sr_add_excl_kw");
    EXPECT_EQ(search().exclude_dirs, (std::vector<std::string>{"node_modules", "D:\\Temp"}));
    EXPECT_EQ(state_->status, "+2 (排除规则: 2)");
    run("sr_add_excl_kw");
    EXPECT_EQ(state_->status, "+0 (排除规则: 2)");
    EXPECT_EQ(search().exclude_dirs.size(), 2U);
    ASSERT_FALSE(script_.asked.empty());
    // The recorded text ends in a bar because this prompt opens with an empty default.
    EXPECT_EQ(script_.asked.front(),
              "prompt 添加排除目录名或路径|支持文件夹名（如 node_modules、WPS网盘）或完整路径（多条用分号 ; 分隔）：|");
    // Cancelled: nothing, the status stays.
    run("sr_add_excl_kw");
    EXPECT_EQ(state_->status, "+0 (排除规则: 2)");
}

// Folders are compared ignoring case. When one is already listed, the stored spelling stays and
// the status quotes the spelling just picked.
TEST_F(SettingsSearchTest, PickedFoldersGoToTheirListOnce) {
    search().exclude_dirs = {"C:\\Data"};
    script_.folders = {"c:\\DATA", "C:\\Other", "C:\\Extra", "C:\\Apps", "c:\\apps", std::nullopt};
    run("sr_add_excl");
    EXPECT_EQ(state_->status, "排除目录已存在：c:\\DATA");
    EXPECT_EQ(search().exclude_dirs, (std::vector<std::string>{"C:\\Data"}));
    run("sr_add_excl");
    EXPECT_EQ(state_->status, "已添加排除目录：C:\\Other");
    EXPECT_EQ(search().exclude_dirs.back(), "C:\\Other");
    run("sr_add_sub");
    EXPECT_EQ(search().extra_dirs, (std::vector<std::string>{"C:\\Extra"}));
    EXPECT_EQ(state_->status, "已添加额外目录：C:\\Extra");
    run("sr_sub_port");
    // The same command now fills the portable list, because the tab command before it changed the
    // target.
    run("sr_add_sub");
    run("sr_add_sub");
    EXPECT_EQ(search().portable_app_dirs, (std::vector<std::string>{"C:\\Apps"}));
    EXPECT_EQ(state_->status, "便携软件目录已存在：c:\\apps");
    run("sr_add_sub");  // cancelled
    EXPECT_EQ(state_->status, "便携软件目录已存在：c:\\apps");
    // Six pickers opened for six answers, the cancelled one included, and the last three carry the
    // portable tab's title.
    EXPECT_EQ(script_.asked, (std::vector<std::string>{"folder 添加排除目录", "folder 添加排除目录",
                                                       "folder 添加额外索引目录", "folder 添加绿色/便携软件目录",
                                                       "folder 添加绿色/便携软件目录",
                                                       "folder 添加绿色/便携软件目录"}));
}

// Answers count units of 10,000 and are held between 200,000 and 10,000,000: "5" means 50,000 and
// is raised, "5000" means 50,000,000 and is lowered. Blanks around a number and a leading plus are
// accepted; text, negatives, an empty answer and fractions are dropped.
TEST_F(SettingsSearchTest, CustomLimitAnswersAreClampedOrDropped) {
    const struct {
        const char* answer;
        std::uint64_t stored;
    } cases[] = {
        {"5", 200000}, {"+300", 3000000}, {"5000", 10000000}, {" 42 ", 420000}, {"abc", 1234},
        {"-5", 1234},  {"", 1234},        {"2.5", 1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // 1234 lies below the smallest limit that an answer can store, so finding it afterwards
        // proves that the answer was dropped.
        search().max_index_items = 1234;
        state_->status = "kept";
        // Choosing the custom entry is what opens the prompt; both answers are scripted anew for
        // each case.
        script_.menus = {kCustomIndexLimitId};
        script_.prompts = {std::string(c.answer)};
        run("sr_max_items");
        EXPECT_EQ(search().max_index_items, c.stored);
        EXPECT_EQ(state_->status, c.stored == 1234 ? "kept" : "已修改索引上限，点击「保存」并「立即重建索引」生效");
    }
    // The default text is the limit in units of 10,000, at least 20.
    EXPECT_NE(script_.asked.back().find("|20"), std::string::npos) << script_.asked.back();
}

TEST_F(SettingsSearchTest, LimitMenuChecksTheExactValue) {
    // Below the smallest limit and equal to no option: the button shows 200,000 instead and no
    // menu entry is checked, yet the stored value stays as it is.
    search().max_index_items = 100000;
    RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "索引条数上限：20 万条  ▾"), nullptr);
    // Three openings in turn: closed without a choice, an id that matches no option, and the
    // second option.
    script_.menus = {std::nullopt, 7, 2};
    run("sr_max_items");
    ASSERT_EQ(script_.shown_menus.size(), 1U);
    // Refers into shown_menus, which the next opening appends to, so the items are read before any
    // further command.
    const std::vector<MenuItem>& items = script_.shown_menus[0];
    ASSERT_EQ(items.size(), 7U);
    const std::vector<std::string> texts = {"150 万条", "300 万条", "500 万条（默认推荐）", "800 万条", "1000 万条"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Ids start at 1, so id 2 stands for the second value, 3,000,000.
        EXPECT_EQ(items[i].id, i + 1);
        EXPECT_EQ(items[i].text, texts[i]);
        EXPECT_FALSE(items[i].checked);
    }
    EXPECT_EQ(items[5].kind, MenuItemKind::Separator);
    EXPECT_EQ(items[6].id, kCustomIndexLimitId);
    EXPECT_EQ(search().max_index_items, 100000U);
    run("sr_max_items");  // an id of no option
    EXPECT_EQ(search().max_index_items, 100000U);
    // Neither the closed menu nor the unknown id wrote a status.
    EXPECT_TRUE(state_->status.empty());
    run("sr_max_items");
    EXPECT_EQ(search().max_index_items, 3000000U);
    EXPECT_TRUE(index_limit_menu_items(kIndexLimitValues, 3000000, 1)[1].checked);
    EXPECT_NE(text_call(paint(), "索引条数上限：300 万条  ▾"), nullptr);
    // Above the largest option the button shows 10,000,000, the upper counterpart of the 200,000
    // shown earlier.
    search().max_index_items = 99000000;
    EXPECT_NE(text_call(paint(), "索引条数上限：1000 万条  ▾"), nullptr);
}

// Calls the text functions directly. 100,000 is shown as 0.2M here too, and the list has only the
// five values, since the separator and the custom entry are not part of what
// index_limit_menu_items returns.
TEST_F(SettingsSearchTest, LimitTextsInEnglish) {
    kx::testing::UiLanguageScope english(true);
    EXPECT_EQ(index_limit_button_text(100000), "Max Index Capacity: 0.2M items  ▾");
    EXPECT_EQ(index_limit_button_text(5000000), "Max Index Capacity: 5.0M items  ▾");
    const std::vector<MenuItem> items = index_limit_menu_items(kIndexLimitValues, 5000000, 1);
    ASSERT_EQ(items.size(), 5U);
    EXPECT_EQ(items[0].text, "1.5M items");
    EXPECT_EQ(items[2].text, "5,000,000 items (Default)");
    EXPECT_TRUE(items[2].checked);
    EXPECT_EQ(items[4].text, "10.0M items");
}

TEST_F(SettingsSearchTest, AliasesAreSplitAtSemicolons) {
    search().app_aliases = {"x=y", "z=w"};
    // An empty answer differs from a cancelled one: the empty text clears the list, the cancel
    // leaves it alone. Blank pieces between semicolons are dropped, but the space inside "a=b c"
    // stays.
    script_.prompts = {"a=b c; ; d=e", "", std::nullopt};
    run("sr_edit_aliases");
    EXPECT_EQ(search().app_aliases, (std::vector<std::string>{"a=b c", "d=e"}));
    // The prompt opens with the present aliases joined by "; ", the same form that the answer is
    // split from.
    EXPECT_EQ(script_.asked.front(), "prompt 应用自定义别名|格式：应用名=别名1 别名2（多条用分号分隔）：|x=y; z=w");
    run("sr_edit_aliases");
    EXPECT_TRUE(search().app_aliases.empty());
    search().app_aliases = {"k=v"};
    run("sr_edit_aliases");  // cancelled
    EXPECT_EQ(search().app_aliases, (std::vector<std::string>{"k=v"}));
}

TEST_F(SettingsSearchTest, RefreshListsTheDrivesAgain) {
    script_.drives = {drive("C:"), drive("G:", true)};
    run("sr_refresh_drives");
    // One listing at opening and one for the refresh.
    EXPECT_EQ(script_.listings, 2);
    EXPECT_EQ(state_->index_drives.size(), 2U);
    EXPECT_EQ(state_->drive_note, "已于 12:34:56 (2: C:, G:)");
    // The pair at the end counts the fixed and the removable drives, one of each here.
    EXPECT_EQ(state_->status, "磁盘列表已刷新 (12:34:56) — 2 (C:, G:, 1/1)");
    RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "已于 12:34:56 (2: C:, G:)"), nullptr);
    EXPECT_EQ(zone("sr_drv_D:"), nullptr);
    EXPECT_NE(zone("sr_drv_G:"), nullptr);

    script_.drives.clear();
    run("sr_refresh_drives");
    EXPECT_EQ(state_->status, "磁盘列表已刷新 (12:34:56) — 0 (无, 0/0)");
    EXPECT_EQ(state_->drive_note, "已于 12:34:56 (0: 无)");
    (void)paint();
    // With no drive boxes at all the controls below them are still laid out.
    EXPECT_NE(zone("sr_rebuild"), nullptr);
}

TEST_F(SettingsSearchTest, RebuildHandsTheWorkingSectionOverAndStartsOneScan) {
    search().extra_dirs = {"C:\\Fixture"};
    run("sr_rebuild");
    ASSERT_EQ(script_.handed.size(), 1U);
    // The edit to extra_dirs was not saved, so the hook receives the working copy and not a stored
    // one.
    EXPECT_EQ(script_.handed[0], search());
    EXPECT_EQ(script_.asked, (std::vector<std::string>{"scan"}));
    EXPECT_EQ(state_->status, "已在后台启动全盘快速索引重建…");
    // A scan still running: nothing new starts, the status reads the same.
    script_.scan_starts = false;
    state_->status.clear();
    run("sr_rebuild");
    EXPECT_EQ(state_->status, "已在后台启动全盘快速索引重建…");
    // The settings are handed over again even though the scan hook refuses to start.
    EXPECT_EQ(script_.handed.size(), 2U);
}

// Both tabs share folder_scroll, and changing to the portable tab sets it back to 0. The folder
// box shows three rows, so five extra folders allow a scroll of 2 and four portable ones a scroll
// of 1.
TEST_F(SettingsSearchTest, FolderTabsKeepTheirOwnScroll) {
    search().extra_dirs = numbered("extra", 5);
    search().portable_app_dirs = numbered("app", 4);
    for (int i = 0; i < 4; ++i) {
        run("sr_sub_dn");
    }
    EXPECT_EQ(state_->folder_scroll, 2U);
    run("sr_sub_port");
    EXPECT_EQ(state_->folder_tab, 1U);
    EXPECT_EQ(state_->folder_scroll, 0U);
    for (int i = 0; i < 4; ++i) {
        run("sr_sub_dn");
    }
    EXPECT_EQ(state_->folder_scroll, 1U);  // bounded by the portable list
    RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "app1"), nullptr);
    EXPECT_EQ(text_call(canvas, "app0"), nullptr);
    EXPECT_NE(zone("sr_del_port_3"), nullptr);
    // Only the selected tab's rows have delete zones.
    EXPECT_EQ(zone("sr_del_extra_1"), nullptr);
    run("sr_del_port_3");
    // Three entries are left and fit the three rows, so the scroll falls to 0.
    EXPECT_EQ(state_->folder_scroll, 0U);
    EXPECT_EQ(state_->status, "已移除便携软件目录: app3");
    run("sr_sub_extra");
    EXPECT_EQ(state_->folder_tab, 0U);
    run("sr_del_extra_0");
    EXPECT_EQ(state_->status, "已移除额外目录: extra0");
    run("sr_sub_up");
    EXPECT_EQ(state_->folder_scroll, 0U);
}

// Six exclusions in five rows allow a scroll of 1, and two folders in three rows allow 0. The
// paint writes these limits back to the state, so the next scroll step starts from a position that
// is really shown.
TEST_F(SettingsSearchTest, PaintClampsStaleScrollsAndStoresThem) {
    search().exclude_dirs = numbered("dir", 6);
    search().extra_dirs = numbered("extra", 2);
    state_->excl_scroll = 40;
    state_->folder_scroll = 9;
    RecordingCanvas canvas = paint();
    EXPECT_EQ(state_->excl_scroll, 1U);
    EXPECT_EQ(state_->folder_scroll, 0U);
    EXPECT_NE(text_call(canvas, "dir5"), nullptr);
    EXPECT_NE(text_call(canvas, "extra0"), nullptr);
}

TEST_F(SettingsSearchTest, EmptyListsShowTheirHints) {
    RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "暂无排除目录（点击右上角“+ 选目录”或“+ 输名称”添加）"), nullptr);
    EXPECT_NE(text_call(canvas, "暂无额外索引目录（用于补充索引未自动包含的特定文件夹）"), nullptr);
    EXPECT_NE(text_call(canvas, "额外目录 (0)"), nullptr);
    run("sr_sub_port");
    EXPECT_NE(text_call(paint(), "暂无便携目录（添加绿色免安装软件文件夹，搜索“应用”可直接启动）"), nullptr);
}

TEST_F(SettingsSearchTest, TogglesFlipTheirSettings) {
    // A copy, not a reference, so the toggles below cannot change what they are compared with.
    const config::SearchCfg before = search();
    for (const char* id : {"sr_enabled", "sr_dctrl", "sr_drives", "sr_removable"}) {
        run(id);
    }
    EXPECT_EQ(search().enabled, !before.enabled);
    EXPECT_EQ(search().double_ctrl, !before.double_ctrl);
    EXPECT_EQ(search().index_drives, !before.index_drives);
    EXPECT_EQ(search().include_removable, !before.include_removable);
}

TEST_F(SettingsSearchTest, EnglishColumnHoldsNoChinese) {
    // The state was opened with the Chinese setting; the texts follow this scope, not the config.
    kx::testing::UiLanguageScope english(true);
    search().exclude_dirs = numbered("dir", 6);
    // Built again under the English scope, because the labels of the script's own drives were made
    // while the UI was Chinese.
    script_.drives = {drive("C:"), drive("G:", true)};
    run("sr_refresh_drives");
    for (const std::size_t tab : {0U, 1U}) {
        state_->folder_tab = tab;
        RecordingCanvas canvas = paint();
        EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
        // The hook still returns its Chinese status, so the page itself has to put it into
        // English.
        EXPECT_NE(text_call(canvas, "Index Status: Indexed 12 items"), nullptr);
        EXPECT_NE(text_call(canvas, "G: (Removable Disk)"), nullptr);
        EXPECT_NE(text_call(canvas, "Excluded Dirs (6 · 1-5)"), nullptr);
    }
    EXPECT_EQ(state_->status, "Drives refreshed (12:34:56) — 2 (C:, G:, 1/1)");
    script_.prompts = {"x"};
    run("sr_add_excl_kw");
    EXPECT_EQ(state_->status, "+1 (Excluded: 7)");
    script_.folders = {"C:\\Dup", "c:\\dup"};
    // The loop above left the portable tab selected, so the extra tab is chosen again before
    // folders are added.
    run("sr_sub_extra");
    run("sr_add_sub");
    EXPECT_EQ(state_->status, "Extra folder added: C:\\Dup");
    run("sr_add_sub");
    EXPECT_EQ(state_->status, "Extra folder already exists: c:\\dup");
    run("sr_rebuild");
    EXPECT_EQ(state_->status, "Full disk index rebuild started in background…");
    script_.drives.clear();
    run("sr_refresh_drives");
    EXPECT_EQ(state_->status, "Drives refreshed (12:34:56) — 0 (None, 0/0)");
}

TEST_F(SettingsSearchTest, WithoutTheHooksTheActionsSayNotAvailable) {
    config::AppConfig c = config::AppConfig::make_default();
    c.general.language = "zh-CN";
    // All hooks are empty here, and opening the page must cope with that: the drive list simply
    // stays empty.
    state_ = make_settings_state(std::move(c), 10, {}, SettingsServices{});
    EXPECT_TRUE(state_->index_drives.empty());
    for (const char* id : {"sr_rebuild", "sr_refresh_drives"}) {
        SCOPED_TRACE(id);
        state_->status.clear();
        run(id);
        EXPECT_EQ(state_->status, not_available_text());
    }
    RecordingCanvas canvas = paint();
    // Without a status hook the label is drawn with nothing after it.
    EXPECT_NE(text_call(canvas, "索引状态："), nullptr);
}

}  // namespace
}  // namespace kx::ui::settings
