/*
 * Fills in the wallpaper functions for a build without a desktop: a fixed screen size, an empty
 * reader and a thumbnail decoder that always fails. Only the picture size is really measured; it
 * comes from the JPEG headers, so a file in another format gives nullopt.
 */
#include "kx/services/wallpaper/wallpaper_apply.h"
#include "kx/services/wallpaper/wallpaper_sync.h"

#include "kx/core/file_reader.h"

// The native build has no desktop and no image decoder.
namespace kx::wallpaper {

PixelSize primary_screen_pixels() {
    return {.width = 1920, .height = 1080};
}

std::optional<PixelSize> read_picture_size(const std::filesystem::path& file) {
    std::expected<core::FileReader, std::string> reader = core::FileReader::open(file);
    if (!reader) {
        return std::nullopt;
    }
    return read_jpeg_size([&reader](std::uint64_t offset, std::span<char> out) -> std::size_t {
        return reader->read_at(offset, out).value_or(0);
    });
}

DesktopWallpaperReader platform_wallpaper_reader() {
    return {};
}

std::expected<RgbThumbnail, std::string> decode_thumbnail(const std::filesystem::path&) {
    return std::unexpected(std::string("no image decoder in this build"));
}

}  // namespace kx::wallpaper
