#include "kx/ui/metrics_window/metrics_window.h"

#include <algorithm>
#include <string>

#include "kx/core/language.h"
#include "kx/services/monitor/metric_text.h"

namespace kx::ui::metrics_window {

namespace {

using config::MonitorGroup;
using language::ui_text;

constexpr Color kWhite = 0xFFFFFFFF;
constexpr Color kAvailableFill = 0x1858A022;
constexpr Color kAvailableTextDark = 0xFF91E164;
constexpr Color kAvailableTextLight = 0xFF448214;
constexpr Color kUnavailableFill = 0x18A09696;
constexpr float kHeaderBottom = 96;

constexpr Color with_alpha(Color colour, std::uint32_t alpha) {
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}

// The palette's roles by the names the layout uses.
struct Roles {
    Color accent;
    Color accent_strong;
    Color text;
    Color text_secondary;
    Color text_muted;
    Color panel;
    Color surface;
    Color border;
    Color divider;
};

Roles roles_of(const palette::ThemePalette& p) {
    return {.accent = p.accent,
            .accent_strong = p.accent_strong,
            .text = p.text,
            .text_secondary = p.text_secondary,
            .text_muted = p.text_muted,
            .panel = p.panel,
            .surface = p.background,
            .border = p.border,
            .divider = p.border_strong};
}

TextStyle style(float size, FontWeight weight, TextAlign align = TextAlign::Leading) {
    return {.size = size, .weight = weight, .align = align, .vcentre = true, .wrap = false};
}

struct Painter {
    Canvas& canvas;
    MetricsWindowState& state;
    Roles c;
    float w = 0;
    float h = 0;

    void zone(std::string id, RectF rect) { state.zones.push_back({std::move(id), rect}); }

    void text(std::string_view s,
              RectF box,
              float size,
              FontWeight weight,
              Color colour,
              TextAlign align = TextAlign::Leading) {
        canvas.draw_text(s, box, style(size, weight, align), colour);
    }

    void toggle_button(std::string id, RectF r, std::string_view label, bool selected) {
        if (selected) {
            canvas.fill_round_rect(r, 12, c.accent);
            text(label, r, 11, FontWeight::Semibold, kWhite, TextAlign::Centre);
        } else {
            canvas.fill_round_rect(r, 12, c.panel);
            canvas.stroke_round_rect(r, 12, c.border, 1, StrokeDash::Solid);
            text(label, r, 11, FontWeight::Normal, c.text, TextAlign::Centre);
        }
        zone(std::move(id), r);
    }

    void push_button(std::string id, RectF r, std::string_view label, bool primary) {
        if (primary) {
            canvas.fill_round_rect(r, 6, c.accent);
            text(label, r, 12, FontWeight::Semibold, kWhite, TextAlign::Centre);
        } else {
            canvas.fill_round_rect(r, 6, c.surface);
            canvas.stroke_round_rect(r, 6, c.border, 1, StrokeDash::Solid);
            text(label, r, 11.5f, FontWeight::Normal, c.text, TextAlign::Centre);
        }
        zone(std::move(id), r);
    }

    void small_button(std::string id, float x, float y, float width, std::string_view label) {
        const RectF r{x, y, width, 22};
        canvas.fill_round_rect(r, 4, c.panel);
        canvas.stroke_round_rect(r, 4, c.border, 1, StrokeDash::Solid);
        text(label, r, 10.5f, FontWeight::Normal, c.text_secondary, TextAlign::Centre);
        zone(std::move(id), r);
    }

    void check_box(float x, float y, bool ticked, Color fill) {
        const RectF r{x, y, 15, 15};
        if (ticked) {
            canvas.fill_round_rect(r, 3.5f, fill);
            text("✓", {x, y - 1, 15, 15}, 10.5f, FontWeight::Bold, kWhite, TextAlign::Centre);
            return;
        }
        canvas.stroke_round_rect(r, 3.5f, c.border, 1.2f, StrokeDash::Solid);
    }

    void header();
    void group_list();
    void group_card(MonitorGroup g, std::size_t position, std::size_t length, float y, float bottom);
    void metric_row(const config::GroupMetric& row,
                    std::size_t i,
                    std::size_t n,
                    bool shown,
                    float r,
                    float bottom,
                    const monitor::MetricText& value);
    void scroll_bar(float viewport, float content);
    void footer(int enabled_total, int available_total);
};

void Painter::header() {
    canvas.stroke_round_rect({0.5f, 0.5f, w - 1, h - 1}, 8, c.border, 1.5f, StrokeDash::Solid);
    text(ui_text("自定义资源监控指标与显示排列（本机实时探测）",
                 "Customize Monitor Metrics, Display Styles & Arrangement"),
         {18, 6, w - 64, 32}, 14, FontWeight::Bold, c.text);
    const RectF close{w - 42, 8, 30, 28};
    text("×", close, 16, FontWeight::Bold, c.text_muted, TextAlign::Centre);
    zone("close", close);
    canvas.fill_round_rect({16, 44, w - 32, 42}, 7, c.surface);
    canvas.stroke_round_rect({16, 44, w - 32, 42}, 7, c.border, 1, StrokeDash::Solid);
    text(ui_text("排列方式：", "Layout:"), {26, 44, 68, 42}, 11.5f, FontWeight::Semibold, c.text);
    const bool two = state.working.columns == 2;
    toggle_button("col_1", {92, 53, 76, 24}, ui_text("单列纵向", "1 Column"), !two);
    toggle_button("col_2", {174, 53, 76, 24}, ui_text("双列紧凑", "2 Columns"), two);
    check_box(266, 57, state.working.auto_hide_unavailable, c.accent);
    text(ui_text("自动隐藏本机无数据指标", "Auto-hide unavailable metrics"), {287, 53, 186, 24}, 11.5f,
         FontWeight::Normal, c.text);
    zone("toggle_auto_hide", {266, 53, 210, 24});
    push_button("filter_avail", {w - 224, 52, 118, 26}, ui_text("剔除本机不可用项", "Uncheck Unavailable"), false);
    push_button("reset_default", {w - 100, 52, 76, 26}, ui_text("恢复默认", "Defaults"), false);
}

void Painter::group_card(MonitorGroup g, std::size_t position, std::size_t length, float y, float bottom) {
    const config::MonitorCfg& cfg = state.working;
    const std::vector<config::GroupMetric> rows = config::group_metric_settings(cfg.metrics, g);
    const auto n = rows.size();
    const auto k = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const config::GroupMetric& m) { return m.enabled; }));
    const bool shown = cfg.show_flag(g);
    const float card_h = 44.0f * static_cast<float>(n) + 40;
    canvas.fill_round_rect({16, y, w - 42, card_h}, 8, with_alpha(c.surface, 0x96));
    canvas.stroke_round_rect({16, y, w - 42, card_h}, 8, c.border, 1, StrokeDash::Solid);
    canvas.fill_round_rect({17, y + 1, w - 44, 33}, 7, c.surface);
    canvas.draw_line({24, y + 34}, {w - 34, y + 34}, c.divider, 1);
    check_box(28, y + 9, shown, c.accent);
    const std::string heading =
        std::string(monitor_group_display_name(g)) + "  (" + std::to_string(k) + "/" + std::to_string(n) + ")";
    text(heading, {50, y + 5, 260, 24}, 12.5f, FontWeight::Bold, shown ? c.accent_strong : c.text_muted);
    const std::string gid(config::monitor_group_id(g));
    if (y + 5 >= 86 && y + 29 <= bottom + 10) {
        zone("grp_toggle_" + gid, {26, y + 5, 220, 24});
    }
    if (g == MonitorGroup::Cpu && !state.snapshot.sensor_hw_ok) {
        text(ui_text("提示：温度/功耗/风扇需提权传感器以读取完整内核数据",
                     "Tip: Elevated sensor enables full temp/power/fan"),
             {296, y + 5, w - 472, 24}, 10.5f, FontWeight::Normal, c.text_muted);
    }
    if (y + 6 < 86 || y + 28 > bottom + 10) {
        return;
    }
    if (cfg.columns == 2) {
        const bool right = config::group_list_contains(cfg.col_right, g);
        toggle_button("grp_col_" + gid, {w - 234, y + 6, 68, 22},
                      right ? ui_text("右列 ⇄", "Right ⇄") : ui_text("左列 ⇄", "Left ⇄"), right);
    }
    if (position > 0) {
        small_button("grp_up_" + gid, w - 160, y + 6, 60, ui_text("▲ 上移", "▲ Up"));
    }
    if (position + 1 < length) {
        small_button("grp_dn_" + gid, w - 94, y + 6, 60, ui_text("▼ 下移", "▼ Down"));
    }
}

void Painter::metric_row(const config::GroupMetric& row,
                         std::size_t i,
                         std::size_t n,
                         bool shown,
                         float r,
                         float bottom,
                         const monitor::MetricText& value) {
    const config::MetricDef& def = *row.def;
    const std::string id(def.id);
    if (i % 2 == 1) {
        canvas.fill_round_rect({22, r, w - 54, 42}, 5, with_alpha(c.panel, 0x5A));
    }
    check_box(32, r + 13, row.enabled, shown ? c.accent : c.text_muted);
    const bool strong = row.enabled && shown;
    text(ui_text(def.name_zh, def.name_en), {54, r + 4, 236, 18}, 11.5f,
         strong ? FontWeight::Semibold : FontWeight::Normal, strong ? c.text : c.text_muted);
    text(ui_text(def.desc_zh, def.desc_en), {54, r + 22, 246, 16}, 9.8f, FontWeight::Normal, c.text_muted);
    if (r >= 92 && r + 44 <= bottom + 12) {
        zone("m_tog_" + id, {30, r + 2, 260, 40});
    }
    canvas.fill_round_rect({302, r + 10, 178, 22}, 5, value.available ? kAvailableFill : kUnavailableFill);
    const Color value_colour =
        value.available ? (state.palette.dark ? kAvailableTextDark : kAvailableTextLight) : c.text_muted;
    const std::string shown_value =
        value.available ? value.text : value.text + " · " + std::string(ui_text("本机无数据", "Unavailable"));
    text(shown_value, {309, r + 10, 164, 22}, 10.5f, FontWeight::Semibold, value_colour);
    const bool buttons = r + 10 >= 92 && r + 32 <= bottom + 6;
    float x = 490;
    for (std::uint8_t j = 0; j < def.styles.count; ++j, x += 50) {
        const config::MetricStyle s = def.styles.items[j];
        const RectF chip{x, r + 10, 46, 22};
        const bool current = s == row.style;
        if (current) {
            canvas.fill_round_rect(chip, 5, c.accent);
        } else {
            canvas.fill_round_rect(chip, 5, c.panel);
            canvas.stroke_round_rect(chip, 5, c.border, 1, StrokeDash::Solid);
        }
        text(metric_style_label(s), chip, 10.5f, current ? FontWeight::Semibold : FontWeight::Normal,
             current ? kWhite : c.text_secondary, TextAlign::Centre);
        if (def.styles.count > 1 && buttons) {
            zone("m_style_" + std::string(config::metric_style_text(s)) + "_" + id, chip);
        }
    }
    if (!buttons) {
        return;
    }
    if (i > 0) {
        small_button("m_up_" + id, w - 86, r + 10, 24, "↑");
    }
    if (i + 1 < n) {
        small_button("m_dn_" + id, w - 58, r + 10, 24, "↓");
    }
}

struct ListedGroup {
    MonitorGroup group;
    std::size_t position;
    std::size_t length;
};

std::vector<ListedGroup> listed_groups(const config::MonitorCfg& cfg) {
    std::vector<ListedGroup> out;
    const auto add = [&out](const std::vector<MonitorGroup>& column) {
        for (std::size_t i = 0; i < column.size(); ++i) {
            out.push_back({column[i], i, column.size()});
        }
    };
    if (cfg.columns == 2) {
        add(cfg.column_groups(false));
        add(cfg.column_groups(true));
    } else {
        add(config::ordered_monitor_groups(cfg.group_order));
    }
    return out;
}

// The cards in the clipped viewport, then the max scroll, the scroll bar and the footer's counts.
void Painter::group_list() {
    const float viewport = std::max(h - 150, 120.0f);
    const float bottom = kHeaderBottom + viewport;
    canvas.push_clip({14, kHeaderBottom, w - 24 - 14, viewport});
    int enabled_total = 0;
    int available_total = 0;
    float y = kHeaderBottom - state.scroll;
    for (const ListedGroup& item : listed_groups(state.working)) {
        const std::vector<config::GroupMetric> rows = config::group_metric_settings(state.working.metrics, item.group);
        const bool shown = state.working.show_flag(item.group);
        if (shown) {
            enabled_total += static_cast<int>(
                std::count_if(rows.begin(), rows.end(), [](const config::GroupMetric& m) { return m.enabled; }));
        }
        const float card_h = 44.0f * static_cast<float>(rows.size()) + 40;
        if (y <= bottom + 20 && y + card_h >= 76) {
            group_card(item.group, item.position, item.length, y, bottom);
        }
        float r = y + 37;
        for (std::size_t i = 0; i < rows.size(); ++i, r += 44) {
            const monitor::MetricText value = monitor::metric_value_text(state.snapshot, rows[i].def->id);
            available_total += value.available ? 1 : 0;
            if (r <= bottom + 10 && r + 44 >= 86) {
                metric_row(rows[i], i, rows.size(), shown, r, bottom, value);
            }
        }
        y += card_h + 10;
    }
    canvas.pop_clip();
    const float content = y + state.scroll - kHeaderBottom;
    state.max_scroll = std::max(content - viewport, 0.0f);
    state.scroll = std::min(state.scroll, state.max_scroll);
    scroll_bar(viewport, content);
    footer(enabled_total, available_total);
}

void Painter::scroll_bar(float viewport, float content) {
    if (state.max_scroll <= 1) {
        return;
    }
    canvas.fill_round_rect({w - 18, kHeaderBottom, 5, viewport}, 2.5f, c.surface);
    const float thumb = std::min(std::max(viewport * viewport / content, 28.0f), viewport);
    const float top = kHeaderBottom + state.scroll / state.max_scroll * (viewport - thumb);
    canvas.fill_round_rect({w - 18, top, 5, thumb}, 2.5f, with_alpha(c.accent, 0xB4));
}

void Painter::footer(int enabled_total, int available_total) {
    canvas.draw_line({16, h - 54}, {w - 16, h - 54}, c.divider, 1);
    std::string line = state.status;
    if (line.empty()) {
        const bool two = state.working.columns == 2;
        line = std::string(ui_text("已启用", "Enabled")) + " " + std::to_string(enabled_total) + "/" +
               std::to_string(config::METRIC_CATALOG.size()) + " " + std::string(ui_text("项", "metrics")) + "  ·  " +
               std::string(ui_text("本机当前可用", "Available on this PC:")) + " " + std::to_string(available_total) +
               " " + std::string(ui_text("项", "")) + "  ·  " +
               std::string(two ? ui_text("排列：双列紧凑", "Layout: 2 Columns")
                               : ui_text("排列：单列纵向", "Layout: 1 Column"));
    }
    text(line, {18, h - 43, w - 230, 32}, 11.5f, FontWeight::Normal, c.text_muted);
    push_button("confirm", {w - 190, h - 43, 82, 32}, ui_text("确定", "Confirm"), true);
    push_button("cancel", {w - 98, h - 43, 80, 32}, ui_text("取消", "Cancel"), false);
}

}  // namespace

void paint_metrics_window(Canvas& canvas, MetricsWindowState& state, float width, float height) {
    state.zones.clear();
    Painter p{.canvas = canvas, .state = state, .c = roles_of(state.palette), .w = width, .h = height};
    p.header();
    p.group_list();
}

}  // namespace kx::ui::metrics_window
