#pragma once

// The todo panel: a small list of the todo store's items floating on the desktop. The painter
// keeps no state: it reads the configuration, the listed todos and the local time it is given,
// and writes the panel's rectangles, row zones and scroll limits into `overlay::TodoPanelHits`.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kx/core/config/widgets.h"
#include "kx/core/date_time_text.h"
#include "kx/core/palette.h"
#include "kx/core/todo_store.h"
#include "kx/ui/canvas.h"
#include "kx/ui/overlay/overlay_services.h"
#include "kx/ui/overlay/overlay_state.h"
#include "kx/ui/overlay_widgets/widget_primitives.h"

namespace kx::ui::overlay_widgets {

inline constexpr float kTodoRowHeight = 27;

// Everything one paint reads besides the hit record.
struct TodoPanelInputs {
    const config::TodosCfg& todos;
    float corner_radius = 8;
    const palette::ThemePalette& palette;
    std::span<const todos::TodoItem> items;  // as `list_todos` gives them for `max_items`
    core::LocalDateTime now;                 // local time
    float surface_w = 0;
    float surface_h = 0;
    WorkRect work;
};

// The panel's size with `rows` todos listed (at least one row's height), folded or not, on a
// surface `surface_h` high.
[[nodiscard]] WidgetSize todo_panel_size(const config::TodosCfg& todos, std::size_t rows, float surface_h);

// `max_items` clamped to 1..20, the number of todos the panel lists at most.
[[nodiscard]] std::int32_t todo_list_limit(std::int32_t max_items);

// The row's time label: `done_at` of a done todo that has one, else `created_at`, against the
// local date of `now`: "今天 %H:%M", "昨天", "%Y-%m-%d" in another year, else "{}月{}日".
[[nodiscard]] std::string todo_time_label(const todos::TodoItem& item, const core::LocalDateTime& now);

// Empties the row zones first; a hidden panel gets zero rectangles and draws nothing. `scroll` is
// read and written back clamped to 0..`max_scroll`; `brightness` is read.
void paint_todo_panel(Canvas& canvas, const TodoPanelInputs& inputs, overlay::TodoPanelHits& hits);

// The todos listed for a limit of 1..20 (takes the todo store's lock).
using TodoSource = std::function<std::vector<todos::TodoItem>(std::int32_t limit)>;
using LocalClock = std::function<core::LocalDateTime()>;

// The overlay's `paint_todo_panel`: lists the todos and reads the clock once per paint.
[[nodiscard]] overlay::PanelPainter make_todo_panel_painter(TodoSource list, LocalClock now);

}  // namespace kx::ui::overlay_widgets
