#pragma once

// The settings window's frame without a window: the page table, the tab strip, the size rules,
// the paint cycle on a `Canvas` and what the window procedure does with clicks, moves, the
// wheel and keys. All lengths are logical units unless a name says pixels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kx/core/native/screen.h"
#include "kx/ui/canvas.h"
#include "kx/ui/settings_window/settings_state.h"

namespace kx::ui::settings {

struct SettingsPage {
    std::string_view zh;
    std::string_view en;
};

// The sixteen pages in tab order.
[[nodiscard]] const std::array<SettingsPage, kSettingsPageCount>& settings_pages();
// The tab label in the UI language (`EnglishUi`).
[[nodiscard]] std::string_view settings_page_label(std::size_t page);

// The page a caller names: trimmed, then matched exactly against both labels and the aliases;
// anything else, and none, is page 0.
[[nodiscard]] std::size_t resolve_settings_page(std::optional<std::string_view> name);

// "Velloran · 设置（v2.4.7 · Tessel / Win32 + Direct2D）" in the UI language.
[[nodiscard]] std::string settings_title_text();

using TabWidths = std::array<float, kSettingsPageCount>;

// Each label's measured width (size 11, semibold, wrapping at 240) plus 16, in the UI language.
[[nodiscard]] TabWidths settings_tab_widths();

struct TabStrip {
    std::array<RectF, kSettingsPageCount> tabs;
    float label_size = 11;
    float natural_width = 0;  // X = 60 + the sum of the natural widths
};

// The tabs at y 44 from x 16, squeezed by A / X when X exceeds A = max(u - 32, 200), each at least 28.
[[nodiscard]] TabStrip layout_tab_strip(const TabWidths& widths, float client_width_units);

// The lowest bottom of the page content: the largest y + h + `scroll` of the zones other than
// "save", "cancel", "close" and the tabs, and at least `minimum`.
[[nodiscard]] float measure_content_bottom(const std::vector<HitZone>& zones, float scroll, float minimum);

// round() with halves away from zero into 32 bits, saturating; NaN gives 0.
[[nodiscard]] std::int32_t round_to_int(double value);

// A move and resize of the window, in screen pixels.
struct WindowPlacement {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

struct FitInput {
    float tabs_natural_width = 0;  // X of the tab strip
    float content_bottom = 0;      // B
    double scale = 1;              // s: pixels per unit
    core::native::ScreenSize screen;  // primary screen, at least 800 x 600
    std::int32_t client_width = 0;    // pixels
    std::int32_t client_height = 0;
    std::int32_t left = 0;  // the window's screen position
    std::int32_t top = 0;
    bool slider_dragging = false;
};

// The wanted size, capped by the screen.
[[nodiscard]] WindowPlacement wanted_window_size(const FitInput& in);
// The move and resize the fit asks for, or none when the window is close enough or a slider drags.
[[nodiscard]] std::optional<WindowPlacement> fit_window(const FitInput& in);

// The size and place at opening: 980 x 680 units at system DPI x clamp(`ui_scale`), capped
// and centred on the primary screen.
[[nodiscard]] WindowPlacement opening_placement(core::native::ScreenSize screen,
                                                std::uint32_t system_dpi,
                                                double ui_scale);

// clamp(scroll + delta / -120 * 48, 0, 900).
[[nodiscard]] float scroll_after_wheel(float scroll, std::int32_t wheel_delta);

// The window's new top-left for the cursor at (x, y) during `drag`.
[[nodiscard]] WindowPlacement dragged_window_origin(const WindowDrag& drag, std::int32_t cursor_x, std::int32_t cursor_y);

// The frame's geometry for a client of u x v units.
struct FrameLayout {
    float u = 0;
    float v = 0;
    [[nodiscard]] float column_width() const { return (u - 58) / 2; }
    [[nodiscard]] float right_column_x() const { return 18 + column_width() + 22; }
    [[nodiscard]] RectF page_clip() const;
};

// A page's painter: the right column's x, the top y (86 - scroll) and the column width.
using PagePainter = void (*)(Canvas& canvas, SettingsState& state, float right_x, float top_y, float width);
// The painter of `page`; 15 and anything outside 0..14 is the Data & About painter. Null for a
// page that has none yet: it draws nothing.
[[nodiscard]] PagePainter page_painter(std::size_t page);

// One paint: clears the zones, draws the frame and the page and registers the zones in order
// (`close`, `tab_0` ... `tab_15`, the page's, `save`, `cancel`). Returns the tab strip's X.
float paint_settings(Canvas& canvas, SettingsState& state, float u, float v);

// What a left press asks the window to do besides what was done to the state.
enum class PressOutcome : std::uint8_t {
    Nothing,
    Command,      // a Button zone's command ran
    SliderDrag,   // a slider was set and is dragged now: capture the mouse
    WindowDrag,   // the title strip was grabbed: record cursor and window, capture the mouse
};

// Ends a hotkey recording: clears `pending_capture` and removes the capture hook.
void end_hotkey_recording(SettingsState& state);

// A left press at `point` (logical units); `pixels_per_unit` is the window's scale now.
PressOutcome settings_left_press(SettingsState& state, PointF point, double pixels_per_unit = 1);
// A pointer move during a slider drag: sets the slider from `pixel_x` (client pixels), converted
// with the scale of the drag's start; false when no slider drags.
bool settings_slider_move(SettingsState& state, float pixel_x);
// Ends a slider drag and a window drag (button released, capture lost); true when a slider
// dragged, so the window fit that waited for it may run.
bool settings_end_drags(SettingsState& state);
// A key press (WM_KEYDOWN, WM_SYSKEYDOWN); false when the default procedure is to take it.
bool settings_key_down(SettingsState& state, std::uint32_t vk);

}  // namespace kx::ui::settings
