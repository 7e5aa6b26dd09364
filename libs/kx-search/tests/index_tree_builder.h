#pragma once

// Test indexes from backslash paths.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "kx/search/index_builder.h"
#include "kx/search/search_index.h"

namespace kx::search {

inline constexpr std::uint32_t kBaseTime = 1700000000;

// Builds an index from backslash paths, adding the folders above each one on first use.
class TreeBuilder {
public:
    TreeBuilder() : builder_({}, 0) {}

    std::uint32_t file(std::string_view path, std::uint32_t time = kBaseTime, std::uint64_t size = 1000) {
        return add(path, EntryType::File, time, size_to_index_bits(size));
    }
    // A folder added before keeps its time.
    std::uint32_t folder(std::string_view path, std::uint32_t time = kBaseTime) { return folder_id(path, time); }
    SearchIndex finish() && { return std::move(builder_).finish(1); }

private:
    std::uint32_t add(std::string_view path, EntryType type, std::uint32_t time, std::uint32_t size_bits) {
        const std::size_t cut = path.rfind('\\');
        if (cut == std::string_view::npos) {
            return folder_id(path);
        }
        const std::uint32_t parent = folder_id(path.substr(0, cut));
        return builder_.add_entry(path.substr(cut + 1), parent, type, EntryRole::Child, time, size_bits);
    }
    std::uint32_t folder_id(std::string_view path, std::uint32_t time = kBaseTime) {
        const std::string key(path);
        if (const auto it = folders_.find(key); it != folders_.end()) {
            return it->second;
        }
        const std::size_t cut = path.rfind('\\');
        const std::uint32_t id = cut == std::string_view::npos ? builder_.add_entry(path, kNoParent, EntryType::Folder,
                                                                                    EntryRole::Root, time, kNoSize)
                                                               : add(path, EntryType::Folder, time, kNoSize);
        folders_.emplace(key, id);
        return id;
    }

    IndexBuilder builder_;
    std::map<std::string, std::uint32_t> folders_;
};

}  // namespace kx::search
