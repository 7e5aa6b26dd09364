#pragma once

// What the search window's preview pane shows: a self-contained value a preview worker builds and
// hands over through the window's preview slot. Platform-neutral.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace kx::ui::search_window {

// WM_APP + 211: a preview waits in the preview slot.
inline constexpr unsigned kMsgPreviewReady = 0x8000u + 211u;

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

// Shared by the window and every preview worker; `content` empty means nothing waits.
struct PreviewSlot {
    std::mutex lock;
    std::uint64_t generation = 0;
    PreviewContent content = PreviewEmpty{};
};

}  // namespace kx::ui::search_window
