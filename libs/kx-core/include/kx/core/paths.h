#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kx::core {

// The only ways text becomes a path and back. A narrow std::string handed to
// std::filesystem::path is read in the ANSI code page under MinGW; these go through UTF-8.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view utf8);
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);

// `path` with `suffix` appended to its last component ("a/b.json" + ".tmp" -> "a/b.json.tmp").
[[nodiscard]] std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace kx::core
