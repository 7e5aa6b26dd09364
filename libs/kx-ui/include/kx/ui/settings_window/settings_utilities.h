#pragma once

// Small pure helpers the settings pages share: list splitting, choice-menu items, box lists,
// list lookups ignoring ASCII case, result files of elevated runs and whole-number answers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/config/normalize.h"
#include "kx/ui/menu.h"

namespace kx::ui::settings {

// Splits at every ";" (the token list also at "," and " "), trims Unicode white space from each
// piece and drops the empty ones; order and duplicates stay.
[[nodiscard]] std::vector<std::string> split_semicolon_list(std::string_view text);
[[nodiscard]] std::vector<std::string> split_token_list(std::string_view text);

// One check item per option, id = first id + position + 1, checked when equal to `current`.
[[nodiscard]] std::vector<MenuItem> text_choice_items(std::span<const std::string_view> options,
                                                      std::uint32_t first_id,
                                                      std::string_view current);

struct KeyedChoice {
    std::string_view key;
    std::uint32_t id = 0;
    std::string_view label;
};
// One check item per row with its id and label, checked when its key equals `current`.
[[nodiscard]] std::vector<MenuItem> keyed_choice_items(std::span<const KeyedChoice> rows, std::string_view current);

// "{} 分钟后" / "{} minutes".
[[nodiscard]] std::vector<MenuItem> minutes_choice_items(std::span<const std::int32_t> minutes,
                                                         std::uint32_t first_id,
                                                         std::int32_t current);
// "每 {} 天检查一次" / "Every 1 day", "Every {} days".
[[nodiscard]] std::vector<MenuItem> days_choice_items(std::span<const std::int32_t> days,
                                                      std::uint32_t first_id,
                                                      std::int32_t current);
// The presets' names through `tr`; checked when the preset id equals `current` exactly.
[[nodiscard]] std::vector<MenuItem> theme_choice_items(std::span<const config::ThemePreset> presets,
                                                       std::uint32_t first_id,
                                                       std::string_view current);

// An index size option's text: "500 万条（默认推荐）" / "5,000,000 items (Default)" for 5,000,000,
// else "{} 万条" (value / 10,000, whole) / "{}M items" (value / 1,000,000, one decimal).
[[nodiscard]] std::string index_limit_option_text(std::uint64_t value);
// One check item per value, ids counting up from `first_id`, checked where equal to `current`.
[[nodiscard]] std::vector<MenuItem> index_limit_menu_items(std::span<const std::uint64_t> values,
                                                           std::uint64_t current,
                                                           std::uint32_t first_id);

// The option an item id of the menus above stands for, or none.
[[nodiscard]] std::optional<std::size_t> choice_position(std::uint32_t chosen_id,
                                                         std::uint32_t first_id,
                                                         std::size_t option_count);

[[nodiscard]] std::vector<std::string> box_ids(std::span<const config::BoxSpec> boxes);
// Positions of the folder boxes (kind "dir", ASCII case ignored) and of all others.
[[nodiscard]] std::vector<std::size_t> folder_box_positions(std::span<const config::BoxSpec> boxes);
[[nodiscard]] std::vector<std::size_t> category_box_positions(std::span<const config::BoxSpec> boxes);
[[nodiscard]] std::size_t count_visible_categories(std::span<const config::BoxSpec> boxes);
void remove_boxes_with_id(std::vector<config::BoxSpec>& boxes, std::string_view id);
// Some box has exactly this id, and it is not a built-in box id.
[[nodiscard]] bool custom_box_exists(std::span<const config::BoxSpec> boxes, std::string_view id);

// Removes every entry equal, ignoring ASCII case, to one of `texts`.
void remove_listed_texts(std::vector<std::string>& list, std::span<const std::string> texts);
[[nodiscard]] std::optional<std::size_t> position_ignore_case(std::span<const std::string> list, std::string_view text);
// True for no texts.
[[nodiscard]] bool all_listed_ignore_case(std::span<const std::string> texts, std::span<const std::string> list);

// The members "ok" (when a boolean) and "error" (when a string) of the JSON object in `text`;
// none when the text is no JSON object or the member is absent or of another type.
[[nodiscard]] std::optional<bool> result_ok(std::string_view json_text);
[[nodiscard]] std::optional<std::string> result_error(std::string_view json_text);

// "已完成独立提权系统校时" through `tr`, then for a record ": ", its detail, " (", its server, ")".
[[nodiscard]] std::string elevated_sync_message(const config::NtpRecord* last_record);

// A whole-number answer: trimmed of Unicode white space, an optional "+" or "-" and one or more
// digits, within 32 bits; none for anything else.
[[nodiscard]] std::optional<std::int32_t> parse_whole_number(std::string_view text);

// Removes entry `index` when it is below the list's length; false otherwise.
template <typename T>
bool erase_at_index(std::vector<T>& list, std::uint64_t index) {
    if (index >= list.size()) {
        return false;
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

enum class MoveDirection : std::uint8_t { Up, Down };

// Swaps the entry at view position `view_index` (a position into `view`, which maps the page's
// filtered view to positions of `list`) with its neighbour in the view. Nothing for the first
// entry moving up, the last moving down, or a position outside the view. Returns the entry's
// new view position, or none when nothing moved.
template <typename T>
std::optional<std::size_t> move_in_view(std::vector<T>& list,
                                        std::span<const std::size_t> view,
                                        std::size_t view_index,
                                        MoveDirection direction) {
    if (view_index >= view.size()) {
        return std::nullopt;
    }
    const bool up = direction == MoveDirection::Up;
    if ((up && view_index == 0) || (!up && view_index + 1 >= view.size())) {
        return std::nullopt;
    }
    const std::size_t other = up ? view_index - 1 : view_index + 1;
    if (view[view_index] >= list.size() || view[other] >= list.size()) {
        return std::nullopt;
    }
    std::swap(list[view[view_index]], list[view[other]]);
    return other;
}

}  // namespace kx::ui::settings
