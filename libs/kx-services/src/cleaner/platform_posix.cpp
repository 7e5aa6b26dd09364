#include "kx/services/cleaner/platform.h"

#include <memory>
#include <system_error>

#include "kx/core/native/child_process.h"
#include "kx/core/native/elevation.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/services/cleaner/folders.h"
#include "system_common.h"
#include "text_of.h"

#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Host stand-in: real folders and files (a symbolic link stands for a junction), no drives,
// no recycle bin, no system tools and no Windows or ProgramData folder.
namespace kx::cleaner {

namespace {

namespace fs = std::filesystem;

FileMeta meta_of(const struct stat& st) {
    FileMeta meta;
    if (S_ISDIR(st.st_mode)) {
        meta.attributes |= kAttributeDirectory;
    } else {
        meta.size = static_cast<std::uint64_t>(st.st_size);
    }
    if ((st.st_mode & S_IWUSR) == 0) {
        meta.attributes |= kAttributeReadOnly;
    }
    return meta;
}

// A link as Windows shows one: the reparse-point flag, the folder flag for a link to a
// folder, and no size of its own.
FileMeta link_meta(int dir_fd, const char* name) {
    FileMeta meta{.attributes = kAttributeReparsePoint, .size = 0};
    struct stat target {};
    if (::fstatat(dir_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
        meta.attributes |= kAttributeDirectory;
    }
    return meta;
}

std::optional<fs::path> real_folder(const fs::path& folder) {
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    return fs::path(resolved);
}

// `path` lies inside `root` (or is `root`, when allowed).
bool inside(const fs::path& path, const fs::path& root, bool root_itself) {
    const std::string& p = path.native();
    const std::string& r = root.native();
    if (p == r) {
        return root_itself;
    }
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && (r.back() == '/' || p[r.size()] == '/');
}

std::string describe(std::string_view what, const fs::path& path) {
    return std::string(what) + " " + path.native();
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class PosixPlatform final : public CleanerPlatform {
public:
    explicit PosixPlatform(SystemChanges changes) : changes_(changes) {}

    std::optional<std::vector<DirEntry>> list_dir(const fs::path& folder, ListFetch) override {
        std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
        if (!dir) {
            return std::nullopt;
        }
        const int fd = ::dirfd(dir.get());
        std::vector<DirEntry> entries;
        while (const dirent* raw = ::readdir(dir.get())) {
            const std::string name = raw->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat st {};
            if (::fstatat(fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            DirEntry entry;
            entry.path = folder / name;
            entry.name = core::sanitize_utf8(name);
            entry.name_valid = core::is_valid_utf8(name);
            entry.meta = S_ISLNK(st.st_mode) ? link_meta(fd, raw->d_name) : meta_of(st);
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    // A backslash of the folder text stands for '/'. A link is a reparse point and is not followed.
    bool stream_dir(std::string_view folder, ListingVisitor& visitor) override {
        std::string native(folder);
        for (char& c : native) {
            if (c == '\\') {
                c = '/';
            }
        }
        std::unique_ptr<DIR, DirCloser> dir(::opendir(native.c_str()));
        if (!dir) {
            return false;
        }
        const int fd = ::dirfd(dir.get());
        std::string text;
        while (const dirent* raw = ::readdir(dir.get())) {
            const std::string_view name = raw->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat st {};
            if (::fstatat(fd, raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            std::uint32_t attributes = 0;
            std::uint64_t size = 0;
            if (S_ISLNK(st.st_mode)) {
                attributes = kAttributeReparsePoint;
            } else if (S_ISDIR(st.st_mode)) {
                attributes = kAttributeDirectory;
            } else {
                size = static_cast<std::uint64_t>(st.st_size);
            }
            const bool valid = core::is_valid_utf8(name);
            if (!valid) {
                text = core::sanitize_utf8(name);
            }
            if (!visitor.entry(valid ? name : std::string_view(text), attributes, size)) {
                break;
            }
        }
        return true;
    }

    std::optional<FileMeta> metadata(const fs::path& path, Follow follow) override {
        struct stat st {};
        if (follow == Follow::Links) {
            if (::stat(path.c_str(), &st) != 0) {
                return std::nullopt;
            }
            return meta_of(st);
        }
        if (::lstat(path.c_str(), &st) != 0) {
            return std::nullopt;
        }
        return S_ISLNK(st.st_mode) ? link_meta(AT_FDCWD, path.c_str()) : meta_of(st);
    }

    std::string identity_key(const fs::path& path) override {
        std::error_code ec;
        fs::path full = fs::absolute(path, ec).lexically_normal();
        std::string key = core::ascii_lower(detail::text_of(full.native()));
        while (key.size() > 1 && key.back() == '/') {
            key.pop_back();
        }
        return key;
    }

    std::optional<fs::path> link_target(const fs::path& path) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return std::nullopt;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(n));
        return fs::path(std::move(target));
    }

    std::uint32_t logical_drives() override { return 0; }
    DriveType drive_type(std::string_view) override { return DriveType::NoRoot; }
    std::optional<DiskSpace> disk_space(std::string_view) override { return std::nullopt; }
    std::optional<RecycleBinQuery> query_recycle_bins() override { return std::nullopt; }

    std::optional<fs::path> env_path(std::string_view name) override { return detail::process_env_path(name); }
    std::optional<fs::path> known_folder_path(core::KnownFolder folder) override {
        return detail::system_known_folder(folder);
    }

    bool elevated() override { return core::native::is_elevated(); }
    fs::path system_drive() override { return fs::path("/"); }

    std::optional<RemovalScope> removal_scope(const fs::path& folder) override {
        // A "." or ".." component would make the scope another folder than the one named.
        if (has_dot_component(folder)) {
            return std::nullopt;
        }
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return std::nullopt;
        }
        std::optional<fs::path> resolved = real_folder(folder);
        if (!resolved) {
            return std::nullopt;
        }
        return RemovalScope{.folder = folder, .resolved = std::move(*resolved)};
    }

    Removal remove_file(const fs::path& file, const RemovalScope& scope) override {
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) {
            return errno == ENOENT ? Removal::Gone : Removal::Failed;
        }
        const std::optional<fs::path> parent = real_folder(file.parent_path());
        if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || !parent || !inside(*parent, scope.resolved, true)) {
            return Removal::Failed;
        }
        if (dry_run()) {
            detail::record_dry_run(describe("删除文件", file));
            return Removal::Removed;
        }
        if (::unlink(file.c_str()) != 0) {
            return errno == ENOENT ? Removal::Gone : Removal::Failed;
        }
        return Removal::Removed;
    }

    bool remove_empty_folder(const fs::path& folder, const RemovalScope& scope) override {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return false;
        }
        const std::optional<fs::path> resolved = real_folder(folder);
        if (!resolved || !inside(*resolved, scope.resolved, true)) {
            return false;
        }
        if (dry_run()) {
            detail::record_dry_run(describe("删除空文件夹", folder));
            return true;
        }
        return ::rmdir(folder.c_str()) == 0;
    }

    bool empty_recycle_bins() override {
        if (dry_run()) {
            detail::record_dry_run("清空回收站");
            return true;
        }
        return false;
    }

    std::expected<std::uint32_t, std::string> run_system_tool(std::string_view program,
                                                              std::span<const std::string> args) override {
        if (dry_run()) {
            detail::record_dry_run("运行 " + std::string(program));
            return std::unexpected(std::string("试运行，未启动"));
        }
        const core::native::ToolResult run = core::native::run_tool(program, args, std::nullopt);
        if (!run) {
            return std::unexpected(run.error().text);
        }
        return run->exit_code;
    }

    std::expected<std::uint64_t, std::string> copy_file(const fs::path& from, const fs::path& to) override {
        const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) {
            return std::unexpected(describe(std::strerror(errno), from));
        }
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) {
            const std::string error = describe(std::strerror(errno), to);
            ::close(in);
            return std::unexpected(error);
        }
        std::uint64_t copied = 0;
        char buffer[65536];
        std::optional<std::string> error;
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n == 0) {
                break;
            }
            if (n < 0 || ::write(out, buffer, static_cast<std::size_t>(n)) != n) {
                error = describe(std::strerror(errno), to);
                break;
            }
            copied += static_cast<std::uint64_t>(n);
        }
        ::close(in);
        if (::close(out) != 0 && !error) {
            error = describe(std::strerror(errno), to);
        }
        if (error) {
            return std::unexpected(*error);
        }
        return copied;
    }

    std::expected<void, std::string> make_directories(const fs::path& folder) override {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            return std::unexpected(describe(ec.message(), folder));
        }
        return {};
    }

    std::expected<void, std::string> rename_no_replace(const fs::path& from, const fs::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            return std::unexpected(describe(std::strerror(errno), to));
        }
        return {};
    }

    std::expected<void, std::string> make_junction(const fs::path& link, const fs::path& target) override {
        if (::symlink(target.c_str(), link.c_str()) != 0) {
            return std::unexpected(describe(std::strerror(errno), link));
        }
        return {};
    }

    bool remove_link(const fs::path& path) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            return false;
        }
        return S_ISLNK(st.st_mode) ? ::unlink(path.c_str()) == 0 : S_ISDIR(st.st_mode) && ::rmdir(path.c_str()) == 0;
    }

    std::vector<fs::path> protected_folders() override {
        std::vector<fs::path> folders;
        if (std::optional<fs::path> home = known_folder_path(core::KnownFolder::Profile)) {
            folders.push_back(std::move(*home));
        }
        return folders;
    }

private:
    [[nodiscard]] bool dry_run() const { return changes_ == SystemChanges::RecordInDryRun && detail::dry_run_active(); }

    SystemChanges changes_;
};

}  // namespace

std::unique_ptr<CleanerPlatform> make_system_platform(SystemChanges changes) {
    return std::make_unique<PosixPlatform>(changes);
}

}  // namespace kx::cleaner
