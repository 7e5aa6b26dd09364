#include "diag_append.h"

#include <fcntl.h>
#include <unistd.h>

namespace kx::core::detail {

void append_to_log_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // One write per line; a short write loses the rest of the line, as any write error does.
    [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
}

}  // namespace kx::core::detail
