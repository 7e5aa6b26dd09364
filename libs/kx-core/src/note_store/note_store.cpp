/*
 * Holds the notes of one data folder in memory and mirrors them to disk, either as plain JSON or
 * as a sealed file with an unencrypted layout file beside it. Which form applies is decided by the
 * files found at loading, and an encrypted store starts locked, with layout but no titles or
 * texts. Public methods take the mutex, and those that need the notes call `ensure_loaded` first;
 * the private helpers expect the mutex to be held. A change edits the list, raises the revision
 * and writes the full list again. A failed save does not undo the change in memory; its message is
 * kept for `notes_last_error`.
 */
#include "kx/core/note_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <system_error>

#include "kx/core/config/backups.h"
#include "kx/core/config/base64.h"
#include "kx/core/config/data_dir.h"
#include "kx/core/config/store.h"
#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/file_io.h"
#include "kx/core/note_crypto.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"

namespace kx::notes {
namespace {

namespace fs = std::filesystem;

// Text past kMaxNoteTextChars is dropped without a notice; titles are not cut.
std::string cut_text(std::string_view text) {
    return std::string(core::utf8_prefix(text, kMaxNoteTextChars));
}

// "n" + local "%y%m%d%H%M%S" + four hex digits of a random UUID.
std::string new_note_id(const core::LocalDateTime& now) {
    // Twelve digits and the terminating zero need 13 of the 16 bytes. A note made on 2031-03-07 at
    // 09:05:02 gets "n310307090502" plus the four hex digits.
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d", now.year % 100, now.month, now.day, now.hour,
                  now.minute, now.second);
    std::string id = "n";
    id += stamp;
    id += crypto::uuid_v4_hex().substr(0, 4);
    return id;
}

NoteItem from_meta(const NoteMeta& m) {
    NoteItem n;
    n.id = m.id;
    n.color = normalize_note_color(m.color);
    n.x_ratio = m.x_ratio;
    n.y_ratio = m.y_ratio;
    n.width = m.width;
    n.height = m.height;
    n.folded = m.folded;
    n.display_height = m.display_height;
    n.created_at = m.created_at;
    n.updated_at = m.updated_at;
    n.hidden = m.hidden;
    n.pinned = m.pinned;
    n.loaded = false;
    return n;
}

NoteMeta to_meta(const NoteItem& n) {
    return NoteMeta{.id = n.id,
                    .color = n.color,
                    .x_ratio = n.x_ratio,
                    .y_ratio = n.y_ratio,
                    .width = n.width,
                    .height = n.height,
                    .folded = n.folded,
                    .display_height = n.display_height,
                    .created_at = n.created_at,
                    .updated_at = n.updated_at,
                    .hidden = n.hidden,
                    .pinned = n.pinned};
}

std::string visible_limit_notice(std::uint32_t max_count) {
    return core::fill_template("桌面最多同时显示 {} 张便条", {std::to_string(max_count)});
}

}  // namespace

// The hook is constructed after the store and so destroyed before it. The lambda needs no capture
// because the store is static.
NoteStore& note_store() {
    static NoteStore store;
    // A restored backup replaced the files: they are read again.
    static const config::DataReloadHook reload([] { store.reload_notes(); });
    return store;
}

// Removes the file only and leaves the store's own setting alone. While that setting still allows
// Hello, the next successful unlock with the password writes the file again.
void delete_notes_hello_file() {
    core::remove_quietly(note_file_paths(config::resolve_data_dir()).hello);
}

// ---- Loading and saving (the mutex is held) ----

void NoteStore::forget_key() {
    master_key_.reset();  // SecretBytes wipes itself
}

void NoteStore::ensure_loaded() {
    // The folder is resolved at each call, so a changed data directory is noticed at the next
    // access and its notes replace those in memory.
    const fs::path folder = config::resolve_data_dir();
    // A file that could be neither read nor set aside is read again at each access.
    if (!loaded_from_ || *loaded_from_ != folder || unread_file_) {
        load(folder);
    }
}

// Starts from nothing: layout changes still waiting for `save_notes` are dropped, and an encrypted
// store comes back locked because its key is forgotten. `loaded_from_` is set first since
// `folder()` answers from it.
void NoteStore::load(const fs::path& folder) {
    loaded_from_ = folder;
    unsaved_ = false;
    notes_.clear();
    forget_key();
    notice_.clear();
    // A file still unread is read again at each access: it is logged once.
    retrying_unread_ = unread_file_.has_value();
    // Cleared only after `retrying_unread_` was taken from it; the loaders below set it again if
    // the file still cannot be handled.
    unread_file_.reset();
    ++revision_;
    const NoteFilePaths paths = note_file_paths(folder);
    for (const fs::path& path : {paths.json, paths.dat, paths.key, paths.hello, paths.meta}) {
        (void)core::remove_stale_temp_files(path);
    }
    // Both files are required. `set_notes_password` writes "notes.key" before "notes.dat", so a
    // run that stopped between the two is still read as plain, with "notes.json" intact.
    // `remove_notes_password` deletes "notes.dat" first, so a stop after that also leaves a plain
    // store.
    encrypted_ = core::path_exists(paths.key) && core::path_exists(paths.dat);
    if (encrypted_) {
        (void)remove_plain_leftover(paths);
        load_encrypted_layout(paths);
    } else {
        load_plain(paths);
    }
}

// With a copy made, the store goes on without the file's content and later saves may replace the
// original. Without one, `unread_file_` makes `save` refuse, so the only copy is not overwritten.
void NoteStore::keep_unread_unless_set_aside(const fs::path& path) {
    const std::expected<fs::path, std::string> copy = core::copy_aside_corrupt(path);
    if (copy) {
        return;
    }
    if (!retrying_unread_) {
        core::diag_log_warn("便条文件无法读取也无法备份，暂不保存: " + copy.error());
    }
    unread_file_ = path;
}

std::expected<void, std::string> NoteStore::remove_plain_leftover(const NoteFilePaths& paths) {
    std::error_code ec;
    if (!fs::is_regular_file(paths.json, ec)) {
        return {};  // a folder of that name is not the notes
    }
    // `fs::remove` returns false without an error when the file is already gone, which counts as
    // success. Only an error with the file still present is reported.
    if (!fs::remove(paths.json, ec) && ec && core::path_exists(paths.json)) {
        const std::string error = "notes.json 无法删除: " + ec.message();
        core::diag_log_warn("加密模式下残留的明文便条文件" + error);
        return std::unexpected(error);
    }
    return {};
}

// Without "notes.meta.json" the locked store merely shows no notes. Their texts are still in
// "notes.dat", and unlocking brings them back with the layout sealed there.
void NoteStore::load_encrypted_layout(const NoteFilePaths& paths) {
    if (!core::path_exists(paths.meta)) {
        return;
    }
    const std::expected<std::string, std::string> text = core::read_utf8_file(paths.meta);
    if (!text) {
        if (!retrying_unread_) {
            core::diag_log_warn("notes.meta.json 读取失败: " + text.error());
        }
        keep_unread_unless_set_aside(paths.meta);
        return;
    }
    std::expected<MetaFile, std::string> meta = json::parse_json<MetaFile>(core::skip_byte_order_marks(*text));
    if (!meta) {
        keep_unread_unless_set_aside(paths.meta);
        return;
    }
    updated_ = meta->updated;
    for (const NoteMeta& m : meta->notes) {
        notes_.push_back(from_meta(m));
    }
}

void NoteStore::load_plain(const NoteFilePaths& paths) {
    if (!core::path_exists(paths.json)) {
        return;
    }
    const std::expected<std::string, std::string> text = core::read_utf8_file(paths.json);
    if (!text) {
        if (!retrying_unread_) {
            core::diag_log_warn("notes.json 读取失败: " + text.error());
        }
        keep_unread_unless_set_aside(paths.json);
        return;
    }
    const std::string cleaned = config::clean_json_text(core::skip_byte_order_marks(*text));
    std::expected<std::vector<NoteItem>, std::string> notes = json::parse_json<std::vector<NoteItem>>(cleaned);
    if (!notes) {
        keep_unread_unless_set_aside(paths.json);
        return;
    }
    for (NoteItem& n : *notes) {
        n.color = normalize_note_color(n.color);
        n.loaded = true;
    }
    // Replaced only after the whole file has parsed, so a damaged file never gives a partial list.
    notes_ = std::move(*notes);
    std::error_code ec;
    const fs::file_time_type modified = fs::last_write_time(paths.json, ec);
    // The plain file is a bare array with no time stamp of its own, so the file's modification
    // time stands in, or the current time if that cannot be read.
    updated_ = ec ? std::chrono::system_clock::now()
                  : std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                        std::chrono::file_clock::to_sys(modified));
}

// In encrypted mode the layout goes out first and the sealed notes second. If the second step
// fails, the new layout is already on disk while "notes.dat" has not been replaced by this call.
std::expected<void, std::string> NoteStore::write_files(const fs::path& folder) {
    const NoteFilePaths paths = note_file_paths(folder);
    if (!encrypted_) {
        return write_file_replacing(paths.json, notes_json_text(notes_));
    }
    MetaFile meta{.version = 1, .updated = updated_, .notes = {}};
    for (const NoteItem& n : notes_) {
        meta.notes.push_back(to_meta(n));
    }
    std::string meta_text;
    json::write_json(meta, meta_text);
    if (auto written = write_file_replacing(paths.meta, meta_text); !written) {
        return written;
    }
    if (!master_key_) {
        return {};  // locked: "notes.dat" keeps the texts as they were
    }
    std::string plaintext = notes_json_text(notes_);
    std::expected<std::string, std::string> sealed = seal_notes(*master_key_, plaintext);
    // Wiped before the result is checked, so the clear text is also erased when sealing fails.
    crypto::secure_zero(plaintext.data(), plaintext.size());
    if (!sealed) {
        return std::unexpected(sealed.error());
    }
    return write_file_replacing(paths.dat, *sealed);
}

// Writes the whole list, not a difference, so a change whose save failed goes out with the next
// one that succeeds. While a file is unread nothing is written at all.
std::expected<void, std::string> NoteStore::save() {
    if (unread_file_) {
        const std::string error = "便条文件无法读取，未保存以免覆盖: " + core::path_to_utf8(*unread_file_);
        core::diag_log_warn(error);
        save_error_ = error;
        return std::unexpected(error);
    }
    unsaved_ = false;
    // Set before writing because the value goes into "notes.meta.json"; the sync package reports
    // it as well.
    updated_ = std::chrono::system_clock::now();
    std::expected<void, std::string> written = write_files(folder());
    // Done only after a successful write, so the plain file is not deleted ahead of its encrypted
    // replacement.
    if (written && encrypted_) {
        (void)remove_plain_leftover(note_file_paths(folder()));
    }
    if (!written) {
        // Never the notes themselves: the error names a file and the system's reason.
        core::diag_log_warn("便条保存失败: " + written.error());
        save_error_ = written.error();
        return written;
    }
    save_error_.clear();
    return {};
}

// ---- Queries ----

std::size_t NoteStore::visible_count() const {
    return static_cast<std::size_t>(std::ranges::count_if(notes_, [](const NoteItem& n) { return !n.hidden; }));
}

// The pointer refers into `notes_` and is good only while the mutex is held and the list neither
// grows, shrinks nor reloads. For an id held twice the first note is found.
NoteItem* NoteStore::find(std::string_view id) {
    const auto it = std::ranges::find_if(notes_, [id](const NoteItem& n) { return n.id == id; });
    return it == notes_.end() ? nullptr : &*it;
}

// Returns a copy that the caller can use after the mutex is released. In a locked store the titles
// and texts in it are empty.
std::vector<NoteItem> NoteStore::list_notes() {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    return notes_;
}

std::vector<NoteItem> NoteStore::list_visible_notes() {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    std::vector<NoteItem> out;
    std::ranges::copy_if(notes_, std::back_inserter(out), [](const NoteItem& n) { return !n.hidden; });
    return out;
}

bool NoteStore::notes_encrypted() {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    return encrypted_;
}

bool NoteStore::notes_unlocked() {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    return !locked();
}

// Hidden notes count too, while widths of zero or less are skipped. The clamp keeps the answer
// from exceeding the default: if every note is wider than kDefaultNoteWidth, that default is
// returned.
double NoteStore::narrowest_note_width() {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    std::optional<double> narrowest;
    for (const NoteItem& n : notes_) {
        if (n.width > 0 && (!narrowest || n.width < *narrowest)) {
            narrowest = n.width;
        }
    }
    return narrowest ? std::clamp(*narrowest, kMinNoteWidth, kDefaultNoteWidth) : kDefaultNoteWidth;
}

// A notice about a refused action hides a save error until it is cleared by a reload or by a
// successful create, delete or show/hide.
std::string NoteStore::notes_last_error() {
    std::lock_guard lock(mutex_);
    return notice_.empty() ? save_error_ : notice_;
}

// Does not load anything, so a changed data folder shows up only after another method has accessed
// the store. While a file stays unread, each such access reloads and raises the number.
std::uint64_t NoteStore::revision() {
    std::lock_guard lock(mutex_);
    return revision_;
}

// An encrypted store is packed from its files as they stand, so it needs neither the password nor
// an unlocked state. Layout changes still waiting for `save_notes` are not in the files and so not
// in the package.
std::expected<NotesSyncPackage, std::string> NoteStore::build_notes_sync_package() {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    const NoteFilePaths paths = note_file_paths(folder());
    NotesSyncPackage package;
    package.computer = core::get_env("COMPUTERNAME").value_or("PC");
    package.encrypted = encrypted_;
    if (encrypted_) {
        const std::expected<std::string, std::string> dat = core::read_file(paths.dat);
        if (!dat) {
            return std::unexpected(dat.error());
        }
        const std::expected<std::string, std::string> key = core::read_file(paths.key);
        if (!key) {
            return std::unexpected(key.error());
        }
        package.data = config::base64_encode(*dat);
        package.key = config::base64_encode(*key);
    } else if (core::path_exists(paths.json)) {
        const std::expected<std::string, std::string> json = core::read_file(paths.json);
        if (!json) {
            return std::unexpected(json.error());
        }
        package.data = config::base64_encode(*json);
    } else {
        // No plain file exists yet, so the list in memory is packed instead; an empty store gives
        // an empty array.
        std::string compact;
        json::write_json(notes_, compact, json::JsonStyle::Compact);
        package.data = config::base64_encode(compact);
    }
    package.saved_at = core::to_local_date_time(updated_);
    return package;
}

// ---- Changes ----

std::optional<NoteItem> NoteStore::create_note(std::string_view title,
                                               std::string_view text,
                                               std::string_view color,
                                               double width,
                                               double height) {
    // A refusal leaves its reason in `notice_` and changes nothing. A returned note means it is in
    // the list, not that it reached the disk; a failed save is told by `notes_last_error`.
    std::lock_guard lock(mutex_);
    ensure_loaded();
    if (locked()) {
        notice_ = "便条已锁定，请先解锁再新建";
        return std::nullopt;
    }
    // `save` would refuse, and the next access would reload the list and lose the new note.
    if (unread_file_) {
        notice_ = "便条文件暂时无法读取，请稍后再试";
        return std::nullopt;
    }
    const std::size_t visible = visible_count();
    if (visible >= max_count_) {
        notice_ = visible_limit_notice(max_count_);
        return std::nullopt;
    }
    if (notes_.size() >= kMaxNotes) {
        notice_ = core::fill_template("便条总数已达上限（{}）", {std::to_string(kMaxNotes)});
        return std::nullopt;
    }
    const core::LocalDateTime now = core::local_now();
    NoteItem n;
    n.id = new_note_id(now);
    n.title = std::string(title);
    n.text = cut_text(text);
    n.color = normalize_note_color(color);
    n.x_ratio = 0.62;
    // Each visible note moves the next one down by 0.03 so they do not cover each other exactly: 0
    // visible gives 0.30, 5 give 0.45, and the cap stops at 0.70.
    n.y_ratio = 0.3 + std::min(0.03 * static_cast<double>(visible), 0.4);
    n.width = width >= kMinNoteWidth ? width : kDefaultNoteWidth;  // NaN too
    // Zero is a valid height and is kept; a negative value or NaN gives the default.
    n.height = height >= 0 ? height : kDefaultNoteHeight;
    n.created_at = now;
    n.updated_at = now;
    n.loaded = true;
    notes_.push_back(n);
    notice_.clear();
    ++revision_;
    (void)save();
    return n;
}

// Replaces the whole record, layout and hidden state included, so the caller should pass a
// complete note. An unknown id or a locked store is ignored without a notice.
void NoteStore::update_note(const NoteItem& note) {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    NoteItem* target = locked() ? nullptr : find(note.id);
    if (target == nullptr) {
        return;
    }
    *target = note;
    target->color = normalize_note_color(note.color);
    target->text = cut_text(note.text);
    target->updated_at = core::local_now();
    target->loaded = true;
    ++revision_;
    (void)save();
}

// Leaves position, size and visibility as they are, unlike `update_note`. True means the note was
// found and changed, even if saving failed.
bool NoteStore::update_note_content(std::string_view id,
                                    std::string_view title,
                                    std::string_view text,
                                    std::string_view color) {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    NoteItem* target = locked() ? nullptr : find(id);
    if (target == nullptr) {
        return false;
    }
    target->title = std::string(title);
    target->text = cut_text(text);
    target->color = normalize_note_color(color);
    target->updated_at = core::local_now();
    ++revision_;
    (void)save();
    return true;
}

bool NoteStore::delete_note(std::string_view id) {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    // A locked store cannot rewrite "notes.dat", so a note deleted now would return at the next
    // unlock.
    if (locked()) {
        notice_ = "便条已锁定，请先解锁再删除";
        return false;
    }
    if (std::erase_if(notes_, [id](const NoteItem& n) { return n.id == id; }) == 0) {
        return false;
    }
    notice_.clear();
    ++revision_;
    (void)save();
    return true;
}

bool NoteStore::set_note_hidden(std::string_view id, bool hidden) {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    // A note already on show must not be stopped by the limit. With a limit of 3 and three
    // visible, showing one of those succeeds and showing a fourth is refused.
    const bool shown_already = std::ranges::any_of(notes_, [id](const NoteItem& n) { return !n.hidden && n.id == id; });
    if (!hidden && !shown_already && visible_count() >= max_count_) {
        notice_ = visible_limit_notice(max_count_);
        return false;
    }
    NoteItem* target = find(id);
    if (target == nullptr) {
        return false;
    }
    target->hidden = hidden;
    notice_.clear();
    ++revision_;
    (void)save();
    return true;
}

// Works on a locked store too: the flag is saved in "notes.meta.json" and laid over the decrypted
// note at unlock.
bool NoteStore::set_note_pinned(std::string_view id, bool pinned) {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    NoteItem* target = find(id);
    if (target == nullptr) {
        return false;
    }
    target->pinned = pinned;
    ++revision_;
    (void)save();
    return true;
}

void NoteStore::set_note_geometry(std::string_view id,
                                  double x_ratio,
                                  double y_ratio,
                                  double width,
                                  double height,
                                  bool folded,
                                  double display_height,
                                  NoteSave when) {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    NoteItem* target = find(id);
    if (target == nullptr) {
        return;
    }
    // Positions are fractions, so 1.2 is stored as 1.0 and -0.1 as 0.0.
    target->x_ratio = std::clamp(x_ratio, 0.0, 1.0);
    target->y_ratio = std::clamp(y_ratio, 0.0, 1.0);
    // While locked only the position is taken; size and folding keep the values from the layout
    // file, so the unlocked note gets them back.
    if (!locked()) {
        target->width = std::clamp(width, kMinNoteWidth, 520.0);
        target->height = std::clamp(height, 0.0, 620.0);
        target->folded = folded;
        target->display_height = display_height;
    }
    ++revision_;
    // The change waits in memory for `save_notes` or for any other save, whichever comes first.
    if (when == NoteSave::Later) {
        unsaved_ = true;
        return;
    }
    (void)save();
}

// Does not call `ensure_loaded`: after a change of folder that would load the new one and drop the
// waiting changes. Without it they go to the folder they were loaded from.
void NoteStore::save_notes() {
    std::lock_guard lock(mutex_);
    if (unsaved_) {
        (void)save();
    }
}

// The notes stay in the list with their layout, so they can still be placed and hidden. Each
// string is zeroed before `clear`, which only resets the length and would leave the characters in
// the buffer. Copies handed out earlier are not reached.
void NoteStore::lock_notes() {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    if (!encrypted_) {
        return;
    }
    forget_key();
    for (NoteItem& n : notes_) {
        crypto::secure_zero(n.title.data(), n.title.size());
        crypto::secure_zero(n.text.data(), n.text.size());
        n.title.clear();
        n.text.clear();
        n.loaded = false;
    }
    ++revision_;
}

// Loads even when the folder is the same, which `ensure_loaded` would skip.
void NoteStore::reload_notes() {
    std::lock_guard lock(mutex_);
    load(config::resolve_data_dir());
}

// Keeps the limit within 1 to 10: -3 and 0 give 1, 5 stays 5, 50 gives 10. Notes already visible
// stay so until `enforce_visible_limit` runs.
void NoteStore::set_notes_max_count(std::int32_t n) {
    std::lock_guard lock(mutex_);
    max_count_ = n < 2 ? 1u : static_cast<std::uint32_t>(std::min(n, 10));
}

// Only the flag changes; an existing "notes.hello" stays on disk, but `unlock_notes_with_hello`
// refuses to use it while the flag is off.
void NoteStore::set_notes_allow_hello(bool allow) {
    std::lock_guard lock(mutex_);
    allow_hello_ = allow;
}

bool NoteStore::notes_allow_hello() {
    std::lock_guard lock(mutex_);
    return allow_hello_;
}

void NoteStore::enforce_visible_limit() {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    std::vector<NoteItem*> visible;
    for (NoteItem& n : notes_) {
        if (!n.hidden) {
            visible.push_back(&n);
        }
    }
    if (visible.size() <= max_count_) {
        return;
    }
    // The earliest created notes are hidden first, and ties keep their list order. With a limit of
    // 3 and five visible, the two oldest go. The sort moves only pointers, so the order of
    // `notes_` is unchanged.
    std::ranges::stable_sort(visible, {}, [](const NoteItem* n) { return n->created_at; });
    for (std::size_t i = 0; i < visible.size() - max_count_; ++i) {
        visible[i]->hidden = true;
    }
    ++revision_;
    (void)save();
}

}  // namespace kx::notes
