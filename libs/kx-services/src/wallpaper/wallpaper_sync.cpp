/*
 * Fetches one wallpaper per day, stores it as month/date.jpg and records it in the settings.
 * sync_daily_wallpapers walks back from today; for each day fetch_day reuses the stored file or
 * reads that day's page for an image id and title, then downloads the picture. Each entry is
 * merged into settings.days, and after the loop the list is sorted and cut and old month folders
 * are pruned. A process-wide flag admits one run at a time, and the hooks in WallpaperSyncDeps can
 * replace the clock, the pause, the screen size, the addresses and the network agent.
 */
#include "kx/services/wallpaper/wallpaper_sync.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "kx/core/config/data_dir.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/file_reader.h"
#include "kx/core/paths.h"
#include "kx/core/regex.h"
#include "kx/core/test_run.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"
#include "kx/services/net/proxy.h"

namespace kx::wallpaper {
namespace {

namespace fs = std::filesystem;
using std::chrono::year_month_day;

// Set by exchange in sync_daily_wallpapers and cleared by RunFlag, so two threads cannot write the
// same pictures at once.
std::atomic<bool> g_running{false};

// The remainder keeps the result at exactly two digits, as the file names and page paths built
// from it need.
std::string two_digits(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", value % 100);
    return text;
}

std::string four_digits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", value);
    return text;
}

std::string month_text(year_month_day day) {
    return four_digits(static_cast<int>(day.year())) + "-" + two_digits(static_cast<unsigned>(day.month()));
}

std::string date_text(year_month_day day) {
    return month_text(day) + "-" + two_digits(static_cast<unsigned>(day.day()));
}

// The local calendar day, not the UTC one, so the newest picture asked for changes at local
// midnight.
year_month_day local_today() {
    const core::CivilTime now = core::to_local_civil(std::chrono::system_clock::now());
    return year_month_day{std::chrono::year(now.year), std::chrono::month(static_cast<unsigned>(now.month)),
                          std::chrono::day(static_cast<unsigned>(now.day))};
}

// Puts a backslash before each byte that is not an ASCII letter, digit or underscore, so "a.b"
// becomes "a\.b" and the dot matches only a dot.
std::string regex_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!word) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// The paths joined to these addresses begin with "/", so a slash left here would be doubled.
std::string without_trailing_slash(std::string url) {
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

std::string endpoint(const char* built_in, const char* variable) {
    std::string url = built_in;
    if (std::optional<std::string> env = core::get_env(variable)) {
        // A variable that is set but blank counts as unset and leaves the built-in address in
        // place.
        if (!core::trim_ascii(*env).empty()) {
            url = std::string(core::trim_ascii(*env));
        }
    }
    return without_trailing_slash(std::move(url));
}

// The host (and port, when one is written) of an address: what the pages name the service by.
std::string authority_of(std::string_view url) {
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
    }
    return std::string(url.substr(0, url.find('/')));
}

// Four digits, "-", two digits and nothing else: the year and month of a month folder's name.
std::optional<std::pair<int, int>> month_folder_name(std::string_view name) {
    if (name.size() != 7 || name[4] != '-') {
        return std::nullopt;
    }
    int year = 0;
    int month = 0;
    // Index 4 is the dash checked above. With all six others known to be digits, from_chars cannot
    // fail, which is why its results are dropped.
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u}) {
        if (name[i] < '0' || name[i] > '9') {
            return std::nullopt;
        }
    }
    (void)std::from_chars(name.data(), name.data() + 4, year);
    (void)std::from_chars(name.data() + 5, name.data() + 7, month);
    // "2025-13" has the right shape but is no month, so pruning leaves such a folder alone.
    if (month < 1 || month > 12) {
        return std::nullopt;
    }
    return std::pair{year, month};
}

// "<month>-DD.jpg" or "<month>-DD.jpg.part".
bool is_our_picture_name(std::string_view name, std::string_view month) {
    if (name.ends_with(".part")) {
        name.remove_suffix(5);
    }
    // The 7 is "-DD" plus ".jpg": for month "2025-03" the name must have 14 characters, as
    // "2025-03-09.jpg" does.
    if (name.size() != month.size() + 7 || !name.starts_with(month) || !name.ends_with(".jpg")) {
        return false;
    }
    const std::string_view day = name.substr(month.size(), 3);
    return day[0] == '-' && day[1] >= '0' && day[1] <= '9' && day[2] >= '0' && day[2] <= '9';
}

void prune_one_month(const fs::path& month_folder, std::string_view month) {
    std::error_code ec;
    for (fs::directory_iterator it(month_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = core::path_to_utf8(it->path().filename());
        std::error_code type_ec;
        // symlink_status does not follow links, so a link with a matching name is not a regular
        // file here and stays.
        const fs::file_status status = it->symlink_status(type_ec);
        if (!type_ec && fs::is_regular_file(status) && is_our_picture_name(name, month)) {
            std::error_code remove_ec;
            (void)fs::remove(it->path(), remove_ec);
        }
    }
    // The folder goes only when nothing is left in it; a file under any other name keeps both
    // itself and the folder.
    std::error_code empty_ec;
    if (fs::is_empty(month_folder, empty_ec) && !empty_ec) {
        std::error_code remove_ec;
        (void)fs::remove(month_folder, remove_ec);
    }
}

net::HttpAgent make_agent(const WallpaperSyncDeps& deps) {
    const net::AgentTimeouts t = net::kDailyWallpaperTimeouts;
    // A supplied builder gets the same timeouts but replaces the whole agent, so neither the
    // stored network settings nor the user agent text applies to it.
    if (deps.build_agent) {
        return deps.build_agent(t.connect, t.request);
    }
    return net::build_http_agent(net::read_net_settings(), t.connect, t.request, std::string(kWallpaperUserAgent));
}

// Sends one request through an agent made just for it. A transport error and a status outside 200
// to 299 both come back as text, the latter as "HTTP 404 Not Found", or just "HTTP 404" when there
// is no reason.
std::expected<std::string, std::string> get_body(const WallpaperSyncDeps& deps, std::string url, std::size_t limit) {
    net::HttpAgent agent = make_agent(deps);
    net::HttpResult result = agent.send({.url = std::move(url), .max_body_bytes = limit});
    if (!result) {
        return std::unexpected(result.error().text);
    }
    if (result->status < 200 || result->status > 299) {
        std::string text = "HTTP " + std::to_string(result->status);
        if (!result->reason.empty()) {
            text += " " + result->reason;
        }
        return std::unexpected(std::move(text));
    }
    return std::move(result->body);
}

// Base addresses without a trailing slash, worked out once per run and shared by all its days.
struct Endpoints {
    std::string archive;
    std::string image;
};

// The entry for `day`, from disk or downloaded; the failure text otherwise.
std::expected<config::WallpaperDay, std::string> fetch_day(const WallpaperSyncDeps& deps,
                                                           const Endpoints& endpoints,
                                                           const fs::path& folder,
                                                           year_month_day day,
                                                           WallpaperSize size) {
    const std::string month = month_text(day);
    const std::string date = date_text(day);
    const fs::path target = folder / core::path_from_utf8(month) / core::path_from_utf8(date + ".jpg");
    config::WallpaperDay entry{.date = date, .file = month + "/" + date + ".jpg"};
    std::error_code ec;
    // A stored picture above the size floor saves both requests, so `size` matters only for days
    // not yet on disk. This entry has no title; merge_wallpaper_day keeps the one already known.
    if (const std::uintmax_t stored = fs::file_size(target, ec); !ec && stored > kMinImageBytes) {
        const PixelSize px = jpeg_file_size_or_default(target);
        entry.w = px.width;
        entry.h = px.height;
        return entry;
    }
    std::expected<std::string, std::string> page = get_body(deps, endpoints.archive + day_page_path(day), kMaxDayPageBytes);
    if (!page) {
        return std::unexpected(page.error());
    }
    // The id must follow the image service's own host in the page, so overriding the image address
    // also changes what is searched for.
    const std::optional<std::string> id = find_image_id(*page, authority_of(endpoints.image));
    if (!id) {
        return std::unexpected(std::string("未能从页面提取必应壁纸 ID"));
    }
    // A missing title is no failure: the entry goes on with an empty one.
    entry.title = find_page_title(*page);
    page->clear();
    std::expected<std::string, std::string> image = get_body(deps, endpoints.image + image_target(*id, size), kMaxImageBytes);
    if (!image) {
        return std::unexpected(image.error());
    }
    // Checked before anything is written, because a file above the size floor would be taken as
    // the finished picture on later runs.
    if (!is_acceptable_jpeg(*image)) {
        return std::unexpected(std::string("下载的图片不是有效 JPEG 或体积过小"));
    }
    if (std::expected<void, std::string> stored = store_picture(target, *image); !stored) {
        return std::unexpected(stored.error());
    }
    const PixelSize px = jpeg_file_size_or_default(target);
    entry.w = px.width;
    entry.h = px.height;
    return entry;
}

// Releases the run flag when the run ends.
struct RunFlag {
    // Not copyable, since the end of a copy would clear the flag while the run is still going.
    RunFlag(const RunFlag&) = delete;
    RunFlag& operator=(const RunFlag&) = delete;
    RunFlag() = default;
    ~RunFlag() { g_running.store(false); }
};

}  // namespace

// "1080p" and "4k" decide in any letter case; any other text leaves it to the screen, where one
// long side is enough. 2560x1440 gives FullHd, while 3440x1440 and an upright 1440x2560 give
// Uhd4k.
WallpaperSize choose_wallpaper_size(std::string_view resolution, PixelSize primary_screen) {
    if (core::iequals_ascii(resolution, "1080p")) {
        return WallpaperSize::FullHd;
    }
    if (core::iequals_ascii(resolution, "4k")) {
        return WallpaperSize::Uhd4k;
    }
    return primary_screen.width > 3199 || primary_screen.height > 1799 ? WallpaperSize::Uhd4k : WallpaperSize::FullHd;
}

// Zero and negative counts become 1, so a run tries at least today.
std::int32_t clamp_sync_days(std::int32_t days) {
    return std::clamp(days, 1, 60);
}

// 2025-03-09 gives "/zh-cn/day/202503/09.html": year and month run together, and the day is padded
// to two digits.
std::string day_page_path(year_month_day day) {
    return "/zh-cn/day/" + four_digits(static_cast<int>(day.year())) + two_digits(static_cast<unsigned>(day.month())) +
           "/" + two_digits(static_cast<unsigned>(day.day())) + ".html";
}

// Returns the first id that follows the host and "/th?id=". The capture ends at the first
// character outside its set, so "/th?id=Ab_1.jpg&w=9" yields "Ab_1.jpg". The pattern depends on
// the host and is therefore compiled on each call.
std::optional<std::string> find_image_id(std::string_view page, std::string_view image_host) {
    std::expected<regex::Pattern, std::string> pattern =
        regex::Pattern::compile(regex_escaped(image_host) + R"(/th\?id=([A-Za-z0-9_.\-]+))");
    if (!pattern) {
        return std::nullopt;
    }
    const std::optional<regex::Captures> found = pattern->first_captures(page);
    if (!found || found->groups.empty() || !found->groups[0]) {
        return std::nullopt;
    }
    // Group 0 is the bracketed id, not the whole match; image_target puts the "/th?id=" part back
    // in front of it.
    const regex::Match& id = *found->groups[0];
    return std::string(page.substr(id.begin, id.end - id.begin));
}

std::string clean_title(std::string_view raw) {
    std::string kept;
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        // Drops ASCII control characters, tabs and line breaks included, without putting a space
        // in their place. Bytes from 0x80 up stay, as they belong to multi-byte characters.
        if (u >= 0x20 && u != 0x7F) {
            kept += c;
        }
    }
    std::string_view text = core::trim_white_space(kept);
    // Tested before the cut, because the step back below relies on well-formed sequences.
    if (!core::is_valid_utf8(text)) {
        return {};
    }
    if (text.size() > kMaxTitleBytes) {
        std::size_t end = kMaxTitleBytes;
        // Back to the start of the character the cut would split.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        text = core::trim_white_space(text.substr(0, end));
    }
    return std::string(text);
}

std::string find_page_title(std::string_view page) {
    // This pattern never changes, so it is compiled once and kept. It takes the text up to the
    // first "|": "<title>Lake | Site" gives "Lake" after trimming, and a title without a bar gives
    // an empty string.
    static const std::expected<regex::Pattern, std::string> pattern = regex::Pattern::compile(R"(<title>(.*?)\|)");
    if (!pattern) {
        return {};
    }
    const std::optional<regex::Captures> found = pattern->first_captures(page);
    if (!found || found->groups.empty() || !found->groups[0]) {
        return {};
    }
    const regex::Match& title = *found->groups[0];
    return clean_title(page.substr(title.begin, title.end - title.begin));
}

// The id goes into the query unescaped, which works because find_image_id admits only letters,
// digits, "_", "." and "-".
std::string image_target(std::string_view id, WallpaperSize size) {
    if (size == WallpaperSize::Uhd4k) {
        return "/th?id=" + std::string(id) + "&w=3840&h=2160&rs=1&c=4";
    }
    return "/th?id=" + std::string(id) + "&pid=hp&w=1920";
}

// The size test comes first and so guards the byte reads. The leading FF D8 FF turns away an error
// page that was sent with a success status.
bool is_acceptable_jpeg(std::string_view bytes) {
    return bytes.size() > kMinImageBytes && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// Walks the JPEG segments through `read_at` until a frame header gives the size, without decoding
// any pixels. A short read, a malformed segment or a zero side gives nullopt.
std::optional<PixelSize> read_jpeg_size(const ReadAt& read_at) {
    char head[2];
    if (read_at(0, head) != 2 || static_cast<unsigned char>(head[0]) != 0xFF ||
        static_cast<unsigned char>(head[1]) != 0xD8) {
        return std::nullopt;
    }
    std::uint64_t at = 2;
    // The cap bounds the number of reads on a damaged file; fill bytes use up turns as well.
    for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
        char marker[4];
        if (read_at(at, marker) != 4 || static_cast<unsigned char>(marker[0]) != 0xFF) {
            return std::nullopt;
        }
        const auto code = static_cast<unsigned char>(marker[1]);
        if (code == 0xFF) {
            at += 1;  // a fill byte
            continue;
        }
        const std::uint32_t length =
            (std::uint32_t{static_cast<unsigned char>(marker[2])} << 8) | static_cast<unsigned char>(marker[3]);
        // D9 ends the image and DA starts the pixel data, so no frame header is expected after
        // either. A length counts its own two bytes and cannot be below 2.
        if (code == 0xD9 || code == 0xDA || length < 2) {
            return std::nullopt;
        }
        // C0 to CF are frame headers except C4, C8 and CC, which hold tables or are reserved.
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            char sof[5];
            // Seven is the two length bytes plus the five read here: sample precision, height,
            // width.
            if (length < 7 || read_at(at + 4, sof) != 5) {
                return std::nullopt;
            }
            // Height comes before width, high byte first: 08 04 38 07 80 gives height 0x0438 =
            // 1080 and width 0x0780 = 1920.
            const auto byte = [&sof](int i) { return static_cast<std::int32_t>(static_cast<unsigned char>(sof[i])); };
            const PixelSize size{.width = (byte(3) << 8) | byte(4), .height = (byte(1) << 8) | byte(2)};
            if (size.width == 0 || size.height == 0) {
                return std::nullopt;
            }
            return size;
        }
        // The 2 is for the marker itself, which the length leaves out: a segment at 2 with length
        // 16 puts the next one at 20.
        at += 2 + length;
    }
    return std::nullopt;
}

PixelSize jpeg_file_size_or_default(const fs::path& path) {
    constexpr PixelSize kDefault{.width = 1920, .height = 1080};
    std::expected<core::FileReader, std::string> reader = core::FileReader::open(path);
    if (!reader) {
        return kDefault;
    }
    const ReadAt read_at = [&reader](std::uint64_t offset, std::span<char> out) -> std::size_t {
        // A failed read becomes 0 bytes, which matches none of the counts read_jpeg_size expects,
        // so the default size is used.
        return reader->read_at(offset, out).value_or(0);
    };
    return read_jpeg_size(read_at).value_or(kDefault);
}

// Keeps one entry per date. A newer entry replaces the old one in place, except that an empty
// title does not wipe out a known one, as happens when the picture came from disk.
void merge_wallpaper_day(std::vector<config::WallpaperDay>& days, config::WallpaperDay day) {
    const auto same = std::find_if(days.begin(), days.end(),
                                   [&day](const config::WallpaperDay& known) { return known.date == day.date; });
    if (same == days.end()) {
        days.push_back(std::move(day));
        return;
    }
    if (day.title.empty()) {
        day.title = std::move(same->title);
    }
    *same = std::move(day);
}

void prune_month_folders(const fs::path& folder, year_month_day today, std::int32_t keep_months) {
    const std::int64_t keep = std::clamp(keep_months, 1, 60);
    // Months are counted as year * 12 + month so that year ends need no special case. For March
    // 2025 and keep 1 the limit is 24303 - 1 = 24302: February (24302) stays and January (24301)
    // goes.
    const std::int64_t limit =
        std::int64_t{static_cast<int>(today.year())} * 12 + static_cast<unsigned>(today.month()) - keep;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = core::path_to_utf8(it->path().filename());
        const std::optional<std::pair<int, int>> month = month_folder_name(name);
        std::error_code type_ec;
        const fs::file_status status = it->symlink_status(type_ec);
        // Only real directories named like a month are touched; links to directories and
        // everything else in the folder are skipped.
        if (!month || type_ec || !fs::is_directory(status)) {
            continue;
        }
        if (std::int64_t{month->first} * 12 + month->second < limit) {
            prune_one_month(it->path(), name);
        }
    }
}

fs::path wallpaper_dir(std::string_view setting) {
    std::string_view text = core::trim_white_space(setting);
    while (text.starts_with('"')) {
        text.remove_prefix(1);
    }
    while (text.ends_with('"')) {
        text.remove_suffix(1);
    }
    // A second trim, for blanks that stood inside the quotes. A setting of only quotes and blanks
    // ends up empty and selects the default folder.
    text = core::trim_white_space(text);
    if (text.empty()) {
        return default_wallpaper_dir();
    }
    return core::path_from_utf8(text);
}

fs::path default_wallpaper_dir() {
    return config::resolve_data_dir() / "wallpapers";
}

std::string wallpaper_archive_url() {
    return endpoint(KX_WALLPAPER_ARCHIVE_URL, "KX_WALLPAPER_ARCHIVE_URL");
}

std::string wallpaper_image_url() {
    return endpoint(KX_WALLPAPER_IMAGE_URL, "KX_WALLPAPER_IMAGE_URL");
}

// Writes to a ".part" file beside the target and then swaps it in, so a broken write never leaves
// a half picture under the final name. On failure the part file is removed quietly and the first
// error is returned.
std::expected<void, std::string> store_picture(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        return std::unexpected("创建目录失败: " + core::path_to_utf8(target.parent_path()) + ": " + ec.message());
    }
    fs::path part = target;
    part += ".part";
    if (std::expected<void, std::string> written = core::write_file_flushed(part, bytes); !written) {
        core::remove_quietly(part);
        return written;
    }
    if (std::expected<void, std::string> replaced = core::replace_file(part, target); !replaced) {
        core::remove_quietly(part);
        return replaced;
    }
    return {};
}

// Changes `settings` in place and returns the counts. A failed day is only counted, and the loop
// goes on to the next.
SyncCounts sync_daily_wallpapers(config::WallpaperCfg& settings, std::int32_t days, bool quick,
                                 const WallpaperSyncDeps& deps) {
    // The test check comes first so that a test run never takes the flag. A refused call returns
    // zero counts and leaves the settings untouched.
    if (core::test_run_flag() || g_running.exchange(true)) {
        return {};
    }
    // Must follow the successful exchange: built earlier, it would clear a flag held by another
    // run.
    const RunFlag release;
    const fs::path folder = wallpaper_dir(settings.dir);
    const WallpaperSize size =
        choose_wallpaper_size(settings.resolution, deps.primary_screen ? deps.primary_screen() : primary_screen_pixels());
    // Read once, so a run that crosses midnight still counts back from the same day.
    const year_month_day today = deps.today ? deps.today() : local_today();
    const std::int32_t count = clamp_sync_days(days);
    const std::chrono::milliseconds pause(quick ? 400 : 1200);
    const Endpoints endpoints{
        .archive = deps.archive_url.empty() ? wallpaper_archive_url() : without_trailing_slash(deps.archive_url),
        .image = deps.image_url.empty() ? wallpaper_image_url() : without_trailing_slash(deps.image_url),
    };

    SyncCounts counts;
    for (std::int32_t i = 0; i < count; ++i) {
        // Subtracting in sys_days handles month ends: one day before 2025-03-01 is 2025-02-28.
        const year_month_day day{std::chrono::sys_days(today) - std::chrono::days(i)};
        if (std::expected<config::WallpaperDay, std::string> entry = fetch_day(deps, endpoints, folder, day, size)) {
            merge_wallpaper_day(settings.days, std::move(*entry));
            ++counts.ok_count;
        } else {
            ++counts.fail_count;
        }
        // The pause falls between days, also after one served from disk or failed, but not after
        // the last.
        if (i + 1 < count) {
            if (deps.sleep) {
                deps.sleep(pause);
            } else {
                std::this_thread::sleep_for(pause);
            }
        }
    }
    config::sort_and_cut_wallpaper_days(settings.days);
    prune_month_folders(folder, today, settings.keep_months);
    // Time and result are written even when all days failed, so last_check tells when a run ended,
    // not that it succeeded.
    settings.last_check = deps.now_text ? deps.now_text()
                                        : core::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    settings.last_result =
        "成功 " + std::to_string(counts.ok_count) + " 张，失败 " + std::to_string(counts.fail_count) + " 张";
    return counts;
}

}  // namespace kx::wallpaper
