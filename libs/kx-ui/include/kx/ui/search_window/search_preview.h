#pragma once

// The search window's preview worker: `start_preview` decides on the UI thread what the pane shows
// for the selection and may start one worker thread running `build_preview`, which turns the
// selected file or folder into a `PreviewContent`, stores it in the window's preview slot and
// posts `kMsgPreviewReady`. Platform-neutral; image decoding, PDF pages and the post go through
// `PreviewLink`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/search/launcher.h"
#include "kx/ui/search_window/preview_content.h"

namespace kx::ui::search_window {

struct SearchWindowState;

// Caps of one preview.
inline constexpr std::size_t kPreviewImageReadBytes = std::size_t{40} << 20;
inline constexpr std::uint32_t kPreviewImageSide = 1'000;
// Above this many pixels the decoder scales while decoding: no full-size buffer is made.
inline constexpr std::uint64_t kPreviewImageDirectScalePixels = 40'000'000;
inline constexpr std::size_t kPreviewFolderEntries = 120;
inline constexpr std::size_t kPreviewTextBytes = 65'536;
inline constexpr std::size_t kPreviewTextLines = 300;
inline constexpr std::size_t kPreviewTextChars = 16'000;
inline constexpr std::uint64_t kPreviewArchiveMemoryBytes = std::uint64_t{16} << 20;
inline constexpr std::size_t kPreviewArchiveExamined = 2'000;
inline constexpr std::size_t kPreviewArchiveListed = 250;
inline constexpr std::chrono::milliseconds kPreviewStartDelay{50};

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// Straight (not premultiplied) B, G, R, A rows, top to bottom, `width` * 4 bytes each.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The size a preview shows an image of `source` at: a side of 1,001 pixels or more scales both by
// min(1000 / width, 1000 / height), each side rounded and at least 1; smaller images keep theirs.
[[nodiscard]] ImageSize preview_image_fit(ImageSize source);

// Straight BGRA `from` scaled to `to` (each side at most its source side) by area averaging: every
// output pixel is the mean of the source area it covers, partly covered pixels weighted by their
// share. Empty when `pixels` is shorter than `from` needs or a side is 0.
[[nodiscard]] std::vector<std::uint8_t> area_average_bgra(std::span<const std::uint8_t> pixels,
                                                          ImageSize from,
                                                          ImageSize to);

// Straight to premultiplied BGRA in place: each colour byte becomes c * A / 255 (integer division).
void premultiply_bgra(std::span<std::uint8_t> pixels);

// What a preview worker reaches besides the file system. Called on worker threads, several at once.
class PreviewLink {
public:
    virtual ~PreviewLink() = default;
    // The image's size as its header declares it, before any pixel is decoded.
    [[nodiscard]] virtual std::expected<ImageSize, std::string> read_image_size(
        std::span<const std::uint8_t> bytes) = 0;
    [[nodiscard]] virtual std::expected<DecodedImage, std::string> decode_image(
        std::span<const std::uint8_t> bytes) = 0;
    // Decoded straight at `size` by the decoder's own scaler.
    [[nodiscard]] virtual std::expected<DecodedImage, std::string> decode_image_scaled(
        std::span<const std::uint8_t> bytes,
        ImageSize size) = 0;
    [[nodiscard]] virtual PreviewContent render_pdf_page(const std::filesystem::path& path, std::uint32_t page) = 0;
    // Posts `kMsgPreviewReady` (wParam and lParam 0) to `hwnd`; false when that failed.
    virtual bool post_preview(std::uint64_t hwnd) = 0;
};

// What one worker is given.
struct PreviewRequest {
    std::string path;  // the selected hit's full path, UTF-8
    std::uint64_t generation = 0;
    std::shared_ptr<PreviewSlot> slot;
    std::uint64_t hwnd = 0;
    std::uint32_t pdf_page = 0;
    std::shared_ptr<PreviewLink> link;
    std::chrono::milliseconds start_delay = kPreviewStartDelay;
};

// How `start_preview` starts workers. `start_thread` runs its body on a new thread and answers
// false when none started (the body dropped).
struct PreviewLauncher {
    std::shared_ptr<PreviewLink> link;
    std::function<bool(std::function<void()> body)> start_thread;
    std::chrono::milliseconds start_delay = kPreviewStartDelay;
};

// The program's launcher: threads of `core::program_threads()` and the system's decoder, PDF
// renderer and message post (the host build has no decoder, renderer or window).
[[nodiscard]] PreviewLauncher program_preview_launcher();

// A folder entry that is a symbolic link or a junction (a reparse point on Windows); false when it
// cannot be told.
[[nodiscard]] bool is_link_entry(const std::filesystem::path& path);

// Stores `content` for `generation` unless a result of a newer generation waits there (it stays:
// a slow older worker must not erase it). True when stored.
bool store_preview(PreviewSlot& slot, std::uint64_t generation, PreviewContent content);

// UI thread. With the preview off the pane empties and nothing else happens; otherwise the
// generation rises, an invalid selection empties the pane, a launcher entry gets its message at
// once, and a file or folder hit starts one worker (the pane keeps its content until the result
// arrives). A worker that cannot start is logged once; the pane stays as it was.
void start_preview(SearchWindowState& state, const PreviewLauncher& launcher);

// The message a launcher entry shows.
[[nodiscard]] std::string launcher_preview_text(const search::LaunchEntry& entry);

// The worker body: waits `start_delay`, builds the preview, stores it and posts the message.
// Never throws; a failure inside posts nothing.
void build_preview(PreviewRequest request) noexcept;

// The preview of `path` (a folder, or a file chosen by its extension), without the wait, the store
// and the post. May throw what allocation throws.
[[nodiscard]] PreviewContent make_preview(const std::filesystem::path& path, std::uint32_t pdf_page, PreviewLink& link);

// The branches of `make_preview`, for files of any extension.
[[nodiscard]] PreviewContent folder_preview(const std::filesystem::path& path);
[[nodiscard]] PreviewContent image_preview(const std::filesystem::path& path, PreviewLink& link);
[[nodiscard]] PreviewContent archive_preview(const std::filesystem::path& path);
[[nodiscard]] PreviewContent text_file_preview(const std::filesystem::path& path, std::string_view ext);
[[nodiscard]] PreviewContent document_text_preview(const std::filesystem::path& path, std::string_view ext);
[[nodiscard]] PreviewContent unsupported_preview(std::string_view ext);

}  // namespace kx::ui::search_window
