// Native stand-ins for the host tests: no registry and no shell; metadata from std::filesystem.
#include "desktop_platform.h"

#include <chrono>
#include <system_error>

#include "kx/core/text.h"

extern char** environ;

namespace kx::desktop_model::platform {

namespace fs = std::filesystem;

std::optional<std::string> read_shell_folder_value(RegistryHive, std::string_view) {
    return std::nullopt;
}

std::optional<EntryMetadata> read_entry_metadata(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        return std::nullopt;
    }
    EntryMetadata metadata;
    metadata.is_dir = fs::is_directory(status);
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec) {
            return std::nullopt;
        }
        metadata.size = static_cast<std::int64_t>(size);
    }
    const fs::file_time_type written = fs::last_write_time(path, ec);
    if (ec) {
        return std::nullopt;
    }
    metadata.last_write =
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written));
    return metadata;
}

std::optional<std::string> find_env_ignoring_case(std::string_view name) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const size_t equals = text.find('=');
        if (equals != std::string_view::npos && core::iequals_ascii(text.substr(0, equals), name)) {
            return std::string(text.substr(equals + 1));
        }
    }
    return std::nullopt;
}

void open_shell_place(ShellPlace) {}

}  // namespace kx::desktop_model::platform
