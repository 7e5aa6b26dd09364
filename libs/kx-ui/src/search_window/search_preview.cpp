/*
 * Turns the selected search result into what the preview pane shows. start_preview answers
 * launcher entries at once from the search state and hands files and folders to a thread with a
 * numbered request. On that thread build_preview calls make_preview, which picks a branch by
 * directory test and extension, and then puts the result in the shared slot before it notifies the
 * window. The slot's lock and the generation number keep a slow, older request from replacing
 * newer content. Many read and decode failures come back as a message to display, and size, line
 * and entry caps bound the work.
 */
#include "kx/ui/search_window/search_preview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "kx/core/diagnostics.h"
#include "kx/core/file_reader.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/zip_reader.h"
#include "kx/search/document_text.h"
#include "kx/search/filters.h"
#include "kx/ui/search_window/search_state.h"

namespace kx::ui::search_window {
namespace {

namespace fs = std::filesystem;

PreviewContent message(std::string text) {
    return PreviewMessage{std::move(text)};
}

// The match is exact, so ext needs its leading dot and the lower case used in the lists here.
bool is_one_of(std::string_view ext, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

// Comparing with max - b tests for overflow without causing it. Sizes stated by an archive can be
// huge, and a total that sticks at the maximum is better than one that wraps to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The span points into the string, which must stay alive and unchanged while the span is used.
std::span<const std::uint8_t> as_bytes(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// One output pixel's source span along an axis: the first source index and each one's weight.
struct Coverage {
    std::uint32_t first = 0;
    // Entry k belongs to source index first + k, and the weights of one output pixel add up to
    // about 1.
    std::vector<double> weights;
};

// Each output pixel covers from / to source pixels, and a source pixel weighs by the part of it
// that is covered. From 5 to 2 the step is 2.5: output 0 gets 0.4, 0.4, 0.2 from index 0, and
// output 1 gets 0.2, 0.4, 0.4 from index 2. The caller ensures that to is not larger than from.
std::vector<Coverage> axis_coverage(std::uint32_t from, std::uint32_t to) {
    std::vector<Coverage> out(to);
    const double step = static_cast<double>(from) / to;
    for (std::uint32_t o = 0; o < to; ++o) {
        const double lo = o * step;
        // Rounding could push the last span slightly past the source, so it is capped there.
        const double hi = std::min<double>((o + 1) * step, from);
        const auto first = static_cast<std::uint32_t>(std::floor(lo));
        out[o].first = first;
        for (std::uint32_t i = first; i < from && i < hi; ++i) {
            const double share = std::min<double>(i + 1, hi) - std::max<double>(i, lo);
            // The first share is positive because lo lies below both first + 1 and hi, which keeps
            // weights[0] lined up with first.
            if (share > 0) {
                out[o].weights.push_back(share / step);
            }
        }
    }
    return out;
}

// Lines split at LF (a CR before it dropped); a final LF starts no line.
std::vector<std::string_view> text_lines(std::string_view text) {
    // The lines are views into text, so text must outlive them. Empty text gives no lines, while
    // an empty line in the middle is kept: "a\r\n\r\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // A CR is dropped only when an LF follows; one at the very end of the text stays.
        if (end < text.size() && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// Steps 3 and 4 of the text branch: the first 300 lines joined, at most 16,000 characters.
PreviewText capped_text(std::string_view text, bool cut_by_bytes, bool code_view) {
    const std::vector<std::string_view> lines = text_lines(text);
    std::string joined;
    const std::size_t kept = std::min(lines.size(), kPreviewTextLines);
    for (std::size_t i = 0; i < kept; ++i) {
        if (i > 0) {
            joined.push_back('\n');
        }
        joined.append(lines[i]);
    }
    // The cut is made after joining, so the line breaks count towards the limit. Trimming to the
    // length of a UTF-8 prefix keeps the last character whole.
    joined.resize(core::utf8_prefix(joined, kPreviewTextChars).size());
    return PreviewText{.code_view = code_view,
                       .truncated = cut_by_bytes || lines.size() > kPreviewTextLines,
                       .text = std::move(joined)};
}

// A read cut at its cap may end inside a UTF-8 sequence, which would make the whole text look
// like another encoding: such a partial last character is dropped.
std::string_view without_cut_character(std::string_view bytes) {
    const std::size_t size = bytes.size();
    // Three bytes are enough, because a cut sequence holds at most three of its four bytes. For a
    // text ending in E4 BD, BD is skipped, E4 announces 3 bytes but only 2 are there, and both are
    // dropped. With E4 BD A0 the length matches and nothing is removed.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
        const auto c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80) {
            continue;  // a continuation byte: look further back for its lead
        }
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? bytes.substr(0, size - back) : bytes;
    }
    return bytes;
}

// entry_count is the number the archive declares, even when fewer entries are examined. The totals
// cover the examined entries that are not skipped, so the loop goes on adding sizes after the
// visible list is full.
PreviewContent archive_listing(const core::ZipReader& zip, bool in_memory) {
    PreviewArchiveListing listing;
    listing.entry_count = zip.declared_count();
    const std::vector<core::ZipEntry>& entries = zip.entries();
    // The declared count may exceed the entries actually read, so entries.size() also bounds the
    // index.
    const std::size_t examined = static_cast<std::size_t>(
        std::min<std::uint64_t>({listing.entry_count, kPreviewArchiveExamined, entries.size()}));
    for (std::size_t k = 0; k < examined; ++k) {
        // Read from memory, an entry counts only when its local header can be read.
        if (in_memory && !zip.open_entry(k)) {
            continue;
        }
        const core::ZipEntry& entry = entries[k];
        listing.total_uncompressed = saturating_add(listing.total_uncompressed, entry.uncompressed_size);
        listing.total_compressed = saturating_add(listing.total_compressed, entry.compressed_size);
        if (listing.entries.size() < kPreviewArchiveListed) {
            std::string name = search::decode_text_bytes(entry.name);
            if (entry.encrypted) {
                name.insert(0, "🔒 ");
            }
            listing.entries.push_back({.name = std::move(name),
                                       .uncompressed_size = entry.uncompressed_size,
                                       .compressed_size = entry.compressed_size,
                                       .is_dir = entry.is_dir});
        }
    }
    return listing;
}

// Reached when a file with a ZIP-type extension could not be read as one, so its leading bytes
// choose the message, not its name. If opening or reading fails, head stays empty and the general
// message at the end is used.
PreviewContent unreadable_archive_message(const fs::path& path) {
    std::string head;
    if (std::expected<core::FileReader, std::string> file = core::FileReader::open(path)) {
        std::array<char, 8> buffer{};
        if (const std::expected<std::size_t, std::string> got = file->read_at(0, buffer)) {
            head.assign(buffer.data(), *got);
        }
    }
    if (head.starts_with("Rar!")) {
        return message("该文件为 RAR 格式，暂不支持直接预览列表，请按 Enter 使用解压软件打开");
    }
    if (head.size() >= 6 && head.starts_with(std::string_view("\x37\x7A\xBC\xAF\x27\x1C", 6))) {
        return message("该文件为 7z 格式，暂不支持直接预览列表，请按 Enter 使用解压软件打开");
    }
    if (head.starts_with("\x1F\x8B")) {
        return message("该文件为 GZip 压缩格式，请按 Enter 使用解压软件打开");
    }
    return message("无法解析该压缩包目录（可能格式损坏、分卷或加密隐藏了文件名）");
}

bool is_image_ext(std::string_view ext) {
    return is_one_of(ext, {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".ico", ".webp"});
}

// These formats are all ZIP containers, so one listing serves them.
bool is_archive_ext(std::string_view ext) {
    return is_one_of(ext, {".zip", ".jar", ".apk", ".whl", ".nupkg"});
}

// One result of a decoder: its pixels must fill the size it names.
bool complete(const DecodedImage& image) {
    // The product starts in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and let an empty
    // buffer pass. Scaling relies on the four bytes per pixel checked here.
    return image.width > 0 && image.height > 0 && image.pixels.size() == std::uint64_t{image.width} * image.height * 4;
}

}  // namespace

// Shrinks to the limit but never enlarges. The smaller of the two scales keeps the proportions: an
// image four limits wide and two high is scaled by 1/4 and becomes one limit wide and half a limit
// high.
ImageSize preview_image_fit(ImageSize source) {
    if (source.width <= kPreviewImageSide && source.height <= kPreviewImageSide) {
        return source;
    }
    const double scale = std::min(static_cast<double>(kPreviewImageSide) / source.width,
                                  static_cast<double>(kPreviewImageSide) / source.height);
    const auto side = [scale](std::uint32_t v) {
        // A very thin image could round to 0 on its short side, so at least one pixel is kept.
        return static_cast<std::uint32_t>(std::max(1.0, std::round(v * scale)));
    };
    return {side(source.width), side(source.height)};
}

// Works in two passes for each output row: the covered source rows are blended into row_sum at
// full width, then its columns are blended into output pixels. Two pixels with channel values 10
// and 21 averaged into one give 15.5, stored as 16. Zero sizes, enlargement or a buffer too short
// for its stated size return an empty vector.
std::vector<std::uint8_t> area_average_bgra(std::span<const std::uint8_t> pixels, ImageSize from, ImageSize to) {
    if (from.width == 0 || from.height == 0 || to.width == 0 || to.height == 0 || to.width > from.width ||
        to.height > from.height || pixels.size() < std::uint64_t{from.width} * from.height * 4) {
        return {};
    }
    const std::vector<Coverage> columns = axis_coverage(from.width, to.width);
    const std::vector<Coverage> rows = axis_coverage(from.height, to.height);
    std::vector<std::uint8_t> out(std::size_t{to.width} * to.height * 4);
    const std::size_t stride = std::size_t{from.width} * 4;
    std::vector<double> row_sum(stride);
    for (std::uint32_t oy = 0; oy < to.height; ++oy) {
        // row_sum is reused for each output row, so it must be cleared or the previous row would
        // bleed into this one.
        std::fill(row_sum.begin(), row_sum.end(), 0.0);
        for (std::size_t k = 0; k < rows[oy].weights.size(); ++k) {
            const double w = rows[oy].weights[k];
            const std::uint8_t* src = pixels.data() + (rows[oy].first + k) * stride;
            for (std::size_t i = 0; i < stride; ++i) {
                row_sum[i] += src[i] * w;
            }
        }
        std::uint8_t* dst = out.data() + std::size_t{oy} * to.width * 4;
        for (std::uint32_t ox = 0; ox < to.width; ++ox) {
            std::array<double, 4> sum{};
            for (std::size_t k = 0; k < columns[ox].weights.size(); ++k) {
                const double w = columns[ox].weights[k];
                const double* src = row_sum.data() + (columns[ox].first + k) * 4;
                for (int c = 0; c < 4; ++c) {
                    sum[c] += src[c] * w;
                }
            }
            for (int c = 0; c < 4; ++c) {
                dst[ox * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
            }
        }
    }
    return out;
}

// Scales the three colour bytes by alpha, rounding down: 200 at alpha 128 becomes 100. It must run
// once per image, as a second pass would darken translucent pixels again. Leftover bytes short of
// a full pixel are not touched.
void premultiply_bgra(std::span<std::uint8_t> pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned a = pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            pixels[i + c] = static_cast<std::uint8_t>(pixels[i + c] * a / 255);
        }
    }
}

// Refuses content only when the slot already holds something from a higher generation. If 7 is
// stored, a late 5 returns false and is dropped, while 7 or 8 replaces it; an empty slot takes any
// number. The check and the write share one lock, so two threads cannot slip between them.
bool store_preview(PreviewSlot& slot, std::uint64_t generation, PreviewContent content) {
    const std::scoped_lock hold(slot.lock);
    if (!preview_is_empty(slot.content) && slot.generation > generation) {
        return false;
    }
    slot.generation = generation;
    slot.content = std::move(content);
    return true;
}

std::string launcher_preview_text(const search::LaunchEntry& entry) {
    if (entry.kind == search::LaunchKind::Window) {
        return entry.title + "\n\n" + entry.subtitle + "\n\n按 Enter 切换到此窗口";
    }
    return entry.title + "\n" + entry.subtitle + "\n\n目标：" + entry.target + "\n别名：" + entry.keywords;
}

// For a file or folder the current preview is left in place while the thread works, so the pane
// does not go blank between selections.
void start_preview(SearchWindowState& state, const PreviewLauncher& launcher) {
    if (!state.preview_visible) {
        state.preview = PreviewEmpty{};
        return;
    }
    // Raised before the selection is looked at, so every request started earlier carries a lower
    // number than this one.
    state.preview_generation += 1;
    // Also covers an empty result list, where no index is valid.
    if (state.selected >= state.results.size()) {
        state.preview = PreviewEmpty{};
        return;
    }
    const SearchResultItem& item = state.results[state.selected];
    if (const auto* entry = std::get_if<search::LaunchEntry>(&item)) {
        state.preview = PreviewMessage{launcher_preview_text(*entry)};
        return;
    }
    // The request carries what the thread needs, so the lambda holds no reference to the search
    // state, which may change while the thread runs.
    PreviewRequest request{.path = std::get<search::SearchHit>(item).path,
                           .generation = state.preview_generation,
                           .slot = state.preview_slot,
                           .hwnd = state.hwnd,
                           .pdf_page = state.pdf_page,
                           .link = launcher.link,
                           .start_delay = launcher.start_delay};
    // An empty start_thread counts as a failed start. The lambda moves its request out, so it must
    // be run only once.
    const bool started = launcher.start_thread && launcher.start_thread([request = std::move(request)]() mutable {
        build_preview(std::move(request));
    });
    if (!started) {
        core::diag_log_once("!! 搜索预览线程无法启动，预览保持不变");
    }
}

void build_preview(PreviewRequest request) noexcept {
    try {
        // The wait happens on the worker thread and does not hold up the caller.
        if (request.start_delay.count() > 0) {
            std::this_thread::sleep_for(request.start_delay);
        }
        if (!request.slot || !request.link) {
            return;
        }
        PreviewContent content = make_preview(core::path_from_utf8(request.path), request.pdf_page, *request.link);
        // Storing comes before posting, so the content is already in the slot when the window
        // handles the notice.
        store_preview(*request.slot, request.generation, std::move(content));
        (void)request.link->post_preview(request.hwnd);
    } catch (...) {
        // An escaping exception would end the program; the pane keeps what it shows.
    }
}

// The first matching branch wins, so the order matters for an extension that two tests accept.
// Folders are tested first, so one named "a.zip" is listed as a folder. If the directory test
// itself fails it yields false, and the path goes on to the extension branches.
PreviewContent make_preview(const fs::path& path, std::uint32_t pdf_page, PreviewLink& link) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        return folder_preview(path);
    }
    const std::string ext = search::document_extension(path);
    if (is_image_ext(ext)) {
        return image_preview(path, link);
    }
    if (is_archive_ext(ext)) {
        return archive_preview(path);
    }
    if (search::is_text_code_ext(ext)) {
        return text_file_preview(path, ext);
    }
    if (search::is_media_extension(ext)) {
        return PreviewMediaFile{.path = core::path_to_utf8(path), .ext = ext};
    }
    if (is_one_of(ext, {".et", ".wps", ".dps", ".docx", ".xlsx", ".pptx"})) {
        return search::office_preview_text(path, ext);
    }
    if (is_one_of(ext, {".doc", ".xls", ".ppt", ".rtf"})) {
        return document_text_preview(path, ext);
    }
    if (ext == ".pdf") {
        return link.render_pdf_page(path, pdf_page);
    }
    return unsupported_preview(ext);
}

PreviewContent folder_preview(const fs::path& path) {
    std::error_code error;
    fs::directory_iterator it(path, error);
    std::string text;
    std::size_t taken = 0;
    // Entries appear in the order the directory yields them, unsorted. The increment reports
    // through error instead of throwing, and an error ends the loop with what was gathered so far.
    for (; !error && it != fs::directory_iterator() && taken < kPreviewFolderEntries; it.increment(error)) {
        std::error_code entry_error;
        // status follows links, so a link whose target is gone reports no_such_file_or_directory
        // and is still listed. Entries failing in another way are skipped and do not count towards
        // the limit.
        const fs::file_status own = it->status(entry_error);
        if (entry_error && entry_error != std::errc::no_such_file_or_directory) {
            continue;
        }
        // A dangling link lists as a file.
        const bool folder = !entry_error && fs::is_directory(own) && !is_link_entry(it->path());
        if (taken > 0) {
            text.push_back('\n');
        }
        text.append(folder ? "📁 " : "📄 ").append(core::sanitize_utf8(core::path_to_utf8(it->path().filename())));
        ++taken;
    }
    if (taken == 0) {
        return message("（空文件夹）");
    }
    return PreviewText{.code_view = false, .truncated = taken == kPreviewFolderEntries, .text = std::move(text)};
}

PreviewContent image_preview(const fs::path& path, PreviewLink& link) {
    const std::expected<std::string, std::string> bytes = core::read_file_head(path, kPreviewImageReadBytes);
    if (!bytes) {
        return message("无法读取图片文件");
    }
    const std::span<const std::uint8_t> data = as_bytes(*bytes);
    // The size is read before decoding, so that the choice of decoder below can depend on it.
    const std::expected<ImageSize, std::string> size = link.read_image_size(data);
    if (!size || size->width == 0 || size->height == 0) {
        return message("图片解码失败");
    }
    const ImageSize fit = preview_image_fit(*size);
    // Above this pixel count the decoder is asked for the reduced size directly, which avoids
    // holding the full bitmap here. Others are decoded in full and averaged down. The 64-bit
    // product cannot wrap.
    const bool bomb = std::uint64_t{size->width} * size->height > kPreviewImageDirectScalePixels;
    std::expected<DecodedImage, std::string> decoded =
        bomb ? link.decode_image_scaled(data, fit) : link.decode_image(data);
    if (!decoded || !complete(*decoded)) {
        return message("图片解码失败");
    }
    const ImageSize got{decoded->width, decoded->height};
    // A directly scaled image is used at the size the decoder returned. Its source size then has
    // to come from the header, because the decoded size is already the reduced one.
    const ImageSize want = bomb ? got : preview_image_fit(got);
    PreviewImage image{.width = want.width,
                       .height = want.height,
                       .source_width = bomb ? size->width : got.width,
                       .source_height = bomb ? size->height : got.height};
    image.pixels = want == got ? std::move(decoded->pixels) : area_average_bgra(decoded->pixels, got, want);
    // Both decode paths pass through here exactly once, after any scaling.
    premultiply_bgra(image.pixels);
    return image;
}

// Tries the open file first, then the whole file in memory if it is small enough, and last picks a
// message from the leading bytes.
PreviewContent archive_preview(const fs::path& path) {
    std::expected<core::FileReader, std::string> file = core::FileReader::open(path);
    if (!file) {
        return message("无法打开压缩包文件");
    }
    // Must be read before the file is moved into the reader. An unknown size counts as 0, so the
    // attempt from memory is still made.
    const std::uint64_t size = file->size().value_or(0);
    if (std::expected<core::ZipReader, std::string> zip = core::ZipReader::open_file(std::move(*file))) {
        return archive_listing(*zip, false);
    }
    if (size <= kPreviewArchiveMemoryBytes) {
        // Load bearing: declared before the reader, which keeps a view of it.
        const std::expected<std::string, std::string> bytes =
            core::read_file_head(path, static_cast<std::size_t>(kPreviewArchiveMemoryBytes));
        if (bytes) {
            if (std::expected<core::ZipReader, std::string> zip = core::ZipReader::open_bytes(*bytes)) {
                return archive_listing(*zip, true);
            }
        }
    }
    return unreadable_archive_message(path);
}

PreviewContent text_file_preview(const fs::path& path, std::string_view ext) {
    const std::expected<std::string, std::string> bytes = core::read_file_head(path, kPreviewTextBytes);
    if (!bytes) {
        return message("无法读取文件内容");
    }
    const bool code_view = !is_one_of(ext, {".txt", ".log", ".csv", ".tsv"});
    // A read that fills the cap counts as cut, since a file of exactly that size looks the same as
    // a longer one.
    const bool cut = bytes->size() == kPreviewTextBytes;
    std::string_view head = *bytes;
    // The tail is dropped only if the rest is then valid UTF-8. In another encoding the last byte
    // may merely look like a UTF-8 lead, and removing it would lose real text.
    if (cut && core::is_valid_utf8(without_cut_character(head))) {
        head = without_cut_character(head);
    }
    return capped_text(search::decode_text_bytes(head), cut, code_view);
}

// The extracted text is complete, so only the line and character caps apply. A document that
// yields no text gets the same message as an unknown format.
PreviewContent document_text_preview(const fs::path& path, std::string_view ext) {
    const std::optional<std::string> text = search::extract_text(path);
    if (!text) {
        return unsupported_preview(ext);
    }
    return capped_text(*text, false, false);
}

PreviewContent unsupported_preview(std::string_view ext) {
    std::string text = "暂不支持此格式预览（";
    text.append(ext).append("）\n按 Enter 使用默认程序打开");
    return message(std::move(text));
}

}  // namespace kx::ui::search_window
