#pragma once

// The file search: one `SearchQuery` against the published file-name index, ranked.
#include <cassert>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kx/search/filters.h"
#include "kx/search/query.h"
#include "kx/search/search_index.h"

namespace kx::search {

class SearchState;

// One result of the file search or the content search; a plain value, copied field by field.
struct SearchHit {
    std::string name;
    std::string path;
    std::string dir;      // empty for a top-level node
    std::string ext;      // lower case with its dot; empty for folders and names without one
    std::string snippet;  // filled by the content search only
    std::int64_t size = 0;
    std::int32_t mtime = 0;
    std::int32_t score = 0;
    bool is_dir = false;
};

struct SearchCandidate {
    std::int64_t score = 0;
    std::uint64_t node = 0;
    std::uint32_t mtime = 0;
    bool han = false;
};

// At most this many characters of a name are scored.
inline constexpr std::size_t kMaxScoredChars = 512;

// `chars` are the name's characters, `lower_chars` the same characters each replaced by the
// first character of its lower-case form. 0 or less: the term does not match.
[[nodiscard]] std::int32_t score_term(std::string_view name,
                                      std::span<const char32_t> chars,
                                      std::span<const char32_t> lower_chars,
                                      bool name_has_han,
                                      const CompiledTerm& term,
                                      bool single_term,
                                      bool pinyin);

// Folder node id -> mask of the terms it or a folder above it matches; one per search and index.
// A flat table by node id: completion asks about most folders, and a lookup is then one load.
class AncestorMemo {
public:
    // Sizes the table for an index of `node_count` nodes, forgetting everything when it changes.
    void prepare(std::size_t node_count) {
        if (masks_.size() != node_count) {
            masks_.assign(node_count, kUnknown);
        }
    }
    [[nodiscard]] bool known(std::uint32_t folder) const {
        return folder < masks_.size() && masks_[folder] != kUnknown;
    }
    // `folder` must be known.
    [[nodiscard]] std::uint32_t at(std::uint32_t folder) const {
        assert(known(folder) && "folder not in the memo");
        return masks_[folder];
    }
    void set(std::uint32_t folder, std::uint32_t mask) { masks_[folder] = mask; }

private:
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;  // masks use the low 16 bits only
    std::vector<std::uint32_t> masks_;
};

// Bit k set when term k (k < 16) matches `folder` or one of the folders above it. Chains are
// followed up to 128 levels; a parent id outside the index ends the chain.
[[nodiscard]] std::uint32_t match_ancestors(const SearchIndex& index,
                                            std::uint32_t folder,
                                            std::span<const CompiledTerm> terms,
                                            bool pinyin,
                                            AncestorMemo& memo);

// Copies the published index pointer and the search settings, then answers the query on those
// copies: an index published meanwhile does not disturb the call. Never fails; no index or no
// match gives an empty list. Safe to call from several threads at once.
[[nodiscard]] std::vector<SearchHit> search_files(const SearchState& state, const SearchQuery& query);

// The same evaluation over a given index and settings; `now_s` feeds the time filter.
[[nodiscard]] std::vector<SearchHit> search_files(const SearchIndex& index,
                                                  const FilterSettings& settings,
                                                  const SearchQuery& query,
                                                  std::uint32_t now_s);

// `search_files` testing every name with `CompiledTerm::matches`, without the per-index name
// tables; give it an index without `name_cache` for the plain simplified forms as well.
[[nodiscard]] std::vector<SearchHit> search_files_plain_for_testing(const SearchIndex& index,
                                                                    const FilterSettings& settings,
                                                                    const SearchQuery& query,
                                                                    std::uint32_t now_s);

// `search_files` with the name pass on the calling thread alone.
[[nodiscard]] std::vector<SearchHit> search_files_one_thread_for_testing(const SearchIndex& index,
                                                                         const FilterSettings& settings,
                                                                         const SearchQuery& query,
                                                                         std::uint32_t now_s);

// `search_files` on `state`, calling `after_snapshot` once the index pointer and the settings
// have been copied, before any work on them.
[[nodiscard]] std::vector<SearchHit> search_files_for_testing(const SearchState& state,
                                                              const SearchQuery& query,
                                                              const std::function<void()>& after_snapshot);

}  // namespace kx::search
