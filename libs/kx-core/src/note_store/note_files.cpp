// The note records, their JSON tables and the file helpers every note file goes through.
#include "kx/core/note_store.h"

#include <system_error>

#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"

namespace kx::notes {
namespace {

namespace fs = std::filesystem;
using json::field;

// A record without the key gets the current local time in that member, through the set_absent
// hook. The hook captures the member pointer by value because it outlives this call inside the
// schema.
template <class R>
json::Field<R> time_field(std::string_view key, core::LocalDateTime R::*member) {
    json::Field<R> f = field(key, member);
    f.set_absent = [member](R& r) { r.*member = core::local_now(); };
    return f;
}

// The same table serves the plain "notes.json" and the text sealed into "notes.dat", so a field
// added here reaches both. The `loaded` flag has no entry, which is why the code that parses notes
// must set it afterwards.
std::vector<json::Field<NoteItem>> note_fields() {
    return {
        field("id", &NoteItem::id),
        field("title", &NoteItem::title),
        field("text", &NoteItem::text),
        field("color", &NoteItem::color),
        field("x_ratio", &NoteItem::x_ratio),
        field("y_ratio", &NoteItem::y_ratio),
        field("width", &NoteItem::width),
        field("height", &NoteItem::height),
        field("folded", &NoteItem::folded),
        field("display_height", &NoteItem::display_height),
        field("hidden", &NoteItem::hidden),
        field("pinned", &NoteItem::pinned),
        time_field("created_at", &NoteItem::created_at),
        time_field("updated_at", &NoteItem::updated_at),
    };
}

// Title and text have no entry, because this table is written unencrypted beside "notes.dat". Any
// field added here is readable on disk without the password. It also has to be copied in `to_meta`
// and `from_meta`, and, to survive an unlock, in `lay_layout_over`.
std::vector<json::Field<NoteMeta>> meta_fields() {
    using json::required;
    return {
        field("id", &NoteMeta::id, required),
        field("color", &NoteMeta::color, required),
        field("x_ratio", &NoteMeta::x_ratio, required),
        field("y_ratio", &NoteMeta::y_ratio, required),
        field("width", &NoteMeta::width, required),
        field("height", &NoteMeta::height, required),
        field("folded", &NoteMeta::folded, required),
        field("display_height", &NoteMeta::display_height, required),
        field("created_at", &NoteMeta::created_at, required),
        field("updated_at", &NoteMeta::updated_at, required),
        field("hidden", &NoteMeta::hidden, required),
        field("pinned", &NoteMeta::pinned, required),
    };
}

// Built by hand because the member is a time point, while the file holds RFC 3339 text in UTC.
// Text that does not parse fails the read with the allowed years in the message, and `m.updated`
// keeps its former value.
json::Field<MetaFile> updated_field() {
    json::Field<MetaFile> f;
    f.key = "updated";
    f.required = true;
    f.read = [](json::JsonReader& reader, MetaFile& m) {
        std::string text;
        if (!reader.read_string(text, "an RFC 3339 date-time")) {
            return false;
        }
        const auto parsed = core::parse_rfc3339(text);
        if (!parsed) {
            return reader.fail("invalid RFC 3339 date-time \"" + text + "\" (years " +
                               std::to_string(core::kMinRfc3339Year) + " to " + std::to_string(core::kMaxRfc3339Year) +
                               ")");
        }
        m.updated = *parsed;
        return true;
    };
    f.write = [](json::JsonWriter& writer, const MetaFile& m) {
        writer.string_value(core::format_rfc3339_utc(m.updated));
    };
    return f;
}

std::vector<json::Field<MetaFile>> meta_file_fields() {
    return {
        field("version", &MetaFile::version, json::required),
        updated_field(),
        field("notes", &MetaFile::notes, json::required),
    };
}

}  // namespace

// The function-local static is built on the first call, once even when threads race for it, and
// the returned reference stays valid for later callers.
const json::RecordSchema<NoteItem>& NoteItem::json_schema() {
    static const json::RecordSchema<NoteItem> schema("NoteItem", note_fields());
    return schema;
}

const json::RecordSchema<NoteMeta>& NoteMeta::json_schema() {
    static const json::RecordSchema<NoteMeta> schema("NoteMeta", meta_fields());
    return schema;
}

const json::RecordSchema<MetaFile>& MetaFile::json_schema() {
    static const json::RecordSchema<MetaFile> schema("MetaFile", meta_file_fields());
    return schema;
}

// Only joins names and touches nothing on disk.
NoteFilePaths note_file_paths(const fs::path& folder) {
    return NoteFilePaths{.json = folder / "notes.json",
                         .dat = folder / "notes.dat",
                         .key = folder / "notes.key",
                         .hello = folder / "notes.hello",
                         .meta = folder / "notes.meta.json"};
}

// Gives "#" and six upper-case hex digits whatever the input: " ##a1b2c3 " becomes "#A1B2C3". Any
// other text, such as the short form "#abc" or an empty string, becomes the default "#FFF3B0". A
// normalized colour passes through unchanged, so repeated calls do no harm.
std::string normalize_note_color(std::string_view text) {
    std::string_view rest = core::trim_white_space(text);
    while (rest.starts_with('#')) {
        rest.remove_prefix(1);
    }
    if (rest.size() != 6) {
        return "#FFF3B0";
    }
    std::string out = "#";
    for (const char c : rest) {
        if (core::hex_digit_value(c) < 0) {
            return "#FFF3B0";
        }
        out.push_back(core::ascii_upper(c));
    }
    return out;
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, std::string_view bytes) {
    return core::write_file_atomic_making_dirs(path, bytes);
}

// The outcome of the copy is dropped here. `NoteStore::load` relies on
// `keep_unread_unless_set_aside` instead, which has to know whether a copy exists.
void set_aside_corrupt(const fs::path& path) {
    if (core::path_exists(path)) {
        (void)core::copy_aside_corrupt(path);
    }
}

// The result holds every title and text in clear. When it is made for sealing, `write_files` wipes
// it after use.
std::string notes_json_text(const std::vector<NoteItem>& notes) {
    std::string out;
    json::write_json(notes, out);
    return out;
}

}  // namespace kx::notes
