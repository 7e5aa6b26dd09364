/*
 * Small helpers for the settings pages: they split typed lists, build checkable menu items, filter
 * boxes, match texts without regard to ASCII case, read result objects from JSON and parse whole
 * numbers. The text, minutes, days and theme menus number their items from `first_id + 1`, and
 * `choice_position` turns such an id back into an index. The index limit menu starts at `first_id`
 * itself, and keyed menus bring their own ids, so neither goes with that function.
 */
#include "kx/ui/settings_window/settings_utilities.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "kx/core/json/reader.h"
#include "kx/core/language.h"
#include "kx/core/text.h"

namespace kx::ui::settings {

namespace {

// Each character in `separators` ends a piece by itself. Pieces are trimmed and empty ones
// dropped, while order and duplicates are kept: " a;; b " split at ";" gives "a" and "b".
std::vector<std::string> split_at(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // A missing separator is clamped to the end of the text, which makes the next `start` size + 1
    // and stops the loop. For "a;" the pass at `start` = 2 sees an empty piece, which is dropped.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        const std::string_view piece = core::trim_white_space(text.substr(start, end - start));
        if (!piece.empty()) {
            pieces.emplace_back(piece);
        }
        start = end + 1;
    }
    return pieces;
}

// The added 1 keeps `first_id` itself unused: with 100, position 0 becomes 101. `choice_position`
// relies on the same offset, so the two must change together.
std::uint32_t item_id(std::uint32_t first_id, std::size_t position) {
    return first_id + static_cast<std::uint32_t>(position) + 1;
}

// An empty member means absent or of the wrong kind, which keeps a missing "ok" apart from a false
// one.
struct ResultMembers {
    std::optional<bool> ok;
    std::optional<std::string> error;
};

// Reads the object to its end before trusting any of it, so text that breaks off after a good "ok"
// still yields two empty members.
ResultMembers read_result_members(std::string_view text) {
    ResultMembers members;
    json::JsonReader reader(text);
    if (reader.peek() != json::JsonKind::Object || !reader.begin_object("a result object")) {
        return {};
    }
    bool first = true;
    std::string key;
    while (reader.next_member(first, key)) {
        // The kind is checked before reading so that a value of another kind is skipped instead of
        // failing the reader. For {"ok": 1}, `ok` stays empty and the rest is still read.
        const std::optional<json::JsonKind> kind = reader.peek();
        if (key == "ok" && kind == json::JsonKind::Bool) {
            bool value = false;
            (void)reader.read_bool(value, "a boolean");
            members.ok = value;
        } else if (key == "error" && kind == json::JsonKind::String) {
            std::string value;
            (void)reader.read_string(value, "a string");
            members.error = std::move(value);
        } else {
            (void)reader.skip_value();
        }
    }
    // The results of the single reads are ignored above because this one test stands in for them.
    if (!reader.ok()) {
        return {};
    }
    return members;
}

}  // namespace

// Spaces inside a piece survive: "a b; c" gives "a b" and "c".
std::vector<std::string> split_semicolon_list(std::string_view text) {
    return split_at(text, ";");
}

// Spaces separate too, so "a, b;c" gives three tokens; the empty piece between the comma and the
// space is dropped.
std::vector<std::string> split_token_list(std::string_view text) {
    return split_at(text, ",; ");
}

// The check mark needs an exact, case-sensitive match. A `current` that is not among the options
// leaves every item unchecked.
std::vector<MenuItem> text_choice_items(std::span<const std::string_view> options,
                                        std::uint32_t first_id,
                                        std::string_view current) {
    std::vector<MenuItem> items;
    for (std::size_t i = 0; i < options.size(); ++i) {
        items.push_back(MenuItem::new_check(item_id(first_id, i), options[i], options[i] == current));
    }
    return items;
}

// The default value has fixed wording; other values are scaled to the unit of the current
// language.
std::string index_limit_option_text(std::uint64_t value) {
    if (value == 5000000) {
        return std::string(language::ui_text("500 万条（默认推荐）", "5,000,000 items (Default)"));
    }
    if (!language::EnglishUi.load()) {
        // Chinese counts in units of 10,000, so 1500000 becomes "150 万条". The division is integral
        // and drops a remainder below one unit.
        return std::to_string(value / 10000) + " 万条";
    }
    // The same 1500000 reads "1.5M items" here. Even the largest 64-bit value needs fewer than 30
    // characters, so the buffer cannot cut the text short.
    char text[48];
    std::snprintf(text, sizeof(text), "%.1fM items", static_cast<double>(value) / 1000000.0);
    return text;
}

// Ids start at `first_id` with no offset, so the index is the chosen id minus `first_id`. Passing
// such an id to `choice_position` would give the entry before it, or none for the first.
std::vector<MenuItem> index_limit_menu_items(std::span<const std::uint64_t> values,
                                             std::uint64_t current,
                                             std::uint32_t first_id) {
    std::vector<MenuItem> items;
    for (std::size_t i = 0; i < values.size(); ++i) {
        items.push_back(MenuItem::new_check(first_id + static_cast<std::uint32_t>(i),
                                            index_limit_option_text(values[i]), values[i] == current));
    }
    return items;
}

// Ids come from the rows, so rows can be reordered without changing what a chosen id means.
std::vector<MenuItem> keyed_choice_items(std::span<const KeyedChoice> rows, std::string_view current) {
    std::vector<MenuItem> items;
    for (const KeyedChoice& row : rows) {
        items.push_back(MenuItem::new_check(row.id, row.label, row.key == current));
    }
    return items;
}

std::vector<MenuItem> minutes_choice_items(std::span<const std::int32_t> minutes,
                                           std::uint32_t first_id,
                                           std::int32_t current) {
    // The language is read once, so all items of one menu use the same one even if it changes
    // meanwhile.
    const bool english = language::EnglishUi.load();
    std::vector<MenuItem> items;
    for (std::size_t i = 0; i < minutes.size(); ++i) {
        const std::string text =
            core::fill_template(english ? "{} minutes" : "{} 分钟后", {std::to_string(minutes[i])});
        items.push_back(MenuItem::new_check(item_id(first_id, i), text, minutes[i] == current));
    }
    return items;
}

std::vector<MenuItem> days_choice_items(std::span<const std::int32_t> days,
                                        std::uint32_t first_id,
                                        std::int32_t current) {
    const bool english = language::EnglishUi.load();
    std::vector<MenuItem> items;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const std::string n = std::to_string(days[i]);
        // English needs a separate singular for 1; the Chinese wording is the same for all
        // numbers.
        const std::string text = !english ? core::fill_template("每 {} 天检查一次", {n})
                                 : days[i] == 1 ? std::string("Every 1 day")
                                                : core::fill_template("Every {} days", {n});
        items.push_back(MenuItem::new_check(item_id(first_id, i), text, days[i] == current));
    }
    return items;
}

// Labels are translated, but the check mark compares preset ids, so it does not depend on the
// language.
std::vector<MenuItem> theme_choice_items(std::span<const config::ThemePreset> presets,
                                         std::uint32_t first_id,
                                         std::string_view current) {
    std::vector<MenuItem> items;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        items.push_back(
            MenuItem::new_check(item_id(first_id, i), language::tr(presets[i].name), presets[i].id == current));
    }
    return items;
}

// With `first_id` 100 and 3 options, 101 to 103 map to 0 to 2, while 100 and 104 give none. The
// first comparison must come first: it keeps the unsigned subtraction from wrapping.
std::optional<std::size_t> choice_position(std::uint32_t chosen_id, std::uint32_t first_id, std::size_t option_count) {
    if (chosen_id <= first_id || chosen_id - first_id > option_count) {
        return std::nullopt;
    }
    return chosen_id - first_id - 1;
}

std::vector<std::string> box_ids(std::span<const config::BoxSpec> boxes) {
    std::vector<std::string> ids;
    for (const config::BoxSpec& box : boxes) {
        ids.push_back(box.id);
    }
    return ids;
}

// Positions index the full `boxes` list, so a row of the filtered view can be traced back to its
// box. They go stale once boxes are added, removed or reordered.
std::vector<std::size_t> folder_box_positions(std::span<const config::BoxSpec> boxes) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (config::is_folder_box(boxes[i])) {
            positions.push_back(i);
        }
    }
    return positions;
}

// The complement of `folder_box_positions`: for folder, category, folder, that one gives 0 and 2
// and this one gives 1.
std::vector<std::size_t> category_box_positions(std::span<const config::BoxSpec> boxes) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!config::is_folder_box(boxes[i])) {
            positions.push_back(i);
        }
    }
    return positions;
}

std::size_t count_visible_categories(std::span<const config::BoxSpec> boxes) {
    return static_cast<std::size_t>(std::ranges::count_if(
        boxes, [](const config::BoxSpec& box) { return !config::is_folder_box(box) && box.visible; }));
}

// Removes every box with the id, built-in or not; `custom_box_exists` is the function that tells
// these apart. `id` must not view a string inside `boxes`, because erasing moves the elements
// while the comparison is still going on.
void remove_boxes_with_id(std::vector<config::BoxSpec>& boxes, std::string_view id) {
    std::erase_if(boxes, [id](const config::BoxSpec& box) { return box.id == id; });
}

// A built-in id gives false even when a box with that id is in the list.
bool custom_box_exists(std::span<const config::BoxSpec> boxes, std::string_view id) {
    return !config::is_builtin_box_id(id) &&
           std::ranges::any_of(boxes, [id](const config::BoxSpec& box) { return box.id == id; });
}

// Only ASCII letters are matched without regard to case. `texts` must not be a view of `list`,
// whose strings are moved during the erase.
void remove_listed_texts(std::vector<std::string>& list, std::span<const std::string> texts) {
    std::erase_if(list, [texts](const std::string& entry) {
        return std::ranges::any_of(texts, [&entry](const std::string& t) { return core::iequals_ascii(entry, t); });
    });
}

// Returns the first match when several entries differ only in case.
std::optional<std::size_t> position_ignore_case(std::span<const std::string> list, std::string_view text) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (core::iequals_ascii(list[i], text)) {
            return i;
        }
    }
    return std::nullopt;
}

// An empty `texts` counts as fully listed.
bool all_listed_ignore_case(std::span<const std::string> texts, std::span<const std::string> list) {
    return std::ranges::all_of(texts, [list](const std::string& t) { return position_ignore_case(list, t).has_value(); });
}

// None means the text was malformed or had no boolean "ok", which callers should keep apart from
// false.
std::optional<bool> result_ok(std::string_view json_text) {
    return read_result_members(json_text).ok;
}

// Parses the text anew and does not look at "ok", so an error text can be returned alongside
// either outcome.
std::optional<std::string> result_error(std::string_view json_text) {
    return read_result_members(json_text).error;
}

// A null record leaves the plain sentence; otherwise the detail follows, with the server in
// brackets.
std::string elevated_sync_message(const config::NtpRecord* last_record) {
    std::string text = language::tr("已完成独立提权系统校时");
    if (last_record != nullptr) {
        text += ": " + last_record->detail + " (" + last_record->server + ")";
    }
    return text;
}

// Accepts surrounding white space, one optional sign and decimal digits: " +12 " gives 12. An
// empty text, a lone sign, "- 5" and "12a" give none, as does a value outside the 32-bit range.
std::optional<std::int32_t> parse_whole_number(std::string_view text) {
    text = core::trim_white_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so a long run of digits stops well before the 64-bit value
        // could overflow. The extra 1 lets 2147483648 through, since it is valid when negative.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    // Settles the case left open in the loop: 2147483648 is refused, while -2147483648 is the
    // minimum and passes.
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace kx::ui::settings
