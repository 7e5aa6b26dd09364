#pragma once

// The Search page (10): on the left the engine switches, the drives offered for indexing, the
// index status with its rebuild and drive refresh, the aliases, the index size limit and the two
// folder lists (exclusions; extra or portable folders). Rebuild hands the working `search`
// section to the engine at once; every other edit waits for Save.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

// Clamps `excl_scroll` and `folder_scroll` to their lists and stores them back, then draws.
void page_search(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);

// The left column from the page top; the column's bottom.
float search_left_column(Canvas& canvas, SettingsState& state, float top_y, float width);

// Its exact ids, its index families and "sr_drv_" (a drive letter suffix).
[[nodiscard]] std::span<const ExactCommand> search_page_commands();
[[nodiscard]] std::span<const FamilyCommand> search_page_families();
[[nodiscard]] std::span<const TextFamilyCommand> search_page_text_families();

inline constexpr std::size_t kExcludedRows = 5;
inline constexpr std::size_t kFolderRows = 3;

// The index size options, in menu order (ids 1..5), and the custom entry's id.
inline constexpr std::uint64_t kIndexLimitValues[] = {1500000, 3000000, 5000000, 8000000, 10000000};
inline constexpr std::uint32_t kCustomIndexLimitId = 99;

// "索引条数上限：{} 万条  ▾" / "Max Index Capacity: {}M items  ▾" for the limit clamped to
// 200,000..10,000,000 (for display only).
[[nodiscard]] std::string index_limit_button_text(std::uint64_t max_items);

// The first visible row clamped so the last page of rows is full: min(scroll, max(count - rows, 0)).
[[nodiscard]] std::uint64_t clamp_list_scroll(std::uint64_t scroll, std::size_t count, std::size_t rows);

}  // namespace kx::ui::settings
