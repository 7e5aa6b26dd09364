// Reading one root into the builder: through the volume's file table for a bare drive, by a
// depth-first directory walk otherwise.
#include "kx/search/index_build.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "kx/core/env.h"
#include "kx/core/text.h"

namespace kx::search {
namespace {

constexpr std::array<std::string_view, 13> kSkippedFolderNames = {"$recycle.bin", "system volume information",
                                                                  "config.msi",   "msocache",
                                                                  "perflogs",     "recovery",
                                                                  "windows.old",  ".git",
                                                                  ".hg",          ".svn",
                                                                  "node_modules", "__pycache__",
                                                                  ".venv"};

constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;  // mount points and junctions

bool cap_reached(const IndexBuilder& builder) {
    return builder.entry_count() >= builder.entry_cap();
}

bool is_bare_drive(std::string_view root) {
    return root.size() == 2 && root[1] == ':';
}

bool is_dot_name(std::string_view name) {
    return name == "." || name == "..";
}

// A link the walk must not follow: it would reach folders indexed elsewhere, or loop.
bool is_folder_link(const FoundEntry& entry) {
    return (entry.attributes & kAttrReparsePoint) != 0 &&
           (entry.reparse_tag == kReparseTagSymlink || entry.reparse_tag == kReparseTagMountPoint);
}

bool root_is_excluded(std::span<const std::string> exclusions, std::string_view lower_root) {
    return std::any_of(exclusions.begin(), exclusions.end(), [&](std::string_view entry) {
        while (entry.ends_with('\\')) {
            entry.remove_suffix(1);
        }
        if (entry.empty()) {
            return false;
        }
        return lower_root == entry ||
               (lower_root.starts_with(entry) && lower_root.size() > entry.size() && lower_root[entry.size()] == '\\');
    });
}

std::string child_path(std::string_view parent, std::string_view name) {
    std::string path;
    path.reserve(parent.size() + 1 + name.size());
    path.append(parent).push_back('\\');
    path.append(name);
    return path;
}

std::uint32_t add_root_node(IndexBuilder& builder, std::string_view root) {
    return builder.add_entry(root, kNoParent, EntryType::Folder, EntryRole::Root, 0, kNoSize);
}

struct TableFrame {
    std::string path;
    std::string lower_path;
    std::uint64_t record = 0;
    std::uint32_t id = 0;
};

// Adds the children of one table folder; false when the cap stopped the root.
bool add_table_children(IndexBuilder& builder,
                        const TableFrame& frame,
                        std::vector<VolumeRecord>& children,
                        std::vector<TableFrame>& stack,
                        std::unordered_set<std::uint64_t>& visited) {
    for (VolumeRecord& child : children) {
        if (cap_reached(builder)) {
            return false;
        }
        if (!child.folder) {
            builder.add_entry(child.name, frame.id, EntryType::File, EntryRole::Child, child.time, kNoSize);
            continue;
        }
        const std::string lower_name = core::ascii_lower(child.name);
        std::string lower_path = child_path(frame.lower_path, lower_name);
        if (folder_is_skipped(builder.exclude_dirs(), lower_path, lower_name, child.system)) {
            continue;
        }
        const std::uint32_t id =
            builder.add_entry(child.name, frame.id, EntryType::Folder, EntryRole::Child, child.time, kNoSize);
        if (!builder.roots().contains(lower_path) && visited.insert(child.record).second) {
            stack.push_back({child_path(frame.path, child.name), std::move(lower_path), child.record, id});
        }
    }
    return true;
}

// The file-table road; false when the table gave nothing to build from, so the walk runs.
bool add_volume_tree(IndexBuilder& builder, const std::string& root, VolumeTable& table) {
    if (table.kept == 0 || !table.children.contains(kVolumeRootRecord)) {
        return false;
    }
    const std::uint32_t root_id = add_root_node(builder, root);
    std::vector<TableFrame> stack{{root, core::ascii_lower(root), kVolumeRootRecord, root_id}};
    std::unordered_set<std::uint64_t> visited;
    visited.reserve(16384);
    visited.insert(kVolumeRootRecord);
    while (!stack.empty() && !cap_reached(builder)) {
        const TableFrame frame = std::move(stack.back());
        stack.pop_back();
        auto node = table.children.extract(frame.record);
        if (node.empty()) {
            continue;
        }
        if (!add_table_children(builder, frame, node.mapped(), stack, visited)) {
            break;
        }
    }
    return true;
}

struct WalkFrame {
    std::string path;
    std::string lower_path;
    std::uint32_t id = 0;
};

void add_walked_entry(IndexBuilder& builder,
                      const WalkFrame& frame,
                      const FoundEntry& entry,
                      std::vector<WalkFrame>& stack) {
    const std::uint32_t time = file_time_to_index_time(entry.write_time);
    if ((entry.attributes & kAttrDirectory) == 0) {
        if ((entry.attributes & kAttrNotLocal) == 0) {
            builder.add_entry(entry.name, frame.id, EntryType::File, EntryRole::Child, time,
                              size_to_index_bits(entry.size));
        }
        return;
    }
    if (is_folder_link(entry)) {
        return;
    }
    const std::string lower_name = core::ascii_lower(entry.name);
    std::string lower_path = child_path(frame.lower_path, lower_name);
    if (folder_is_skipped(builder.exclude_dirs(), lower_path, lower_name, (entry.attributes & kAttrSystem) != 0)) {
        return;
    }
    const std::uint32_t id =
        builder.add_entry(entry.name, frame.id, EntryType::Folder, EntryRole::Child, time, kNoSize);
    if (!builder.roots().contains(lower_path)) {
        stack.push_back({child_path(frame.path, entry.name), std::move(lower_path), id});
    }
}

// Depth first, the most recently found folder first.
void walk_root(IndexBuilder& builder, const std::string& root, std::string lower_root, IndexSystem& system) {
    const std::uint32_t root_id = add_root_node(builder, root);
    std::vector<WalkFrame> stack{{root, std::move(lower_root), root_id}};
    while (!stack.empty()) {
        const WalkFrame frame = std::move(stack.back());
        stack.pop_back();
        if (cap_reached(builder)) {
            return;
        }
        system.list_folder(frame.path, [&](const FoundEntry& entry) {
            if (cap_reached(builder)) {
                return false;
            }
            if (!entry.name.empty() && !is_dot_name(entry.name)) {
                add_walked_entry(builder, frame, entry, stack);
            }
            return true;
        });
    }
}

}  // namespace

std::vector<std::string> prepare_exclude_dirs(std::span<const std::string> entries, const EnvLookup& lookup) {
    const EnvLookup env = lookup ? lookup : EnvLookup([](std::string_view name) { return core::get_env(name); });
    std::vector<std::string> out;
    for (const std::string& entry : entries) {
        std::string prepared = core::ascii_lower(core::trim_ascii(expand_env_refs(entry, env)));
        if (!prepared.empty()) {
            out.push_back(std::move(prepared));
        }
    }
    return out;
}

std::string walk_search_pattern(std::string_view path) {
    std::string pattern;
    pattern.reserve(path.size() + 10);
    if (path.starts_with("\\\\?\\")) {
        pattern.append(path);
    } else if (path.starts_with("\\\\")) {
        pattern.append("\\\\?\\UNC\\").append(path.substr(2));
    } else {
        pattern.append("\\\\?\\").append(path);
    }
    pattern.append("\\*");
    return pattern;
}

bool folder_is_skipped(std::span<const std::string> exclusions,
                       std::string_view lower_path,
                       std::string_view lower_name,
                       bool system) {
    if (system && lower_name.starts_with('$')) {
        return true;
    }
    if (std::find(kSkippedFolderNames.begin(), kSkippedFolderNames.end(), lower_name) != kSkippedFolderNames.end()) {
        return true;
    }
    return std::any_of(exclusions.begin(), exclusions.end(),
                       [&](const std::string& entry) { return path_is_excluded(lower_path, lower_name, entry); });
}

void index_root(IndexBuilder& builder, std::string_view path, IndexSystem& system) {
    std::string root(path);
    std::replace(root.begin(), root.end(), '/', '\\');
    while (root.ends_with('\\')) {
        root.pop_back();
    }
    if (root.empty()) {
        return;
    }
    std::string lower_root = core::ascii_lower(root);
    if (!builder.roots().insert(lower_root).second || root_is_excluded(builder.exclude_dirs(), lower_root)) {
        return;
    }
    if (is_bare_drive(root)) {
        VolumeTable table;
        if (system.read_volume_table(root, table) && add_volume_tree(builder, root, table)) {
            return;
        }
    }
    walk_root(builder, root, std::move(lower_root), system);
}

}  // namespace kx::search
