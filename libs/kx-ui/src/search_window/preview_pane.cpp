#include "kx/ui/search_window/preview_pane.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "kx/core/language.h"
#include "kx/ui/d2d.h"
#include "search_paint_parts.h"

namespace kx::ui::search_window {
namespace {

using language::ui_text;

constexpr float kCodeLinePitch = 17;
constexpr float kArchiveRowPitch = 20;
constexpr float kTableRowHeight = 22;
constexpr std::size_t kTableRows = 40;

struct CodeColourSet {
    Color keyword = 0;
    Color string = 0;
    Color import = 0;
    Color comment = 0;
};
constexpr CodeColourSet kLightCode{0xFFC80000, 0xFF1515A3, 0xFFA0288C, 0xFF008000};
constexpr CodeColourSet kDarkCode{0xFFD69C56, 0xFF7891CE, 0xFFC086C5, 0xFF55996A};

// The content box and what every content painter needs.
struct PaneBox {
    SearchWindowState& state;
    Canvas& canvas;
    const ThemePalette& palette;
    float cx = 0;
    float cy = 0;
    float cw = 0;
    float ch = 0;
    [[nodiscard]] float bottom() const { return cy + ch; }
};

TextStyle style(float size, FontWeight weight, TextAlign align, bool vcentre, bool wrap) {
    return {.size = size, .weight = weight, .align = align, .vcentre = vcentre, .wrap = wrap};
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [text](std::string_view p) { return text.starts_with(p); });
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string_view truncation_note() {
    return ui_text("…（仅展示前 300 行）", "… (First 300 lines only)");
}

void add_zone(std::vector<SearchHitZone>& zones, std::string_view id, RectF r) {
    zones.push_back({std::string(id), r.x, r.y, r.w, r.h});
}

void paint_empty(PaneBox& b) {
    b.canvas.draw_text(ui_text("选中文件即可异步预览内容", "Select a file to preview"), {b.cx, b.cy + 20, b.cw, 28},
                       style(12, FontWeight::Normal, TextAlign::Centre, true, false), b.palette.text_muted);
}

void paint_plain_text(PaneBox& b, const PreviewText& text) {
    std::string shown = text.text;
    if (text.truncated) {
        shown.append("\n\n").append(truncation_note());
    }
    const float scroll = b.state.preview_scroll;
    b.canvas.draw_text(shown, {b.cx, b.cy - scroll, b.cw, b.ch + scroll + 2000},
                       style(11.5f, FontWeight::Normal, TextAlign::Leading, false, true), b.palette.text_secondary);
}

void paint_code(PaneBox& b, const PreviewText& text) {
    const std::vector<std::string_view> lines = split_lines(text.text);
    const float top = b.cy - b.state.preview_scroll;
    const TextStyle number_style = style(10.5f, FontWeight::Normal, TextAlign::Trailing, true, false);
    const TextStyle line_style = style(11, FontWeight::Normal, TextAlign::Leading, true, false);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const float y = top + kCodeLinePitch * static_cast<float>(n);
        if (y > b.bottom() || y + kCodeLinePitch < b.cy) {
            continue;
        }
        char number[24];
        std::snprintf(number, sizeof number, "%3zu", n + 1);
        b.canvas.draw_text(number, {b.cx, y, 30, kCodeLinePitch}, number_style, b.palette.text_muted);
        b.canvas.draw_text(lines[n], {b.cx + 34, y, std::max(b.cw - 36, 40.0f), kCodeLinePitch}, line_style,
                           code_role_colour(code_line_role(lines[n]), b.palette));
    }
    const float after = top + kCodeLinePitch * static_cast<float>(lines.size());
    if (text.truncated && after <= b.bottom()) {
        b.canvas.draw_text(truncation_note(), {b.cx + 34, after + 4, b.cw - 36, kCodeLinePitch}, line_style,
                           b.palette.text_muted);
    }
}

void paint_image(PaneBox& b, const PreviewImage& image) {
    char zoom[32];
    std::snprintf(zoom, sizeof zoom, "%.0f", static_cast<double>(b.state.preview_zoom) * 100.0);
    std::string info = std::to_string(image.source_width) + " × " + std::to_string(image.source_height) + " px · ";
    info.append(ui_text("滚轮缩放", "Wheel Zoom")).append(" (").append(zoom).append("%) · ");
    info.append(ui_text("双击复位", "Double-click Reset"));
    b.canvas.draw_text(info, {b.cx, b.cy, b.cw, 20}, style(10.5f, FontWeight::Normal, TextAlign::Leading, true, false),
                       b.palette.text_muted);
    if (image.width == 0 || image.height == 0) {
        return;
    }
    const float h = std::max(b.ch - 24, 40.0f);
    const float fit = std::min({b.cw / static_cast<float>(image.width), h / static_cast<float>(image.height), 1.0f});
    const float dw = static_cast<float>(image.width) * fit * b.state.preview_zoom;
    const float dh = static_cast<float>(image.height) * fit * b.state.preview_zoom;
    b.canvas.draw_bgra_bitmap({b.cx + (b.cw - dw) / 2, b.cy + 24 + (h - dh) / 2, dw, dh}, image.width, image.height,
                              image.pixels);
}

void paint_archive(PaneBox& b, const PreviewArchiveListing& listing) {
    std::string header(ui_text("压缩包", "Archive:"));
    header.append(" ").append(std::to_string(listing.entry_count)).append(" · ");
    header.append(ui_text("原始", "Raw")).append(" ").append(format_size(listing.total_uncompressed)).append(" / ");
    header.append(ui_text("压缩后", "Compressed")).append(" ").append(format_size(listing.total_compressed));
    b.canvas.draw_text(header, {b.cx, b.cy, b.cw, 22},
                       style(11.5f, FontWeight::Semibold, TextAlign::Leading, true, false), b.palette.accent_strong);
    const TextStyle row_style = style(11, FontWeight::Normal, TextAlign::Leading, true, false);
    for (std::size_t k = 0; k < listing.entries.size(); ++k) {
        const float y = b.cy + 26 - b.state.preview_scroll + kArchiveRowPitch * static_cast<float>(k);
        if (y > b.bottom() || y + kArchiveRowPitch < b.cy) {
            continue;
        }
        const ArchiveEntry& entry = listing.entries[k];
        std::string row = entry.is_dir ? "📁 " : "📄 ";
        row.append(entry.name).append("  (").append(format_size(entry.uncompressed_size)).append(")");
        b.canvas.draw_text(row, {b.cx, y, b.cw, kArchiveRowPitch}, row_style, b.palette.text_secondary);
    }
}

float paint_table(PaneBox& b, const DocTable& table, float y) {
    const std::size_t rows = std::min(table.rows.size(), kTableRows);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::vector<std::string>& cells = table.rows[r];
        const float width = std::max(b.cw / static_cast<float>(std::max<std::size_t>(cells.size(), 1)), 40.0f);
        if (r == 0) {
            b.canvas.fill_rect({b.cx, y, b.cw, kTableRowHeight}, with_alpha(b.palette.accent, 0x1c));
        }
        const TextStyle cell_style =
            style(10.5f, r == 0 ? FontWeight::Semibold : FontWeight::Normal, TextAlign::Leading, true, false);
        for (std::size_t j = 0; j < cells.size(); ++j) {
            const float x = b.cx + static_cast<float>(j) * width;
            b.canvas.stroke_round_rect({x, y, width, kTableRowHeight}, 0, search_colours(b.palette).divider, 0.6f,
                                       StrokeDash::Solid);
            b.canvas.draw_text(cells[j], {x + 3, y, width - 6, kTableRowHeight}, cell_style, b.palette.text_secondary);
        }
        y += kTableRowHeight;
    }
    return y + 8;
}

void paint_document(PaneBox& b, const PreviewDocument& document) {
    if (!document.note.empty()) {
        b.canvas.draw_text(document.note, {b.cx, b.cy + 12, b.cw, 60},
                           style(12, FontWeight::Normal, TextAlign::Leading, false, true), b.palette.warning);
        return;
    }
    float y = b.cy + 4 - b.state.preview_scroll;
    for (const DocBlock& block : document.blocks) {
        if (const auto* heading = std::get_if<DocHeading>(&block)) {
            b.canvas.draw_text(heading->text, {b.cx, y, b.cw, 26},
                               style(13.5f, FontWeight::Bold, TextAlign::Leading, false, true),
                               b.palette.accent_strong);
            y += 28;
        } else if (const auto* paragraph = std::get_if<DocParagraph>(&block)) {
            const float t =
                std::clamp(measure_text(paragraph->text, 11.5f, FontWeight::Normal, b.cw).height, 18.0f, 220.0f);
            b.canvas.draw_text(paragraph->text, {b.cx, y, b.cw, t + 4},
                               style(11.5f, FontWeight::Normal, TextAlign::Leading, false, true),
                               b.palette.text_secondary);
            y += t + 8;
        } else {
            y = paint_table(b, std::get<DocTable>(block), y);
        }
    }
}

void paint_pdf(PaneBox& b, const PreviewPdfPage& page) {
    float offset = 0;
    if (page.page_count >= 2) {
        const RectF prev{b.cx, b.cy, 72, 24};
        const RectF next{b.cx + b.cw - 72, b.cy, 72, 24};
        const TextStyle label = style(11, FontWeight::Normal, TextAlign::Centre, true, false);
        b.canvas.fill_round_rect(prev, 5, b.palette.panel);
        b.canvas.draw_text(ui_text("◀ 上一页", "◀ Prev"), prev, label, b.palette.text);
        b.canvas.fill_round_rect(next, 5, b.palette.panel);
        b.canvas.draw_text(ui_text("下一页 ▶", "Next ▶"), next, label, b.palette.text);
        std::string counter(ui_text("页", "Page"));
        counter.append(" ")
            .append(std::to_string(page.page_index + 1))
            .append(" / ")
            .append(std::to_string(page.page_count));
        b.canvas.draw_text(counter, {b.cx + 76, b.cy, b.cw - 152, 24},
                           style(11, FontWeight::Semibold, TextAlign::Centre, true, false), b.palette.text_muted);
        add_zone(b.state.zones, "pdf_prev", prev);
        add_zone(b.state.zones, "pdf_next", next);
        offset = 28;
    }
    if (page.width == 0 || page.height == 0) {
        return;
    }
    const float fit = std::min({b.cw / static_cast<float>(page.width),
                                std::max(b.ch - offset, 40.0f) / static_cast<float>(page.height), 1.0f});
    const float dw = static_cast<float>(page.width) * fit;
    b.canvas.draw_bgra_bitmap({b.cx + (b.cw - dw) / 2, b.cy + offset, dw, static_cast<float>(page.height) * fit},
                              page.width, page.height, page.pixels);
}

void paint_media(PaneBox& b, const PreviewMediaFile& media) {
    std::string text(ui_text("音视频文件", "Media File"));
    text.append(" (").append(media.ext).append(")\n").append(media.path).append("\n\n");
    text.append(ui_text("点击右上角「打开文件」或按 Enter 播放", "Click Open File or press Enter to play"));
    b.canvas.draw_text(text, {b.cx, b.cy + 16, b.cw, 120},
                       style(12, FontWeight::Normal, TextAlign::Leading, false, true), b.palette.text_secondary);
}

void paint_message(PaneBox& b, const PreviewMessage& message) {
    b.canvas.draw_text(message.text, {b.cx, b.cy + 4, b.cw, b.ch},
                       style(12, FontWeight::Normal, TextAlign::Leading, false, true), b.palette.text_secondary);
}

void paint_content(PaneBox& b) {
    const PreviewContent& preview = b.state.preview;
    if (const auto* text = std::get_if<PreviewText>(&preview)) {
        text->code_view ? paint_code(b, *text) : paint_plain_text(b, *text);
    } else if (const auto* image = std::get_if<PreviewImage>(&preview)) {
        paint_image(b, *image);
    } else if (const auto* listing = std::get_if<PreviewArchiveListing>(&preview)) {
        paint_archive(b, *listing);
    } else if (const auto* document = std::get_if<PreviewDocument>(&preview)) {
        paint_document(b, *document);
    } else if (const auto* page = std::get_if<PreviewPdfPage>(&preview)) {
        paint_pdf(b, *page);
    } else if (const auto* media = std::get_if<PreviewMediaFile>(&preview)) {
        paint_media(b, *media);
    } else if (const auto* message = std::get_if<PreviewMessage>(&preview)) {
        paint_message(b, *message);
    } else {
        paint_empty(b);
    }
}

// The title and the path line of the selection: name and path of a hit, title and target of a
// launcher entry.
struct SelectionText {
    std::string title;
    std::string path;
};
SelectionText selection_text(const SearchWindowState& state) {
    if (state.selected >= state.results.size()) {
        return {std::string(ui_text("预览", "Preview")), {}};
    }
    const SearchResultItem& item = state.results[state.selected];
    if (const auto* hit = std::get_if<search::SearchHit>(&item)) {
        return {hit->name, hit->path};
    }
    const auto& entry = std::get<search::LaunchEntry>(item);
    return {entry.title, entry.target};
}

void paint_frame(SearchWindowState& state, Canvas& canvas, const ThemePalette& palette, RectF pane) {
    canvas.fill_round_rect(pane, 6, search_colours(palette).surface);
    canvas.stroke_round_rect(pane, 6, palette.border, 1, StrokeDash::Solid);
    const SelectionText selection = selection_text(state);
    canvas.draw_text(selection.title, {pane.x + 10, pane.y + 6, pane.w - 90, 22},
                     style(12, FontWeight::Semibold, TextAlign::Leading, true, false), palette.text);
    if (!selection.path.empty()) {
        const auto max_chars = static_cast<std::size_t>(std::max(pane.w / 5.4f, 26.0f));
        canvas.draw_text(ellipsize_middle(selection.path, max_chars), {pane.x + 10, pane.y + 28, pane.w - 20, 18},
                         style(10.2f, FontWeight::Normal, TextAlign::Leading, true, false), palette.accent_strong);
    }
    const RectF open{pane.x + pane.w - 74, pane.y + 6, 64, 22};
    canvas.fill_round_rect(open, 5, palette.accent);
    canvas.draw_text(ui_text("打开文件", "Open File"), open,
                     style(11, FontWeight::Semibold, TextAlign::Centre, true, false), kWhite);
    add_zone(state.zones, "open_selected", open);
}

}  // namespace

CodeRole code_line_role(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t\r\n\f\v");
    const std::string_view t = first == std::string_view::npos ? std::string_view() : line.substr(first);
    if (starts_with_any(t, {"#include", "#define", "#["})) {
        return CodeRole::Import;
    }
    if (starts_with_any(t, {"//", "#", "--", "*", "/*"})) {
        return CodeRole::Comment;
    }
    if (starts_with_any(t, {"use ", "from ", "import ", "using ", "package "})) {
        return CodeRole::Import;
    }
    if (starts_with_any(t, {"pub ", "fn ", "struct ", "enum ", "impl ", "class ", "def ", "async ", "function ",
                            "const ", "let ", "public ", "private ", "static ", "return "})) {
        return CodeRole::Keyword;
    }
    if (t.find_first_of("\"'") != std::string_view::npos) {
        return CodeRole::String;
    }
    return CodeRole::Plain;
}

Color code_role_colour(CodeRole role, const palette::ThemePalette& palette) {
    const CodeColourSet& set = (palette.text & 0xFFu) < 151 ? kLightCode : kDarkCode;
    switch (role) {
        case CodeRole::Keyword:
            return set.keyword;
        case CodeRole::String:
            return set.string;
        case CodeRole::Import:
            return set.import;
        case CodeRole::Comment:
            return set.comment;
        case CodeRole::Plain:
        default:
            return palette.text_secondary;
    }
}

void paint_preview_pane(SearchWindowState& state, Canvas& canvas, RectF pane) {
    const ThemePalette palette = state.palette;
    paint_frame(state, canvas, palette, pane);
    PaneBox box{state, canvas, palette, pane.x + 8, pane.y + 50, pane.w - 16, std::max(pane.h - 56, 40.0f)};
    canvas.push_clip({box.cx, box.cy, box.cw, box.ch});
    paint_content(box);
    canvas.pop_clip();
}

}  // namespace kx::ui::search_window
