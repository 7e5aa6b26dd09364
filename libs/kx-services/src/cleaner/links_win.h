#pragma once

// Windows-only: reading the cleaner's links (directory junctions and symbolic links) through the
// file system's reparse-point interface.
#include <filesystem>
#include <optional>

namespace kx::cleaner::detail {

// The target of the junction or symbolic link at `path` as `CleanerPlatform::link_target` gives it.
[[nodiscard]] std::optional<std::filesystem::path> read_link_target(const std::filesystem::path& path);

}  // namespace kx::cleaner::detail
