#pragma once

// Windows-only: the cleaner's links (directory junctions and symbolic links) through the file
// system's reparse-point interface, and the chat migration's other changes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kx::cleaner::detail {

// The target of the junction or symbolic link at `path` as `CleanerPlatform::link_target` gives it.
[[nodiscard]] std::optional<std::filesystem::path> read_link_target(const std::filesystem::path& path);

// The `CleanerPlatform` changes of the same names.
[[nodiscard]] std::expected<std::uint64_t, std::string> copy_new_file(const std::filesystem::path& from,
                                                                      const std::filesystem::path& to);
[[nodiscard]] std::expected<void, std::string> make_folders(const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, std::string> rename_new(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);
[[nodiscard]] std::expected<void, std::string> make_junction(const std::filesystem::path& link,
                                                             const std::filesystem::path& target);
[[nodiscard]] bool remove_link(const std::filesystem::path& path);

}  // namespace kx::cleaner::detail
