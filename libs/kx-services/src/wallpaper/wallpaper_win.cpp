/*
 * Answers the wallpaper questions from Windows itself: the screen size, where the current desktop
 * picture is recorded, and the size and a small RGB copy of a picture file.
 * platform_wallpaper_reader hands out three callbacks, one asking the system and two reading the
 * registry through registry_value, each giving nullopt when its source fails. Both picture
 * functions load the file through read_picture_file, which limits its size, and ask for the image
 * extent before going further.
 */
#include "kx/services/wallpaper/wallpaper_apply.h"
#include "kx/services/wallpaper/wallpaper_sync.h"

#include <span>

#include "kx/core/file_reader.h"
#include "kx/core/native/image_decode_win.h"
#include "kx/core/win/wide.h"

#include <windows.h>

namespace kx::wallpaper {
namespace {

constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
// The cache value holds a header and one path; anything longer is not read.
constexpr DWORD kMaxRegistryValueBytes = 64 * 1024;

// The value's bytes when its type is `wanted`.
std::optional<std::string> registry_value(const wchar_t* name, DWORD wanted) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::string> bytes;
    // The first query asks only for type and size, so a value of the wrong type or over the limit
    // is refused before memory is set aside.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == wanted &&
        size <= kMaxRegistryValueBytes) {
        std::string data(size, '\0');
        // The value can change between the two calls, so the type is tested again. If it has
        // grown, this call fails and the result is nullopt.
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS &&
            type == wanted) {
            // `size` now holds the bytes actually delivered, which can be fewer than announced.
            data.resize(std::min<std::size_t>(size, data.size()));
            bytes = std::move(data);
        }
    }
    RegCloseKey(key);
    return bytes;
}

// UTF-16 bytes up to the first NUL, as UTF-8.
std::string text_of_utf16_bytes(std::string_view bytes) {
    std::wstring text;
    // Joins byte pairs low byte first, so 41 00 becomes "A"; an odd last byte is ignored. Stopping
    // at the NUL gives the same text whether or not the stored string has its terminator.
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const auto unit = static_cast<wchar_t>(static_cast<unsigned char>(bytes[at]) |
                                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    return core::win::from_wide(text);
}

std::optional<std::string> system_setting() {
    wchar_t buffer[520] = {};
    if (!SystemParametersInfoW(SPI_GETDESKWALLPAPER, 520, buffer, 0)) {
        return std::nullopt;
    }
    // Makes sure the text ends inside the buffer however long the path is.
    buffer[519] = L'\0';
    return core::win::from_wide(buffer);
}

// The whole file, unless it is larger than a picture we read.
std::expected<std::string, std::string> read_picture_file(const std::filesystem::path& file) {
    std::expected<core::FileReader, std::string> reader = core::FileReader::open(file);
    if (!reader) {
        return std::unexpected(reader.error());
    }
    const std::expected<std::uint64_t, std::string> length = reader->size();
    if (!length) {
        return std::unexpected(length.error());
    }
    // Compared before reading, so an oversized file never gets into memory.
    if (*length > kMaxBrightnessFileBytes) {
        return std::unexpected(std::string("the picture file is too large"));
    }
    return core::read_head(*reader, static_cast<std::size_t>(*length));
}

}  // namespace

// GetSystemMetrics returns 0 on failure, which choose_wallpaper_size treats as a small screen.
PixelSize primary_screen_pixels() {
    return {.width = GetSystemMetrics(SM_CXSCREEN), .height = GetSystemMetrics(SM_CYSCREEN)};
}

DesktopWallpaperReader platform_wallpaper_reader() {
    return {
        .system_setting = system_setting,
        .transcoded_cache = [] { return registry_value(L"TranscodedImageCache", REG_BINARY); },
        .wallpaper_value =
            []() -> std::optional<std::string> {
            std::optional<std::string> bytes = registry_value(L"WallPaper", REG_SZ);
            if (!bytes) {
                return std::nullopt;
            }
            return text_of_utf16_bytes(*bytes);
        },
    };
}

std::optional<PixelSize> read_picture_size(const std::filesystem::path& file) {
    const std::expected<std::string, std::string> bytes = read_picture_file(file);
    if (!bytes) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    const std::expected<core::native::ImageExtent, std::string> extent = core::native::read_image_extent(data);
    // PixelSize holds signed 32-bit sides, so anything above 0x7FFFFFFF would turn negative in the
    // casts below.
    if (!extent || extent->width == 0 || extent->height == 0 || extent->width > 0x7FFFFFFF ||
        extent->height > 0x7FFFFFFF) {
        return std::nullopt;
    }
    return PixelSize{.width = static_cast<std::int32_t>(extent->width), .height = static_cast<std::int32_t>(extent->height)};
}

std::expected<RgbThumbnail, std::string> decode_thumbnail(const std::filesystem::path& file) {
    const std::expected<std::string, std::string> bytes = read_picture_file(file);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    const std::expected<core::native::ImageExtent, std::string> extent = core::native::read_image_extent(data);
    if (!extent) {
        return std::unexpected(extent.error());
    }
    // Tested before decoding, because a small file can unpack into a huge image. The product is
    // taken in 64 bits: 65536 x 65536 would wrap to 0 in 32.
    if (std::uint64_t{extent->width} * extent->height > kMaxBrightnessPixels) {
        return std::unexpected(std::string("the picture has too many pixels"));
    }
    const auto [width, height] = thumbnail_size(extent->width, extent->height);
    const std::expected<core::native::BgraImage, std::string> image =
        core::native::decode_image_bgra_scaled(data, width, height);
    if (!image) {
        return std::unexpected(image.error());
    }
    // Uses the size the decoder returned rather than the one requested, so width and height agree
    // with the pixels copied below.
    RgbThumbnail thumb{.width = image->width, .height = image->height};
    thumb.rgb.reserve(std::size_t{image->width} * image->height * 3);
    // Turns four BGRA bytes into three RGB ones and drops alpha: 10 20 30 FF becomes 30 20 10. The
    // i + 3 bound skips an incomplete last pixel.
    for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
        thumb.rgb.push_back(image->pixels[i + 2]);
        thumb.rgb.push_back(image->pixels[i + 1]);
        thumb.rgb.push_back(image->pixels[i]);
    }
    return thumb;
}

}  // namespace kx::wallpaper
