#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kx/search/search_index.h"

namespace kx::search {

enum class EntryType { File, Folder };
enum class EntryRole { Child, Root };

inline constexpr std::uint64_t kMinEntryCap = 200000;
inline constexpr std::uint64_t kMaxEntryCap = 10000000;

// Windows file time (100-ns ticks since 1601) to seconds since 1970: 0 before 1980-01-02,
// 0xFFFFFFFF at or past the end of the 32-bit range.
[[nodiscard]] std::uint32_t file_time_to_index_time(std::uint64_t ticks);
// The byte count as the bit pattern of the nearest 32-bit float.
[[nodiscard]] std::uint32_t size_to_index_bits(std::uint64_t bytes);
// Length of the extension with its dot as stored for a file name, 0 when it has none.
[[nodiscard]] std::uint8_t extension_length(std::string_view name);

class InternMap;

// The index under construction: appends nodes and interns each distinct name once.
// One thread owns a builder; `finish` hands its chunks over to a `SearchIndex`.
class IndexBuilder {
public:
    // `exclude_dirs` as prepared by the build; `requested_max` is clamped to the entry cap range.
    IndexBuilder(std::vector<std::string> exclude_dirs, std::uint64_t requested_max);
    IndexBuilder(const IndexBuilder&) = delete;
    IndexBuilder& operator=(const IndexBuilder&) = delete;
    ~IndexBuilder();

    // Names longer than 32,767 bytes keep their first 32,767. Returns the new node id.
    std::uint32_t add_entry(std::string_view name,
                            std::uint32_t parent,
                            EntryType type,
                            EntryRole role,
                            std::uint32_t time,
                            std::uint32_t size_bits);

    // Keeps the chunks and counts; the intern map, roots set and exclusions are dropped.
    [[nodiscard]] SearchIndex finish(std::uint64_t generation) &&;

    [[nodiscard]] std::uint64_t node_count() const { return index_.node_count; }
    [[nodiscard]] std::uint64_t entry_count() const { return index_.entry_count; }
    [[nodiscard]] std::uint64_t entry_cap() const { return entry_cap_; }
    [[nodiscard]] const std::vector<std::string>& exclude_dirs() const { return exclude_dirs_; }
    // Roots already taken in this build (ASCII-lower-cased paths).
    [[nodiscard]] std::unordered_set<std::string>& roots() { return roots_; }
    [[nodiscard]] const SearchIndex& index_for_testing() const { return index_; }
    // Sets the used length of the last name chunk, to place the next entry near its end.
    void set_last_chunk_used_for_testing(std::uint64_t used) { index_.name_chunk_used.back() = used; }

private:
    std::uint32_t intern_name(std::string_view name, std::uint8_t meta);
    std::uint32_t append_name(std::string_view name, std::uint8_t meta);

    SearchIndex index_;
    std::vector<std::string> exclude_dirs_;
    std::unique_ptr<InternMap> names_;
    std::unordered_set<std::string> roots_;
    std::uint64_t entry_cap_ = kMinEntryCap;
};

}  // namespace kx::search
