#include "kx/ui/overlay/overlay_state.h"

#include <mutex>
#include <utility>

#include "kx/ui/d2d.h"
#include "kx/ui/ui_scale.h"

namespace kx::ui::overlay {

bool rect_contains(const RectF& rect, PointF point) {
    return point.x >= rect.x && point.x <= rect.x + rect.w && point.y >= rect.y && point.y <= rect.y + rect.h;
}

std::string_view header_button_tooltip(HeaderButtonKind kind, const config::BoxSpec* box, bool wallpaper_pinned) {
    const config::BoxSpec flags_clear;
    const config::BoxSpec& spec = box != nullptr ? *box : flags_clear;
    switch (kind) {
        case HeaderButtonKind::Collapse:
            return spec.collapsed ? "展开格子" : "折叠格子";
        case HeaderButtonKind::AutoHide:
            return spec.autohide ? "关闭贴边自动收起" : "开启贴边自动收起";
        case HeaderButtonKind::Lock:
            return spec.locked ? "解锁格子位置" : "锁定格子位置（防止误拖）";
        case HeaderButtonKind::QuickSearch:
            return "快速搜索文件与应用（双击 Ctrl）";
        case HeaderButtonKind::PinWallpaper:
            return wallpaper_pinned ? "取消固定壁纸（恢复每日自动切换）" : "固定当前壁纸（暂停自动切换）";
        case HeaderButtonKind::RandomWallpaper:
            return "随机切换壁纸";
        case HeaderButtonKind::NextWallpaper:
            return "下一张壁纸";
        case HeaderButtonKind::PreviousWallpaper:
            return "上一张壁纸";
        case HeaderButtonKind::None:
            break;
    }
    return {};
}

float overlay_scale(float ui_scale, std::uint32_t dpi) {
    return static_cast<float>(clamp_ui_scale(ui_scale)) * static_cast<float>(dpi_or_default(dpi)) / 96.0f;
}

OverlayGeometry overlay_geometry(core::native::ScreenBounds bounds, float ui_scale, std::uint32_t dpi) {
    const float scale = overlay_scale(ui_scale, dpi);
    return OverlayGeometry{
        .scale = scale,
        .origin_x = bounds.x,
        .origin_y = bounds.y,
        .width = static_cast<float>(bounds.width) / scale,
        .height = static_cast<float>(bounds.height) / scale,
    };
}

void apply_geometry(OverlayState& state, const OverlayGeometry& geometry) {
    state.scale = geometry.scale;
    state.origin_x = geometry.origin_x;
    state.origin_y = geometry.origin_y;
    state.width = geometry.width;
    state.height = geometry.height;
}

bool uses_edge_collapse(const config::BoxSpec& box) {
    return box.autohide && !box.locked;
}

std::map<std::string, RuntimeBox, std::less<>> initial_runtime_boxes(const config::AppConfig& config) {
    std::map<std::string, RuntimeBox, std::less<>> boxes;
    RuntimeBox collapsed;
    collapsed.edge_collapsed = true;
    if (uses_edge_collapse(config.merged)) {
        boxes.insert_or_assign(std::string(kMergedBoxKey), collapsed);
    }
    for (const config::BoxSpec& box : config::folder_boxes(config.boxes)) {
        if (uses_edge_collapse(box)) {
            boxes.insert_or_assign(box.id, collapsed);
        }
    }
    return boxes;
}

OverlayState make_overlay_state(std::shared_ptr<config::SharedConfig> config,
                                const palette::ThemePalette& palette,
                                const OverlayGeometry& geometry,
                                std::string display_key) {
    OverlayState state;
    if (config) {
        const std::lock_guard lock(config->mutex);
        state.runtime_boxes = initial_runtime_boxes(config->config);
    }
    state.display_key = std::move(display_key);
    apply_geometry(state, geometry);
    // The saved positions may have been made for another screen.
    state.panels_relayout_pending = true;
    state.config = std::move(config);
    state.palette = palette;
    return state;
}

PointF client_to_logical(const OverlayState& state, int client_x, int client_y) {
    return PointF{static_cast<float>(client_x) / state.scale, static_cast<float>(client_y) / state.scale};
}

PointF screen_to_logical(const OverlayState& state, int screen_x, int screen_y) {
    return client_to_logical(state, screen_x - state.origin_x, screen_y - state.origin_y);
}

}  // namespace kx::ui::overlay
