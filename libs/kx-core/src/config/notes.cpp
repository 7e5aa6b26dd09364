#include "kx/core/config/notes.h"

#include <vector>

namespace kx::config {
namespace {

std::vector<json::Field<NotesCfg>> notes_fields() {
    using json::field;
    return {
        field("default_color", &NotesCfg::default_color),
    };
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
    static const json::RecordSchema<WebDavCfg> schema("WebDavCfg", {});
    return schema;
}

}  // namespace kx::config
