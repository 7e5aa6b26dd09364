#include "kx/core/config/notes.h"

#include "kx/core/config/password_protection.h"
#include "kx/core/diagnostics.h"

#include <vector>

namespace kx::config {
namespace {

std::vector<json::Field<NotesCfg>> notes_fields() {
    using json::field;
    return {
        field("visible", &NotesCfg::visible),
        field("default_color", &NotesCfg::default_color),
        field("default_width", &NotesCfg::default_width),
        field("default_height", &NotesCfg::default_height),
        field("auto_lock_minutes", &NotesCfg::auto_lock_minutes),
        field("allow_hello", &NotesCfg::allow_hello),
        field("edit_on_create", &NotesCfg::edit_on_create),
        field("max_count", &NotesCfg::max_count),
        field("opacity", &NotesCfg::opacity),
    };
}

void read_stored_password(std::string stored, WebDavCfg& cfg) {
    if (!is_protected_password(stored)) {
        cfg.password = std::move(stored);  // an older plain value; protected on the next save
        cfg.stored_password = {};
        return;
    }
    auto opened = open_password(stored);
    // A value sealed for another account or machine is kept, never used as the password.
    cfg.password = opened ? std::move(*opened) : std::string();
    cfg.stored_password = {std::move(stored), cfg.password};
}

std::string stored_password_text(const WebDavCfg& cfg) {
    if (!cfg.stored_password.text.empty() && cfg.password == cfg.stored_password.opened) {
        return cfg.stored_password.text;
    }
    auto sealed = protect_password(cfg.password);
    if (sealed) {
        return std::move(*sealed);
    }
    // Never stored in the clear: the password is lost from the file, not exposed in it.
    core::diag_log_warn("WebDAV 密码无法加密保存: " + sealed.error());
    return std::string();
}

json::Field<WebDavCfg> password_field() {
    json::Field<WebDavCfg> f;
    f.key = "password";
    f.read = [](json::JsonReader& reader, WebDavCfg& cfg) {
        std::string stored;
        if (!json::JsonType<std::string>::read(reader, stored)) {
            return false;
        }
        read_stored_password(std::move(stored), cfg);
        return true;
    };
    f.write = [](json::JsonWriter& writer, const WebDavCfg& cfg) { writer.string_value(stored_password_text(cfg)); };
    return f;
}

std::vector<json::Field<WebDavCfg>> webdav_fields() {
    using json::field;
    return {
        field("enabled", &WebDavCfg::enabled),       field("url", &WebDavCfg::url),
        field("username", &WebDavCfg::username),     password_field(),
        field("remote_dir", &WebDavCfg::remote_dir), field("auto_sync", &WebDavCfg::auto_sync),
        field("last_sync", &WebDavCfg::last_sync),
    };
}

// The stored text that a save keeps unopened, or empty.
std::string_view kept_unopened(const WebDavCfg& cfg) {
    return cfg.has_unreadable_password() ? std::string_view(cfg.stored_password.text) : std::string_view();
}

}  // namespace

std::string default_note_color() {
    return "#FFF3B0";
}

const json::RecordSchema<NotesCfg>& NotesCfg::json_schema() {
    static const json::RecordSchema<NotesCfg> schema("NotesCfg", notes_fields());
    return schema;
}

const json::RecordSchema<WebDavCfg>& WebDavCfg::json_schema() {
    static const json::RecordSchema<WebDavCfg> schema("WebDavCfg", webdav_fields());
    return schema;
}

bool WebDavCfg::operator==(const WebDavCfg& other) const {
    return enabled == other.enabled && url == other.url && username == other.username && password == other.password &&
           remote_dir == other.remote_dir && auto_sync == other.auto_sync && last_sync == other.last_sync &&
           kept_unopened(*this) == kept_unopened(other);
}

}  // namespace kx::config
