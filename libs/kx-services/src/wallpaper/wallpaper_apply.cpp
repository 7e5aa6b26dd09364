/*
 * Finds, sets, picks and measures the desktop wallpaper. current_wallpaper_path tries several
 * sources and takes the first that names an existing file; apply_wallpaper uses it to skip a
 * change that would have no effect. wallpaper_brightness asks for the same path and samples a
 * thumbnail kept in a BrightnessCache, so repeated questions about one picture decode it once.
 * Brightness runs from 0 to 1, and -1 means it is unknown.
 */
#include "kx/services/wallpaper/wallpaper_apply.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <system_error>

#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/native/system_changes.h"
#include "kx/core/paths.h"
#include "kx/core/test_run.h"
#include "kx/core/text.h"

namespace kx::wallpaper {
namespace {

namespace fs = std::filesystem;

bool names_existing_file(std::string_view text) {
    return !text.empty() && core::path_exists(core::path_from_utf8(text));
}

// The UTF-16 text from `offset` up to its NUL or the end of the bytes, and its length in bytes.
std::pair<std::u16string, std::size_t> utf16_text_at(std::string_view bytes, std::size_t offset) {
    std::u16string text;
    std::size_t at = offset;
    for (; at + 1 < bytes.size(); at += 2) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                                (static_cast<unsigned char>(bytes[at + 1]) << 8));
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    const std::size_t byte_length = text.size() * 2;
    return {std::move(text), byte_length};
}

std::string backslashed(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// One cache for the whole process, created on first use; callers without a cache of their own
// share it.
BrightnessCache& process_cache() {
    static BrightnessCache cache;
    return cache;
}

// Green weighs most because the eye is most sensitive to it. The weights add up to 1, so white
// gives 1.0 and black 0. `rgb` must point at three bytes.
double luminance(const std::uint8_t* rgb) {
    return (0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]) / 255.0;
}

}  // namespace

// The path is looked for at three offsets, and the first text that looks like one with a drive
// letter wins. Nothing here checks that the file exists; current_wallpaper_path does that.
std::optional<std::string> transcoded_cache_source(std::string_view bytes) {
    if (bytes.size() < 32) {
        return std::nullopt;
    }
    for (const std::size_t offset : {std::size_t{24}, std::size_t{8}, std::size_t{0}}) {
        if (offset >= bytes.size()) {
            continue;
        }
        const auto [text, byte_length] = utf16_text_at(bytes, offset);
        // More than 3 bytes means at least two units, so text[1] exists. The colon marks a drive
        // path such as "C:\a.jpg"; a network path fails the test.
        if (byte_length > 3 && text[1] == u':') {
            return core::utf16_to_utf8(text);
        }
    }
    return std::nullopt;
}

// The order matters: a later source is asked just when the earlier ones are unset, give nothing or
// name a file that is gone. A reader may leave any of the three out.
std::optional<std::string> current_wallpaper_path(const DesktopWallpaperReader& reader) {
    if (reader.system_setting) {
        if (const std::optional<std::string> setting = reader.system_setting()) {
            const std::string_view trimmed = core::trim_white_space(*setting);
            if (names_existing_file(trimmed)) {
                return std::string(trimmed);
            }
        }
    }
    if (reader.transcoded_cache) {
        if (const std::optional<std::string> cache = reader.transcoded_cache()) {
            if (std::optional<std::string> source = transcoded_cache_source(*cache); source && names_existing_file(*source)) {
                return source;
            }
        }
    }
    if (reader.wallpaper_value) {
        if (std::optional<std::string> value = reader.wallpaper_value(); value && names_existing_file(*value)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> current_wallpaper_path() {
    return current_wallpaper_path(platform_wallpaper_reader());
}

// Succeeds without a change in a test run, and also when the picture is already shown.
std::expected<void, std::string> apply_wallpaper(const fs::path& path,
                                                 core::native::SystemChanges& changes,
                                                 const DesktopWallpaperReader& reader) {
    // Comes before the existence test, so a test run succeeds even for a path that is not there.
    if (core::test_run_flag()) {
        core::diag_log("演练: 未更换桌面壁纸 " + backslashed(core::path_to_utf8(path)));
        return {};
    }
    if (!core::path_exists(path)) {
        return std::unexpected("壁纸文件不存在: " + core::path_to_utf8(path));
    }
    // Turned to backslashes before the comparison, so that a path written with slashes still
    // matches the one the system reports.
    const std::string text = backslashed(core::path_to_utf8(path));
    if (const std::optional<std::string> shown = current_wallpaper_path(reader);
        shown && core::iequals_ascii(*shown, text)) {
        return {};
    }
    return changes.set_desktop_wallpaper(text);
}

std::expected<void, std::string> apply_wallpaper(const fs::path& path) {
    return apply_wallpaper(path, core::native::system_changes(), platform_wallpaper_reader());
}

// `n` must be at least 1, since n - 1 would wrap around for 0; pick_random_wallpaper returns
// before drawing from an empty list. Each thread has its own engine, so no lock is needed.
std::size_t uniform_random_index(std::size_t n) {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

std::optional<std::size_t> pick_random_wallpaper(const config::WallpaperCfg& settings, const RandomIndex& random) {
    const std::size_t n = settings.days.size();
    if (n == 0) {
        return std::nullopt;
    }
    if (n == 1) {
        return 0;
    }
    // Draws again when the current picture comes up, but at most eight times, so the loop ends
    // even if every entry has the current date. With two different days and even draws, all eight
    // miss once in 256 times, and then entry 0 is taken.
    for (int draw = 0; draw < 8; ++draw) {
        // The generator is passed in by the caller, so its result is forced into range.
        const std::size_t i = std::min(random(n), n - 1);
        if (settings.days[i].date != settings.current) {
            return i;
        }
    }
    return 0;
}

// Fits the picture into the thumbnail box and keeps its proportions. For a box of 100 by 100, 4000
// by 1000 gives min(0.025, 0.1) = 0.025 and so 100 by 25. A smaller picture is scaled up.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        return {1, 1};
    }
    const double scale = std::min(double{kThumbnailWidth} / width, double{kThumbnailHeight} / height);
    const auto side = [scale](std::uint32_t n) {
        // A very long, thin picture could round to 0 on its short side, so each side is at least
        // 1.
        return static_cast<std::uint32_t>(std::max(1.0, std::round(n * scale)));
    };
    return {side(width), side(height)};
}

double sample_brightness(const RgbThumbnail& thumb, double x, double y, double w, double h) {
    const std::int64_t W = thumb.width;
    const std::int64_t H = thumb.height;
    // A buffer shorter than its stated size is refused, since the loop below indexes it without
    // further checks.
    if (W == 0 || H == 0 || thumb.rgb.size() < static_cast<std::size_t>(W * H * 3)) {
        return -1;
    }
    // NaN counts as 0.
    const auto fraction = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    const std::int64_t x0 = static_cast<std::int64_t>(std::floor(fraction(x) * W));
    const std::int64_t y0 = static_cast<std::int64_t>(std::floor(fraction(y) * H));
    // The end is at least one pixel past the start, so a rectangle of no width still samples
    // something, then is cut at the edge. With x = 1 both ends equal W, no pixel is read and the
    // result is -1.
    const std::int64_t x1 = std::min(std::max(static_cast<std::int64_t>(std::ceil(fraction(x + w) * W)), x0 + 1), W);
    const std::int64_t y1 = std::min(std::max(static_cast<std::int64_t>(std::ceil(fraction(y + h) * H)), y0 + 1), H);
    if (y0 >= y1) {
        return -1;
    }
    // Samples about eight steps each way instead of every pixel. Fifty columns give a step of 6
    // and nine samples, from 25 to 73; fewer than 16 give a step of 1.
    const std::int64_t sx = std::max<std::int64_t>((x1 - x0) / 8, 1);
    const std::int64_t sy = std::max<std::int64_t>((y1 - y0) / 8, 1);
    double sum = 0;
    std::int64_t count = 0;
    for (std::int64_t row = y0; row < y1; row += sy) {
        for (std::int64_t col = x0; col < x1; col += sx) {
            sum += luminance(&thumb.rgb[static_cast<std::size_t>((row * W + col) * 3)]);
            ++count;
        }
    }
    return count == 0 ? -1 : sum / static_cast<double>(count);
}

double BrightnessCache::brightness(const std::string& path,
                                   std::optional<fs::file_time_type> write_time,
                                   const ThumbnailDecoder& decode,
                                   double x,
                                   double y,
                                   double w,
                                   double h) {
    // Held through the decoding as well, so callers that arrive together wait for one decode
    // instead of each starting their own.
    std::lock_guard lock(mutex_);
    // A width of 0 marks an empty cache. The write time is compared too, because a new picture may
    // be saved under the same path. The rectangle is no part of the key, since the whole thumbnail
    // is kept.
    const bool valid = thumb_.width > 0 && core::iequals_ascii(path_, path) && write_time_ == write_time;
    if (!valid) {
        std::expected<RgbThumbnail, std::string> decoded = decode(core::path_from_utf8(path));
        if (!decoded) {
            // The old entry is left as it was, and the next call tries to decode again.
            return -1;
        }
        path_ = path;
        write_time_ = write_time;
        thumb_ = std::move(*decoded);
    }
    return sample_brightness(thumb_, x, y, w, h);
}

double wallpaper_brightness(double x, double y, double w, double h, const BrightnessDeps& deps) {
    const std::optional<std::string> path = deps.current_path ? deps.current_path() : current_wallpaper_path();
    if (!path) {
        return -1;
    }
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(core::path_from_utf8(*path), ec);
    // If the time cannot be read, it counts as unknown, and two unknown times are equal, so the
    // cache still works by path.
    const std::optional<fs::file_time_type> write_time = ec ? std::nullopt : std::optional(time);
    BrightnessCache& cache = deps.cache != nullptr ? *deps.cache : process_cache();
    return cache.brightness(*path, write_time, deps.decode ? deps.decode : ThumbnailDecoder(decode_thumbnail), x, y, w,
                            h);
}

}  // namespace kx::wallpaper
