#include "kx/search/search_index.h"

#include <algorithm>
#include <unordered_set>

#include "kx/core/text.h"
#include "name_cache.h"
#include "name_entry.h"

namespace kx::search {
namespace {

constexpr std::size_t kMaxPathLevels = 128;

bool has_parent(std::uint32_t parent) {
    return static_cast<std::int32_t>(parent) >= 0;
}

void append_name(std::string& path, std::string_view name) {
    if (!path.empty() && path.back() != '\\') {
        path += '\\';
    }
    path += name;
}

bool matches_any(std::string_view name, std::span<const std::string> wanted) {
    return std::any_of(wanted.begin(), wanted.end(),
                       [name](const std::string& w) { return core::iequals_ascii(name, w); });
}

}  // namespace

void prepare_search_tables(const SearchIndex& index) {
    (void)detail::prepare_search_tables(index, detail::TableCheck::Tolerant);
}

std::size_t index_memory_bytes(const SearchIndex& index) {
    std::size_t bytes = index.name_chunks.capacity() * sizeof(NameChunk) + index.name_chunk_used.capacity() * 8;
    for (const NameChunk& chunk : index.name_chunks) {
        bytes += chunk.capacity();
    }
    for (std::size_t j = 0; j < index.node_chunks.size(); ++j) {
        bytes += index.node_chunks[j].capacity() * sizeof(IndexNode) + index.mtime_chunks[j].capacity() * 4 +
                 index.size_chunks[j].capacity() * 4;
    }
    if (index.name_cache != nullptr) {
        if (const detail::SearchTables* tables = index.name_cache->ready.load(std::memory_order_acquire)) {
            bytes += tables->memory_bytes();
        }
    }
    return bytes;
}

bool search_tables_made_for_testing(const SearchIndex& index) {
    return index.name_cache != nullptr && index.name_cache->ready.load(std::memory_order_acquire) != nullptr;
}

NameEntry read_name_entry(const SearchIndex& index, std::uint32_t name_ref) {
    const detail::RawNameEntry raw = detail::decode_name_entry(index, name_ref);
    if (!raw.valid) {
        return {};
    }
    NameEntry entry{
        .name = {}, .extension_length = static_cast<std::uint8_t>(raw.meta & 0x7F), .han = (raw.meta & 0x80) != 0};
    if (core::is_valid_utf8(raw.bytes)) {
        entry.name = raw.bytes;
    }
    return entry;
}

NodePath node_path(const SearchIndex& index, std::uint32_t id) {
    std::string_view names[kMaxPathLevels];
    std::size_t count = 0;
    while (has_parent(id) && id < index.node_count && count < kMaxPathLevels) {
        const IndexNode& node = index.node(id);
        names[count++] = read_name_entry(index, node.name_ref).name;
        id = node.parent;
    }
    std::reverse(names, names + count);
    NodePath path;
    std::size_t bytes = count;
    for (std::size_t k = 0; k < count; ++k) {
        bytes += names[k].size();
    }
    path.full_path.reserve(bytes);
    // The folder's path is the joined path as it stood before the last name.
    std::size_t folder_size = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (k + 1 == count) {
            folder_size = path.full_path.size();
        }
        append_name(path.full_path, names[k]);
    }
    if (count > 1) {
        path.folder_path.assign(path.full_path, 0, folder_size);
    }
    return path;
}

std::vector<std::string> find_folders_by_name(const SearchIndex& index,
                                              std::span<const std::string> names,
                                              const FolderExists& folder_exists) {
    std::vector<std::string> found;
    if (names.empty() || index.node_count == 0) {
        return found;
    }
    std::unordered_set<std::string> seen;
    for (std::uint64_t id = 0; id < index.node_count; ++id) {
        const IndexNode& node = index.node(static_cast<std::uint32_t>(id));
        if ((node.flags & kNodeFolder) == 0 || (node.flags & kNodeRoot) != 0) {
            continue;
        }
        const std::string_view name = read_name_entry(index, node.name_ref).name;
        if (name.empty() || !matches_any(name, names)) {
            continue;
        }
        std::string path = node_path(index, static_cast<std::uint32_t>(id)).full_path;
        if (!seen.insert(core::ascii_lower(path)).second) {
            continue;
        }
        if (folder_exists(path)) {
            found.push_back(std::move(path));
        }
    }
    return found;
}

}  // namespace kx::search
