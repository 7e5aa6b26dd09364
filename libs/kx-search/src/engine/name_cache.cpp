#include "name_cache.h"

#include <algorithm>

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

NameNodes::NameNodes(const SearchIndex& index) {
    std::vector<std::vector<std::uint32_t>> offsets(index.name_chunks.size());
    for_each_entry(index, [&offsets](std::size_t c, std::size_t offset, std::string_view) {
        offsets[c].push_back(static_cast<std::uint32_t>(offset));
    });
    chunk_base.reserve(offsets.size());
    std::uint32_t names = 0;
    for (const std::vector<std::uint32_t>& chunk : offsets) {
        chunk_base.push_back(names);
        names += static_cast<std::uint32_t>(chunk.size());
    }
    // Counting sort of the node ids by name number keeps them ascending within each name.
    std::vector<std::uint32_t> name_of(index.node_count, 0xFFFFFFFFu);
    starts.assign(std::size_t{names} + 1, 0);
    for (std::uint64_t id = 0; id < index.node_count; ++id) {
        const std::uint32_t ref = index.node(static_cast<std::uint32_t>(id)).name_ref;
        const std::uint32_t c = name_ref_chunk(ref);
        if (c >= offsets.size()) {
            stray.push_back(static_cast<std::uint32_t>(id));
            continue;
        }
        const std::vector<std::uint32_t>& in_chunk = offsets[c];
        const auto at = std::lower_bound(in_chunk.begin(), in_chunk.end(), name_ref_offset(ref));
        if (at == in_chunk.end() || *at != name_ref_offset(ref)) {
            stray.push_back(static_cast<std::uint32_t>(id));
            continue;
        }
        name_of[id] = chunk_base[c] + static_cast<std::uint32_t>(at - in_chunk.begin());
        ++starts[name_of[id] + 1];
    }
    for (std::size_t k = 1; k < starts.size(); ++k) {
        starts[k] += starts[k - 1];
    }
    nodes.resize(starts.back());
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::uint64_t id = 0; id < index.node_count; ++id) {
        if (name_of[id] != 0xFFFFFFFFu) {
            nodes[next[name_of[id]]++] = static_cast<std::uint32_t>(id);
        }
    }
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

const NameNodes* name_nodes(const SearchIndex& index) {
    NameCache* cache = index.name_cache.get();
    if (cache == nullptr) {
        return nullptr;
    }
    std::call_once(cache->nodes_once, [&] { cache->nodes = std::make_unique<const NameNodes>(index); });
    return cache->nodes.get();
}

}  // namespace kx::search::detail
