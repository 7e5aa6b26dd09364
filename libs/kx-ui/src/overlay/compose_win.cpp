#include "kx/ui/overlay/compose_win.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "kx/core/native/foreground_win.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay/rescan_win.h"
#include "kx/ui/overlay/timers.h"
#include "kx/ui/region_canvas.h"
#include "kx/ui/win/render_target.h"

#include <windows.h>

namespace kx::ui::overlay::win {

namespace {

std::mutex g_end_mutex;
FrameEndOverride g_end_override;

std::expected<ui::win::FrameResult, std::string> end_frame(ui::win::DibSurface& surface) {
    auto ended = surface.end_draw();
    FrameEndOverride end;
    {
        std::lock_guard lock(g_end_mutex);
        end = g_end_override;
    }
    return end ? end() : ended;
}

// Ends the frame begun on `overlay.surface`; false when it was abandoned (an error, or a lost
// device, which schedules the next try).
bool end_surface_frame(OverlayWindowState& overlay) {
    const auto ended = end_frame(overlay.surface);
    if (!ended) {
        return false;
    }
    if (*ended == ui::win::FrameResult::Repaint) {
        // The device was lost and the target dropped: a later frame makes a new one. A device
        // that stays lost is tried less and less often.
        ++overlay.lost_device_frames;
        SetTimer(overlay.hwnd, kTimerRecompose, lost_device_retry_delay_ms(overlay.lost_device_frames), nullptr);
        return false;
    }
    overlay.lost_device_frames = 0;
    return true;
}

// Hands the surface to the window; `dirty` (pixels) limits what the window takes from it.
FrameOutcome update_window(OverlayWindowState& overlay, const RECT* dirty) {
    POINT destination{.x = overlay.state.origin_x, .y = overlay.state.origin_y};
    SIZE size{.cx = overlay.surface.width(), .cy = overlay.surface.height()};
    POINT source{.x = 0, .y = 0};
    BLENDFUNCTION blend{
        .BlendOp = AC_SRC_OVER, .BlendFlags = 0, .SourceConstantAlpha = 255, .AlphaFormat = AC_SRC_ALPHA};
    const UPDATELAYEREDWINDOWINFO info{.cbSize = sizeof(UPDATELAYEREDWINDOWINFO),
                                       .hdcDst = nullptr,
                                       .pptDst = &destination,
                                       .psize = &size,
                                       .hdcSrc = overlay.surface.dc(),
                                       .pptSrc = &source,
                                       .crKey = 0,
                                       .pblend = &blend,
                                       .dwFlags = ULW_ALPHA,
                                       .prcDirty = dirty};
    if (!UpdateLayeredWindowIndirect(overlay.hwnd, &info)) {
        return FrameOutcome::PresentFailed;
    }
    return FrameOutcome::Presented;
}

// Ends the frame begun on `overlay.surface` and presents it.
FrameOutcome present_frame(OverlayWindowState& overlay, const RECT* dirty) {
    if (!end_surface_frame(overlay)) {
        return FrameOutcome::Abandoned;
    }
    return update_window(overlay, dirty);
}

FrameOutcome compose_frame(OverlayWindowState& overlay) {
    OverlayState& state = overlay.state;
    if (!state.shown) {
        return FrameOutcome::Hidden;
    }
    const core::native::ScreenRect work = core::native::work_area();
    prepare_frame(state, work);
    auto canvas = overlay.surface.begin_draw();
    if (!canvas) {
        return FrameOutcome::Abandoned;
    }
    paint_frame(state, *canvas, work);
    const FrameOutcome outcome = present_frame(overlay, nullptr);
    overlay.presented_pixels = outcome == FrameOutcome::Presented ? overlay.surface.pixels().data() : nullptr;
    return outcome;
}

// The pixels under `region` (overlay units), widened to whole pixels.
RECT region_pixels(const OverlayWindowState& overlay, RectF region) {
    const float scale = overlay.surface.dpi() / 96.0f;
    return RECT{.left = static_cast<LONG>(std::floor(region.x * scale)) - 1,
                .top = static_cast<LONG>(std::floor(region.y * scale)) - 1,
                .right = static_cast<LONG>(std::ceil((region.x + region.w) * scale)) + 1,
                .bottom = static_cast<LONG>(std::ceil((region.y + region.h) * scale)) + 1};
}

// Everything that reaches each of `regions` painted again there alone, one frame each, and all
// their pixels handed to the window at once (each hand-over has a fixed cost, whatever its size);
// the rest of the window keeps its pixels. A lost device or no frame presented yet takes a whole
// frame.
FrameOutcome compose_region_frames(OverlayWindowState& overlay, std::span<const RectF> regions) {
    OverlayState& state = overlay.state;
    if (!state.shown) {
        return FrameOutcome::Hidden;
    }
    if (overlay.lost_device_frames != 0 || overlay.presented_pixels == nullptr ||
        overlay.presented_pixels != overlay.surface.pixels().data()) {
        return compose_frame(overlay);
    }
    const core::native::ScreenRect work = core::native::work_area();
    std::optional<RECT> presented;
    for (const RectF& region : regions) {
        RECT dirty = region_pixels(overlay, region);
        auto canvas = overlay.surface.begin_draw_region(dirty);
        if (!canvas) {
            return compose_frame(overlay);
        }
        // Only what reaches the region is drawn: text that lies elsewhere costs nothing.
        RegionCanvas filtered(*canvas, region);
        paint_frame(state, filtered, work);
        if (!end_surface_frame(overlay)) {
            return FrameOutcome::Abandoned;
        }
        dirty.left = std::max<LONG>(dirty.left, 0);
        dirty.top = std::max<LONG>(dirty.top, 0);
        dirty.right = std::min<LONG>(dirty.right, overlay.surface.width());
        dirty.bottom = std::min<LONG>(dirty.bottom, overlay.surface.height());
        if (presented) {
            presented->left = std::min(presented->left, dirty.left);
            presented->top = std::min(presented->top, dirty.top);
            presented->right = std::max(presented->right, dirty.right);
            presented->bottom = std::max(presented->bottom, dirty.bottom);
        } else {
            presented = dirty;
        }
    }
    if (!presented) {
        return FrameOutcome::Presented;  // nothing asked
    }
    return update_window(overlay, &*presented);
}

// The surface and the window sized to the virtual screen (failures ignored), the render target
// at the overlay's DPI; the geometry that goes with them.
OverlayGeometry fit_to_screen(OverlayWindowState& overlay, core::native::ScreenBounds bounds, float ui_scale) {
    const OverlayGeometry geometry = overlay_geometry(bounds, ui_scale, ui::win::get_window_dpi(overlay.hwnd));
    (void)overlay.surface.resize(bounds.width, bounds.height);
    overlay.presented_pixels = nullptr;
    overlay.surface.set_dpi(96.0f * geometry.scale);
    SetWindowPos(overlay.hwnd, nullptr, bounds.x, bounds.y, bounds.width, bounds.height, SWP_NOACTIVATE | SWP_NOZORDER);
    return geometry;
}

}  // namespace

void compose_overlay(OverlayWindowState& overlay) {
    (void)compose_frame(overlay);
}

void compose_overlay_region(OverlayWindowState& overlay, RectF region) {
    (void)compose_region_frames(overlay, std::span<const RectF>(&region, 1));
}

void compose_overlay_regions(OverlayWindowState& overlay, std::span<const RectF> regions) {
    (void)compose_region_frames(overlay, regions);
}

FrameOutcome compose_overlay_region_for_testing(OverlayWindowState& overlay, RectF region) {
    return compose_region_frames(overlay, std::span<const RectF>(&region, 1));
}

FrameOutcome compose_overlay_regions_for_testing(OverlayWindowState& overlay, std::span<const RectF> regions) {
    return compose_region_frames(overlay, regions);
}

FrameOutcome compose_overlay_for_testing(OverlayWindowState& overlay) {
    return compose_frame(overlay);
}

void set_frame_end_for_testing(FrameEndOverride end) {
    std::lock_guard lock(g_end_mutex);
    g_end_override = std::move(end);
}

void set_weather_snapshot(OverlayWindowState& overlay, WeatherSnapshotPtr snapshot) {
    overlay.state.weather = std::move(snapshot);
    if (overlay.state.shown) {
        overlay.handlers->compose(overlay);
    }
}

void organize_overlay(OverlayWindowState& overlay) {
    (void)rescan_desktop(overlay);
    if (overlay.state.shown) {
        overlay.handlers->compose(overlay);
    }
}

void apply_overlay_config(OverlayWindowState& overlay, float ui_scale, const palette::ThemePalette& palette) {
    const OverlayGeometry geometry =
        overlay_geometry(core::native::virtual_screen_bounds(), ui_scale, ui::win::get_window_dpi(overlay.hwnd));
    apply_geometry(overlay.state, geometry);
    overlay.surface.set_dpi(96.0f * geometry.scale);
    overlay.state.palette = palette;
}

void reflow_overlay_to_screen(OverlayWindowState& overlay, float ui_scale) {
    const core::native::ScreenBounds bounds = core::native::virtual_screen_bounds();
    const OverlayGeometry geometry = fit_to_screen(overlay, bounds, ui_scale);
    apply_geometry(overlay.state, geometry);
    overlay.state.display_key = core::native::screen_layout_key();
    smart_reflow(overlay.state, core::native::work_area());
    if (overlay.state.shown) {
        overlay.handlers->compose(overlay);
    }
}

void relayout_for_display(OverlayWindowState& overlay,
                          const std::string& key,
                          core::native::ScreenBounds bounds,
                          float ui_scale) {
    const OverlayGeometry geometry = fit_to_screen(overlay, bounds, ui_scale);
    adopt_display(overlay.state, key, geometry);
    overlay.handlers->compose(overlay);
}

}  // namespace kx::ui::overlay::win
