#pragma once

#include <filesystem>
#include <string_view>

namespace kx::core::detail {

// Appends `bytes` to `path` in one write, creating the file when missing. Other processes may
// read, write and delete the file meanwhile. Failures are dropped.
void append_to_log_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kx::core::detail
