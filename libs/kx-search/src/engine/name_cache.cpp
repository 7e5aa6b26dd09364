#include "name_cache.h"

#include "kx/core/text.h"
#include "kx/search/query.h"
#include "name_entry.h"
#include "search_internal.h"

namespace kx::search::detail {

std::shared_ptr<NameCache> make_name_cache() {
    return std::make_shared<NameCache>();
}

namespace {

// Calls `visit(chunk, offset, bytes)` for every entry, as the name pass reads them.
template <class Visit>
void for_each_entry(const SearchIndex& index, Visit visit) {
    const std::size_t chunks = std::min(index.name_chunks.size(), index.name_chunk_used.size());
    for (std::size_t c = 0; c < chunks; ++c) {
        const NameChunk& chunk = index.name_chunks[c];
        const std::size_t used = std::min<std::size_t>(index.name_chunk_used[c], chunk.size());
        std::size_t offset = 0;
        while (offset < used && chunk[offset] != 0) {
            const RawNameEntry raw = decode_name_entry(chunk, used, offset);
            if (!raw.valid) {
                break;
            }
            visit(c, offset, raw.bytes);
            offset += (chunk[offset] >= 0x80 ? 3 : 2) + raw.bytes.size();
        }
    }
}

}  // namespace

std::uint8_t name_flags_of(std::string_view name) {
    if (is_ascii(name)) {
        return kNameUtf8 | kNameAscii;
    }
    if (!core::is_valid_utf8(name)) {
        return 0;
    }
    const bool lowers_to_ascii =
        name.find("\xC4\xB0") != std::string_view::npos || name.find("\xE2\x84\xAA") != std::string_view::npos;
    return kNameUtf8 | (lowers_to_ascii ? kNameLowersToAscii : 0);
}

SimplifiedNames::SimplifiedNames(const SearchIndex& index) {
    for_each_entry(index, [this](std::size_t c, std::size_t offset, std::string_view bytes) {
        if (!core::is_valid_utf8(bytes) || !contains_han(bytes)) {
            return;
        }
        std::string simplified = to_simplified_uncached(bytes);
        if (simplified != bytes) {
            changed_.emplace(static_cast<std::uint32_t>((c << 18) | offset), std::move(simplified));
        }
    });
}

NameFlags::NameFlags(const SearchIndex& index) : by_chunk(index.name_chunks.size()) {
    for_each_entry(index, [this](std::size_t c, std::size_t, std::string_view bytes) {
        by_chunk[c].push_back(name_flags_of(bytes));
    });
}

const SimplifiedNames* simplified_names(const SearchIndex& index) {
    NameCache* cache = index.name_cache.get();
    if (cache == nullptr) {
        return nullptr;
    }
    std::call_once(cache->simplified_once, [&] { cache->simplified = std::make_unique<const SimplifiedNames>(index); });
    return cache->simplified.get();
}

const NameFlags* name_flags(const SearchIndex& index) {
    NameCache* cache = index.name_cache.get();
    if (cache == nullptr) {
        return nullptr;
    }
    std::call_once(cache->flags_once, [&] { cache->flags = std::make_unique<const NameFlags>(index); });
    return cache->flags.get();
}

}  // namespace kx::search::detail
