/*
 * Turns clipboard content into menu previews: short labels, wrapped text lines, a painted text
 * card and scaled picture rows. Text is first cut to a prefix, then split at line feeds and
 * wrapped by width; the resulting line count sets the card's height, so sizing and painting must
 * be given the same lines. Pictures pass from a caching decoder to a row builder that shrinks them
 * into a box and flattens them onto grey. The picture paths share one clamped scale, while the
 * card's pixel size uses the scale it is given.
 */
#include "kx/ui/overlay/clipboard_preview.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <string>

#include "kx/core/text.h"

namespace kx::ui::overlay {

namespace {

// Caps the list across all source lines together, not per source line; blank chunks do not count
// towards it.
constexpr std::size_t kMaxPreviewLines = 6;
// Counted in units where an ASCII character is 1 and any other is 2, so a chunk holds 38 Latin
// letters or 19 Chinese characters.
constexpr int kMaxChunkWidth = 38;
constexpr std::size_t kLabelChars = 28;
constexpr std::string_view kBlankText = "（空白文本）";
constexpr float kCardLineHeight = 19;
// The height that is not text lines: 7 above the first line, then below the last a gap of 1, the
// 16-high footer and 8 of bottom margin.
constexpr float kCardPadding = 32;
constexpr double kPictureBackground = 245;
constexpr std::uint8_t kPictureBorder = 180;

// 0xAABBGGRR of the card's opaque colours.
constexpr Color kCardBackground = 0xFFF5F5F5;  // the picture rows' (245, 245, 245)
constexpr Color kCardFill = 0xFFFFF6F0;     // #F0F6FF
constexpr Color kCardOutline = 0xFFFEDBBF;  // #BFDBFE
constexpr Color kCardAccent = 0xFFEB6325;   // #2563EB
constexpr Color kCardText = 0xFFD84E1D;     // #1D4ED8
constexpr Color kCardFooter = 0xFFF6823B;   // #3B82F6

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The byte length of the UTF-8 character starting at `at`.
std::size_t char_length(std::string_view text, std::size_t at) {
    // Starting one past `at` makes the length at least 1 even on a stray continuation byte, so
    // wrap_line moves forward on malformed text too.
    std::size_t end = at + 1;
    while (end < text.size() && is_continuation(text[end])) {
        ++end;
    }
    return end - at;
}

// Counts the bytes that start a character: "aé字" is 6 bytes, 3 of them continuations, and gives 3.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// Drops blank chunks and those past the cap, so callers may add without checking either. A kept
// chunk retains its indentation, since the trim serves only the test.
void add_chunk(std::vector<std::string>& lines, std::string_view chunk) {
    if (lines.size() < kMaxPreviewLines && !core::trim_white_space(chunk).empty()) {
        lines.emplace_back(chunk);
    }
}

// Wraps one line into chunks of at most 38 width units (at least one character each).
void wrap_line(std::string_view line, std::vector<std::string>& lines) {
    std::size_t start = 0;
    int width = 0;
    for (std::size_t at = 0; at < line.size() && lines.size() < kMaxPreviewLines;) {
        const std::size_t length = char_length(line, at);
        const int w = static_cast<unsigned char>(line[at]) < 0x80 ? 1 : 2;
        // With 37 units used, a wide character would reach 39, so it opens the next chunk instead.
        // The `at > start` test prevents an empty chunk.
        if (width + w > kMaxChunkWidth && at > start) {
            add_chunk(lines, line.substr(start, at - start));
            start = at;
            width = 0;
        }
        width += w;
        at += length;
    }
    // Adds the remainder that never reached the limit. When the loop stopped because the list is
    // full, add_chunk ignores this call.
    add_chunk(lines, line.substr(start));
}

}  // namespace

// Keeps previews between normal size and 2.5 times: 0.8 gives 1, and 3 gives 2.5.
float clipboard_preview_scale(float overlay_scale) {
    return std::clamp(overlay_scale, 1.0f, 2.5f);
}

std::vector<std::string> clipboard_preview_lines(std::string_view text) {
    const std::string_view head = core::utf8_prefix(text, kPreviewChars);
    std::vector<std::string> lines;
    // `start` may equal the size, which lets empty text and text ending in a line feed take one
    // pass with an empty line; the step to `end + 1` then ends the loop.
    for (std::size_t start = 0; start <= head.size() && lines.size() < kMaxPreviewLines;) {
        std::size_t end = head.find('\n', start);
        if (end == std::string_view::npos) {
            end = head.size();
        }
        std::string_view line = head.substr(start, end - start);
        // A carriage return just before the line feed belongs to the break.
        if (end < head.size() && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        wrap_line(line, lines);
        start = end + 1;
    }
    // Guarantees at least one line, so `lines.back()` below is valid and the card has something to
    // show.
    if (lines.empty()) {
        lines.emplace_back(kBlankText);
    }
    // The ellipsis marks text cut off by the prefix. It is added after wrapping, so the last line
    // may exceed the width limit by this one character.
    if (head.size() < text.size()) {
        lines.back() += "…";
    }
    return lines;
}

std::string clipboard_entry_label(const clipboard::ClipboardEntry& entry) {
    if (entry.is_image()) {
        return core::fill_template("[图片 {}×{}]", {std::to_string(entry.width), std::to_string(entry.height)});
    }
    // Works on a copy so that the entry keeps its line breaks. Each break byte becomes one space,
    // so "a\r\nb" turns into "a" and "b" two spaces apart.
    std::string flat = entry.text;
    std::replace_if(
        flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    // Trimming before the cut keeps leading blanks from using up the label's limit.
    const std::string label(core::utf8_prefix(core::trim_white_space(flat), kLabelChars));
    return label.empty() ? std::string(kBlankText) : label;
}

// Gives the largest picture size in pixels: 260 by 180 at scale 1, 390 by 270 at 1.5.
// clipboard_picture_row fits its output to the same limits.
std::pair<std::uint32_t, std::uint32_t> clipboard_picture_box(float overlay_scale) {
    const double s = clipboard_preview_scale(overlay_scale);
    return {static_cast<std::uint32_t>(std::lround(260 * s)), static_cast<std::uint32_t>(std::lround(180 * s))};
}

PictureDecoder cached_picture_decoder(PictureDecoder decode, std::function<std::string(std::string_view)> stamp) {
    struct Kept {
        std::string key;
        BgraPicture picture;
    };
    // Held by shared pointer so that copies of the returned decoder use one cache. It has no lock,
    // so calls through those copies must not overlap.
    auto kept = std::make_shared<std::deque<Kept>>();
    return [decode = std::move(decode), stamp = std::move(stamp), kept](
               std::string_view file, std::uint32_t max_width, std::uint32_t max_height) -> std::optional<BgraPicture> {
        if (!decode) {
            return std::nullopt;
        }
        const std::string file_stamp = stamp ? stamp(file) : std::string();
        // Without a stamp a changed file could not be told from the cached one, so the picture is
        // decoded each time.
        if (file_stamp.empty()) {
            return decode(file, max_width, max_height);
        }
        // The stamp makes a changed file miss, and the size keeps differently scaled decodes of
        // one file apart.
        std::string key =
            std::string(file) + '\n' + file_stamp + '\n' + std::to_string(max_width) + 'x' + std::to_string(max_height);
        const auto hit = std::find_if(kept->begin(), kept->end(), [&key](const Kept& k) { return k.key == key; });
        if (hit != kept->end()) {
            return hit->picture;
        }
        std::optional<BgraPicture> picture = decode(file, max_width, max_height);
        // Failures are not kept, so the next request tries the file again.
        if (!picture) {
            return std::nullopt;
        }
        // Evicts the oldest insertion; a hit does not move its entry back in the queue.
        if (kept->size() >= kMaxCachedPictures) {
            kept->pop_front();
        }
        kept->push_back({std::move(key), *picture});
        return picture;
    };
}

std::optional<MenuItem> clipboard_picture_row(const BgraPicture& picture, float overlay_scale) {
    const std::uint32_t w = picture.width;
    const std::uint32_t h = picture.height;
    if (!bitmap_bytes_suffice(w, h, picture.pixels.size())) {
        return std::nullopt;
    }
    const double s = clipboard_preview_scale(overlay_scale);
    // The tighter side decides and 1.0 forbids enlarging: 1000 by 500 at scale 1 gives min(0.26,
    // 0.36), hence 260 by 130.
    const double r = std::min({std::round(260 * s) / w, std::round(180 * s) / h, 1.0});
    // The floor of 24 applies to each side separately, so a very thin picture is stretched: 1000
    // by 10 becomes 260 by 24.
    const auto out_w = static_cast<std::uint32_t>(std::max(std::lround(w * r), 24L));
    const auto out_h = static_cast<std::uint32_t>(std::max(std::lround(h * r), 24L));
    MenuItem row;
    row.kind = MenuItemKind::BitmapRow;
    row.id = kBitmapRowCommandId;
    row.width = out_w;
    row.height = out_h;
    row.pixels.resize(std::size_t{out_w} * out_h * 4);
    for (std::uint32_t oy = 0; oy < out_h; ++oy) {
        // Each output pixel averages the source box from the rounded-down start to the rounded-up
        // end. Going from 1000 to 260, index 1 covers source 3 to 7. The 64-bit products avoid
        // overflow, and a box holds at least one pixel, so the division below is never by zero.
        const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t{oy} * h / out_h);
        const std::uint32_t y1 =
            std::max(y0 + 1, static_cast<std::uint32_t>((std::uint64_t{oy + 1} * h + out_h - 1) / out_h));
        for (std::uint32_t ox = 0; ox < out_w; ++ox) {
            std::uint8_t* out = &row.pixels[(std::size_t{oy} * out_w + ox) * 4];
            // The outermost ring becomes the border, replacing picture content there instead of
            // adding to the row's size.
            if (ox == 0 || oy == 0 || ox + 1 == out_w || oy + 1 == out_h) {
                out[0] = out[1] = out[2] = kPictureBorder;
                out[3] = 255;
                continue;
            }
            const std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t{ox} * w / out_w);
            const std::uint32_t x1 =
                std::max(x0 + 1, static_cast<std::uint32_t>((std::uint64_t{ox + 1} * w + out_w - 1) / out_w));
            double sum[3] = {0, 0, 0};
            for (std::uint32_t y = y0; y < std::min(y1, h); ++y) {
                for (std::uint32_t x = x0; x < std::min(x1, w); ++x) {
                    const std::uint8_t* in = &picture.pixels[(std::size_t{y} * w + x) * 4];
                    const double a = in[3] / 255.0;
                    for (int c = 0; c < 3; ++c) {
                        // Blends straight alpha onto the grey: a channel of 100 with alpha 51
                        // gives 100 × 0.2 + 245 × 0.8 = 216. The output can then be fully opaque.
                        sum[c] += in[c] * a + kPictureBackground * (1 - a);
                    }
                }
            }
            const double n = static_cast<double>(std::min(y1, h) - y0) * (std::min(x1, w) - x0);
            for (int c = 0; c < 3; ++c) {
                out[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c] / n), 0L, 255L));
            }
            out[3] = 255;
        }
    }
    return row;
}

// Six lines give 19 × 6 + 32 = 146 units of height.
PanelSize clipboard_text_card_units(std::size_t line_count) {
    return {kTextCardWidth, kCardLineHeight * static_cast<float>(line_count) + kCardPadding};
}

// Rounds after scaling the whole card: six lines at 1.5 are 219 pixels high. The scale is not
// clamped here.
std::pair<std::uint32_t, std::uint32_t> clipboard_text_card_pixels(std::size_t line_count, float scale) {
    const PanelSize units = clipboard_text_card_units(line_count);
    return {static_cast<std::uint32_t>(std::lround(units.width * scale)),
            static_cast<std::uint32_t>(std::lround(units.height * scale))};
}

void paint_clipboard_text_card(Canvas& canvas, std::span<const std::string> lines, std::size_t char_count) {
    const float u = clipboard_text_card_units(lines.size()).height;
    // The menu shows the card opaque: the corners outside the rounding get the menu's grey,
    // not the surface's transparent black.
    canvas.fill_rect({0, 0, kTextCardWidth, u}, kCardBackground);
    canvas.fill_round_rect({0, 0, kTextCardWidth, u}, 6, kCardFill);
    // Insetting by half a unit keeps the one-unit stroke inside the card's edge.
    canvas.stroke_round_rect({0.5f, 0.5f, kTextCardWidth - 1, u - 1}, 6, kCardOutline, 1, StrokeDash::Solid);
    canvas.fill_round_rect({0, 4, 3.5f, u - 8}, 1.5f, kCardAccent);
    const TextStyle line_style{.size = 12, .weight = FontWeight::Semibold, .vcentre = true};
    float y = 7;
    for (const std::string& line : lines) {
        canvas.draw_text(line, {10, y, 278, kCardLineHeight}, line_style, kCardText);
        y += kCardLineHeight;
    }
    const TextStyle footer_style{.size = 10.5f, .weight = FontWeight::Normal};
    // `y` now stands just below the last line, so the footer follows the line count without a
    // calculation of its own.
    canvas.draw_text(core::fill_template("预览 · 共 {} 字", {std::to_string(char_count)}), {10, y + 1, 278, 16},
                     footer_style, kCardFooter);
}

std::size_t clipboard_char_count(std::string_view text) {
    return char_count(text);
}

}  // namespace kx::ui::overlay
