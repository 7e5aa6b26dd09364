#pragma once

// What the searches derive from the names and nodes of one index: made once, before the index
// is published (or by its first search), and shared read-only by every search of it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bit_set.h"
#include "kx/search/search_index.h"
#include "name_entry.h"

namespace kx::search::detail {

// `to_simplified` without its process-wide cache.
[[nodiscard]] std::string to_simplified_uncached(std::string_view text);
// False only when `to_simplified` surely returns `text` unchanged; a quick test before it.
[[nodiscard]] bool may_simplify(std::string_view text);

// Every name entry of an index, numbered in storage order over all chunks, as the name pass
// meets them (up to a zero byte or an entry that does not fit).
struct NameTable {
    std::uint32_t count = 0;
    std::vector<std::uint32_t> refs;        // name number -> its name_ref, ascending
    std::vector<std::uint32_t> chunk_base;  // number of the first name of each chunk; one extra at the end
    std::vector<std::uint32_t> chunk_end;   // offset just past the last entry of each chunk
    BitSet utf8;                            // the text is valid UTF-8; the searches skip the others
    BitSet ascii;
    BitSet han;                              // the entry's Han flag
    std::vector<std::uint32_t> special;      // names holding U+0130 or U+212A, which fold to ASCII
    std::vector<std::uint64_t> han_letters;  // `name_start_letters` of each UTF-8 name with the Han flag, by number
    // Per block of kTripleBlockBytes of each chunk, kTripleWords words: a bit for each run of three
    // bytes (ASCII case folded, by `triple_bit`) that starts in the block or in the kTripleOverlap
    // bytes after it. A needle of 3 to kTripleOverlap + 1 bytes starting in a block has all its
    // runs of three there.
    std::vector<std::uint64_t> triple_bits;
    static constexpr std::size_t kTripleBlockBytes = 512;
    static constexpr std::size_t kTripleOverlap = 64;
    static constexpr std::size_t kTripleWords = 16;
    static constexpr std::size_t kTripleBlocksPerChunk = kNameChunkSize / kTripleBlockBytes;

    [[nodiscard]] RawNameEntry entry(const SearchIndex& index, std::uint32_t number) const {
        const std::uint32_t ref = refs[number];
        return decode_name_entry(index.name_chunks[name_ref_chunk(ref)], chunk_end[name_ref_chunk(ref)],
                                 name_ref_offset(ref));
    }
    [[nodiscard]] std::size_t memory_bytes() const;
};

// The bit of three bytes (the first in bits 16-23), ASCII-lower-cased already, in a block's bits.
[[nodiscard]] inline std::uint32_t triple_bit(std::uint32_t abc) {
    return (abc * 0x9E3779B1u) >> 22;
}

// Which name each node has, and the nodes of each name. A node is the first use of its name when
// its name number equals the count of first uses before it (always so for an index the builder
// made, where a name is appended when its first node is), so those numbers need no storage.
struct NodeNames {
    static constexpr std::uint32_t kNoName = 0xFFFFFFFFu;

    BitSet first_use;
    std::vector<std::uint32_t> first_uses_before;  // per 512 node ids
    std::uint32_t first_uses = 0;
    std::vector<std::uint32_t> later_names;   // name number of every other node in id order; kNoName: stray
    std::vector<std::uint32_t> extra_names;   // ascending numbers of the names used again later
    std::vector<std::uint32_t> extra_starts;  // their places in `extra_nodes`; one extra at the end
    std::vector<std::uint32_t> extra_nodes;   // those later nodes, ascending within each name
    bool strays = false;                      // some node's reference is no entry's start

    // kNoName for a node whose name reference is no entry's start (a damaged index).
    [[nodiscard]] std::uint32_t name_of(std::uint32_t id) const;
    [[nodiscard]] std::size_t memory_bytes() const;
};

// Gives the nodes of names asked for in ascending number order, moving forward through both
// lists instead of searching them for each name.
class NameNodesWalk {
public:
    explicit NameNodesWalk(const NodeNames& names) : names_(names) {}

    // Calls `visit(id)` for each node of name `number`; `number` must exceed the one asked last.
    template <class Visit>
    void for_each_node(std::uint32_t number, Visit visit);

private:
    [[nodiscard]] std::uint32_t first_use_of(std::uint32_t number);

    const NodeNames& names_;
    bool started_ = false;
    std::size_t word_ = 0;    // word of `first_use` holding the next first use
    std::uint64_t rest_ = 0;  // its bits from that first use on
    std::uint32_t rank_ = 0;  // the number of that first use
    std::size_t extra_ = 0;   // place in `extra_names` of the next name with later nodes
};

// Walks node ids 0, 1, 2, ... giving each node's name number.
class NodeNameWalk {
public:
    explicit NodeNameWalk(const NodeNames& names) : names_(names) {}
    // `id` must be the id after the one asked last (0 first).
    [[nodiscard]] std::uint32_t next(std::uint32_t id) {
        if (names_.first_use.test(id)) {
            return first_++;
        }
        return names_.later_names[later_++];
    }

private:
    const NodeNames& names_;
    std::uint32_t first_ = 0;
    std::uint32_t later_ = 0;
};

// The simplified form of every UTF-8 name with Han characters whose form differs from its text.
class SimplifiedNames {
public:
    struct Form {
        std::uint32_t number = 0;
        std::string text;
    };

    // `to_simplified(name)` for the name stored at `name_ref`.
    [[nodiscard]] std::string_view of(std::uint32_t name_ref, std::string_view name) const {
        const auto it = changed_.find(name_ref);
        return it == changed_.end() ? name : std::string_view(it->second.text);
    }
    // name_ref -> name number and simplified form.
    [[nodiscard]] const std::unordered_map<std::uint32_t, Form>& changed() const { return changed_; }
    void add(std::uint32_t name_ref, std::uint32_t number, std::string form) {
        changed_.emplace(name_ref, Form{number, std::move(form)});
    }
    [[nodiscard]] std::size_t memory_bytes() const;

private:
    std::unordered_map<std::uint32_t, Form> changed_;
};

struct SearchTables {
    NameTable names;
    NodeNames nodes;
    SimplifiedNames simplified;

    [[nodiscard]] std::size_t memory_bytes() const {
        return names.memory_bytes() + nodes.memory_bytes() + simplified.memory_bytes();
    }
};

struct NameCache {
    std::mutex mutex;
    std::unique_ptr<const SearchTables> tables;
    std::atomic<const SearchTables*> ready{nullptr};
};

// How a table build treats an index that breaks what the builder guarantees.
enum class TableCheck {
    Tolerant,  // nodes whose reference is no entry's start get no name; nothing else is checked
    Strict,    // that, a node's Han flag differing from its entry's, or a wrong extension length fails
};

struct NameFacts;

// Makes the tables of an index in two steps, for the loader, which reads every name before any
// node: the names' part may run on another thread while the nodes are still being read.
class TableBuild {
public:
    explicit TableBuild(const SearchIndex& index);
    TableBuild(const TableBuild&) = delete;
    TableBuild& operator=(const TableBuild&) = delete;
    ~TableBuild();

    // Reads only the name chunks, which must not change any more.
    void add_names();
    // Reads the nodes (after `add_names`, or doing it first); on success the tables become the
    // index's. A strict build that finds a fault keeps nothing and returns the reason.
    [[nodiscard]] std::expected<void, std::string> finish(TableCheck check);

private:
    const SearchIndex& index_;
    std::unique_ptr<SearchTables> tables_;
    std::unique_ptr<NameFacts> facts_;
};

// The tables of `index`, made now when they are not yet (tolerant); null for an index without a
// cache (a moved-from one).
[[nodiscard]] const SearchTables* search_tables(const SearchIndex& index);
// Makes the tables now unless they exist. A strict build that finds a fault keeps nothing and
// returns the reason.
[[nodiscard]] std::expected<void, std::string> prepare_search_tables(const SearchIndex& index, TableCheck check);

template <class Visit>
void NameNodesWalk::for_each_node(std::uint32_t number, Visit visit) {
    if (number < names_.first_uses) {
        visit(first_use_of(number));
    }
    while (extra_ < names_.extra_names.size() && names_.extra_names[extra_] < number) {
        ++extra_;
    }
    if (extra_ < names_.extra_names.size() && names_.extra_names[extra_] == number) {
        for (std::uint32_t k = names_.extra_starts[extra_]; k < names_.extra_starts[extra_ + 1]; ++k) {
            visit(names_.extra_nodes[k]);
        }
    }
}

}  // namespace kx::search::detail
