#include "kx/ui/overlay/compose_win.h"

#include <utility>

#include "kx/core/native/foreground_win.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay/rescan_win.h"

#include <windows.h>

namespace kx::ui::overlay::win {

namespace {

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
    const auto ended = overlay.surface.end_draw();
    if (!ended) {
        return FrameOutcome::Abandoned;
    }
    if (*ended == ui::win::FrameResult::Repaint) {
        // The device was lost and the target dropped: the next frame makes a new one.
        PostMessageW(overlay.hwnd, kMsgCompose, 0, 0);
        return FrameOutcome::Abandoned;
    }
    POINT destination{.x = state.origin_x, .y = state.origin_y};
    SIZE size{.cx = overlay.surface.width(), .cy = overlay.surface.height()};
    POINT source{.x = 0, .y = 0};
    BLENDFUNCTION blend{
        .BlendOp = AC_SRC_OVER, .BlendFlags = 0, .SourceConstantAlpha = 255, .AlphaFormat = AC_SRC_ALPHA};
    if (!UpdateLayeredWindow(overlay.hwnd, nullptr, &destination, &size, overlay.surface.dc(), &source, 0, &blend,
                             ULW_ALPHA)) {
        return FrameOutcome::PresentFailed;
    }
    return FrameOutcome::Presented;
}

}  // namespace

void compose_overlay(OverlayWindowState& overlay) {
    (void)compose_frame(overlay);
}

FrameOutcome compose_overlay_for_testing(OverlayWindowState& overlay) {
    return compose_frame(overlay);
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

}  // namespace kx::ui::overlay::win
