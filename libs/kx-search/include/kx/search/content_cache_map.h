#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace kx::search {

// One document's text as it was at `stamp` (its index modification time, seconds since 1970).
// An empty text records that the document had none.
struct ContentEntry {
    std::uint32_t stamp = 0;
    std::string text;

    bool operator==(const ContentEntry&) const = default;
};

// Document texts by ASCII-lower-cased full path (UTF-8).
using ContentCache = std::unordered_map<std::string, ContentEntry>;

}  // namespace kx::search
