#pragma once

// The sticky notes: their records, their files in the data folder and the process-wide store.
// Plain mode keeps the notes in "notes.json"; encrypted mode keeps the layout in
// "notes.meta.json" beside the sealed "notes.dat", "notes.key" and "notes.hello" (note_crypto.h).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx/core/crypto.h"
#include "kx/core/date_time_text.h"
#include "kx/core/json/codec.h"

namespace kx::notes {

inline constexpr std::size_t kMaxNoteTextChars = 20000;
inline constexpr std::size_t kMaxNotes = 200;
inline constexpr double kMinNoteWidth = 168.0;
inline constexpr double kDefaultNoteWidth = 236.0;
inline constexpr double kDefaultNoteHeight = 150.0;

// One note. Member initializers are the values of missing keys in "notes.json" (a missing
// `created_at` / `updated_at` reads as the local time of reading). Load bearing: declaration
// order is the key order of the file.
struct NoteItem {
    std::string id;
    std::string title;
    std::string text;
    std::string color = "#FFF3B0";
    double x_ratio = 0.3;
    double y_ratio = 0.18;
    double width = kDefaultNoteWidth;
    double height = kDefaultNoteHeight;
    bool folded = false;
    double display_height = 0.0;
    bool hidden = false;
    bool pinned = false;
    core::LocalDateTime created_at;
    core::LocalDateTime updated_at;
    // In memory only: title and text are present (false for the layout of a locked store).
    bool loaded = true;

    static const json::RecordSchema<NoteItem>& json_schema();
    bool operator==(const NoteItem&) const = default;
};

// The layout of one note, readable while the store is encrypted. Every key is required.
struct NoteMeta {
    std::string id;
    std::string color;
    double x_ratio = 0.0;
    double y_ratio = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool folded = false;
    double display_height = 0.0;
    core::LocalDateTime created_at;
    core::LocalDateTime updated_at;
    bool hidden = false;
    bool pinned = false;

    static const json::RecordSchema<NoteMeta>& json_schema();
    bool operator==(const NoteMeta&) const = default;
};

// The whole of "notes.meta.json". Every key is required; `updated` is RFC 3339 (UTC written).
struct MetaFile {
    std::int32_t version = 1;
    std::chrono::system_clock::time_point updated;
    std::vector<NoteMeta> notes;

    static const json::RecordSchema<MetaFile>& json_schema();
};

struct NoteFilePaths {
    std::filesystem::path json;
    std::filesystem::path dat;
    std::filesystem::path key;
    std::filesystem::path hello;
    std::filesystem::path meta;
};
[[nodiscard]] NoteFilePaths note_file_paths(const std::filesystem::path& folder);

// Trimmed, leading "#"s dropped; exactly six hex digits give "#" and them in upper case,
// anything else "#FFF3B0".
[[nodiscard]] std::string normalize_note_color(std::string_view text);

// Creates the parent folders, then writes `bytes` through a flushed temporary file that
// replaces `path` in one step: on failure the old file stays whole.
[[nodiscard]] std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                                    std::string_view bytes);
// Copies an existing file to its name + ".corrupt-" + local "%Y%m%d-%H%M%S"; errors are ignored.
void set_aside_corrupt(const std::filesystem::path& path);

// The text "notes.json" holds for `notes` (and "notes.dat" seals): pretty JSON, no final line break.
[[nodiscard]] std::string notes_json_text(const std::vector<NoteItem>& notes);

enum class NoteSave : std::uint8_t { Now, Later };

// What the notes sync carries: the note files (or the notes in memory), Base64 encoded.
struct NotesSyncPackage {
    std::string kind = "Quorrel.Notes";
    std::string computer;          // COMPUTERNAME, "PC" without one
    std::string data;              // "notes.dat", "notes.json" or the notes as a compact JSON array
    std::string key;               // "notes.key" in encrypted mode, else empty
    core::LocalDateTime saved_at;  // the store's last save
    std::int32_t version = 1;
    bool encrypted = false;
};

// The process-wide note store (see `note_store()`; tests may make their own). Every operation
// takes the store's mutex for its whole run, file work included, and, unless said otherwise,
// first reloads when the data folder (`config::resolve_data_dir`) differs from the one the
// notes came from. The resolver's lock is the only one taken inside. A change whose save fails
// stays in memory; the failure is logged and `notes_last_error` reports it until a save works.
// A note file that could be neither read nor set aside stays unread: no save replaces it, new
// notes are refused, and every access reads it again. Loading removes stale temporary files of
// the note files and, in encrypted mode, a plain "notes.json" left behind (saves too).
class NoteStore {
public:
    NoteStore() = default;
    NoteStore(const NoteStore&) = delete;
    NoteStore& operator=(const NoteStore&) = delete;

    // Copies, hidden notes included, in store order.
    [[nodiscard]] std::vector<NoteItem> list_notes();
    [[nodiscard]] std::vector<NoteItem> list_visible_notes();
    [[nodiscard]] bool notes_encrypted();
    // Not encrypted, or the key is held.
    [[nodiscard]] bool notes_unlocked();
    // The smallest positive width, clamped to 168..236; 236 without one.
    [[nodiscard]] double narrowest_note_width();
    // The last refusal notice, else the last failed save's error; empty when neither. No reload check.
    [[nodiscard]] std::string notes_last_error();
    // Grows with every change of the notes or the mode (loads included). No reload check.
    [[nodiscard]] std::uint64_t revision();
    // The package of the current data folder, built under the mutex. A note file that cannot be
    // read ends it with that error.
    [[nodiscard]] std::expected<NotesSyncPackage, std::string> build_notes_sync_package();

    // Nothing when refused (locked, `max_count` visible notes, or 200 notes); `notes_last_error` says why.
    std::optional<NoteItem> create_note(std::string_view title,
                                        std::string_view text,
                                        std::string_view color,
                                        double width,
                                        double height);
    // Replaces the first note with `note.id` while unlocked; silently nothing otherwise.
    void update_note(const NoteItem& note);
    // The editor's save: only title, text (cut) and colour of the current note `id` change, so a
    // move, resize, pin or hide made meanwhile stays. False, changing nothing, when locked or
    // when no note has the id.
    [[nodiscard]] bool update_note_content(std::string_view id,
                                           std::string_view title,
                                           std::string_view text,
                                           std::string_view color);
    // Removes every note with `id`; false when locked (refused) or none was found.
    bool delete_note(std::string_view id);
    // Showing a hidden note is refused at the visible limit. Allowed while locked.
    bool set_note_hidden(std::string_view id, bool hidden);
    bool set_note_pinned(std::string_view id, bool pinned);
    // Position clamped to 0..1; while unlocked also the size (width 168..520, height 0..620),
    // fold state and display height. `NoteSave::Later` (the steps of a drag) keeps the change in
    // memory until `save_notes`.
    void set_note_geometry(std::string_view id,
                           double x_ratio,
                           double y_ratio,
                           double width,
                           double height,
                           bool folded,
                           double display_height,
                           NoteSave when = NoteSave::Now);
    // Saves the changes kept by `NoteSave::Later`; nothing when there are none.
    void save_notes();
    // Encrypted mode: wipes the key and empties every title and text. No save.
    void lock_notes();
    // Reads the current data folder again, whether or not it changed.
    void reload_notes();
    // 1 below 2, at most 10. No reload check, no save.
    void set_notes_max_count(std::int32_t n);
    void set_notes_allow_hello(bool allow);
    // No reload check.
    [[nodiscard]] bool notes_allow_hello();
    // Start-up: hides the oldest visible notes beyond `max_count` and saves; nothing at or below it.
    void enforce_visible_limit();

    // The password life cycle (note_crypto.h has the files). Each holds the mutex for its whole
    // run, key derivation and data protection included; the error text is the user's to read.
    // Plain mode to encrypted and unlocked, under a new random master key. Refuses an empty
    // password and a store that has one. A failed final save returns to plain mode. A plain
    // "notes.json" that cannot be deleted is reported as an error while the password stays set
    // (each load and save of the encrypted store deletes it again); `change_notes_password` too.
    [[nodiscard]] std::expected<void, std::string> set_notes_password(std::string_view password);
    // Re-wraps the master key under the new password; opens a locked store first, so a failure
    // never leaves the new password in force.
    [[nodiscard]] std::expected<void, std::string> change_notes_password(std::string_view old_password,
                                                                         std::string_view new_password);
    // Back to plain mode ("notes.json" written, the four encrypted files deleted); nothing in
    // plain mode. A failed plain save leaves the store encrypted and unlocked.
    [[nodiscard]] std::expected<void, std::string> remove_notes_password(std::string_view password);
    // Recover the master key from "notes.key" / "notes.hello" and open "notes.dat"; nothing in
    // plain mode or while unlocked. The caller has obtained the user's consent for the Hello unlock.
    [[nodiscard]] std::expected<void, std::string> unlock_notes_with_password(std::string_view password);
    [[nodiscard]] std::expected<void, std::string> unlock_notes_with_hello();

private:
    void ensure_loaded();
    void load(const std::filesystem::path& folder);
    void load_encrypted_layout(const NoteFilePaths& paths);
    void load_plain(const NoteFilePaths& paths);
    // Sets `path` aside; when no copy can be made the store keeps it unread: saves are refused
    // and the next access reads it again.
    void keep_unread_unless_set_aside(const std::filesystem::path& path);
    // Encrypted mode: deletes a plain "notes.json" left behind; the error names why it stays.
    [[nodiscard]] std::expected<void, std::string> remove_plain_leftover(const NoteFilePaths& paths);
    [[nodiscard]] std::expected<void, std::string> save();
    [[nodiscard]] std::expected<void, std::string> write_files(const std::filesystem::path& folder);
    [[nodiscard]] bool locked() const { return encrypted_ && !master_key_; }
    [[nodiscard]] std::size_t visible_count() const;
    NoteItem* find(std::string_view id);
    void forget_key();
    // `loaded_from`, else the current data folder.
    [[nodiscard]] std::filesystem::path folder() const;
    [[nodiscard]] std::expected<crypto::SecretBytes, std::string> unwrap_key_file(std::string_view password) const;
    // Takes the key over: decrypts "notes.dat", lays the current layout over it, makes
    // "notes.hello" when allowed and missing, holds the key and saves. On failure the key is
    // released and the store is unchanged.
    [[nodiscard]] std::expected<void, std::string> open_notes(crypto::SecretBytes key);
    // `unwrap_key_file`, then `open_notes`.
    [[nodiscard]] std::expected<void, std::string> open_with_password(std::string_view password);

    std::mutex mutex_;
    std::vector<NoteItem> notes_;
    std::string notice_;
    std::string save_error_;
    std::optional<std::filesystem::path> loaded_from_;
    std::optional<std::filesystem::path> unread_file_;
    bool retrying_unread_ = false;
    std::optional<crypto::SecretBytes> master_key_;
    std::uint32_t max_count_ = 3;
    std::chrono::system_clock::time_point updated_{};
    bool encrypted_ = false;
    bool allow_hello_ = true;
    std::uint64_t revision_ = 0;
    bool unsaved_ = false;  // a change kept by `NoteSave::Later`
};

// The one store of the process, made empty on first use; `config::reload_data_stores` reloads it.
[[nodiscard]] NoteStore& note_store();

// Deletes "notes.hello" of the current data folder, ignoring every error. Takes no store lock.
void delete_notes_hello_file();

}  // namespace kx::notes
