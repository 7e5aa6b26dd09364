/*
 * Paints the window around the pages and turns mouse and key input into commands, drags and sizes.
 * paint_settings rebuilds state.zones on every paint, the current page adding its own between the
 * tabs and the footer; settings_left_press later looks the pressed point up in that list. A button
 * leads to settings_on_command, a slider starts a drag that settings_slider_move continues and
 * settings_end_drags ends. The content's lower edge and the tabs' natural width feed fit_window.
 * Layout is in units, while window placements are in pixels.
 */
#include "kx/ui/settings_window/settings_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "kx/core/app_info.h"
#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/ui/d2d.h"
#include "kx/ui/settings_window/page_auto_clicker.h"
#include "kx/ui/settings_window/page_boxes.h"
#include "kx/ui/settings_window/page_categories.h"
#include "kx/ui/settings_window/page_clipboard.h"
#include "kx/ui/settings_window/page_data_about.h"
#include "kx/ui/settings_window/page_date_weather.h"
#include "kx/ui/settings_window/page_general.h"
#include "kx/ui/settings_window/page_monitor.h"
#include "kx/ui/settings_window/page_notes.h"
#include "kx/ui/settings_window/page_ntp.h"
#include "kx/ui/settings_window/page_quick_actions.h"
#include "kx/ui/settings_window/page_screenshot.h"
#include "kx/ui/settings_window/page_search.h"
#include "kx/ui/settings_window/page_translate.h"
#include "kx/ui/settings_window/page_wallpaper.h"
#include "kx/ui/settings_window/settings_commands.h"
#include "kx/ui/settings_window/settings_hotkeys.h"
#include "kx/ui/settings_window/settings_widgets.h"
#include "kx/ui/ui_scale.h"

namespace kx::ui::settings {

namespace {

// The position in this list is the page number used by state.page, the "tab_" ids, kPageAliases
// and kPagePainters. Moving an entry means changing those together.
constexpr std::array<SettingsPage, kSettingsPageCount> kPages = {{
    {"常规", "General"},
    {"截图设置", "Screenshot"},
    {"粘贴板", "Clipboard"},
    {"壁纸", "Wallpaper"},
    {"分类", "Categories"},
    {"格子", "Boxes"},
    {"便条", "Notes"},
    {"日期与天气", "Date & Weather"},
    {"资源监控", "Monitor"},
    {"快捷键", "Hotkeys"},
    {"搜索", "Search"},
    {"NTP 对时", "NTP Sync"},
    {"鼠标连点", "Auto Clicker"},
    {"翻译", "Translate"},
    {"一键直达", "Quick Actions"},
    {"数据与关于", "Data & About"},
}};

// Another name under which a page can be asked for, with its index in kPages.
struct PageAlias {
    std::string_view name;
    std::size_t page;
};
// The numbers are positions in kPages, such as 13 for the Translate page, and must follow any
// change of order there.
constexpr PageAlias kPageAliases[] = {
    {"目录", 5}, {"自定义目录", 5}, {"外观", 0}, {"截图", 1}, {"剪贴板", 2}, {"多粘贴板", 2}, {"截图翻译", 13},
};

// Pages without a painter yet draw nothing.
constexpr std::array<PagePainter, kSettingsPageCount> kPagePainters = {
    page_general,      page_screenshot,   page_clipboard,     page_wallpaper,  page_categories, page_boxes,
    page_notes,        page_date_weather, page_monitor,       page_hotkeys,    page_search,     page_ntp,
    page_auto_clicker, page_translate,    page_quick_actions, page_data_about,
};

// The tabs run from 44 to 69, which keeps them above the divider drawn at 76.
constexpr float kTabTop = 44;
constexpr float kTabHeight = 25;
constexpr float kTabGap = 4;
// A press above this height that hits no zone drags the window; it ends just above the tabs.
constexpr float kTitleStripHeight = 42;

std::string_view pick(std::string_view zh, std::string_view en) {
    return language::EnglishUi.load() ? en : zh;
}

// Measures in the semibold weight of the selected tab, so a tab does not change width when it is
// selected. The 16 added is 8 of padding on each side.
TabWidths measure_tab_widths(bool english) {
    TabWidths widths{};
    for (std::size_t i = 0; i < kSettingsPageCount; ++i) {
        const std::string_view label = english ? kPages[i].en : kPages[i].zh;
        widths[i] = measure_text(label, 11, FontWeight::Semibold, 240).width + 16;
    }
    return widths;
}

// Tells the frame's buttons from a page's, so that measure_content_bottom can leave them out. A
// new frame button must be added here.
bool is_frame_button(std::string_view id) {
    return id == "save" || id == "cancel" || id == "close" || id.starts_with("tab_");
}

void draw_tab_strip(Canvas& canvas, SettingsState& state, const SettingsColors& colors, const TabStrip& strip) {
    for (std::size_t i = 0; i < kSettingsPageCount; ++i) {
        const RectF& rect = strip.tabs[i];
        const bool selected = i == state.page;
        canvas.fill_round_rect(rect, 12.5f, selected ? colors.accent : colors.surface);
        const TextStyle style{.size = strip.label_size,
                              .weight = selected ? FontWeight::Semibold : FontWeight::Normal,
                              .align = TextAlign::Centre,
                              .vcentre = true,
                              .wrap = false};
        canvas.draw_text(settings_page_label(i), rect, style, selected ? kWhite : colors.text_secondary);
        // The index becomes part of the id: a press on the fourth tab sends "tab_3", which
        // switch_page reads back.
        state.zones.push_back({ButtonZone{"tab_" + std::to_string(i)}, rect});
    }
}

void draw_footer(Canvas& canvas, SettingsState& state, const SettingsColors& colors, float u, float v) {
    // The footer takes the lowest 52 units; page_clip and wanted_window_size count on the same
    // number.
    canvas.draw_line({16, v - 52}, {u - 16, v - 52}, colors.divider, 1);
    if (!state.status.empty()) {
        // The text ends at u - 212, which is 22 short of the save button.
        canvas.draw_text(state.status, {18, v - 42, u - 230, 32},
                         {.size = 11.5f, .align = TextAlign::Leading, .vcentre = true, .wrap = false},
                         colors.accent_strong);
    }
    const RectF save{u - 190, v - 42, 82, 32};
    canvas.fill_round_rect(save, 6, colors.accent);
    canvas.draw_text(pick("保存", "Save"), save,
                     {.size = 12.5f, .weight = FontWeight::Semibold, .align = TextAlign::Centre, .vcentre = true},
                     kWhite);
    // Save ends at u - 108, so the gap between the buttons is 10, and this one ends 18 from the
    // window's edge.
    const RectF cancel{u - 98, v - 42, 80, 32};
    canvas.fill_round_rect(cancel, 6, colors.surface);
    canvas.stroke_round_rect(cancel, 6, colors.border, 1, StrokeDash::Solid);
    // Once a save has stored saved_config, the button reads Close; its id and action stay the
    // same.
    const std::string_view cancel_text = state.saved_config ? pick("关闭", "Close") : pick("取消", "Cancel");
    canvas.draw_text(cancel_text, cancel, {.size = 12.5f, .align = TextAlign::Centre, .vcentre = true}, colors.text);
    state.zones.push_back({ButtonZone{"save"}, save});
    state.zones.push_back({ButtonZone{"cancel"}, cancel});
}

}  // namespace

const std::array<SettingsPage, kSettingsPageCount>& settings_pages() {
    return kPages;
}

std::string_view settings_page_label(std::size_t page) {
    // A page number past the end gives the last label instead of reading outside the array.
    const SettingsPage& p = kPages[std::min(page, kLastSettingsPage)];
    return pick(p.zh, p.en);
}

// Finds a page by either language's label, whatever the current language, then by alias.
// Surrounding white space is ignored, but case is not; no name or an unknown one gives the first
// page.
std::size_t resolve_settings_page(std::optional<std::string_view> name) {
    if (!name) {
        return 0;
    }
    const std::string_view wanted = core::trim_white_space(*name);
    for (std::size_t i = 0; i < kSettingsPageCount; ++i) {
        if (wanted == kPages[i].zh || wanted == kPages[i].en) {
            return i;
        }
    }
    for (const PageAlias& alias : kPageAliases) {
        if (wanted == alias.name) {
            return alias.page;
        }
    }
    return 0;
}

std::string settings_title_text() {
    return core::fill_template("{} · {}（v{} · {}）",
                               {core::kAppName, pick("设置", "Settings"), core::kAppVersion, core::kAppEdition});
}

TabWidths settings_tab_widths() {
    // The labels never change: each language is measured once per process.
    static std::once_flag measured[2];
    // Written only inside call_once, which also makes a second thread wait for the first
    // measurement, so the read below needs no lock. The array is returned as a copy.
    static TabWidths widths[2];
    const bool english = language::EnglishUi.load();
    std::call_once(measured[english ? 1 : 0], [english] { widths[english ? 1 : 0] = measure_tab_widths(english); });
    return widths[english ? 1 : 0];
}

// Places the tabs in one row and shrinks them by a common factor when they do not fit.
TabStrip layout_tab_strip(const TabWidths& widths, float client_width_units) {
    TabStrip strip;
    // Starts with the gaps: 16 tabs have 15 gaps of 4, which makes 60. A change in page count or
    // gap changes this number.
    float total = 60;
    for (float w : widths) {
        total += w;
    }
    strip.natural_width = total;
    const float available = std::max(client_width_units - 32, 200.0f);
    // With a natural width of 1060 and a client width of 960, 928 is available and the factor is
    // 0.875: a tab of 64 becomes 56 and the smaller label size is used. The factor never exceeds
    // 1, so spare room does not stretch the tabs.
    const float fit = total > available && total > 0 ? available / total : 1.0f;
    strip.label_size = fit >= 0.92f ? 11.0f : 10.2f;
    float x = 16;
    for (std::size_t i = 0; i < kSettingsPageCount; ++i) {
        // The lower limit keeps a strongly shrunk tab wide enough to press.
        const float w = std::max(widths[i] * fit, 28.0f);
        strip.tabs[i] = {x, kTabTop, w, kTabHeight};
        x += w + kTabGap;
    }
    return strip;
}

// Finds the lowest edge of the page as if it were not scrolled. Zones hold painted positions, so
// the scroll is added back: y 300, height 28 and scroll 100 give 428. minimum covers drawings that
// have no zone.
float measure_content_bottom(const std::vector<HitZone>& zones, float scroll, float minimum) {
    float bottom = minimum;
    for (const HitZone& zone : zones) {
        // The footer buttons hang on the window's height; counting them would make the wanted
        // height follow the window itself.
        if (std::holds_alternative<ButtonZone>(zone.action) && is_frame_button(button_id(zone))) {
            continue;
        }
        bottom = std::max(bottom, zone.rect.y + zone.rect.h + scroll);
    }
    return bottom;
}

// Not-a-number passes through std::clamp, and casting it is undefined, so it becomes 0 first. The
// clamp before the cast covers values outside the 32-bit range for the same reason.
std::int32_t round_to_int(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::clamp(rounded, kMin, kMax));
}

// Turns units into pixels, with floors of 960 by 460 units and the screen less a margin as the
// ceiling. At scale 1.5, a content bottom of 500 gives (500 + 24 + 52) * 1.5 = 864 pixels, where
// 52 is the footer.
WindowPlacement wanted_window_size(const FitInput& in) {
    const std::int32_t width =
        round_to_int(std::max(static_cast<double>(in.tabs_natural_width) + 36, 960.0) * in.scale);
    const std::int32_t height =
        round_to_int(std::max(static_cast<double>(in.content_bottom) + 24 + 52, 460.0) * in.scale);
    return {in.left, in.top, std::min(width, in.screen.width - 32), std::min(height, in.screen.height - 36)};
}

// Returns nothing when the window may stay as it is, otherwise the new size and a corrected
// position.
std::optional<WindowPlacement> fit_window(const FitInput& in) {
    WindowPlacement wanted = wanted_window_size(in);
    // Differences of up to 6 pixels are ignored in both directions, so rounding does not cause
    // endless resizing. The subtraction is done in 64 bits and cannot overflow. A slider being
    // dragged also holds the window still.
    const bool height_off = std::abs(static_cast<std::int64_t>(wanted.height) - in.client_height) > 6;
    const bool width_off = std::abs(static_cast<std::int64_t>(wanted.width) - in.client_width) >= 7;
    if ((!height_off && !width_off) || in.slider_dragging) {
        return std::nullopt;
    }
    // The largest origin that leaves 16 pixels at the far edge, but never below 16. On a screen
    // 1920 wide, a window of 1440 may start at 464 at most: 600 becomes 464, while 100 stays, as
    // does a negative position.
    const auto margin_limit = [](std::int32_t room) { return room < 17 ? 16 : room; };
    wanted.left = std::min(margin_limit(in.screen.width - wanted.width - 16), in.left);
    wanted.top = std::min(margin_limit(in.screen.height - wanted.height - 16), in.top);
    return wanted;
}

// Centres the first window. With a clamped screen of 1920 by 1080, 144 dpi and a ui scale of 1, k
// is 1.5 and the window is 1470 by 1020, placed at 225, 30.
WindowPlacement opening_placement(core::native::ScreenSize screen, std::uint32_t system_dpi, double ui_scale) {
    const core::native::ScreenSize s = core::native::clamp_primary_size(screen);
    const double k = static_cast<double>(dpi_or_default(system_dpi)) / 96.0 * clamp_ui_scale(ui_scale);
    const std::int32_t width = std::min(round_to_int(980 * k), s.width - 32);
    const std::int32_t height = std::min(round_to_int(680 * k), s.height - 60);
    return {(s.width - width) / 2, (s.height - height) / 2, width, height};
}

// One notch of -120 scrolls down by 48 units, and smaller deltas move in proportion. The result
// stays between 0 and 900 whatever the page's real length.
float scroll_after_wheel(float scroll, std::int32_t wheel_delta) {
    return std::clamp(scroll + static_cast<float>(wheel_delta) / -120.0f * 48.0f, 0.0f, 900.0f);
}

// Works from the positions stored at the start of the drag, so rounding cannot add up over many
// moves. Only the origin is meant; the size is left at 0.
WindowPlacement dragged_window_origin(const WindowDrag& drag, std::int32_t cursor_x, std::int32_t cursor_y) {
    return {drag.left + (cursor_x - drag.cursor_x), drag.top + (cursor_y - drag.cursor_y), 0, 0};
}

// Begins just under the divider at 76 and ends at v - 52, on the footer's line, so scrolled
// content cannot cover the tabs or the buttons. Very low windows keep a height of 120.
RectF FrameLayout::page_clip() const {
    return {12, 80, u - 24, std::max(v - 132, 120.0f)};
}

PagePainter page_painter(std::size_t page) {
    return kPagePainters[std::min(page, kLastSettingsPage)];
}

// Paints the whole window, u by v units, and returns the natural width of the tabs for the window
// fit.
float paint_settings(Canvas& canvas, SettingsState& state, float u, float v) {
    const SettingsColors colors = settings_colors(state.palette);
    const FrameLayout frame{u, v};
    // Load bearing: the order of the zones decides which of two overlapping zones a click hits.
    state.zones.clear();
    canvas.stroke_round_rect({0.5f, 0.5f, u - 1, v - 1}, 8, colors.border, 1.5f, StrokeDash::Solid);
    canvas.draw_text(settings_title_text(), {18, 0, u - 80, 40},
                     {.size = 14, .weight = FontWeight::Bold, .align = TextAlign::Leading, .vcentre = true},
                     colors.text);
    const RectF close{u - 42, 6, 30, 28};
    canvas.draw_text("×", close, {.size = 16, .weight = FontWeight::Bold, .align = TextAlign::Centre, .vcentre = true},
                     colors.text_muted);
    state.zones.push_back({ButtonZone{"close"}, close});
    const TabStrip strip = layout_tab_strip(settings_tab_widths(), u);
    draw_tab_strip(canvas, state, colors, strip);
    canvas.draw_line({16, 76}, {u - 16, 76}, colors.divider, 1);

    // Must be reset before the painter runs: a page may only raise it, as page_wallpaper does, and
    // a value left by a longer page would keep the window tall.
    state.content_min = 360;
    canvas.push_clip(frame.page_clip());
    // Scrolling is nothing more than a higher starting y; the clip hides what leaves the page
    // area.
    if (const PagePainter painter = page_painter(state.page)) {
        painter(canvas, state, frame.right_column_x(), 86 - state.scroll, frame.column_width());
    }
    canvas.pop_clip();

    draw_footer(canvas, state, colors, u, v);
    return strip.natural_width;
}

// May be called when nothing is being recorded: the flag ensures that the hook is removed once,
// and it is cleared before the call.
void end_hotkey_recording(SettingsState& state) {
    state.pending_capture.reset();
    if (state.capture_hook) {
        state.capture_hook = false;
        if (state.services.remove_capture_hook) {
            state.services.remove_capture_hook();
        }
    }
}

// Takes the point in units and tells the caller which kind of drag to follow, if any. Each press
// first ends a running recording; pressing a record button then starts a new one through its
// command.
PressOutcome settings_left_press(SettingsState& state, PointF point, double pixels_per_unit) {
    end_hotkey_recording(state);
    // A copy: the command may repaint or change the list.
    const std::vector<HitZone> zones = state.zones;
    // Points into the local copy, so the id handed to the command stays valid even if the command
    // clears state.zones.
    const HitZone* zone = find_zone(zones, point);
    if (zone == nullptr) {
        return point.y < kTitleStripHeight ? PressOutcome::WindowDrag : PressOutcome::Nothing;
    }
    if (const auto* button = std::get_if<ButtonZone>(&zone->action)) {
        settings_on_command(state, button->id);
        return PressOutcome::Command;
    }
    const auto& slider = std::get<SliderZone>(zone->action);
    // The press itself sets the value, so a click on the track works without any movement.
    apply_slider_value(state, slider.id, slider.track.x, slider.track.w, point.x, slider.minimum, slider.maximum);
    // Keeps its own copy of the track and limits, because repaints during the drag rebuild the
    // zones. A scale that is not positive becomes 1, since settings_slider_move divides by it.
    state.slider_drag = SliderDrag{.id = slider.id,
                                   .track = slider.track,
                                   .minimum = slider.minimum,
                                   .maximum = slider.maximum,
                                   .pixels_per_unit = pixels_per_unit > 0 ? pixels_per_unit : 1};
    return PressOutcome::SliderDrag;
}

bool settings_slider_move(SettingsState& state, float pixel_x) {
    if (!state.slider_drag) {
        return false;
    }
    const SliderDrag& drag = *state.slider_drag;
    // Moves arrive in pixels while the track is in units: 300 pixels at 1.5 pixels per unit is
    // 200.
    const auto x = static_cast<float>(pixel_x / drag.pixels_per_unit);
    apply_slider_value(state, drag.id, drag.track.x, drag.track.w, x, drag.minimum, drag.maximum);
    return true;
}

// Ends both kinds of drag but reports only a slider's, so the caller can tell whether a value was
// being changed.
bool settings_end_drags(SettingsState& state) {
    const bool slider = state.slider_drag.has_value();
    state.slider_drag.reset();
    state.window_drag.active = false;
    return slider;
}

// Returns true when the key is used up here. Recording comes first, so Escape during a recording
// goes to the recorder and does not close the window.
bool settings_key_down(SettingsState& state, std::uint32_t vk) {
    constexpr std::uint32_t kVkEscape = 27;
    if (state.pending_capture) {
        // Every key belongs to the recording; none reaches the default procedure (Alt+F4 included).
        recording_key_down(state, vk);
        return true;
    }
    if (vk != kVkEscape) {
        return false;
    }
    state.close_requested = true;
    return true;
}

}  // namespace kx::ui::settings
