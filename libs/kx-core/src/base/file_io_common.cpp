#include "kx/core/file_io.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>

#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"

namespace kx::core {

bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    // A folder opens as a stream on some systems and reports a bogus size.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return std::unexpected("cannot read " + path_to_utf8(path) + ": it is a folder");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot open " + path_to_utf8(path));
    }
    std::string bytes;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return std::unexpected("cannot read " + path_to_utf8(path));
    }
    if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        in.seekg(0, std::ios::beg);
        in.read(bytes.data(), size);
    }
    if (in.bad() || (size > 0 && in.gcount() != size)) {
        return std::unexpected("cannot read " + path_to_utf8(path));
    }
    return bytes;
}

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in "<pid>-<n>", the part of a temporary file's name after ".tmp".
std::optional<std::uint32_t> temp_file_pid(std::string_view rest) {
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1))) {
        return std::nullopt;
    }
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (error != std::errc() || end != rest.data() + dash) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

std::size_t remove_stale_temp_files(const std::filesystem::path& target) {
    const std::string prefix = path_to_utf8(target.filename()) + ".tmp";
    const std::uint32_t own = current_process_id();
    std::size_t removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(target.parent_path().empty() ? "." : target.parent_path(), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        if (!name.starts_with(prefix)) {
            continue;
        }
        const std::optional<std::uint32_t> pid = temp_file_pid(std::string_view(name).substr(prefix.size()));
        std::error_code entry_ec;
        if (!pid || *pid == own || process_running(*pid) || !it->is_regular_file(entry_ec)) {
            continue;
        }
        if (std::filesystem::remove(it->path(), entry_ec)) {
            ++removed;
        }
    }
    return removed;
}

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
    std::expected<std::string, std::string> bytes = read_file(path);
    if (bytes && !is_valid_utf8(*bytes)) {
        return std::unexpected(path_to_utf8(path) + " is not valid UTF-8");
    }
    return bytes;
}

std::expected<void, std::string> write_file_atomic_making_dirs(const std::filesystem::path& target,
                                                               std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
        return std::unexpected("cannot create " + path_to_utf8(target.parent_path()) + ": " + ec.message());
    }
    return write_file_atomic(target, bytes);
}

std::expected<std::filesystem::path, std::string> copy_aside_corrupt(const std::filesystem::path& path) {
    const std::string stamp = format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
    std::filesystem::path copy = path_with_suffix(path, ".corrupt-" + stamp);
    const std::expected<std::string, std::string> bytes = read_file(path);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // Flushed: the original may be replaced right after.
    if (auto written = write_file_flushed(copy, *bytes); !written) {
        remove_quietly(copy);
        return std::unexpected(written.error());
    }
    return copy;
}

}  // namespace kx::core
