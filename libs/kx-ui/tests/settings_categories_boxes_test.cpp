// The Categories and Boxes pages over a working copy: painted rows and zones, and every command
// with scripted prompts, menus and pickers.
#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/boxes.h"
#include "kx/core/diagnostics.h"
#include "kx/testing/temp_dir.h"
#include "kx/testing/ui_language.h"
#include "kx/ui/recording_canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_frame.h"
#include "kx/ui/ui_scale.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace kx::ui::settings {
namespace {

using testing::text_call;

constexpr float kU = 980;
constexpr float kV = 680;

// Scripted answers for the dialogs, menus and pickers. Each hook records what it was asked and
// then takes the next answer from its own queue. The hooks capture `this`, so the Script must stay
// in place while a state uses them.
struct Script {
    std::deque<std::optional<std::string>> prompts;
    std::deque<std::optional<std::uint32_t>> menus;
    std::deque<std::vector<std::string>> files;
    std::deque<std::optional<std::string>> folders;
    // Prompts and pickers share this one list in call order, told apart by the leading `prompt `,
    // `files ` or `folder `. Menus are not in it, so an empty list says nothing about them.
    std::vector<std::string> asked;
    std::vector<std::vector<MenuItem>> menus_shown;

    SettingsServices services() {
        SettingsServices s;
        s.prompt_dialog = [this](std::string_view title, std::string_view message, std::string_view default_text,
                                 PromptKind) {
            asked.push_back("prompt " + std::string(title) + "|" + std::string(message) + "|" +
                            std::string(default_text));
            return testing::next_answer(prompts);
        };
        s.show_popup_menu = [this](WindowHandle, std::span<const MenuItem> items) {
            // The span only borrows the caller's items, so they are copied for inspection after
            // the command has returned.
            menus_shown.emplace_back(items.begin(), items.end());
            return testing::next_answer(menus);
        };
        s.pick_files = [this](std::string_view title) {
            asked.push_back("files " + std::string(title));
            // With no scripted answer the picker returns no files, which stands for a cancelled
            // dialog.
            if (files.empty()) {
                return std::vector<std::string>{};
            }
            std::vector<std::string> answer = files.front();
            files.pop_front();
            return answer;
        };
        s.pick_folder = [this](WindowHandle, std::string_view title) {
            asked.push_back("folder " + std::string(title));
            return testing::next_answer(folders);
        };
        return s;
    }
};

// `prefix` and six lower-case hexadecimal digits.
bool is_fresh_id(std::string_view id, std::string_view prefix) {
    // The length is checked first, so the part after the prefix is exactly six characters.
    // `tab_0a1b2c` passes, while `tab_0A1B2C` and `tab_123` do not.
    if (!id.starts_with(prefix) || id.size() != prefix.size() + 6) {
        return false;
    }
    return std::ranges::all_of(id.substr(prefix.size()),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Builds a box for the Categories page and leaves the fields not named here, such as the pins and
// the patterns, at their defaults.
config::BoxSpec category(std::string id, std::string name, std::string kind, bool visible = true) {
    config::BoxSpec box;
    box.id = std::move(id);
    box.name = std::move(name);
    box.kind = std::move(kind);
    box.visible = visible;
    return box;
}

// The kind `dir` is what puts a box on the Boxes page and keeps it off the Categories page. The
// pin list is present even when empty, so tests of an absent list have to reset it.
config::BoxSpec folder(std::string id, std::string name, std::vector<std::string> pins) {
    config::BoxSpec box = category(std::move(id), std::move(name), "dir");
    box.pins = std::move(pins);
    return box;
}

// Categories and folder boxes share the one vector config.boxes, but a command's row number counts
// only the entries of its own page. With a folder box at index 0, `cat_sel_1` means the category
// at index 2. Commands work on the state alone and need no paint before them, whereas the zone
// helpers report what the latest paint left behind.
class SettingsCategoriesBoxesTest : public ::testing::Test {
protected:
    SettingsCategoriesBoxesTest() {
        core::set_diag_log_path(temp_.path() / "diag.log");
        UiScale.store(1.0);
        // The default configuration is only a start. Most tests assign their own boxes, and the
        // Chinese setting selects the labels they compare.
        config::AppConfig config = config::AppConfig::make_default();
        config.general.language = "zh-CN";
        state_ = make_settings_state(std::move(config), 4, {}, script_.services());
    }
    ~SettingsCategoriesBoxesTest() override { core::set_diag_log_path(std::nullopt); }

    RecordingCanvas paint() {
        RecordingCanvas canvas;
        (void)paint_settings(canvas, *state_, kU, kV);
        return canvas;
    }
    void run(std::string_view id) { settings_on_command(*state_, id); }
    // The live vector of the working copy. References into it end when a command adds or removes a
    // box.
    std::vector<config::BoxSpec>& boxes() { return state_->config.boxes; }
    // The ids of both kinds in stored order, which lets a test show that entries of the other page
    // did not move.
    std::vector<std::string> ids() const {
        std::vector<std::string> found;
        for (const config::BoxSpec& box : state_->config.boxes) {
            found.push_back(box.id);
        }
        return found;
    }
    const HitZone* zone(std::string_view id) const {
        for (const HitZone& z : state_->zones) {
            if (button_id(z) == id) {
                return &z;
            }
        }
        return nullptr;
    }
    // Keeps the order of the zone list, so a comparison covers the sequence of the rows as well as
    // their number.
    std::vector<std::string> zones_starting(std::string_view start) const {
        std::vector<std::string> found;
        for (const HitZone& z : state_->zones) {
            if (button_id(z).starts_with(start)) {
                found.emplace_back(button_id(z));
            }
        }
        return found;
    }
    // The `visible` flag of the first box with `id`; none without one.
    std::optional<bool> visible(std::string_view id) const {
        for (const config::BoxSpec& box : state_->config.boxes) {
            if (box.id == id) {
                return box.visible;
            }
        }
        return std::nullopt;
    }
    // The top of the zone `id`; none without one.
    std::optional<float> zone_top(std::string_view id) const {
        const HitZone* z = zone(id);
        return z != nullptr ? std::optional<float>(z->rect.y) : std::nullopt;
    }

    kx::testing::TempDir temp_;
    // Must stay above `state_`: members are destroyed in reverse order, so the state and its hooks
    // go before the Script they point to.
    Script script_;
    std::unique_ptr<SettingsState> state_;
};

// ---- Categories: painting ----

TEST_F(SettingsCategoriesBoxesTest, CategoryRowsShowMarkNameTagKindAndHiddenSuffix) {
    // A folder box stands between the two categories, and it must neither get a row nor leave a
    // gap in the numbering.
    boxes() = {category("documents", "文档", "documents"), folder("pin_a", "常用文件", {}),
               category("tab_1", "报告", "custom", false)};
    RecordingCanvas canvas = paint();
    EXPECT_EQ(zones_starting("cat_sel_"), (std::vector<std::string>{"cat_sel_0", "cat_sel_1"}));
    const DrawCall* first = text_call(canvas, "☑ 文档 · 内置 (documents)");
    const DrawCall* second = text_call(canvas, "☐ 报告 · 自定义 (custom) · 已隐藏");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // One row is 30 high, so the two categories are neighbours on the page although a box lies
    // between them in the vector.
    EXPECT_FLOAT_EQ(second->rect.y - first->rect.y, 30);
    EXPECT_EQ(second->colour, settings_colors(state_->palette).text_muted);
    // The buttons stand 4 below the first free row.
    const std::optional<float> buttons = zone_top("cat_new");
    ASSERT_TRUE(buttons.has_value());
    EXPECT_EQ(buttons, std::optional<float>(second->rect.y + 30 + 4));
    // The scrollable content has to reach below the buttons: their top plus 34 plus a margin of
    // 18.
    EXPECT_GE(state_->content_min, *buttons + 34 + 18);

    kx::testing::UiLanguageScope english(true);
    // The old calls are gone after this assignment, so `first` and `second` must not be read any
    // more. `buttons` is a copied number and stays valid.
    canvas = paint();
    EXPECT_NE(text_call(canvas, "☑ Documents · Built-in (documents)"), nullptr);
    // The rename box shows the stored name, untranslated; user names stay as typed.
    EXPECT_EQ(testing::han_texts(canvas, {"☐ 报告 · Custom (custom) · Hidden", "文档"}), std::vector<std::string>{});
}

TEST_F(SettingsCategoriesBoxesTest, TheSelectionIsPulledBackToTheLastRowAndTheSystemKindShowsTheNote) {
    boxes() = {category("a", "A", "custom"), category("system", "系统", "system")};
    // The command stores the row without a check against the list. It is the next paint that pulls
    // 7 back to 1, the last of two rows, so code running between the two can meet a row that does
    // not exist.
    run("cat_sel_7");
    EXPECT_EQ(state_->selected_category, 7u);
    RecordingCanvas canvas = paint();
    EXPECT_EQ(state_->selected_category, 1u);
    EXPECT_NE(zone("cat_kind_pick"), nullptr);
    // The days and pattern buttons are absent for the system kind and return for the custom one
    // further down.
    EXPECT_EQ(zone("cat_edit_days"), nullptr);
    EXPECT_EQ(zone("cat_edit_patterns"), nullptr);
    EXPECT_NE(text_call(canvas, "收集内容：system  ▾"), nullptr);
    run("cat_sel_0");
    (void)paint();
    EXPECT_NE(zone("cat_edit_days"), nullptr);
    EXPECT_NE(zone("cat_edit_patterns"), nullptr);
    // Not numbers: nothing changes.
    for (const char* id : {"cat_sel_x", "cat_sel_", "cat_sel_-1"}) {
        run(id);
        EXPECT_EQ(state_->selected_category, 0u) << id;
    }
    // The selection survives a page switch.
    run("cat_sel_1");
    run("tab_0");
    run("tab_4");
    EXPECT_EQ(state_->selected_category, 1u);
}

TEST_F(SettingsCategoriesBoxesTest, TheEnglishCategoriesPageHoldsNoChinese) {
    kx::testing::UiLanguageScope english(true);
    // The default categories; the rename box shows the stored name of the selected one.
    RecordingCanvas canvas = paint();
    // The second argument lists texts that may contain Chinese, here the stored name that the
    // rename box shows.
    EXPECT_EQ(testing::han_texts(canvas, {"系统"}), std::vector<std::string>{});
    EXPECT_NE(text_call(canvas, "☑ System · Built-in (system)"), nullptr);
    EXPECT_NE(text_call(canvas, "Built-in 8 system shortcuts: This PC, Network, Recycle Bin, Documents, Pictures, "
                                "Downloads, Control Panel, God Mode."),
              nullptr);
    // Selects the third default category, which has a pattern button, to cover labels that the
    // system category does not draw.
    run("cat_sel_2");
    canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas, {"文档"}), std::vector<std::string>{});
    EXPECT_NE(zone("cat_edit_patterns"), nullptr);
    EXPECT_NE(text_call(canvas, "Main Box Behavior"), nullptr);
}

// ---- Categories: commands ----

TEST_F(SettingsCategoriesBoxesTest, MovingACategoryLeavesFolderBoxesInPlace) {
    // The two categories are neighbours as rows but lie at indices 0 and 3. A move therefore swaps
    // those two entries instead of shifting one by a place, which would have carried it past
    // `pin_1` only.
    boxes() = {category("a", "A", "custom"), folder("pin_1", "P", {}), folder("pin_2", "Q", {}),
               category("b", "B", "custom")};
    run("cat_up");  // row 0: nothing
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "pin_1", "pin_2", "b"}));
    run("cat_down");
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "pin_1", "pin_2", "a"}));
    // The selection follows the moved category, so a second `cat_down` acts on `a` again and is
    // refused at the last row.
    EXPECT_EQ(state_->selected_category, 1u);
    run("cat_down");  // last row: nothing
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "pin_1", "pin_2", "a"}));
    EXPECT_EQ(state_->selected_category, 1u);
    run("cat_up");
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "pin_1", "pin_2", "b"}));
    EXPECT_EQ(state_->selected_category, 0u);
}

TEST_F(SettingsCategoriesBoxesTest, TheLastVisibleCategoryCannotBeHiddenAndHidingTheActiveTabMovesIt) {
    // The folder box in front is visible too, but it must not count as a remaining category tab.
    // If it did, hiding `b` below would be allowed.
    boxes() = {folder("pin_1", "P", {}), category("a", "A", "custom"), category("b", "B", "custom")};
    state_->config.merged.active_tab = "a";
    run("cat_toggle_visible");
    // An optional without a value does not equal false, so this also shows that the box still
    // exists.
    EXPECT_EQ(visible("a"), false);
    // The active tab may not stay on a hidden category, so it passes to `b`, the one still shown.
    EXPECT_EQ(state_->config.merged.active_tab, "b");
    EXPECT_EQ(state_->status, "");
    run("cat_sel_1");
    run("cat_toggle_visible");
    // The refused command leaves the flag as it was and reports the reason in the status line.
    EXPECT_EQ(visible("b"), true);
    EXPECT_EQ(state_->status, "至少需要保留一个显示的分类页签");
    // Showing a hidden one is always allowed; hiding a tab that is not active keeps it.
    run("cat_sel_0");
    // With `a` shown again there are two visible tabs, so hiding it a second time is allowed. The
    // active tab is `b` by then and does not change.
    run("cat_toggle_visible");
    EXPECT_EQ(visible("a"), true);
    run("cat_toggle_visible");
    EXPECT_EQ(visible("a"), false);
    EXPECT_EQ(state_->config.merged.active_tab, "b");

    kx::testing::UiLanguageScope english(true);
    run("cat_sel_1");
    run("cat_toggle_visible");
    // The message is written when the command runs, so the command is repeated after the language
    // switch instead of rereading the old status.
    EXPECT_EQ(state_->status, "At least one category tab must remain visible");
}

TEST_F(SettingsCategoriesBoxesTest, DeletingKeepsBuiltInsAndMovesTheSelection) {
    boxes() = {category("documents", "文档", "documents"), category("t1", "X", "custom"),
               category("t2", "Y", "custom"), category("t3", "Z", "custom")};
    // Row 0 has a built-in kind, so the command keeps it and leaves the selection alone.
    run("cat_del");  // built-in
    EXPECT_EQ(ids().size(), 4u);
    EXPECT_EQ(state_->selected_category, 0u);
    run("cat_sel_1");
    run("cat_del");
    EXPECT_EQ(ids(), (std::vector<std::string>{"documents", "t2", "t3"}));
    // After a deletion the row above is selected: from row 1 to 0, and below from row 2 to 1. At
    // row 0 there is none above, so the selection stays at 0.
    EXPECT_EQ(state_->selected_category, 0u);
    run("cat_sel_2");
    run("cat_del");
    EXPECT_EQ(ids(), (std::vector<std::string>{"documents", "t2"}));
    EXPECT_EQ(state_->selected_category, 1u);
    // The first row, when custom, keeps the selection at 0.
    boxes() = {category("t1", "X", "custom"), category("t2", "Y", "custom")};
    run("cat_sel_0");
    run("cat_del");
    EXPECT_EQ(ids(), (std::vector<std::string>{"t2"}));
    EXPECT_EQ(state_->selected_category, 0u);
}

TEST_F(SettingsCategoriesBoxesTest, NewCategoriesAreAppendedWithFreshIds) {
    boxes() = {category("a", "A", "custom"), folder("pin_1", "P", {})};
    // A blank answer and a cancel both add nothing. The third answer is stored without the blanks
    // around it.
    script_.prompts = {"   ", std::nullopt, "  周报 "};
    run("cat_new");
    run("cat_new");
    EXPECT_EQ(ids().size(), 2u);
    run("cat_new");
    ASSERT_EQ(ids().size(), 3u);
    // The new category goes to the end of the whole vector, behind the folder box, and not behind
    // the last category.
    const config::BoxSpec& added = boxes().back();
    EXPECT_TRUE(is_fresh_id(added.id, "tab_")) << added.id;
    EXPECT_EQ(added.name, "周报");
    EXPECT_EQ(added.kind, "custom");
    EXPECT_EQ(added.recent_days, 7);
    EXPECT_TRUE(added.visible);
    // Adding does not move the selection to the new row, so the next category command still acts
    // on `a`.
    EXPECT_EQ(state_->selected_category, 0u);
    EXPECT_EQ(script_.asked.back(), "prompt 新建分类页签|页签名称：|新分类");
    RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "☑ 周报 · 自定义 (custom)"), nullptr);
}

TEST_F(SettingsCategoriesBoxesTest, DaysAreClampedAndRecentNamesFollow) {
    boxes() = {category("recent", "最近 7 天", "recent")};
    boxes()[0].recent_days = 7;
    struct Case {
        std::optional<std::string> answer;
        std::int32_t days;
        std::string name;
    };
    // The cases run in order on the same box without a reset, so a rejected answer is expected to
    // keep the 365 of the case before. The days are limited to 0 through 365, but the name shows
    // at least 1: both -3 and 0 store 0 days and give a name with 1.
    const Case cases[] = {
        {"-3", 0, "最近 1 天"}, {"999", 365, "最近 365 天"}, {"x", 365, "最近 365 天"},
        {std::nullopt, 365, "最近 365 天"}, {" +12 ", 12, "最近 12 天"}, {"0", 0, "最近 1 天"},
    };
    for (const Case& c : cases) {
        script_.prompts = {c.answer};
        run("cat_edit_days");
        EXPECT_EQ(boxes()[0].recent_days, c.days) << c.answer.value_or("(cancel)");
        EXPECT_EQ(boxes()[0].name, c.name) << c.answer.value_or("(cancel)");
    }
    // The first prompt offers the 7 stored before the loop and not the result of a case.
    EXPECT_EQ(script_.asked.front(), "prompt 最近 N 天|输入天数（0 表示不限，1-365）：|7");
    // Another kind, or a name without the prefix, keeps its name.
    boxes() = {category("t", "最近 7 天", "custom"), category("recent", "近期", "recent")};
    script_.prompts = {"3", "4"};
    run("cat_edit_days");
    run("cat_sel_1");
    run("cat_edit_days");
    EXPECT_EQ(boxes()[0].name, "最近 7 天");
    EXPECT_EQ(boxes()[0].recent_days, 3);
    EXPECT_EQ(boxes()[1].name, "近期");
    EXPECT_EQ(boxes()[1].recent_days, 4);
}

TEST_F(SettingsCategoriesBoxesTest, PatternsSplitAtAsciiSeparatorsOnly) {
    boxes() = {category("t", "T", "custom")};
    boxes()[0].patterns = {".doc", "*.txt"};
    // Comma, semicolon and space separate, so the first answer gives four patterns. The full-width
    // marks in the second are ordinary characters, which leaves it as a single pattern.
    script_.prompts = {".pdf,*.xlsx;报告 a", "a，b；c", std::nullopt, ""};
    run("cat_edit_patterns");
    // The stored patterns are offered joined with a comma and a space, a form that the same split
    // reads back unchanged.
    EXPECT_EQ(script_.asked.back(), "prompt 扩展名或通配符|用逗号或空格分隔（如 .pdf, *.xlsx, 报告）：|.doc, *.txt");
    EXPECT_EQ(boxes()[0].patterns, (std::vector<std::string>{".pdf", "*.xlsx", "报告", "a"}));
    run("cat_edit_patterns");
    EXPECT_EQ(boxes()[0].patterns, (std::vector<std::string>{"a，b；c"}));
    run("cat_edit_patterns");  // cancelled
    EXPECT_EQ(boxes()[0].patterns, (std::vector<std::string>{"a，b；c"}));
    // An empty answer is not a cancel here: it clears the list, unlike the rename prompt, where a
    // blank answer is ignored.
    run("cat_edit_patterns");  // empty: cleared
    EXPECT_TRUE(boxes()[0].patterns.empty());
}

TEST_F(SettingsCategoriesBoxesTest, RenameAndKindMenuStoreTheAnswers) {
    boxes() = {category("images", "图片", "images")};
    script_.prompts = {"  ", std::nullopt, " 照片 "};
    run("cat_rename");
    run("cat_rename");
    EXPECT_EQ(boxes()[0].name, "图片");
    run("cat_rename");
    EXPECT_EQ(boxes()[0].name, "照片");
    EXPECT_EQ(script_.asked.front(), "prompt 页签名称|输入新的页签名称：|图片");

    // The three answers pick an entry, dismiss the menu and pick another one.
    script_.menus = {9, std::nullopt, 8};
    run("cat_kind_pick");
    ASSERT_EQ(script_.menus_shown.size(), 1u);
    // Refers to an element of `menus_shown`. The next menu appends to that vector and may move its
    // elements, so the checks on `items` have to come before the second `cat_kind_pick`.
    const std::vector<MenuItem>& items = script_.menus_shown[0];
    ASSERT_EQ(items.size(), 9u);
    std::vector<std::uint32_t> item_ids;
    for (const MenuItem& item : items) {
        item_ids.push_back(item.id);
    }
    // The system kind stands first in the menu but has the id 9, so position and id differ.
    // Position 4 happens to hold id 4, the entry checked for `images`.
    EXPECT_EQ(item_ids, (std::vector<std::uint32_t>{9, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(items[4].checked);  // images
    EXPECT_FALSE(items[0].checked);
    EXPECT_EQ(boxes()[0].kind, "system");
    run("cat_kind_pick");  // dismissed
    EXPECT_EQ(boxes()[0].kind, "system");
    run("cat_kind_pick");
    EXPECT_EQ(boxes()[0].kind, "custom");
    // Changing the kind twice did not touch the name the user had given.
    EXPECT_EQ(boxes()[0].name, "照片");
}

TEST_F(SettingsCategoriesBoxesTest, TheMergedBoxTogglesFlipTheirFlags) {
    // A copy taken before the commands, so the checks depend on the flips and not on what the
    // defaults are.
    const config::BoxSpec before = state_->config.merged;
    run("cat_tab_hover");
    run("cat_autosize");
    run("cat_autoarr");
    EXPECT_EQ(state_->config.merged.tab_hover, !before.tab_hover);
    EXPECT_EQ(state_->config.merged.auto_size, !before.auto_size);
    EXPECT_EQ(state_->config.merged.auto_arrange, !before.auto_arrange);
    // The three flags belong to the merged box, so the list of boxes must still equal the default
    // one.
    EXPECT_EQ(state_->config.boxes, config::AppConfig::make_default().boxes);
}

TEST_F(SettingsCategoriesBoxesTest, CommandsOutsideTheListChangeNothing) {
    // A list with a folder box only: the page has no category rows, yet the stored selection is 0
    // and the vector is not empty. Using the row number directly as an index would change the
    // folder box.
    boxes() = {folder("pin_1", "P", {"C:\\a"})};
    const std::vector<config::BoxSpec> before = boxes();
    // Usable answers are ready, so a command that wrongly asked would also get a value to store,
    // and the comparison below would show it.
    script_.prompts = {"x", "x", "x"};
    script_.menus = {1};
    for (const char* id : {"cat_del", "cat_up", "cat_down", "cat_toggle_visible", "cat_rename", "cat_kind_pick",
                           "cat_edit_days", "cat_edit_patterns"}) {
        run(id);
    }
    EXPECT_EQ(boxes(), before);
    EXPECT_TRUE(script_.asked.empty());
    (void)paint();
    // The controls of a single category disappear without a selection, while those of the merged
    // box remain.
    EXPECT_EQ(zone("cat_toggle_visible"), nullptr);
    EXPECT_NE(zone("cat_tab_hover"), nullptr);
}

// ---- Boxes ----

class SettingsBoxesPageTest : public SettingsCategoriesBoxesTest {
protected:
    SettingsBoxesPageTest() { state_->page = 5; }
};

TEST_F(SettingsBoxesPageTest, RowsShowNameAndCountAndTheFirstTenPins) {
    // Twelve pins, two more than the page lists, so that the count in the row and the number of
    // listed items differ.
    std::vector<std::string> pins;
    for (int i = 0; i < 12; ++i) {
        pins.push_back("C:\\f" + std::to_string(i));
    }
    boxes() = {folder("pin_1", "常用文件", pins), category("a", "A", "custom"), folder("pin_2", "工作", {})};
    // Indexing goes by the vector, so [2] is the box that the page knows as row 1. Its pin list is
    // now absent, which must count as 0 items.
    boxes()[2].pins.reset();
    RecordingCanvas canvas = paint();
    EXPECT_EQ(zones_starting("pin_sel_"), (std::vector<std::string>{"pin_sel_0", "pin_sel_1"}));
    EXPECT_NE(text_call(canvas, "常用文件 · 12 项"), nullptr);
    EXPECT_NE(text_call(canvas, "工作 · 0 项"), nullptr);
    std::vector<std::string> expected_items;
    for (int i = 0; i < 10; ++i) {
        expected_items.push_back("pin_item_" + std::to_string(i));
    }
    EXPECT_EQ(zones_starting("pin_item_"), expected_items);
    EXPECT_NE(text_call(canvas, "C:\\f9"), nullptr);
    EXPECT_EQ(text_call(canvas, "C:\\f10"), nullptr);
    const std::optional<float> last_item = zone_top("pin_item_9");
    ASSERT_TRUE(last_item.has_value());
    // The buttons stand below the tenth item: one item height of 23 plus a gap of 8.
    EXPECT_EQ(zone_top("pin_add_files"), std::optional<float>(*last_item + 23 + 8));
    // Any index is stored; `pin_sel_` resets it.
    run("pin_item_11");
    // Item 11 exists in the list but is not drawn. The command stores the number without checking
    // it against the drawn rows.
    EXPECT_EQ(state_->selected_pin, 11u);
    run("pin_sel_1");
    EXPECT_EQ(state_->selected_box, 1u);
    // Choosing a box returns the pin selection to the first item, as the old number has no meaning
    // in the other list.
    EXPECT_EQ(state_->selected_pin, 0u);
    canvas = paint();
    EXPECT_TRUE(zones_starting("pin_item_").empty());
    // An absent list draws no items, but the buttons of the selected box are still there.
    EXPECT_NE(zone("pin_clear"), nullptr);
}

TEST_F(SettingsBoxesPageTest, WithoutBoxesTheNoteTakesTheFirstSlotAndTheRightColumnIsEmpty) {
    boxes() = {category("a", "A", "custom")};
    RecordingCanvas canvas = paint();
    const DrawCall* note = text_call(canvas, "还没有独立格子，点下方「新建格子」添加");
    ASSERT_NE(note, nullptr);
    // The note takes the place of one row, so the buttons stand 30 + 4 below it, just as after a
    // single box.
    EXPECT_EQ(zone_top("pin_new"), std::optional<float>(note->rect.y + 30 + 4));
    // The heading of the right column stays, but the buttons need a selected box.
    EXPECT_EQ(zone("pin_add_files"), nullptr);
    EXPECT_NE(text_call(canvas, "格子里的文件 / 文件夹"), nullptr);
}

TEST_F(SettingsBoxesPageTest, NewBoxesAreAppendedAndTheSelectionStays) {
    boxes() = {folder("pin_1", "P", {}), category("a", "A", "custom")};
    script_.prompts = {" ", std::nullopt, std::string("常用文件")};
    run("pin_new");
    run("pin_new");
    EXPECT_EQ(ids().size(), 2u);
    run("pin_new");
    ASSERT_EQ(ids().size(), 3u);
    EXPECT_EQ(script_.asked.back(), "prompt 新建格子|输入格子名称：|常用文件");
    const config::BoxSpec& added = boxes().back();
    EXPECT_TRUE(is_fresh_id(added.id, "pin_")) << added.id;
    EXPECT_EQ(added.kind, "dir");
    EXPECT_EQ(added.name, "常用文件");
    // Passes only if the list is present and empty, since an absent list does not equal an empty
    // vector.
    EXPECT_EQ(added.pins, std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(added.x_ratio, 0.36);
    EXPECT_DOUBLE_EQ(added.y_ratio, 0.06);
    EXPECT_DOUBLE_EQ(added.width, 260.0);
    // The new box is not selected, so pins added next still go to the first one.
    EXPECT_EQ(state_->selected_box, 0u);
    RecordingCanvas canvas = paint();
    EXPECT_NE(text_call(canvas, "常用文件 · 0 项"), nullptr);
}

TEST_F(SettingsBoxesPageTest, PinsAreAddedUnlessEqualIgnoringAsciiCase) {
    boxes() = {folder("pin_1", "P", {}), folder("pin_2", "Q", {})};
    boxes()[0].pins.reset();
    // The first pick is cancelled and the second has four files, two of which differ only in ASCII
    // case.
    script_.files = {{}, {"C:\\A.txt", "c:\\a.txt", "C:\\é.txt", "C:\\É.txt"}};
    run("pin_add_files");  // cancelled: an absent list still becomes empty
    ASSERT_TRUE(boxes()[0].pins.has_value());
    EXPECT_TRUE(boxes()[0].pins->empty());
    run("pin_add_files");
    // Duplicates are found within one pick too, and the first spelling is kept. The accented pair
    // stays because only ASCII letters are compared without case.
    EXPECT_EQ(*boxes()[0].pins, (std::vector<std::string>{"C:\\A.txt", "C:\\é.txt", "C:\\É.txt"}));
    EXPECT_EQ(script_.asked.back(), "files 添加文件到格子");
    // A cancel, a path equal to a stored one except for case, and a new folder. Only the last is
    // added, so files and folders share one list and one duplicate check.
    script_.folders = {std::nullopt, "c:\\A.TXT", "D:\\Work"};
    run("pin_add_folder");
    run("pin_add_folder");
    run("pin_add_folder");
    EXPECT_EQ(*boxes()[0].pins, (std::vector<std::string>{"C:\\A.txt", "C:\\é.txt", "C:\\É.txt", "D:\\Work"}));
    EXPECT_EQ(script_.asked.back(), "folder 添加文件夹到格子");
    // The commands act on the selected box alone, so the second one stays empty.
    EXPECT_TRUE(boxes()[1].pins->empty());
}

TEST_F(SettingsBoxesPageTest, RemovingAndClearingPins) {
    boxes() = {folder("pin_1", "P", {"a", "b", "c"})};
    run("pin_item_2");
    run("pin_del_item");
    EXPECT_EQ(*boxes()[0].pins, (std::vector<std::string>{"a", "b"}));
    // Removing item 2 selects the item above it, 1. Removing item 0 further down leaves the
    // selection at 0.
    EXPECT_EQ(state_->selected_pin, 1u);
    // Stored although the list has only two items. The removal then has to check the number
    // itself, and it does nothing.
    run("pin_item_5");
    run("pin_del_item");  // outside the list
    EXPECT_EQ(*boxes()[0].pins, (std::vector<std::string>{"a", "b"}));
    run("pin_item_0");
    run("pin_del_item");
    EXPECT_EQ(*boxes()[0].pins, (std::vector<std::string>{"b"}));
    EXPECT_EQ(state_->selected_pin, 0u);
    run("pin_clear");
    EXPECT_EQ(*boxes()[0].pins, std::vector<std::string>{});
    // Removing from an emptied list is harmless: the list stays empty and the selection stays at
    // 0.
    run("pin_del_item");
    EXPECT_EQ(*boxes()[0].pins, std::vector<std::string>{});
    EXPECT_EQ(state_->selected_pin, 0u);
}

TEST_F(SettingsBoxesPageTest, MovingAndRemovingBoxes) {
    // The two boxes are rows 0 and 1 but lie at indices 0 and 3, with categories between them that
    // must keep their places.
    boxes() = {folder("p1", "P", {}), category("a", "A", "custom"), category("b", "B", "custom"),
               folder("p2", "Q", {"x"})};
    // An unusual pin number, set so that the check after the move can tell whether the move kept
    // it.
    run("pin_item_3");
    run("pin_up");  // first: nothing
    EXPECT_EQ(ids(), (std::vector<std::string>{"p1", "a", "b", "p2"}));
    run("pin_down");
    // The boxes trade places across the categories, and the selection goes with `p1` to row 1.
    EXPECT_EQ(ids(), (std::vector<std::string>{"p2", "a", "b", "p1"}));
    EXPECT_EQ(state_->selected_box, 1u);
    EXPECT_EQ(state_->selected_pin, 3u);
    run("pin_down");  // last: nothing
    EXPECT_EQ(ids(), (std::vector<std::string>{"p2", "a", "b", "p1"}));
    run("pin_del");
    EXPECT_EQ(ids(), (std::vector<std::string>{"p2", "a", "b"}));
    // Deleting the last row selects the one above. After the second deletion no row is left and
    // the number is 0 again, which then names no box.
    EXPECT_EQ(state_->selected_box, 0u);
    run("pin_del");
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(state_->selected_box, 0u);
    RecordingCanvas canvas = paint();
    EXPECT_EQ(zone("pin_add_files"), nullptr);
    EXPECT_TRUE(zones_starting("pin_item_").empty());
    // Outside the list: the commands change nothing, the pickers are not opened.
    script_.folders = {"C:\\x"};
    for (const char* id : {"pin_del", "pin_up", "pin_down", "pin_add_files", "pin_add_folder", "pin_del_item",
                           "pin_clear"}) {
        run(id);
    }
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(script_.asked.empty());
}

TEST_F(SettingsBoxesPageTest, TheEnglishBoxesPageHoldsNoChinese) {
    kx::testing::UiLanguageScope english(true);
    boxes() = {category("a", "A", "custom")};
    RecordingCanvas canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    EXPECT_NE(text_call(canvas, "No standalone boxes yet. Click New Box below."), nullptr);
    boxes() = {folder("p1", "Work", {"C:\\x"})};
    canvas = paint();
    EXPECT_EQ(testing::han_texts(canvas), std::vector<std::string>{});
    EXPECT_NE(text_call(canvas, "Work · 1 items"), nullptr);
    // A cancel is enough here, as the prompt's texts are recorded before the answer is given.
    script_.prompts = {std::nullopt};
    run("pin_new");
    // The suggested name is translated as well, so a box created with the default answer gets an
    // English name.
    EXPECT_EQ(script_.asked.back(), "prompt New Box|Enter box name:|Pinned Files");
}

}  // namespace
}  // namespace kx::ui::settings
