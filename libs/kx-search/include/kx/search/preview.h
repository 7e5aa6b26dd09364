#pragma once

// Previews of the search window's selected result: the `PreviewContent` value a preview worker
// hands to the window, and the engine's two document previewers. Every function here is
// thread-safe, never throws and never logs: each failure is a `PreviewMessage` (Chinese texts,
// whatever the interface language).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kx/core/zip_reader.h"

namespace kx::search {

struct PreviewText {
    bool code_view = false;  // source code: line by line with numbers and colouring
    bool truncated = false;  // more text exists than is shown
    std::string text;
};

// `pixels`: premultiplied B, G, R, A rows, top to bottom, `width` * 4 bytes each.
struct PreviewImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    std::vector<std::uint8_t> pixels;
};

struct ArchiveEntry {
    std::string name;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t compressed_size = 0;
    bool is_dir = false;
};

struct PreviewArchiveListing {
    std::uint64_t entry_count = 0;
    std::uint64_t total_uncompressed = 0;
    std::uint64_t total_compressed = 0;
    std::vector<ArchiveEntry> entries;
};

struct DocHeading {
    std::string text;
};
struct DocParagraph {
    std::string text;
};
struct DocTable {
    std::vector<std::vector<std::string>> rows;
};
using DocBlock = std::variant<DocHeading, DocParagraph, DocTable>;

struct PreviewDocument {
    std::vector<DocBlock> blocks;
    std::string note;  // shown instead of the blocks when not empty
};

// `pixels`: B, G, R, A rows, top to bottom, `width` * 4 bytes each, alpha always 255.
struct PreviewPdfPage {
    std::uint32_t page_index = 0;
    std::uint32_t page_count = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

struct PreviewMediaFile {
    std::string path;
    std::string ext;  // lower case, with its dot
};

struct PreviewMessage {
    std::string text;
};

struct PreviewEmpty {};

// The alternatives stand in the order of their tags (0 text ... 7 empty).
using PreviewContent = std::variant<PreviewText,
                                    PreviewImage,
                                    PreviewArchiveListing,
                                    PreviewDocument,
                                    PreviewPdfPage,
                                    PreviewMediaFile,
                                    PreviewMessage,
                                    PreviewEmpty>;

[[nodiscard]] inline bool preview_is_empty(const PreviewContent& content) {
    return std::holds_alternative<PreviewEmpty>(content);
}

// ---- Office documents ----

// Bytes of an Office file read, at most.
inline constexpr std::size_t kOfficePreviewReadBytes = std::size_t{40} << 20;
// Bytes one part inflates to, at most; a part cut there is walked as far as it goes.
inline constexpr std::size_t kOfficePreviewPartBytes = std::size_t{8} << 20;
// Bytes one preview inflates over all its parts, at most (later parts are skipped).
inline constexpr std::uint64_t kOfficePreviewInflateBudget = std::uint64_t{64} << 20;
// Characters of paragraph and cell text the document and workbook walks take (the last
// paragraph or row may pass it).
inline constexpr std::size_t kOfficePreviewTextChars = 18'000;
// Characters one table cell keeps.
inline constexpr std::size_t kOfficePreviewCellChars = 1'000;
// Blocks one preview holds.
inline constexpr std::size_t kOfficePreviewMaxBlocks = 2'000;

// A Word (".docx", ".wps"), workbook (".xlsx", ".et") or presentation (".pptx", ".dps") file as
// headings, paragraphs and tables. `ext` is the lower-case extension with its dot. Gives a
// `PreviewDocument`, or a `PreviewMessage` when the file cannot be read, is no archive or has
// another extension; a legacy compound file gives a document with only a note.
[[nodiscard]] PreviewContent office_preview_text(const std::filesystem::path& path, std::string_view ext);

// The slides of a presentation archive: "幻灯片 N" headings and "• " paragraphs of up to 30
// slides. Always a `PreviewDocument`. The first form reads under its own
// `kOfficePreviewInflateBudget`; the second takes the reads' cost off `budget`.
[[nodiscard]] PreviewContent preview_slides(const core::ZipReader& archive);
[[nodiscard]] PreviewContent preview_slides(const core::ZipReader& archive, core::ZipBudget& budget);

// The walks over an archive already opened (what `office_preview_text` runs after opening it).
[[nodiscard]] PreviewContent preview_word_document(const core::ZipReader& archive, core::ZipBudget& budget);
[[nodiscard]] PreviewContent preview_workbook(const core::ZipReader& archive, core::ZipBudget& budget);

// ---- PDF pages ----

// The rendered width in pixels.
inline constexpr std::uint32_t kPdfRenderWidth = 760;
// The rendered height in pixels, at most (the width then follows the page's proportions).
inline constexpr std::uint32_t kPdfRenderMaxHeight = 16'384;
// How long one render may wait for the system in all; then it is cancelled.
inline constexpr std::chrono::milliseconds kPdfRenderWaitLimit{30'000};

// The render's destination size for a page of `page_width` x `page_height` (any unit): width
// `kPdfRenderWidth` with `height` 0 (it follows the page), or, for a page that would come out
// taller than `kPdfRenderMaxHeight`, that height and the width that keeps the proportions (at
// least 1). A size that is not positive and finite gives the plain width.
struct PdfRenderSize {
    std::uint32_t width = kPdfRenderWidth;
    std::uint32_t height = 0;
    friend bool operator==(const PdfRenderSize&, const PdfRenderSize&) = default;
};
[[nodiscard]] PdfRenderSize pdf_render_size(double page_width, double page_height);

// "PDF 渲染失败：" + `why` + "\n按 Enter 用默认程序打开".
[[nodiscard]] PreviewContent pdf_failure_message(std::string_view why);

// Page `page` (the last one when beyond it) of the PDF file, rendered by the system's PDF
// renderer at `kPdfRenderWidth` pixels wide. Blocks the calling thread (any COM apartment, or
// none) for at most `kPdfRenderWaitLimit`. A `PreviewPdfPage`, or a `PreviewMessage`: "PDF
// 没有页面" for a document without pages, else `pdf_failure_message` with the system's error
// text ("timed out" after the limit). Where no renderer exists (the POSIX build) always the
// failure message.
[[nodiscard]] PreviewContent render_pdf_page(const std::filesystem::path& path, std::uint32_t page);

}  // namespace kx::search
