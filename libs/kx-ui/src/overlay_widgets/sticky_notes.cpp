#include "kx/ui/overlay_widgets/sticky_notes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/ui/overlay/compose.h"
#include "kx/ui/overlay_widgets/widget_primitives.h"

namespace kx::ui::overlay_widgets {
namespace {

constexpr float kRadius = 8;
constexpr Color kInk = 0xFF18242B;           // #2B2418
constexpr Color kInkSecondary = 0xFF4E626E;  // #6E624E

[[nodiscard]] double finite_or(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

[[nodiscard]] TextStyle style(float size,
                              FontWeight weight = FontWeight::Normal,
                              TextAlign align = TextAlign::Leading,
                              bool vcentre = false) {
    return TextStyle{.size = size, .weight = weight, .align = align, .vcentre = vcentre};
}

// The backdrop colours of `brightness` blended towards the paper's ink as the paper thickens.
[[nodiscard]] overlay::PanelColours note_colours(const palette::ThemePalette& palette,
                                                 std::int32_t opacity,
                                                 double brightness) {
    const palette::BackdropTextColors backdrop = palette::pick_backdrop_text_colors(brightness, palette.dark);
    const double t = std::min(static_cast<double>(std::clamp(opacity, 0, 100)) / 55.0, 1.0);
    const auto halo_alpha = static_cast<std::uint32_t>(std::lround(static_cast<double>(backdrop.halo >> 24) * (1 - t)));
    return {.text = palette::lerp_color(backdrop.text, kInk, t),
            .halo = with_alpha(backdrop.halo, halo_alpha),
            .secondary = palette::lerp_color(backdrop.secondary, kInkSecondary, t)};
}

struct Note {
    Canvas& canvas;
    const notes::NoteItem& item;
    const NotesPaintInputs& in;
    overlay::PanelColours colours;
    RectF rect;

    [[nodiscard]] float right() const { return rect.x + rect.w; }
    [[nodiscard]] float bottom() const { return rect.y + rect.h; }
    void text(std::string_view t, RectF box, const TextStyle& s, Color colour) const {
        draw_text_shadowed(canvas, t, box, s, colour, colours.halo);
    }
    void paper() const;
    void locked() const;
    // Returns the fold button and the resize grip.
    [[nodiscard]] std::pair<RectF, RectF> unlocked() const;
};

void Note::paper() const {
    const std::int32_t opacity = in.cfg.opacity;
    const Color rgb = palette::parse_hex_color(item.color).value_or(kDefaultNotePaper);
    const Color fill = with_alpha(rgb, panel_fill_alpha(opacity));
    if (opacity >= 15) {
        canvas.fill_round_rect({rect.x + 2, rect.y + 3, rect.w, rect.h}, kRadius, 0x1A000000);
    }
    canvas.fill_round_rect(rect, kRadius, fill);
    const bool see_through = opacity < 1;
    canvas.stroke_round_rect({rect.x + 0.5f, rect.y + 0.5f, rect.w - 1, rect.h - 1}, kRadius,
                             see_through ? in.palette.border_translucent : 0x3C000000, 1, StrokeDash::Solid);
    const std::array<PointF, 3> ear{{{right() - 15, rect.y}, {right(), rect.y + 15}, {right() - 15, rect.y + 15}}};
    canvas.fill_polygon(ear, see_through ? 0x2D000000 : 0x37000000);
}

void Note::locked() const {
    text("🔒", {rect.x + 10, rect.y + 8, 22, 20}, style(12), colours.text);
    canvas.draw_line({rect.x + 10, rect.y + 34}, {right() - 10, rect.y + 34}, 0x18000000, 1);
    text(language::tr("🔒  点击解锁"), {rect.x + 10, rect.y + 44, rect.w - 20, 36},
         style(13, FontWeight::Semibold, TextAlign::Centre, true), colours.text);
}

std::pair<RectF, RectF> Note::unlocked() const {
    const std::string_view trimmed = core::trim_white_space(item.title);
    std::string title = trimmed.empty() ? language::tr("便条") : std::string(trimmed);
    if (item.pinned) {
        title.insert(0, "📌 ");
    }
    text(title, {rect.x + 10, rect.y + 7, rect.w - 86, 21},
         style(12.5f, FontWeight::Semibold, TextAlign::Leading, true), colours.text);
    text(note_time_label(item.updated_at, in.now), {right() - 78, rect.y + 7, 44, 21},
         style(10, FontWeight::Normal, TextAlign::Trailing, true), colours.secondary);
    const RectF fold{right() - 32, rect.y + 7, 18, 20};
    text(item.folded ? "+" : "−", fold, style(12, FontWeight::Bold, TextAlign::Centre, true), colours.text);
    if (item.folded) {
        return {fold, {}};
    }
    canvas.draw_line({rect.x + 10, rect.y + 31}, {right() - 10, rect.y + 31}, with_alpha(colours.text, 0x26), 1);
    const RectF body{rect.x + 10, rect.y + 36, rect.w - 20, std::max(rect.h - 46, 18.0f)};
    TextStyle wrapped = style(12);
    wrapped.wrap = true;
    if (core::trim_white_space(item.text).empty()) {
        text(language::tr("双击编辑便条内容…"), body, wrapped, colours.secondary);
    } else {
        text(item.text, body, wrapped, colours.text);
    }
    for (const float k : {4.0f, 8.0f, 12.0f}) {
        canvas.draw_line({right() - k, bottom() - 2}, {right() - 2, bottom() - k}, with_alpha(colours.secondary, 0x78),
                         1);
    }
    return {fold, {right() - 15, bottom() - 15, 15, 15}};
}

}  // namespace

overlay::PanelSize sticky_note_size(const notes::NoteItem& note, const NotesView& view, const TextMeasure& measure) {
    if (view.locked) {
        return {static_cast<float>(finite_or(view.narrowest_width, notes::kDefaultNoteWidth)), 110};
    }
    const double width = std::clamp(finite_or(note.width, notes::kDefaultNoteWidth), 168.0, 520.0);
    if (note.folded) {
        return {static_cast<float>(width), 36};
    }
    const double height = finite_or(note.height, 0);
    if (height >= 74) {
        return {static_cast<float>(width), static_cast<float>(std::min(height, 620.0))};
    }
    const auto wrap = static_cast<float>(std::max(width - 24, 80.0));
    const float measured = measure ? measure(note.text, 12, FontWeight::Normal, wrap).height : 0.0f;
    return {static_cast<float>(width), std::clamp(measured + 54, 96.0f, 420.0f)};
}

std::string note_time_label(const core::LocalDateTime& updated, const core::LocalDateTime& now) {
    char text[32] = {};
    if (updated.year == now.year && updated.month == now.month && updated.day == now.day) {
        std::snprintf(text, sizeof text, "%02d:%02d", updated.hour, updated.minute);
    } else if (updated.year != now.year) {
        std::snprintf(text, sizeof text, "%04d/%02d/%02d", updated.year, updated.month, updated.day);
    } else {
        std::snprintf(text, sizeof text, "%d/%d", updated.month, updated.day);
    }
    return text;
}

void paint_sticky_notes(Canvas& canvas, const NotesPaintInputs& in, std::vector<overlay::NoteHit>& hits) {
    hits.clear();
    if (!in.cfg.visible) {
        return;
    }
    const TextMeasure measure = measure_text_cached;
    for (const notes::NoteItem& item : in.view.notes) {
        const bool sample = in.wallpaper_brightness != nullptr && *in.wallpaper_brightness;
        const double brightness = sample ? (*in.wallpaper_brightness)(item.x_ratio, item.y_ratio, 0.12, 0.14) : -1;
        const overlay::PanelSize size = sticky_note_size(item, in.view, measure);
        const auto x = static_cast<float>(std::clamp(finite_or(item.x_ratio, 0) * in.surface_w, 0.0,
                                                     static_cast<double>(std::max(in.surface_w - size.width, 0.0f))));
        const auto y = static_cast<float>(std::clamp(finite_or(item.y_ratio, 0) * in.surface_h, 0.0,
                                                     static_cast<double>(std::max(in.surface_h - size.height, 0.0f))));
        const Note note{.canvas = canvas,
                        .item = item,
                        .in = in,
                        .colours = note_colours(in.palette, in.cfg.opacity, brightness),
                        .rect = {x, y, size.width, size.height}};
        note.paper();
        overlay::NoteHit hit{.note_id = item.id, .rect = note.rect, .brightness = brightness};
        if (in.view.locked) {
            note.locked();
        } else {
            std::tie(hit.fold_button, hit.resize_grip) = note.unlocked();
        }
        hits.push_back(std::move(hit));
    }
}

overlay::PanelPainter make_notes_painter(NotesSource source, LocalClock now) {
    return [source = std::move(source), now = std::move(now)](Canvas& canvas, const overlay::FrameContext& frame,
                                                              overlay::OverlayState& state) {
        const config::NotesCfg& cfg = frame.config.notes;
        const NotesView view = cfg.visible && source ? source() : NotesView{};
        const NotesPaintInputs inputs{.cfg = cfg,
                                      .palette = frame.palette,
                                      .view = view,
                                      .now = now ? now() : core::local_now(),
                                      .surface_w = frame.width,
                                      .surface_h = frame.height,
                                      .wallpaper_brightness = &state.services.wallpaper_brightness.function()};
        paint_sticky_notes(canvas, inputs, state.notes_hits);
    };
}

}  // namespace kx::ui::overlay_widgets
