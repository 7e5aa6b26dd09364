#include "system_readings.h"

#include <system_error>

#include "kx/core/text.h"

#include <unistd.h>

// Host stand-in: only what the native tests need; the machine values stay unknown.
namespace kx::core::detail {

void read_platform_readings(SystemReadings& r, const std::filesystem::path& data_dir) {
    r.process_id = static_cast<std::uint32_t>(getpid());
    r.locale_name = "unknown";
    const auto disk = [](const std::filesystem::path& path) -> std::optional<DiskReading> {
        std::error_code ec;
        const std::filesystem::space_info info = std::filesystem::space(path, ec);
        if (path.empty() || ec) {
            return std::nullopt;
        }
        return DiskReading{.free_bytes = info.available, .total_bytes = info.capacity};
    };
    r.system_disk = disk("/");
    r.data_disk = disk(data_dir);
}

}  // namespace kx::core::detail

namespace kx::core {

std::string code_page_to_utf8(std::string_view bytes, std::uint32_t) {
    return sanitize_utf8(bytes);
}

}  // namespace kx::core
