// Native stand-in: std::filesystem, and no entry is hidden or a system file.
#include "desktop_listing.h"

#include <system_error>

#include "kx/core/text.h"

namespace kx::ui::overlay::platform {

// The `error_code` overloads turn a failure to open or advance into none instead of an exception.
// An empty vector therefore means a folder that was read but had nothing to return.
std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (core::is_valid_utf8(name)) {
            entries.push_back(FolderEntry{.path = it->path(), .name = std::move(name), .hidden_or_system = false});
        }
    }
    // A failed increment also makes the iterator equal to `end`, so only `ec` tells a broken read
    // from a complete one.
    if (ec) {
        return std::nullopt;
    }
    return entries;
}

}  // namespace kx::ui::overlay::platform
