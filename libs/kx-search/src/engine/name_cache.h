#pragma once

// Facts about the names of one index that a search works out once and keeps for the index's
// life, shared by every search of it.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kx/search/search_index.h"

namespace kx::search::detail {

// `to_simplified` without its process-wide cache.
[[nodiscard]] std::string to_simplified_uncached(std::string_view text);

// The simplified form of every UTF-8 name holding Han characters whose form differs from the name.
class SimplifiedNames {
public:
    explicit SimplifiedNames(const SearchIndex& index);

    // `to_simplified(name)` for the name stored at `name_ref`.
    [[nodiscard]] std::string_view of(std::uint32_t name_ref, std::string_view name) const {
        const auto it = changed_.find(name_ref);
        return it == changed_.end() ? name : std::string_view(it->second);
    }
    // name_ref -> simplified form, for the names whose form differs from their text.
    [[nodiscard]] const std::unordered_map<std::uint32_t, std::string>& changed() const { return changed_; }

private:
    std::unordered_map<std::uint32_t, std::string> changed_;
};

inline constexpr std::uint8_t kNameUtf8 = 1;
inline constexpr std::uint8_t kNameAscii = 2;
inline constexpr std::uint8_t kNameLowersToAscii = 4;  // holds U+0130 or U+212A
inline constexpr std::uint8_t kNameHan = 8;            // the entry's Han flag

// `kName...` bits of a name's text (without kNameHan).
[[nodiscard]] std::uint8_t name_flags_of(std::string_view name);

// Every name entry of an index, numbered in storage order over all chunks, as the name pass
// meets them.
struct NameTable {
    explicit NameTable(const SearchIndex& index);

    // Number of the name stored at `name_ref`; -1 when no entry starts there.
    [[nodiscard]] std::int64_t number_of(std::uint32_t name_ref) const;

    std::vector<std::uint32_t> refs;        // name number -> its name_ref
    std::vector<std::uint8_t> flags;        // name number -> `kName...` bits
    std::vector<std::uint32_t> chunk_base;  // number of the first name of each chunk; one extra at the end
    std::vector<std::uint32_t> chunk_end;   // offset just past the last entry of each chunk
    std::vector<std::uint32_t> han;         // numbers of the UTF-8 names with the Han flag, ascending
    std::vector<std::uint32_t> special;     // numbers of the names with kNameLowersToAscii, ascending
};

// The nodes of each distinct name, by name number.
struct NameNodes {
    NameNodes(const SearchIndex& index, const NameTable& table);

    static constexpr std::uint32_t kNoName = 0xFFFFFFFFu;

    std::vector<std::uint32_t> name_of;  // node id -> its name number, kNoName for a stray node
    std::vector<std::uint32_t> starts;   // name number -> its first place in `nodes`; one extra at the end
    std::vector<std::uint32_t> nodes;    // node ids by name, ascending within each
};

// `name_start_letters` of each name of `NameTable::han`, in the same order.
struct HanStartLetters {
    HanStartLetters(const SearchIndex& index, const NameTable& table);

    std::vector<std::uint64_t> letters;
};

struct NameCache {
    std::once_flag simplified_once;
    std::unique_ptr<const SimplifiedNames> simplified;
    std::once_flag table_once;
    std::unique_ptr<const NameTable> table;
    std::once_flag nodes_once;
    std::unique_ptr<const NameNodes> nodes;
    std::once_flag letters_once;
    std::unique_ptr<const HanStartLetters> letters;
};

// Null when `index` has no cache (a moved-from index); each table is made on its first call.
[[nodiscard]] const SimplifiedNames* simplified_names(const SearchIndex& index);
[[nodiscard]] const NameTable* name_table(const SearchIndex& index);
[[nodiscard]] const NameNodes* name_nodes(const SearchIndex& index);
[[nodiscard]] const HanStartLetters* han_start_letters(const SearchIndex& index);

}  // namespace kx::search::detail
