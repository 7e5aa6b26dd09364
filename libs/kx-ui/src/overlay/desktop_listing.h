#pragma once

// The platform half of the Desktop re-scan: listing one folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kx::ui::overlay::platform {

struct FolderEntry {
    std::filesystem::path path;
    std::string name;  // UTF-8
    bool hidden_or_system = false;
};

// The folder's entries in the order the file system gives them, without "." and "..", and
// without names that are not valid Unicode; none when the folder cannot be listed.
[[nodiscard]] std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

}  // namespace kx::ui::overlay::platform
