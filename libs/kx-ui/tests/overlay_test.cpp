#include "kx/ui/overlay/overlay_state.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "kx/core/config/app_config.h"
#include "kx/core/config/shared_config.h"
#include "kx/ui/overlay/drag_state.h"

#include <gtest/gtest.h>

namespace kx::ui::overlay {
namespace {

config::BoxSpec pin_box(std::string id, bool autohide, bool locked, std::string kind = "dir") {
    config::BoxSpec box;
    box.id = std::move(id);
    box.kind = std::move(kind);
    box.autohide = autohide;
    box.locked = locked;
    return box;
}

TEST(OverlayRectTest, ContainsIncludesEveryEdge) {
    const RectF rect{10, 20, 100, 50};
    struct Case {
        PointF point;
        bool inside;
    };
    const Case cases[] = {
        {{10, 20}, true},     {{110, 70}, true},      {{110, 20}, true},   {{60, 45}, true},
        {{9.99f, 45}, false}, {{110.01f, 45}, false}, {{60, 19.9f}, false}, {{60, 70.1f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        EXPECT_EQ(rect_contains(rect, c.point), c.inside);
    }
}

TEST(HeaderButtonTooltipTest, FollowsTheBoxFlagsAndThePinnedWallpaper) {
    config::BoxSpec all_set;
    all_set.collapsed = true;
    all_set.autohide = true;
    all_set.locked = true;
    const config::BoxSpec all_clear;
    struct Case {
        HeaderButtonKind kind;
        const config::BoxSpec* box;
        bool wallpaper_pinned;
        std::string_view text;
    };
    const Case cases[] = {
        {HeaderButtonKind::Collapse, &all_set, false, "展开格子"},
        {HeaderButtonKind::Collapse, &all_clear, false, "折叠格子"},
        {HeaderButtonKind::AutoHide, &all_set, false, "关闭贴边自动收起"},
        {HeaderButtonKind::AutoHide, &all_clear, false, "开启贴边自动收起"},
        {HeaderButtonKind::Lock, &all_set, false, "解锁格子位置"},
        {HeaderButtonKind::Lock, &all_clear, false, "锁定格子位置（防止误拖）"},
        // A box that is no longer in the configuration counts as every flag clear.
        {HeaderButtonKind::Collapse, nullptr, true, "折叠格子"},
        {HeaderButtonKind::AutoHide, nullptr, true, "开启贴边自动收起"},
        {HeaderButtonKind::Lock, nullptr, true, "锁定格子位置（防止误拖）"},
        {HeaderButtonKind::QuickSearch, &all_set, true, "快速搜索文件与应用（双击 Ctrl）"},
        {HeaderButtonKind::PinWallpaper, &all_clear, true, "取消固定壁纸（恢复每日自动切换）"},
        {HeaderButtonKind::PinWallpaper, &all_set, false, "固定当前壁纸（暂停自动切换）"},
        {HeaderButtonKind::RandomWallpaper, nullptr, false, "随机切换壁纸"},
        {HeaderButtonKind::NextWallpaper, nullptr, false, "下一张壁纸"},
        {HeaderButtonKind::PreviousWallpaper, nullptr, false, "上一张壁纸"},
        {HeaderButtonKind::None, &all_set, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " pinned " << c.wallpaper_pinned);
        EXPECT_EQ(header_button_tooltip(c.kind, c.box, c.wallpaper_pinned), c.text);
    }
}

TEST(OverlayGeometryTest, ScaleClampsUiScaleAndFollowsTheDpi) {
    struct Case {
        float ui_scale;
        std::uint32_t dpi;
        float scale;
    };
    const Case cases[] = {
        {1.0f, 96, 1.0f},  {1.25f, 96, 1.25f}, {3.0f, 96, 2.0f}, {0.5f, 96, 0.8f},
        {1.0f, 144, 1.5f}, {2.5f, 192, 4.0f},  {1.0f, 0, 1.0f},  {0.8f, 120, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ui " << c.ui_scale << " dpi " << c.dpi);
        EXPECT_FLOAT_EQ(overlay_scale(c.ui_scale, c.dpi), c.scale);
    }
}

TEST(OverlayGeometryTest, LogicalSizeIsThePixelSizeOverTheScaleAndTheOriginStaysInPixels) {
    const OverlayGeometry geometry = overlay_geometry({-1280, -200, 2560, 1024}, 1.25f, 96);
    EXPECT_FLOAT_EQ(geometry.scale, 1.25f);
    EXPECT_EQ(geometry.origin_x, -1280);
    EXPECT_EQ(geometry.origin_y, -200);
    EXPECT_FLOAT_EQ(geometry.width, 2048.0f);
    EXPECT_FLOAT_EQ(geometry.height, 819.2f);
}

TEST(OverlayGeometryTest, PointsBecomeLogicalUnitsFromTheVirtualScreenCorner) {
    OverlayState state;
    apply_geometry(state, overlay_geometry({-1280, -200, 2560, 1024}, 1.5f, 96));
    const PointF client = client_to_logical(state, 150, -30);
    EXPECT_FLOAT_EQ(client.x, 100.0f);
    EXPECT_FLOAT_EQ(client.y, -20.0f);
    // The screen's left-most pixel is logical 0; a point on the primary monitor lies to its right.
    const PointF corner = screen_to_logical(state, -1280, -200);
    EXPECT_FLOAT_EQ(corner.x, 0.0f);
    EXPECT_FLOAT_EQ(corner.y, 0.0f);
    const PointF primary = screen_to_logical(state, 30, 100);
    EXPECT_FLOAT_EQ(primary.x, 1310.0f / 1.5f);
    EXPECT_FLOAT_EQ(primary.y, 200.0f);
}

TEST(InitialRuntimeBoxesTest, OnlyUnlockedEdgeCollapseBoxesGetAFoldedEntry) {
    struct Case {
        const char* name;
        bool merged_autohide;
        bool merged_locked;
        config::BoxSpec box;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"merged unlocked", true, false, pin_box("pin_aaaaaa", false, false), {"merged"}},
        {"merged locked", true, true, pin_box("pin_aaaaaa", false, false), {}},
        {"merged without autohide", false, false, pin_box("pin_aaaaaa", false, false), {}},
        {"pin box unlocked", false, false, pin_box("pin_aaaaaa", true, false), {"pin_aaaaaa"}},
        {"pin box locked", true, false, pin_box("pin_aaaaaa", true, true), {"merged"}},
        {"pin box kind in capitals", false, false, pin_box("pin_bbbbbb", true, false, "DIR"), {"pin_bbbbbb"}},
        // A category box is a tab of the merged box, never a box of its own.
        {"category box", false, false, pin_box("images", true, false, "images"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config::AppConfig config = config::AppConfig::make_default();
        config.merged.autohide = c.merged_autohide;
        config.merged.locked = c.merged_locked;
        config.boxes.push_back(c.box);
        const auto boxes = initial_runtime_boxes(config);
        std::vector<std::string> keys;
        for (const auto& [key, box] : boxes) {
            keys.push_back(key);
            EXPECT_TRUE(box.edge_collapsed) << key;
            EXPECT_FALSE(box.left_at.has_value()) << key;
            EXPECT_EQ(box.hovered_button, HeaderButtonKind::None) << key;
            EXPECT_FLOAT_EQ(box.rect.w, 336.0f) << key;
            EXPECT_FLOAT_EQ(box.rect.h, 260.0f) << key;
            EXPECT_DOUBLE_EQ(box.brightness, -1.0) << key;
        }
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(InitialRuntimeBoxesTest, TheDefaultConfigurationStartsWithNoEntries) {
    EXPECT_TRUE(initial_runtime_boxes(config::AppConfig::make_default()).empty());
}

TEST(MakeOverlayStateTest, StartsIdleShownAndTakesTheSharedConfiguration) {
    config::AppConfig config = config::AppConfig::make_default();
    config.merged.autohide = true;
    auto shared = config::make_shared_config(std::move(config));
    palette::ThemePalette palette;
    palette.dark = true;
    palette.accent = 0xff123456;

    OverlayState state = make_overlay_state(shared, palette, overlay_geometry({0, 0, 1280, 800}, 1.0f, 96), "key-1");

    EXPECT_EQ(state.config, shared);
    EXPECT_EQ(shared.use_count(), 2);
    // The lock is held only while the runtime map is built.
    ASSERT_TRUE(shared->mutex.try_lock());
    shared->mutex.unlock();
    EXPECT_EQ(state.palette, palette);
    EXPECT_EQ(state.display_key, "key-1");
    EXPECT_TRUE(state.shown);
    EXPECT_TRUE(is_idle(state.drag));
    EXPECT_EQ(state.place_failures, 0u);
    EXPECT_FLOAT_EQ(state.width, 1280.0f);
    EXPECT_FLOAT_EQ(state.height, 800.0f);
    EXPECT_EQ(state.date_panel.month_offset, 0);
    EXPECT_DOUBLE_EQ(state.date_panel.brightness, -1.0);
    EXPECT_DOUBLE_EQ(state.todo_panel.brightness, -1.0);
    EXPECT_DOUBLE_EQ(state.monitor_panel.brightness, -1.0);
    EXPECT_EQ(state.monitor_panel.dragged_group, kNoMonitorGroup);
    EXPECT_EQ(state.monitor_panel.card_drag.drop_column, kColumnNone);
    EXPECT_FALSE(state.hover_tab.has_value());
    EXPECT_FALSE(state.tooltip.has_value());
    ASSERT_EQ(state.runtime_boxes.size(), 1u);
    EXPECT_TRUE(state.runtime_boxes.at("merged").edge_collapsed);
}

TEST(MakeOverlayStateTest, ReadsTheBoxesAsTheyAreWhenTheStateIsMade) {
    auto shared = config::make_shared_config(config::AppConfig::make_default());
    OverlayState before = make_overlay_state(shared, {}, {}, "");
    {
        const std::lock_guard lock(shared->mutex);
        shared->config.boxes.push_back(pin_box("pin_cccccc", true, false));
    }
    OverlayState after = make_overlay_state(shared, {}, {}, "");
    EXPECT_TRUE(before.runtime_boxes.empty());
    ASSERT_EQ(after.runtime_boxes.count("pin_cccccc"), 1u);
    EXPECT_TRUE(after.runtime_boxes.find("pin_cccccc")->second.edge_collapsed);
}

TEST(OverlayTimerTest, OnlyTheOverlaysOwnIdsCount) {
    for (const OverlayTimer& timer : kOverlayTimers) {
        EXPECT_TRUE(is_overlay_timer(timer.id)) << timer.id;
    }
    for (std::uintptr_t id : {0u, 9u, 15u, 99u, 201u}) {
        EXPECT_FALSE(is_overlay_timer(id)) << id;
    }
}

TEST(DragStateTest, AlternativesAreNumberedInGestureOrder) {
    EXPECT_TRUE(is_idle(DragState{}));
    EXPECT_FALSE(is_idle(DragState{drag::BoxMove{}}));
    EXPECT_EQ(DragState{drag::ItemDrag{}}.index(), 4u);
    EXPECT_EQ(DragState{drag::NoteMove{}}.index(), 8u);
    EXPECT_EQ(DragState{drag::MonitorCardDrag{}}.index(), 12u);
    EXPECT_EQ(std::variant_size_v<DragState>, 13u);
}

}  // namespace
}  // namespace kx::ui::overlay
