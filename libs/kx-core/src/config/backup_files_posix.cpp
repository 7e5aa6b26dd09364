#include "backup_files.h"

#include "kx/core/paths.h"

#include <system_error>

namespace kx::config::detail {
namespace fs = std::filesystem;

bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

std::expected<void, std::string> remove_tree(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        return {};
    }
    if (ec) {
        return std::unexpected("cannot read " + core::path_to_utf8(path) + ": " + ec.message());
    }
    if (status.type() == fs::file_type::directory) {
        fs::directory_iterator it(path, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (std::expected<void, std::string> removed = remove_tree(it->path()); !removed) {
                return removed;
            }
        }
        if (ec) {
            return std::unexpected("cannot list " + core::path_to_utf8(path) + ": " + ec.message());
        }
    }
    fs::remove(path, ec);
    if (ec) {
        return std::unexpected("cannot remove " + core::path_to_utf8(path) + ": " + ec.message());
    }
    return {};
}

}  // namespace kx::config::detail
