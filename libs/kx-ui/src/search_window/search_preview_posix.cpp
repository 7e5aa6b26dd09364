/*
 * Supplies the preview code with a link that has no image decoder: each image call fails with a
 * fixed message, posting reports false, and PDF pages still go to the search engine. The launcher
 * hands this link out with a thread starter, so callers receive failures as ordinary values and
 * need no platform branches.
 */
#include "kx/ui/search_window/search_preview.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "kx/core/threads.h"

namespace kx::ui::search_window {
namespace {

// The host build has no image decoder and no window to post to; PDF pages get the engine's answer
// (its failure message).
class HostPreviewLink final : public PreviewLink {
public:
    std::expected<ImageSize, std::string> read_image_size(std::span<const std::uint8_t>) override {
        return std::unexpected(std::string("no image decoder in this build"));
    }
    std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t>) override {
        return std::unexpected(std::string("no image decoder in this build"));
    }
    std::expected<DecodedImage, std::string> decode_image_scaled(std::span<const std::uint8_t>, ImageSize) override {
        return std::unexpected(std::string("no image decoder in this build"));
    }
    PreviewContent render_pdf_page(const std::filesystem::path& path, std::uint32_t page) override {
        return search::render_pdf_page(path, page);
    }
    bool post_preview(std::uint64_t) override { return false; }
};

}  // namespace

bool is_link_entry(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status examines the entry itself without following it, so a link whose target is
    // gone still counts. The error_code overload does not throw for a missing path; the resulting
    // status is simply not a symlink.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

PreviewLauncher program_preview_launcher() {
    return {.link = std::make_shared<HostPreviewLink>(), .start_thread = [](std::function<void()> body) {
                return core::start_owned_thread("search-preview", std::move(body));
            }};
}

}  // namespace kx::ui::search_window
