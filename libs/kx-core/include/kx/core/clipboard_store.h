#pragma once

// The clipboard history: the latest texts and images that passed through the clipboard, newest
// last, in "clipboard.json" and (images) PNG files of "clipboard_images", both in the data folder.
// Slot n is the n-th newest entry (1-based).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/config/backups.h"
#include "kx/core/json/codec.h"

namespace kx::clipboard {

inline constexpr std::size_t kDefaultClipboardLimit = 10;
inline constexpr std::size_t kMaxClipboardLimit = 100;

// Member initializers are the values of missing keys. Load bearing: declaration order is the key
// order of the file (an entry may also be stored as an array in this order).
struct ClipboardEntry {
    std::string kind = "text";  // "image" (any ASCII case) makes an image entry, anything else text
    std::string text;           // exactly as copied, untrimmed
    std::string image_file;     // a bare file name inside "clipboard_images"
    std::string image_hash;     // SHA-256 of the PNG file, 64 upper-case hex digits
    std::int32_t width = 0;
    std::int32_t height = 0;

    [[nodiscard]] bool is_image() const;

    static const json::RecordSchema<ClipboardEntry>& json_schema();
    bool operator==(const ClipboardEntry&) const = default;
};

// One per process, shared by reference-counted pointer. Every operation below that takes the
// history holds `mutex` for its whole run, file work included (the data-folder resolver's lock is
// the only one taken inside), and first reloads when the data folder differs from the one the
// entries came from, so that one folder's entries never overwrite another folder's history.
struct ClipboardHistory {
    ClipboardHistory() = default;
    ClipboardHistory(const ClipboardHistory&) = delete;
    ClipboardHistory& operator=(const ClipboardHistory&) = delete;

    std::mutex mutex;
    std::vector<ClipboardEntry> entries;            // oldest first
    std::size_t limit = kDefaultClipboardLimit;     // always 1..100
    std::optional<std::filesystem::path> data_dir;  // where `entries` were loaded from
    // "clipboard.json" could be neither read nor set aside: no save replaces it, and every
    // operation reads it again.
    bool file_unread = false;
    // The last load read the file (or found none): until then no image file counts as orphan.
    bool sweep_allowed = false;
    // Set by the owner when a restored backup should be read again (`reload_clipboard_history`).
    config::DataReloadHook restore_reload;
};

// `limit` clamped to 1..100.
[[nodiscard]] std::size_t clamp_clipboard_limit(std::int32_t limit);

// Sets the clamped limit and reads "clipboard.json" afresh, dropping the oldest entries beyond the
// limit. An unreadable or malformed file gives an empty history and is copied aside (its name +
// ".corrupt-" + local time); the images stay until a later load succeeds. When no copy can be
// made the file stays unread (`file_unread`). Nothing is written but the copy.
void load_clipboard_history(ClipboardHistory& history, std::int32_t limit);

// Reads the data folder's files again, keeping the limit: a restored backup replaced them, and the
// entries in memory must not be saved over them nor sweep their images away.
void reload_clipboard_history(ClipboardHistory& history);

// Nothing for an empty text or one equal to the newest text entry. An equal older text entry moves
// to the newest place; otherwise a new entry is added. Then trims, saves and removes orphan images.
// True when the history changed.
bool add_clipboard_text(ClipboardHistory& history, std::string_view text);

// `png` is the encoded picture, hashed before the lock is taken. Nothing for empty bytes, a height
// below 1, or an image equal (by hash) to the newest one whose file is there. An equal older image
// whose file is there moves to the newest place without a new file; otherwise the PNG is written
// to a new file of "clipboard_images". False when nothing changed, also when the folder or the
// file cannot be written.
bool add_clipboard_image(ClipboardHistory& history,
                         std::span<const std::uint8_t> png,
                         std::int32_t width,
                         std::int32_t height);

// A copy of slot `n`; nothing for 0 or beyond the count.
[[nodiscard]] std::optional<ClipboardEntry> clipboard_entry_from_newest(ClipboardHistory& history, std::uint64_t n);
// Slot `n` becomes the newest entry and the history is saved (no trim, no image clean-up); the
// entry, or nothing for 0 or beyond the count.
std::optional<ClipboardEntry> activate_clipboard_entry(ClipboardHistory& history, std::uint64_t n);
// Removes slot `n`, saves and removes orphan images; nothing for 0 or beyond the count.
void remove_clipboard_entry(ClipboardHistory& history, std::uint64_t n);
// Removes every entry, saves "[]" and empties "clipboard_images".
void clear_clipboard_history(ClipboardHistory& history);
[[nodiscard]] std::size_t clipboard_history_len(ClipboardHistory& history);
// Sets the clamped limit; when that drops entries (oldest first), saves and removes orphan images.
void set_clipboard_limit(ClipboardHistory& history, std::int32_t limit);

// Takes the history's mutex and reloads when the data folder changed, for callers that work on
// `entries` and `limit` themselves with the functions below.
[[nodiscard]] std::unique_lock<std::mutex> lock_clipboard_history(ClipboardHistory& history);

// These work on what they are given; the caller holds the history's mutex.
// Drops the oldest entries until at most `limit` remain; true when any went.
bool trim_clipboard_history(std::vector<ClipboardEntry>& entries, std::size_t limit);
// Replaces "clipboard.json" in one step; a failure leaves the previous file whole and is only
// logged.
void save_clipboard_history(const std::vector<ClipboardEntry>& entries);
// The same for the history's entries; nothing (logged) while its file stays unread.
void save_clipboard_history(ClipboardHistory& history);
// `remove_orphan_clipboard_images` of the history's entries, only after a load that read the file.
void remove_orphan_clipboard_images(ClipboardHistory& history);
// Deletes every file of "clipboard_images" that no image entry names (names compared in ASCII
// lower case); failures and names that are not valid Unicode are left alone.
void remove_orphan_clipboard_images(const std::vector<ClipboardEntry>& entries);

// The text "clipboard.json" holds for `entries`: pretty JSON, no final line break, "[]" when empty.
[[nodiscard]] std::string clipboard_json_text(const std::vector<ClipboardEntry>& entries);
// The entries of a "clipboard.json" text, read leniently: leading U+FEFF and comments skipped,
// a non-empty string element taken as a text entry, an element that is no readable entry skipped,
// texts kept only when not empty and images only when their file name is bare (whether the file
// exists is not looked at). Nothing when the text is not a JSON array.
[[nodiscard]] std::optional<std::vector<ClipboardEntry>> parse_clipboard_json(std::string_view text);
// True for a plain file name: not empty, no '\', '/' or ':', no "..".
[[nodiscard]] bool is_bare_image_file_name(std::string_view name);

// Resolved anew on every call (`config::resolve_data_dir`).
[[nodiscard]] std::filesystem::path clipboard_json_path();
[[nodiscard]] std::filesystem::path clipboard_images_dir();
[[nodiscard]] std::filesystem::path clipboard_image_path(std::string_view file_name);

}  // namespace kx::clipboard
