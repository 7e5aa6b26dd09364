#include "name_cache.h"

#include <algorithm>

#include "kx/core/text.h"
#include "kx/search/pinyin.h"
#include "kx/search/query.h"
#include "name_entry.h"
#include "search_internal.h"

namespace kx::search::detail {

std::shared_ptr<NameCache> make_name_cache() {
    return std::make_shared<NameCache>();
}

namespace {

// Calls `visit(chunk, offset, entry)` for every entry, as the name pass reads them.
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
            visit(c, offset, raw);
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
    return kNameUtf8 | (has_char_lowering_to_ascii(name) ? kNameLowersToAscii : 0);
}

SimplifiedNames::SimplifiedNames(const SearchIndex& index) {
    for_each_entry(index, [this](std::size_t c, std::size_t offset, const RawNameEntry& raw) {
        const std::string_view bytes = raw.bytes;
        if (!core::is_valid_utf8(bytes) || !contains_han(bytes)) {
            return;
        }
        std::string simplified = to_simplified_uncached(bytes);
        if (simplified != bytes) {
            changed_.emplace(static_cast<std::uint32_t>((c << 18) | offset), std::move(simplified));
        }
    });
}

NameTable::NameTable(const SearchIndex& index) {
    const std::size_t chunks = std::min(index.name_chunks.size(), index.name_chunk_used.size());
    chunk_base.assign(chunks + 1, 0);
    chunk_end.assign(chunks, 0);
    std::size_t last_chunk = 0;
    for_each_entry(index, [&](std::size_t c, std::size_t offset, const RawNameEntry& raw) {
        const std::string_view bytes = raw.bytes;
        while (last_chunk < c) {
            chunk_base[++last_chunk] = static_cast<std::uint32_t>(refs.size());
        }
        const auto number = static_cast<std::uint32_t>(refs.size());
        const bool han_flag = (raw.meta & 0x80) != 0;
        std::uint8_t f = name_flags_of(bytes);
        if (han_flag) {
            f |= kNameHan;
        }
        refs.push_back(static_cast<std::uint32_t>((c << 18) | offset));
        flags.push_back(f);
        chunk_end[c] = static_cast<std::uint32_t>(bytes.data() + bytes.size() -
                                                  reinterpret_cast<const char*>(index.name_chunks[c].data()));
        if ((f & kNameUtf8) != 0 && han_flag) {
            han.push_back(number);
        }
        if ((f & kNameLowersToAscii) != 0) {
            special.push_back(number);
        }
    });
    while (last_chunk < chunks) {
        chunk_base[++last_chunk] = static_cast<std::uint32_t>(refs.size());
    }
}

std::int64_t NameTable::number_of(std::uint32_t name_ref) const {
    const std::size_t c = name_ref_chunk(name_ref);
    if (c + 1 >= chunk_base.size()) {
        return -1;
    }
    const auto first = refs.begin() + chunk_base[c];
    const auto last = refs.begin() + chunk_base[c + 1];
    const auto at = std::lower_bound(first, last, name_ref);
    return at != last && *at == name_ref ? at - refs.begin() : -1;
}

NameNodes::NameNodes(const SearchIndex& index, const NameTable& table) {
    // Counting sort of the node ids by name number keeps them ascending within each name.
    name_of.assign(index.node_count, kNoName);
    starts.assign(table.refs.size() + 1, 0);
    for (std::uint64_t id = 0; id < index.node_count; ++id) {
        const std::int64_t number = table.number_of(index.node(static_cast<std::uint32_t>(id)).name_ref);
        if (number < 0) {
            continue;  // no entry starts there: a damaged index
        }
        name_of[id] = static_cast<std::uint32_t>(number);
        ++starts[name_of[id] + 1];
    }
    for (std::size_t k = 1; k < starts.size(); ++k) {
        starts[k] += starts[k - 1];
    }
    nodes.resize(starts.back());
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::uint64_t id = 0; id < index.node_count; ++id) {
        if (name_of[id] != kNoName) {
            nodes[next[name_of[id]]++] = static_cast<std::uint32_t>(id);
        }
    }
}

HanStartLetters::HanStartLetters(const SearchIndex& index, const NameTable& table) {
    letters.reserve(table.han.size());
    for (const std::uint32_t number : table.han) {
        letters.push_back(name_start_letters(decode_name_entry(index, table.refs[number]).bytes));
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

const NameTable* name_table(const SearchIndex& index) {
    NameCache* cache = index.name_cache.get();
    if (cache == nullptr) {
        return nullptr;
    }
    std::call_once(cache->table_once, [&] { cache->table = std::make_unique<const NameTable>(index); });
    return cache->table.get();
}

const NameNodes* name_nodes(const SearchIndex& index) {
    NameCache* cache = index.name_cache.get();
    if (cache == nullptr) {
        return nullptr;
    }
    const NameTable* table = name_table(index);
    std::call_once(cache->nodes_once, [&] { cache->nodes = std::make_unique<const NameNodes>(index, *table); });
    return cache->nodes.get();
}

const HanStartLetters* han_start_letters(const SearchIndex& index) {
    NameCache* cache = index.name_cache.get();
    if (cache == nullptr) {
        return nullptr;
    }
    const NameTable* table = name_table(index);
    std::call_once(cache->letters_once,
                   [&] { cache->letters = std::make_unique<const HanStartLetters>(index, *table); });
    return cache->letters.get();
}

}  // namespace kx::search::detail
