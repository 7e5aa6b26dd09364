#include "kx/core/file_io.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "no_follow_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx::core {
namespace fs = std::filesystem;
namespace {

std::string errno_text(std::string_view call, const fs::path& path, int err) {
    return std::string(call) + " " + path_to_utf8(path) + " failed: " + std::strerror(err);
}

std::string linked_folder_text(const fs::path& folder) {
    return fill_template(kLinkedFolderError, {path_to_utf8(folder)});
}

// The folder itself, never what a link there points to; the calls below work relative to it.
std::expected<int, std::string> open_checked_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            return std::unexpected(linked_folder_text(folder));
        }
        return std::unexpected(errno_text("open", folder, errno));
    }
    // A link above the folder: its resolved path is not the path it was named by.
    std::error_code ec;
    const fs::path full = fs::absolute(folder, ec).lexically_normal();
    const fs::path final_path = fs::canonical(folder, ec);
    if (ec || final_path != (full.has_filename() ? full : full.parent_path())) {
        ::close(fd);
        return std::unexpected(linked_folder_text(folder));
    }
    return fd;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes, const fs::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected(errno_text("write", path, errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        return std::unexpected(errno_text("fsync", path, errno));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> check_folder_not_linked(const fs::path& folder) {
    const std::expected<int, std::string> fd = open_checked_folder(folder);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    ::close(*fd);
    return {};
}

std::expected<void, std::string> write_file_replacing_no_follow(const fs::path& folder,
                                                                std::string_view name,
                                                                std::string_view bytes) {
    const std::expected<int, std::string> dir = open_checked_folder(folder);
    if (!dir) {
        return std::unexpected(dir.error());
    }
    const std::string target(name);
    std::string temp;
    int fd = -1;
    int open_error = EEXIST;
    for (int attempt = 0; attempt < detail::kTempNameAttempts && fd < 0 && open_error == EEXIST; ++attempt) {
        std::expected<std::string, std::string> candidate = detail::unpredictable_temp_name(name);
        if (!candidate) {
            ::close(*dir);
            return std::unexpected(candidate.error());
        }
        temp = std::move(*candidate);
        fd = ::openat(*dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        open_error = fd < 0 ? errno : 0;
    }
    const fs::path temp_path = folder / temp;
    if (fd < 0) {
        ::close(*dir);
        return std::unexpected(errno_text("open", temp_path, open_error));
    }
    std::expected<void, std::string> written = write_all(fd, bytes, temp_path);
    ::close(fd);
    // rename replaces a link at the target name itself.
    if (written && ::renameat(*dir, temp.c_str(), *dir, target.c_str()) != 0) {
        written = std::unexpected(errno_text("rename", folder / target, errno));
    }
    if (!written) {
        ::unlinkat(*dir, temp.c_str(), 0);
    }
    ::close(*dir);
    return written;
}

}  // namespace kx::core
