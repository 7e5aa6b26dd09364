// The Categories page's painter and commands.
#include "kx/ui/settings_window/page_categories.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "kx/core/config/boxes.h"
#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/ui/settings_window/settings_flows.h"
#include "kx/ui/settings_window/settings_utilities.h"
#include "kx/ui/settings_window/settings_widgets.h"

namespace kx::ui::settings {

namespace {

using language::tr;

// Each row is 26 high, so this step leaves a gap of 4. The row loop in `left_column` relies on the
// step being larger than the row: a smaller one would make neighbouring click zones overlap.
constexpr float kRowStep = 30;
// Only the top byte, the alpha, is set: 0x2D is 45 of 255, about 18 percent. `left_column` clears
// the accent's own alpha and ors this in, so the selected row shows as a light tint of the accent.
constexpr Color kSelectedRowAlpha = 0x2D000000;

// One entry of the kind menu. `id` travels through the menu as the chosen value, `kind` is the
// text stored in `BoxSpec::kind`, and the last two are labels.
struct KindRow {
    std::uint32_t id;
    std::string_view kind;
    std::string_view zh;
    std::string_view en;  // empty: through `tr`
};

// Array order is menu order, while the ids only have to be distinct: "system" comes first although
// its id is 9. `pick_kind` maps an id back to its kind by searching this table, so rows can move
// freely but two rows must not share an id.
constexpr KindRow kKinds[] = {
    {9, "system", "内置 · 系统（此电脑 / 回收站 / 控制面板 / 上帝模式等）",
     "Built-in · System (This PC / Recycle Bin / Control Panel / God Mode)"},
    {1, "programs", "内置 · 程序（快捷方式 / exe / bat）", {}},
    {2, "documents", "内置 · 文档（文字 / 表格 / PPT / PDF）", {}},
    {3, "folders", "内置 · 文件夹", {}},
    {4, "images", "内置 · 图片", {}},
    {5, "archives", "内置 · 压缩包", {}},
    {6, "recent", "内置 · 最近 N 天", {}},
    {7, "other", "内置 · 其他", {}},
    {8, "custom", "自定义规则（扩展名 / 通配符 / 最近天数）", {}},
};

TextStyle row_style(float size) {
    return {.size = size, .weight = FontWeight::Normal, .align = TextAlign::Leading, .vcentre = true, .wrap = false};
}

bool is_builtin_id(std::string_view id) {
    return std::ranges::find(config::kBuiltinBoxIds, id) != std::ranges::end(config::kBuiltinBoxIds);
}

// The first box with the id of the category at `selected_category`, or null.
config::BoxSpec* selected_category_box(SettingsState& state) {
    // `selected_category` counts rows of the category view, not elements of `boxes`, so it has to
    // go through `positions`. With positions {0, 2, 3}, a selection of 1 means `boxes[2]`. A
    // selection past the end, or an empty view, gives null. The returned pointer refers into the
    // vector and dies with any insertion or removal.
    std::vector<config::BoxSpec>& boxes = state.config.boxes;
    const std::vector<std::size_t> positions = category_box_positions(boxes);
    if (state.selected_category >= positions.size()) {
        return nullptr;
    }
    const std::string id = boxes[positions[state.selected_category]].id;
    for (config::BoxSpec& box : boxes) {
        if (box.id == id) {
            return &box;
        }
    }
    return nullptr;
}

// The same box again after a modal prompt or menu, found by its id.
config::BoxSpec* box_with_id(SettingsState& state, std::string_view id) {
    // Null means the box is gone, so callers test for it before they write.
    for (config::BoxSpec& box : state.config.boxes) {
        if (box.id == id) {
            return &box;
        }
    }
    return nullptr;
}

// Builds the row's label from the mark, name, origin and kind, with a suffix for hidden boxes. The
// name goes through `english_box_name` for display only; the stored name stays as it is.
std::string row_text(const config::BoxSpec& box) {
    std::string text = box.visible ? "☑ " : "☐ ";
    text += language::english_box_name(box.name);
    text += " · ";
    text += tr(is_builtin_id(box.id) ? "内置" : "自定义");
    text += " (" + box.kind + ")";
    if (!box.visible) {
        text += pick_text(" · 已隐藏", " · Hidden");
    }
    return text;
}

// Puts a separator only between entries: {".pdf", "*.docx"} becomes ".pdf, *.docx", and an empty
// list gives an empty text. The same form fills the text box and the prompt of `edit_patterns`,
// whose answer is split back into a list.
std::string joined_patterns(const config::BoxSpec& box) {
    std::string text;
    for (const std::string& pattern : box.patterns) {
        if (!text.empty()) {
            text += ", ";
        }
        text += pattern;
    }
    return text;
}

// Returns the button line's y.
float left_column(Canvas& canvas, SettingsState& state, const std::vector<config::BoxSpec>& list, float top,
                  float w) {
    const SettingsColors c = settings_colors(state.palette);
    // The heading moves `y` on to the first row; from there row i sits at that y plus 30 * i.
    float y = top;
    draw_section_heading(canvas, state, pick_text("页签顺序与显示状态", "Tab Order & Visibility"), 18, y, w);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const config::BoxSpec& box = list[i];
        const RectF row{18, y, w, 26};
        const Color fill = i == state.selected_category ? (c.accent & 0x00FFFFFF) | kSelectedRowAlpha : c.surface;
        canvas.fill_round_rect(row, 5, fill);
        canvas.draw_text(row_text(box), {26, y, w - 16, 26}, row_style(11.5f), box.visible ? c.text : c.text_muted);
        // The view index is written into the zone's id, so a click on the third row arrives as
        // "cat_sel_2" and reaches `select_category` with 2. The prefix has to stay the same as in
        // `kFamilies`.
        state.zones.push_back({ButtonZone{"cat_sel_" + std::to_string(i)}, row});
        y += kRowStep;
    }
    // The buttons follow the last row rather than a fixed place, so they move down by 30 with each
    // category added. They stand 6 apart: the first ends at 18 + 84 = 102 and the next begins at
    // 108.
    const float by = y + 4;
    draw_settings_button(canvas, state, "cat_new", tr("新建页签"), ButtonStyle::Primary, {18, by, 84, 28});
    draw_settings_button(canvas, state, "cat_del", tr("删除"), ButtonStyle::Secondary, {108, by, 56, 28});
    draw_settings_button(canvas, state, "cat_up", tr("↑ 上移"), ButtonStyle::Secondary, {170, by, 64, 28});
    draw_settings_button(canvas, state, "cat_down", tr("↓ 下移"), ButtonStyle::Secondary, {240, by, 64, 28});
    return by;
}

// Returns the column's final y.
float right_column(Canvas& canvas, SettingsState& state, const std::vector<config::BoxSpec>& list, float x, float top,
                   float w) {
    const SettingsColors c = settings_colors(state.palette);
    float y = top;
    draw_section_heading(canvas, state, tr("当前页签规则"), x, y, w);
    // False only when there are no categories once `page_categories` has clamped the selection.
    // The page then shows just the window settings below.
    if (state.selected_category < list.size()) {
        const config::BoxSpec& box = list[state.selected_category];
        draw_checkbox_row(canvas, state, "cat_toggle_visible",
                          pick_text("在桌面格子中显示此标签（默认显示）", "Show this tab in the desktop box (default on)"),
                          box.visible, x, y, w);
        draw_text_box(canvas, state, "cat_rename", tr("页签名称"), box.name, tr("分类名"), x, y, w);
        // A button takes a fixed rectangle and does not move `y`, unlike the row helpers, so the
        // step of 32 is added by hand: 26 for the button and 6 of space.
        draw_settings_button(canvas, state, "cat_kind_pick", tr("收集内容：") + box.kind + "  ▾",
                             ButtonStyle::Secondary, {x, y, w, 26});
        y += 32;
        // The system kind gets an explanation in place of the day and pattern boxes. Those values
        // stay stored in the box and show again if another kind is picked.
        if (box.kind == "system") {
            canvas.draw_text(pick_text("内置 8 项快捷系统入口：此电脑、网上邻居、回收站、我的文档、我的图片、我的下载、控制面板、"
                                       "上帝模式。",
                                       "Built-in 8 system shortcuts: This PC, Network, Recycle Bin, Documents, Pictures, "
                                       "Downloads, Control Panel, God Mode."),
                             {x, y, w, 44},
                             {.size = 11, .weight = FontWeight::Normal, .align = TextAlign::Leading, .vcentre = false,
                              .wrap = true},
                             c.text_muted);
            y += 48;
        } else {
            draw_text_box(canvas, state, "cat_edit_days", tr("只收最近 N 天（0=不限）"), std::to_string(box.recent_days),
                          "0", x, y, w);
            draw_text_box(canvas, state, "cat_edit_patterns", tr("扩展名或通配符"), joined_patterns(box),
                          tr("例如 .pdf, *.docx"), x, y, w);
        }
    }
    y += 12;
    draw_section_heading(canvas, state, tr("主窗口行为"), x, y, w);
    // These three settings belong to the merged window as a whole, not to the selected category,
    // which is why they are drawn outside the test above.
    const config::BoxSpec& merged = state.config.merged;
    draw_checkbox_row(canvas, state, "cat_tab_hover", tr("鼠标移到页签上就切换分类（不勾 = 单击切换）"), merged.tab_hover, x,
                      y, w);
    draw_checkbox_row(canvas, state, "cat_autosize", tr("自动大小（宽度按条目数与页签数计算）"), merged.auto_size, x, y, w);
    draw_checkbox_row(canvas, state, "cat_autoarr", tr("自动排列（贴左上角，不压日期面板）"), merged.auto_arrange, x, y,
                      w);
    return y;
}

// Asks for a name and appends a custom category. A cancelled prompt and a name of nothing but
// white space both leave the configuration unchanged. The selection is not moved to the new row.
void new_category(SettingsState& state) {
    const std::optional<std::string> answer = ask_text(state, tr("新建分类页签"), tr("页签名称："), tr("新分类"));
    if (!answer) {
        return;
    }
    // The trimmed name is a view into `answer`, so it has to be copied into the box while `answer`
    // is still alive.
    const std::string_view name = core::trim_white_space(*answer);
    if (name.empty()) {
        return;
    }
    config::BoxSpec box = config::BoxSpec::make_default();
    // The id is worked out against the current boxes, so this must come before the push. Other
    // methods find boxes by id and stop at the first match, which makes a duplicate unreachable
    // for them.
    box.id = config::fresh_box_id(state.config.boxes, "tab_");
    box.name = std::string(name);
    box.kind = "custom";
    box.recent_days = 7;
    state.config.boxes.push_back(std::move(box));
}

void delete_category(SettingsState& state) {
    const config::BoxSpec* box = selected_category_box(state);
    // Besides an invalid selection, this turns away any box that `custom_box_exists` does not
    // accept, and does so without a message.
    if (box == nullptr || !custom_box_exists(state.config.boxes, box->id)) {
        return;
    }
    // Copied because the removal below shifts or destroys the element `box` points to, and a
    // reference to its id would go with it.
    const std::string id = box->id;
    remove_boxes_with_id(state.config.boxes, id);
    // The selection steps to the row above: deleting row 4 of 0 to 4 selects row 3, the new last
    // one. At row 0 it stays, since a step down would wrap the unsigned value.
    if (state.selected_category > 0) {
        --state.selected_category;
    }
}

// Moves the selected category one place within the view; `positions` tells `move_in_view` which
// elements of `boxes` belong to that view. The selection follows the moved box, and an empty
// result leaves it alone.
void move_category(SettingsState& state, MoveDirection direction) {
    const std::vector<std::size_t> positions = category_box_positions(state.config.boxes);
    if (state.selected_category >= positions.size()) {
        return;
    }
    if (const std::optional<std::size_t> moved = move_in_view(
            state.config.boxes, positions, static_cast<std::size_t>(state.selected_category), direction)) {
        state.selected_category = *moved;
    }
}

void move_category_up(SettingsState& state) {
    move_category(state, MoveDirection::Up);
}

void move_category_down(SettingsState& state) {
    move_category(state, MoveDirection::Down);
}

void toggle_visible(SettingsState& state) {
    config::BoxSpec* box = selected_category_box(state);
    if (box == nullptr) {
        return;
    }
    // Only hiding is refused here. A hidden box passes even when the count is 1 or 0, so it can
    // always be shown again.
    if (count_visible_categories(state.config.boxes) <= 1 && box->visible) {
        set_status(state, "至少需要保留一个显示的分类页签", "At least one category tab must remain visible");
        return;
    }
    box->visible = !box->visible;
    // The flag has already been flipped, so this goes on only when the box was just hidden and was
    // also the active tab.
    if (box->visible || state.config.merged.active_tab != box->id) {
        return;
    }
    // The active tab must not point at a hidden category, so the first visible box in stored order
    // that is not a folder box takes over. With A hidden and active, B hidden and C visible, C
    // becomes active.
    for (const config::BoxSpec& other : state.config.boxes) {
        if (!config::is_folder_box(other) && other.visible) {
            state.config.merged.active_tab = other.id;
            return;
        }
    }
}

void rename_category(SettingsState& state) {
    const config::BoxSpec* box = selected_category_box(state);
    if (box == nullptr) {
        return;
    }
    // The id is kept instead of the pointer, because the boxes may have changed by the time the
    // prompt returns. The other prompting commands follow the same pattern: copy the id, ask, look
    // the box up again, then write.
    const std::string id = box->id;
    const std::optional<std::string> answer = ask_text(state, tr("页签名称"), tr("输入新的页签名称："), box->name);
    if (!answer) {
        return;
    }
    const std::string_view name = core::trim_white_space(*answer);
    config::BoxSpec* target = box_with_id(state, id);
    // An empty name is dropped and the old one stays, as it does when the box no longer exists.
    if (!name.empty() && target != nullptr) {
        target->name = std::string(name);
    }
}

void pick_kind(SettingsState& state) {
    const config::BoxSpec* box = selected_category_box(state);
    if (box == nullptr) {
        return;
    }
    const std::string id = box->id;
    std::vector<std::string> labels;
    // Labels are built in table order, so `labels[i]` belongs to `kKinds[i]` in the next loop. A
    // row with its own English text uses `pick_text`; the others are translated from the Chinese
    // one.
    for (const KindRow& row : kKinds) {
        labels.push_back(row.en.empty() ? tr(row.zh) : std::string(pick_text(row.zh, row.en)));
    }
    std::vector<KeyedChoice> rows;
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        rows.push_back({kKinds[i].kind, kKinds[i].id, labels[i]});
    }
    const std::optional<std::uint32_t> chosen = choose_from_menu(state, keyed_choice_items(rows, box->kind));
    if (!chosen) {
        return;
    }
    config::BoxSpec* target = box_with_id(state, id);
    // Turns the menu's id back into the stored kind: 4 sets "images". An id that is not in the
    // table changes nothing.
    for (const KindRow& row : kKinds) {
        if (row.id == *chosen && target != nullptr) {
            target->kind = std::string(row.kind);
        }
    }
}

void edit_days(SettingsState& state) {
    const config::BoxSpec* box = selected_category_box(state);
    if (box == nullptr) {
        return;
    }
    const std::string id = box->id;
    // Starts as the current value for the prompt to show and receives the answer. The box itself
    // is not touched until the prompt has succeeded.
    std::int32_t days = box->recent_days;
    // Negative answers clamp to 0 (no limit), large ones to 365.
    if (!ask_whole_number(state, tr("最近 N 天"), tr("输入天数（0 表示不限，1-365）："), days, 0, 365)) {
        return;
    }
    config::BoxSpec* target = box_with_id(state, id);
    if (target == nullptr) {
        return;
    }
    target->recent_days = days;
    // A name of the generated form follows the number: "最近 7 天" becomes "最近 30 天" after an answer
    // of 30. A name without that prefix, trailing space included, counts as the user's own and is
    // kept.
    if (target->kind == "recent" && target->name.starts_with("最近 ")) {
        target->name = "最近 " + std::to_string(std::max(days, 1)) + " 天";
    }
}

void edit_patterns(SettingsState& state) {
    const config::BoxSpec* box = selected_category_box(state);
    if (box == nullptr) {
        return;
    }
    const std::string id = box->id;
    const std::optional<std::string> answer = ask_text(
        state, tr("扩展名或通配符"), tr("用逗号或空格分隔（如 .pdf, *.xlsx, 报告）："), joined_patterns(*box));
    if (!answer) {
        return;
    }
    if (config::BoxSpec* target = box_with_id(state, id)) {
        // The answer replaces the whole list. That is why the prompt opens with the current
        // patterns: what the user leaves out is removed.
        target->patterns = split_token_list(*answer);
    }
}

void flip_tab_hover(SettingsState& state) {
    state.config.merged.tab_hover = !state.config.merged.tab_hover;
}

void flip_auto_size(SettingsState& state) {
    state.config.merged.auto_size = !state.config.merged.auto_size;
}

void flip_auto_arrange(SettingsState& state) {
    state.config.merged.auto_arrange = !state.config.merged.auto_arrange;
}

// Stores the index unchecked. `page_categories` clamps it on the next paint, and the commands that
// use it test the range themselves.
void select_category(SettingsState& state, std::uint64_t index) {
    state.selected_category = index;
}

// The ids must match those passed to the drawing helpers above exactly; a control whose id is
// missing here has no handler on this page.
constexpr ExactCommand kCommands[] = {
    {"cat_new", new_category},
    {"cat_del", delete_category},
    {"cat_up", move_category_up},
    {"cat_down", move_category_down},
    {"cat_toggle_visible", toggle_visible},
    {"cat_rename", rename_category},
    {"cat_kind_pick", pick_kind},
    {"cat_edit_days", edit_days},
    {"cat_edit_patterns", edit_patterns},
    {"cat_tab_hover", flip_tab_hover},
    {"cat_autosize", flip_auto_size},
    {"cat_autoarr", flip_auto_arrange},
};

// Rows are numbered at run time, so they are matched by prefix and the number after it is handed
// to the handler.
constexpr FamilyCommand kFamilies[] = {
    {"cat_sel_", nullptr, select_category},
};

}  // namespace

// Paints both columns from one copied list, so the painters cannot change the configuration
// through it. Each row's index in that list is the value stored in `selected_category`.
void page_categories(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    std::vector<config::BoxSpec> list;
    for (const auto box : config::category_boxes(state.config.boxes)) {
        list.push_back(box.get());
    }
    // Runs before either column is drawn, so both see the same valid row: 7 with five categories
    // becomes 4. The empty list is left out because `size() - 1` would wrap.
    if (!list.empty() && state.selected_category >= list.size()) {
        state.selected_category = list.size() - 1;
    }
    const float buttons_y = left_column(canvas, state, list, top_y, width);
    const float right_y = right_column(canvas, state, list, right_x, top_y, width);
    // The 34 covers the button line, 28 high, and 6 below it. Adding the scroll offset keeps the
    // height independent of how far the page is scrolled. With buttons at 300, a right column
    // ending at 320 and a scroll of 40, the page needs 334 + 40 + 18 = 392. An already larger
    // minimum is kept.
    state.content_min = std::max(state.content_min, std::max(buttons_y + 34, right_y) + state.scroll + 18);
}

std::span<const ExactCommand> categories_page_commands() {
    return kCommands;
}

std::span<const FamilyCommand> categories_page_families() {
    return kFamilies;
}

}  // namespace kx::ui::settings
