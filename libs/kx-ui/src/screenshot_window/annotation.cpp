/*
 * Lays out and paints the annotation toolbar, draws marks over a captured image, and renders the
 * final cropped picture with the marks in its pixels. Marks are kept in image coordinates; on
 * screen they are drawn through a canvas, while for output they are shifted by the crop's corner
 * and go through a supplied drawer or, failing that, a pixel stamper. Mosaics take a separate path
 * that averages blocks of pixels, split over the thread pool when large, and a cache keeps their
 * cells between paints. That cache relies on a sweep after each round of drawing to drop cells no
 * longer used.
 */
#include "kx/ui/screenshot_window/annotation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "kx/core/thread_pool.h"

namespace kx::ui::screenshot_window {

namespace {

// Toolbar sizes here and in the tables below are for scale 1 and are multiplied by the scale
// during layout.
constexpr float kBoxWidth = 796;
constexpr float kBoxHeight = 66;
// Colours hold alpha in the top byte, then blue, green and red, the order the pixel code below
// also uses.
constexpr Color kBoxFill = 0xE8241A16;
constexpr Color kBoxOutline = 0x5AFFFFFF;
constexpr Color kChosenTool = 0xFFED802F;
constexpr Color kToolLabel = 0xFFFCF6F2;
constexpr Color kActionLabel = 0xFFFFF8F5;
constexpr Color kChosenWidth = 0x5AF6823B;
constexpr Color kWidthLabel = 0xFFF5ECE6;
constexpr Color kSwatchOutline = 0xFFFFFFFF;
constexpr std::uint32_t kHighlighterAlpha = 0x56;
// Angle in radians between the shaft and each side of the arrow head, about 26 degrees.
constexpr float kHeadAngle = 0.45f;
constexpr float kTextBoxWidth = 600;
constexpr float kTextBoxHeight = 200;

// A fill of 0 means that no background is painted, leaving the toolbar's own colour visible.
struct ButtonDef {
    std::string_view id;
    std::string_view zh;
    std::string_view en;
    float width = 0;  // action buttons; tools are sized by their label
    Color fill = 0;
};

// The order matters: a button's index plus one is cast to Tool, both when looking up a tool and
// when marking the chosen one. Reordering this table without the enum would select the wrong tool.
constexpr std::array<ButtonDef, 7> kToolButtons{{{"rect", "矩形", "Rect"},
                                                 {"ellipse", "椭圆", "Oval"},
                                                 {"arrow", "箭头", "Arrow"},
                                                 {"brush", "画笔", "Pen"},
                                                 {"high", "荧光", "Glow"},
                                                 {"text", "文字", "Text"},
                                                 {"mosaic", "马赛克", "Blur"}}};

constexpr std::array<ButtonDef, 8> kActionButtons{{{"undo", "撤销", "Undo", 42},
                                                   {"clear", "清空", "Clear", 42},
                                                   {"ocr", "📝 识字", "📝 OCR", 64, 0xFFEB6325},
                                                   {"translate", "🌐 翻译", "🌐 Trans", 70, 0xFFED3A7C},
                                                   {"copy", "复制", "Copy", 42},
                                                   {"save", "保存", "Save", 42},
                                                   {"finish", "完成", "Done", 50, 0xFF629E1E},
                                                   {"close", "×", "×", 28}}};

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. "矩形" is 6
// bytes but counts as 2.
std::size_t utf8_chars(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Ignores case for ASCII letters only, without the locale. Passing both end iterators makes texts
// of different length unequal instead of reading past the shorter one.
bool same_colour_text(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Tries below the selection, then above it, then inside the window near its bottom. At scale 1 in
// a window 1080 high, a selection from 100 to 1000 needs 1076 and puts the bar at 1008; one from
// 100 to 1050 does not fit below and puts it at 26; one from 0 to 1080 puts it at 1002.
float toolbar_y(const ToolbarInputs& in, float m) {
    const RectF& s = in.selection;
    const float h = kBoxHeight * m;
    if (in.window_height >= s.y + s.h + h + 10 * m) {
        return s.y + s.h + 8 * m;
    }
    if (s.y >= h + 10 * m) {
        return s.y - h - 8 * m;
    }
    return std::max(8 * m, in.window_height - h - 12 * m);
}

Color with_alpha(Color colour, std::uint32_t alpha) {
    return (colour & 0x00FFFFFF) | (alpha << 24);
}

// Whole pixels of a coordinate: negative values become 0, fractions are dropped.
std::uint32_t whole_pixel(float v, std::uint32_t limit) {
    // Written as a negated test so that NaN also ends up as 0.
    if (!(v > 0)) {
        return 0;
    }
    // The limit is applied before the cast, because converting a float too large for the integer
    // type is undefined. Double holds each 32-bit limit exactly, which float does not.
    return static_cast<std::uint32_t>(std::min(static_cast<double>(std::floor(v)), static_cast<double>(limit)));
}

// Visits each cell of `box` with its mean B, G, R (computed before `visit` changes anything).
// Each row adds into per-column sums (B and R in 16-bit lanes of one word, at most 256 rows before
// they are folded into the cells' sums), which vectorises over the row.
template <typename Visit>
void for_each_cell_mean(std::span<const std::uint8_t> pixels,
                        std::uint32_t image_width,
                        const PixelBox& box,
                        std::uint32_t b,
                        Visit&& visit) {
    // Expects a box that is not empty and lies inside the image, and a block size above 0; both
    // callers check this first.
    const std::uint32_t span_width = box.right - box.left;
    // Rounded up so that a partial last column gets its own cell: a width of 10 with blocks of 4
    // gives 3 columns, the last 2 wide.
    const std::uint32_t columns = (span_width + b - 1) / b;
    std::vector<std::uint64_t> sums(std::size_t{columns} * 3);
    std::vector<std::uint32_t> column_blue_red(span_width);
    std::vector<std::uint32_t> column_green(span_width);
    // Moves the per-column sums into the cells and clears them, so it can run several times within
    // one band.
    const auto fold = [&] {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint32_t end = std::min((c + 1) * b, span_width);
            for (std::uint32_t x = c * b; x < end; ++x) {
                sums[c * 3] += column_blue_red[x] & 0xFFFFu;
                sums[c * 3 + 1] += column_green[x];
                sums[c * 3 + 2] += column_blue_red[x] >> 16;
            }
        }
        std::fill(column_blue_red.begin(), column_blue_red.end(), 0);
        std::fill(column_green.begin(), column_green.end(), 0);
    };
    // Cells start at the box's own corner rather than the image's, and the last band is cut off at
    // the box's bottom.
    for (std::uint32_t top = box.top; top < box.bottom; top += b) {
        const std::uint32_t bottom = std::min(top + b, box.bottom);
        std::fill(sums.begin(), sums.end(), 0);
        std::uint32_t rows = 0;
        for (std::uint32_t y = top; y < bottom; ++y) {
            // Not aliased: lets the loop vectorise although `row` is bytes.
            const std::uint8_t* __restrict row = pixels.data() + (std::size_t{y} * image_width + box.left) * 4;
            std::uint32_t* __restrict blue_red = column_blue_red.data();
            std::uint32_t* __restrict green = column_green.data();
            for (std::uint32_t x = 0; x < span_width; ++x) {
                std::uint32_t v = 0;
                // On a little-endian machine the word holds blue in its low byte, then green, red
                // and alpha. The first mask keeps blue and red 16 bits apart so that one addition
                // sums both; alpha is dropped. Copying the bytes avoids an unaligned read.
                std::memcpy(&v, row + std::size_t{x} * 4, 4);
                blue_red[x] += v & 0x00FF00FFu;
                green[x] += (v >> 8) & 0xFFu;
            }
            // 256 rows of 255 add up to 65280, which still fits a 16-bit lane. Much later, blue
            // would carry into red.
            if (++rows == 256) {
                fold();
                rows = 0;
            }
        }
        // Collects the rows left since the last fold. If there are none, it adds zeros.
        fold();
        std::uint32_t left = box.left;
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint32_t right = std::min(left + b, box.right);
            // Uses the cell's real area, so a clipped cell at the edge is not darkened: one 3 wide
            // and 2 high divides by 6, whatever the block size.
            const std::uint64_t count = std::uint64_t{right - left} * (bottom - top);
            visit(PixelBox{left, top, right, bottom}, static_cast<std::uint8_t>(sums[c * 3] / count),
                  static_cast<std::uint8_t>(sums[c * 3 + 1] / count),
                  static_cast<std::uint8_t>(sums[c * 3 + 2] / count));
            left = right;
        }
    }
}

// Splits `box` into up to 8 runs of whole bands of `b` rows, in order, and calls `run(i, part)`
// for each: on the program's pool (the caller takes part) when the box is large, else here.
template <typename Run>
std::size_t for_each_band_group(const PixelBox& box, std::uint32_t b, Run&& run) {
    constexpr std::uint64_t kPoolArea = 1u << 20;
    constexpr std::uint64_t kMaxGroups = 8;
    // Counts a partial last band as a band. It is also the upper limit on runs, so none is empty.
    const std::uint64_t bands = (box.bottom - box.top + b - 1) / b;
    const std::uint64_t area = std::uint64_t{box.right - box.left} * (box.bottom - box.top);
    // Below 1048576 pixels the work stays on the calling thread as one run.
    const std::uint64_t groups = area < kPoolArea ? 1 : std::min(bands, kMaxGroups);
    const auto part = [&](std::uint64_t i) {
        const auto edge = [&](std::uint64_t k) {
            // Edges fall on whole bands, so the cells are the same however the box is split. For
            // 1080 rows and blocks of 12 there are 90 bands in 8 runs; run 1 starts at band 90 * 1
            // / 8 = 11, which is row 132. The last edge is cut to the box's bottom.
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(box.top + bands * k / groups * b, box.bottom));
        };
        return PixelBox{box.left, edge(i), box.right, edge(i + 1)};
    };
    if (groups == 1) {
        run(std::size_t{0}, box);
        return 1;
    }
    // Runs may execute at the same time and refer to locals of this call, so the callback must
    // write to separate places for each part, and the pool call must not return before all runs
    // have ended.
    core::thread_pool().run_indexed(static_cast<std::size_t>(groups), [&](std::size_t i) { run(i, part(i)); });
    return static_cast<std::size_t>(groups);
}

// Box edges are half-open: right and bottom are one past the last pixel. The size is computed in
// 64 bits so that large images do not wrap a 32-bit product.
bool fits(const PixelBox& box, std::uint32_t image_width, std::size_t byte_count) {
    return box.left < box.right && box.top < box.bottom && box.right <= image_width &&
           std::uint64_t{box.bottom} * image_width * 4 <= byte_count;
}

PointF shifted(PointF p, float dx, float dy) {
    return {p.x + dx, p.y + dy};
}

// Stamps any path as connected segments, not just boxes; the mark supplies only colour and width.
// To close a shape, the path must repeat its first point. Fewer than two points draw nothing.
void stamp_box(std::uint32_t w,
               std::uint32_t h,
               std::span<std::uint8_t> px,
               const BoxMark& m,
               float dx,
               float dy,
               std::span<const PointF> path) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        stamp_pen_stroke(w, h, px, path[i - 1].x + dx, path[i - 1].y + dy, path[i].x + dx, path[i].y + dy, m.colour,
                         m.width);
    }
}

}  // namespace

// All four edges count as inside, so a point on the border shared by two touching zones is in
// both.
bool zone_contains(RectF zone, PointF p) {
    return p.x >= zone.x && p.x <= zone.x + zone.w && p.y >= zone.y && p.y <= zone.y + zone.h;
}

// Action buttons such as "undo" are not in the tool table and give no value.
std::optional<Tool> tool_of_button(std::string_view id) {
    for (std::size_t i = 0; i < kToolButtons.size(); ++i) {
        if (kToolButtons[i].id == id) {
            return static_cast<Tool>(i + 1);
        }
    }
    return std::nullopt;
}

// Computes every rectangle without drawing. The first row holds tools and then actions, the second
// holds line widths and then colour swatches; each x position follows from the one before.
ToolbarLayout toolbar_layout(const ToolbarInputs& in) {
    const float m = in.scale;
    ToolbarLayout layout;
    const float w = kBoxWidth * m;
    const float x =
        std::min(std::max(8 * m, in.selection.x + in.selection.w - w), std::max(8 * m, in.window_width - w - 8 * m));
    layout.box = {x, toolbar_y(in, m), w, kBoxHeight * m};
    const float row1 = layout.box.y + 6 * m;
    float bx = x + 8 * m;
    for (std::size_t i = 0; i < kToolButtons.size(); ++i) {
        const ButtonDef& def = kToolButtons[i];
        const std::string_view label = in.english ? def.en : def.zh;
        // Labels of up to two characters get the narrow button, longer ones the wide one.
        const float bw = (utf8_chars(label) <= 2 ? 42 : 52) * m;
        const bool chosen = static_cast<std::size_t>(in.tool) == i + 1;
        layout.buttons.push_back({std::string(def.id), label, {bx, row1, bw, 26 * m}, chosen ? kChosenTool : 0, true});
        bx += bw + 3 * m;
    }
    // Extra gap that sets the tools apart from the actions.
    bx += 8 * m;
    for (const ButtonDef& def : kActionButtons) {
        const float bw = def.width * m;
        layout.buttons.push_back(
            {std::string(def.id), in.english ? def.en : def.zh, {bx, row1, bw, 26 * m}, def.fill, false});
        bx += bw + 4 * m;
    }
    const float row2 = layout.box.y + 37 * m;
    float wx = x + 10 * m;
    for (const WidthChoice& choice : kWidthChoices) {
        // If the current width is not among the choices, none is highlighted.
        layout.widths.push_back({choice.width, choice.label, {wx, row2, 34 * m, 22 * m}, choice.width == in.width});
        wx += 38 * m;
    }
    // The swatches start after the last width button, so the list of width choices must not be
    // empty.
    float sx = layout.widths.back().rect.x + layout.widths.back().rect.w + 12 * m;
    for (const Swatch& swatch : kSwatches) {
        layout.swatches.push_back(
            {swatch, {sx, row2 + 2 * m, 18 * m, 18 * m}, same_colour_text(swatch.text, in.colour_name)});
        sx += 24 * m;
    }
    return layout;
}

// Paints the layout and returns the same rectangles as hit zones, so clicks match what was drawn.
// Zones should be taken from the latest paint, since the layout moves with the selection and
// window.
ToolbarZones paint_annotation_toolbar(Canvas& canvas, const ToolbarInputs& inputs) {
    const float m = inputs.scale;
    const ToolbarLayout layout = toolbar_layout(inputs);
    canvas.fill_round_rect(layout.box, 8 * m, kBoxFill);
    canvas.stroke_round_rect(layout.box, 8 * m, kBoxOutline, m, StrokeDash::Solid);
    ToolbarZones zones;
    for (const ToolbarButton& b : layout.buttons) {
        if (b.fill != 0) {
            canvas.fill_round_rect(b.rect, 5 * m, b.fill);
        }
        const TextStyle style{.size = 11.5f * m,
                              .weight = b.is_tool ? FontWeight::Normal : FontWeight::Semibold,
                              .align = TextAlign::Centre,
                              .vcentre = true};
        canvas.draw_text(b.label, b.rect, style, b.is_tool ? kToolLabel : kActionLabel);
        zones.buttons.push_back({b.id, b.rect});
    }
    for (const ToolbarWidthButton& b : layout.widths) {
        if (b.chosen) {
            canvas.fill_round_rect(b.rect, 4 * m, kChosenWidth);
        }
        canvas.draw_text(b.label, b.rect,
                         {.size = 11 * m, .weight = FontWeight::Normal, .align = TextAlign::Centre, .vcentre = true},
                         kWidthLabel);
        zones.widths.push_back({b.width, b.rect});
    }
    for (const ToolbarSwatch& s : layout.swatches) {
        canvas.fill_round_rect(s.rect, 4 * m, s.swatch.colour);
        if (s.chosen) {
            // The ring is 1.5 outside the 18-wide swatch on each side, hence 18 + 3 = 21.
            canvas.stroke_round_rect({s.rect.x - 1.5f * m, s.rect.y - 1.5f * m, 21 * m, 21 * m}, 5 * m, kSwatchOutline,
                                     1.8f * m, StrokeDash::Solid);
        }
        zones.swatches.push_back({std::string(s.swatch.text), s.swatch.colour, s.rect});
    }
    return zones;
}

// Grows with the line width up to a limit: width 4 gives 20, while width 10 would give 29 and is
// held at 28.
float arrow_head_length(float width) {
    return std::min(1.5f * width + 14, 28.0f);
}

// Returns the tip first and then the two back corners; the stamping code relies on that order. The
// points are not shifted, so callers add their own offset. An arrow of zero length has angle 0, so
// its head points right.
std::array<PointF, 3> arrow_head(const BoxMark& a) {
    const float theta = std::atan2(a.y1 - a.y0, a.x1 - a.x0);
    const float len = arrow_head_length(a.width);
    return {PointF{a.x1, a.y1},
            PointF{a.x1 - std::cos(theta - kHeadAngle) * len, a.y1 - std::sin(theta - kHeadAngle) * len},
            PointF{a.x1 - std::cos(theta + kHeadAngle) * len, a.y1 - std::sin(theta + kHeadAngle) * len}};
}

// Width 5 gives size 21; width 13 would give 32.2 and is held at 32.
float text_size_for_width(std::int32_t width) {
    return std::clamp(static_cast<float>(width) * 1.4f + 14, 14.0f, 32.0f);
}

// 64 steps around the ellipse plus a last point that returns to the start, which closes the
// outline when it is stroked as a path. Corners may come in any order, since the radii use
// absolute values.
std::array<PointF, 65> ellipse_outline(const BoxMark& box) {
    const float cx = (box.x0 + box.x1) / 2;
    const float cy = (box.y0 + box.y1) / 2;
    const float rx = std::abs(box.x1 - box.x0) / 2;
    const float ry = std::abs(box.y1 - box.y0) / 2;
    std::array<PointF, 65> points;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double angle = static_cast<double>(k) * 2 * std::numbers::pi / 64;
        points[k] = {cx + rx * static_cast<float>(std::cos(angle)), cy + ry * static_cast<float>(std::sin(angle))};
    }
    return points;
}

// Turns a mark dragged in any direction into an ordered box clipped to the image. Corners at x
// 50.7 and 10.2 give left 10 and right 50. There is no value when less than one pixel remains in
// either direction, as for a mark wholly outside.
std::optional<PixelBox> mosaic_box(const MosaicMark& mark,
                                   float dx,
                                   float dy,
                                   std::uint32_t width,
                                   std::uint32_t height) {
    const std::uint32_t ax = whole_pixel(mark.x0 + dx, width);
    const std::uint32_t bx = whole_pixel(mark.x1 + dx, width);
    const std::uint32_t ay = whole_pixel(mark.y0 + dy, height);
    const std::uint32_t by = whole_pixel(mark.y1 + dy, height);
    const PixelBox box{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
    if (box.top >= box.bottom || box.left >= box.right) {
        return std::nullopt;
    }
    return box;
}

std::vector<MosaicCell> mosaic_cells(std::span<const std::uint8_t> pixels,
                                     std::uint32_t image_width,
                                     const PixelBox& box,
                                     std::int32_t block) {
    std::vector<MosaicCell> cells;
    if (!fits(box, image_width, pixels.size())) {
        return cells;
    }
    const auto b = static_cast<std::uint32_t>(std::max(block, 4));
    // Each run of bands writes its cells in place, from its first band's row of cells on.
    const std::size_t columns = (box.right - box.left + b - 1) / b;
    // Sized before the runs start, so that they can write at the same time without the vector
    // moving.
    cells.resize(columns * ((box.bottom - box.top + b - 1) / b));
    (void)for_each_band_group(box, b, [&](std::size_t, const PixelBox& rows) {
        // Runs start on whole bands, so this division is exact. With 25 columns and blocks of 12,
        // a run starting 132 rows down begins at band 11 and writes from index 275.
        MosaicCell* out = cells.data() + (rows.top - box.top) / b * columns;
        for_each_cell_mean(pixels, image_width, rows, b,
                           [&out](const PixelBox& c, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
                               *out++ = {{static_cast<float>(c.left), static_cast<float>(c.top),
                                          static_cast<float>(c.right - c.left), static_cast<float>(c.bottom - c.top)},
                                         0xFF000000u | (Color{blue} << 16) | (Color{green} << 8) | red};
                           });
    });
    return cells;
}

// Overwrites the box in place with its block means. The alpha byte of each pixel stays as it was,
// and a box that does not fit the buffer changes nothing.
void apply_mosaic(std::span<std::uint8_t> pixels, std::uint32_t image_width, const PixelBox& box, std::int32_t block) {
    if (!fits(box, image_width, pixels.size())) {
        return;
    }
    const auto b = static_cast<std::uint32_t>(std::max(block, 4));
    // Each band's means are taken before its cells are written; cells and runs never overlap.
    (void)for_each_band_group(box, b, [&](std::size_t, const PixelBox& rows) {
        for_each_cell_mean(pixels, image_width, rows, b,
                           [&](const PixelBox& c, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
                               for (std::uint32_t y = c.top; y < c.bottom; ++y) {
                                   std::uint8_t* p = pixels.data() + (std::size_t{y} * image_width + c.left) * 4;
                                   for (std::uint32_t x = c.left; x < c.right; ++x, p += 4) {
                                       p[0] = blue;
                                       p[1] = green;
                                       p[2] = red;
                                   }
                               }
                           });
    });
}

// Returns stored cells when box, block size and pixel address all match, else computes and stores
// them. Pixels are recognised by address, not content, so they must not be changed in place while
// entries exist. Use the returned reference before the next call to cells or sweep, either of
// which can alter the entries.
const std::vector<MosaicCell>& MosaicCache::cells(const core::screenshot::CapturedImage& image,
                                                  const MosaicMark& mark) {
    // Static, so that the reference returned for an empty box stays valid.
    static const std::vector<MosaicCell> kNone;
    const std::optional<PixelBox> box = mosaic_box(mark, 0, 0, image.width, image.height);
    if (!box) {
        return kNone;
    }
    // Same lower limit as in mosaic_cells, so block sizes 1 and 4 share one entry.
    const std::int32_t block = std::max(mark.block, 4);
    for (Entry& e : entries_) {
        if (e.box == *box && e.block == block && e.pixels == image.pixels.data()) {
            e.used = true;
            return e.cells;
        }
    }
    entries_.push_back({*box, block, image.pixels.data(), mosaic_cells(image.pixels, image.width, *box, block), true});
    return entries_.back().cells;
}

// Drops the entries not asked for since the last sweep and clears the marks of the rest. Call it
// once after each full round of drawing; two sweeps with no drawing between them empty the cache.
void MosaicCache::sweep() {
    std::erase_if(entries_, [](const Entry& e) { return !e.used; });
    for (Entry& e : entries_) {
        e.used = false;
    }
}

// Draws vector marks and text at an offset. A mosaic matches no branch and is ignored, because it
// needs the image's pixels.
void draw_annotation_shape(Canvas& canvas, const Annotation& annotation, float dx, float dy) {
    if (const auto* r = std::get_if<RectangleMark>(&annotation)) {
        canvas.stroke_round_rect({std::min(r->x0, r->x1) + dx, std::min(r->y0, r->y1) + dy, std::abs(r->x1 - r->x0),
                                  std::abs(r->y1 - r->y0)},
                                 0, r->colour, r->width, StrokeDash::Solid);
    } else if (const auto* e = std::get_if<EllipseMark>(&annotation)) {
        canvas.stroke_ellipse({(e->x0 + e->x1) / 2 + dx, (e->y0 + e->y1) / 2 + dy}, std::abs(e->x1 - e->x0) / 2,
                              std::abs(e->y1 - e->y0) / 2, e->colour, e->width);
    } else if (const auto* a = std::get_if<ArrowMark>(&annotation)) {
        canvas.draw_line({a->x0 + dx, a->y0 + dy}, {a->x1 + dx, a->y1 + dy}, a->colour, a->width);
        // The head is computed from the unshifted mark, so its points get the offset here, as the
        // shaft did above.
        std::array<PointF, 3> head = arrow_head(*a);
        for (PointF& p : head) {
            p = shifted(p, dx, dy);
        }
        canvas.fill_polygon(head, a->colour);
    } else if (const auto* pen = std::get_if<PenMark>(&annotation)) {
        // A single point is not a line, so a pen mark needs two points to show.
        if (pen->points.size() < 2) {
            return;
        }
        std::vector<PointF> points;
        points.reserve(pen->points.size());
        for (PointF p : pen->points) {
            points.push_back(shifted(p, dx, dy));
        }
        // A highlighter keeps the chosen colour but replaces its alpha, which lets the picture
        // show through.
        canvas.stroke_polyline(points, pen->highlighter ? with_alpha(pen->colour, kHighlighterAlpha) : pen->colour,
                               pen->width);
    } else if (const auto* t = std::get_if<TextMark>(&annotation)) {
        canvas.draw_text(t->text, {t->x + dx, t->y + dy, kTextBoxWidth, kTextBoxHeight},
                         {.size = t->size, .weight = FontWeight::Semibold, .align = TextAlign::Leading, .wrap = true},
                         t->colour);
    }
}

// Marks are drawn at image coordinates with no offset. A mosaic averages the captured image
// itself, not the canvas, so marks drawn earlier do not show up in its cells.
void draw_annotation(Canvas& canvas,
                     const core::screenshot::CapturedImage& image,
                     const Annotation& annotation,
                     MosaicCache* cache) {
    const auto* mosaic = std::get_if<MosaicMark>(&annotation);
    if (mosaic == nullptr) {
        draw_annotation_shape(canvas, annotation, 0, 0);
        return;
    }
    const auto fill = [&canvas](const std::vector<MosaicCell>& cells) {
        for (const MosaicCell& cell : cells) {
            canvas.fill_rect(cell.rect, cell.colour);
        }
    };
    // Without a cache the cells are computed again on each call, with the same result.
    if (cache != nullptr) {
        fill(cache->cells(image, *mosaic));
        return;
    }
    if (const std::optional<PixelBox> box = mosaic_box(*mosaic, 0, 0, image.width, image.height)) {
        fill(mosaic_cells(image.pixels, image.width, *box, mosaic->block));
    }
}

// Draws a thick line straight into the pixels by stamping a filled disc at each step along it,
// blending with the colour's alpha.
void stamp_pen_stroke(std::uint32_t width,
                      std::uint32_t height,
                      std::span<std::uint8_t> pixels,
                      float x0,
                      float y0,
                      float x1,
                      float y1,
                      Color colour,
                      float stroke_width) {
    // A buffer too small for the stated size is left untouched, which is what permits the
    // unchecked indexing below.
    if (std::uint64_t{width} * height * 4 > pixels.size()) {
        return;
    }
    const double length = std::ceil(std::hypot(double{x1} - x0, double{y1} - y0));
    // The length is rounded up so that steps are at most one pixel apart and leave no gaps. At
    // least one step avoids dividing by zero and lets a line of zero length appear as a dot.
    const long long n = std::max(1LL, static_cast<long long>(length));
    // Half the width, never under 1, with the fraction dropped: widths 3 and 6 give radii 1 and 3.
    const int r = static_cast<int>(std::max(stroke_width * 0.5f, 1.0f));
    const double a = static_cast<double>(colour >> 24) / 255.0;
    // Multiplied by alpha once here instead of for each pixel. The order is blue, green, red,
    // matching the bytes in the buffer.
    const double source[3] = {static_cast<double>((colour >> 16) & 0xFF) * a,
                              static_cast<double>((colour >> 8) & 0xFF) * a, static_cast<double>(colour & 0xFF) * a};
    for (long long i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n);
        const long long cx = std::llround(x0 + (double{x1} - x0) * t);
        const long long cy = std::llround(y0 + (double{y1} - y0) * t);
        for (int oy = -r; oy <= r; ++oy) {
            for (int ox = -r; ox <= r; ++ox) {
                const long long px = cx + ox;
                const long long py = cy + oy;
                // Skips points outside the disc or the image. The signed 64-bit coordinates keep
                // negative positions negative until this test, before they are converted to an
                // index.
                if (ox * ox + oy * oy > r * r || px < 0 || py < 0 || px >= width || py >= height) {
                    continue;
                }
                std::uint8_t* p =
                    pixels.data() + (static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)) * 4;
                // The fourth byte, alpha, is not changed.
                for (int c = 0; c < 3; ++c) {
                    p[c] = static_cast<std::uint8_t>(std::clamp(p[c] * (1 - a) + source[c], 0.0, 255.0));
                }
            }
        }
    }
}

// Stamps marks in list order, so later ones cover earlier ones. This is the path used when no
// drawer supplies the finished pixels.
void stamp_annotations(std::uint32_t width,
                       std::uint32_t height,
                       std::span<std::uint8_t> pixels,
                       std::span<const Annotation> annotations,
                       float dx,
                       float dy) {
    for (const Annotation& annotation : annotations) {
        if (const auto* r = std::get_if<RectangleMark>(&annotation)) {
            const float l = std::min(r->x0, r->x1);
            const float t = std::min(r->y0, r->y1);
            const float rt = std::max(r->x0, r->x1);
            const float b = std::max(r->y0, r->y1);
            // The first corner is repeated to close the rectangle.
            const PointF edges[5] = {{l, t}, {rt, t}, {rt, b}, {l, b}, {l, t}};
            stamp_box(width, height, pixels, *r, dx, dy, edges);
        } else if (const auto* e = std::get_if<EllipseMark>(&annotation)) {
            stamp_box(width, height, pixels, *e, dx, dy, ellipse_outline(*e));
        } else if (const auto* a = std::get_if<ArrowMark>(&annotation)) {
            const std::array<PointF, 3> head = arrow_head(*a);
            const PointF shaft[2] = {{a->x0, a->y0}, head[0]};
            // The head is stamped as two lines from the tip, where the canvas version fills a
            // triangle.
            const PointF left[2] = {head[0], head[1]};
            const PointF right[2] = {head[0], head[2]};
            stamp_box(width, height, pixels, *a, dx, dy, shaft);
            stamp_box(width, height, pixels, *a, dx, dy, left);
            stamp_box(width, height, pixels, *a, dx, dy, right);
        } else if (const auto* pen = std::get_if<PenMark>(&annotation)) {
            const Color c = pen->highlighter ? with_alpha(pen->colour, kHighlighterAlpha) : pen->colour;
            // Starting at 1 pairs each point with the one before it, so empty and one-point
            // strokes draw nothing.
            for (std::size_t i = 1; i < pen->points.size(); ++i) {
                stamp_pen_stroke(width, height, pixels, pen->points[i - 1].x + dx, pen->points[i - 1].y + dy,
                                 pen->points[i].x + dx, pen->points[i].y + dy, c, pen->width);
            }
        }
    }
}

// Works on a copy of the cropped area, so the captured image is not changed. Mosaics are applied
// first and shapes come on top of them, whatever their order in the list. Without a crop there is
// no result.
std::optional<RenderedImage> render_annotated(const std::optional<CropBox>& crop,
                                              const core::screenshot::CapturedImage& image,
                                              std::span<const Annotation> annotations,
                                              const ShapeDrawer& drawer) {
    if (!crop) {
        return std::nullopt;
    }
    RenderedImage out{
        crop->width, crop->height,
        core::screenshot::copy_block(image.pixels, image.width, crop->left, crop->top, crop->width, crop->height)};
    // Moves image coordinates into the crop: with the crop's left edge at 100, a mark at x 130
    // lands at 30.
    const float dx = -static_cast<float>(crop->left);
    const float dy = -static_cast<float>(crop->top);
    bool has_shapes = false;
    for (const Annotation& a : annotations) {
        if (const auto* mosaic = std::get_if<MosaicMark>(&a)) {
            // Mosaics change the copy in list order, so where two overlap, the later one averages
            // what the earlier one left. One outside the crop is skipped.
            if (const std::optional<PixelBox> box = mosaic_box(*mosaic, dx, dy, out.width, out.height)) {
                apply_mosaic(out.pixels, out.width, *box, std::clamp(mosaic->block, 4, 40));
            }
        } else if (!is_empty_mark(a)) {
            has_shapes = true;
        }
    }
    // With nothing but mosaics and empty marks the picture is already complete, and the drawer is
    // not called.
    if (!has_shapes) {
        return out;
    }
    if (drawer) {
        std::optional<std::vector<std::uint8_t>> drawn =
            drawer(out.width, out.height, out.pixels, annotations, {dx, dy});
        // The drawer's result is taken only if it has exactly the expected size; no result or a
        // different size falls through to the stamping below.
        if (drawn && drawn->size() == out.pixels.size()) {
            out.pixels = std::move(*drawn);
            return out;
        }
    }
    stamp_annotations(out.width, out.height, out.pixels, annotations, dx, dy);
    return out;
}

}  // namespace kx::ui::screenshot_window
