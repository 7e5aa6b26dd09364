#pragma once

// The region screenshot's annotations: the marks the tools make, the toolbar that picks tools,
// colours and widths, the mosaic cells, the software stroke stamper and the annotated crop.
// Platform-neutral; the Direct2D surface that draws the marks into the crop is reached through
// `ShapeDrawer`. All positions are window pixels (the capture's), not relative to the selection.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kx/core/screenshot/capture.h"
#include "kx/ui/canvas.h"

namespace kx::ui::screenshot_window {

// The press point (x0, y0) and the current point (x1, y1).
struct BoxMark {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    Color colour = 0;
    float width = 0;
};
struct RectangleMark : BoxMark {};
// Inscribed in the box of the two points.
struct EllipseMark : BoxMark {};
// The tip is at (x1, y1).
struct ArrowMark : BoxMark {};
struct PenMark {
    bool highlighter = false;
    Color colour = 0;
    float width = 0;
    std::vector<PointF> points;
};
struct TextMark {
    float x = 0;  // top-left of the text
    float y = 0;
    Color colour = 0;
    float size = 0;
    std::string text;
};
struct MosaicMark {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    std::int32_t block = 12;  // cell side in pixels
};
// An empty drawing slot.
struct NoMark {};

// The index is the kind's tag: 0 rectangle, 1 ellipse, 2 arrow, 3 pen, 4 text, 5 mosaic, 6 none.
using Annotation = std::variant<RectangleMark, EllipseMark, ArrowMark, PenMark, TextMark, MosaicMark, NoMark>;

[[nodiscard]] inline bool is_mosaic(const Annotation& a) {
    return std::holds_alternative<MosaicMark>(a);
}
[[nodiscard]] inline bool is_empty_mark(const Annotation& a) {
    return std::holds_alternative<NoMark>(a);
}

enum class Tool : std::uint8_t {
    None = 0,
    Rect = 1,
    Ellipse = 2,
    Arrow = 3,
    Brush = 4,
    High = 5,
    Text = 6,
    Mosaic = 7
};

// The text tool's entry box. `edit` is the EDIT control's window handle, owned by the session
// window while `open`.
struct TextBox {
    bool open = false;
    void* edit = nullptr;
    float x = 0;
    float y = 0;
};

// Toolbar zones, rebuilt by every paint; a point on an edge is inside.
struct ToolbarButtonZone {
    std::string id;
    RectF rect;
};
struct SwatchZone {
    std::string colour_text;
    Color colour = 0;
    RectF rect;
};
struct WidthZone {
    std::int32_t width = 0;
    RectF rect;
};
struct ToolbarZones {
    std::vector<ToolbarButtonZone> buttons;
    std::vector<SwatchZone> swatches;
    std::vector<WidthZone> widths;
};

[[nodiscard]] bool zone_contains(RectF zone, PointF p);

struct Swatch {
    std::string_view text;
    Color colour;
};
inline constexpr std::array<Swatch, 8> kSwatches{{{"#E53935", 0xFF3539E5},
                                                  {"#FB8C00", 0xFF008CFB},
                                                  {"#FDD835", 0xFF35D8FD},
                                                  {"#43A047", 0xFF47A043},
                                                  {"#1E88E5", 0xFFE5881E},
                                                  {"#8E24AA", 0xFFAA248E},
                                                  {"#FFFFFF", 0xFFFFFFFF},
                                                  {"#212121", 0xFF212121}}};

struct WidthChoice {
    std::int32_t width;
    std::string_view label;
};
inline constexpr std::array<WidthChoice, 3> kWidthChoices{{{2, "细"}, {4, "中"}, {7, "粗"}}};

// The tool a toolbar id chooses; none for the action buttons and unknown ids.
[[nodiscard]] std::optional<Tool> tool_of_button(std::string_view id);

// What the toolbar shows; `scale` is clamp(UiScale, 0.8, 2) x window DPI / 96.
struct ToolbarInputs {
    RectF selection;
    float window_width = 0;
    float window_height = 0;
    float scale = 1;
    bool english = false;
    Tool tool = Tool::None;
    std::int32_t width = 7;
    std::string_view colour_name;
};

struct ToolbarButton {
    std::string id;
    std::string_view label;
    RectF rect;
    Color fill = 0;  // 0: none
    bool is_tool = false;
};
struct ToolbarWidthButton {
    std::int32_t width = 0;
    std::string_view label;
    RectF rect;
    bool chosen = false;
};
struct ToolbarSwatch {
    Swatch swatch;
    RectF rect;
    bool chosen = false;
};
struct ToolbarLayout {
    RectF box;
    std::vector<ToolbarButton> buttons;  // tools, then actions, in drawing order
    std::vector<ToolbarWidthButton> widths;
    std::vector<ToolbarSwatch> swatches;
};

[[nodiscard]] ToolbarLayout toolbar_layout(const ToolbarInputs& inputs);
// Draws the toolbar and returns the zones it was drawn in.
ToolbarZones paint_annotation_toolbar(Canvas& canvas, const ToolbarInputs& inputs);

// min(1.5 x width + 14, 28).
[[nodiscard]] float arrow_head_length(float width);
// The tip, then the head points at angles theta - 0.45 and theta + 0.45.
[[nodiscard]] std::array<PointF, 3> arrow_head(const BoxMark& arrow);
// clamp(width x 1.4 + 14, 14, 32).
[[nodiscard]] float text_size_for_width(std::int32_t width);
// The 65 points at angles k x 2 pi / 64, k = 0..64, on the ellipse of the box.
[[nodiscard]] std::array<PointF, 65> ellipse_outline(const BoxMark& box);

// A mosaic's rectangle in whole pixels within a width x height image; none when empty.
struct PixelBox {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};
[[nodiscard]] std::optional<PixelBox> mosaic_box(const MosaicMark& mark,
                                                 float dx,
                                                 float dy,
                                                 std::uint32_t width,
                                                 std::uint32_t height);

// One cell with the opaque integer mean of the pixels under it.
struct MosaicCell {
    RectF rect;
    Color colour = 0;
};
// Cells of max(block, 4) pixels laid from the box's top-left; the last ones are cut at its edges.
[[nodiscard]] std::vector<MosaicCell> mosaic_cells(std::span<const std::uint8_t> pixels,
                                                   std::uint32_t image_width,
                                                   const PixelBox& box,
                                                   std::int32_t block);
// Replaces B, G, R of each cell by its means in the buffer as it stands; alpha is kept.
void apply_mosaic(std::span<std::uint8_t> pixels, std::uint32_t image_width, const PixelBox& box, std::int32_t block);

// The preview's cells of each mosaic, kept while the mosaic and the capture stay the same.
// A paint calls `cells` for each mosaic it draws and `sweep` at its end, which drops the rest.
class MosaicCache {
public:
    const std::vector<MosaicCell>& cells(const core::screenshot::CapturedImage& image, const MosaicMark& mark);
    void sweep();

private:
    struct Entry {
        PixelBox box;
        std::int32_t block = 0;
        const std::uint8_t* pixels = nullptr;
        std::vector<MosaicCell> cells;
        bool used = false;
    };
    std::vector<Entry> entries_;
};

// A mark other than a mosaic, shifted by (dx, dy).
void draw_annotation_shape(Canvas& canvas, const Annotation& annotation, float dx, float dy);
// A mark on the window: a mosaic averages the capture under it (through `cache` when given).
void draw_annotation(Canvas& canvas,
                     const core::screenshot::CapturedImage& image,
                     const Annotation& annotation,
                     MosaicCache* cache = nullptr);

// Blends round stamps of radius max(width / 2, 1) along the segment into B, G, R of a BGRA
// buffer; alpha bytes are not touched and every stamp blends again.
void stamp_pen_stroke(std::uint32_t width,
                      std::uint32_t height,
                      std::span<std::uint8_t> pixels,
                      float x0,
                      float y0,
                      float x1,
                      float y1,
                      Color colour,
                      float stroke_width);
// The software path: every mark but mosaics and text stamped into the buffer, shifted by (dx, dy).
void stamp_annotations(std::uint32_t width,
                       std::uint32_t height,
                       std::span<std::uint8_t> pixels,
                       std::span<const Annotation> annotations,
                       float dx,
                       float dy);

// Draws `pixels` (opaque BGRA) and every mark but mosaics, shifted by `offset`, on a drawing
// surface and gives the pixels back with alpha 255; none when the surface fails.
using ShapeDrawer = std::function<std::optional<std::vector<std::uint8_t>>(std::uint32_t width,
                                                                           std::uint32_t height,
                                                                           std::span<const std::uint8_t> pixels,
                                                                           std::span<const Annotation> annotations,
                                                                           PointF offset)>;

// The block a command works on, rounded (halves away from zero) and clamped; none without a
// selection or below 2 x 2.
struct CropBox {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const CropBox&, const CropBox&) = default;
};

struct RenderedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // B, G, R, A, top row first
};

// The crop, its mosaics applied in list order, then the other marks through `drawer` (when the
// list holds any), else stamped when the drawer is empty or fails.
[[nodiscard]] std::optional<RenderedImage> render_annotated(const std::optional<CropBox>& crop,
                                                            const core::screenshot::CapturedImage& image,
                                                            std::span<const Annotation> annotations,
                                                            const ShapeDrawer& drawer);

}  // namespace kx::ui::screenshot_window
