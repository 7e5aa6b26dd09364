#include "kx/search/index_file.h"

#include <array>
#include <cstring>
#include <fstream>
#include <future>
#include <istream>
#include <new>
#include <ostream>
#include <span>
#include <system_error>

#include "gzip_member.h"
#include "kx/core/file_io.h"
#include "kx/core/paths.h"
#include "kx/core/scope_exit.h"
#include "name_cache.h"

namespace kx::search {
namespace {

// A chunk is closed only when the next entry (at most 3 + 32,767 bytes) would not fit, so every
// chunk but the last is at least this full. Holding the loader to it keeps a file of many
// near-empty chunks from making it allocate 256 KiB per four bytes read.
constexpr std::uint64_t kMinClosedChunkUsed = kNameChunkLimit - (3 + kMaxNameBytes);

using detail::get_u32;
using detail::GzipReader;
using detail::GzipWriter;
using detail::hex_upper;
using detail::put_u32;

template <typename T>
std::span<const std::uint8_t> bytes_of(const std::vector<T>& items, std::size_t count) {
    return {reinterpret_cast<const std::uint8_t*>(items.data()), count * sizeof(T)};
}

bool write_body(GzipWriter& gz, const SearchIndex& index) {
    if (!gz.write_u32(static_cast<std::uint32_t>(index.name_chunks.size()))) {
        return false;
    }
    for (std::size_t k = 0; k < index.name_chunks.size(); ++k) {
        const std::size_t used = std::min<std::uint64_t>(index.name_chunk_used[k], index.name_chunks[k].size());
        if (!gz.write_u32(static_cast<std::uint32_t>(used)) || !gz.write({index.name_chunks[k].data(), used})) {
            return false;
        }
    }
    if (!gz.write_u32(static_cast<std::uint32_t>(index.node_count))) {
        return false;
    }
    for (std::size_t j = 0; j < index.node_chunks.size(); ++j) {
        const std::size_t n = index.node_chunks[j].size();
        if (!gz.write(bytes_of(index.node_chunks[j], n)) || !gz.write(bytes_of(index.mtime_chunks[j], n)) ||
            !gz.write(bytes_of(index.size_chunks[j], n))) {
            return false;
        }
    }
    return true;
}

// Reads a count stored as u32 but meant as a non-negative signed 32-bit value.
std::expected<std::uint32_t, std::string> read_count(GzipReader& gz, std::string_view what) {
    auto value = gz.read_u32();
    if (value && static_cast<std::int32_t>(*value) < 0) {
        return std::unexpected("search_index.bin " + std::string(what) + " 无效");
    }
    return value;
}

std::expected<void, std::string> read_name_chunks(GzipReader& gz, SearchIndex& index) {
    auto count = read_count(gz, "name chunk 数量");
    if (!count) {
        return std::unexpected(count.error());
    }
    for (std::uint32_t k = 0; k < *count; ++k) {
        auto used = gz.read_u32();
        if (!used) {
            return std::unexpected(used.error());
        }
        if (static_cast<std::int32_t>(*used) < 0 || *used > kNameChunkSize) {
            return std::unexpected("name chunk 长度越界");
        }
        if (k > 0 && index.name_chunk_used.back() < kMinClosedChunkUsed) {
            return std::unexpected("search_index.bin name chunk 未填满");
        }
        NameChunk& chunk = index.name_chunks.emplace_back(kNameChunkSize, 0);
        if (auto done = gz.read({chunk.data(), *used}); !done) {
            return done;
        }
        index.name_chunk_used.push_back(*used);
    }
    return {};
}

// Parents must come before their children (the builder adds a folder before what it holds),
// which also rules out loops. The names are checked with the search tables.
bool parents_come_first(std::span<const IndexNode> nodes, std::uint32_t first_id) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const IndexNode& node = nodes[i];
        if (static_cast<std::int32_t>(node.parent) >= 0 && node.parent >= first_id + i) {
            return false;
        }
    }
    return true;
}

template <typename T>
std::expected<void, std::string> read_array(GzipReader& gz, std::vector<T>& items, std::size_t count) {
    items.resize(count);
    return gz.read({reinterpret_cast<std::uint8_t*>(items.data()), count * sizeof(T)});
}

std::expected<void, std::string> read_nodes(GzipReader& gz, SearchIndex& index) {
    auto count = read_count(gz, "节点数量");
    if (!count) {
        return std::unexpected(count.error());
    }
    // Chunk by chunk: memory grows only as data arrives, whatever the count claims.
    for (std::uint32_t first = 0; first < *count; first += kNodesPerChunk) {
        const std::uint32_t n = std::min(kNodesPerChunk, *count - first);
        auto& nodes = index.node_chunks.emplace_back();
        auto& times = index.mtime_chunks.emplace_back();
        auto& sizes = index.size_chunks.emplace_back();
        if (auto done = read_array(gz, nodes, n); !done) {
            return done;
        }
        if (!parents_come_first(nodes, first)) {
            return std::unexpected("search_index.bin 节点数据损坏");
        }
        if (auto done = read_array(gz, times, n); !done) {
            return done;
        }
        if (auto done = read_array(gz, sizes, n); !done) {
            return done;
        }
        for (const IndexNode& node : nodes) {
            index.entry_count += (node.flags & kNodeRoot) == 0 ? 1 : 0;
        }
        index.node_count += n;
    }
    return {};
}

// The names' part of the tables on a thread of its own; without one it is made later, by `finish`.
std::future<void> start_names_part(detail::TableBuild& tables) {
    try {
        return std::async(std::launch::async, [&tables] { tables.add_names(); });
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace

std::filesystem::path search_index_path(const std::filesystem::path& data_dir) {
    return data_dir / "search_index.bin";
}

std::expected<void, std::string> write_search_index(std::ostream& out, const SearchIndex& index) {
    std::uint8_t magic[4];
    put_u32(magic, kSearchIndexMagic);
    if (!out.write(reinterpret_cast<const char*>(magic), 4)) {
        return std::unexpected("search_index.bin 写入失败");
    }
    auto gz = std::make_unique<GzipWriter>(out);
    if (!gz->open()) {
        return std::unexpected("search_index.bin 压缩初始化失败");
    }
    if (!write_body(*gz, index) || !gz->finish() || !out.flush()) {
        return std::unexpected("search_index.bin 写入失败");
    }
    return {};
}

std::expected<void, std::string> save_search_index(const std::filesystem::path& path, const SearchIndex& index) {
    std::error_code ec;
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            return std::unexpected("无法创建文件夹 " + core::path_to_utf8(folder) + ": " + ec.message());
        }
    }
    const std::filesystem::path temp = core::path_with_suffix(path, ".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            return std::unexpected("无法创建 " + core::path_to_utf8(temp));
        }
        auto written = write_search_index(out, index);
        out.close();
        if (written && !out) {
            written = std::unexpected("search_index.bin 写入失败");
        }
        if (!written) {
            return std::unexpected(written.error() + ": " + core::path_to_utf8(temp));
        }
    }
    // A rename over the target replaces it in one step, so no moment exists without a file.
    return core::replace_file(temp, path);
}

}  // namespace kx::search

namespace kx::search {

std::expected<SearchIndex, std::string> read_search_index(std::istream& in, std::uint64_t generation) {
    std::uint8_t magic_bytes[4];
    if (!in.read(reinterpret_cast<char*>(magic_bytes), 4)) {
        return std::unexpected("search_index.bin 数据不完整");
    }
    const std::uint32_t magic = get_u32(magic_bytes);
    if (magic != kSearchIndexMagic) {
        return std::unexpected("search_index.bin 版本号不匹配 (0x" + hex_upper(magic) + ")");
    }
    try {
        auto gz = std::make_unique<GzipReader>(in, "search_index.bin");
        if (!gz->open()) {
            return std::unexpected("search_index.bin 解压初始化失败");
        }
        SearchIndex index;
        if (auto done = read_name_chunks(*gz, index); !done) {
            return std::unexpected(done.error());
        }
        // The searches' tables: their names' part is made while the nodes are read. Load
        // bearing: declared after `index` and before `names`, so the thread ends first.
        detail::TableBuild tables(index);
        std::future<void> names = start_names_part(tables);
        auto nodes_read = read_nodes(*gz, index);
        if (names.valid()) {
            names.get();  // rethrows what the thread threw
        }
        if (!nodes_read) {
            return std::unexpected(nodes_read.error());
        }
        // Checked against what the builder guarantees: a node must name an entry's start, with
        // the entry's Han flag and the extension length its name gives. The writer never breaks
        // these, and a search would silently drop such nodes.
        if (auto checked = tables.finish(detail::TableCheck::Strict); !checked) {
            return std::unexpected(checked.error());
        }
        index.generation = generation;
        return index;
    } catch (const std::bad_alloc&) {
        return std::unexpected("search_index.bin 内存不足");
    } catch (const std::length_error&) {
        return std::unexpected("search_index.bin 内存不足");
    }
}

std::expected<SearchIndex, std::string> load_search_index(const std::filesystem::path& path, std::uint64_t generation) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        const bool present = std::filesystem::exists(path, ec);
        return std::unexpected("无法打开 " + core::path_to_utf8(path) + (present ? "" : ": 文件不存在"));
    }
    return read_search_index(in, generation);
}

}  // namespace kx::search
