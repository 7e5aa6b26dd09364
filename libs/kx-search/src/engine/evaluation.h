#pragma once

// One run of the file search: the query as compiled, the name sets of the name pass and what the
// node pass shares between nodes. Lives for one call on its caller's thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "bit_set.h"
#include "kx/search/filters.h"
#include "kx/search/query.h"
#include "kx/search/search_files.h"
#include "name_cache.h"
#include "name_entry.h"
#include "search_internal.h"

namespace kx::search::detail {

inline constexpr std::size_t kMaxCompletionTerms = 16;
// A name set is keyed by name number with the tables, else by `ref_bit`.
inline constexpr std::size_t kBitsPerChunk = 1366 * 64;  // one bit per 3 bytes of names

// Every entry takes at least 3 bytes, so each has its own bit.
[[nodiscard]] inline std::size_t ref_bit(std::uint32_t name_ref) {
    return name_ref_chunk(name_ref) * kBitsPerChunk + name_ref_offset(name_ref) / 3;
}

struct Evaluation {
    const SearchIndex& index;
    const SearchQuery& query;
    ParsedQuery parsed;
    ExtensionSet exts;
    PreparedFilters prepared;
    NodeFilter filter;
    bool folders_possible = false;  // no extension list, and the type filter lets folders through
    std::vector<CompiledTerm> terms;
    std::optional<CompiledTerm> combined;
    std::vector<MatchTerm> match_terms;  // point into `terms`
    MatchTerm match_combined;
    const SearchTables* tables = nullptr;         // null in the plain pass or without a name cache
    const SimplifiedNames* simplified = nullptr;  // set when a term has Han characters
    BitSet full;                                  // names that satisfy the whole query
    BitSet partial;                               // with 2 or more terms: names that match some term
    // The name-level filters of each name, worked out on first need.
    BitSet classified;
    BitSet file_ok;  // the name passes them as a file
    BitSet folder_ok;
    bool unclassified_fail = false;  // the name pass classified every name that can pass
    AncestorMemo memo;
    std::vector<char32_t> chars;  // scratch of the scorer
    std::vector<char32_t> lower;
    // With the tables, the names whose nodes can be candidates, ascending: with terms those that
    // matched some term and pass a name-level filter; without, those holding a listed extension.
    std::vector<std::uint32_t> matched_names;
    std::vector<std::uint32_t> matched_refs;  // their name_ref values
    bool visit_matched = false;               // the node pass may visit the nodes of these only
    std::vector<BitSet> term_names;           // with 2 to 16 terms: the names each term matches
    bool split_scan = true;                   // the chunks of ASCII terms are scanned across the pool
};

// Fills the name sets, as `CompiledTerm::matches` decides for every name: through the tables
// (each term's names found by byte searches where the term allows) or, without them, by testing
// every name in turn.
void name_pass(Evaluation& ev);

// The name-level filters (type class, extension list, skip extensions, skip names) of the name
// `key` stored at `name_ref`, for a node of the given kind.
[[nodiscard]] bool name_passes_filters(Evaluation& ev, std::size_t key, std::uint32_t name_ref, bool folder);

// The extension of a file name with its stored extension length, ASCII-lower-cased into `buffer`
// (128 bytes; extensions are at most 127).
[[nodiscard]] std::string_view lower_ext_from(std::string_view name, std::size_t length, char* buffer);

}  // namespace kx::search::detail
