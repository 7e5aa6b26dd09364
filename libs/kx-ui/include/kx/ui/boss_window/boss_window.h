#pragma once

// The boss-key window's look and layout: a word processor's frame with an empty page, drawn
// through `Canvas` in logical units. Platform-neutral; the window itself is boss_window_win.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "kx/core/native/screen.h"
#include "kx/ui/canvas.h"

namespace kx::ui::boss_window {

inline constexpr int kBossEditId = 7001;
inline constexpr int kMinBossWidth = 960;
inline constexpr int kMinBossHeight = 640;

inline constexpr Color kWpsAccent = 0xFF2B3FD9;
inline constexpr Color kOfficeAccent = 0xFFBD5A18;

// True for "wps" in any ASCII letter case; every other style is the office look.
[[nodiscard]] bool is_wps_style(std::string_view style);

// Pixels per logical unit: max(1, clamp(ui_scale, 0.8, 2.0) * dpi / 96); a DPI of 0 counts as 96.
[[nodiscard]] float boss_scale(double ui_scale, std::uint32_t dpi);

// The window's rectangle over `work`: at its origin, at least 960 x 640.
[[nodiscard]] core::native::ScreenBounds boss_window_bounds(core::native::ScreenRect work);

// The drawn page in logical units: its top, left and width.
struct BossPage {
    float top = 0;
    float left = 0;
    float width = 0;
};
[[nodiscard]] BossPage boss_page(float logical_width, bool wps);

struct EditPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const EditPlacement&, const EditPlacement&) = default;
};
// The EDIT's rectangle in client pixels on the page of a client of `width_px` x `height_px`.
[[nodiscard]] EditPlacement layout_boss_edit(int width_px, int height_px, float scale, bool wps);

// What one frame shows; sizes in logical units.
struct BossFrame {
    float width = 0;
    float height = 0;
    std::int32_t char_count = 0;
    bool wps = false;
};

// Where the close glyph "✕" is drawn: the title bar's right 44 units.
[[nodiscard]] RectF boss_close_glyph(float logical_width, bool wps);
// The colour the frame is cleared to before `paint_boss_window`.
[[nodiscard]] Color boss_clear_colour(bool wps);
// The status bar's text for the look and count, in the language of `EnglishUi` now.
[[nodiscard]] std::string boss_status_text(bool wps, std::int32_t char_count);
// Draws the whole frame (texts in the language of `EnglishUi` now) and returns the close glyph's
// rectangle.
RectF paint_boss_window(Canvas& canvas, const BossFrame& frame);
// The ribbon groups: clipboard, font and paragraph always; styles only above a width of 820,
// editing after them when it fits. `baseline` is the group labels' (83 or 91).
void paint_fake_ribbon(Canvas& canvas, float logical_width, float baseline, Color accent);

}  // namespace kx::ui::boss_window
