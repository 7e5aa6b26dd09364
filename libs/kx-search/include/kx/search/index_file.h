#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "kx/search/search_index.h"

namespace kx::search {

inline constexpr std::uint32_t kSearchIndexMagic = 0x53485536;  // bytes 36 55 48 53

// The cache file in the data folder (the program passes `resolve_data_dir`).
[[nodiscard]] std::filesystem::path search_index_path(const std::filesystem::path& data_dir);

// Writes the magic and one gzip member (fixed header, level 1) holding the index body.
[[nodiscard]] std::expected<void, std::string> write_search_index(std::ostream& out, const SearchIndex& index);
// Reads what `write_search_index` wrote. Outside input: a damaged or hostile stream fails
// cleanly and never allocates much more than its data can fill.
[[nodiscard]] std::expected<SearchIndex, std::string> read_search_index(std::istream& in, std::uint64_t generation);

// Writes `path` + ".tmp" (creating the folder), then renames it over `path`. On a write error
// the temporary file stays and the old file is untouched.
[[nodiscard]] std::expected<void, std::string> save_search_index(const std::filesystem::path& path,
                                                                 const SearchIndex& index);
[[nodiscard]] std::expected<SearchIndex, std::string> load_search_index(const std::filesystem::path& path,
                                                                        std::uint64_t generation);

}  // namespace kx::search
