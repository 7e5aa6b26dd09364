/*
 * Connects the preview code to Windows. Image sizes and pixels come from the core decoders and are
 * converted to the window's own types with their error text kept, while PDF pages come from the
 * search engine. A finished preview is announced by a posted message, and the launcher pairs this
 * link with a starter for the worker thread.
 */
#include "kx/ui/search_window/search_preview.h"

#include <memory>
#include <utility>

#include "kx/core/native/image_decode_win.h"
#include "kx/core/threads.h"

#include <windows.h>

namespace kx::ui::search_window {
namespace {

// GCC 12's std::expected has no transform.
std::expected<DecodedImage, std::string> as_decoded(std::expected<core::native::BgraImage, std::string> image) {
    if (!image) {
        return std::unexpected(std::move(image.error()));
    }
    return DecodedImage{.width = image->width, .height = image->height, .pixels = std::move(image->pixels)};
}

// WIC, the system's PDF renderer and the window's message queue.
class SystemPreviewLink final : public PreviewLink {
public:
    std::expected<ImageSize, std::string> read_image_size(std::span<const std::uint8_t> bytes) override {
        const std::expected<core::native::ImageExtent, std::string> extent = core::native::read_image_extent(bytes);
        if (!extent) {
            return std::unexpected(extent.error());
        }
        return ImageSize{extent->width, extent->height};
    }
    std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes) override {
        return as_decoded(core::native::decode_image_bgra(bytes));
    }
    std::expected<DecodedImage, std::string> decode_image_scaled(std::span<const std::uint8_t> bytes,
                                                                 ImageSize size) override {
        return as_decoded(core::native::decode_image_bgra_scaled(bytes, size.width, size.height));
    }
    PreviewContent render_pdf_page(const std::filesystem::path& path, std::uint32_t page) override {
        return search::render_pdf_page(path, page);
    }
    bool post_preview(std::uint64_t hwnd) override {
        // Posting queues the message and returns at once, so the calling thread does not wait for
        // the window's thread. The message carries no data: its handler takes the content from the
        // preview slot. A zero result, for instance for a destroyed window, becomes false.
        return PostMessageW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(hwnd)), kMsgPreviewReady, 0, 0) != 0;
    }
};

}  // namespace

bool is_link_entry(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a link. The reparse bit also covers junctions.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

PreviewLauncher program_preview_launcher() {
    return {.link = std::make_shared<SystemPreviewLink>(), .start_thread = [](std::function<void()> body) {
                return core::start_owned_thread("search-preview", std::move(body));
            }};
}

}  // namespace kx::ui::search_window
