#include "cleaner_fake_platform.h"

#include <algorithm>
#include <system_error>

#include <gtest/gtest.h>

#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/services/cleaner/folders.h"
#include "kx/testing/links.h"
#include "kx/testing/temp_dir.h"

namespace kx::cleaner::testing {

namespace {

namespace fs = std::filesystem;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::vector<std::string> split_parts(std::string_view text) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (is_separator(c)) {
            if (!part.empty()) {
                parts.push_back(std::move(part));
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(std::move(part));
    }
    return parts;
}

std::optional<char> drive_letter(std::string_view machine_path) {
    if (machine_path.size() < 2 || machine_path[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(machine_path[0]))) {
        return std::nullopt;
    }
    return core::ascii_upper(machine_path[0]);
}

// The real child of `folder` named `part`, ignoring ASCII case when no exact one exists.
fs::path child(const fs::path& folder, const std::string& part) {
    fs::path exact = folder / core::path_from_utf8(part);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(exact, ec))) {
        return exact;
    }
    std::optional<std::vector<DirEntry>> entries = system_platform().list_dir(folder, ListFetch::Normal);
    if (entries) {
        for (DirEntry& entry : *entries) {
            if (core::iequals_ascii(entry.name, part)) {
                return std::move(entry.path);
            }
        }
    }
    return exact;
}

}  // namespace

FakePlatform::FakePlatform(fs::path disk_root) : disk_root_(std::move(disk_root)) {}

std::string FakePlatform::expand_short_names(std::string_view machine_path) const {
    std::string text(machine_path);
    for (const auto& [short_form, long_form] : short_names) {
        const std::string lower = core::ascii_lower(text);
        const std::string key = core::ascii_lower(short_form);
        if (lower.starts_with(key) && (lower.size() == key.size() || is_separator(lower[key.size()]))) {
            text = long_form + text.substr(key.size());
        }
    }
    return text;
}

std::optional<fs::path> FakePlatform::real_path(std::string_view machine_path) const {
    const std::string expanded = expand_short_names(machine_path);
    const std::optional<char> letter = drive_letter(expanded);
    if (!letter) {
        return std::nullopt;
    }
    fs::path real = disk_root_ / core::path_from_utf8(std::string(1, *letter));
    for (const std::string& part : split_parts(std::string_view(expanded).substr(2))) {
        real = child(real, part);
    }
    return real;
}

void FakePlatform::make_dir(std::string_view machine_path) const {
    const std::optional<fs::path> real = real_path(machine_path);
    ASSERT_TRUE(real) << machine_path;
    std::error_code ec;
    fs::create_directories(*real, ec);
    ASSERT_FALSE(ec) << machine_path << ": " << ec.message();
}

void FakePlatform::write_file(std::string_view machine_path, std::string_view bytes) const {
    const std::optional<fs::path> real = real_path(machine_path);
    ASSERT_TRUE(real) << machine_path;
    kx::testing::write_text(*real, bytes);
}

void FakePlatform::make_link(std::string_view machine_link, std::string_view machine_target) const {
    const std::optional<fs::path> link = real_path(machine_link);
    const std::optional<fs::path> target = real_path(machine_target);
    ASSERT_TRUE(link && target) << machine_link;
    std::error_code ec;
    fs::create_directories(link->parent_path(), ec);
    const std::expected<void, std::string> made = kx::testing::make_dir_link(*link, *target);
    ASSERT_TRUE(made) << made.error();
}

std::string FakePlatform::machine_text(const fs::path& path) const {
    const std::string root = path_text(disk_root_);
    std::string text = path_text(path);
    if (!text.starts_with(root) || text.size() < root.size() + 2) {
        return text;
    }
    std::string machine = text.substr(root.size() + 1, 1) + ":\\";
    std::string rest = text.substr(std::min(text.size(), root.size() + 3));
    for (char& c : rest) {
        if (c == '/') {
            c = '\\';
        }
    }
    return machine + rest;
}

std::optional<std::uint64_t> FakePlatform::size_override(const fs::path& machine_path) const {
    const auto found = sizes.find(core::ascii_lower(path_text(machine_path)));
    if (found == sizes.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::vector<DirEntry>> FakePlatform::list_dir(const fs::path& folder, ListFetch fetch) {
    const std::optional<fs::path> real = real_path(path_text(folder));
    if (!real) {
        return std::nullopt;
    }
    std::optional<std::vector<DirEntry>> entries = system_platform().list_dir(*real, fetch);
    if (!entries) {
        return std::nullopt;
    }
    // This machine lists folders by name, so that what a test sees does not depend on the
    // host's file system.
    std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    for (DirEntry& entry : *entries) {
        entry.path = join_path(folder, entry.name);
        if (const std::optional<std::uint64_t> size = size_override(entry.path)) {
            entry.meta.size = *size;
        }
    }
    return entries;
}

std::optional<FileMeta> FakePlatform::metadata(const fs::path& path, Follow follow) {
    const std::optional<fs::path> real = real_path(path_text(path));
    if (!real) {
        return std::nullopt;
    }
    std::optional<FileMeta> meta = system_platform().metadata(*real, follow);
    if (meta) {
        if (const std::optional<std::uint64_t> size = size_override(path)) {
            meta->size = *size;
        }
    }
    return meta;
}

// As Windows names a folder: a real path of the disk as its machine path, no "\\?\" prefix,
// "." and ".." resolved by the text (as Win32 does before it opens), short names expanded,
// ASCII case folded, no trailing separator.
std::string FakePlatform::identity_key(const fs::path& path) {
    std::string text = path_text(path);
    if (text.starts_with("\\\\?\\")) {
        text = text.substr(4);
    }
    // A real path the remover resolved: its machine path.
    const auto folded = [](std::string t) {
        std::replace(t.begin(), t.end(), '/', '\\');
        return core::ascii_lower(t);
    };
    std::error_code ec;
    const fs::path canonical_root = fs::weakly_canonical(disk_root_, ec);
    for (const fs::path& root : {disk_root_, ec ? disk_root_ : canonical_root}) {
        const std::string root_key = folded(path_text(root));
        const std::string key = folded(text);
        if (key.size() > root_key.size() + 1 && key.starts_with(root_key + "\\")) {
            text = machine_text(disk_root_ / core::path_from_utf8(text.substr(root_key.size() + 1)));
            break;
        }
    }
    if (drive_letter(text)) {
        std::vector<std::string> kept;
        for (std::string& part : split_parts(std::string_view(text).substr(2))) {
            if (part == "..") {
                if (!kept.empty()) {
                    kept.pop_back();
                }
            } else if (part != ".") {
                kept.push_back(std::move(part));
            }
        }
        text = text.substr(0, 2) + "\\";
        for (size_t i = 0; i < kept.size(); ++i) {
            text += (i == 0 ? "" : "\\") + kept[i];
        }
    }
    std::string key = core::ascii_lower(expand_short_names(text));
    for (char& c : key) {
        if (c == '/') {
            c = '\\';
        }
    }
    while (key.size() > 1 && key.back() == '\\') {
        key.pop_back();
    }
    return key;
}

std::optional<fs::path> FakePlatform::link_target(const fs::path& path) {
    const std::optional<fs::path> real = real_path(path_text(path));
    if (!real) {
        return std::nullopt;
    }
    const std::optional<fs::path> target = system_platform().link_target(*real);
    if (!target) {
        return std::nullopt;
    }
    if (target->is_absolute()) {
        return core::path_from_utf8(machine_text(*target));
    }
    std::string text = path_text(*target);
    std::replace(text.begin(), text.end(), '/', '\\');
    return core::path_from_utf8(text);
}

std::uint32_t FakePlatform::logical_drives() {
    std::uint32_t mask = 0;
    for (const FakeDrive& drive : drives) {
        mask |= 1u << (core::ascii_upper(drive.letter) - 'A');
    }
    return mask;
}

DriveType FakePlatform::drive_type(std::string_view root) {
    for (const FakeDrive& drive : drives) {
        if (root.size() == 3 && core::ascii_upper(root[0]) == core::ascii_upper(drive.letter) &&
            root.substr(1) == ":\\") {
            return drive.type;
        }
    }
    return DriveType::NoRoot;
}

std::optional<DiskSpace> FakePlatform::disk_space(std::string_view root) {
    for (const FakeDrive& drive : drives) {
        if (!root.empty() && core::ascii_upper(root[0]) == core::ascii_upper(drive.letter)) {
            return drive.space;
        }
    }
    return std::nullopt;
}

std::optional<RecycleBinQuery> FakePlatform::query_recycle_bins() {
    return recycle_bins;
}

std::optional<fs::path> FakePlatform::env_path(std::string_view name) {
    for (const auto& [key, value] : env) {
        if (core::iequals_ascii(key, name)) {
            return value.empty() ? std::nullopt : std::optional<fs::path>(core::path_from_utf8(value));
        }
    }
    return std::nullopt;
}

std::optional<fs::path> FakePlatform::known_folder_path(core::KnownFolder folder) {
    const auto found = known.find(folder);
    if (found == known.end() || found->second.empty()) {
        return std::nullopt;
    }
    return core::path_from_utf8(found->second);
}

bool FakePlatform::elevated() {
    return is_elevated;
}

fs::path FakePlatform::system_drive() {
    return core::path_from_utf8("C:\\");
}

std::optional<RemovalScope> FakePlatform::removal_scope(const fs::path& folder) {
    const std::optional<fs::path> real = real_path(path_text(folder));
    if (!real) {
        return std::nullopt;
    }
    std::optional<RemovalScope> scope = remover_->removal_scope(*real);
    if (!scope) {
        return std::nullopt;
    }
    scope->folder = folder;
    return scope;
}

std::optional<RemovalScope> FakePlatform::real_scope(const RemovalScope& scope) const {
    std::optional<fs::path> real = real_path(path_text(scope.folder));
    if (!real) {
        return std::nullopt;
    }
    return RemovalScope{.folder = std::move(*real), .resolved = scope.resolved};
}

Removal FakePlatform::remove_file(const fs::path& file, const RemovalScope& scope) {
    if (refused_removals.contains(identity_key(file))) {
        return Removal::Failed;
    }
    const std::optional<fs::path> real = real_path(path_text(file));
    const std::optional<RemovalScope> real_in = real_scope(scope);
    return real && real_in ? remover_->remove_file(*real, *real_in) : Removal::Failed;
}

bool FakePlatform::remove_empty_folder(const fs::path& folder, const RemovalScope& scope) {
    const std::optional<fs::path> real = real_path(path_text(folder));
    const std::optional<RemovalScope> real_in = real_scope(scope);
    return real && real_in && remover_->remove_empty_folder(*real, *real_in);
}

bool FakePlatform::empty_recycle_bins() {
    ++bins_emptied;
    recycle_bins = recycle_bins_after_emptying;
    return bins_empty_succeeds;
}

std::expected<std::uint32_t, std::string> FakePlatform::run_system_tool(std::string_view program,
                                                                        std::span<const std::string> args) {
    const std::string full = path_text(join_path(core::path_from_utf8("C:\\Windows\\System32"), program));
    if (!tools) {
        ADD_FAILURE() << "no tool runner for " << full;
        return std::unexpected(std::string("no tool runner"));
    }
    return tools(full, std::vector<std::string>(args.begin(), args.end()));
}

std::vector<fs::path> FakePlatform::protected_folders() {
    std::vector<fs::path> folders;
    for (const std::string& folder : protected_list) {
        folders.push_back(core::path_from_utf8(folder));
    }
    return folders;
}

namespace {

std::unexpected<std::string> outside(const fs::path& path) {
    return std::unexpected("outside the drives: " + path_text(path));
}

}  // namespace

std::expected<std::uint64_t, std::string> FakePlatform::copy_file(const fs::path& from, const fs::path& to) {
    const std::optional<fs::path> a = real_path(path_text(from));
    const std::optional<fs::path> b = real_path(path_text(to));
    if (!a || !b) {
        return outside(from);
    }
    return remover_->copy_file(*a, *b);
}

std::expected<void, std::string> FakePlatform::make_directories(const fs::path& folder) {
    const std::optional<fs::path> real = real_path(path_text(folder));
    if (!real) {
        return outside(folder);
    }
    return remover_->make_directories(*real);
}

std::expected<void, std::string> FakePlatform::rename_no_replace(const fs::path& from, const fs::path& to) {
    const std::optional<fs::path> a = real_path(path_text(from));
    const std::optional<fs::path> b = real_path(path_text(to));
    if (!a || !b) {
        return outside(from);
    }
    return remover_->rename_no_replace(*a, *b);
}

std::expected<void, std::string> FakePlatform::make_junction(const fs::path& link, const fs::path& target) {
    const std::optional<fs::path> a = real_path(path_text(link));
    const std::optional<fs::path> b = real_path(path_text(target));
    if (!a || !b) {
        return outside(link);
    }
    return remover_->make_junction(*a, *b);
}

bool FakePlatform::remove_link(const fs::path& path) {
    const std::optional<fs::path> real = real_path(path_text(path));
    return real && remover_->remove_link(*real);
}

}  // namespace kx::cleaner::testing
