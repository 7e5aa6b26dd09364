#pragma once

// Sticky notes and WebDAV sections.

#include "kx/core/json/codec.h"

#include <string>

namespace kx::config {

// The colour of a new note, "#RRGGBB". Owned by the note store; the notes section uses it as
// the default of `default_color`.
[[nodiscard]] std::string default_note_color();

// TODO(#5): the remaining members, in key order.
struct NotesCfg {
    std::string default_color = default_note_color();

    static const json::RecordSchema<NotesCfg>& json_schema();
    bool operator==(const NotesCfg&) const = default;
};

// TODO(#5): members, in key order.
struct WebDavCfg {
    static const json::RecordSchema<WebDavCfg>& json_schema();
    bool operator==(const WebDavCfg&) const = default;
};

}  // namespace kx::config
