#pragma once

// The small operations the overlay's pointer input, drag and context menus share: a box's items
// and lock, the header buttons, the rename and add-todo prompts, the network-adapter menu, the
// drop target of a monitor card and the hit tests of an item drag. Platform-neutral; UI thread.
// Each takes the configuration lock only around its own read or write, never across a prompt, a
// menu, a store call or a frame.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/app_config.h"
#include "kx/core/desktop_model/desktop_item.h"
#include "kx/ui/menu.h"
#include "kx/ui/overlay/monitor_snapshot.h"
#include "kx/ui/overlay/overlay_state.h"

namespace kx::ui::overlay {

// What the box commands ask of the window. Every entry may be empty: no frame, no prompt (as if
// cancelled).
struct BoxCommandEnv {
    std::function<void()> compose;
    // A one-line text prompt: title, message, default text; none when cancelled.
    std::function<std::optional<std::string>(std::string_view title, std::string_view message,
                                             std::string_view default_text)>
        prompt;
};

// The merged box's own record for "merged", else the first box with that exact id; null when none.
[[nodiscard]] config::BoxSpec* find_box_spec(config::AppConfig& config, std::string_view box_id);
[[nodiscard]] const config::BoxSpec* find_box_spec(const config::AppConfig& config, std::string_view box_id);

// Appends every path not yet among the box's `pins` (ASCII case ignored; empty paths skipped),
// creating the list when absent. True when one was appended.
bool append_pins(config::BoxSpec& box, std::span<const std::string> paths);

// "merged" gives `merged.locked`; another id the `locked` of its `BoxSpec`; an unknown id false.
[[nodiscard]] bool box_is_locked(const config::AppConfig& config, std::string_view box_id);

// A copy of the box's items: the merged box's active tab in `category_items`, a pin box's list
// in `pin_box_items`; empty when missing. Takes the configuration lock for the merged box's tab.
[[nodiscard]] std::vector<desktop_model::DesktopItem> box_items(const OverlayState& state, std::string_view box_id);

// The header button of `kind` was clicked: collapse, edge auto-collapse (runtime `edge_collapsed`
// cleared), lock (locking clears `autohide`), then save and compose; the search and wallpaper
// buttons send their command.
void run_header_button(OverlayState& state, const BoxCommandEnv& env, std::string_view box_id, HeaderButtonKind kind);

// Every name prompt: the answer with white space trimmed at both ends (full-width and other
// Unicode spaces too); none when cancelled or blank.
[[nodiscard]] std::optional<std::string> prompt_for_name(const BoxCommandEnv& env,
                                                         std::string_view title,
                                                         std::string_view message,
                                                         std::string_view default_text);

// Asks for a new name ("重命名窗口"); a cancelled or blank answer keeps the old one. The id is
// copied first: the box it names may be gone when the prompt returns.
void rename_box_prompt(OverlayState& state, const BoxCommandEnv& env, std::string_view box_id);

// Asks for a todo ("添加待办") and adds it through `services.add_todo`; composes when one was added.
void add_todo_prompt(OverlayState& state, const BoxCommandEnv& env);

inline constexpr std::uint32_t kAdapterAuto = 5600;
inline constexpr std::uint32_t kAdapterAll = 5601;
inline constexpr std::uint32_t kFirstAdapter = 5610;
inline constexpr std::size_t kMaxAdapterItems = 24;

struct AdapterMenu {
    std::vector<MenuItem> items;
    std::vector<std::string> names;  // item 5610 + i is adapter i
};

// The "切换监控网卡" / "Network Adapter" menu for the current choice (`monitor.net_adapter`),
// the adapter shown now and the adapters. `format_rate` empty: a connected adapter reads
// "已连接" / "Connected" whatever its rates.
[[nodiscard]] AdapterMenu build_adapter_menu(std::string_view choice,
                                             std::string_view active_name,
                                             std::span<const NetAdapterInfo> adapters,
                                             const std::function<std::string(double)>& format_rate);

// Stores the chosen adapter, updates the overlay's copy of the snapshot at once, sends
// `ApplyMonitorConfig` and composes. Ids outside the menu do nothing.
void apply_adapter_choice(OverlayState& state,
                          const BoxCommandEnv& env,
                          std::uint32_t chosen_id,
                          std::span<const std::string> adapter_names);

struct CardDropTarget {
    std::uint8_t column = kColumnNone;
    std::uint8_t before_group = kNoMonitorGroup;  // 7: after the last card
    float x = 0;
    float y = 0;
    float width = 0;
    float thickness = 3.0f;
    friend bool operator==(const CardDropTarget&, const CardDropTarget&) = default;
};

// Where a monitor card dragged to the point would go; none without panel geometry.
[[nodiscard]] std::optional<CardDropTarget> card_drop_target(const OverlayState& state, PointF point);

// The card-drag record gets the point and a fresh `card_drop_target` (no target: column 2).
// Takes the configuration lock briefly.
void track_card_drag(OverlayState& state, PointF point);

// The first of the merged box's tabs containing the point (edges inside).
[[nodiscard]] const TabHit* tab_at(std::span<const TabHit> tab_hits, PointF point);

struct RuntimeBoxHit {
    std::string_view id;
    RuntimeBox* box = nullptr;
};
// The first runtime box in map order, neither "merged" nor the source, whose rect contains the point.
[[nodiscard]] std::optional<RuntimeBoxHit> drop_target_box(std::map<std::string, RuntimeBox, std::less<>>& boxes,
                                                           std::string_view source_box_id,
                                                           PointF point);

// The first `BoxSpec` with the id whose kind is "dir" (any case) and which is not locked.
[[nodiscard]] config::BoxSpec* droppable_pin_box(std::vector<config::BoxSpec>& boxes, std::string_view box_id);

}  // namespace kx::ui::overlay
