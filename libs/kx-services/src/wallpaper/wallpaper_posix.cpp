#include "kx/services/wallpaper/wallpaper_apply.h"
#include "kx/services/wallpaper/wallpaper_sync.h"

// The native build has no desktop and no image decoder.
namespace kx::wallpaper {

PixelSize primary_screen_pixels() {
    return {.width = 1920, .height = 1080};
}

DesktopWallpaperReader platform_wallpaper_reader() {
    return {};
}

std::expected<RgbThumbnail, std::string> decode_thumbnail(const std::filesystem::path&) {
    return std::unexpected(std::string("no image decoder in this build"));
}

}  // namespace kx::wallpaper
