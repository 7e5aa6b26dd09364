#include "kx/core/clipboard_store.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"
#include "kx/core/crypto.h"
#include "kx/core/diagnostics.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"

namespace kx::clipboard {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJsonName = "clipboard.json";
constexpr std::string_view kImagesName = "clipboard_images";

fs::path json_path_in(const fs::path& folder) {
    return folder / core::path_from_utf8(kJsonName);
}

fs::path images_dir_in(const fs::path& folder) {
    return folder / core::path_from_utf8(kImagesName);
}

bool is_text_entry(const ClipboardEntry& e) {
    return !e.is_image();
}

std::string sha256_upper_hex(std::span<const std::uint8_t> bytes) {
    const std::expected<crypto::Sha256Digest, std::string> digest = crypto::sha256(bytes);
    if (!digest) {
        return {};
    }
    return core::ascii_upper(crypto::to_hex(*digest));
}

// "clip_" + local "%Y%m%d_%H%M%S" + "_" + 6 characters of a random UUID + ".png".
std::string new_image_file_name() {
    const std::string stamp = core::format_local_time(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S");
    return "clip_" + stamp + "_" + crypto::uuid_v4_text().substr(0, 6) + ".png";
}

// One element of the stored array, or nothing when it is no entry to keep.
std::optional<ClipboardEntry> read_element(std::string_view element) {
    const std::size_t start = element.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<ClipboardEntry> entry;
    const char lead = element[start];
    if (lead == '"') {
        std::expected<std::string, std::string> text = json::parse_json<std::string>(element);
        if (text) {
            entry = ClipboardEntry{.kind = "text", .text = std::move(*text)};
        }
    } else if (lead == '{' || lead == '[') {
        std::expected<ClipboardEntry, std::string> read = json::parse_json<ClipboardEntry>(element);
        if (read) {
            entry = std::move(*read);
        }
    }
    if (!entry) {
        return std::nullopt;
    }
    if (entry->is_image() ? !is_bare_image_file_name(entry->image_file) : entry->text.empty()) {
        return std::nullopt;
    }
    return entry;
}

// With the mutex held: "clipboard.json" of `folder` could not be used. It is set aside; when no
// copy can be made it stays unread.
void set_aside_damaged(ClipboardHistory& history, const fs::path& path, std::string_view reason, bool retrying) {
    const std::expected<fs::path, std::string> copy = core::copy_aside_corrupt(path);
    if (!copy) {
        if (!retrying) {  // read again at each operation: logged once
            core::diag_log_warn("clipboard.json 无法读取也无法备份，暂不保存: " + copy.error());
        }
        history.file_unread = true;
        return;
    }
    core::diag_log_warn(core::fill_template("clipboard.json {}，已备份到 {}", {reason, core::path_to_utf8(*copy)}));
}

// With the mutex held: the entries of `folder`, trimmed to the limit.
void load_from(ClipboardHistory& history, const fs::path& folder) {
    history.data_dir = folder;
    history.entries.clear();
    const bool retrying = std::exchange(history.file_unread, false);
    history.sweep_allowed = false;
    const fs::path path = json_path_in(folder);
    (void)core::remove_stale_temp_files(path);
    if (!core::path_exists(path)) {
        history.sweep_allowed = true;
        return;
    }
    const std::expected<std::string, std::string> text = core::read_utf8_file(path);
    if (!text) {
        set_aside_damaged(history, path, "读取失败", retrying);
        return;
    }
    std::optional<std::vector<ClipboardEntry>> entries = parse_clipboard_json(*text);
    if (!entries) {
        set_aside_damaged(history, path, "已损坏", retrying);
        return;
    }
    const fs::path images = images_dir_in(folder);
    std::erase_if(*entries, [&images](const ClipboardEntry& e) {
        return e.is_image() && !core::path_exists(images / core::path_from_utf8(e.image_file));
    });
    history.entries = std::move(*entries);
    history.sweep_allowed = true;
    (void)trim_clipboard_history(history.entries, history.limit);
}

// With the mutex held: a history loaded from another folder (or never) reads the current one; a
// file left unread is read again.
void follow_data_dir(ClipboardHistory& history) {
    const fs::path folder = config::resolve_data_dir();
    if (history.data_dir != folder || history.file_unread) {
        load_from(history, folder);
    }
}

// Index of slot `n`, or nothing for 0 or beyond the count.
std::optional<std::size_t> slot_index(const std::vector<ClipboardEntry>& entries, std::uint64_t n) {
    if (n == 0 || n > entries.size()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(entries.size() - n);
}

bool image_file_exists(const ClipboardEntry& e) {
    return !e.image_file.empty() && core::path_exists(clipboard_image_path(e.image_file));
}

void trim_save_and_sweep(ClipboardHistory& history) {
    (void)trim_clipboard_history(history.entries, history.limit);
    save_clipboard_history(history);
    remove_orphan_clipboard_images(history);
}

// A name for a new image file that no file of `folder` has yet.
fs::path fresh_image_path(const fs::path& folder, std::string& name) {
    fs::path path;
    for (int attempt = 0; attempt < 8; ++attempt) {
        name = new_image_file_name();
        path = folder / core::path_from_utf8(name);
        if (!core::path_exists(path)) {
            break;
        }
    }
    return path;
}

}  // namespace

bool ClipboardEntry::is_image() const {
    return core::iequals_ascii(kind, "image");
}

const json::RecordSchema<ClipboardEntry>& ClipboardEntry::json_schema() {
    using json::field;
    static const json::RecordSchema<ClipboardEntry> schema("ClipboardEntry",
                                                           {
                                                               field("kind", &ClipboardEntry::kind),
                                                               field("text", &ClipboardEntry::text),
                                                               field("image_file", &ClipboardEntry::image_file),
                                                               field("image_hash", &ClipboardEntry::image_hash),
                                                               field("width", &ClipboardEntry::width),
                                                               field("height", &ClipboardEntry::height),
                                                           });
    return schema;
}

std::size_t clamp_clipboard_limit(std::int32_t limit) {
    return static_cast<std::size_t>(std::clamp<std::int32_t>(limit, 1, static_cast<std::int32_t>(kMaxClipboardLimit)));
}

bool is_bare_image_file_name(std::string_view name) {
    return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

std::string clipboard_json_text(const std::vector<ClipboardEntry>& entries) {
    std::string text;
    json::write_json(entries, text);
    return text;
}

std::optional<std::vector<ClipboardEntry>> parse_clipboard_json(std::string_view raw) {
    const std::string text = config::clean_json_text(core::skip_byte_order_marks(raw));
    json::JsonReader reader(text);
    if (!reader.begin_array("a sequence")) {
        return std::nullopt;
    }
    std::vector<ClipboardEntry> entries;
    for (bool first = true; reader.next_element(first);) {
        const std::size_t start = reader.offset();
        if (!reader.skip_value()) {
            return std::nullopt;
        }
        std::optional<ClipboardEntry> entry =
            read_element(std::string_view(text).substr(start, reader.offset() - start));
        if (entry) {
            entries.push_back(std::move(*entry));
        }
    }
    if (!reader.ok() || !reader.finish()) {
        return std::nullopt;
    }
    return entries;
}

fs::path clipboard_json_path() {
    return json_path_in(config::resolve_data_dir());
}

fs::path clipboard_images_dir() {
    return images_dir_in(config::resolve_data_dir());
}

fs::path clipboard_image_path(std::string_view file_name) {
    return clipboard_images_dir() / core::path_from_utf8(file_name);
}

// ---- Working on the entries (the caller holds the mutex) ----

bool trim_clipboard_history(std::vector<ClipboardEntry>& entries, std::size_t limit) {
    if (entries.size() <= limit) {
        return false;
    }
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit));
    return true;
}

void save_clipboard_history(const std::vector<ClipboardEntry>& entries) {
    if (auto written = core::write_file_atomic_making_dirs(clipboard_json_path(), clipboard_json_text(entries));
        !written) {
        core::diag_log_warn("clipboard.json 保存失败: " + written.error());
    }
}

void save_clipboard_history(ClipboardHistory& history) {
    if (history.file_unread) {
        core::diag_log_warn("clipboard.json 无法读取，未保存以免覆盖");
        return;
    }
    save_clipboard_history(history.entries);
}

void remove_orphan_clipboard_images(ClipboardHistory& history) {
    if (history.sweep_allowed) {
        remove_orphan_clipboard_images(history.entries);
    }
}

void remove_orphan_clipboard_images(const std::vector<ClipboardEntry>& entries) {
    const fs::path folder = clipboard_images_dir();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return;
    }
    std::set<std::string> named;
    for (const ClipboardEntry& e : entries) {
        if (e.is_image() && !e.image_file.empty()) {
            named.insert(core::ascii_lower(e.image_file));
        }
    }
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path name = it->path().filename();
        const std::string utf8 = core::path_to_utf8(name);
        // A name that does not survive the trip through UTF-8 is not valid Unicode.
        if (core::path_from_utf8(utf8) != name || named.contains(core::ascii_lower(utf8))) {
            continue;
        }
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

// ---- Operations (each holds the mutex) ----

std::unique_lock<std::mutex> lock_clipboard_history(ClipboardHistory& history) {
    std::unique_lock lock(history.mutex);
    follow_data_dir(history);
    return lock;
}

void load_clipboard_history(ClipboardHistory& history, std::int32_t limit) {
    std::lock_guard lock(history.mutex);
    history.limit = clamp_clipboard_limit(limit);
    load_from(history, config::resolve_data_dir());
}

void reload_clipboard_history(ClipboardHistory& history) {
    std::lock_guard lock(history.mutex);
    load_from(history, config::resolve_data_dir());
}

bool add_clipboard_text(ClipboardHistory& history, std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const std::unique_lock lock = lock_clipboard_history(history);
    std::vector<ClipboardEntry>& entries = history.entries;
    if (!entries.empty() && is_text_entry(entries.back()) && entries.back().text == text) {
        return false;
    }
    const auto older =
        std::ranges::find_if(entries, [text](const ClipboardEntry& e) { return is_text_entry(e) && e.text == text; });
    if (older != entries.end()) {
        ClipboardEntry moved = std::move(*older);
        entries.erase(older);
        entries.push_back(std::move(moved));
    } else {
        entries.push_back(ClipboardEntry{.kind = "text", .text = std::string(text)});
    }
    trim_save_and_sweep(history);
    return true;
}

bool add_clipboard_image(ClipboardHistory& history,
                         std::span<const std::uint8_t> png,
                         std::int32_t width,
                         std::int32_t height) {
    if (png.empty() || height < 1) {
        return false;
    }
    const std::string hash = sha256_upper_hex(png);
    if (hash.empty()) {
        return false;
    }
    const std::unique_lock lock = lock_clipboard_history(history);
    std::vector<ClipboardEntry>& entries = history.entries;
    const auto same_image = [&hash](const ClipboardEntry& e) {
        return e.is_image() && core::iequals_ascii(e.image_hash, hash);
    };
    if (!entries.empty() && same_image(entries.back()) && image_file_exists(entries.back())) {
        return false;
    }
    if (const auto older = std::ranges::find_if(entries, same_image); older != entries.end()) {
        ClipboardEntry moved = std::move(*older);
        entries.erase(older);
        if (image_file_exists(moved)) {
            entries.push_back(std::move(moved));
            (void)trim_clipboard_history(entries, history.limit);
            save_clipboard_history(history);
            return true;
        }
    }
    const fs::path folder = clipboard_images_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return false;
    }
    std::string name;
    const fs::path path = fresh_image_path(folder, name);
    const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (!core::write_file_atomic(path, bytes)) {
        return false;
    }
    entries.push_back(ClipboardEntry{
        .kind = "image", .text = {}, .image_file = name, .image_hash = hash, .width = width, .height = height});
    trim_save_and_sweep(history);
    return true;
}

std::optional<ClipboardEntry> clipboard_entry_from_newest(ClipboardHistory& history, std::uint64_t n) {
    const std::unique_lock lock = lock_clipboard_history(history);
    const std::optional<std::size_t> index = slot_index(history.entries, n);
    if (!index) {
        return std::nullopt;
    }
    return history.entries[*index];
}

std::optional<ClipboardEntry> activate_clipboard_entry(ClipboardHistory& history, std::uint64_t n) {
    const std::unique_lock lock = lock_clipboard_history(history);
    std::vector<ClipboardEntry>& entries = history.entries;
    const std::optional<std::size_t> index = slot_index(entries, n);
    if (!index) {
        return std::nullopt;
    }
    ClipboardEntry entry = std::move(entries[*index]);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*index));
    entries.push_back(entry);
    save_clipboard_history(history);
    return entry;
}

void remove_clipboard_entry(ClipboardHistory& history, std::uint64_t n) {
    const std::unique_lock lock = lock_clipboard_history(history);
    const std::optional<std::size_t> index = slot_index(history.entries, n);
    if (!index) {
        return;
    }
    history.entries.erase(history.entries.begin() + static_cast<std::ptrdiff_t>(*index));
    save_clipboard_history(history);
    remove_orphan_clipboard_images(history);
}

void clear_clipboard_history(ClipboardHistory& history) {
    const std::unique_lock lock = lock_clipboard_history(history);
    history.entries.clear();
    save_clipboard_history(history);
    remove_orphan_clipboard_images(history);
}

std::size_t clipboard_history_len(ClipboardHistory& history) {
    const std::unique_lock lock = lock_clipboard_history(history);
    return history.entries.size();
}

void set_clipboard_limit(ClipboardHistory& history, std::int32_t limit) {
    const std::unique_lock lock = lock_clipboard_history(history);
    history.limit = clamp_clipboard_limit(limit);
    if (trim_clipboard_history(history.entries, history.limit)) {
        save_clipboard_history(history);
        remove_orphan_clipboard_images(history);
    }
}

}  // namespace kx::clipboard
