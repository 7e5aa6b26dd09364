#include "name_cache.h"

#include <algorithm>
#include <bit>

#include "kx/core/text.h"
#include "kx/search/index_builder.h"
#include "kx/search/pinyin.h"
#include "kx/search/query.h"
#include "search_internal.h"

namespace kx::search::detail {

std::shared_ptr<NameCache> make_name_cache() {
    return std::make_shared<NameCache>();
}

namespace {

constexpr std::uint32_t kRankBlockIds = 512;  // node ids per entry of `first_uses_before`
constexpr std::uint32_t kRankBlockBytes = 64;
constexpr std::uint32_t kRankBlocksPerChunk = kNameChunkSize / kRankBlockBytes;

template <class T>
std::size_t capacity_bytes(const std::vector<T>& items) {
    return items.capacity() * sizeof(T);
}

std::uint32_t entry_size(const std::uint8_t* at) {
    return at[0] >= 0x80 ? 3 + ((static_cast<std::uint32_t>(at[0] & 0x7F) << 8) | at[1]) : 2u + at[0];
}

}  // namespace

// What the node checks need of each name while the tables are made; dropped afterwards.
struct NameFacts {
    const std::vector<std::uint32_t>& refs;  // the table's
    std::vector<std::uint8_t> meta;
    BitSet file_extension_ok;  // the stored extension length is the one the name gives a file
    // Number of the first name starting at or after each 64-byte block of the chunks.
    std::vector<std::uint32_t> block_first;

    [[nodiscard]] static std::size_t block_of(std::uint32_t name_ref) {
        return static_cast<std::size_t>(name_ref_chunk(name_ref)) * kRankBlocksPerChunk +
               name_ref_offset(name_ref) / kRankBlockBytes;
    }
    // Asks for what `number_of` reads: the block now, the names `later` (when the block is in).
    void prefetch(std::uint32_t name_ref, bool block_only) const {
        const std::size_t block = block_of(name_ref);
        if (block < block_first.size()) {
            __builtin_prefetch(&block_first[block]);
            if (!block_only && block_first[block] < refs.size()) {
                __builtin_prefetch(&refs[block_first[block]]);
            }
        }
    }
    // -1 when no entry starts at `name_ref`.
    [[nodiscard]] std::int64_t number_of(std::uint32_t name_ref) const {
        const std::size_t block = block_of(name_ref);
        if (block >= block_first.size()) {
            return -1;
        }
        std::size_t n = block_first[block];
        while (n < refs.size() && refs[n] < name_ref) {
            ++n;
        }
        return n < refs.size() && refs[n] == name_ref ? static_cast<std::int64_t>(n) : -1;
    }
};

namespace {

// Numbers every entry, as the name pass reads them: from offset 0 up to a zero byte or an entry
// that does not fit in the chunk's used length.
void number_entries(const SearchIndex& index, NameTable& names, NameFacts& facts) {
    const std::size_t chunks = std::min(index.name_chunks.size(), index.name_chunk_used.size());
    names.chunk_base.assign(chunks + 1, 0);
    names.chunk_end.assign(chunks, 0);
    facts.block_first.assign(chunks * kRankBlocksPerChunk + 1, 0);
    std::size_t block = 0;
    std::uint64_t bytes = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
        bytes += std::min<std::uint64_t>(index.name_chunk_used[c], kNameChunkSize);
    }
    // Names take some 20 bytes each; a guess saves most of the growing.
    names.refs.reserve(bytes / 16);
    facts.meta.reserve(bytes / 16);
    for (std::size_t c = 0; c < chunks; ++c) {
        names.chunk_base[c] = static_cast<std::uint32_t>(names.refs.size());
        const NameChunk& chunk = index.name_chunks[c];
        const std::size_t used = std::min<std::size_t>(index.name_chunk_used[c], chunk.size());
        std::size_t offset = 0;
        while (offset < used && chunk[offset] != 0) {
            const RawNameEntry raw = decode_name_entry(chunk, used, offset);
            if (!raw.valid) {
                break;
            }
            const auto number = static_cast<std::uint32_t>(names.refs.size());
            for (const std::size_t upto = c * kRankBlocksPerChunk + offset / kRankBlockBytes; block <= upto; ++block) {
                facts.block_first[block] = number;
            }
            names.refs.push_back(static_cast<std::uint32_t>((c << 18) | offset));
            facts.meta.push_back(raw.meta);
            offset += entry_size(chunk.data() + offset);
            names.chunk_end[c] = static_cast<std::uint32_t>(offset);
        }
    }
    names.count = static_cast<std::uint32_t>(names.refs.size());
    names.chunk_base[chunks] = names.count;
    for (; block < facts.block_first.size(); ++block) {
        facts.block_first[block] = names.count;
    }
}

// The runs of three bytes of each block of each chunk's entries, ASCII case folded.
void sign_triples(const SearchIndex& index, NameTable& names) {
    constexpr std::size_t kBlock = NameTable::kTripleBlockBytes;
    constexpr std::size_t kWords = NameTable::kTripleWords;
    const std::size_t chunks = names.chunk_end.size();
    names.triple_bits.assign(chunks * NameTable::kTripleBlocksPerChunk * kWords, 0);
    for (std::size_t c = 0; c < chunks; ++c) {
        const unsigned char* data = index.name_chunks[c].data();
        const std::size_t end = names.chunk_end[c];
        std::uint64_t* const bits = names.triple_bits.data() + c * NameTable::kTripleBlocksPerChunk * kWords;
        for (std::size_t start = 0; start < end; start += kBlock) {
            std::uint64_t* const block = bits + start / kBlock * kWords;
            const std::size_t stop = std::min(end, start + kBlock + NameTable::kTripleOverlap + 2);
            std::uint32_t three = 0;  // the last three bytes read
            for (std::size_t q = start; q < stop; ++q) {
                const auto next = static_cast<unsigned char>(ascii_lower_char(static_cast<char>(data[q])));
                three = (three << 8 | next) & 0xFFFFFF;
                if (q >= start + 2) {
                    const std::uint32_t bit = triple_bit(three);
                    block[bit / 64] |= std::uint64_t{1} << (bit % 64);
                }
            }
        }
    }
}

// The per-name facts: kinds of text, start letters of Han names, simplified forms.
void describe_names(const SearchIndex& index, SearchTables& t, NameFacts& facts) {
    NameTable& names = t.names;
    names.utf8 = BitSet(names.count);
    names.ascii = BitSet(names.count);
    names.han = BitSet(names.count);
    facts.file_extension_ok = BitSet(names.count);
    for (std::uint32_t number = 0; number < names.count; ++number) {
        const std::string_view bytes = decode_name_entry(index, facts.refs[number]).bytes;
        const std::uint8_t meta = facts.meta[number];
        const bool han = (meta & 0x80) != 0;
        facts.file_extension_ok.assign(number, (meta & 0x7F) == extension_length(bytes));
        const bool ascii = is_ascii(bytes);
        if (!ascii && !core::is_valid_utf8(bytes)) {
            if (han) {
                names.han.set(number);
            }
            continue;
        }
        names.utf8.set(number);
        if (han) {
            names.han.set(number);
            names.han_letters.push_back(name_start_letters(bytes));
        }
        if (ascii) {
            names.ascii.set(number);
            continue;
        }
        if (has_char_lowering_to_ascii(bytes)) {
            names.special.push_back(number);
        }
        if (may_simplify(bytes)) {
            std::string form = to_simplified_uncached(bytes);
            if (form != bytes) {
                t.simplified.add(facts.refs[number], number, std::move(form));
            }
        }
    }
}

// What is wrong with the node's facts against its entry's; null when they agree.
const char* node_fault(const IndexNode& node, std::int64_t number, const NameFacts& facts) {
    if (number < 0) {
        return "的名称引用不是名称条目的开头";
    }
    const std::uint8_t meta = facts.meta[static_cast<std::size_t>(number)];
    if (((node.flags & kNodeHan) != 0) != ((meta & 0x80) != 0)) {
        return "的汉字标志与名称条目不符";
    }
    const bool folder = (node.flags & kNodeFolder) != 0;
    const bool extension_ok =
        folder ? (meta & 0x7F) == 0 : facts.file_extension_ok.test(static_cast<std::size_t>(number));
    return extension_ok ? nullptr : "的扩展名长度与名称不符";
}

std::expected<void, std::string> link_nodes(const SearchIndex& index,
                                            NodeNames& nodes,
                                            const NameFacts& facts,
                                            TableCheck check) {
    const std::size_t node_count = index.node_count;
    nodes.first_use = BitSet(node_count);
    nodes.later_names.reserve(node_count - std::min<std::size_t>(node_count, facts.refs.size()));
    std::vector<std::uint32_t> later_count(facts.refs.size(), 0);
    // The names of nodes used before lie anywhere: their lookups are asked for ahead of their turn.
    constexpr std::uint32_t kBlockAhead = 64;
    constexpr std::uint32_t kNamesAhead = 32;
    for (std::uint32_t id = 0; id < node_count; ++id) {
        if (id + kBlockAhead < node_count) {
            facts.prefetch(index.node(id + kBlockAhead).name_ref, true);
        }
        if (id + kNamesAhead < node_count) {
            facts.prefetch(index.node(id + kNamesAhead).name_ref, false);
        }
        const IndexNode& node = index.node(id);
        // Most nodes are the first use of the next name: the test of that needs no search.
        const std::int64_t number =
            nodes.first_uses < facts.refs.size() && facts.refs[nodes.first_uses] == node.name_ref
                ? std::int64_t{nodes.first_uses}
                : facts.number_of(node.name_ref);
        if (check == TableCheck::Strict) {
            if (const char* fault = node_fault(node, number, facts)) {
                return std::unexpected("search_index.bin 节点 " + std::to_string(id) + " " + fault);
            }
        }
        if (number < 0) {
            nodes.strays = true;
            nodes.later_names.push_back(NodeNames::kNoName);
        } else if (number == nodes.first_uses) {
            nodes.first_use.set(id);
            ++nodes.first_uses;
        } else {
            nodes.later_names.push_back(static_cast<std::uint32_t>(number));
            ++later_count[static_cast<std::size_t>(number)];
        }
    }
    nodes.first_uses_before.reserve(node_count / kRankBlockIds + 2);
    std::uint32_t before = 0;
    const std::span<const std::uint64_t> words = nodes.first_use.words();
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (w % (kRankBlockIds / 64) == 0) {
            nodes.first_uses_before.push_back(before);
        }
        before += popcount64(words[w]);
    }
    nodes.first_uses_before.push_back(before);
    // The later nodes grouped by name, ascending within each (a counting sort).
    std::uint32_t placed = 0;
    for (std::uint32_t number = 0; number < later_count.size(); ++number) {
        if (later_count[number] != 0) {
            nodes.extra_names.push_back(number);
            nodes.extra_starts.push_back(placed);
            placed += later_count[number];
            later_count[number] = nodes.extra_starts.back();
        }
    }
    nodes.extra_starts.push_back(placed);
    nodes.extra_nodes.assign(placed, 0);
    std::size_t later = 0;
    for (std::uint32_t id = 0; id < node_count; ++id) {
        if (nodes.first_use.test(id)) {
            continue;
        }
        const std::uint32_t number = nodes.later_names[later++];
        if (number != NodeNames::kNoName) {
            nodes.extra_nodes[later_count[number]++] = id;
        }
    }
    return {};
}

}  // namespace

std::size_t NameTable::memory_bytes() const {
    return capacity_bytes(refs) + capacity_bytes(chunk_base) + capacity_bytes(chunk_end) + utf8.memory_bytes() +
           ascii.memory_bytes() + han.memory_bytes() + capacity_bytes(special) + capacity_bytes(han_letters) +
           capacity_bytes(triple_bits);
}

std::uint32_t NodeNames::name_of(std::uint32_t id) const {
    const std::span<const std::uint64_t> words = first_use.words();
    std::uint32_t before = first_uses_before[id / kRankBlockIds];
    for (std::size_t w = (id / kRankBlockIds) * (kRankBlockIds / 64); w < id / 64; ++w) {
        before += popcount64(words[w]);
    }
    before += popcount64(words[id / 64] & ((std::uint64_t{1} << (id % 64)) - 1));
    return first_use.test(id) ? before : later_names[id - before];
}

std::uint32_t NameNodesWalk::first_use_of(std::uint32_t number) {
    const std::span<const std::uint64_t> words = names_.first_use.words();
    if (!started_) {
        started_ = true;
        rest_ = words[0];
    }
    for (std::uint32_t ones = popcount64(rest_); rank_ + ones <= number; ones = popcount64(rest_)) {
        rank_ += ones;
        rest_ = words[++word_];
    }
    for (; rank_ < number; ++rank_) {
        rest_ &= rest_ - 1;
    }
    return static_cast<std::uint32_t>(word_ * 64 + static_cast<std::size_t>(std::countr_zero(rest_)));
}

std::size_t NodeNames::memory_bytes() const {
    return first_use.memory_bytes() + capacity_bytes(first_uses_before) + capacity_bytes(later_names) +
           capacity_bytes(extra_names) + capacity_bytes(extra_starts) + capacity_bytes(extra_nodes);
}

std::size_t SimplifiedNames::memory_bytes() const {
    std::size_t bytes = changed_.bucket_count() * sizeof(void*);
    for (const auto& [ref, form] : changed_) {
        bytes += sizeof(std::pair<const std::uint32_t, Form>) + 2 * sizeof(void*) + form.text.capacity();
    }
    return bytes;
}

const SearchTables* search_tables(const SearchIndex& index) {
    NameCache* cache = index.name_cache.get();
    if (cache == nullptr) {
        return nullptr;
    }
    if (const SearchTables* ready = cache->ready.load(std::memory_order_acquire)) {
        return ready;
    }
    (void)prepare_search_tables(index, TableCheck::Tolerant);
    return cache->ready.load(std::memory_order_acquire);
}

TableBuild::TableBuild(const SearchIndex& index) : index_(index), tables_(std::make_unique<SearchTables>()) {}

TableBuild::~TableBuild() = default;

void TableBuild::add_names() {
    facts_ = std::make_unique<NameFacts>(
        NameFacts{.refs = tables_->names.refs, .meta = {}, .file_extension_ok = {}, .block_first = {}});
    number_entries(index_, tables_->names, *facts_);
    sign_triples(index_, tables_->names);
    describe_names(index_, *tables_, *facts_);
}

std::expected<void, std::string> TableBuild::finish(TableCheck check) {
    NameCache* cache = index_.name_cache.get();
    if (cache == nullptr) {
        return {};
    }
    std::lock_guard lock(cache->mutex);
    if (cache->tables) {
        return {};
    }
    if (!facts_) {
        add_names();
    }
    if (auto linked = link_nodes(index_, tables_->nodes, *facts_, check); !linked) {
        return std::unexpected(linked.error());
    }
    facts_.reset();
    // They live as long as the index: give back what growing left over.
    for (auto* list : {&tables_->names.refs, &tables_->names.special, &tables_->nodes.later_names,
                       &tables_->nodes.extra_names, &tables_->nodes.extra_starts, &tables_->nodes.extra_nodes}) {
        list->shrink_to_fit();
    }
    tables_->names.han_letters.shrink_to_fit();
    cache->tables = std::move(tables_);
    cache->ready.store(cache->tables.get(), std::memory_order_release);
    return {};
}

std::expected<void, std::string> prepare_search_tables(const SearchIndex& index, TableCheck check) {
    NameCache* cache = index.name_cache.get();
    if (cache == nullptr || cache->ready.load(std::memory_order_acquire) != nullptr) {
        return {};
    }
    return TableBuild(index).finish(check);
}

}  // namespace kx::search::detail
