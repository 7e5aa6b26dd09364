#include "kx/core/file_io.h"

#include <fstream>
#include <system_error>

#include "kx/core/paths.h"

namespace kx::core {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot open " + path_to_utf8(path));
    }
    std::string bytes;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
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

}  // namespace kx::core
