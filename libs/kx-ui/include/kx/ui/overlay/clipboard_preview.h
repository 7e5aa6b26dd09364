#pragma once

// The previews of the clipboard submenu: a text entry's label and card lines, a picture's row,
// and the text card's drawing. Platform-neutral; decoding a stored picture and rendering the card
// are the window's (`ClipboardPreviews`).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx/core/clipboard_store.h"
#include "kx/ui/canvas.h"
#include "kx/ui/menu.h"
#include "kx/ui/overlay/overlay_services.h"

namespace kx::ui::overlay {

// Straight BGRA, 4 bytes a pixel, rows top-down.
struct BgraPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// A text entry's preview: its first 200 characters in lines at line feeds, each wrapped into
// chunks of at most 38 (a character below U+0080 counts 1, any other 2; a chunk holds at least
// one character); blank chunks dropped, six at most; "（空白文本）" alone when none is left; "…"
// appended to the last when the text is longer than 200 characters.
[[nodiscard]] std::vector<std::string> clipboard_preview_lines(std::string_view text);

// "[图片 W×H]" for an image; else the text with CR and LF as blanks, trimmed, its first 28
// characters, "（空白文本）" when nothing is left.
[[nodiscard]] std::string clipboard_entry_label(const clipboard::ClipboardEntry& entry);

// The picture row of a decoded image for the overlay scale (clamped to 1.0..2.5): scaled to fit
// round(260 S) x round(180 S) without growing, at least 24 x 24; every pixel blended over
// (245, 245, 245), the outer one-pixel border (180, 180, 180); opaque. Area-averaged. None when
// the pixels do not fill the picture's size.
[[nodiscard]] std::optional<MenuItem> clipboard_picture_row(const BgraPicture& picture, float overlay_scale);

// The text card's size in its own units: 296 x (19 x lines + 32).
[[nodiscard]] PanelSize clipboard_text_card_units(std::size_t line_count);
// Draws the card in units (0, 0) .. `clipboard_text_card_units`: an opaque (245, 245, 245)
// ground, the tinted panel, its outline, the accent bar, the lines and the footer "预览 · 共 N 字".
void paint_clipboard_text_card(Canvas& canvas, std::span<const std::string> lines, std::size_t char_count);

// What previews need of the system; an empty entry (or one that answers none) leaves the
// preview out: an image loses its picture row, a text gets a plain row.
using PictureDecoder = std::function<
    std::optional<BgraPicture>(std::string_view image_file, std::uint32_t max_width, std::uint32_t max_height)>;

struct ClipboardPreviews {
    // The picture stored as `clipboard_images/<file>`, decoded and scaled down to fit the box
    // (a picture that fits keeps its size).
    PictureDecoder decode_image;
    // The card of `paint_clipboard_text_card` rendered at the scale (1.0..2.5): straight BGRA of
    // round(296 S) x round(units height x S) pixels.
    std::function<std::optional<BgraPicture>(std::span<const std::string> lines, std::size_t char_count, float scale)>
        render_text_card;
};

// The box a picture row fits at the overlay scale: round(260 S) x round(180 S).
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> clipboard_picture_box(float overlay_scale);

inline constexpr std::size_t kMaxCachedPictures = 32;

// `decode` behind a cache of its results keyed by file, box and the file's `stamp` (its size
// and time; an empty stamp is never kept): the submenu opens without decoding again. Keeps at
// most `kMaxCachedPictures`, dropping the oldest. Failures are not kept. UI thread only.
[[nodiscard]] PictureDecoder cached_picture_decoder(PictureDecoder decode,
                                                    std::function<std::string(std::string_view image_file)> stamp);

inline constexpr float kTextCardWidth = 296;
inline constexpr std::size_t kPreviewChars = 200;

// Characters (code points) of UTF-8 text.
[[nodiscard]] std::size_t clipboard_char_count(std::string_view text);

// The overlay scale clamped to 1.0..2.5, the scale of every preview.
[[nodiscard]] float clipboard_preview_scale(float overlay_scale);
// The text card's pixel size at a preview scale: round(296 S) x round(units height x S).
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> clipboard_text_card_pixels(std::size_t line_count, float scale);

}  // namespace kx::ui::overlay
