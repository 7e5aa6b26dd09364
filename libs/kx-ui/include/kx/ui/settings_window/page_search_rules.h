#pragma once

// The Search page's right column: how the search popup behaves (outside click, the QuickLook
// preview and its folder, the backup hotkey) and what the file-name index skips (extensions and
// noise file names). Every control edits the working copy only; nothing takes effect before Save.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// Paints the column at `right_x` from `top_y`, `width` wide; clamps `ext_scroll` and stores it back.
void page_search_rules(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// Its exact ids, and its families ("sr_del_ext_" bound by the extensions, "sr_extp_" by 5,
// "sr_namep_" by 4).
[[nodiscard]] std::span<const ExactCommand> search_rules_page_commands();
[[nodiscard]] std::span<const FamilyCommand> search_rules_page_families();

// One extension tag: the extension, its position in `search.skip_exts` and its width.
struct ExtensionTag {
    std::string text;
    std::size_t index = 0;
    float width = 0;
    friend bool operator==(const ExtensionTag&, const ExtensionTag&) = default;
};

// 28 + 7.2 per character (code point), within 46..140.
[[nodiscard]] float extension_tag_width(std::string_view extension);

// The tags in lines for a box `width` wide: a tag that would pass `width` - 14 starts a new line
// unless its line is empty. Always at least one (maybe empty) line.
[[nodiscard]] std::vector<std::vector<ExtensionTag>> layout_extension_tags(std::span<const std::string> extensions,
                                                                           float width);

// The extensions a typed answer stands for: split at ",", ";" and blanks, trimmed, lower-cased
// (ASCII) and given a leading "." where they lack one; order and duplicates stay.
[[nodiscard]] std::vector<std::string> typed_extensions(std::string_view answer);

}  // namespace kx::ui::settings
