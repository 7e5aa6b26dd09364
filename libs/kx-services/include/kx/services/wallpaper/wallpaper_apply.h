#pragma once

// Putting a stored picture on the desktop, finding the one shown, choosing a random day, and the
// brightness of the shown picture under a rectangle. The decisions are platform-neutral; the
// desktop is changed only through `core::native::SystemChanges`, read only through
// `DesktopWallpaperReader`.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx/core/config/online.h"

namespace kx::core::native {
class SystemChanges;
}

namespace kx::wallpaper {

// What the system says about the shown picture; each empty when it cannot be read.
struct DesktopWallpaperReader {
    // The system setting's text (up to its first NUL).
    std::function<std::optional<std::string>()> system_setting;
    // The raw bytes of `TranscodedImageCache`, only when it is REG_BINARY.
    std::function<std::optional<std::string>()> transcoded_cache;
    // The `WallPaper` registry value's text (up to its first NUL).
    std::function<std::optional<std::string>()> wallpaper_value;
};

// The platform's reader (the native build reads nothing).
[[nodiscard]] DesktopWallpaperReader platform_wallpaper_reader();

// The source picture named in `TranscodedImageCache`: the UTF-16 text at byte 24, else 8, else 0,
// up to its NUL or the end, the first longer than 3 bytes with ":" as its second character. None
// for fewer than 32 bytes.
[[nodiscard]] std::optional<std::string> transcoded_cache_source(std::string_view bytes);

// The first of the system setting (trimmed), the cache's source and the registry value that
// names an existing file; none otherwise.
[[nodiscard]] std::optional<std::string> current_wallpaper_path(const DesktopWallpaperReader& reader);
[[nodiscard]] std::optional<std::string> current_wallpaper_path();

// Shows `path` as the desktop background. Succeeds doing nothing (but a log line) while the
// test-run flag is set, or when it is already shown ("/" and "\" alike, ASCII case ignored); fails with
// "壁纸文件不存在: {}" for a missing file, or with the refused call's error.
[[nodiscard]] std::expected<void, std::string> apply_wallpaper(const std::filesystem::path& path,
                                                               core::native::SystemChanges& changes,
                                                               const DesktopWallpaperReader& reader);
[[nodiscard]] std::expected<void, std::string> apply_wallpaper(const std::filesystem::path& path);

// A uniform index below `n` (n at least 2).
using RandomIndex = std::function<std::size_t(std::size_t n)>;
[[nodiscard]] std::size_t uniform_random_index(std::size_t n);

// The index of a random day other than `current`: up to 8 draws, else the first day; the only day
// when there is one; none when there is none.
[[nodiscard]] std::optional<std::size_t> pick_random_wallpaper(const config::WallpaperCfg& settings,
                                                               const RandomIndex& random = uniform_random_index);

// A decoded thumbnail: 8-bit RGB, rows top to bottom.
struct RgbThumbnail {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};

inline constexpr std::uint32_t kThumbnailWidth = 320;
inline constexpr std::uint32_t kThumbnailHeight = 180;
// A larger picture is not decoded.
inline constexpr std::uint64_t kMaxBrightnessPixels = 100'000'000;
// A larger file is not read.
inline constexpr std::uint64_t kMaxBrightnessFileBytes = std::uint64_t{256} << 20;

// The size that fits `width` x `height` into 320 x 180 keeping the proportions (a smaller
// picture is enlarged), each side rounded and at least 1.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);

// The mean relative luminance of the thumbnail under the rectangle (fractions of its width and
// height), sampled on a grid of at most about 8 steps a side; -1 when nothing is sampled.
[[nodiscard]] double sample_brightness(const RgbThumbnail& thumb, double x, double y, double w, double h);

// The thumbnail of the picture file, scaled while decoding; the error when it cannot be.
using ThumbnailDecoder = std::function<std::expected<RgbThumbnail, std::string>(const std::filesystem::path& file)>;
// WIC in the product (pictures above `kMaxBrightnessPixels` refused); the native build decodes
// nothing.
[[nodiscard]] std::expected<RgbThumbnail, std::string> decode_thumbnail(const std::filesystem::path& file);

// The one thumbnail the brightness readings use, kept until the file or its write time changes.
class BrightnessCache {
public:
    // The mean brightness under the rectangle of the picture at `path`, decoding it when the
    // cache holds another (a failed decode keeps the cache as it was); -1 for no value. The lock
    // is held for the whole call, the decode included.
    [[nodiscard]] double brightness(const std::string& path,
                                    std::optional<std::filesystem::file_time_type> write_time,
                                    const ThumbnailDecoder& decode,
                                    double x,
                                    double y,
                                    double w,
                                    double h);

private:
    std::mutex mutex_;
    std::string path_;
    std::optional<std::filesystem::file_time_type> write_time_;
    RgbThumbnail thumb_;
};

struct BrightnessDeps {
    // Empty: `current_wallpaper_path()`.
    std::function<std::optional<std::string>()> current_path;
    // Empty: `decode_thumbnail`.
    ThumbnailDecoder decode;
    // Null: the process's cache.
    BrightnessCache* cache = nullptr;
};

// The brightness of the shown wallpaper under the rectangle, 0 to 1; -1 for no value.
[[nodiscard]] double wallpaper_brightness(double x, double y, double w, double h, const BrightnessDeps& deps = {});

}  // namespace kx::wallpaper
