// The password life cycle of the note store: set, change, remove, unlock with the password or
// with the Windows Hello key file, and opening "notes.dat" into the store.
#include <map>

#include "kx/core/config/data_dir.h"
#include "kx/core/file_io.h"
#include "kx/core/note_crypto.h"
#include "kx/core/note_store.h"

namespace kx::notes {
namespace {

namespace fs = std::filesystem;

// Makes "notes.hello" for `key`; every failure is ignored (it only disables the Hello unlock).
bool write_hello_file(const fs::path& path, const crypto::SecretBytes& key) {
    const std::expected<std::string, std::string> hello = wrap_key_with_dpapi(key);
    return hello && write_file_replacing(path, *hello).has_value();
}

// The layout of the store's notes (a locked store's, changed while locked) laid over the
// decrypted ones; for an id held twice the later note counts.
void lay_layout_over(std::vector<NoteItem>& decrypted, const std::vector<NoteItem>& layout) {
    std::map<std::string_view, const NoteItem*> by_id;
    for (const NoteItem& n : layout) {
        by_id[n.id] = &n;
    }
    for (NoteItem& n : decrypted) {
        n.color = normalize_note_color(n.color);
        n.loaded = true;
        const auto it = by_id.find(n.id);
        if (it == by_id.end()) {
            continue;
        }
        const NoteItem& m = *it->second;
        n.x_ratio = m.x_ratio;
        n.y_ratio = m.y_ratio;
        n.height = m.height;
        n.folded = m.folded;
        n.display_height = m.display_height;
        n.hidden = m.hidden;
        n.pinned = m.pinned;
        if (m.width > 0) {
            n.width = m.width;
        }
    }
}

}  // namespace

fs::path NoteStore::folder() const {
    return loaded_from_ ? *loaded_from_ : config::resolve_data_dir();
}

std::expected<crypto::SecretBytes, std::string> NoteStore::unwrap_key_file(std::string_view password) const {
    const std::expected<std::string, std::string> key_file = core::read_file(note_file_paths(folder()).key);
    if (!key_file) {
        return std::unexpected(key_file.error());
    }
    return unwrap_key_with_password(password, *key_file);
}

std::expected<void, std::string> NoteStore::open_with_password(std::string_view password) {
    std::expected<crypto::SecretBytes, std::string> key = unwrap_key_file(password);
    if (!key) {
        return std::unexpected(key.error());
    }
    return open_notes(std::move(*key));
}

std::expected<void, std::string> NoteStore::open_notes(crypto::SecretBytes key) {
    const NoteFilePaths paths = note_file_paths(folder());
    const std::expected<std::string, std::string> dat = core::read_file(paths.dat);
    if (!dat) {
        return std::unexpected(dat.error());
    }
    const std::expected<crypto::SecretBytes, std::string> plain = open_notes_dat(key, *dat);
    if (!plain) {
        return std::unexpected(plain.error());
    }
    std::expected<std::vector<NoteItem>, std::string> decrypted =
        json::parse_json<std::vector<NoteItem>>(plain->view());
    if (!decrypted) {
        return std::unexpected(decrypted.error());
    }
    lay_layout_over(*decrypted, notes_);
    if (allow_hello_ && !core::path_exists(paths.hello)) {
        (void)write_hello_file(paths.hello, key);
    }
    notes_ = std::move(*decrypted);
    master_key_ = std::move(key);  // a key held before is wiped by the assignment
    ++revision_;
    (void)save();  // a fresh nonce for "notes.dat"; a failure is logged by `save`
    return {};
}

std::expected<void, std::string> NoteStore::set_notes_password(std::string_view password) {
    if (password.empty()) {
        return std::unexpected(std::string("密码不能为空"));
    }
    std::lock_guard lock(mutex_);
    ensure_loaded();
    if (encrypted_) {
        return std::unexpected(std::string("已经设置了密码，请使用修改密码"));
    }
    std::expected<crypto::Bytes, std::string> random = crypto::random_bytes(crypto::kAesKeyBytes);
    if (!random) {
        return std::unexpected(random.error());
    }
    crypto::SecretBytes key(std::move(*random));
    const std::expected<std::string, std::string> wrapped = wrap_key_with_password(password, key);
    if (!wrapped) {
        return std::unexpected(wrapped.error());
    }
    const NoteFilePaths paths = note_file_paths(folder());
    if (auto written = write_file_replacing(paths.key, *wrapped); !written) {
        return written;
    }
    const bool hello_written = allow_hello_ && write_hello_file(paths.hello, key);
    const bool meta_existed = core::path_exists(paths.meta);
    encrypted_ = true;
    master_key_ = std::move(key);
    ++revision_;
    if (auto saved = save(); !saved) {
        // Back to plain mode: left encrypted, the next save would seal the store while the
        // plaintext "notes.json" stayed on disk for good. "notes.dat" is never left half written.
        encrypted_ = false;
        forget_key();
        core::remove_quietly(paths.key);
        if (hello_written) {
            core::remove_quietly(paths.hello);
        }
        if (!meta_existed) {
            core::remove_quietly(paths.meta);
        }
        return saved;
    }
    if (auto removed = remove_plain_leftover(paths); !removed) {
        return std::unexpected("密码已设置，但明文便条文件仍在（" + removed.error() + "），下次读取或保存时会再删除");
    }
    return {};
}

std::expected<void, std::string> NoteStore::change_notes_password(std::string_view old_password,
                                                                  std::string_view new_password) {
    if (new_password.empty()) {
        return std::unexpected(std::string("新密码不能为空"));
    }
    std::lock_guard lock(mutex_);
    ensure_loaded();
    if (!encrypted_) {
        return std::unexpected(std::string("当前未设置密码"));
    }
    std::expected<crypto::SecretBytes, std::string> key = unwrap_key_file(old_password);
    if (!key) {
        return std::unexpected(key.error());
    }
    // A locked store is opened before "notes.key" changes, so a reported failure never leaves
    // the new password in force.
    if (locked()) {
        if (auto opened = open_notes(key->clone()); !opened) {
            return opened;
        }
    }
    const std::expected<std::string, std::string> wrapped = wrap_key_with_password(new_password, *key);
    if (!wrapped) {
        return std::unexpected(wrapped.error());
    }
    const NoteFilePaths paths = note_file_paths(folder());
    if (auto written = write_file_replacing(paths.key, *wrapped); !written) {
        return written;
    }
    if (core::path_exists(paths.hello)) {
        (void)write_hello_file(paths.hello, *key);
    }
    if (auto removed = remove_plain_leftover(paths); !removed) {
        return std::unexpected("密码已修改，但明文便条文件仍在（" + removed.error() + "），下次读取或保存时会再删除");
    }
    return {};  // the unwrapped copy is wiped on leaving
}

std::expected<void, std::string> NoteStore::remove_notes_password(std::string_view password) {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    if (!encrypted_) {
        return {};
    }
    if (auto opened = open_with_password(password); !opened) {
        return opened;
    }
    crypto::SecretBytes kept = master_key_->clone();
    encrypted_ = false;
    forget_key();
    ++revision_;
    if (auto saved = save(); !saved) {
        // Back to encrypted and unlocked: in plain mode later edits would go to a "notes.json"
        // that the next start ignores while the encrypted files stand.
        encrypted_ = true;
        master_key_ = std::move(kept);
        return saved;
    }
    const NoteFilePaths paths = note_file_paths(folder());
    for (const fs::path& path : {paths.dat, paths.key, paths.hello, paths.meta}) {
        core::remove_quietly(path);
    }
    return {};
}

std::expected<void, std::string> NoteStore::unlock_notes_with_password(std::string_view password) {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    if (!locked()) {
        return {};  // reopening "notes.dat" would drop edits whose sealed save failed
    }
    return open_with_password(password);
}

std::expected<void, std::string> NoteStore::unlock_notes_with_hello() {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    if (!locked()) {
        return {};
    }
    if (!allow_hello_) {
        return std::unexpected(std::string("已关闭 Windows Hello / 指纹解锁"));
    }
    const fs::path hello = note_file_paths(folder()).hello;
    if (!core::path_exists(hello)) {
        return std::unexpected(std::string("尚未在本机启用 Windows Hello 解锁，请先用密码解锁一次"));
    }
    const std::expected<std::string, std::string> bytes = core::read_file(hello);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    std::expected<crypto::SecretBytes, std::string> key = unwrap_key_with_dpapi(*bytes);
    if (!key) {
        return std::unexpected(key.error());
    }
    return open_notes(std::move(*key));
}

}  // namespace kx::notes
