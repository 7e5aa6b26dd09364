#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kx/search/search_index.h"

namespace kx::search::detail {

// One name entry as stored, before any UTF-8 check.
struct RawNameEntry {
    std::string_view bytes;
    std::uint8_t meta = 0;
    bool valid = false;
};

// Decodes the entry at `offset` of `chunk`, whose first `used` bytes hold entries. An entry
// that does not fit inside `used` is not valid.
[[nodiscard]] inline RawNameEntry decode_name_entry(const NameChunk& chunk, std::size_t used, std::size_t offset) {
    if (used > chunk.size() || offset + 2 > used) {
        return {};
    }
    const std::uint8_t* p = chunk.data() + offset;
    std::size_t length = p[0];
    std::size_t header = 2;
    if (length >= 0x80) {
        if (offset + 3 > used) {
            return {};
        }
        length = (static_cast<std::size_t>(p[0] & 0x7F) << 8) | p[1];
        header = 3;
    }
    if (length == 0 || offset + header + length > used) {
        return {};
    }
    const char* text = reinterpret_cast<const char*>(p + header);
    return {std::string_view(text, length), p[header - 1], true};
}

[[nodiscard]] inline RawNameEntry decode_name_entry(const SearchIndex& index, std::uint32_t name_ref) {
    const std::size_t chunk = name_ref_chunk(name_ref);
    if (chunk >= index.name_chunks.size() || chunk >= index.name_chunk_used.size()) {
        return {};
    }
    return decode_name_entry(index.name_chunks[chunk], index.name_chunk_used[chunk], name_ref_offset(name_ref));
}

}  // namespace kx::search::detail
