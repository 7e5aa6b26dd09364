// The Boxes page's painter and commands.
#include "kx/ui/settings_window/page_boxes.h"

#include <algorithm>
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

// Box rows are 26 high, so this leaves a gap of 4; pin rows are 22 high and leave 1.
constexpr float kBoxRowStep = 30;
constexpr float kPinRowStep = 23;
// Pins past the tenth stay in the box but are neither drawn nor clickable; they move into view as
// earlier ones are removed.
constexpr std::size_t kShownPins = 10;
// Both alphas are already in the top byte, as this file's `with_alpha` expects: it ORs the value
// in without shifting.
constexpr Color kSelectedBoxAlpha = 0x2D000000;
constexpr Color kSelectedPinAlpha = 0x26000000;

TextStyle row_style(float size) {
    return {.size = size, .weight = FontWeight::Normal, .align = TextAlign::Leading, .vcentre = true, .wrap = false};
}

Color with_alpha(Color colour, Color alpha) {
    return (colour & 0x00FFFFFF) | alpha;
}

// The pointer goes into `state.config.boxes`, so adding or removing a box can invalidate it. Null
// means no box has the id; with duplicates the first one wins.
config::BoxSpec* box_with_id(SettingsState& state, std::string_view id) {
    for (config::BoxSpec& box : state.config.boxes) {
        if (box.id == id) {
            return &box;
        }
    }
    return nullptr;
}

// The first box with the id of the folder box at `selected_box`, or null.
config::BoxSpec* selected_folder_box(SettingsState& state) {
    // `selected_box` counts folder boxes only, not all boxes. With positions 0, 2 and 5, a
    // selection of 1 means `boxes[2]`. A selection past the end, or an empty list, gives null.
    const std::vector<std::size_t> positions = folder_box_positions(state.config.boxes);
    if (state.selected_box >= positions.size()) {
        return nullptr;
    }
    const std::string id = state.config.boxes[positions[state.selected_box]].id;
    return box_with_id(state, id);
}

// `i` is an index among the folder boxes, the same numbering as `selected_box`, and goes into the
// zone id: the third row is "pin_sel_2" and leads to `select_box` with 2.
void left_column(Canvas& canvas, SettingsState& state, const std::vector<config::BoxSpec>& list, float top, float w) {
    const SettingsColors c = settings_colors(state.palette);
    float y = top;
    draw_section_heading(canvas, state, tr("独立格子列表"), 18, y, w);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const config::BoxSpec& box = list[i];
        const RectF row{18, y, w, 26};
        canvas.fill_round_rect(row, 5, i == state.selected_box ? with_alpha(c.accent, kSelectedBoxAlpha) : c.surface);
        // `pins` is optional, and a box without a list is shown with 0 entries.
        const std::size_t count = box.pins ? box.pins->size() : 0;
        canvas.draw_text(box.name + " · " + std::to_string(count) + " " + tr("项"), {26, y, w - 16, 26},
                         row_style(11.5f), c.text);
        state.zones.push_back({ButtonZone{"pin_sel_" + std::to_string(i)}, row});
        y += kBoxRowStep;
    }
    // The hint takes up one row, so the buttons below clear it just as they clear a list with one
    // box.
    if (list.empty()) {
        canvas.draw_text(tr("还没有独立格子，点下方「新建格子」添加"), {18, y, w, 24}, row_style(11.5f), c.text_muted);
        y += kBoxRowStep;
    }
    const float by = y + 4;
    draw_settings_button(canvas, state, "pin_new", tr("新建格子"), ButtonStyle::Primary, {18, by, 84, 28});
    draw_settings_button(canvas, state, "pin_del", tr("移除"), ButtonStyle::Secondary, {108, by, 62, 28});
    draw_settings_button(canvas, state, "pin_up", tr("↑ 上移"), ButtonStyle::Secondary, {176, by, 64, 28});
    draw_settings_button(canvas, state, "pin_down", tr("↓ 下移"), ButtonStyle::Secondary, {246, by, 64, 28});
}

void right_column(Canvas& canvas, SettingsState& state, const std::vector<config::BoxSpec>& list, float x, float top,
                  float w) {
    const SettingsColors c = settings_colors(state.palette);
    float y = top;
    draw_section_heading(canvas, state, tr("格子里的文件 / 文件夹"), x, y, w);
    // Leaves before the buttons are drawn, so without a valid selection only the heading appears
    // and nothing can be added or removed.
    if (state.selected_box >= list.size()) {
        return;
    }
    const config::BoxSpec& box = list[state.selected_box];
    const std::size_t shown = box.pins ? std::min(box.pins->size(), kShownPins) : 0;
    for (std::size_t i = 0; i < shown; ++i) {
        const RectF row{x, y, w, 22};
        // A `selected_pin` past the drawn rows simply highlights nothing.
        if (i == state.selected_pin) {
            canvas.fill_round_rect(row, 4, with_alpha(c.accent, kSelectedPinAlpha));
        }
        canvas.draw_text((*box.pins)[i], {x + 6, y, w - 12, 22}, row_style(11), c.text_secondary);
        state.zones.push_back({ButtonZone{"pin_item_" + std::to_string(i)}, row});
        y += kPinRowStep;
    }
    const float by = y + 8;
    draw_settings_button(canvas, state, "pin_add_files", tr("添加文件…"), ButtonStyle::Primary, {x, by, 88, 28});
    draw_settings_button(canvas, state, "pin_add_folder", tr("添加文件夹…"), ButtonStyle::Secondary,
                         {x + 94, by, 96, 28});
    draw_settings_button(canvas, state, "pin_del_item", tr("移除选中"), ButtonStyle::Secondary, {x + 196, by, 76, 28});
    draw_settings_button(canvas, state, "pin_clear", tr("清空"), ButtonStyle::Secondary, {x + 278, by, 54, 28});
}

// Appends `path` unless an entry equal to it ignoring ASCII case is there.
void add_pin(std::vector<std::string>& pins, const std::string& path) {
    if (!position_ignore_case(pins, path)) {
        pins.push_back(path);
    }
}

// Cancelling or giving a blank name adds nothing. The new box goes to the end of the list, and the
// selection stays where it was.
void new_box(SettingsState& state) {
    const std::optional<std::string> answer = ask_text(state, tr("新建格子"), tr("输入格子名称："), tr("常用文件"));
    if (!answer) {
        return;
    }
    // A view into `answer`, which lives until the function returns; the box gets its own copy.
    const std::string_view name = core::trim_white_space(*answer);
    if (name.empty()) {
        return;
    }
    config::BoxSpec box = config::BoxSpec::make_default();
    // The id is made against the existing boxes, so it must be taken before the new one is
    // appended.
    box.id = config::fresh_box_id(state.config.boxes, "pin_");
    box.name = std::string(name);
    box.kind = "dir";
    // Set to an empty list, not left absent, so `add_files` and `delete_pin` find a list to work
    // on.
    box.pins = std::vector<std::string>{};
    box.x_ratio = 0.36;
    box.y_ratio = 0.06;
    box.width = 260.0;
    state.config.boxes.push_back(std::move(box));
}

void delete_box(SettingsState& state) {
    const config::BoxSpec* box = selected_folder_box(state);
    if (box == nullptr) {
        return;
    }
    // Copied because `box` points into the vector that the next call changes; passing `box->id`
    // itself could leave a reference to a removed element.
    const std::string id = box->id;
    remove_boxes_with_id(state.config.boxes, id);
    // The selection moves to the row above, so deleting the last of three goes from 2 to 1; at 0
    // it stays and falls on the next box, if there is one.
    if (state.selected_box > 0) {
        --state.selected_box;
    }
}

// The move is made within the view of folder boxes given by `positions`. When an index comes back
// the selection takes it, so it stays with the moved box; otherwise it is left alone.
void move_box(SettingsState& state, MoveDirection direction) {
    const std::vector<std::size_t> positions = folder_box_positions(state.config.boxes);
    if (state.selected_box >= positions.size()) {
        return;
    }
    if (const std::optional<std::size_t> moved =
            move_in_view(state.config.boxes, positions, static_cast<std::size_t>(state.selected_box), direction)) {
        state.selected_box = *moved;
    }
}

void move_box_up(SettingsState& state) {
    move_box(state, MoveDirection::Up);
}

void move_box_down(SettingsState& state) {
    move_box(state, MoveDirection::Down);
}

// Pins are created before the dialog opens, so a box without a list gets an empty one even if no
// file is chosen.
void add_files(SettingsState& state) {
    config::BoxSpec* box = selected_folder_box(state);
    if (box == nullptr) {
        return;
    }
    if (!box->pins) {
        box->pins = std::vector<std::string>{};
    }
    // The id is kept across the dialog and the box looked up again afterwards, since `box` would
    // dangle if the list changed in the meantime. A box that has gone ends the command quietly.
    const std::string id = box->id;
    const std::vector<std::string> files = ask_files(state, tr("添加文件到格子"));
    config::BoxSpec* target = box_with_id(state, id);
    if (target == nullptr || !target->pins) {
        return;
    }
    for (const std::string& file : files) {
        add_pin(*target->pins, file);
    }
}

// Looks the box up again after the dialog, as `add_files` does, but creates the missing list only
// once a folder has been chosen.
void add_folder(SettingsState& state) {
    const config::BoxSpec* box = selected_folder_box(state);
    if (box == nullptr) {
        return;
    }
    const std::string id = box->id;
    const std::optional<std::string> folder = ask_folder(state, tr("添加文件夹到格子"));
    config::BoxSpec* target = box_with_id(state, id);
    if (!folder || target == nullptr) {
        return;
    }
    if (!target->pins) {
        target->pins = std::vector<std::string>{};
    }
    add_pin(*target->pins, *folder);
}

// The tests run in order: the box must exist, then have a list, and only then is the entry erased.
// If nothing was erased the selection does not move; otherwise it steps up one row, stopping at 0.
void delete_pin(SettingsState& state) {
    config::BoxSpec* box = selected_folder_box(state);
    if (box == nullptr || !box->pins || !erase_at_index(*box->pins, state.selected_pin)) {
        return;
    }
    if (state.selected_pin > 0) {
        --state.selected_pin;
    }
}

// Assigning an empty list also gives one to a box that had none.
void clear_pins(SettingsState& state) {
    if (config::BoxSpec* box = selected_folder_box(state)) {
        box->pins = std::vector<std::string>{};
    }
}

// The index is stored unchecked; the painter and the commands test it against the list when they
// use it. The pin selection restarts at 0 because the old one belonged to another box.
void select_box(SettingsState& state, std::uint64_t index) {
    state.selected_box = index;
    state.selected_pin = 0;
}

void select_pin(SettingsState& state, std::uint64_t index) {
    state.selected_pin = index;
}

constexpr ExactCommand kCommands[] = {
    {"pin_new", new_box},
    {"pin_del", delete_box},
    {"pin_up", move_box_up},
    {"pin_down", move_box_down},
    {"pin_add_files", add_files},
    {"pin_add_folder", add_folder},
    {"pin_del_item", delete_pin},
    {"pin_clear", clear_pins},
};

// These ids end in a row number, so they are matched by prefix: "pin_item_3" selects the pin at
// index 3. The prefixes must equal those the painter builds its zone ids from.
constexpr FamilyCommand kFamilies[] = {
    {"pin_sel_", nullptr, select_box},
    {"pin_item_", nullptr, select_pin},
};

}  // namespace

// Builds the folder boxes as copies and gives both columns the same list. They index it with
// `selected_box`, which the commands resolve through `folder_box_positions`, so both helpers must
// pick the same boxes in the same order or a command would act on a different box than the
// highlighted one.
void page_boxes(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width) {
    std::vector<config::BoxSpec> list;
    for (const auto box : config::folder_boxes(state.config.boxes)) {
        list.push_back(box.get());
    }
    left_column(canvas, state, list, top_y, width);
    right_column(canvas, state, list, right_x, top_y, width);
}

// The span refers to a table with static storage, so a caller may keep it; the same goes for the
// families below.
std::span<const ExactCommand> boxes_page_commands() {
    return kCommands;
}

std::span<const FamilyCommand> boxes_page_families() {
    return kFamilies;
}

}  // namespace kx::ui::settings
