#pragma once

// Sticky notes and WebDAV sections.

#include "kx/core/json/codec.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kx::config {

// The colour of a new note, "#RRGGBB". Owned by the note store; the notes section uses it as
// the default of `default_color`.
[[nodiscard]] std::string default_note_color();

// Member initializers are the section default and the missing-key values. Load bearing:
// declaration order is the written key order and the array form's order.
struct NotesCfg {
    bool visible = true;
    std::string default_color = default_note_color();
    double default_width = 236.0;
    double default_height = 0.0;
    int32_t auto_lock_minutes = 0;  // 0 = off
    bool allow_hello = true;
    bool edit_on_create = true;
    int32_t max_count = 3;
    int32_t opacity = 0;  // percent

    static const json::RecordSchema<NotesCfg>& json_schema();
    bool operator==(const NotesCfg&) const = default;
};

// Member initializers are the section default and the missing-key values.
//
// `password` is the plain password, in memory only: the file holds it protected for the
// current user (see password_protection.h). A stored value that cannot be opened here (another
// account or machine) reads as an empty `password` and is written back as it stood while
// `password` stays empty; set a password, or drop the stored one, through `set_password`.
struct WebDavCfg {
    bool enabled = false;
    std::string url;
    std::string username;
    std::string password;
    std::string remote_dir = "Quorrel";
    bool auto_sync = false;
    std::string last_sync;

    // The protected text `password` was read from and what it opened to (empty when it could
    // not be opened). Never stored as such; lets a save keep the stored text unchanged.
    struct StoredPassword {
        std::string text;
        std::string opened;
        bool operator==(const StoredPassword&) const = default;
    };
    StoredPassword stored_password;

    // `WebDavCfg::default`. (`default` is a keyword, hence the name.)
    [[nodiscard]] static WebDavCfg make_default() { return WebDavCfg{}; }

    // Replaces the password; an empty one also drops a stored value that could not be opened.
    void set_password(std::string plain) {
        password = std::move(plain);
        stored_password = {};
    }
    // True when the file holds a protected password this account cannot open.
    [[nodiscard]] bool has_unreadable_password() const {
        return password.empty() && stored_password.opened.empty() && !stored_password.text.empty();
    }

    static const json::RecordSchema<WebDavCfg>& json_schema();
    // Equal settings: the stored form counts only where it is kept unopened.
    bool operator==(const WebDavCfg& other) const;
};

}  // namespace kx::config
