#pragma once

// The daily wallpaper download: each wanted day's archive page gives the picture's identifier,
// the image service gives the picture, stored as "<folder>/%Y-%m/%Y-%m-%d.jpg". Platform-neutral;
// blocking.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/online.h"
#include "kx/services/net/http_agent.h"

namespace kx::wallpaper {

// A longer day page or picture fails the day; nothing of it is saved.
inline constexpr std::size_t kMaxDayPageBytes = std::size_t{2} << 20;
inline constexpr std::size_t kMaxImageBytes = std::size_t{25} << 20;
// A stored or downloaded picture must be larger than this to count.
inline constexpr std::size_t kMinImageBytes = 20'479;
inline constexpr std::size_t kMaxTitleBytes = 256;
inline constexpr std::string_view kWallpaperUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
    "Safari/537.36";

enum class WallpaperSize : std::uint8_t { FullHd, Uhd4k };

struct PixelSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// "1080p" and "4k" (ASCII case ignored) choose; anything else goes by the primary screen: 4K when
// it is wider than 3199 or taller than 1799 pixels.
[[nodiscard]] WallpaperSize choose_wallpaper_size(std::string_view resolution, PixelSize primary_screen);

// Days to sync: 1 to 60.
[[nodiscard]] std::int32_t clamp_sync_days(std::int32_t days);

// "/zh-cn/day/YYYYMM/DD.html".
[[nodiscard]] std::string day_page_path(std::chrono::year_month_day day);

// The picture's identifier: the first "<image host>/th?id=" in the page and the run of
// [A-Za-z0-9_.-] after it. `image_host` is matched literally.
[[nodiscard]] std::optional<std::string> find_image_id(std::string_view page, std::string_view image_host);

// The page's title up to its first "|", trimmed, control characters dropped, cut to
// `kMaxTitleBytes` at a character boundary; empty when there is none or it is no UTF-8.
[[nodiscard]] std::string find_page_title(std::string_view page);
[[nodiscard]] std::string clean_title(std::string_view raw);

// The image service's path and query for the identifier.
[[nodiscard]] std::string image_target(std::string_view id, WallpaperSize size);

// Larger than `kMinImageBytes` and beginning FF D8 FF.
[[nodiscard]] bool is_acceptable_jpeg(std::string_view bytes);

// The frame size of a JPEG from its segment headers, read through `read_at` (fills the buffer
// from an offset, returns the count read). At most `kMaxJpegSegments` segments are walked; none
// when no frame header comes first.
inline constexpr int kMaxJpegSegments = 512;
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<char> out)>;
[[nodiscard]] std::optional<PixelSize> read_jpeg_size(const ReadAt& read_at);
// The same for a file; 1920 x 1080 when it cannot be read.
[[nodiscard]] PixelSize jpeg_file_size_or_default(const std::filesystem::path& path);

// Replaces the entry of the same date (keeping its old title when the new one is empty), or
// appends.
void merge_wallpaper_day(std::vector<config::WallpaperDay>& days, config::WallpaperDay day);

// Removes our pictures from month folders older than `keep_months` (1 to 60) months before the
// month of `today`: in a folder named "YYYY-MM" (a month 1 to 12), the files "YYYY-MM-DD.jpg" and
// "YYYY-MM-DD.jpg.part" of that month, and the folder itself only when it is then empty. Other
// names, links and other files stay. Errors are ignored.
void prune_month_folders(const std::filesystem::path& folder,
                         std::chrono::year_month_day today,
                         std::int32_t keep_months);

// The folder setting trimmed, stripped of double quotes at both ends and trimmed again; blank:
// `default_wallpaper_dir`.
[[nodiscard]] std::filesystem::path wallpaper_dir(std::string_view setting);
// "wallpapers" in the data folder.
[[nodiscard]] std::filesystem::path default_wallpaper_dir();

// The archive site and the image service, each a scheme, host and port (build settings; the
// environment variables KX_WALLPAPER_ARCHIVE_URL and KX_WALLPAPER_IMAGE_URL replace them). No
// trailing "/".
[[nodiscard]] std::string wallpaper_archive_url();
[[nodiscard]] std::string wallpaper_image_url();

// A picture file's frame size from its header, nothing decoded: WIC in the product, the JPEG
// segment headers natively; none when it cannot be read.
[[nodiscard]] std::optional<PixelSize> read_picture_size(const std::filesystem::path& file);

// The primary screen's size in pixels (the platform's; the native build says 1920 x 1080).
[[nodiscard]] PixelSize primary_screen_pixels();

using WallpaperAgentFactory =
    std::function<net::HttpAgent(std::chrono::seconds connect, std::chrono::seconds request)>;

struct WallpaperSyncDeps {
    // Empty: `build_http_agent` with `read_net_settings` and the browser's user agent.
    WallpaperAgentFactory build_agent;
    // Empty: `wallpaper_archive_url()` / `wallpaper_image_url()`.
    std::string archive_url;
    std::string image_url;
    // Empty: the local date now.
    std::function<std::chrono::year_month_day()> today;
    // Empty: the local time now as "%Y-%m-%d %H:%M:%S".
    std::function<std::string()> now_text;
    // Empty: the thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Empty: `primary_screen_pixels`.
    std::function<PixelSize()> primary_screen;
};

struct SyncCounts {
    std::uint32_t ok_count = 0;
    std::uint32_t fail_count = 0;
    bool operator==(const SyncCounts&) const = default;
};

// Fetches the last `days` days (clamped to 1..60) into the folder of `settings.dir`, updates
// `days` (sorted, at most 800), prunes old months and writes `last_check` and `last_result`.
// (0, 0), touching nothing, while the test-run flag is set or another run is in progress.
// `quick` shortens the pause between days (0.4 s, else 1.2 s). Any thread.
[[nodiscard]] SyncCounts sync_daily_wallpapers(config::WallpaperCfg& settings,
                                               std::int32_t days,
                                               bool quick,
                                               const WallpaperSyncDeps& deps = {});

// Writes the picture as `target` + ".part" (its folder made) and then replaces `target` with it
// in one step; a failed write removes the ".part" file and leaves `target` as it was.
[[nodiscard]] std::expected<void, std::string> store_picture(const std::filesystem::path& target,
                                                             std::string_view bytes);

}  // namespace kx::wallpaper
