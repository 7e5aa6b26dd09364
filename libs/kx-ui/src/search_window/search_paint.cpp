#include "kx/ui/search_window/search_paint.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <variant>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/ui/d2d.h"
#include "search_paint_parts.h"

namespace kx::ui::search_window {
namespace {

using language::ui_text;
using search::LaunchEntry;
using search::SearchHit;

constexpr float kHeaderY = 14;
constexpr float kHeaderH = 30;
constexpr float kTabY = 54;
constexpr float kTabH = 26;

TextStyle centred(float size, FontWeight weight = FontWeight::Normal) {
    return {.size = size, .weight = weight, .align = TextAlign::Centre, .vcentre = true, .wrap = false};
}

void add_zone(std::vector<SearchHitZone>& zones, std::string_view id, RectF r) {
    zones.push_back({std::string(id), r.x, r.y, r.w, r.h});
}

void paint_header_buttons(PaintContext& p) {
    const SearchWindowState& s = p.state;
    const bool locked = s.config.search.window_locked;
    const std::string_view pinyin =
        s.chinese_first ? ui_text("☑ 汉字简拼音", "☑ Pinyin") : ui_text("☐ 汉字简拼音", "☐ Pinyin");
    const std::array<HeaderButton, 6> buttons{{
        {"close", 30, "×", false},
        {"max", 30, s.maximized ? "❐" : "□", s.maximized},
        {"win_lock", 30, locked ? "🔒" : "🔓", locked},
        {"preview", 54, ui_text("预览", "Preview"), s.preview_visible},
        {"panel", 50, ui_text("面板", "Filters"), s.filters_visible},
        {"han_py", 96, pinyin, s.chinese_first},
    }};
    float right = p.w - 12;
    for (const HeaderButton& button : buttons) {
        right = draw_header_button(p.canvas, p.state.zones, p.colours.palette, right, button);
    }
}

// Returns the x after the last tab and its closing gap.
float paint_tabs(PaintContext& p) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTabs{{
        {"全部", "All"},
        {"搜文件", "Files"},
        {"搜内容", "Content"},
        {"应用与设置", "Apps & Settings"},
        {"已开窗口", "Windows"},
    }};
    constexpr std::array<std::string_view, 5> kIds{"tab_0", "tab_1", "tab_2", "tab_3", "tab_4"};
    float x = 14;
    for (std::size_t i = 0; i < kTabs.size(); ++i) {
        const std::string_view label = ui_text(kTabs[i].first, kTabs[i].second);
        const RectF box{x, kTabY, estimated_text_width(label, 22, 7.6f, 14), kTabH};
        if (static_cast<std::size_t>(p.state.tab) == i) {
            p.canvas.fill_round_rect(box, 6, p.colours.palette.accent);
            p.canvas.draw_text(label, box, centred(12, FontWeight::Semibold), kWhite);
        } else {
            p.canvas.draw_text(label, box, centred(12), p.colours.palette.text_secondary);
        }
        add_zone(p.state.zones, kIds[i], box);
        x += box.w + 6;
    }
    return x + 10;
}

std::string limit_label(std::uint64_t limit) {
    if (limit == 0) {
        return std::string(ui_text("显示 不限 ▾", "Show All ▾"));
    }
    std::string out(ui_text("显示", "Show"));
    out.append(" ").append(std::to_string(limit)).append(" ").append(ui_text("条", "")).append(" ▾");
    return out;
}

void paint_tab_row(PaintContext& p) {
    const float x = paint_tabs(p);
    const ThemePalette& pal = p.colours.palette;
    if (p.w - 200 > x + 112) {
        const RectF box{x, kTabY, 112, kTabH};
        p.canvas.fill_round_rect(box, 6, kCleanerFill);
        p.canvas.stroke_round_rect(box, 6, kCleanerLine, 1, StrokeDash::Solid);
        p.canvas.draw_text("Scrubbard", box, centred(12, FontWeight::Semibold), kCleanerText);
        add_zone(p.state.zones, "open_cleaner", box);
    }
    const RectF limit{p.w - 118, kTabY, 104, kTabH};
    p.canvas.fill_round_rect(limit, 6, p.colours.surface);
    p.canvas.draw_text(limit_label(p.state.result_limit), limit, centred(11.5f), pal.text);
    add_zone(p.state.zones, "limit_cycle", limit);

    const RectF grid{p.w - 186, kTabY, 62, kTabH};
    if (p.state.grid) {
        p.canvas.fill_round_rect(grid, 6, with_alpha(pal.accent, 0x30));
    }
    p.canvas.draw_text(ui_text("网格", "Grid"), grid, centred(11.5f), pal.text);
    add_zone(p.state.zones, "grid", grid);

    if (p.state.tab == SearchTab::Content) {
        const RectF regex{p.w - 248, kTabY, 56, kTabH};
        if (p.state.regex) {
            p.canvas.fill_round_rect(regex, 6, with_alpha(pal.accent, 0x30));
        }
        p.canvas.draw_text(ui_text("正则", "Regex"), regex, centred(11.5f), pal.text);
        add_zone(p.state.zones, "regex", regex);
    }
}

void paint_cycle_buttons(PaintContext& p) {
    const ThemePalette& pal = p.colours.palette;
    const std::array<std::pair<std::string_view, std::string>, 3> buttons{{
        {"type_cycle",
         std::string(ui_text("类型", "Type")) + ": " + std::string(type_filter_label(p.state.type_filter))},
        {"time_cycle",
         std::string(ui_text("时间", "Time")) + ": " + std::string(time_filter_label(p.state.time_filter))},
        {"size_cycle",
         std::string(ui_text("大小", "Size")) + ": " + std::string(size_filter_label(p.state.size_filter))},
    }};
    const TextStyle style{.size = 11, .weight = FontWeight::Normal, .align = TextAlign::Leading, .vcentre = true};
    float x = 22;
    for (const auto& [id, label] : buttons) {
        const RectF box{x, 90, 106, 24};
        p.canvas.fill_round_rect(box, 5, pal.panel);
        p.canvas.stroke_round_rect(box, 5, pal.border, 1, StrokeDash::Solid);
        p.canvas.draw_text(label + " ▾", {x + 6, 90, 94, 24}, style, pal.text);
        add_zone(p.state.zones, id, box);
        x += 114;
    }
}

std::string_view quick_filter_label(std::string_view name) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEnglish{{
        {"图片", "Images"},
        {"PDF 文档", "PDF Docs"},
        {"最近文档", "Recent Docs"},
        {"大文件 >10MB", "Large >10MB"},
    }};
    if (!language::EnglishUi.load()) {
        return name;
    }
    for (const auto& [chinese, english] : kEnglish) {
        if (name == chinese) {
            return english;
        }
    }
    return name;
}

void paint_quick_filters(PaintContext& p) {
    const std::vector<std::string>& filters = p.state.config.search.quick_filters;
    float x = 22 + 3 * 114;
    for (std::size_t i = 0; i < std::min<std::size_t>(filters.size(), 5); ++i) {
        const std::string_view entry = filters[i];
        const std::string_view name = entry.substr(0, entry.find('|'));
        if (name.empty()) {
            continue;  // keeps its number
        }
        const std::string_view label = quick_filter_label(name);
        const float width = estimated_text_width(label, 18, 7.0f, 11.5f);
        if (x + width > p.w - 20) {
            return;
        }
        const RectF box{x, 90, width, 24};
        p.canvas.fill_round_rect(box, 12, with_alpha(p.colours.palette.accent, 0x1e));
        p.canvas.draw_text(label, box, centred(11), p.colours.palette.accent_strong);
        add_zone(p.state.zones, "qf_" + std::to_string(i), box);
        x += width + 6;
    }
}

void paint_filter_panel(PaintContext& p) {
    p.canvas.fill_round_rect({14, 86, p.w - 28, 32}, 6, p.colours.surface);
    paint_cycle_buttons(p);
    paint_quick_filters(p);
}

std::string sort_label(const SearchWindowState& s, std::string_view label, std::uint8_t mode) {
    std::string out(label);
    if (s.sort_mode == mode) {
        out += s.descending ? " ▼" : " ▲";
    }
    return out;
}

void paint_column_header(PaintContext& p) {
    const float d = p.layout.top;
    const float z = p.layout.name_width;
    p.canvas.fill_rect({14, d, p.layout.list_width, 26}, p.colours.surface);
    TextStyle style{.size = 11.5f, .weight = FontWeight::Semibold, .align = TextAlign::Leading, .vcentre = true};
    const Color muted = p.colours.palette.text_muted;
    p.canvas.draw_text(sort_label(p.state, ui_text("名称 / 具体路径", "Name / Path"), 1), {22, d, z - 12, 26}, style,
                       muted);
    style.align = TextAlign::Trailing;
    p.canvas.draw_text(sort_label(p.state, ui_text("大小", "Size"), 2), {14 + z, d, 80, 26}, style, muted);
    p.canvas.draw_text(sort_label(p.state, ui_text("最后修改时间", "Modified"), 3), {102 + z, d, 128, 26}, style,
                       muted);
    add_zone(p.state.zones, "sort_name", {14, d, z, 26});
    add_zone(p.state.zones, "sort_size", {14 + z, d, 88, 26});
    add_zone(p.state.zones, "sort_mod", {102 + z, d, 136, 26});
}

void paint_no_results(PaintContext& p) {
    const std::string_view text =
        p.state.searching ? ui_text("搜索中…", "Searching…") : ui_text("没有匹配的结果", "No matching results");
    p.canvas.draw_text(text, {14, p.layout.area_top + 24, p.layout.list_width, 30}, centred(13),
                       p.colours.palette.text_muted);
}

void paint_results(PaintContext& p) {
    const SearchLayout& l = p.layout;
    p.state.list_view_height = l.area_height;
    p.canvas.push_clip({14, l.area_top, l.list_width, l.area_height});
    if (p.state.results.empty()) {
        paint_no_results(p);
    } else if (p.state.grid) {
        paint_result_grid(p);
    } else {
        paint_result_list(p);
    }
    p.canvas.pop_clip();
}

void paint_preview_area(PaintContext& p) {
    SearchWindowState& s = p.state;
    if (!s.preview_visible) {
        s.splitter_rect = {};
        s.preview_rect = {};
        return;
    }
    const SearchLayout& l = p.layout;
    s.splitter_rect = {15 + l.list_width, l.top, 6, l.full_height};
    p.canvas.fill_rect({17 + l.list_width, l.top, 2, l.full_height}, p.colours.divider);
    const float left = 22 + l.list_width;
    s.preview_rect = {left, l.top, std::max(p.w - left - 14, 160.0f), l.full_height};
    if (s.services.paint_preview_pane) {
        s.services.paint_preview_pane(s, p.canvas, s.preview_rect);
    }
}

std::string status_line(const SearchWindowState& s) {
    const std::string index =
        language::english_status_text(s.services.index_status_text ? s.services.index_status_text() : std::string());
    const std::string count = std::to_string(s.results.size());
    const SearchResultItem* item = s.selected < s.results.size() ? &s.results[s.selected] : nullptr;
    std::string where;
    if (item) {
        const auto* hit = std::get_if<SearchHit>(item);
        where = hit ? hit->path : std::get<LaunchEntry>(*item).target;
    }
    std::string out;
    if (!where.empty()) {
        out.append(ui_text("路径：", "Path: ")).append(ellipsize_middle(where, 68)).append("  |  ");
        out.append(ui_text("共", "Count:")).append(" ").append(count);
        if (s.searching) {
            out.append(ui_text("（继续扫描中…）", " (Scanning…)"));
        }
        out.append(" · ").append(index).append(" · ");
        out.append(ui_text("Enter 打开 · Ctrl+Enter 定位", "Enter Open · Ctrl+Enter Locate"));
        return out;
    }
    out.append(ui_text("共", "Results:")).append(" ").append(count);
    if (s.searching) {
        out.append(ui_text("（扫描中…）", " (Scanning…)"));
    }
    out.append(" · ").append(index).append(" · ");
    out.append(ui_text("Enter 打开 · Ctrl+Enter 定位 · Ctrl+E 筛选 · Alt+P 预览 · F11 最大化",
                       "Enter Open · Ctrl+Enter Locate · Ctrl+E Filter · Alt+P Preview · F11 Max"));
    return out;
}

void paint_status_line(PaintContext& p) {
    p.canvas.draw_line({14, p.h - 28}, {p.w - 14, p.h - 28}, p.colours.divider, 1);
    const TextStyle style{.size = 11, .weight = FontWeight::Normal, .align = TextAlign::Leading, .vcentre = true};
    p.canvas.draw_text(status_line(p.state), {16, p.h - 28, p.w - 32, 30}, style, p.colours.palette.text_muted);
}

void paint_frame(PaintContext& p) {
    const ThemePalette& pal = p.colours.palette;
    p.canvas.stroke_round_rect({0.5f, 0.5f, p.w - 1, p.h - 1}, 8, pal.border, 1.5f, StrokeDash::Solid);
    const RectF box{12, 11, std::max(p.w - 356, 180.0f), 36};
    p.canvas.fill_round_rect(box, 7, p.colours.surface);
    p.canvas.stroke_round_rect(box, 7, with_alpha(pal.accent, 0x96), 1.2f, StrokeDash::Solid);
}

void paint_all(SearchWindowState& state, Canvas& canvas, float w, float h) {
    PaintContext p{state, canvas, search_colours(state.palette), search_layout(state, w, h), w, h};
    paint_frame(p);
    paint_header_buttons(p);
    paint_tab_row(p);
    if (state.filters_visible) {
        paint_filter_panel(p);
    }
    paint_column_header(p);
    paint_results(p);
    paint_preview_area(p);
    paint_status_line(p);
}

}  // namespace

SearchColours search_colours(const ThemePalette& palette) {
    return {.palette = palette, .surface = palette.background, .divider = palette.border_strong};
}

SearchLayout search_layout(const SearchWindowState& s, float w, float h) {
    SearchLayout l;
    l.top = s.filters_visible ? 124.0f : 86.0f;
    l.list_width = w - 28;
    if (s.preview_visible) {
        l.list_width = std::max(l.list_width - s.preview_width - 8, 260.0f);
    }
    l.name_width = std::max(l.list_width - 224, 120.0f);
    l.full_height = std::max(h - l.top - 34, 120.0f);
    l.area_top = l.top + 26;
    l.area_height = std::max(l.full_height - 26, 80.0f);
    return l;
}

void paint_search_window(SearchWindowState& state, const PaintGeometry& geometry) {
    const double scale = geometry.scale > 0 ? geometry.scale : 1.0;
    const auto w = static_cast<float>(geometry.client_width / scale);
    const auto h = static_cast<float>(geometry.client_height / scale);
    std::unique_ptr<SearchRenderTarget> target = std::move(state.target);
    if (!target) {
        return;
    }
    // Load bearing: the target goes back into the state however the paint ends.
    struct PutBack {
        SearchWindowState& state;
        std::unique_ptr<SearchRenderTarget>& target;
        ~PutBack() { state.target = std::move(target); }
    } put_back{state, target};
    Canvas* canvas = target->begin_frame(state.palette.panel);
    if (canvas == nullptr) {
        return;
    }
    state.zones.clear();
    state.row_rects.clear();
    paint_all(state, *canvas, w, h);
    target->end_frame();
}

float draw_header_button(Canvas& canvas,
                         std::vector<SearchHitZone>& zones,
                         const ThemePalette& palette,
                         float right,
                         const HeaderButton& button) {
    const float x = right - button.width;
    const RectF box{x, kHeaderY, button.width, kHeaderH};
    if (button.active) {
        canvas.fill_round_rect(box, 6, with_alpha(palette.accent, 0x2d));
        canvas.stroke_round_rect(box, 6, palette.accent, 1, StrokeDash::Solid);
        canvas.draw_text(button.label, box, centred(12), palette.accent_strong);
    } else {
        canvas.fill_round_rect(box, 6, search_colours(palette).surface);
        canvas.draw_text(button.label, box, centred(12), palette.text);
    }
    add_zone(zones, button.id, box);
    return x - 6;
}

std::string_view result_kind_label(const SearchResultItem& item) {
    if (const auto* hit = std::get_if<SearchHit>(&item)) {
        return hit->is_dir ? ui_text("目录", "Dir") : ui_text("文件", "File");
    }
    switch (std::get<LaunchEntry>(item).kind) {
        case search::LaunchKind::Program:
            return ui_text("应用", "App");
        case search::LaunchKind::SettingsPage:
            return ui_text("设置", "Set");
        default:
            return ui_text("窗口", "Win");
    }
}

std::string ellipsize_middle(std::string_view text, std::size_t max) {
    std::vector<std::size_t> starts;  // byte offset of each character
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    if (max < 10 || starts.size() <= max) {
        return std::string(text);
    }
    const std::size_t head = (2 * max - 2) / 5;
    const std::size_t tail = max - head - 1;
    std::string out(text.substr(0, starts[head]));
    out += "…";
    out += text.substr(starts[starts.size() - tail]);
    return out;
}

std::string format_size(std::uint64_t bytes) {
    constexpr double kKib = 1024.0;
    char buffer[48];
    const auto value = static_cast<double>(bytes);
    if (bytes < 1024) {
        std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < (1ull << 20)) {
        std::snprintf(buffer, sizeof buffer, "%.0f KB", value / kKib);
    } else if (bytes < (1ull << 30)) {
        std::snprintf(buffer, sizeof buffer, "%.1f MB", value / (kKib * kKib));
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1f GB", value / (kKib * kKib * kKib));
    }
    return buffer;
}

std::string_view type_filter_label(std::uint8_t type_filter) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
        {"全部", "All"},
        {"文件", "Files"},
        {"文件夹", "Folders"},
        {"文档", "Docs"},
        {"图片", "Images"},
        {"压缩包", "Archives"},
        {"音视频", "Media"},
        {"代码", "Code"},
    }};
    if (type_filter < kTypes.size()) {
        return ui_text(kTypes[type_filter].first, kTypes[type_filter].second);
    }
    if (type_filter <= 11) {
        return ui_text("常见文档", "Common Docs");
    }
    return ui_text("全部", "All");
}

std::string_view time_filter_label(std::uint8_t time_filter) {
    switch (time_filter) {
        case 1:
            return ui_text("今天", "Today");
        case 2:
            return ui_text("7天内", "7 Days");
        case 3:
            return ui_text("30天内", "30 Days");
        default:
            return ui_text("不限", "Any");
    }
}

std::string_view size_filter_label(std::uint8_t size_filter) {
    switch (size_filter) {
        case 1:
            return ">1MB";
        case 2:
            return ">10MB";
        case 3:
            return ">100MB";
        default:
            return ui_text("不限", "Any");
    }
}

}  // namespace kx::ui::search_window
